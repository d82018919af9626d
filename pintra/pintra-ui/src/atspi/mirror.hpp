#pragma once
// The AT-SPI bridge's inside: the mirror of the last tree update that its ATK objects
// read, and the constructors of those objects. Everything here lives on the bridge
// thread, except `active`, which the UI thread reads.

#include <atk/atk.h>

#include <atomic>
#include <optional>
#include <string>
#include <unordered_map>

#include "pintra_ui/a11y/adapter.hpp"

namespace pintra_ui::a11y::atspi {

struct Entry {
  Node node;
  AtkObject* obj = nullptr;  // owned reference
  NodeId parent = 0;         // 0 = the application
  int index = 0;             // in the parent's children
};

struct Mirror {
  std::string app_name;
  Handlers handlers;
  AtkObject* app = nullptr;  // owned reference
  std::unordered_map<NodeId, Entry> entries;
  NodeId focus = kRootId;
  // While set, calls into the objects are the bridge's own (start-up walk, our updates),
  // not a client's, and do not activate.
  bool quiet = true;
  std::atomic<bool> active{false};

  const Entry* find(NodeId id) const {
    auto it = entries.find(id);
    return it == entries.end() ? nullptr : &it->second;
  }
  // A client asked something: the first request activates.
  void incoming();
  void activate();
  void deactivate();
  void post_action(NodeId id, Action a);
  // Replaces the mirror by `u` (objects kept by id, vanished ones made defunct) and
  // raises the change notifications.
  void apply(TreeUpdate u);
  // Drops every object.
  void clear();
};

// IsEnabled or ScreenReaderEnabled in an a{sv} of org.a11y.Status properties; none when
// neither is there.
std::optional<bool> status_in(GVariant* dict);
// A PropertiesChanged signal's parameters: the status turning on activates, off deactivates.
void status_changed(Mirror& m, GVariant* params);

AtkObject* make_app_object(Mirror* m);
AtkObject* make_node_object(Mirror* m, NodeId id);
// The object no longer answers (defunct) and forgets the mirror.
void detach_node_object(AtkObject* obj);
// atk_get_root and the toolkit name answer for `m` from now on.
void install_util(Mirror* m);
AtkRole atk_role_of(Role r);

}  // namespace pintra_ui::a11y::atspi
