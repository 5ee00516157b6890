#include "ui/UiTest.h"

#include <gdk/x11/gdkx.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include <filesystem>

#ifndef QUILL_BINARY_DIR
#define QUILL_BINARY_DIR "."
#endif

namespace quill::uitest {

bool initGtk() {
  static int ready = -1;
  if (ready < 0) {
    if (!g_getenv("DISPLAY") || !*g_getenv("DISPLAY")) {
      ready = 0;
    } else {
      // Only the X11 backend lets XTest input and window ids line up.
      g_setenv("GDK_BACKEND", "x11", TRUE);
      g_setenv("GSK_RENDERER", "cairo", FALSE);
      ready = gtk_init_check() ? 1 : 0;
      if (ready) Gtk::init_gtkmm_internals();
    }
  }
  return ready == 1;
}

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  gint64 end = g_get_monotonic_time() + gint64(timeout.count()) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() >= end) return done();
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

void pumpFor(std::chrono::milliseconds duration) {
  pumpUntil([] { return false; }, duration);
}

namespace {

Window xidOf(Gtk::Window& window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window.gobj()));
  if (!surface || !GDK_IS_X11_SURFACE(surface)) return 0;
  return gdk_x11_surface_get_xid(surface);
}

// Where `widget`'s point lies in its surface, which X knows as the window.
bool surfacePoint(Gtk::Widget& widget, double x, double y, double& sx, double& sy) {
  GtkNative* native = gtk_widget_get_native(widget.gobj());
  if (!native) return false;
  graphene_point_t in = GRAPHENE_POINT_INIT(float(x), float(y)), out;
  if (!gtk_widget_compute_point(widget.gobj(), GTK_WIDGET(native), &in, &out)) return false;
  double tx = 0, ty = 0;
  gtk_native_get_surface_transform(native, &tx, &ty);
  sx = out.x + tx;
  sy = out.y + ty;
  return true;
}

}  // namespace

bool showAndWait(Gtk::Window& window) {
  window.present();
  bool ok = pumpUntil(
      [&] { return window.get_mapped() && window.get_width() > 0 && window.is_active(); }, 5s);
  if (!ok && window.get_mapped()) {
    // Without a window manager, focus is given by hand.
    if (Window xid = xidOf(window)) xdotool({"windowfocus", "--sync", std::to_string(xid)});
    ok = pumpUntil([&] { return window.is_active(); }, 3s);
  }
  pumpFor(100ms);
  return ok;
}

int xdotool(const std::vector<std::string> &args) {
  std::vector<char*> argv;
  std::string program = "xdotool";
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr,
                     GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                     nullptr, &pid, &error)) {
    g_clear_error(&error);
    return -1;
  }
  int status = -1;
  bool exited = false;
  g_child_watch_add(pid, [](GPid p, gint st, gpointer data) {
    auto* out = static_cast<std::pair<int*, bool*>*>(data);
    *out->first = st;
    *out->second = true;
    g_spawn_close_pid(p);
    delete out;
  }, new std::pair<int*, bool*>(&status, &exited));
  pumpUntil([&] { return exited; }, 20s);
  return exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool clickAt(Gtk::Widget& widget, double x, double y) {
  auto* window = dynamic_cast<Gtk::Window*>(widget.get_root());
  if (!window) return false;
  double sx = 0, sy = 0;
  if (!surfacePoint(widget, x, y, sx, sy)) return false;
  Window xid = xidOf(*window);
  if (!xid) return false;
  // "--sync" waits for the pointer to move, which it never does when it is there already (a
  // second click on the same spot): step one pixel aside first, without waiting.
  xdotool({"mousemove", "--window", std::to_string(xid), std::to_string(int(sx) + 1),
           std::to_string(int(sy))});
  if (xdotool({"mousemove", "--sync", "--window", std::to_string(xid), std::to_string(int(sx)),
               std::to_string(int(sy))}) != 0)
    return false;
  pumpFor(50ms);
  bool ok = xdotool({"click", "1"}) == 0;
  pumpFor(50ms);
  return ok;
}

bool click(Gtk::Widget& widget) {
  return clickAt(widget, widget.get_width() / 2.0, widget.get_height() / 2.0);
}

bool pressKey(Gtk::Window& window, const std::string& keysym) {
  Window xid = xidOf(window);
  if (!xid) return false;
  if (!window.is_active()) xdotool({"windowfocus", "--sync", std::to_string(xid)});
  pumpUntil([&] { return window.is_active(); }, 2s);
  bool ok = xdotool({"key", keysym}) == 0;
  pumpFor(50ms);
  return ok;
}

bool typeText(Gtk::Window& window, const std::string& text) {
  Window xid = xidOf(window);
  if (!xid) return false;
  if (!window.is_active()) xdotool({"windowfocus", "--sync", std::to_string(xid)});
  pumpUntil([&] { return window.is_active(); }, 2s);
  bool ok = xdotool({"type", "--delay", "20", text}) == 0;
  pumpFor(50ms);
  return ok;
}

std::string saveSnapshot(Gtk::Window& window, const std::string& name) {
  pumpFor(50ms);
  GtkWidget* widget = GTK_WIDGET(window.gobj());
  int w = gtk_widget_get_width(widget), h = gtk_widget_get_height(widget);
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(widget));
  if (w <= 0 || h <= 0 || !renderer) return {};
  GdkPaintable* paintable = gtk_widget_paintable_new(widget);
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), w, h);
  GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
  std::string path;
  if (node) {
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(w), float(h));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &bounds);
    std::filesystem::path dir = std::filesystem::path(QUILL_BINARY_DIR) / "ui-snapshots";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::filesystem::path file = dir / (name + ".png");
    if (texture && gdk_texture_save_to_png(texture, file.c_str())) path = file.string();
    if (texture) g_object_unref(texture);
    gsk_render_node_unref(node);
  }
  g_object_unref(paintable);
  return path;
}

}  // namespace quill::uitest
