// The recording bridge of the tests.
#include "pintra_ui/a11y/adapter.hpp"

namespace pintra_ui::a11y {

bool RecordingAdapter::active() const {
  std::lock_guard lock(mu_);
  return active_;
}

void RecordingAdapter::update(TreeUpdate u) {
  std::lock_guard lock(mu_);
  updates_.push_back(std::move(u));
}

// The flag changes inside its own scope so that mu_ is released before the handler runs; a handler
// that calls active() or update() would otherwise wait on a lock its own thread holds.
void RecordingAdapter::client_connects() {
  {
    std::lock_guard lock(mu_);
    active_ = true;
  }
  if (h_.activation) h_.activation({AccessibilityEvent::Kind::InitialTreeRequested, 0, 0});
}

// Requests made before a client connects or after it leaves are dropped without reaching the
// handler.
void RecordingAdapter::client_requests(NodeId target, Action action) {
  if (!active()) return;
  if (h_.action) h_.action({AccessibilityEvent::Kind::ActionRequested, target, std::uint8_t(action)});
}

void RecordingAdapter::client_leaves() {
  {
    std::lock_guard lock(mu_);
    active_ = false;
  }
  if (h_.deactivation) h_.deactivation({AccessibilityEvent::Kind::Deactivated, 0, 0});
}

std::vector<TreeUpdate> RecordingAdapter::updates() const {
  std::lock_guard lock(mu_);
  return updates_;
}

// Before the first update this gives an empty string rather than an empty JSON object.
std::string RecordingAdapter::last_json() const {
  std::lock_guard lock(mu_);
  return updates_.empty() ? std::string() : to_json(updates_.back());
}

}  // namespace pintra_ui::a11y
