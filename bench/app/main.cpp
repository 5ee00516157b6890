// CPU time of the whole app as a person runs it, in two phases, each with a fresh data home:
//  1. Recording: a normal launch with no tray host on the bus, so the menu panel opens by itself;
//     the notes window shows a test page served on 127.0.0.1. The panel's Record button is pressed
//     with real keys (XTest through xdotool) and the app records both tracks, with tones playing
//     into the sink and the virtual microphone, for the given time; beside it two parec record the
//     same two streams. CPU is read from /proc at the start and at the end of that span, for the
//     app and its child processes (the web view's processes), for the two parec and for the X
//     server. Then both windows are closed as a window manager closes them (WM_DELETE_WINDOW),
//     the recording goes on, and the same is read over a second span of the same length.
//  2. Idle: a normal launch with a tray host on the bus, so the panel stays closed; the notes
//     window shows the same page. After a settling time, the CPU of the same process tree over the
//     idle span, beside the X server's in the same span (a window that redraws makes it work too).
//  The main process's CPU in each span is also split by thread (main thread, sound-server thread,
//  track writers, WebKit's and the GL renderer's threads), with each thread's wake-ups.
//  Then, with the app gone and the two parec still running, the app's own windowless recorder
//  (quillstead --record) and the other recorders found on the machine record the same two
//  streams over a span of the same length, each beside the parec: ffmpeg with two pulse
//  inputs, and two GStreamer pulsesrc pipelines (skipped when missing).
// The players' CPU is not counted. Consent and the microphone test are stored as given in the
// private settings, so that no other window opens.
//
// Usage (the private services of the tests):
//   scripts/test-services.sh build/bench/app/app_bench [seconds per span] [idle seconds]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <glib.h>

#include "../support/MeetingsPage.h"
#include "../support/ProcStat.h"
#include "../support/SoundBench.h"
#include "WebPageServer.h"
#include "dbus/TestStatusNotifierWatcher.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::cpuOf;
using bench::procStat;
using bench::ProcStat;
using bench::treeCPU;

void stop(pid_t pid, int sig = SIGTERM) {
  if (pid <= 0) return;
  kill(pid, sig);
  int status = 0;
  waitpid(pid, &status, 0);
}

std::string capture(const std::string& command) {
  std::string out;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

// Serves the main loop (the tray host's replies need it) for a while.
void serve(std::chrono::milliseconds span) {
  const auto end = Clock::now() + span;
  while (Clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool serveUntil(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    serve(std::chrono::milliseconds(100));
  }
  return done();
}

// CPU used between two samples: the main process, and its descendants grouped by name.
struct Usage {
  double app = 0;
  std::map<std::string, double> children;
  double total() const {
    double t = app;
    for (const auto& [n, c] : children) t += c;
    return t;
  }
};

Usage used(pid_t root, const std::map<pid_t, ProcStat>& before,
           const std::map<pid_t, ProcStat>& after) {
  Usage u;
  for (const auto& [pid, s] : after) {
    const auto was = before.find(pid);
    const double d = s.cpu - (was == before.end() ? 0.0 : was->second.cpu);
    if (pid == root) {
      u.app = d;
    } else {
      u.children[s.name] += d;
    }
  }
  return u;
}

// CPU seconds and voluntary context switches (wake-ups) of each thread of a process, by thread
// id, with the thread's name.
struct ThreadStat {
  std::string name;
  double cpu = 0;
  long wakes = 0;
};
std::map<pid_t, ThreadStat> threadsOf(pid_t pid) {
  std::map<pid_t, ThreadStat> out;
  std::error_code ec;
  const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& entry : fs::directory_iterator(tasks, ec)) {
    const pid_t tid = std::stoi(entry.path().filename());
    auto s = procStat(entry.path() / "stat");
    if (!s) continue;
    ThreadStat t{s->name, s->cpu, 0};
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) t.wakes = std::atol(line.c_str() + 24);
    }
    out[tid] = t;
  }
  return out;
}

// The main process's threads over a span, grouped by what they do.
struct ThreadGroup {
  std::string what;
  double cpu = 0;
  long wakes = 0;
};
std::vector<ThreadGroup> threadGroups(pid_t app, const std::map<pid_t, ThreadStat>& before,
                                      const std::map<pid_t, ThreadStat>& after) {
  std::vector<ThreadGroup> groups{{"main thread (GTK, bridge, session)"},
                                  {"sound server thread (both streams)"},
                                  {"track writers and other own threads"},
                                  {"WebKit's threads in this process"},
                                  {"GL renderer threads (llvmpipe)"},
                                  {"GLib, D-Bus and the rest"}};
  for (const auto& [tid, t] : after) {
    const auto was = before.find(tid);
    const double cpu = t.cpu - (was == before.end() ? 0.0 : was->second.cpu);
    const long wakes = t.wakes - (was == before.end() ? 0 : was->second.wakes);
    std::size_t g = 5;
    if (tid == app) {
      g = 0;
    } else if (t.name == "threaded-ml") {
      g = 1;
    } else if (t.name == "quillstead") {
      g = 2;
    } else if (t.name.starts_with("llvmpipe")) {
      g = 4;
    } else if (t.name == "ReceiveQueue" || t.name.starts_with("WebKit") ||
               t.name == "PressureMonitor" || t.name.starts_with("JSC") ||
               t.name.starts_with("Heap") || t.name.starts_with("bmalloc")) {
      g = 3;
    }
    groups[g].cpu += cpu;
    groups[g].wakes += wakes;
  }
  return groups;
}

pid_t findX() {
  // The private X server of this run answers on $DISPLAY; its pid owns the lock file.
  const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  std::ifstream lock("/tmp/.X" + display.substr(display.find(':') + 1) + "-lock");
  long pid = 0;
  lock >> pid;
  return static_cast<pid_t>(pid);
}

// A fresh data and settings home with consent and the microphone test stored as given.
std::vector<std::string> appEnvironment(const fs::path& home, const std::string& url) {
  fs::create_directories(home / "config" / "Quillstead");
  fs::create_directories(home / "data");
  fs::create_directories(home / "cache");
  std::ofstream(home / "config" / "Quillstead" / "defaults.ini")
      << "[defaults]\npermissionTestPassed=true\nrecordingConsentAt=2026-12-01T10:00:00Z\n"
         "recordingConsentVersion=2026-10-16\n";
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.starts_with("XDG_DATA_HOME=") || v.starts_with("XDG_CONFIG_HOME=") ||
        v.starts_with("XDG_CACHE_HOME=") || v.starts_with("VELTO_APP_URL="))
      continue;
    env.push_back(v);
  }
  env.push_back("XDG_DATA_HOME=" + (home / "data").string());
  env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
  env.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
  env.push_back("VELTO_APP_URL=" + url);
  return env;
}

pid_t launchApp(std::vector<std::string> env) {
  std::vector<char*> envp;
  for (auto& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  return bench::spawn({QUILLSTEAD_PATH}, envp.data());
}

// The app's visible windows named "Velto", with their widths.
std::vector<std::pair<std::string, int>> appWindows(pid_t app) {
  std::vector<std::pair<std::string, int>> out;
  std::istringstream ids(capture("xdotool search --onlyvisible --pid " + std::to_string(app) +
                                 " --name . 2>/dev/null"));
  for (std::string id; ids >> id;) {
    const std::string geometry = capture("xdotool getwindowgeometry " + id);
    const auto at = geometry.find("Geometry: ");
    if (at == std::string::npos) continue;
    out.emplace_back(id, std::atoi(geometry.c_str() + at + 10));
  }
  return out;
}

struct SourceFormat {
  std::string rate = "--rate=48000";
  std::string channels = "--channels=2";
};

// The default source's rate and channels, from `pactl list sources short`
// ("<index> <name> <driver> <format> <N>ch <rate>Hz <state>").
SourceFormat defaultSourceFormat() {
  std::string name = capture("pactl get-default-source");
  while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
  SourceFormat wanted;
  std::istringstream lines(capture("pactl list sources short"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string index, source, driver, format, channels, rate;
    if (!(f >> index >> source >> driver >> format >> channels >> rate) || source != name) continue;
    wanted.channels = "--channels=" + std::to_string(std::atoi(channels.c_str()));
    wanted.rate = "--rate=" + std::to_string(std::atoi(rate.c_str()));
  }
  return wanted;
}

// Folders under the recordings folder that hold a track file.
int recordingsWithTracks(const fs::path& recordings) {
  int n = 0;
  std::error_code ec;
  for (const auto& d : fs::directory_iterator(recordings, ec)) {
    for (const auto& f : fs::directory_iterator(d.path(), ec)) {
      if (f.path().extension() == ".caf" && f.file_size(ec) > 0) {
        ++n;
        break;
      }
    }
  }
  return n;
}

// Asks X window `xid` to close, as a window manager does for its close button (the private
// display has no window manager to draw one).
bool askToClose(const std::string& xid) {
  Display* x = XOpenDisplay(nullptr);
  if (!x) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::stoul(xid);
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = long(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(x, event.xclient.window, False, NoEventMask, &event) != 0;
  XCloseDisplay(x);
  return sent;
}

// CPU of the app's tree, the two parec and the X server over one span of `seconds`.
struct Span {
  Usage app;
  std::vector<ThreadGroup> threads;
  double parec = 0;
  double x = 0;
  double seconds = 0;
};

Span measure(pid_t app, const std::vector<pid_t>& parecs, pid_t xServer, int seconds,
             const std::function<void()>& midway = {}) {
  const auto appBefore = treeCPU(app);
  const auto threadsBefore = threadsOf(app);
  double parecBefore = 0;
  for (pid_t p : parecs) parecBefore += cpuOf(p);
  const double xBefore = cpuOf(xServer);
  const auto start = Clock::now();
  serve(std::chrono::seconds(seconds / 2));
  if (midway) midway();
  serve(std::chrono::seconds(seconds - seconds / 2));
  Span span;
  span.app = used(app, appBefore, treeCPU(app));
  span.threads = threadGroups(app, threadsBefore, threadsOf(app));
  for (pid_t p : parecs) span.parec += cpuOf(p);
  span.parec -= parecBefore;
  span.x = cpuOf(xServer) - xBefore;
  span.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return span;
}

// Another recorder on the same two streams, measured over a span beside the two parec.
struct Peer {
  std::string name;
  double cpu = 0;
  double parec = 0;
};

bool onPath(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

double treeTotal(pid_t root) {
  double total = 0;
  for (const auto& [pid, s] : treeCPU(root)) total += s.cpu;
  return total;
}

Peer measurePeer(const std::string& name, const std::vector<std::vector<std::string>>& commands,
                 const std::vector<pid_t>& parecs, int seconds,
                 std::vector<std::string> environment = {}) {
  std::vector<char*> envp;
  for (auto& v : environment) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<pid_t> running;
  for (const auto& command : commands) {
    running.push_back(environment.empty() ? bench::spawn(command)
                                          : bench::spawn(command, envp.data()));
  }
  serve(std::chrono::seconds(2));  // their start-up is not recording
  double before = 0, parecBefore = 0;
  for (pid_t p : running) before += treeTotal(p);
  for (pid_t p : parecs) parecBefore += cpuOf(p);
  serve(std::chrono::seconds(seconds));
  Peer peer{name};
  for (pid_t p : running) peer.cpu += treeTotal(p);
  for (pid_t p : parecs) peer.parec += cpuOf(p);
  peer.cpu -= before;
  peer.parec -= parecBefore;
  for (pid_t p : running) stop(p, SIGINT);
  return peer;
}

std::vector<Peer> measurePeers(const fs::path& dir, const SourceFormat& mic,
                               const std::vector<pid_t>& parecs, int seconds,
                               const std::string& url) {
  std::vector<Peer> peers;
  // The app's own recording without any window: the floor the windows add to.
  peers.push_back(measurePeer("quillstead --record (no window)",
                              {{QUILLSTEAD_PATH, "--record", std::to_string(seconds + 10)}},
                              parecs, seconds, appEnvironment(dir / "home-headless", url)));
  const std::string micRate = mic.rate.substr(mic.rate.find('=') + 1);
  const std::string micChannels = mic.channels.substr(mic.channels.find('=') + 1);
  if (onPath("ffmpeg")) {
    // Fragments of 20 ms, as the parec ask for: 16-bit samples, ffmpeg's own format here.
    const auto fragment = [](const std::string& rate, const std::string& channels) {
      return std::to_string(std::atoi(rate.c_str()) / 50 * std::atoi(channels.c_str()) * 2);
    };
    peers.push_back(measurePeer(
        "ffmpeg -f pulse, both inputs",
        {{"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "pulse", "-sample_rate", "48000",
          "-channels", "2", "-fragment_size", fragment("48000", "2"), "-i", "@DEFAULT_MONITOR@",
          "-f", "pulse", "-sample_rate", micRate, "-channels", micChannels, "-fragment_size",
          fragment(micRate, micChannels), "-i", "@DEFAULT_SOURCE@", "-map", "0:a", "-c:a", "copy",
          (dir / "system-ffmpeg.wav").string(), "-map", "1:a", "-c:a", "copy",
          (dir / "mic-ffmpeg.wav").string()}},
        parecs, seconds));
  }
  if (onPath("gst-launch-1.0")) {
    const auto pipeline = [&](const std::string& device, const std::string& rate,
                              const std::string& channels, const std::string& file) {
      return std::vector<std::string>{"gst-launch-1.0", "-q", "pulsesrc", "device=" + device,
                                      "latency-time=20000", "!",
                                      "audio/x-raw,format=F32LE,rate=" + rate +
                                          ",channels=" + channels,
                                      "!", "wavenc", "!", "filesink",
                                      "location=" + (dir / file).string()};
    };
    peers.push_back(measurePeer(
        "GStreamer pulsesrc x2",
        {pipeline("@DEFAULT_MONITOR@", "48000", "2", "system-gst.wav"),
         pipeline("@DEFAULT_SOURCE@", micRate, micChannels, "mic-gst.wav")},
        parecs, seconds));
  }
  return peers;
}

void printUsage(const char* label, const Usage& u, double span);

void printSpan(const Span& s) {
  printUsage("app and its processes", s.app, s.seconds);
  std::printf("  %-30s %7.3f s  (%5.2f %% of one core)\n", "parec x2 (same streams)", s.parec,
              100 * s.parec / s.seconds);
  std::printf("  ratio app / parec x2: %.2fx; main process alone: %.2fx\n",
              s.app.total() / s.parec, s.app.app / s.parec);
  std::printf("  X server in the same span: %.3f s (%.2fx two parec)\n", s.x, s.x / s.parec);
  std::printf("  main process by thread (CPU, ratio to two parec, wake-ups a second):\n");
  for (const ThreadGroup& g : s.threads) {
    std::printf("    %-38s %7.3f s  %5.2fx  %6.1f/s\n", g.what.c_str(), g.cpu, g.cpu / s.parec,
                g.wakes / s.seconds);
  }
}

void printUsage(const char* label, const Usage& u, double span) {
  std::printf("  %-30s %7.3f s  (%5.2f %% of one core)\n", label, u.total(),
              100 * u.total() / span);
  std::printf("    %-28s %7.3f s\n", "quillstead", u.app);
  for (const auto& [name, c] : u.children) std::printf("    %-28s %7.3f s\n", name.c_str(), c);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  const int idleSeconds = argc > 2 ? std::atoi(argv[2]) : 60;
  if (!std::getenv("PULSE_SERVER") || !std::getenv("DISPLAY") ||
      !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    std::fprintf(stderr, "app_bench: run it under scripts/test-services.sh\n");
    return 2;
  }
  const fs::path dir = fs::temp_directory_path() / ("quill-app-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  quill::test::WebPageServer site;
  site.page("/", bench::meetingsPage());
  const pid_t xServer = findX();

  // Phase 1: recording with the panel open.
  const int toneSeconds = 4 * seconds + 60;
  std::vector<pid_t> players = bench::playTones(dir, toneSeconds);
  const fs::path home1 = dir / "home-recording";
  const pid_t app = launchApp(appEnvironment(home1, site.url("/")));
  std::string panel;
  serveUntil(std::chrono::seconds(30), [&] {
    for (const auto& [id, width] : appWindows(app)) {
      if (width <= 400) panel = id;
    }
    return !panel.empty();
  });
  if (panel.empty()) {
    std::fprintf(stderr, "app_bench: the menu panel did not open\n");
    stop(app);
    for (pid_t p : players) stop(p);
    return 1;
  }
  std::fprintf(stderr, "app_bench: recording app pid %d\n", static_cast<int>(app));
  serve(std::chrono::seconds(5));  // the notes window's page loads, start-up settles
  const fs::path recordings = home1 / "data" / "Quillstead" / "recordings";
  // Record is the panel's first control: focus the panel, Tab to it, press it.
  std::system(("xdotool windowfocus --sync " + panel + " key Tab key space").c_str());
  if (!serveUntil(std::chrono::seconds(10), [&] { return recordingsWithTracks(recordings) > 0; })) {
    std::fprintf(stderr, "app_bench: pressing Record started no recording\n");
    stop(app);
    for (pid_t p : players) stop(p);
    return 1;
  }
  // The microphone is recorded at the source's own rate and channels, as the app records it.
  const SourceFormat mic = defaultSourceFormat();
  std::vector<pid_t> parecs = {
      bench::spawn({"parec", "--device=@DEFAULT_MONITOR@", "--format=float32le", "--rate=48000",
                    "--channels=2", "--latency-msec=20", "--file-format=caf",
                    (dir / "system-parec.caf").string()}),
      bench::spawn({"parec", "--device=@DEFAULT_SOURCE@", "--format=float32le", mic.rate,
                    mic.channels, "--latency-msec=20", "--file-format=caf",
                    (dir / "mic-parec.caf").string()}),
  };
  serve(std::chrono::milliseconds(500));
  // APP_BENCH_SNAPSHOTS=<folder> keeps a picture of each window mid-way, to see what was measured.
  const char* snapshots = std::getenv("APP_BENCH_SNAPSHOTS");
  std::fprintf(stderr, "app_bench: windows open, measuring\n");
  const Span open = measure(app, parecs, xServer, seconds, [&] {
    if (!snapshots) return;
    for (const auto& [id, width] : appWindows(app)) {
      std::system(("import -window " + id + " " + snapshots + "/app-bench-" +
                   (id == panel ? "panel" : "window-" + id) + ".png")
                      .c_str());
    }
  });
  const auto windowsWhileRecording = appWindows(app);
  // Both windows closed as a person closes them; the recording goes on.
  for (const auto& [id, width] : windowsWhileRecording) askToClose(id);
  const bool closed = serveUntil(std::chrono::seconds(10), [&] { return appWindows(app).empty(); });
  serve(std::chrono::seconds(2));  // the last frames and pushes of the open windows
  // For a profiler attached by hand: the span with both windows closed starts now.
  std::fprintf(stderr, "app_bench: windows closed, measuring\n");
  const Span hidden = measure(app, parecs, xServer, seconds);
  stop(app);  // a quit finishes the recording's files and processes nothing
  const std::vector<Peer> peers = measurePeers(dir, mic, parecs, seconds, site.url("/"));
  for (pid_t p : parecs) stop(p, SIGINT);
  for (pid_t p : players) stop(p);
  std::uintmax_t trackBytes = 0;
  for (const auto& f : fs::recursive_directory_iterator(recordings)) {
    if (f.path().extension() == ".caf") trackBytes += f.file_size();
  }

  // Phase 2: idle, panel closed (a tray host is on the bus, so the panel does not open).
  quill::testing::TestStatusNotifierWatcher watcher(true);
  watcher.start();
  serveUntil(std::chrono::seconds(5), [&] { return watcher.owned(); });
  const fs::path home2 = dir / "home-idle";
  const pid_t idleApp = launchApp(appEnvironment(home2, site.url("/")));
  serveUntil(std::chrono::seconds(30), [&] { return !watcher.registrations().empty(); });
  const bool trayItem = !watcher.registrations().empty();
  serve(std::chrono::seconds(10));  // the page loads, start-up work ends
  const auto idleWindows = appWindows(idleApp);
  auto idleBefore = treeCPU(idleApp);
  const double xIdleBefore = cpuOf(xServer);
  const auto idleStart = Clock::now();
  serve(std::chrono::seconds(idleSeconds));
  auto idleAfter = treeCPU(idleApp);
  const double xIdle = cpuOf(xServer) - xIdleBefore;
  const double idleSpan = std::chrono::duration<double>(Clock::now() - idleStart).count();
  const Usage idleUse = used(idleApp, idleBefore, idleAfter);
  stop(idleApp);
  watcher.stop();

  std::printf(
      "Recording %.1f s with the menu panel open (Record pressed with xdotool keys; %zu app "
      "windows showing, the notes window on %s), tones on both tracks:\n",
      open.seconds, windowsWhileRecording.size(), site.url("/").c_str());
  printSpan(open);
  std::printf("  aim: app <= 1.5x two parec\n");
  std::printf("Recording on %.1f s with both windows closed (%s):\n", hidden.seconds,
              closed ? "no app window showing" : "SOME APP WINDOW STILL SHOWING");
  printSpan(hidden);
  std::printf("  aim: app <= 1.1x two parec; track bytes written in both spans: %ju\n",
              trackBytes);
  for (const Peer& peer : peers) {
    std::printf("Peer, %d s on the same streams: %-30s %7.3f s; parec x2 %7.3f s; ratio %.2fx\n",
                seconds, peer.name.c_str(), peer.cpu, peer.parec, peer.cpu / peer.parec);
  }
  // Under Xvfb the GL renderer runs on software GL (llvmpipe), which a desktop with a GPU does not.
  const char* renderer = std::getenv("GSK_RENDERER");
  std::printf("  GTK renderer: %s\n", renderer && *renderer ? renderer : "GTK's default");
  std::printf(
      "Idle %.1f s, panel closed (tray item %s, %zu app windows showing: the notes "
      "window on the same page), after 10 s settling:\n",
      idleSpan, trayItem ? "registered" : "NOT registered", idleWindows.size());
  printUsage("app and its processes", idleUse, idleSpan);
  std::printf("  aim: under 0.5 %% of one core\n");
  std::printf("  X server in the same span (reference: redraws make it work): %.3f s\n", xIdle);
  fs::remove_all(dir);
  return 0;
}
