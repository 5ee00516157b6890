/*
 * Reads an application's accessibility tree from the AT-SPI accessibility bus and asks live
 * questions of its objects: their states, their extents in window coordinates, and the object at a
 * point. Each public function runs its blocking D-Bus calls on a thread of its own through
 * whileServing, while the calling thread pumps the main context, and then joins that thread. Every
 * call reaches the bus through accessibilityBus, which keeps one connection in a function-local
 * static. readOn finds the process's root, and read walks it into AccessibleNode values that later
 * calls address again by bus name and path.
 */
#include "ui/AccessibleTree.h"

#include <gio/gio.h>

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

#include "ui/UiTest.h"

namespace quill::uitest {

namespace {

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr int kTimeoutMs = 10'000;

// AT-SPI's state numbers (AtspiStateType) and the names screen readers know them by.
constexpr const char* kStateNames[] = {
    "invalid",   "active",      "armed",        "busy",          "checked",
    "collapsed", "defunct",     "editable",     "enabled",       "expandable",
    "expanded",  "focusable",   "focused",      "has tooltip",   "horizontal",
    "iconified", "modal",       "multi line",   "multiselectable", "opaque",
    "pressed",   "resizable",   "selectable",   "selected",      "sensitive",
    "showing",   "single line", "stale",        "transient",     "vertical",
    "visible",   "manages descendants", "indeterminate", "required", "truncated",
    "animated",  "invalid entry", "supports autocompletion", "selectable text", "is default",
    "visited",   "checkable",   "has popup",    "read only"};

struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using Connection = std::unique_ptr<GDBusConnection, Unref>;

struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

// Makes a blocking call and checks the reply's type. On any failure it returns a null Variant and
// sets error to the method, destination, path and GError message; on success error is left
// untouched. A floating args is consumed.
Variant call(GDBusConnection* bus, const std::string& dest, const std::string& path,
             const char* iface, const char* method, GVariant* args, const char* replyType,
             std::string& error) {
  GError* e = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, dest.c_str(), path.c_str(), iface, method, args, G_VARIANT_TYPE(replyType),
      G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, &e);
  if (!reply) {
    error = std::string(method) + " on " + dest + path + ": " + (e ? e->message : "failed");
    g_clear_error(&e);
  }
  return Variant(reply);
}

// Reads one Accessible property as text; the result is empty both when the call fails (error set)
// and when the value is not a string, so read cannot tell an empty name from a failure.
std::string property(GDBusConnection* bus, const std::string& dest, const std::string& path,
                     const char* name, std::string& error) {
  Variant reply = call(bus, dest, path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", kAccessible, name), "(v)", error);
  if (!reply) return {};
  GVariant* boxed = nullptr;
  // The (v) form hands out a new reference to the inner value, which is dropped below.
  g_variant_get(reply.get(), "(v)", &boxed);
  std::string text = g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING)
                         ? g_variant_get_string(boxed, nullptr)
                         : std::string();
  g_variant_unref(boxed);
  return text;
}

using Ref = std::pair<std::string, std::string>;  // bus name, object path

// A failed call returns an empty list, so read treats an object whose children cannot be listed as
// a leaf.
std::vector<Ref> children(GDBusConnection* bus, const Ref& node, std::string& error) {
  std::vector<Ref> out;
  Variant reply = call(bus, node.first, node.second, kAccessible, "GetChildren", nullptr,
                       "(a(so))", error);
  if (!reply) return out;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.get(), "(a(so))", &iter);
  const char* name = nullptr;
  const char* path = nullptr;
  while (g_variant_iter_next(iter, "(&s&o)", &name, &path)) out.emplace_back(name, path);
  g_variant_iter_free(iter);
  return out;
}

// The state set arrives as 32-bit words: bit b of word i is state i*32+b. For example, bit 0 of
// the second word is state 32, "indeterminate"; numbers past the end of kStateNames are dropped.
std::optional<std::vector<std::string>> stateNames(GDBusConnection* bus, const Ref& ref,
                                                   std::string& error) {
  Variant state = call(bus, ref.first, ref.second, kAccessible, "GetState", nullptr, "(au)",
                       error);
  if (!state) return std::nullopt;
  std::vector<std::string> names;
  GVariantIter* words = nullptr;
  g_variant_get(state.get(), "(au)", &words);
  guint32 word = 0;
  for (int index = 0; g_variant_iter_next(words, "u", &word); ++index) {
    for (int bit = 0; bit < 32; ++bit) {
      const std::size_t number = std::size_t(index) * 32 + std::size_t(bit);
      if ((word & (1u << bit)) && number < std::size(kStateNames))
        names.push_back(kStateNames[number]);
    }
  }
  g_variant_iter_free(words);
  return names;
}

bool read(GDBusConnection* bus, const Ref& ref, AccessibleNode& node, int depth,
          std::string& error) {
  // The root is depth 0, so at most 65 levels are read; this also ends a cycle of objects that
  // list each other as children.
  if (depth > 64) {
    error = "the tree is deeper than 64 levels at " + ref.second;
    return false;
  }
  Variant role = call(bus, ref.first, ref.second, kAccessible, "GetRoleName", nullptr, "(s)",
                      error);
  // A missing role or state set fails the whole read, while a failed name or description is left
  // empty and the read goes on.
  if (!role) return false;
  const char* roleName = nullptr;
  g_variant_get(role.get(), "(&s)", &roleName);
  node.role = roleName;
  node.bus = ref.first;
  node.path = ref.second;
  node.name = property(bus, ref.first, ref.second, "Name", error);
  node.description = property(bus, ref.first, ref.second, "Description", error);
  auto states = stateNames(bus, ref, error);
  if (!states) return false;
  node.states = std::move(*states);
  for (const Ref& child : children(bus, ref, error)) {
    // This path is AT-SPI's null reference; it names no object, so it is skipped.
    if (child.second == "/org/a11y/atspi/null") continue;
    // The child is added before it is read, so a failure leaves a partly filled node; readOn drops
    // the whole tree when read returns false.
    AccessibleNode& next = node.children.emplace_back();
    if (!read(bus, child, next, depth + 1, error)) return false;
  }
  return true;
}

// One connection to the accessibility bus for the process, made on first use.
GDBusConnection* accessibilityBus(std::string& error) {
  // Kept across calls and threads; each reader thread is joined before its function returns. A
  // closed connection is replaced, and its reference is dropped at the swap.
  static GDBusConnection* bus = nullptr;
  if (bus && !g_dbus_connection_is_closed(bus)) return bus;
  GError* e = nullptr;
  Connection session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e));
  if (!session) {
    error = std::string("no session bus: ") + (e ? e->message : "");
    g_clear_error(&e);
    return nullptr;
  }
  // The accessibility bus is a bus of its own; its address is asked of org.a11y.Bus on the session
  // bus.
  Variant address = call(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus",
                         "GetAddress", nullptr, "(s)", error);
  if (!address) return nullptr;
  const char* where = nullptr;
  g_variant_get(address.get(), "(&s)", &where);
  // MESSAGE_BUS_CONNECTION sends Hello, so the connection gets a unique name and can call named
  // peers such as the registry.
  GDBusConnection* made = g_dbus_connection_new_for_address_sync(
      where,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &e);
  if (!made) {
    error = std::string("the accessibility bus at ") + where + " refused the connection: " +
            (e ? e->message : "");
    g_clear_error(&e);
    return nullptr;
  }
  if (bus) g_object_unref(bus);
  bus = made;
  return bus;
}

std::optional<AccessibleNode> readOn(pid_t pid, std::string& error) {
  GDBusConnection* bus = accessibilityBus(error);
  if (!bus) return std::nullopt;
  struct Borrowed {
    GDBusConnection* p;
    GDBusConnection* get() const { return p; }
  } a11y{bus};
  // The registry lists every application that has put its root on the bus; a root that is not
  // embedded yet is found among the names the process owns on the bus.
  const auto ownedBy = [&](const std::string& name) {
    std::string ignored;
    Variant owner = call(a11y.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                         g_variant_new("(s)", name.c_str()), "(u)", ignored);
    // Any failure counts as not owned, and the error is ignored, so one name that has gone does
    // not stop the search.
    guint32 owningPid = 0;
    if (owner) g_variant_get(owner.get(), "(u)", &owningPid);
    return owner && pid_t(owningPid) == pid;
  };
  const gint64 deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  do {
    std::vector<Ref> candidates;
    const Ref registry{"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"};
    std::string ignored;
    for (const Ref& app : children(a11y.get(), registry, ignored))
      if (ownedBy(app.first)) candidates.push_back(app);
    Variant names = call(a11y.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "ListNames", nullptr, "(as)", ignored);
    // Every unique name (leading ':') that the process owns is also tried at the standard root
    // path; an app the registry lists is then tried twice, its registry entry first.
    if (names) {
      GVariantIter* iter = nullptr;
      g_variant_get(names.get(), "(as)", &iter);
      const char* name = nullptr;
      while (g_variant_iter_next(iter, "&s", &name))
        if (name[0] == ':' && ownedBy(name))
          candidates.emplace_back(name, "/org/a11y/atspi/accessible/root");
      g_variant_iter_free(iter);
    }
    // The first candidate that reads without failure and has children wins; each candidate's read
    // error is discarded.
    for (const Ref& app : candidates) {
      AccessibleNode root;
      std::string failed;
      // This process's own connection to the bus has no accessible objects: skip it.
      if (!read(a11y.get(), app, root, 0, failed) || root.children.empty()) continue;
      return root;
    }
    // Polls every 100 ms; the do-while makes at least one round even with no time left, and the
    // search lasts up to about 10 s in all.
    g_usleep(100'000);
  } while (g_get_monotonic_time() < deadline);
  error = "process " + std::to_string(pid) + " has no root on the accessibility bus";
  return std::nullopt;
}

}  // namespace

bool AccessibleNode::has(const std::string& state) const {
  for (const std::string& s : states)
    if (s == state) return true;
  return false;
}

// Searches depth-first, each parent before its children, and returns the first match, which may be
// this node, or nullptr if nothing matches.
const AccessibleNode* AccessibleNode::find(
    const std::function<bool(const AccessibleNode&)>& match) const {
  if (match(*this)) return this;
  for (const AccessibleNode& child : children)
    if (const AccessibleNode* found = child.find(match)) return found;
  return nullptr;
}

// Example: role "push button", name "OK" and states enabled and sensitive give push button "OK"
// (enabled, sensitive).
std::string AccessibleNode::describe() const {
  std::string joined;
  for (const std::string& s : states) joined += (joined.empty() ? "" : ", ") + s;
  return role + " \"" + name + "\" (" + joined + ")";
}

void AccessibleNode::walk(
    const std::function<void(const AccessibleNode&, const std::string& path)>& visit,
    const std::string& path) const {
  // Each node's path is its parent's plus /role and the quoted name when it has one; a frame named
  // Main under an unnamed application, walked from "", is visited as /application/frame "Main".
  const std::string here = path + "/" + role + (name.empty() ? "" : " \"" + name + "\"");
  visit(*this, here);
  for (const AccessibleNode& child : children) child.walk(visit, here);
}

namespace {

// Runs `read` on a thread of its own while this thread serves the default main context: the
// process's own windows answer from this thread's main loop.
template <class T>
T whileServing(const std::function<T()>& read) {
  // done tells the pumping loop that the reader has finished; result and the captured references
  // stay alive until the join, so the thread never outlives them.
  std::atomic<bool> done{false};
  T result;
  std::thread reader([&] {
    result = read();
    done = true;
  });
  pumpUntil([&] { return done.load(); }, std::chrono::seconds(60));
  reader.join();
  return result;
}

// AT-SPI's coordinate kinds (AtspiCoordType).
constexpr guint32 kWindowCoordinates = 1;

}  // namespace

std::optional<AccessibleNode> readAccessibleTree(pid_t pid, std::string& error) {
  std::string reason;
  // reason belongs to the reader thread, and error is overwritten only after the join; readOn sets
  // nothing on success, so a success leaves error empty.
  auto tree = whileServing<std::optional<AccessibleNode>>([&] { return readOn(pid, reason); });
  error = reason;
  return tree;
}

// Asks the live object, not the snapshot, for its box in window coordinates, that is, relative to
// its top-level window rather than the screen.
std::optional<Extents> windowExtents(const AccessibleNode& node, std::string& error) {
  std::string reason;
  auto extents = whileServing<std::optional<Extents>>([&]() -> std::optional<Extents> {
    GDBusConnection* bus = accessibilityBus(reason);
    if (!bus) return std::nullopt;
    Variant reply = call(bus, node.bus, node.path, "org.a11y.atspi.Component", "GetExtents",
                         g_variant_new("(u)", kWindowCoordinates), "((iiii))", reason);
    if (!reply) return std::nullopt;
    Extents box;
    g_variant_get(reply.get(), "((iiii))", &box.x, &box.y, &box.width, &box.height);
    return box;
  });
  error = reason;
  return extents;
}

// node.states is the snapshot taken by readAccessibleTree; this asks the object again, so it shows
// changes made since the read, such as gaining focus.
std::optional<std::vector<std::string>> statesNow(const AccessibleNode& node,
                                                  std::string& error) {
  std::string reason;
  auto states = whileServing<std::optional<std::vector<std::string>>>(
      [&]() -> std::optional<std::vector<std::string>> {
        GDBusConnection* bus = accessibilityBus(reason);
        if (!bus) return std::nullopt;
        return stateNames(bus, {node.bus, node.path}, reason);
      });
  error = reason;
  return states;
}

// Separates three cases: nullopt when the call fails, an empty string when no object lies at the
// point (the null path), and otherwise that object's path.
std::optional<std::string> objectAt(const AccessibleNode& window, int x, int y,
                                    std::string& error) {
  std::string reason;
  auto found = whileServing<std::optional<std::string>>([&]() -> std::optional<std::string> {
    GDBusConnection* bus = accessibilityBus(reason);
    if (!bus) return std::nullopt;
    Variant reply =
        call(bus, window.bus, window.path, "org.a11y.atspi.Component", "GetAccessibleAtPoint",
             g_variant_new("(iiu)", x, y, kWindowCoordinates), "((so))", reason);
    if (!reply) return std::nullopt;
    const char* name = nullptr;
    const char* path = nullptr;
    g_variant_get(reply.get(), "((&s&o))", &name, &path);
    return std::string(path) == "/org/a11y/atspi/null" ? std::string() : std::string(path);
  });
  error = reason;
  return found;
}

}  // namespace quill::uitest
