// The AT-SPI adapter: its thread with the GLib main loop, the mirror's updates and
// change notifications, and activation from the bus's accessibility status.
//
// Sections: mirror · status on the bus · thread · adapter

#include <atk-bridge.h>
#include <gio/gio.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "mirror.hpp"
#include "pintra_ui/a11y/atspi.hpp"

namespace pintra_ui::a11y {

namespace atspi {

// ---- mirror -------------------------------------------------------------------------------

void Mirror::incoming() {
  // A call made while quiet is set comes from the bridge's own work, so only a call outside it
  // counts as a client request.
  if (!quiet) activate();
}

void Mirror::activate() {
  // The exchange lets the handler run only on the change from inactive to active; repeated
  // requests return here until deactivate() has cleared the flag.
  if (active.exchange(true)) return;
  if (handlers.activation) handlers.activation({AccessibilityEvent::Kind::InitialTreeRequested, 0, 0});
}

void Mirror::deactivate() {
  // Mirrors activate(): switching off an inactive mirror calls no handler.
  if (!active.exchange(false)) return;
  if (handlers.deactivation) handlers.deactivation({AccessibilityEvent::Kind::Deactivated, 0, 0});
}

void Mirror::post_action(NodeId id, Action a) {
  // An action counts as a request too, so on an inactive mirror the handlers get
  // InitialTreeRequested before ActionRequested. This path does not look at quiet.
  activate();
  if (handlers.action) handlers.action({AccessibilityEvent::Kind::ActionRequested, id, std::uint8_t(a)});
}

namespace {
bool contains(const std::vector<NodeId>& v, NodeId id) { return std::find(v.begin(), v.end(), id) != v.end(); }
}  // namespace

// Works in a fixed order: build the new entries, announce removals against the old tree, carry the
// objects over, swap, then announce additions and changes against the new tree. Callbacks that
// read the mirror during a signal thus see the tree that the signal speaks of.
void Mirror::apply(TreeUpdate u) {
  const bool was_quiet = quiet;
  quiet = true;
  std::unordered_map<NodeId, Entry> next;
  next.reserve(u.nodes.size());
  // If an id occurs twice in the update, the later node replaces the earlier one.
  for (auto& [id, n] : u.nodes) next[id].node = std::move(n);
  if (!next.contains(kRootId)) {  // the window is always there
    Node w;
    w.role = Role::Window;
    next[kRootId].node = std::move(w);
  }
  // Parent and index are derived from the children lists. A child id without a node in the update
  // is skipped, and a node that no list names keeps parent 0 and index 0.
  for (auto& [id, e] : next)
    for (std::size_t k = 0; k < e.node.children.size(); ++k)
      if (auto c = next.find(e.node.children[k]); c != next.end()) {
        c->second.parent = id;
        c->second.index = int(k);
      }

  // Children that went away, while their objects still answer.
  for (auto& [id, old] : entries) {
    auto it = next.find(id);
    for (std::size_t k = 0; k < old.node.children.size(); ++k) {
      NodeId c = old.node.children[k];
      // A child that moved to another parent counts as removed here and as added there. With old
      // children [A, B, C] and new [A, C], only B is announced, at its old index 1. A parent that
      // vanished announces all its children that have objects.
      if (it != next.end() && contains(it->second.node.children, c)) continue;
      if (const Entry* ce = find(c); ce && ce->obj)
        g_signal_emit_by_name(old.obj, "children-changed::remove", guint(k), ce->obj);
    }
  }
  // Objects are kept by id; the vanished become defunct.
  for (auto& [id, old] : entries) {
    auto it = next.find(id);
    if (it == next.end()) {
      // Detach comes before the unref because a client or the bridge may still hold its own
      // reference; the object can outlive the entry and must no longer reach the mirror.
      detach_node_object(old.obj);
      g_object_unref(old.obj);
    } else {
      it->second.obj = old.obj;
    }
  }
  // From here prev serves only to compare nodes. Its object pointers were either handed to the new
  // entries or released above, so they must not be used.
  std::unordered_map<NodeId, Entry> prev = std::move(entries);
  entries = std::move(next);
  for (auto& [id, e] : entries)
    if (!e.obj) e.obj = make_node_object(this, id);
  const NodeId old_focus = focus;
  focus = u.focus;

  // What changed on the kept objects.
  for (auto& [id, e] : entries) {
    auto p = prev.find(id);
    // Null for a node that is new in this update: all its children that have entries are announced
    // as added, but no property change is raised.
    const Node* was = p == prev.end() ? nullptr : &p->second.node;
    for (std::size_t k = 0; k < e.node.children.size(); ++k) {
      NodeId c = e.node.children[k];
      if (was && contains(was->children, c)) continue;
      if (const Entry* ce = find(c)) g_signal_emit_by_name(e.obj, "children-changed::add", guint(k), ce->obj);
    }
    if (!was) continue;
    if (was->label != e.node.label) g_object_notify(G_OBJECT(e.obj), "accessible-name");
    if (was->description != e.node.description) g_object_notify(G_OBJECT(e.obj), "accessible-description");
    // Going from on to no toggled value is reported as state off. The node's new role decides
    // between pressed and checked.
    if (was->toggled != e.node.toggled)
      atk_object_notify_state_change(e.obj, e.node.role == Role::Button ? ATK_STATE_PRESSED : ATK_STATE_CHECKED,
                                     e.node.toggled.value_or(false));
    if (was->expanded != e.node.expanded)
      atk_object_notify_state_change(e.obj, ATK_STATE_EXPANDED, e.node.expanded.value_or(false));
    if (was->disabled != e.node.disabled) atk_object_notify_state_change(e.obj, ATK_STATE_ENABLED, !e.node.disabled);
    if (was->bounds != e.node.bounds) g_signal_emit_by_name(e.obj, "visible-data-changed");
  }
  if (old_focus != focus) {
    // The lookup runs on the new entries, so a focused node that vanished gets no focus-lost
    // notification.
    if (const Entry* o = find(old_focus)) atk_object_notify_state_change(o->obj, ATK_STATE_FOCUSED, FALSE);
    if (const Entry* f = find(focus)) atk_object_notify_state_change(f->obj, ATK_STATE_FOCUSED, TRUE);
  }
  // Restored rather than cleared: the first apply() during start-up must leave the mirror quiet.
  quiet = was_quiet;
}

// Leaves quiet set, so that calls still arriving afterwards do not activate.
void Mirror::clear() {
  quiet = true;
  for (auto& [id, e] : entries) {
    detach_node_object(e.obj);
    g_object_unref(e.obj);
  }
  entries.clear();
  if (app) g_object_unref(app);
  app = nullptr;
}

// ---- status on the bus ----------------------------------------------------------------------

std::optional<bool> status_in(GVariant* dict) {
  std::optional<bool> out;
  gboolean v = FALSE;
  // The two properties are joined by OR, and the result stays empty if neither is present.
  // IsEnabled false with ScreenReaderEnabled true gives true.
  if (g_variant_lookup(dict, "IsEnabled", "b", &v)) out = out.value_or(false) || v;
  if (g_variant_lookup(dict, "ScreenReaderEnabled", "b", &v)) out = out.value_or(false) || v;
  return out;
}

void status_changed(Mirror& m, GVariant* params) {
  // g_variant_get needs a value of exactly the type its format names, so other shapes are turned
  // away first.
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return;
  const gchar* iface = nullptr;
  GVariant* changed = nullptr;
  // iface is borrowed from params and must not be freed; changed is a new reference, released at
  // the end. The list of invalidated properties is skipped.
  g_variant_get(params, "(&s@a{sv}as)", &iface, &changed, nullptr);
  if (g_strcmp0(iface, "org.a11y.Status") == 0) {
    if (auto on = status_in(changed)) {
      if (*on) m.activate();
      else m.deactivate();
    }
  }
  g_variant_unref(changed);
}

namespace {
void on_status_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                      gpointer user) {
  status_changed(*static_cast<Mirror*>(user), params);
}
}  // namespace

}  // namespace atspi

// ---- thread ---------------------------------------------------------------------------------

namespace {
// Allows one adapter at a time in the process. It is cleared after a failed start and by the
// destructor, both times after the thread has been joined.
std::atomic<bool> g_adapter_alive{false};
}

// State shared between the caller's threads and the bridge thread. The mirror belongs to the
// bridge thread once it runs, apart from its atomic active flag; pending, scheduled and stopping
// are guarded by mu.
struct AtspiAdapter::Impl {
  atspi::Mirror mirror;
  std::thread thread;
  GMainLoop* loop = nullptr;
  std::mutex mu;
  std::optional<TreeUpdate> pending;
  bool scheduled = false;
  bool stopping = false;  // under mu: updates queued from now on are dropped

  static gboolean quit(gpointer p) {
    g_main_loop_quit(static_cast<Impl*>(p)->loop);
    return G_SOURCE_REMOVE;
  }

  static gboolean apply_pending(gpointer p) {
    auto* self = static_cast<Impl*>(p);
    std::optional<TreeUpdate> u;
    {
      // The lock covers only the handover. apply() runs outside it, so update() never waits for
      // signals to be delivered.
      std::lock_guard lock(self->mu);
      if (self->stopping) return G_SOURCE_REMOVE;
      u = std::move(self->pending);
      // A moved-from optional still holds a value, so it has to be emptied explicitly.
      self->pending.reset();
      self->scheduled = false;
    }
    if (u) self->mirror.apply(std::move(*u));
    return G_SOURCE_REMOVE;
  }

  void run(std::promise<bool>& started) {
    // Owning the default context makes this thread the one that dispatches its sources, including
    // the idles queued by update() and the destructor.
    g_main_context_acquire(nullptr);
    mirror.app = atspi::make_app_object(&mirror);
    TreeUpdate first;  // the window alone until the runtime sends a tree
    mirror.apply(std::move(first));
    atspi::install_util(&mirror);
    mirror.quiet = true;
    int argc = 1;
    std::string name = mirror.app_name;
    char* args[] = {name.data(), nullptr};
    char** argv = args;
    if (atk_bridge_adaptor_init(&argc, &argv) != 0) {
      atspi::install_util(nullptr);
      mirror.clear();
      g_main_context_release(nullptr);
      started.set_value(false);
      return;
    }
    // Without a session bus the bridge still runs; activation then comes only from client
    // requests.
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    guint sub = 0;
    bool enabled = false;
    if (session) {
      // Subscribed before the current status is read, so that a change between the two is not
      // lost.
      sub = g_dbus_connection_signal_subscribe(session, "org.a11y.Bus", "org.freedesktop.DBus.Properties",
                                               "PropertiesChanged", "/org/a11y/bus", "org.a11y.Status",
                                               G_DBUS_SIGNAL_FLAGS_NONE, atspi::on_status_signal, &mirror, nullptr);
      // Waits at most 1000 ms. A failed call returns null and leaves enabled false.
      GVariant* r = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus",
                                                "org.freedesktop.DBus.Properties", "GetAll",
                                                g_variant_new("(s)", "org.a11y.Status"), G_VARIANT_TYPE("(a{sv})"),
                                                G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
      if (r) {
        GVariant* dict = g_variant_get_child_value(r, 0);
        enabled = atspi::status_in(dict).value_or(false);
        g_variant_unref(dict);
        g_variant_unref(r);
      }
    }
    mirror.quiet = false;
    // create() is blocked on this promise; answering before activate() keeps the activation
    // handler from holding it up.
    started.set_value(true);
    if (enabled) mirror.activate();
    g_main_loop_run(loop);

    if (session) {
      if (sub) g_dbus_connection_signal_unsubscribe(session, sub);
      g_object_unref(session);
    }
    // Set again before the teardown, so that calls into the objects during cleanup do not
    // activate.
    mirror.quiet = true;
    atk_bridge_adaptor_cleanup();
    atspi::install_util(nullptr);
    mirror.clear();
    // Drain what the bridge left queued so that nothing runs against a freed mirror.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_main_context_release(nullptr);
  }
};

// ---- adapter ---------------------------------------------------------------------------------

AtspiAdapter::AtspiAdapter(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Blocks until the bridge thread reports whether it started. Both failures come back as errors: a
// living adapter, or a bridge that would not initialise.
std::expected<std::unique_ptr<AtspiAdapter>, AtspiError> AtspiAdapter::create(std::string app_name,
                                                                              Handlers handlers) {
  if (g_adapter_alive.exchange(true)) return std::unexpected(AtspiError::AlreadyRunning);
  auto impl = std::make_unique<Impl>();
  impl->mirror.app_name = std::move(app_name);
  impl->mirror.handlers = std::move(handlers);
  impl->loop = g_main_loop_new(nullptr, FALSE);
  std::promise<bool> started;
  auto ok = started.get_future();
  // The Impl stays at the same heap address when its unique_ptr moves into the adapter, so the
  // thread can keep this pointer.
  Impl* raw = impl.get();
  // The thread owns the promise, so that nothing it touches goes away under set_value.
  impl->thread = std::thread([raw, p = std::move(started)]() mutable { raw->run(p); });
  if (!ok.get()) {
    // A std::thread destroyed while joinable terminates the program, and the thread must be done
    // with the loop before it is released.
    impl->thread.join();
    g_main_loop_unref(impl->loop);
    g_adapter_alive = false;
    return std::unexpected(AtspiError::BridgeInit);
  }
  return std::unique_ptr<AtspiAdapter>(new AtspiAdapter(std::move(impl)));
}

AtspiAdapter::~AtspiAdapter() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->pending.reset();
    // Set under the lock before the quit is queued, so an apply_pending still waiting returns
    // without touching the mirror.
    impl_->stopping = true;
  }
  // Through the loop itself, so that a loop not yet running still sees it.
  g_idle_add_full(G_PRIORITY_DEFAULT, Impl::quit, impl_.get(), nullptr);
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_adapter_alive = false;
}

bool AtspiAdapter::active() const { return impl_->mirror.active.load(); }

// Only the newest tree matters: three updates before the idle runs leave one scheduled call, which
// applies the third.
void AtspiAdapter::update(TreeUpdate u) {
  std::lock_guard lock(impl_->mu);
  if (impl_->stopping) return;
  impl_->pending = std::move(u);
  if (impl_->scheduled) return;
  impl_->scheduled = true;
  g_idle_add_full(G_PRIORITY_DEFAULT, Impl::apply_pending, impl_.get(), nullptr);
}

}  // namespace pintra_ui::a11y
