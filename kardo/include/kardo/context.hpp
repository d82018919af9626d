#pragma once
// kardo::context::Context — what a database and every handle of its trees share: the
// running configuration, the flusher slot and the page cache. Cloning shares all three.
//
// The slot holds the periodic flusher when `flush_every_ms` is set; the last context
// handle to go drops it, which wakes, drains and joins the flusher thread.

#include <memory>
#include <mutex>

#include "kardo/arc.hpp"
#include "kardo/config.hpp"
#include "kardo/pagecache.hpp"

namespace kardo::context {

struct FlusherSlot {
  std::mutex mu;
  std::shared_ptr<void> flusher;  // owning handle of the flusher thread, or empty
};

struct Context {
  config::RunningConfig config;
  arc::Arc<FlusherSlot> flusher;
  arc::Arc<pagecache::PageCache> pagecache;

  // The next id of the persistent id generator, under a shared protector.
  Result<std::uint64_t> generate_id() const;
  // Opens a write batch in the log.
  Result<pagecache::RecoveryGuard> pin_log(Guard& guard) const;
};

}  // namespace kardo::context
