/*
 * Keeps one D-Bus object registration alive for exactly as long as its holder. The constructor
 * parses the introspection XML and registers its first interface. Moves hand the node info and
 * registration id over and leave the source empty, so only one holder ever unregisters.
 */
#include "platform/desktop/BusObject.h"

#include <utility>

#include "core/Log.h"

namespace quill::desktop {

BusObject::BusObject(GDBusConnection* connection, const char* path, const char* introspection,
                     const GDBusInterfaceVTable* table, gpointer data, GDestroyNotify freeData)
    : connection_(shareRef(connection)) {
  GError* error = nullptr;
  info_ = g_dbus_node_info_new_for_xml(introspection, &error);
  // With no parsed interface nothing is registered, so `freeData` is called here because the
  // connection will never call it.
  if (info_ && info_->interfaces && info_->interfaces[0]) {
    id_ = g_dbus_connection_register_object(connection, path, info_->interfaces[0], table, data,
                                            freeData, &error);
  } else if (freeData) {
    freeData(data);
  }
  if (error) {
    static const Logger log("Tray");
    log.error("could not serve ", path, ": ", error->message);
    g_error_free(error);
  }
}

BusObject::~BusObject() { unregister(); }

BusObject::BusObject(BusObject&& other) noexcept
    : connection_(std::move(other.connection_)),
      info_(std::exchange(other.info_, nullptr)),
      id_(std::exchange(other.id_, 0)) {}

BusObject& BusObject::operator=(BusObject&& other) noexcept {
  if (this != &other) {
    // Ends this object's own registration before taking the other's, so the old one is not left
    // registered.
    unregister();
    connection_ = std::move(other.connection_);
    info_ = std::exchange(other.info_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void BusObject::unregister() {
  if (id_) g_dbus_connection_unregister_object(connection_.get(), id_);
  if (info_) g_dbus_node_info_unref(info_);
  id_ = 0;
  info_ = nullptr;
}

}  // namespace quill::desktop
