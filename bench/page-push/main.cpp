// What it costs to hand a showing WebKitGTK page a status ten times a second, as the notes window
// does while a recording runs, by each way WebKitGTK offers, beside the same page at rest. One
// window shows a static page whose receiver (window.velto._emit) only keeps what it gets. Each
// span measures the CPU of this process (the UI side, as the app's main process) and of its
// child processes (WebKit's web and network processes), while two parec record the test sound
// server's sink monitor and microphone at 20 ms fragments, the recording that the app's own
// benchmark compares with. The ways:
//   - an empty script ("0") through webkit_web_view_evaluate_javascript: WebKit's floor per call;
//   - the status as the JSON argument of one constant page function
//     (webkit_web_view_call_async_javascript_function), as the notes window pushes it before
//     the module said it is there;
//   - the status as a user message to the app's module in the web process, which calls the
//     page's receiver (webkit_web_view_send_message_to_page), as the notes window pushes it
//     once the module said it is there; the one way with no script call from the UI side.
// After each span the page is asked how many statuses reached its receiver.
//
// Usage (a display and the test sound server):
//   scripts/test-services.sh build/bench/page-push/page_push_bench [seconds per span]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "../support/MeetingsPage.h"
#include "../support/ProcStat.h"
#include "../support/SoundBench.h"
#include "platform/web/PageMessages.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The page's receiver does no work of its own: it counts and keeps what it gets.
const char* kReceiver =
    "window.velto = {received: 0, last: null, _emit(o) { this.received++; this.last = o; }};";

enum class Way { rest, emptyScript, functionCall, userMessage };

const char* label(Way way) {
  switch (way) {
    case Way::rest:
      return "page at rest (reference)";
    case Way::emptyScript:
      return "empty script, 10 a second";
    case Way::functionCall:
      return "status as function argument, 10 a second";
    case Way::userMessage:
      return "status as user message, 10 a second";
  }
  return "";
}

struct Pusher {
  WebKitWebView* view = nullptr;
  Way way = Way::rest;
  int sent = 0;
};

// A recording's status as the notes window sends it; the time and levels move on every tick.
std::string status(int tick) {
  char text[640];
  std::snprintf(
      text, sizeof text,
      R"({"type":"status","state":"recording","recording":{"folder":"2026-12-13 09-30-00",)"
      R"("startedAt":"2026-12-13T09:30:00Z","elapsed":%.6f,"paused":false,"mic":%.6f,)"
      R"("system":%.6f,"systemSilent":false,"source":"All system audio"},"needsRestart":false,)"
      R"("permissionsReady":true,"email":"someone@example.com","cloudConfigured":true,)"
      R"("pendingConsent":0,"jobs":[]})",
      tick * 0.1, 0.5 + 0.4 * ((tick * 7) % 11) / 11.0, 0.3 + 0.5 * ((tick * 5) % 13) / 13.0);
  return text;
}

template <auto finish>
void done(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  if (JSCValue* value = finish(WEBKIT_WEB_VIEW(source), result, &error)) g_object_unref(value);
  if (error) {
    std::fprintf(stderr, "page_push_bench: %s\n", error->message);
    g_error_free(error);
  }
}

gboolean push(gpointer data) {
  auto* p = static_cast<Pusher*>(data);
  switch (p->way) {
    case Way::rest:
      return G_SOURCE_CONTINUE;
    case Way::emptyScript:
      webkit_web_view_evaluate_javascript(p->view, "0", -1, nullptr, nullptr, nullptr,
                                          done<webkit_web_view_evaluate_javascript_finish>,
                                          nullptr);
      break;
    case Way::functionCall: {
      // One constant body, the status as its only argument.
      GVariantBuilder arguments;
      g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&arguments, "{sv}", "record",
                            g_variant_new_string(status(p->sent).c_str()));
      webkit_web_view_call_async_javascript_function(
          p->view, quill::web::pageMessages::receiverCall, -1, g_variant_builder_end(&arguments),
          nullptr, nullptr, nullptr, done<webkit_web_view_call_async_javascript_function_finish>,
          nullptr);
      break;
    }
    case Way::userMessage:
      webkit_web_view_send_message_to_page(
          p->view,
          webkit_user_message_new(quill::web::pageMessages::emit,
                                  g_variant_new_string(status(p->sent).c_str())),
          nullptr, nullptr, nullptr);
      break;
  }
  ++p->sent;
  return G_SOURCE_CONTINUE;
}

// Runs the main loop until `done` holds or the time is up; whether it held.
template <typename Done>
bool runUntil(std::chrono::milliseconds limit, Done done) {
  bool late = false;
  const guint timer = g_timeout_add(
      static_cast<guint>(limit.count()),
      [](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &late);
  while (!done() && !late) g_main_context_iteration(nullptr, TRUE);
  if (!late) g_source_remove(timer);
  return done();
}

void runFor(std::chrono::milliseconds span) {
  runUntil(span, [] { return false; });
}

// What the page's receiver got so far; -1 when the page could not be asked.
int receivedByPage(WebKitWebView* view) {
  struct Ask {
    bool answered = false;
    int received = -1;
  } ask;
  webkit_web_view_evaluate_javascript(
      view, "window.velto.received", -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* a = static_cast<Ask*>(data);
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source),
                                                                         result, nullptr)) {
          a->received = jsc_value_to_int32(value);
          g_object_unref(value);
        }
        a->answered = true;
      },
      &ask);
  runUntil(std::chrono::seconds(10), [&] { return ask.answered; });
  return ask.received;
}

struct Span {
  Way way;
  double seconds = 0;
  double ui = 0;   // this process
  double web = 0;  // its child processes
  double parec = 0;
  int sent = 0;
  int received = 0;
};

// `others`: this process's children that are not WebKit's (the parec and the tone players).
Span measure(Pusher& pusher, Way way, int seconds, const std::vector<pid_t>& parecs,
             const std::vector<pid_t>& others) {
  const int before = receivedByPage(pusher.view);
  pusher.way = way;
  pusher.sent = 0;
  const pid_t self = getpid();
  const auto treeBefore = bench::treeCPU(self);
  double parecBefore = 0;
  for (pid_t p : parecs) parecBefore += bench::cpuOf(p);
  const auto start = Clock::now();
  runFor(std::chrono::seconds(seconds));
  const auto treeAfter = bench::treeCPU(self);
  Span s{way};
  s.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (pid_t p : parecs) s.parec += bench::cpuOf(p);
  s.parec -= parecBefore;
  for (const auto& [pid, stat] : treeAfter) {
    if (std::ranges::find(others, pid) != others.end()) continue;
    const auto was = treeBefore.find(pid);
    const double used = stat.cpu - (was == treeBefore.end() ? 0.0 : was->second.cpu);
    (pid == self ? s.ui : s.web) += used;
  }
  pusher.way = Way::rest;
  s.sent = pusher.sent;
  runFor(std::chrono::milliseconds(500));  // the last pushes arrive
  s.received = receivedByPage(pusher.view) - before;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  if (!std::getenv("PULSE_SERVER") || !std::getenv("DISPLAY")) {
    std::fprintf(stderr, "page_push_bench: run it under scripts/test-services.sh\n");
    return 2;
  }
  const fs::path dir =
      fs::temp_directory_path() / ("quill-page-push-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);

  gtk_init();
  // Before the first view: the web process loads the app's module as it starts.
  webkit_web_context_set_web_process_extensions_directory(webkit_web_context_get_default(),
                                                          PAGE_PUSH_MODULES);
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 900, 700);
  Pusher pusher;
  pusher.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(pusher.view));
  bool loaded = false;
  g_signal_connect(pusher.view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
                     if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                   }),
                   &loaded);
  webkit_web_view_load_html(pusher.view, bench::meetingsPage(kReceiver).c_str(),
                            "http://127.0.0.1/");
  gtk_window_present(GTK_WINDOW(window));
  if (!runUntil(std::chrono::seconds(30), [&] { return loaded; })) {
    std::fprintf(stderr, "page_push_bench: the page did not load\n");
    return 1;
  }
  g_timeout_add(100, push, &pusher);

  std::vector<pid_t> players = bench::playTones(dir, 5 * seconds + 60);
  std::vector<pid_t> parecs = {
      bench::spawn({"parec", "--device=@DEFAULT_MONITOR@", "--format=float32le", "--rate=48000",
                    "--channels=2", "--latency-msec=20", (dir / "system.raw").string()}),
      bench::spawn({"parec", "--device=@DEFAULT_SOURCE@", "--format=float32le", "--rate=48000",
                    "--latency-msec=20", (dir / "mic.raw").string()}),
  };
  std::vector<pid_t> others = players;
  others.insert(others.end(), parecs.begin(), parecs.end());
  runFor(std::chrono::seconds(5));  // start-up settles

  std::vector<Span> spans;
  // At rest first and last: the reference is their mean, so a drift over the run shows.
  for (Way way : {Way::rest, Way::emptyScript, Way::functionCall, Way::userMessage, Way::rest}) {
    spans.push_back(measure(pusher, way, seconds, parecs, others));
  }
  for (pid_t p : parecs) kill(p, SIGINT);
  for (pid_t p : players) kill(p, SIGTERM);
  for (pid_t p : parecs) waitpid(p, nullptr, 0);
  for (pid_t p : players) waitpid(p, nullptr, 0);
  std::error_code ec;
  fs::remove_all(dir, ec);

  const double restRate =
      (spans.front().ui + spans.front().web + spans.back().ui + spans.back().web) /
      (spans.front().seconds + spans.back().seconds);
  std::printf("A showing page, %d s a span, two parec recording beside it (20 ms fragments):\n",
              seconds);
  std::printf("  %-42s %8s %8s %8s %9s %10s %9s %s\n", "way", "UI", "web", "both", "parec x2",
              "both/parec", "per push", "pushes received");
  for (const Span& s : spans) {
    const double both = s.ui + s.web;
    char perPush[32] = "";
    if (s.sent > 0) {
      std::snprintf(perPush, sizeof perPush, "%.2f ms",
                    1000 * (both / s.seconds - restRate) * s.seconds / s.sent);
    }
    char received[32] = "";
    if (s.way == Way::functionCall || s.way == Way::userMessage) {
      std::snprintf(received, sizeof received, "%d of %d", s.received, s.sent);
    }
    std::printf("  %-42s %7.2fs %7.2fs %7.2fs %8.2fs %9.2fx %9s %s\n", label(s.way), s.ui, s.web,
                both, s.parec, both / s.parec, perPush, received);
  }
  std::printf(
      "  (UI: this process; web: WebKit's child processes; per push: both processes' CPU above "
      "the page at rest (mean of the first and last span), per push sent)\n");
  gtk_window_destroy(GTK_WINDOW(window));
  return 0;
}
