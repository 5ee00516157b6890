/*
 * Calls a callback each time GIO's default network monitor goes from unavailable to available. A
 * heap Watch holds the callback and the last state seen; the signal handler updates that state,
 * and the returned Subscription disconnects the handler and owns the Watch.
 */
#include "platform/net/NetworkWatch.h"

#include <gio/gio.h>

#include <memory>

namespace quill {

namespace {

struct Watch {
  std::function<void()> back;
  bool available = true;
  gulong handler = 0;
};

void onNetworkChanged(GNetworkMonitor*, gboolean available, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  // Only a change from unavailable to available calls back; repeated reports of an available
  // network do not.
  const bool was = std::exchange(watch->available, available != FALSE);
  if (available && !was && watch->back) watch->back();
}

}  // namespace

Subscription watchNetworkReturn(std::function<void()> back) {
  GNetworkMonitor* monitor = g_network_monitor_get_default();
  if (!monitor) return {};
  auto watch = std::make_unique<Watch>();
  watch->back = std::move(back);
  watch->available = g_network_monitor_get_network_available(monitor) != FALSE;
  watch->handler =
      g_signal_connect(monitor, "network-changed", G_CALLBACK(onNetworkChanged), watch.get());
  return Subscription([monitor, held = std::shared_ptr<Watch>(std::move(watch))] {
    g_signal_handler_disconnect(monitor, held->handler);
  });
}

}  // namespace quill
