/*
 * Serves the tray item's dbusmenu: a root (id 0) whose only child is the "Velto" entry (id 1). The
 * caller routes each method call on the menu object to answer and each property read to property.
 * answer replies to the invocation itself in every branch, with a value or an error. It then
 * reports whether the call was a click on the entry, so the caller can show the panel.
 */
#include "platform/desktop/TrayMenu.h"

#include <string>

namespace quill::desktop::trayMenu {

namespace {

// The one entry's id; the root is always 0.
constexpr int menuEntryId = 1;

// One menu entry's properties: the root holds the entry, which shows the panel.
GVariant* entryProperties(int id) {
  GVariantBuilder props;
  g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
  // Id 0 is the root, which only says its children form a submenu; every other id gets the entry's
  // properties.
  if (id == 0) {
    g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
  } else {
    g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("standard"));
    // The app's name; never translated.
    g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string("Velto"));
    g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(true));
    g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(true));
  }
  // The result is floating, so a caller that passes it into g_variant_new hands over ownership.
  return g_variant_builder_end(&props);
}

// depth counts the levels of children to include: -1 means all, so layout(0, -1) holds the entry,
// and layout(0, 0) is the root alone. The entry never has children.
GVariant* layout(int id, int depth) {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  if (id == 0 && depth != 0) {
    g_variant_builder_add(&children, "v", layout(menuEntryId, depth - 1));
  }
  return g_variant_new("(i@a{sv}av)", id, entryProperties(id), &children);
}

void unknownEntry(GDBusMethodInvocation* invocation) {
  g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                             "no such menu entry");
}

}  // namespace

// Version 3 of the protocol, left-to-right text and no extra icon paths. An unknown name yields
// nullptr, which the caller must turn into an error.
GVariant* property(const char* name) {
  const std::string p = name;
  if (p == "Version") return g_variant_new_uint32(3);
  if (p == "TextDirection") return g_variant_new_string("ltr");
  if (p == "Status") return g_variant_new_string("normal");
  if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
  return nullptr;
}

bool answer(const std::string& method, GVariant* parameters, GDBusMethodInvocation* invocation) {
  bool chosen = false;
  if (method == "GetLayout") {
    gint32 parent = 0, depth = 0;
    g_variant_get(parameters, "(ii@as)", &parent, &depth, nullptr);
    // An unknown parent gets an InvalidArgs error and no click.
    if (parent != 0 && parent != menuEntryId) {
      unknownEntry(invocation);
      return false;
    }
    // The leading 1u is the layout's revision; the menu never changes, so it stays 1.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(u@(ia{sv}av))", 1u, layout(parent, depth)));
  } else if (method == "GetGroupProperties") {
    GVariantIter* ids = nullptr;
    g_variant_get(parameters, "(ai@as)", &ids, nullptr);
    GVariantBuilder out;
    g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
    gint32 id = 0;
    while (g_variant_iter_loop(ids, "i", &id)) {
      // Ids other than 0 and 1 are skipped rather than failing the whole group.
      if (id == 0 || id == menuEntryId) {
        g_variant_builder_add(&out, "(i@a{sv})", id, entryProperties(id));
      }
    }
    g_variant_iter_free(ids);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
  } else if (method == "GetProperty") {
    gint32 id = 0;
    const char* name = nullptr;
    g_variant_get(parameters, "(i&s)", &id, &name);
    GVariant* props = entryProperties(id);
    GVariant* value = g_variant_lookup_value(props, name, nullptr);
    // Sinks and frees the floating property dictionary; value holds its own reference and is
    // released after the reply.
    g_variant_unref(g_variant_ref_sink(props));
    if (!value) {
      unknownEntry(invocation);
      return false;
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    g_variant_unref(value);
  } else if (method == "Event") {
    gint32 id = 0;
    const char* event = nullptr;
    g_variant_get(parameters, "(i&s@vu)", &id, &event, nullptr, nullptr);
    // The reply goes out before the click is judged. Only a "clicked" event on the entry counts; a
    // click on the root or a hover does not.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    chosen = id == menuEntryId && std::string(event) == "clicked";
  } else if (method == "EventGroup") {
    GVariantIter* events = nullptr;
    g_variant_get(parameters, "(a(isvu))", &events);
    gint32 id = 0;
    const char* event = nullptr;
    bool clicked = false;
    while (g_variant_iter_loop(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
      if (id == menuEntryId && std::string(event) == "clicked") clicked = true;
    }
    g_variant_iter_free(events);
    // An empty array says no id in the group was unknown.
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    chosen = clicked;
  } else if (method == "AboutToShow") {
    // FALSE tells the host the layout needs no refresh before showing.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
  } else if (method == "AboutToShowGroup") {
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@ai@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0),
                                  g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
  } else {
    g_dbus_method_invocation_return_dbus_error(
        invocation, "org.freedesktop.DBus.Error.UnknownMethod", method.c_str());
  }
  return chosen;
}

}  // namespace quill::desktop::trayMenu
