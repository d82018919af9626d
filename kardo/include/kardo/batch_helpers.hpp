#pragma once
// kardo::batch_helpers — a few engine-wide threads that apply parts of large write
// batches beside the threads that apply them.
//
// The helpers (min(4, usable processors - 1), none on one processor) start on first use
// and live until the process ends. A caller takes only helpers that are idle at that
// moment, so batches of several threads at once never queue behind each other's parts,
// and with `spare_cores_only` also no more than the processors left over by the threads
// applying batches right now and the helpers already busy (a fill of 8 threads takes
// none on 8 processors).

#include <cstddef>
#include <functional>

namespace kardo::batch_helpers {

// Helpers the pool holds (0 when the process may use one processor only).
std::size_t helper_count();

// With `spare_cores_only`, no helper is taken on fewer processors than this: on two, a
// batch applied by its caller and one helper filled no faster than its caller alone
// (random fill of 1M entries in batches of 1000, 1 thread: 0.249-0.273 M/s against
// 0.195-0.311; 8 threads: 0.188-0.235 against 0.202-0.246, three alternating pairs),
// for more processor time. Without it (tests) a helper is taken on two as well.
inline constexpr std::size_t kLeastProcessorsToSplit = 3;

// Processors the process may run on (its affinity mask; at least 1).
std::size_t usable_processors();

// Whether run_beside would likely take a helper now (a guess: no lock is taken).
bool may_take(bool spare_cores_only);

// Counts the calling thread as applying a batch while it lives (see spare_cores_only).
class Applying {
 public:
  Applying();
  ~Applying();
  Applying(const Applying&) = delete;
  Applying& operator=(const Applying&) = delete;
};

// Runs `work()` on the calling thread and on up to `max_helpers` helpers taken now (only
// idle ones, and with `spare_cores_only` only as many as the processors not in use by
// applying threads and busy helpers), and returns once the caller's run and every
// helper's run that began have returned. A helper that has not begun by the time the
// caller's own run returns does not run `work` at all (so the caller never waits for a
// helper to be scheduled): `work` shares out its items among whoever runs it. Returns the
// helpers that ran it. `work` must not throw (the process ends if it does on a helper)
// and must not take helpers itself.
std::size_t run_beside(std::size_t max_helpers, bool spare_cores_only, const std::function<void()>& work);

}  // namespace kardo::batch_helpers
