// The non-generic part of the event loop.
#include "pintra_entrada/bucle.hpp"

namespace pintra_entrada {

// Holds the loop's parts that need no template: it turns the control flow into a sleep on the
// shell, hands out pending redraws once, and builds a waker other threads can keep. The remaining
// time is rounded up, so 1.2 ms waits 2 ms instead of returning before the deadline.
std::chrono::milliseconds ms_hasta(pintra_base::Instant now, pintra_base::Instant until) {
  if (until <= now) return std::chrono::milliseconds(0);
  return std::chrono::ceil<std::chrono::milliseconds>(until - now);
}

BucleNucleo::BucleNucleo(Shell& shell, const pintra_base::Clock& clock)
    : shell_(shell), clock_(clock), target_(std::make_shared<WakeTarget>()) {
  target_->shell = &shell;
  std::weak_ptr<WakeTarget> weak = target_;
  // The waker holds only a weak reference, so a copy that outlives the loop does nothing.
  waker_ = std::make_shared<const std::function<void()>>([weak] {
    if (auto t = weak.lock()) {
      std::lock_guard lock(t->mu);
      if (t->shell) t->shell->wake();
    }
  });
}

BucleNucleo::~BucleNucleo() {
  // Waits for a wake in progress, so none touches the shell afterwards.
  std::lock_guard lock(target_->mu);
  target_->shell = nullptr;
}

std::vector<WindowId> BucleNucleo::take_redraws() {
  std::vector<WindowId> out(redraws_.begin(), redraws_.end());
  redraws_.clear();
  return out;
}

void BucleNucleo::sleep() {
  switch (cf_.kind) {
    case ControlFlow::Kind::Poll:
      return;
    case ControlFlow::Kind::Wait:
      shell_.wait(std::nullopt);
      return;
    case ControlFlow::Kind::WaitUntil: {
      auto ms = ms_hasta(clock_.now(), cf_.until);
      if (ms.count() > 0) shell_.wait(ms);
      return;
    }
  }
}

}  // namespace pintra_entrada
