// A reservation that finds the current buffer sealed, its successor not yet installed,
// sleeps until the sealing thread installs it, rather than spinning beside it.

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "kardo/logger.hpp"
#include "kardo/snapshot.hpp"
#include "log_test_util.hpp"

namespace kardo::pagecache::logger::log_swap {
namespace {

Link link_of_size(std::size_t n) { return Link::set(test::iv("k"), IVec(std::vector<std::uint8_t>(n, 0x22))); }

// The scheduler state letter of thread `tid` of this process ('R' running or runnable,
// 'S' asleep, ...), '?' when it cannot be read.
char thread_state(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return '?';
  const auto close = line.rfind(')');  // the name may hold spaces and parentheses
  if (close == std::string::npos || close + 2 >= line.size()) return '?';
  return line[close + 2];
}

bool sealed(const Log& log) { return iobuf::header::is_sealed(log.iobufs()->current_iobuf()->get_header()); }

// How the sleeping writer is let go: the sealer installs the next buffer, or an error is
// recorded (after which nothing more is written, and the writer gets the error).
enum class LetGo { Installed, Error };

TEST(LogSwap, AReservationFindingTheBufferSealedSleepsUntilTheNextIsInstalled) {
  for (const LetGo how : {LetGo::Installed, LetGo::Error}) {
    SCOPED_TRACE(how == LetGo::Installed ? "installed" : "error");
    test::LogDb db(64 * 1024);
    Log log = Log::start(db.rc, snapshot::Snapshot{}).value();
    (void)std::move(log.reserve(LogKind::Link, 3, link_of_size(100)).value()).complete().value();
    const Lsn first_segment_lsn = log.iobufs()->current_iobuf()->lsn;

    // The sealer of a full segment takes the accountant for the next one between sealing
    // the buffer and installing its successor: held here, it keeps that window open.
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread holder([&] {
      log.iobufs()->with_accountant([&](segment::SegmentAccountant&) {
        held.store(true);
        while (!release.load()) std::this_thread::yield();
        return 0;
      });
    });
    while (!held.load()) std::this_thread::yield();
    std::atomic<bool> rolled{false};
    std::thread sealer([&] { rolled.store(log.roll_segment().has_value()); });
    while (!sealed(log)) std::this_thread::yield();

    std::atomic<pid_t> writer_tid{0};
    std::atomic<bool> returned{false};
    bool reserved = false;
    Lsn writer_lsn = -1;
    std::thread writer([&] {
      writer_tid.store(static_cast<pid_t>(::syscall(SYS_gettid)));
      auto r = log.reserve(LogKind::Link, 4, link_of_size(60));
      if (r) {
        reserved = true;
        writer_lsn = std::move(*r).complete().value().first;
      }
      returned.store(true);
    });
    while (writer_tid.load() == 0) std::this_thread::yield();

    // Asleep while the buffer stays sealed (a thread that yields in a loop stays runnable).
    bool slept = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!slept && std::chrono::steady_clock::now() < deadline) {
      slept = thread_state(writer_tid.load()) == 'S' && sealed(log) && !returned.load();
      if (!slept) std::this_thread::yield();
    }
    EXPECT_TRUE(slept) << "the writer never slept while the buffer stayed sealed";
    EXPECT_FALSE(returned.load());

    if (how == LetGo::Error) {
      log.iobufs()->set_global_error(Error::unsupported("injected"));
      // Let go by the error alone: the buffer is still sealed, the accountant held.
      while (!returned.load()) std::this_thread::yield();
      EXPECT_TRUE(sealed(log));
    }
    release.store(true);
    holder.join();
    sealer.join();
    writer.join();
    if (how == LetGo::Error) {
      EXPECT_FALSE(reserved);
      EXPECT_FALSE(rolled.load());
      continue;
    }
    ASSERT_TRUE(rolled.load());
    ASSERT_TRUE(reserved);
    // The waiting reservation went to the successor, in the next segment.
    const auto segment = static_cast<Lsn>(db.rc->segment_size);
    EXPECT_GE(writer_lsn, (first_segment_lsn / segment + 1) * segment);
    ASSERT_TRUE(log.flush().has_value());
    EXPECT_GE(log.stable_offset(), writer_lsn);
  }
}

// A sealer whose roll fails records the error, which raises the swap count. A writer that
// checked for an error just before, and loaded the count just after, waits with a count
// that already holds that raise, on a buffer that is never replaced: it must not sleep.
TEST(LogSwap, AWaitWhoseCountHoldsARecordedErrorReturnsAtOnce) {
  test::LogDb db(64 * 1024);
  Log log = Log::start(db.rc, snapshot::Snapshot{}).value();
  (void)std::move(log.reserve(LogKind::Link, 3, link_of_size(100)).value()).complete().value();

  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    log.iobufs()->with_accountant([&](segment::SegmentAccountant&) {
      held.store(true);
      while (!release.load()) std::this_thread::yield();
      return 0;
    });
  });
  while (!held.load()) std::this_thread::yield();
  std::atomic<bool> rolled{false};
  std::thread sealer([&] { rolled.store(log.roll_segment().has_value()); });
  while (!sealed(log)) std::this_thread::yield();

  log.iobufs()->set_global_error(Error::unsupported("injected"));
  const iobuf::IoBufHandle current = log.iobufs()->current_iobuf();
  const std::uint32_t seen = log.iobufs()->swaps.load();
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    log.iobufs()->wait_for_swap(current.get(), seen);
    returned.store(true);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!returned.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(returned.load()) << "the waiter slept on a buffer that an error keeps sealed";
  if (!returned.load()) log.iobufs()->note_swap();  // lets it go, so the test ends
  waiter.join();
  EXPECT_TRUE(sealed(log));

  release.store(true);
  holder.join();
  sealer.join();
  EXPECT_FALSE(rolled.load());
}

}  // namespace
}  // namespace kardo::pagecache::logger::log_swap
