// pintra-a11y-demo: a window-less program that serves a fixed view tree over AT-SPI, the
// way the runtime does: it mounts and lays out the tree, answers the bridge's requests
// on its main thread (Click delivers the message, Focus moves the focus) and prints what
// the application would receive ("mensaje: ..."). A check box toggles on its message, so
// the tree changes as it would after an update; the first tree sent is announced
// ("árbol enviado"). Ends on SIGTERM/SIGINT or after the given number of seconds.
//
//   pintra-a11y-demo [--name NAME] [--seconds N]
#include <csignal>
#include <cstdio>
#include <string>

#include "pintra_compositor/montaje.hpp"
#include "pintra_ui/a11y/atspi.hpp"
#include "pintra_ui/a11y/build.hpp"
#include "pintra_ui/app.hpp"

namespace {

using M = std::string;
using V = pintra_compositor::View<M>;
using namespace pintra_ui;
using namespace pintra_ui::a11y;

volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

V sized(float w, float h) {
  V v;
  v.style.size = {pintra_layout::Dimension::length(w), pintra_layout::Dimension::length(h)};
  return v;
}

// A list row: the row is the list item, its icon the only clickable part.
V row(int i) {
  std::vector<V> k;
  k.push_back(sized(200, 24).text("Cambio " + std::to_string(i), 13, {}));
  k.push_back(sized(24, 24).on_click("fila " + std::to_string(i)));
  return sized(240, 24).role(16).aria_label("Fila " + std::to_string(i)).children(std::move(k));
}

V view(bool todo) {
  std::vector<V> rows;
  for (int i = 1; i <= 3; ++i) rows.push_back(row(i));
  V list = sized(240, 72).role(15).aria_label("Cambios").children(std::move(rows));
  list.style.flex_direction = pintra_layout::FlexDirection::Column;
  V search = sized(240, 24).role(1).aria_label("Buscar");
  search.rare_mut().focus_key = 7;
  std::vector<V> kids;
  kids.push_back(sized(240, 30).role(2).text("Historia", 20, {}));
  kids.push_back(std::move(list));
  kids.push_back(sized(240, 24).role(3).aria_label("Mostrar todo").aria_checked(todo).on_click("alternar"));
  kids.push_back(std::move(search));
  kids.push_back(sized(100, 40).tooltip("sin semántica").on_click_at([](float x, float y, float w, float h) {
    return std::optional<M>("pista " + std::to_string(int(x)) + "," + std::to_string(int(y)) + " " +
                            std::to_string(int(w)) + "x" + std::to_string(int(h)));
  }));
  V root = sized(400, 300).children(std::move(kids));
  root.style.flex_direction = pintra_layout::FlexDirection::Column;
  return root;
}

struct Frame {
  pintra_layout::LayoutTree tree;
  pintra_compositor::Mounted<M> mounted;
  pintra_layout::ComputedLayout layout;
  void build(bool todo) {
    tree.clear();
    mounted = pintra_compositor::render::montaje::mount(tree, view(todo));
    if (auto l = tree.compute(mounted.root, 400, 300)) layout = std::move(*l);
  }
  NodeSpan<M> nodes() const { return mounted.nodes; }
};

}  // namespace

int main(int argc, char** argv) {
  std::string name = "pintra-a11y-demo";
  double seconds = 60;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--name") name = argv[i + 1];
    else if (a == "--seconds") seconds = std::stod(argv[i + 1]);
  }
  std::signal(SIGTERM, on_signal);
  std::signal(SIGINT, on_signal);

  auto [tx, rx] = pintra_base::channel<UserEvent<M>>();
  auto adapter = AtspiAdapter::create(name, proxy_handlers<UserEvent<M>>(EventLoopProxy<M>(tx, nullptr)));
  if (!adapter) {
    std::fprintf(stderr, "pintra-a11y-demo: the accessibility bridge did not start (%d)\n", int(adapter.error()));
    return 2;
  }
  bool todo = true;
  std::optional<std::uint64_t> focused;
  Frame f;
  f.build(todo);
  std::printf("listo\n");
  std::fflush(stdout);

  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!g_stop && std::chrono::steady_clock::now() < end) {
    auto ev = rx.recv_timeout(std::chrono::milliseconds(100));
    if (!ev) continue;
    auto* a = std::get_if<UserEvent<M>::Accessibility>(&ev->v);
    if (!a) continue;
    switch (a->event.kind) {
      case AccessibilityEvent::Kind::InitialTreeRequested:
        if (push_tree(**adapter, f.nodes(), f.layout, focused)) std::printf("árbol enviado\n");
        std::fflush(stdout);
        break;
      case AccessibilityEvent::Kind::ActionRequested: {
        auto out = serve_action(f.nodes(), f.layout, a->event, focused);
        if (out.deliver) {
          std::printf("mensaje: %s\n", out.deliver->c_str());
          if (*out.deliver == "alternar") todo = !todo;
          f.build(todo);
        }
        if (out.focus_changed) std::printf("foco: %s\n", focused ? std::to_string(*focused).c_str() : "ninguno");
        std::fflush(stdout);
        if (out.deliver || out.focus_changed) push_tree(**adapter, f.nodes(), f.layout, focused);
        break;
      }
      case AccessibilityEvent::Kind::Deactivated:
        break;
    }
  }
  adapter->reset();
  return 0;
}
