// The accessibility adapter inside the runtime, on the fake shell with the scripted GPU
// backend and the recording bridge: made before the window is first shown; no tree while
// no client is active; the initial request answered at once or by the next frame; a tree
// after every full frame while active; Click and Focus served as the application's
// messages and focus; deactivation stops the trees; suspend drops the adapter.
//
// The runtime's proxy posts into a queue the test drains itself (`bombear`), so each
// request of the bridge reaches the runtime as a UserEvent at a known point.
#include <gtest/gtest.h>

#include <algorithm>

#include "pintra_entrada/falso.hpp"
#include "pintra_hal/guion.hpp"
#include "pintra_ui/runtime.hpp"

namespace pe = pintra_entrada;
namespace ax = pintra_ui::a11y;

namespace {

struct AxModel {
  std::vector<std::string> log;
};

struct AxApp {
  using Model = AxModel;
  using Msg = std::string;
  std::string title() const { return "accesible"; }
  Model init(pintra_ui::Handle<Msg>&) const { return {}; }
  Model update(Model m, Msg msg, pintra_ui::Handle<Msg>&) const {
    m.log.push_back(std::move(msg));
    return m;
  }
  // A labelled row (list item) whose only clickable part is a plain 40x40 box, a search box
  // with focus key 7, and a 100x40 point-click button. One more row per message.
  pintra_compositor::View<Msg> view(const Model& m) const {
    using Vista = pintra_compositor::View<Msg>;
    auto caja = [](float w, float h) { return Vista{}.width(Vista::px(w)).height(Vista::px(h)); };
    std::vector<Vista> kids;
    for (std::size_t i = 0; i <= m.log.size() && i < 3; ++i) {
      std::vector<Vista> partes;
      partes.push_back(caja(40, 40).on_click("fila " + std::to_string(i)));
      kids.push_back(caja(200, 40).role(16).aria_label("Fila " + std::to_string(i)).children(std::move(partes)));
    }
    Vista busqueda = caja(200, 30).role(1).aria_label("Buscar");
    busqueda.rare_mut().focus_key = 7;
    kids.push_back(std::move(busqueda));
    kids.push_back(caja(100, 40).on_click_at([](float x, float y, float w, float h) -> std::optional<Msg> {
      return "punto " + std::to_string(int(x)) + "," + std::to_string(int(y)) + " " + std::to_string(int(w)) + "x" +
             std::to_string(int(h));
    }));
    return Vista{}.width(Vista::pct(100)).height(Vista::pct(100)).column().children(std::move(kids));
  }
};

using AxEv = pintra_ui::UserEvent<std::string>;

struct BancoAx {
  pintra_hal::gpu::guion::Instalado guion;
  pintra_base::ManualClock clock;
  pe::FakeShell shell{&clock};
  pe::EventLoop<AxEv> loop{shell, clock};
  AxApp app;
  // The runtime's proxy: its events wait here until the test hands them over.
  std::pair<pintra_base::Sender<AxEv>, pintra_base::Receiver<AxEv>> cola = pintra_base::channel<AxEv>();
  pintra_ui::Runtime<AxApp> rt{app, clock,
                               pintra_ui::Handle<std::string>::proxy(pintra_ui::EventLoopProxy<std::string>(cola.first, nullptr))};
  // What the factory saw, and the adapter it made (owned by the runtime's state).
  struct Creado {
    std::string title;
    std::uint64_t window = 0;
    bool window_visible = true;
    ax::RecordingAdapter* adapter = nullptr;
  };
  std::vector<Creado> creados;

  explicit BancoAx(bool con_fabrica = true) {
    if (con_fabrica)
      rt.a11y_factory([this](const std::string& title, std::uint64_t window, ax::Handlers h) -> std::unique_ptr<ax::Adapter> {
        const auto* v = shell.ventana(window);
        auto a = std::make_unique<ax::RecordingAdapter>(std::move(h));
        creados.push_back({title, window, v ? v->visible : true, a.get()});
        return a;
      });
    shell.push_at(clock.now(), pe::PlatformEvent{pe::PlatformEvent::Resumed{}});
    loop.run(rt);  // resumed, then the first frame
  }
  ax::RecordingAdapter& bridge() {
    if (creados.empty()) std::abort();
    return *creados.back().adapter;
  }
  pintra_ui::Runtime<AxApp>::State& st() {
    auto* s = rt.state();
    if (!s) std::abort();
    return *s;
  }
  // Hands the runtime every event its proxy received, in order.
  void bombear() {
    while (auto e = cola.second.try_recv()) rt.user_event(loop, std::move(*e));
  }
  void frame() { rt.window_event(loop, 1, pe::WindowEvent{pe::WindowEvent::RedrawRequested{}}); }
  std::size_t pushed() { return bridge().updates().size(); }
  ax::TreeUpdate last() { return bridge().updates().back(); }
  // The node labelled `label` (a failure and an empty node when there is none).
  ax::Node node(const ax::TreeUpdate& u, const std::string& label) {
    for (const auto& [id, n] : u.nodes)
      if (n.label == label) return n;
    ADD_FAILURE() << "no node labelled " << label;
    return {};
  }
  bool has_node(const ax::TreeUpdate& u, const std::string& label) {
    return std::any_of(u.nodes.begin(), u.nodes.end(), [&](const auto& e) { return e.second.label == label; });
  }
  ax::NodeId id_of(const ax::TreeUpdate& u, const std::string& label) {
    for (const auto& [id, n] : u.nodes)
      if (n.label == label) return id;
    return 0;
  }
};

}  // namespace

TEST(A11yRuntime, TheAdapterIsMadeForTheHiddenWindowBeforeItIsShown) {
  BancoAx b;
  ASSERT_EQ(b.creados.size(), 1u);
  EXPECT_EQ(b.creados[0].title, "accesible");
  EXPECT_EQ(b.creados[0].window, b.st().window);
  EXPECT_FALSE(b.creados[0].window_visible);
  EXPECT_TRUE(b.shell.ventana(b.st().window)->visible);
  EXPECT_EQ(b.shell.ventana(b.st().window)->shows_while_hidden, 1);  // shown once, afterwards
  EXPECT_TRUE(b.st().a11y.get() == b.creados[0].adapter);
}

TEST(A11yRuntime, NothingIsSentWhileNoClientIsActive) {
  BancoAx b;
  b.frame();
  b.rt.deliver(b.loop, "x");
  b.frame();
  b.bombear();
  EXPECT_EQ(b.pushed(), 0u);
  EXPECT_EQ(b.st().marco->frames_completos, 2u);
}

TEST(A11yRuntime, TheInitialRequestIsAnsweredAtOnceAndEveryFullFrameFollows) {
  BancoAx b;
  b.bridge().client_connects();
  EXPECT_EQ(b.pushed(), 0u);  // posted through the proxy, not served on the bridge's call
  b.bombear();
  ASSERT_EQ(b.pushed(), 1u);
  ax::TreeUpdate u = b.last();
  EXPECT_EQ(u.focus, ax::kRootId);
  EXPECT_EQ(b.node(u, "Fila 0").role, ax::Role::ListItem);
  EXPECT_TRUE(b.node(u, "Fila 0").has(ax::Action::Click));
  EXPECT_TRUE(b.node(u, "Buscar").has(ax::Action::Focus));
  EXPECT_FALSE(b.has_node(u, "Fila 1"));

  b.frame();  // an unchanged frame takes the fast path: no new tree
  EXPECT_EQ(b.pushed(), 1u);
  b.rt.deliver(b.loop, "otra fila");
  b.frame();
  ASSERT_EQ(b.pushed(), 2u);
  EXPECT_TRUE(b.has_node(b.last(), "Fila 1"));
}

TEST(A11yRuntime, WithoutARenderCacheTheTreeFollowsTheNextFrame) {
  BancoAx b;
  b.rt.deliver(b.loop, "x");  // the retained render is discarded
  ASSERT_FALSE(b.st().marco->render_cache.has_value());
  b.bridge().client_connects();
  b.bombear();
  EXPECT_EQ(b.pushed(), 0u);
  b.frame();
  ASSERT_EQ(b.pushed(), 1u);
  EXPECT_TRUE(b.has_node(b.last(), "Fila 1"));
}

TEST(A11yRuntime, ClickOnARowDeliversItsOnlyClickablePartsMessage) {
  BancoAx b;
  b.bridge().client_connects();
  b.bombear();
  const ax::NodeId fila = b.id_of(b.last(), "Fila 0");
  ASSERT_GE(fila, ax::kFirstNodeId);
  b.bridge().client_requests(fila, ax::Action::Click);
  b.bombear();
  EXPECT_EQ(b.rt.model()->log, (std::vector<std::string>{"fila 0"}));
  EXPECT_FALSE(b.st().marco->render_cache.has_value());  // update invalidated the render
  b.frame();
  EXPECT_TRUE(b.has_node(b.last(), "Fila 1"));  // the tree after the update
}

TEST(A11yRuntime, ClickOnAPointClickViewPassesItsCentreAndSize) {
  BancoAx b;
  b.bridge().client_connects();
  b.bombear();
  const ax::TreeUpdate u = b.last();
  const ax::NodeId punto = u.nodes.back().first;  // the last node in pre-order
  ASSERT_TRUE(u.nodes.back().second.has(ax::Action::Click));
  b.bridge().client_requests(punto, ax::Action::Click);
  b.bombear();
  EXPECT_EQ(b.rt.model()->log, (std::vector<std::string>{"punto 50,20 100x40"}));
}

TEST(A11yRuntime, FocusMovesTheFocusAndAKeylessTargetClearsIt) {
  BancoAx b;
  b.bridge().client_connects();
  b.bombear();
  const ax::NodeId buscar = b.id_of(b.last(), "Buscar");
  b.bridge().client_requests(buscar, ax::Action::Focus);
  b.bombear();
  EXPECT_EQ(b.st().focused, std::optional<std::uint64_t>(7));
  EXPECT_FALSE(b.st().marco->render_cache.has_value());
  b.frame();
  EXPECT_EQ(b.last().focus, buscar);
  b.bridge().client_requests(b.id_of(b.last(), "Fila 0"), ax::Action::Focus);
  b.bombear();
  EXPECT_EQ(b.st().focused, std::nullopt);
  b.frame();
  EXPECT_EQ(b.last().focus, ax::kRootId);
  EXPECT_TRUE(b.rt.model()->log.empty());
}

TEST(A11yRuntime, RequestsOutsideTheTreeOrWithoutARenderCacheDoNothing) {
  BancoAx b;
  b.bridge().client_connects();
  b.bombear();
  const std::size_t n = b.last().nodes.size() - 1;
  b.bridge().client_requests(ax::kRootId, ax::Action::Click);
  b.bridge().client_requests(ax::kFirstNodeId + n, ax::Action::Click);
  b.bombear();
  EXPECT_TRUE(b.st().marco->render_cache.has_value());
  b.rt.deliver(b.loop, "x");  // no render cache until the next frame
  b.bridge().client_requests(b.id_of(b.last(), "Fila 0"), ax::Action::Click);
  b.bombear();
  EXPECT_EQ(b.rt.model()->log, (std::vector<std::string>{"x"}));
}

TEST(A11yRuntime, DeactivationStopsTheTrees) {
  BancoAx b;
  b.bridge().client_connects();
  b.bombear();
  b.bridge().client_leaves();
  b.bombear();
  b.rt.deliver(b.loop, "x");
  b.frame();
  EXPECT_EQ(b.pushed(), 1u);
  b.bridge().client_connects();  // a client again: the tree is sent at once
  b.bombear();
  EXPECT_EQ(b.pushed(), 2u);
}

TEST(A11yRuntime, SuspendDropsTheAdapterAndResumeMakesANewOne) {
  BancoAx b;
  b.rt.suspended(b.loop);
  EXPECT_EQ(b.rt.state(), nullptr);
  b.rt.resumed(b.loop);
  ASSERT_EQ(b.creados.size(), 2u);
  EXPECT_FALSE(b.creados[1].window_visible);
  EXPECT_TRUE(b.st().a11y.get() == b.creados[1].adapter);
}

TEST(A11yRuntime, WithoutAFactoryThereIsNoAdapterAndRequestsStillWork) {
  BancoAx b(false);
  EXPECT_FALSE(b.st().a11y);
  b.rt.user_event(b.loop, AxEv{AxEv::Accessibility{{pintra_ui::AccessibilityEvent::Kind::InitialTreeRequested, 0, 0}}});
  b.rt.user_event(b.loop, AxEv{AxEv::Accessibility{{pintra_ui::AccessibilityEvent::Kind::ActionRequested, ax::kFirstNodeId + 2, 0}}});
  EXPECT_EQ(b.rt.model()->log, (std::vector<std::string>{"fila 0"}));
}
