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

// The sealer of a full segment takes the accountant for the next one between sealing the
// buffer and installing its successor. This holds the accountant and starts a roll, so
// the current buffer is sealed and that window stays open until finish().
class HeldRoll {
 public:
  explicit HeldRoll(Log& log) : log_(log) {
    holder_ = std::thread([this] {
      log_.iobufs()->with_accountant([this](segment::SegmentAccountant&) {
        held_.store(true);
        while (!release_.load()) std::this_thread::yield();
        return 0;
      });
    });
    while (!held_.load()) std::this_thread::yield();
    sealer_ = std::thread([this] { rolled_.store(log_.roll_segment().has_value()); });
    while (!sealed(log_)) std::this_thread::yield();
  }
  HeldRoll(const HeldRoll&) = delete;
  HeldRoll& operator=(const HeldRoll&) = delete;
  ~HeldRoll() {
    if (holder_.joinable()) (void)finish();
  }
  // Lets the roll go on and waits for it; whether it installed the next buffer.
  bool finish() {
    release_.store(true);
    holder_.join();
    sealer_.join();
    return rolled_.load();
  }

 private:
  Log& log_;
  std::atomic<bool> held_{false};
  std::atomic<bool> release_{false};
  std::atomic<bool> rolled_{false};
  std::thread holder_;
  std::thread sealer_;
};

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
    HeldRoll roll(log);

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
    const bool rolled = roll.finish();
    writer.join();
    if (how == LetGo::Error) {
      EXPECT_FALSE(reserved);
      EXPECT_FALSE(rolled);
      continue;
    }
    ASSERT_TRUE(rolled);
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
  HeldRoll roll(log);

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
  EXPECT_FALSE(roll.finish());
}

}  // namespace
}  // namespace kardo::pagecache::logger::log_swap
