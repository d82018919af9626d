// The ATK objects the bridge serves: the application, and one node object per tree node
// (Component for extents and focus, Action for click), plus the AtkUtil hooks atk-bridge
// needs outside a toolkit (root, toolkit name, global event listeners). Bridge thread.
//
// Sections: roles · node object · component · action · application object · util hooks

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "mirror.hpp"

namespace pintra_ui::a11y::atspi {

// ---- roles ----------------------------------------------------------------------------

AtkRole atk_role_of(Role r) {
  // Without a default case the compiler can warn here when a role is added to the enum and not
  // mapped.
  switch (r) {
    case Role::Button: return ATK_ROLE_PUSH_BUTTON;
    case Role::TextInput: return ATK_ROLE_ENTRY;
    case Role::Heading: return ATK_ROLE_HEADING;
    case Role::CheckBox: return ATK_ROLE_CHECK_BOX;
    case Role::Label: return ATK_ROLE_LABEL;
    case Role::Link: return ATK_ROLE_LINK;
    case Role::MenuItem: return ATK_ROLE_MENU_ITEM;
    case Role::Tab: return ATK_ROLE_PAGE_TAB;
    case Role::Image: return ATK_ROLE_IMAGE;
    case Role::Slider: return ATK_ROLE_SLIDER;
    case Role::Group: return ATK_ROLE_GROUPING;
    case Role::TabList: return ATK_ROLE_PAGE_TAB_LIST;
    case Role::Toolbar: return ATK_ROLE_TOOL_BAR;
    case Role::MenuBar: return ATK_ROLE_MENU_BAR;
    case Role::Menu: return ATK_ROLE_MENU;
    case Role::List: return ATK_ROLE_LIST;
    case Role::ListItem: return ATK_ROLE_LIST_ITEM;
    case Role::Tree: return ATK_ROLE_TREE;
    case Role::TreeItem: return ATK_ROLE_TREE_ITEM;
    case Role::Table: return ATK_ROLE_TABLE;
    case Role::Row: return ATK_ROLE_TABLE_ROW;
    case Role::Cell: return ATK_ROLE_TABLE_CELL;
    case Role::ColumnHeader: return ATK_ROLE_COLUMN_HEADER;
    case Role::ProgressIndicator: return ATK_ROLE_PROGRESS_BAR;
    case Role::Alert: return ATK_ROLE_ALERT;
    case Role::Status: return ATK_ROLE_STATUSBAR;
    case Role::Tooltip: return ATK_ROLE_TOOL_TIP;
    case Role::Switch: return ATK_ROLE_TOGGLE_BUTTON;  // ATK has no switch of its own
    case Role::Dialog: return ATK_ROLE_DIALOG;
    case Role::MultilineTextInput: return ATK_ROLE_ENTRY;  // with the multi-line state
    case Role::Terminal: return ATK_ROLE_TERMINAL;
    case Role::Splitter: return ATK_ROLE_SEPARATOR;
    case Role::GenericContainer: return ATK_ROLE_PANEL;
    case Role::Window: return ATK_ROLE_FRAME;
  }
  // Reached only by a value that matches none of the cases; it is then served as a panel, like a
  // generic container.
  return ATK_ROLE_PANEL;
}

}  // namespace pintra_ui::a11y::atspi

using pintra_ui::a11y::Action;
using pintra_ui::a11y::NodeId;
using pintra_ui::a11y::Role;
using pintra_ui::a11y::atspi::Entry;
using pintra_ui::a11y::atspi::Mirror;

// ---- node object ------------------------------------------------------------------------

struct PintraAtkNode {
  // Must stay the first member: GObject casts treat a pointer to this struct as a pointer to its
  // parent.
  AtkObject parent_instance;
  Mirror* mirror;  // null once detached
  // The object keeps the id and not a pointer to its Entry, so each request looks up the current
  // entry and gets null once the id is gone from the mirror.
  guint64 id;
};
struct PintraAtkNodeClass {
  AtkObjectClass parent_class;
};

// Declared ahead because the type macro below names both functions in the code it generates.
static void pintra_atk_node_component_init(AtkComponentIface* iface);
static void pintra_atk_node_action_init(AtkActionIface* iface);

// Generates pintra_atk_node_get_type and expects pintra_atk_node_init and
// pintra_atk_node_class_init, both defined further down. The two interfaces are attached when the
// type is registered.
G_DEFINE_TYPE_WITH_CODE(PintraAtkNode, pintra_atk_node, ATK_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_COMPONENT, pintra_atk_node_component_init)
                            G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, pintra_atk_node_action_init))

namespace {

// Takes an untyped pointer, so the AtkObject, AtkComponent and AtkAction callbacks can all use it:
// each of them receives the same instance.
PintraAtkNode* node_of(gpointer p) { return G_TYPE_CHECK_INSTANCE_CAST(p, pintra_atk_node_get_type(), PintraAtkNode); }

// The entry of a node object for a client's request (activates on the first one).
const Entry* entry_for_client(gpointer p) {
  // The lookup comes after incoming(), so any change the activation makes to the mirror is already
  // seen. A non-null result also proves that the mirror is set, which callers rely on when they
  // use n->mirror without a test.
  PintraAtkNode* n = node_of(p);
  if (!n->mirror) return nullptr;
  n->mirror->incoming();
  return n->mirror->find(n->id);
}

// The text is borrowed from the entry and must not be freed by the caller; it lasts only as long
// as the entry's label stays unchanged.
const gchar* node_get_name(AtkObject* o) {
  const Entry* e = entry_for_client(o);
  return e && e->node.label ? e->node.label->c_str() : nullptr;
}
const gchar* node_get_description(AtkObject* o) {
  const Entry* e = entry_for_client(o);
  if (!e) return nullptr;
  if (e->node.description) return e->node.description->c_str();
  return e->node.value ? e->node.value->c_str() : nullptr;  // the value, when nothing else describes it
}
gint node_get_n_children(AtkObject* o) {
  const Entry* e = entry_for_client(o);
  return e ? gint(e->node.children.size()) : 0;
}
// Hands the caller a new reference, as ATK expects of ref_child. An index out of range, a child id
// with no entry and an entry without an object all give null.
AtkObject* node_ref_child(AtkObject* o, gint i) {
  const Entry* e = entry_for_client(o);
  if (!e || i < 0 || std::size_t(i) >= e->node.children.size()) return nullptr;
  const Entry* c = node_of(o)->mirror->find(e->node.children[std::size_t(i)]);
  return c && c->obj ? ATK_OBJECT(g_object_ref(c->obj)) : nullptr;
}
// Looks the entry up directly, without incoming(), so asking for the parent does not count as a
// client's request. The result is borrowed, unlike that of ref_child.
AtkObject* node_get_parent(AtkObject* o) {
  PintraAtkNode* n = node_of(o);
  if (!n->mirror) return nullptr;
  const Entry* e = n->mirror->find(n->id);
  if (!e) return nullptr;
  // Parent 0 marks the top of the tree, whose parent is the application object.
  if (e->parent == 0) return n->mirror->app;
  const Entry* p = n->mirror->find(e->parent);
  return p ? p->obj : nullptr;
}
gint node_get_index_in_parent(AtkObject* o) {
  const Entry* e = entry_for_client(o);
  return e ? e->index : -1;
}
// Like get_parent, this does not call incoming(). A detached object, or one whose id has left the
// mirror, has the invalid role.
AtkRole node_get_role(AtkObject* o) {
  PintraAtkNode* n = node_of(o);
  const Entry* e = n->mirror ? n->mirror->find(n->id) : nullptr;
  return e ? pintra_ui::a11y::atspi::atk_role_of(e->node.role) : ATK_ROLE_INVALID;
}
// The set is new at each call and belongs to the caller.
AtkStateSet* node_ref_state_set(AtkObject* o) {
  AtkStateSet* s = atk_state_set_new();
  PintraAtkNode* n = node_of(o);
  const Entry* e = entry_for_client(o);
  // A node without an entry reports defunct and nothing else, so a client still holding the object
  // can tell that it is dead.
  if (!e) {
    atk_state_set_add_state(s, ATK_STATE_DEFUNCT);
    return s;
  }
  const auto& nd = e->node;
  if (!nd.disabled) {
    atk_state_set_add_state(s, ATK_STATE_ENABLED);
    atk_state_set_add_state(s, ATK_STATE_SENSITIVE);
  }
  if (nd.bounds || nd.role == Role::Window) {  // the window is shown whenever it is served
    atk_state_set_add_state(s, ATK_STATE_VISIBLE);
    atk_state_set_add_state(s, ATK_STATE_SHOWING);
  }
  // Checkable says that the state exists, the second state that it is on. A button with toggled
  // true gets checkable and pressed, a switch gets checkable and checked, and with toggled false
  // both get checkable alone.
  if (nd.toggled) {
    atk_state_set_add_state(s, ATK_STATE_CHECKABLE);
    if (*nd.toggled) atk_state_set_add_state(s, nd.role == Role::Button ? ATK_STATE_PRESSED : ATK_STATE_CHECKED);
  }
  if (nd.expanded) {
    atk_state_set_add_state(s, ATK_STATE_EXPANDABLE);
    if (*nd.expanded) atk_state_set_add_state(s, ATK_STATE_EXPANDED);
  }
  if (nd.read_only) atk_state_set_add_state(s, ATK_STATE_READ_ONLY);
  if (nd.required) atk_state_set_add_state(s, ATK_STATE_REQUIRED);
  if (nd.role == Role::MultilineTextInput) atk_state_set_add_state(s, ATK_STATE_MULTI_LINE);
  if (nd.role == Role::TextInput) atk_state_set_add_state(s, ATK_STATE_SINGLE_LINE);
  if (nd.has(Action::Focus)) atk_state_set_add_state(s, ATK_STATE_FOCUSABLE);
  if (n->mirror->focus == n->id) atk_state_set_add_state(s, ATK_STATE_FOCUSED);
  if (nd.role == Role::Window) atk_state_set_add_state(s, ATK_STATE_ACTIVE);
  return s;
}

}  // namespace

// Until make_node_object fills the fields in, the object answers like a detached one.
static void pintra_atk_node_init(PintraAtkNode* self) {
  self->mirror = nullptr;
  self->id = 0;
}

// Only these methods are replaced; the others keep what AtkObject provides.
static void pintra_atk_node_class_init(PintraAtkNodeClass* klass) {
  AtkObjectClass* k = ATK_OBJECT_CLASS(klass);
  k->get_name = node_get_name;
  k->get_description = node_get_description;
  k->get_n_children = node_get_n_children;
  k->ref_child = node_ref_child;
  k->get_parent = node_get_parent;
  k->get_index_in_parent = node_get_index_in_parent;
  k->get_role = node_get_role;
  k->ref_state_set = node_ref_state_set;
}

// ---- component ------------------------------------------------------------------------------

namespace {

// Extents in window pixels; relative to the parent's origin for ATK_XY_PARENT. The
// window's place on the screen is not known here, so screen coordinates are window ones.
void component_get_extents(AtkComponent* c, gint* x, gint* y, gint* w, gint* h, AtkCoordType type) {
  *x = *y = *w = *h = -1;
  // When the node has no entry or no bounds, the four outputs keep the -1 set above, ATK's mark
  // for unknown extents.
  const Entry* e = entry_for_client(c);
  if (!e || !e->node.bounds) return;
  const auto& b = *e->node.bounds;
  double ox = 0, oy = 0;
  // With a parent at (100, 50) and a node spanning (120, 60) to (180, 90), the result is x 20, y
  // 10, width 60, height 30. If the parent is the application or has no bounds, the origin stays
  // (0, 0) and the position is in window pixels. Fractions are cut off by the conversion to gint.
  if (type == ATK_XY_PARENT && e->parent != 0) {
    const Entry* p = node_of(c)->mirror->find(e->parent);
    if (p && p->node.bounds) {
      ox = p->node.bounds->x0;
      oy = p->node.bounds->y0;
    }
  }
  *x = gint(b.x0 - ox);
  *y = gint(b.y0 - oy);
  *w = gint(b.x1 - b.x0);
  *h = gint(b.y1 - b.y0);
}

// The entry test must come before n->mirror is used, since it fails for a detached object. TRUE
// says that the request was posted, not that the focus has moved.
gboolean component_grab_focus(AtkComponent* c) {
  PintraAtkNode* n = node_of(c);
  if (!entry_for_client(c)) return FALSE;
  n->mirror->post_action(n->id, Action::Focus);
  return TRUE;
}

}  // namespace

static void pintra_atk_node_component_init(AtkComponentIface* iface) {
  iface->get_extents = component_get_extents;
  iface->grab_focus = component_grab_focus;
}

// ---- action -----------------------------------------------------------------------------------

namespace {

// The one test behind the count, the name, the description and the call itself, so they agree on
// whether the node has an action. It also guarantees a set mirror to action_do_action.
bool clickable_entry(gpointer a) {
  const Entry* e = entry_for_client(a);
  return e && e->node.has(Action::Click);
}
gint action_get_n_actions(AtkAction* a) { return clickable_entry(a) ? 1 : 0; }
// A clickable node has exactly one action, at index 0; any other index is refused.
gboolean action_do_action(AtkAction* a, gint i) {
  if (i != 0 || !clickable_entry(a)) return FALSE;
  PintraAtkNode* n = node_of(a);
  n->mirror->post_action(n->id, Action::Click);
  return TRUE;
}
const gchar* action_get_name(AtkAction* a, gint i) { return i == 0 && clickable_entry(a) ? "click" : nullptr; }
const gchar* action_get_description(AtkAction* a, gint i) {
  return i == 0 && clickable_entry(a) ? "Activates the element" : nullptr;
}
const gchar* action_get_keybinding(AtkAction*, gint) { return nullptr; }

}  // namespace

static void pintra_atk_node_action_init(AtkActionIface* iface) {
  iface->get_n_actions = action_get_n_actions;
  iface->do_action = action_do_action;
  iface->get_name = action_get_name;
  // The name is not translated, so the localized name is the same text.
  iface->get_localized_name = action_get_name;
  iface->get_description = action_get_description;
  iface->get_keybinding = action_get_keybinding;
}

// ---- application object -------------------------------------------------------------------------

struct PintraAtkApp {
  // First member for the same reason as in the node object.
  AtkObject parent_instance;
  // Borrowed and null until make_app_object sets it; the methods that use it test for null first.
  Mirror* mirror;
};
struct PintraAtkAppClass {
  AtkObjectClass parent_class;
};

G_DEFINE_TYPE(PintraAtkApp, pintra_atk_app, ATK_TYPE_OBJECT)

namespace {

PintraAtkApp* app_of(gpointer p) { return G_TYPE_CHECK_INSTANCE_CAST(p, pintra_atk_app_get_type(), PintraAtkApp); }

// Reading the name does not call incoming(), so a client that only lists applications by name does
// not activate the bridge through this method.
const gchar* app_get_name(AtkObject* o) {
  Mirror* m = app_of(o)->mirror;
  return m ? m->app_name.c_str() : nullptr;
}
// The only child is the window, the node under kRootId; the count is 0 while the mirror has no
// such entry.
gint app_get_n_children(AtkObject* o) {
  Mirror* m = app_of(o)->mirror;
  if (!m) return 0;
  m->incoming();
  return m->find(pintra_ui::a11y::kRootId) ? 1 : 0;
}
// Returns a new reference owned by the caller, or null while the root has no object.
AtkObject* app_ref_child(AtkObject* o, gint i) {
  Mirror* m = app_of(o)->mirror;
  if (!m || i != 0) return nullptr;
  m->incoming();
  const Entry* w = m->find(pintra_ui::a11y::kRootId);
  return w && w->obj ? ATK_OBJECT(g_object_ref(w->obj)) : nullptr;
}
AtkRole app_get_role(AtkObject*) { return ATK_ROLE_APPLICATION; }
// The application is the top of what is served here, so it has no parent and no index in one.
AtkObject* app_get_parent(AtkObject*) { return nullptr; }
gint app_get_index_in_parent(AtkObject*) { return -1; }

}  // namespace

static void pintra_atk_app_init(PintraAtkApp* self) { self->mirror = nullptr; }

static void pintra_atk_app_class_init(PintraAtkAppClass* klass) {
  AtkObjectClass* k = ATK_OBJECT_CLASS(klass);
  k->get_name = app_get_name;
  k->get_n_children = app_get_n_children;
  k->ref_child = app_ref_child;
  k->get_role = app_get_role;
  k->get_parent = app_get_parent;
  k->get_index_in_parent = app_get_index_in_parent;
}

// ---- util hooks ---------------------------------------------------------------------------------

namespace {

// The AtkUtil hooks receive no instance or user data, so the mirror they serve has to be a global.
Mirror* g_util_mirror = nullptr;  // bridge thread only

// Both numbers are kept because GLib needs the signal as well as the hook to remove an emission
// hook.
struct Hook {
  guint signal_id;
  gulong hook_id;
};
std::map<guint, Hook> g_hooks;  // listener id -> emission hook
// Starts at 1 because 0 is the answer for a listener that was not added.
guint g_next_listener = 1;

AtkObject* util_get_root() { return g_util_mirror ? g_util_mirror->app : nullptr; }
const gchar* util_get_toolkit_name() { return "pintra"; }
const gchar* util_get_toolkit_version() { return "1.0"; }

// "Toolkit:Type:signal" (the bridge asks for "Gtk:AtkObject:state-change" and the like):
// an emission hook on the type's signal. Window-level events ("window:create") have no
// source here and get no listener.
guint util_add_global_event_listener(GSignalEmissionHook listener, const gchar* event_type) {
  // "Gtk:AtkObject:state-change" splits into "Gtk", "AtkObject" and "state-change", and the first
  // part is not used. "window:create" gives only two parts, so 0 is returned.
  gchar** parts = g_strsplit(event_type, ":", 3);
  guint out = 0;
  if (g_strv_length(parts) == 3) {
    // Finds only types already registered under that name; otherwise it gives 0 and no listener is
    // added.
    GType type = g_type_from_name(parts[1]);
    // Signals of interfaces (AtkWindow, AtkDocument) have no source among our objects.
    if (type != 0 && G_TYPE_IS_CLASSED(type)) {
      // A type's signals are normally registered when its class is initialised, so the class is
      // referenced before the lookup; without it a type not used so far would seem to have no such
      // signal.
      gpointer cls = g_type_class_ref(type);
      guint sig = g_signal_lookup(parts[2], type);
      if (sig != 0) {
        // Detail 0 runs the hook for every detail of the signal. The copy of event_type is the
        // data passed to the listener; the hook owns it and g_free releases it when the hook is
        // removed.
        gulong hook = g_signal_add_emission_hook(sig, 0, listener, g_strdup(event_type), g_free);
        out = g_next_listener++;
        g_hooks[out] = Hook{sig, hook};
      }
      g_type_class_unref(cls);
    }
  }
  g_strfreev(parts);
  return out;
}
// An unknown id, including the 0 of a refused listener, is ignored, and so is a second removal of
// the same id.
void util_remove_global_event_listener(guint id) {
  auto it = g_hooks.find(id);
  if (it == g_hooks.end()) return;
  g_signal_remove_emission_hook(it->second.signal_id, it->second.hook_id);
  g_hooks.erase(it);
}
// Key events are not offered to listeners: the 0 says that none was added, which leaves the
// removal below with nothing to do.
guint util_add_key_event_listener(AtkKeySnoopFunc, gpointer) { return 0; }
void util_remove_key_event_listener(guint) {}

}  // namespace

namespace pintra_ui::a11y::atspi {

// The caller receives the reference made by g_object_new. The mirror is only borrowed and is set
// before the ATK initialisation, so a method called from there already finds it.
AtkObject* make_app_object(Mirror* m) {
  auto* o = static_cast<PintraAtkApp*>(g_object_new(pintra_atk_app_get_type(), nullptr));
  o->mirror = m;
  atk_object_initialize(ATK_OBJECT(o), nullptr);
  return ATK_OBJECT(o);
}

AtkObject* make_node_object(Mirror* m, NodeId id) {
  auto* o = static_cast<PintraAtkNode*>(g_object_new(pintra_atk_node_get_type(), nullptr));
  o->mirror = m;
  o->id = id;
  atk_object_initialize(ATK_OBJECT(o), nullptr);
  return ATK_OBJECT(o);
}

// The order matters: the signal goes out while the mirror is still set, so a listener that queries
// the object during the emission can still reach its entry. Afterwards every request finds a null
// mirror and the object reports defunct, however long clients keep their references.
void detach_node_object(AtkObject* obj) {
  atk_object_notify_state_change(obj, ATK_STATE_DEFUNCT, TRUE);
  node_of(obj)->mirror = nullptr;
}

// A null mirror uninstalls: the emission hooks are removed so that no listener is called any more,
// and the root becomes null. The functions stay in the class, and the listener counter goes on, so
// old ids are not given out again.
void install_util(Mirror* m) {
  g_util_mirror = m;
  if (!m) {
    for (auto& [id, h] : g_hooks) g_signal_remove_emission_hook(h.signal_id, h.hook_id);
    g_hooks.clear();
    return;
  }
  // The functions are written into the AtkUtil class itself, which the whole process shares, so
  // only one mirror can be served at a time.
  auto* k = static_cast<AtkUtilClass*>(g_type_class_ref(ATK_TYPE_UTIL));
  k->get_root = util_get_root;
  k->get_toolkit_name = util_get_toolkit_name;
  k->get_toolkit_version = util_get_toolkit_version;
  k->add_global_event_listener = util_add_global_event_listener;
  k->remove_global_event_listener = util_remove_global_event_listener;
  k->add_key_event_listener = util_add_key_event_listener;
  k->remove_key_event_listener = util_remove_key_event_listener;
  // The class stays referenced: its hooks must outlive every caller.
}

}  // namespace pintra_ui::a11y::atspi
