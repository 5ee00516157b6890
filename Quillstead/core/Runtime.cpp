/*
 * Runs work on the default GLib main context. postToMain queues a one-shot source that owns a heap
 * copy of the callable. drainMainContext handles what is ready without blocking, and runUntil
 * blocks on iterations until a condition holds or a deadline passes.
 */
#include "core/Runtime.h"

#include <glib.h>

namespace quill {

GMainContext* mainContext() { return g_main_context_default(); }

void postToMain(std::function<void()> fn) {
  using Fn = std::function<void()>;
  GSource* source = g_idle_source_new();
  // Default priority puts posted work ahead of sources at idle priority.
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        (*static_cast<Fn*>(data))();
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), [](gpointer data) { delete static_cast<Fn*>(data); });
  g_source_attach(source, mainContext());
  // Attaching took the context's own reference; dropping ours leaves the context as sole owner.
  g_source_unref(source);
}

void drainMainContext() {
  while (g_main_context_iteration(mainContext(), FALSE)) {
  }
}

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A periodic wake-up so a blocking iteration notices the deadline.
  GSource* tick = g_timeout_source_new(50);
  g_source_set_callback(
      tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, mainContext());
  bool finished = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      finished = false;
      break;
    }
    g_main_context_iteration(mainContext(), TRUE);
  }
  // Detaching the tick stops it from waking the context after runUntil returns.
  g_source_destroy(tick);
  g_source_unref(tick);
  return finished;
}

}  // namespace quill
