// The application contract: spawn for each kind of handle, the proxy once the loop is
// gone, message order, delivery and the interface's defaults.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "pintra_ui/app.hpp"

using namespace pintra_ui;
using namespace std::chrono_literals;

namespace {

struct Demo {
  using Model = std::vector<int>;
  using Msg = int;
  std::string title() const { return "demo"; }
  Model init(Handle<int>&) const { return {}; }
  Model update(Model m, int msg, Handle<int>&) const {
    m.push_back(msg);
    return m;
  }
  pintra_compositor::View<int> view(const Model&) const { return {}; }
};
static_assert(App<Demo>);

struct Loop {
  std::pair<pintra_base::Sender<UserEvent<int>>, pintra_base::Receiver<UserEvent<int>>> ch = pintra_base::channel<UserEvent<int>>();
  std::shared_ptr<std::atomic<int>> wakes = std::make_shared<std::atomic<int>>(0);
  Handle<int> handle() {
    auto w = wakes;
    return Handle<int>::proxy(EventLoopProxy<int>(ch.first, std::make_shared<const std::function<void()>>([w] { ++*w; })));
  }
  std::optional<int> next() {
    auto ev = ch.second.recv_timeout(5s);
    if (!ev) return std::nullopt;
    auto* m = std::get_if<UserEvent<int>::Message>(&ev->v);
    return m ? std::optional<int>(m->msg) : std::nullopt;
  }
};

}  // namespace

TEST(Handle, ProxyBringsTheMessageBackAndWakesTheLoop) {
  Loop loop;
  Handle<int> h = loop.handle();
  EXPECT_TRUE(h.is_proxy());
  h.spawn([] { return 41 + 1; });
  EXPECT_EQ(loop.next(), 42);
  // The wake follows the enqueue, so it may land just after the message is received.
  for (int i = 0; i < 1000 && *loop.wakes == 0; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(*loop.wakes, 1);
}

TEST(Handle, MessagesArriveInTheOrderTheyWereSent) {
  Loop loop;
  Handle<int> h = loop.handle();
  std::mutex gate;
  std::unique_lock hold(gate);
  h.spawn([] { return 1; });
  EXPECT_EQ(loop.next(), 1);
  h.spawn([&gate] {
    std::lock_guard wait(gate);  // finishes after the next job
    return 3;
  });
  h.spawn([] { return 2; });
  EXPECT_EQ(loop.next(), 2);
  hold.unlock();
  EXPECT_EQ(loop.next(), 3);
}

TEST(Handle, SendAfterTheLoopIsGoneIsDroppedSilently) {
  auto loop = std::make_unique<Loop>();
  Handle<int> h = loop->handle();
  std::atomic<bool> ran{false};
  std::mutex gate;
  std::unique_lock hold(gate);
  h.spawn([&] {
    // The gate is let go before `ran` is set: once the test sees `ran` it may end, and
    // its gate with it, while this detached thread still runs.
    { std::lock_guard wait(gate); }
    ran = true;
    return 5;
  });
  loop.reset();  // the loop (and its receiver) ends while the job still runs
  hold.unlock();
  for (int i = 0; i < 500 && !ran; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(ran);
  // The job's copy of the sender kept the queue alive; its send failed and nothing crashed.
  auto ch = pintra_base::channel<UserEvent<int>>();
  EventLoopProxy<int> p(ch.first, nullptr);
  { auto gone = std::move(ch.second); }
  EXPECT_FALSE(p.send_event({UserEvent<int>::Wake{}}));
}

TEST(Handle, DetachedRunsTheJobAndDropsItsMessage) {
  Handle<int> h = Handle<int>::detached();
  std::atomic<int> done{0};
  h.spawn([&] {
    ++done;
    return 9;
  });
  for (int i = 0; i < 500 && !done; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(done, 1);
}

TEST(Handle, LiftedSinkIsCalledOncePerJobOnTheJobsThread) {
  std::mutex mu;
  std::vector<std::pair<int, std::thread::id>> got;
  auto sink = std::make_shared<const std::function<void(int)>>([&](int m) {
    std::lock_guard l(mu);
    got.push_back({m, std::this_thread::get_id()});
  });
  Handle<int> h = Handle<int>::lifted(sink);
  h.spawn([] { return 1; });
  h.spawn([] { return 2; });
  for (int i = 0; i < 1000; ++i) {
    {
      std::lock_guard l(mu);
      if (got.size() == 2) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  std::lock_guard l(mu);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first + got[1].first, 3);
  for (const auto& [m, id] : got) EXPECT_NE(id, std::this_thread::get_id());
}

TEST(App, DefaultsAndDelivery) {
  Demo app;
  Handle<int> h = Handle<int>::detached();
  std::optional<Demo::Model> slot = app.init(h);
  entregar(app, slot, 4, h);
  entregar(app, slot, 5, h);
  ASSERT_TRUE(slot);
  EXPECT_EQ(*slot, (std::vector<int>{4, 5}));
  EXPECT_FALSE(call_view_overlay(app, *slot));
  EXPECT_FALSE(call_on_file_drop(app, *slot, "/tmp/x.txt"));
  auto empty = call_view_window(app, *slot, 3);
  EXPECT_FALSE(empty.text_spec);
  EXPECT_TRUE(empty.child_views.empty());
  EXPECT_FALSE(empty.rare);
  EXPECT_FALSE(empty.click_msg);
}

TEST(AppDeathTest, EmptyModelSlotStops) {
  Demo app;
  Handle<int> h = Handle<int>::detached();
  std::optional<Demo::Model> slot;
  EXPECT_DEATH(entregar(app, slot, 1, h), "model");
}

TEST(UserEvent, VariantsInTheirOrder) {
  using E = UserEvent<int>;
  EXPECT_EQ((E{E::Message{1}}.v.index()), 0u);
  EXPECT_EQ((E{E::Exit{}}.v.index()), 1u);
  EXPECT_EQ((E{E::OpenWindow{1, "t", 2, 3}}.v.index()), 2u);
  EXPECT_EQ((E{E::FileDrop{"/x"}}.v.index()), 8u);
}
