/*
 * Drives GTK 4 windows in UI tests on an X11 display, sending input through the X server with
 * xdotool or XTest as a user's device would. The tests and GTK share one thread, so every wait
 * here runs the default main context instead of sleeping; that way windows keep drawing and
 * handling events while an external tool runs. Other helpers read windows back from the X server,
 * such as properties, geometry, focus, the pointer and a screenshot taken with `import`, and find
 * runs of matching pixels in that picture. The X helpers return false or none when there is no
 * default X11 GDK display.
 */
#include "ui/UiTest.h"

#include "TestServices.h"
#include "platform/desktop/ToolkitLanguage.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/x11/gdkx.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#ifndef QUILL_BINARY_DIR
// Without a build directory given, snapshots go under the working directory.
#define QUILL_BINARY_DIR "."
#endif

namespace quill::uitest {

namespace {

// Whether the X server takes a connection within `limit`: one that is busy (a burst of clients
// ending as the next test starts) may refuse for a moment what it takes a little later.
bool displayAnswers(const char* name, std::chrono::milliseconds limit) {
  // A deadline in microseconds on the monotonic clock, unaffected by changes to the wall clock.
  const gint64 end = g_get_monotonic_time() + gint64(limit.count()) * 1000;
  for (;;) {
    if (Display* display = XOpenDisplay(name)) {
      XCloseDisplay(display);
      return true;
    }
    if (g_get_monotonic_time() >= end) return false;
    // A try every 50 ms until the deadline; each try opens and closes a full connection.
    g_usleep(50'000);
  }
}

}  // namespace

bool initGtk() {
  // Cached for the process: -1 not tried yet, 0 failed, 1 ready. GTK is initialised at most once
  // and a failure is not retried.
  static int ready = -1;
  if (ready < 0) {
    if (!g_getenv("DISPLAY") || !*g_getenv("DISPLAY") ||
        !displayAnswers(g_getenv("DISPLAY"), std::chrono::seconds(10))) {
      ready = 0;
    } else {
      // Only the X11 backend lets XTest input and window ids line up.
      g_setenv("GDK_BACKEND", "x11", TRUE);
      // FALSE keeps a renderer already chosen in the environment, while the backend above is
      // always forced.
      g_setenv("GSK_RENDERER", "cairo", FALSE);
      // As the app starts GTK: in the language of its texts.
      desktop::useAppLanguageInToolkit();
      ready = gtk_init_check() ? 1 : 0;
      // The gtkmm wrappers are set up only once the C library has started.
      if (ready) Gtk::init_gtkmm_internals();
    }
  }
  // Every test that opens a window asks here: under CI=true a missing display fails it.
  if (ready != 1)
    testing::cannotReach(std::string("no display: GTK cannot open '") +
                         (g_getenv("DISPLAY") ? g_getenv("DISPLAY") : "") +
                         "' (scripts/test-services.sh starts Xvfb)");
  return ready == 1;
}

// Runs one non-blocking iteration at a time; when nothing was dispatched it sleeps 2 ms rather
// than spin. At the deadline `done` is asked once more, so a condition met by the last iteration
// still counts.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  gint64 end = g_get_monotonic_time() + gint64(timeout.count()) * 1000;
  while (!done()) {
    if (g_get_monotonic_time() >= end) return done();
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

void pumpFor(std::chrono::milliseconds duration) {
  // The condition never holds, so this runs the loop for the whole duration.
  pumpUntil([] { return false; }, duration);
}

bool pumpUntilSettled(std::chrono::milliseconds timeout) {
  // Settled means no source is ready right now; a timer due later does not count. False when
  // events keep coming until the timeout.
  return pumpUntil([] { return !g_main_context_pending(nullptr); }, timeout);
}

namespace {

// 0 when the window has no surface yet or it is not an X11 one; callers treat 0 as failure.
Window xidOf(Gtk::Window& window) {
  GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window.gobj()));
  if (!surface || !GDK_IS_X11_SURFACE(surface)) return 0;
  return gdk_x11_surface_get_xid(surface);
}

// Where `widget`'s point lies in its surface, which X knows as the window.
bool surfacePoint(Gtk::Widget& widget, double x, double y, double& sx, double& sy) {
  GtkNative* native = gtk_widget_get_native(widget.gobj());
  if (!native) return false;
  // The point is moved into the native widget's coordinates, then shifted by the surface
  // transform. For example, (10, 5) in a button at (40, 60) of a window with transform (12, 12)
  // gives (62, 77).
  graphene_point_t in = GRAPHENE_POINT_INIT(float(x), float(y)), out;
  if (!gtk_widget_compute_point(widget.gobj(), GTK_WIDGET(native), &in, &out)) return false;
  double tx = 0, ty = 0;
  gtk_native_get_surface_transform(native, &tx, &ty);
  sx = out.x + tx;
  sy = out.y + ty;
  return true;
}

}  // namespace

// Waits up to 5 s for the window to be mapped, sized and active. If it is mapped but not active,
// focus is forced and it waits up to 20 s more. The last 100 ms lets the first frames settle.
bool showAndWait(Gtk::Window& window) {
  window.present();
  bool ok = pumpUntil(
      [&] { return window.get_mapped() && window.get_width() > 0 && window.is_active(); }, 5s);
  if (!ok && window.get_mapped()) {
    // Without a window manager, focus is given by hand.
    if (Window xid = xidOf(window)) xdotool({"windowfocus", "--sync", std::to_string(xid)});
    ok = pumpUntil([&] { return window.is_active(); }, 20s);
  }
  pumpFor(100ms);
  return ok;
}

// The arguments are copied because argv needs mutable char pointers. DO_NOT_REAP leaves the child
// for the watch below, which stores its status and frees the heap pair it was given.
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
  // Runs the main loop until the child exits, so the app keeps handling whatever the tool sends
  // it.
  pumpUntil([&] { return exited; }, 20s);
  // -1 when the spawn failed, the tool did not end within 20 s, or it was ended by a signal;
  // otherwise its exit code.
  return exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A widget just added (a list unfolding) is clicked where it will be seen: once it has
// its size and the window's surface has grown to hold the point. Until then a click lands
// on what was there before, or outside the window.
static bool settledPoint(Gtk::Widget& widget, double x, double y, double& sx, double& sy) {
  // Waits up to 10 s; on success `sx`, `sy` hold the surface point found by the last check.
  return pumpUntil(
      [&] {
        if (!widget.get_mapped() || widget.get_width() <= 0 || widget.get_height() <= 0)
          return false;
        if (!surfacePoint(widget, x, y, sx, sy)) return false;
        GdkSurface* surface = gtk_native_get_surface(gtk_widget_get_native(widget.gobj()));
        return surface && sx >= 0 && sy >= 0 && sx < gdk_surface_get_width(surface) &&
               sy < gdk_surface_get_height(surface);
      },
      10s);
}

// `x`, `y` are in the widget's coordinates. Fails when its root is not a Gtk::Window, the point
// never settles inside the surface, or there is no X id.
bool clickAt(Gtk::Widget& widget, double x, double y) {
  auto* window = dynamic_cast<Gtk::Window*>(widget.get_root());
  if (!window) return false;
  double sx = 0, sy = 0;
  if (!settledPoint(widget, x, y, sx, sy)) return false;
  Window xid = xidOf(*window);
  if (!xid) return false;
  return clickWindow(xid, int(sx), int(sy));
}

// Gives the middle of the widget in surface coordinates, truncated to whole pixels, without
// waiting for it to settle as clickAt does.
bool clickTarget(Gtk::Widget& widget, unsigned long& xid, int& x, int& y) {
  auto* window = dynamic_cast<Gtk::Window*>(widget.get_root());
  if (!window || widget.get_width() <= 0) return false;
  double sx = 0, sy = 0;
  if (!surfacePoint(widget, widget.get_width() / 2.0, widget.get_height() / 2.0, sx, sy))
    return false;
  xid = xidOf(*window);
  x = int(sx);
  y = int(sy);
  return xid != 0;
}

bool clickWindow(unsigned long xid, int x, int y) {
  // "--sync" waits for the pointer to move, which it never does when it is there already (a
  // second click on the same spot): step one pixel aside first, without waiting.
  xdotool({"mousemove", "--window", std::to_string(xid), std::to_string(x + 1), std::to_string(y)});
  if (xdotool({"mousemove", "--sync", "--window", std::to_string(xid), std::to_string(x),
               std::to_string(y)}) != 0)
    return false;
  // A short pump so the app sees the pointer arrive before the press.
  pumpFor(50ms);
  // Held as a person holds a click, while the app takes the press: GTK can lose a click whose
  // release comes before the app has handled its press (see AccessiblePress.cpp).
  if (xdotool({"mousedown", "1"}) != 0) return false;
  pumpFor(kClickHeld);
  // Once the press has gone through, the result is the release's.
  const bool ok = xdotool({"mouseup", "1"}) == 0;
  pumpFor(50ms);
  return ok;
}

// Warps the pointer to the widget's middle and sends press and release back to back, with no
// main-loop turn between them as clickWindow has. When libXtst or the symbol cannot be found,
// every call returns false.
bool clickAtOnce(Gtk::Widget& widget) {
  // libXtst is what xdotool uses; it is opened here so that the tests need no headers of it.
  using FakeButton = int (*)(Display*, unsigned int button, Bool press, unsigned long delay);
  static const auto fakeButton = [] {
    void* library = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    return library ? reinterpret_cast<FakeButton>(dlsym(library, "XTestFakeButtonEvent"))
                   : nullptr;
  }();
  unsigned long xid = 0;
  int x = 0, y = 0;
  if (!fakeButton || !clickTarget(widget, xid, x, y)) return false;
  Display* display = gdk_x11_display_get_xdisplay(widget.get_display()->gobj());
  XWarpPointer(display, None, xid, 0, 0, 0, 0, x, y);
  if (!fakeButton(display, 1, True, CurrentTime) || !fakeButton(display, 1, False, CurrentTime))
    return false;
  // The warp and both button events leave together at this flush.
  XFlush(display);
  return true;
}

// A widget that is mapped and sensitive but never gets a size within 10 s is not clicked.
bool click(Gtk::Widget& widget) {
  // Pressed once it shows and takes presses, as a person presses it; its middle is known once it
  // has its size.
  if (!pumpUntil(
          [&] {
            return widget.get_mapped() && widget.is_sensitive() && widget.get_width() > 0 &&
                   widget.get_height() > 0;
          },
          10s))
    return false;
  return clickAt(widget, widget.get_width() / 2.0, widget.get_height() / 2.0);
}

bool clickUntil(Gtk::Widget& widget, const std::function<bool()>& done,
                std::chrono::milliseconds each) {
  // At most three clicks, each followed by a wait of up to `each` for `done`. A click that cannot
  // be made stops at once with false.
  for (int tries = 0; tries < 3; ++tries) {
    if (!click(widget)) return false;
    if (pumpUntil(done, each)) return true;
  }
  return false;
}

bool pressKey(Gtk::Window& window, const std::string& keysym) {
  Window xid = xidOf(window);
  if (!xid) return false;
  // Focus is forced only when the window is not active. The wait's result is not checked, so the
  // key is sent either way.
  if (!window.is_active()) xdotool({"windowfocus", "--sync", std::to_string(xid)});
  pumpUntil([&] { return window.is_active(); }, 20s);
  bool ok = xdotool({"key", keysym}) == 0;
  pumpFor(50ms);
  return ok;
}

bool typeText(Gtk::Window& window, const std::string& text) {
  Window xid = xidOf(window);
  if (!xid) return false;
  if (!window.is_active()) xdotool({"windowfocus", "--sync", std::to_string(xid)});
  pumpUntil([&] { return window.is_active(); }, 20s);
  // 20 ms between typed characters.
  bool ok = xdotool({"type", "--delay", "20", text}) == 0;
  pumpFor(50ms);
  return ok;
}

// Renders the window's widget tree with its own renderer, as the app draws it, not as the X server
// shows it. Returns "" when the window has no size or renderer, or when writing or renaming fails.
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
    const std::filesystem::path file = dir / (name + ".png");
    // Written whole under a name of this process's, then put in place, as captureWindow does.
    const std::filesystem::path own =
        dir / ("." + name + "." + std::to_string(::getpid()) + ".png");
    // The picture is written under a name of this process's own and renamed into place, so a
    // reader never sees a half-written file.
    if (texture && gdk_texture_save_to_png(texture, own.c_str())) {
      std::filesystem::rename(own, file, ec);
      if (!ec) path = file.string();
    }
    // Clears the temporary file when saving or renaming failed; after a successful rename there is
    // nothing left to remove.
    std::filesystem::remove(own, ec);
    if (texture) g_object_unref(texture);
    gsk_render_node_unref(node);
  }
  g_object_unref(paintable);
  return path;
}

namespace {

// The standard output of a tool run to its end, or none when it failed.
std::optional<std::string> capture(const std::vector<std::string>& args) {
  // args[0] is the program, looked up on PATH.
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  gchar* out = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                    nullptr, &status, nullptr))
    return std::nullopt;
  std::string text = out ? out : "";
  g_free(out);
  // A non-zero exit, or an end by signal, gives none even when output was read.
  if (!g_spawn_check_wait_status(status, nullptr)) return std::nullopt;
  return text;
}

std::filesystem::path snapshotPath(const std::string& name) {
  std::filesystem::path dir = std::filesystem::path(QUILL_BINARY_DIR) / "ui-snapshots";
  std::error_code ec;
  // Errors creating the folder are ignored; they show later, when the file cannot be written.
  std::filesystem::create_directories(dir, ec);
  return dir / (name + ".png");
}

}  // namespace

std::vector<unsigned long> findWindows(pid_t pid, const std::string& title) {
  std::vector<unsigned long> ids;
  // xdotool prints one window id per line; a failed search or no match leaves the list empty.
  std::istringstream out(capture({"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                  std::to_string(pid), "--name", title})
                             .value_or(""));
  for (unsigned long id = 0; out >> id;) ids.push_back(id);
  return ids;
}

bool windowSize(unsigned long xid, int& width, int& height) {
  const std::string out =
      capture({"xdotool", "getwindowgeometry", std::to_string(xid)}).value_or("");
  const auto at = out.find("Geometry: ");
  // 10 is the length of "Geometry: ", so "  Geometry: 640x480" yields 640 and 480.
  return at != std::string::npos &&
         std::sscanf(out.c_str() + at + 10, "%dx%d", &width, &height) == 2;
}

bool raiseWindow(unsigned long xid) {
  const bool ok = xdotool({"windowraise", std::to_string(xid)}) == 0;
  pumpFor(100ms);
  return ok;
}

bool typeIntoWindow(unsigned long xid, const std::string& text) {
  if (xdotool({"windowfocus", "--sync", std::to_string(xid)}) != 0) return false;
  pumpFor(100ms);
  const bool ok = xdotool({"type", "--delay", "20", text}) == 0;
  pumpFor(50ms);
  return ok;
}

namespace {

// Reads the whole of a property; the caller frees `data` with XFree.
bool readProperty(unsigned long xid, const std::string& name, Atom& type, int& format,
                  unsigned long& count, unsigned char*& data) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  const Atom atom = XInternAtom(x, name.c_str(), False);
  unsigned long after = 0;
  gdk_x11_display_error_trap_push(display);
  // Asks for up to 1 << 24 32-bit units from offset 0 so that the property comes whole. A trapped
  // X error, as for a window that has gone, turns into false.
  const int status = XGetWindowProperty(x, xid, atom, 0, 1 << 24, False, AnyPropertyType, &type,
                                        &format, &count, &after, &data);
  const bool failed = gdk_x11_display_error_trap_pop(display) != 0;
  if (failed || status != Success || type == None) {
    // Data is freed here only when Xlib returned it without error; on success the caller frees it.
    if (data && !failed) XFree(data);
    data = nullptr;
    return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> textProperty(unsigned long xid, const std::string& name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned char* data = nullptr;
  if (!readProperty(xid, name, type, format, count, data)) return std::nullopt;
  std::optional<std::string> text;
  // Only 8-bit data is read as text; a property of another format gives none even though it
  // exists.
  if (format == 8) text = std::string(reinterpret_cast<const char*>(data), count);
  XFree(data);
  return text;
}

std::optional<std::vector<std::uint32_t>> cardinalProperty(unsigned long xid,
                                                           const std::string& name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned char* data = nullptr;
  if (!readProperty(xid, name, type, format, count, data)) return std::nullopt;
  std::optional<std::vector<std::uint32_t>> items;
  if (format == 32) {
    // Xlib hands 32-bit items over as longs.
    const auto* longs = reinterpret_cast<const unsigned long*>(data);
    // Each long is narrowed to 32 bits.
    items.emplace(longs, longs + count);
  }
  XFree(data);
  return items;
}

// Sends the WM_DELETE_WINDOW protocol message a window manager sends when a user closes a window.
// A trapped X error, as for a window that has gone, gives false.
bool askToClose(unsigned long xid) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = gdk_x11_display_get_xdisplay(display);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xid;
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  gdk_x11_display_error_trap_push(display);
  XSendEvent(x, xid, False, NoEventMask, &event);
  XFlush(x);
  const bool ok = gdk_x11_display_error_trap_pop(display) == 0;
  pumpFor(50ms);
  return ok;
}

bool pressKeysInWindow(unsigned long xid, const std::string& keys) {
  if (xdotool({"windowfocus", "--sync", std::to_string(xid)}) != 0) return false;
  pumpFor(100ms);
  const bool ok = xdotool({"key", keys}) == 0;
  pumpFor(50ms);
  return ok;
}

// 0 when xdotool fails or prints no number.
unsigned long focusedWindow() {
  std::istringstream out(capture({"xdotool", "getwindowfocus"}).value_or(""));
  unsigned long id = 0;
  out >> id;
  return id;
}

// True only when the root's child under the pointer is `xid` itself and the pointer is at exactly
// `x`, `y` in that window's coordinates.
bool pointerOver(unsigned long xid, int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* dpy = gdk_x11_display_get_xdisplay(display);
  Window root = 0, top = 0, child = 0;
  int rootX = 0, rootY = 0, inX = 0, inY = 0;
  unsigned int mask = 0;
  gdk_x11_display_error_trap_push(display);
  // With no window manager the top-level windows are the root's own children: the one under the
  // pointer is the one on top there.
  const bool onRoot =
      XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &top, &rootX, &rootY, &inX, &inY, &mask);
  const bool inWindow =
      onRoot && XQueryPointer(dpy, xid, &root, &child, &rootX, &rootY, &inX, &inY, &mask);
  const bool failed = gdk_x11_display_error_trap_pop(display) != 0;
  return !failed && inWindow && top == xid && inX == x && inY == y;
}

// A summary for failure messages: where the pointer is and which buttons are held, then each
// viewable top-level window with its pid, title and geometry.
std::string describeDisplay() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return "no X display";
  Display* dpy = gdk_x11_display_get_xdisplay(display);
  const Window rootWindow = DefaultRootWindow(dpy);
  std::string text;
  gdk_x11_display_error_trap_push(display);
  Window root = 0, top = 0, parent = 0;
  int rootX = 0, rootY = 0, inX = 0, inY = 0;
  unsigned int mask = 0;
  if (XQueryPointer(dpy, rootWindow, &root, &top, &rootX, &rootY, &inX, &inY, &mask))
    text = "pointer at " + std::to_string(rootX) + "," + std::to_string(rootY) + " over " +
           std::to_string(top) + ", buttons " + std::to_string(mask >> 8);
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(dpy, rootWindow, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
      const auto pid = cardinalProperty(children[i], "_NET_WM_PID");
      text += "\n  " + std::to_string(children[i]) + " pid " +
              (pid && !pid->empty() ? std::to_string(pid->front()) : "?") + " \"" +
              textProperty(children[i], "_NET_WM_NAME").value_or("") + "\" at " +
              std::to_string(a.x) + "," + std::to_string(a.y) + " " + std::to_string(a.width) +
              "x" + std::to_string(a.height) + (a.override_redirect ? " (override-redirect)" : "");
    }
    if (children) XFree(children);
  }
  // Errors from windows that vanish during the listing are dropped; the text keeps what was read.
  gdk_x11_display_error_trap_pop_ignored(display);
  return text;
}

WindowImage::Pixel WindowImage::at(int x, int y) const {
  // Pixels are packed 3 bytes each, row by row: in a 100-wide image, (2, 1) starts at (100 + 2) *
  // 3 = 306.
  const std::size_t i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

std::optional<WindowImage> captureWindow(unsigned long xid, const std::string& name) {
  if (!raiseWindow(xid)) return std::nullopt;
  const std::filesystem::path file = snapshotPath(name);
  // The two sound servers' passes run the same test at once into one build folder: each reads
  // the picture it took from a file of its own, then puts it in place whole.
  const std::filesystem::path own =
      file.parent_path() / ("." + name + "." + std::to_string(::getpid()) + ".png");
  std::error_code ec;
  // `import` reads the window from the X server, as a screenshot tool would.
  if (!capture({"import", "-window", std::to_string(xid), own.string()}) ||
      !std::filesystem::exists(own)) {
    std::filesystem::remove(own, ec);
    return std::nullopt;
  }
  // The pixbuf is read from the file of this process's own, before the rename, so what it holds
  // does not depend on the rename working.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(own.c_str(), nullptr);
  std::filesystem::rename(own, file, ec);
  if (ec) std::filesystem::remove(own, ec);
  if (!pixbuf) return std::nullopt;
  WindowImage image;
  image.width = gdk_pixbuf_get_width(pixbuf);
  image.height = gdk_pixbuf_get_height(pixbuf);
  // Pixbuf rows may be padded and may carry alpha, so each pixel is found by rowstride and channel
  // count, and only the first three channels are kept.
  const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
  image.rgb.reserve(std::size_t(image.width) * std::size_t(image.height) * 3);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x)
      for (int c = 0; c < 3; ++c) image.rgb.push_back(data[y * stride + x * channels + c]);
  g_object_unref(pixbuf);
  return image;
}

// Finds 4-connected runs of matching pixels with a flood fill on an explicit stack; `seen` lets
// each pixel join at most one run. Runs under `minPixels` are dropped and the rest come largest
// first. For example, an L of 5 pixels spanning x 3 to 5 and y 7 to 9 gives box (3, 7, 3, 3) and a
// count of 5.
std::vector<Region> regions(const WindowImage& image,
                            const std::function<bool(const WindowImage::Pixel&)>& match,
                            int minPixels) {
  const int w = image.width, h = image.height;
  std::vector<char> seen(std::size_t(w) * std::size_t(h), 0);
  std::vector<Region> found;
  std::vector<std::pair<int, int>> stack;
  for (int y0 = 0; y0 < h; ++y0) {
    for (int x0 = 0; x0 < w; ++x0) {
      if (seen[std::size_t(y0) * w + x0] || !match(image.at(x0, y0))) continue;
      int left = x0, right = x0, top = y0, bottom = y0, count = 0;
      stack.assign(1, {x0, y0});
      seen[std::size_t(y0) * w + x0] = 1;
      while (!stack.empty()) {
        auto [x, y] = stack.back();
        stack.pop_back();
        ++count;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          char& mark = seen[std::size_t(ny) * w + nx];
          if (mark || !match(image.at(nx, ny))) continue;
          mark = 1;
          stack.push_back({nx, ny});
        }
      }
      if (count >= minPixels)
        found.push_back({left, top, right - left + 1, bottom - top + 1, count});
    }
  }
  // The sort is not stable, so runs of equal size come in no fixed order.
  std::sort(found.begin(), found.end(),
            [](const Region& a, const Region& b) { return a.pixels > b.pixels; });
  return found;
}

int countPixels(const WindowImage& image, int x, int y, int width, int height,
                const std::function<bool(const WindowImage::Pixel&)>& match) {
  int n = 0;
  // The box is clipped to the image: parts outside it, including at negative coordinates, are not
  // counted.
  for (int j = std::max(y, 0); j < y + height && j < image.height; ++j)
    for (int i = std::max(x, 0); i < x + width && i < image.width; ++i)
      if (match(image.at(i, j))) ++n;
  return n;
}

}  // namespace quill::uitest
