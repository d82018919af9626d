#pragma once
// kardo::flusher::Flusher — one background thread per open database, named "log flusher",
// that every period seals the current IO buffer (handing it to writing) and syncs the log
// file, so writes become durable without an explicit flush.
//
// Dropping the handle wakes the thread at once (no period is waited out); the thread
// drains what is buffered and ends, and the drop joins it. A failed roll ends the thread;
// a failed fsync becomes the engine-wide error (later flushes report it). The thread
// holds the page cache alive until it ends.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "kardo/arc.hpp"
#include "kardo/pagecache.hpp"

namespace kardo::flusher {

enum class FlusherState : std::uint8_t { Running = 0, ShuttingDown = 1, ShutDown = 2 };

class Flusher {
 public:
  // Starts the thread; a failure to start it stops the program.
  Flusher(const char* name, arc::Arc<pagecache::PageCache> cache, std::uint64_t flush_every_ms);
  Flusher(const Flusher&) = delete;
  Flusher& operator=(const Flusher&) = delete;
  ~Flusher();

 private:
  struct Shared {
    std::mutex mu;
    std::condition_variable signal;
    FlusherState state = FlusherState::Running;
  };
  std::mutex join_mu_;
  std::thread thread_;
  arc::Arc<Shared> shared_;
};

}  // namespace kardo::flusher
