// pintra-a11y-dump: a small AT-SPI client. Finds an application by name on the
// accessibility bus and prints its tree as JSON (role, name, states, extents in window
// coordinates, actions, children); optionally invokes "click" or grabs focus on the first
// node with a given name.
//
//   pintra-a11y-dump --app NAME [--wait SECONDS] [--min-nodes N] [--node NODE_NAME]
//                    [--click NODE_NAME] [--focus NODE_NAME]
//
// --node prints only the subtree of the first node with that name.
// --wait keeps looking (the application may not be registered yet, or not have sent its
// tree) until the application shows at least --min-nodes nodes (default 2: the window
// and one more). Exit codes: 0 done, 1 usage, 2 application not found, 3 node not found
// or its action refused.
#include <atspi/atspi.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

namespace {

using J = nlohmann::ordered_json;

std::string take(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

std::string name_of(AtspiAccessible* a) { return take(atspi_accessible_get_name(a, nullptr)); }

J states_of(AtspiAccessible* a) {
  J out = J::array();
  AtspiStateSet* set = atspi_accessible_get_state_set(a);
  if (!set) return out;
  GArray* states = atspi_state_set_get_states(set);
  auto* cls = static_cast<GEnumClass*>(g_type_class_ref(ATSPI_TYPE_STATE_TYPE));
  for (guint i = 0; states && i < states->len; ++i) {
    auto st = g_array_index(states, AtspiStateType, i);
    GEnumValue* v = g_enum_get_value(cls, st);
    out.push_back(v ? v->value_nick : "unknown");
  }
  g_type_class_unref(cls);
  if (states) g_array_free(states, TRUE);
  g_object_unref(set);
  return out;
}

J dump(AtspiAccessible* a, int& count) {
  ++count;
  J o = J::object();
  o["role"] = take(atspi_accessible_get_role_name(a, nullptr));
  o["name"] = name_of(a);
  std::string desc = take(atspi_accessible_get_description(a, nullptr));
  if (!desc.empty()) o["description"] = desc;
  o["states"] = states_of(a);
  if (AtspiComponent* c = atspi_accessible_get_component_iface(a)) {
    if (AtspiRect* r = atspi_component_get_extents(c, ATSPI_COORD_TYPE_WINDOW, nullptr)) {
      o["extents"] = J::array({r->x, r->y, r->width, r->height});
      g_free(r);
    }
    g_object_unref(c);
  }
  J acts = J::array();
  if (AtspiAction* act = atspi_accessible_get_action_iface(a)) {
    gint n = atspi_action_get_n_actions(act, nullptr);
    for (gint i = 0; i < n; ++i) acts.push_back(take(atspi_action_get_action_name(act, i, nullptr)));
    g_object_unref(act);
  }
  o["actions"] = acts;
  J kids = J::array();
  gint n = atspi_accessible_get_child_count(a, nullptr);
  for (gint i = 0; i < n; ++i) {
    if (AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, nullptr)) {
      kids.push_back(dump(c, count));
      g_object_unref(c);
    }
  }
  o["children"] = kids;
  return o;
}

AtspiAccessible* find_app(const std::string& name) {
  AtspiAccessible* desktop = atspi_get_desktop(0);
  if (!desktop) return nullptr;
  AtspiAccessible* found = nullptr;
  gint n = atspi_accessible_get_child_count(desktop, nullptr);
  for (gint i = 0; i < n && !found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    if (name_of(app) == name) found = app;
    else g_object_unref(app);
  }
  g_object_unref(desktop);
  // Ask the application afresh for everything but states: libatspi's event handling reads
  // an object's states while it dispatches, and fetching them there would block for good.
  if (found) atspi_accessible_set_cache_mask(found, ATSPI_CACHE_STATES);
  return found;
}

AtspiAccessible* find_node(AtspiAccessible* a, const std::string& name) {
  if (name_of(a) == name) return ATSPI_ACCESSIBLE(g_object_ref(a));
  gint n = atspi_accessible_get_child_count(a, nullptr);
  for (gint i = 0; i < n; ++i) {
    AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, nullptr);
    if (!c) continue;
    AtspiAccessible* r = find_node(c, name);
    g_object_unref(c);
    if (r) return r;
  }
  return nullptr;
}

int usage() {
  std::fprintf(stderr,
               "usage: pintra-a11y-dump --app NAME [--wait SECONDS] [--min-nodes N] [--node NODE] [--click NODE] "
      "[--focus NODE]\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string app_name;
  std::optional<std::string> click, focus, only;
  double wait_s = 0;
  int min_nodes = 2;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage();
    std::string v = argv[++i];
    if (a == "--app") app_name = v;
    else if (a == "--wait") wait_s = std::stod(v);
    else if (a == "--min-nodes") min_nodes = std::stoi(v);
    else if (a == "--click") click = v;
    else if (a == "--focus") focus = v;
    else if (a == "--node") only = v;
    else return usage();
  }
  if (app_name.empty()) return usage();
  if (atspi_init() < 0) {
    std::fprintf(stderr, "pintra-a11y-dump: no accessibility bus\n");
    return 2;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(wait_s);
  AtspiAccessible* app = nullptr;
  J tree;
  for (;;) {
    if (!app) app = find_app(app_name);
    if (app) {
      int count = 0;
      tree = dump(app, count);
      if (count - 1 >= min_nodes) break;  // the application object itself does not count
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!app) {
    std::fprintf(stderr, "pintra-a11y-dump: no application named «%s»\n", app_name.c_str());
    return 2;
  }
  int rc = 0;
  if (click || focus) {
    const std::string& target = click ? *click : *focus;
    AtspiAccessible* node = find_node(app, target);
    bool done = false;
    if (node && click) {
      if (AtspiAction* act = atspi_accessible_get_action_iface(node)) {
        gint n = atspi_action_get_n_actions(act, nullptr);
        for (gint i = 0; i < n && !done; ++i)
          if (take(atspi_action_get_action_name(act, i, nullptr)) == "click")
            done = atspi_action_do_action(act, i, nullptr);
        g_object_unref(act);
      }
    } else if (node) {
      if (AtspiComponent* c = atspi_accessible_get_component_iface(node)) {
        done = atspi_component_grab_focus(c, nullptr);
        g_object_unref(c);
      }
    }
    if (node) g_object_unref(node);
    if (!done) {
      std::fprintf(stderr, "pintra-a11y-dump: could not act on «%s»\n", target.c_str());
      rc = 3;
    }
  } else if (only) {
    AtspiAccessible* node = find_node(app, *only);
    if (!node) {
      std::fprintf(stderr, "pintra-a11y-dump: no node named «%s»\n", only->c_str());
      rc = 3;
    } else {
      int count = 0;
      std::printf("%s\n", dump(node, count).dump(2).c_str());
      g_object_unref(node);
    }
  } else {
    std::printf("%s\n", tree.dump(2).c_str());
  }
  g_object_unref(app);
  atspi_exit();
  return rc;
}
