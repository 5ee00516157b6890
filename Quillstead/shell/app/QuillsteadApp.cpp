/*
 * Assembles and runs the desktop app around one GTK application. run() creates the application,
 * builds every object in Parts on startup, launches on the first activation and reopens on later
 * ones, and routes SIGTERM and SIGINT to quit(). Parts owns the objects in creation order, so they
 * are destroyed in reverse. build() makes the audio and processing side and wire() joins cloud,
 * notifications, bridge and notes window. Command-line test runs add their own sessions, cloud
 * objects and tasks. quit() stops recordings before the application ends.
 */
#include "shell/app/QuillsteadApp.h"
#include "shell/app/AppHooks.h"

#include <glib-unix.h>
#include <gtkmm/application.h>

#include <csignal>
#include <iostream>
#include <optional>
#include <unistd.h>

#include "cloud/Cloud.h"
#include "cloud/CloudFolderProcessing.h"
#include "cloud/SiteCaptionNetwork.h"
#include "cloud/UploadRecord.h"
#include "core/Clock.h"
#include "core/L10n.h"
#include "core/Log.h"
#include "core/Paths.h"
#include "core/Runtime.h"
#include "core/UserDefaults.h"
#include "permissions/AppRelaunch.h"
#include "permissions/PermissionCenter.h"
#include "permissions/SystemPermissions.h"
#include "platform/audiofile/CafTrackFiles.h"
#include "platform/audiofile/FfmpegMixEngine.h"
#include "platform/desktop/AppWindows.h"
#include "platform/desktop/ClickJudge.h"
#include "platform/desktop/DesktopSystem.h"
#include "platform/desktop/GioNotifications.h"
#include "platform/desktop/ConsentWindow.h"
#include "platform/desktop/DesktopAlertAsker.h"
#include "platform/desktop/DesktopPresenceProbe.h"
#include "platform/desktop/LoginWindowView.h"
#include "platform/desktop/MenuBarExtra.h"
#include "platform/desktop/PermissionWindow.h"
#include "platform/desktop/ToolkitLanguage.h"
#include "platform/desktop/Trash.h"
#include "platform/desktop/WindowActivation.h"
#include "platform/net/NetworkWatch.h"
#include "platform/net/SoupCaptionSocket.h"
#include "platform/net/SoupManifestFetcher.h"
#include "platform/net/SoupTransport.h"
#include "platform/secrets/SecretSessionStore.h"
#include "platform/pulse/PulseDefaultSourceWatch.h"
#include "platform/pulse/PulseSoundServer.h"
#include "platform/web/WebKitWindow.h"
#include "recording/AudioMixer.h"
#include "recording/CaptureRecorders.h"
#include "recording/MicActivity.h"
#include "recording/RecordingSession.h"
#include "shell/CompletionNotifier.h"
#include "shell/HeadlessRun.h"
#include "shell/LaunchPlan.h"
#include "shell/MCPInstall.h"
#include "shell/MenuContent.h"
#include "shell/UpdateChecker.h"
#include "window/BridgeServices.h"
#include "window/MainBridge.h"
#include "window/MainWindow.h"
#include "window/PageBridge.h"

namespace quill {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The app's id, which also names its desktop entry, its icon and its windows' class.
constexpr const char* appId = "ai.kelmorand.velto";
// The name people know it by, in every language.
constexpr const char* appName = "Velto";

// The icons installed with the program (<prefix>/share/icons), or drawn beside it in a build.
fs::path iconDir() {
  // Installed: the icons folder beside the resource directory. In a build tree: an icons folder
  // next to the executable.
  return paths::installedLayout() ? paths::resourceDir().parent_path() / "icons"
                                  : paths::executableDir() / "icons";
}

// The notes window's GTK window, once it is built.
Gtk::Window* gtkWindowOf(const window::MainWindow& notes) {
  // Null when the window has no view yet or its view is not a WebKit window; callers then skip
  // hiding or parenting.
  auto* view = dynamic_cast<web::WebKitWindow*>(notes.view());
  return view ? &view->gtkWindow() : nullptr;
}

}  // namespace

// Everything the root owns, declared in creation order so it is torn down in reverse.
struct QuillsteadApp::Parts {
  std::vector<std::string> args;
  std::string siteOrigin;
  LaunchPlan plan;
  Logger log{"App"};
  // Created in run() and held from startup, so closing every window leaves the app running.
  Glib::RefPtr<Gtk::Application> app;
  std::unique_ptr<desktop::AppWindows> windows;
  // Tells the first activation, which launches, from later ones, which only reopen.
  bool launched = false;
  // Makes quit() act once, however many of the menu, signals, relaunch and test runs call it.
  bool quitting = false;

  // What the recording session works with.
  Clock& clock = SystemClock::shared();
  UserDefaults& defaults = standardDefaults();
  std::shared_ptr<SoundServer> soundServer;
  std::unique_ptr<CaptureRecorders> recorders;
  std::unique_ptr<SystemPermissions> checker;
  std::unique_ptr<desktop::WindowActivation> activation;
  std::unique_ptr<MixEngine> mixEngine;
  std::unique_ptr<AudioMixer> mixer;
  std::unique_ptr<CloudFolderProcessing> processing;

  // The objects of the app, in the order they are made.
  std::unique_ptr<RecordingSession> session;
  // One transport, shared by all three HTTP slots of every cloud object and by the caption
  // network.
  std::shared_ptr<HTTPTransport> http;
  std::shared_ptr<SessionStore> sessions;
  std::shared_ptr<TrackFiles> trackFiles;
  std::unique_ptr<Cloud> cloud;
  std::unique_ptr<PermissionCenter> permissionCenter;
  std::unique_ptr<desktop::PermissionWindow> permissionWindow;
  std::unique_ptr<NotificationService> notificationService;
  std::unique_ptr<CompletionNotifier> notifier;
  std::unique_ptr<SiteCaptionNetwork> captions;
  std::unique_ptr<window::MainBridge> bridge;
  std::unique_ptr<window::MainWindow> mainWindow;
  std::unique_ptr<ManifestFetcher> manifests;
  std::unique_ptr<UpdateChecker> updates;
  std::unique_ptr<MenuSystem> system;
  std::unique_ptr<MenuContent> menu;
  std::unique_ptr<desktop::MenuBarExtra> menuBar;

  // Only in command-line test runs.
  std::unique_ptr<HeadlessRuns> runs;
  // Kept for the whole process because the spawned run tasks hold references to these sessions and
  // cloud objects.
  std::vector<std::unique_ptr<RecordingSession>> runSessions;
  std::vector<std::unique_ptr<Cloud>> runClouds;
  std::vector<TaskHandle> tasks;
  // Set only by the reprocess run; the headless host's upload and configuration hooks go through
  // it.
  Cloud* processingCloud = nullptr;

  fs::path recordings() const { return paths::dataHome() / "recordings"; }

  // `main`: the app's one service object, which takes up by itself what waits.
  std::unique_ptr<Cloud> makeCloud(bool stub, bool main = false);
  // A cloud object of a test run, kept for the life of the process.
  Cloud& runCloud(bool stub) {
    // The vector holds pointers, so the returned reference stays valid when it grows.
    runClouds.push_back(makeCloud(stub));
    return *runClouds.back();
  }

  std::unique_ptr<RecordingSession> makeSession() {
    auto made = std::make_unique<RecordingSession>(
        RecordingSession::Services{clock, *recorders, *checker, *processing, recordings()});
    // A test run's processing ends like the menu's: with its notice.
    made->postIfFull = [this](const fs::path& folder) {
      // build() makes the main session before wire() creates the notifier, so the hook checks it
      // when it fires rather than when it is made.
      if (notifier) notifier->postIfFull(folder);
    };
    return made;
  }

  void build();
  void wire();
  void launch();
  void startRuns();
  void reopen();
  void quit();
  // A run's completion notice is on its way when its result is written; the quit waits for it,
  // a little while at most.
  Task<void> quitOnceNoticesAreOut();
  void stopRecordings();
  void addMenuCommands();
  // Pages the notes window sends outside open as every other page does, with the person told
  // when nothing opens them.
  web::WebKitWindow::Options webOptions() {
    web::WebKitWindow::Options options;
    options.openExternally = [this](const std::string& url) {
      if (system) system->openURL(url);
    };
    return options;
  }
};

// Every cloud object gets the same site, folders, transport, session store, clock and hooks; only
// `stub` and `main` differ.
std::unique_ptr<Cloud> QuillsteadApp::Parts::makeCloud(bool stub, bool main) {
  CloudSetup setup;
  setup.site = siteOrigin;
  setup.resources = paths::resourceDir();
  setup.userConfig = paths::configHome();
  setup.recordings = recordings();
  setup.http = http;
  setup.cloudHTTP = http;
  setup.backendHTTP = http;
  setup.sessions = sessions;
  // The main cloud is made in wire() before the notes window, so the presence hook checks
  // mainWindow each time it runs.
  setup.presence = desktop::makeDesktopPresenceProbe([this] {
    if (mainWindow) mainWindow->bringForward();
  });
  setup.alert = std::make_shared<desktop::DesktopAlertAsker>();
  setup.loginSurface = desktop::loginWindowSurfaces();
  setup.clock = &clock;
  setup.openURL = [this](const std::string& url) {
    if (system) system->openURL(url);
  };
  setup.log = [](const std::string& line) { UploadRecord::log(line); };
  setup.mix = [this](const fs::path& folder) { return mixer->mix(folder); };
  // Captures the shared track-file object by value, so the hook keeps it alive on its own.
  setup.ensureActivity = [files = trackFiles](const fs::path& folder) {
    MicActivity::ensure(folder, *files);
  };
  // Read at call time; empty until the notifier exists and while it has no page locale.
  setup.pageLocale = [this]() -> std::optional<std::string> {
    return notifier ? notifier->pageLocale : std::nullopt;
  };
  // Only the app's one service object takes up by itself what waits: a second object of a test
  // run would upload the same folders at the same time.
  setup.resumeByItself = main;
  setup.watchNetwork = [](std::function<void()> back) {
    return watchNetworkReturn(std::move(back));
  };
  return std::make_unique<Cloud>(stub, std::move(setup));
}

// Order matters: capture, permissions and processing first, then the session, then wire() for the
// cloud, notifier and notes window. Those must exist before cloudReady, wireHooks and the menu
// capture them. The desktop system comes before the menu, whose services take it by reference.
void QuillsteadApp::Parts::build() {
  soundServer = makePulseSoundServer("Quillstead");
  // A sound server that does not answer yet is only logged; building goes on.
  if (!soundServer->connect()) log.notice("the sound server does not answer yet");
  trackFiles = makeCafTrackFiles();
  recorders = std::make_unique<CaptureRecorders>(soundServer, trackFiles);
  checker =
      std::make_unique<SystemPermissions>(makePulseDefaultSourceWatch("Quillstead"), &defaults);
  activation = std::make_unique<desktop::WindowActivation>();
  mixEngine = makeFfmpegMixEngine();
  mixer = std::make_unique<AudioMixer>(*mixEngine);
  processing = std::make_unique<CloudFolderProcessing>(CloudFolderProcessing::processEnvironment(),
                                                       defaults, *mixer);

  session = makeSession();
  wire();
  processing->userConfigFile = paths::configHome() / "web-config.json";
  // Captures the main cloud's raw pointer, valid while Parts lives. It is ready with a client or
  // stub upload; otherwise it reports a configuration problem as "config", or else "missing".
  processing->cloudReady = [cloud = cloud.get()]() -> Result<void> {
    if (cloud->client() || cloud->stubUpload()) return {};
    if (cloud->configProblem()) return fail("config", *cloud->configProblem());
    return fail("missing", "no web service configuration");
  };
  manifests = net::makeSoupManifestFetcher();
  updates = std::make_unique<UpdateChecker>(siteOrigin, *manifests, clock);
  // The checker is always built for the menu, but it asks the web service only when the launch
  // plan says so.
  if (plan.startUpdateCheck) updates->start();

  wireHooks(*session, *cloud, *notifier, *mainWindow);
  if (plan.registerNotices) notifier->registerActions();

  desktop::ConsentWindow::shared().defaults = &defaults;
  system = std::make_unique<desktop::DesktopSystem>([this] { quit(); }, paths::executablePath(),
                                                    std::make_shared<desktop::DesktopAlertAsker>());
  desktop::ConsentWindow::shared().siteURL = [this] { return siteOrigin; };
  desktop::ConsentWindow::shared().openURL = [this](const std::string& url) {
    system->openURL(url);
  };
  AppRelaunch::standard().quit = [this] { quit(); };
  menu = std::make_unique<MenuContent>(MenuContent::Services{
      *session, *cloud, *permissionCenter, *permissionWindow, *mainWindow, *updates,
      desktop::ConsentWindow::shared(),
      *system, clock, [server = soundServer] { return AudioApps::current(*server); },
      recordings()});
  menuBar = std::make_unique<desktop::MenuBarExtra>(*menu, *session, plan.testRun);
  // Registers the menu bar's window with the shared ClickJudge.
  desktop::ClickJudge::shared().watch(menuBar->window());
  addMenuCommands();
}

// The one place where the objects that reach each other are joined: every hook ends at a real
// neighbour.
void QuillsteadApp::Parts::wire() {
  // The transport and session store come first because makeCloud copies them into its setup; the
  // cloud precedes everything that takes it.
  http = makeSoupTransport();
  sessions = makeSecretSessionStore();
  cloud = makeCloud(plan.stubCloud, true);
  permissionCenter = std::make_unique<PermissionCenter>(*checker, activation.get());
  desktop::PermissionWindow::Services overWhat{
      clock, defaults, activation.get(), {}, permissionCenter.get(), session.get(), cloud.get()};
  permissionWindow = std::make_unique<desktop::PermissionWindow>(std::move(overWhat));
  // The notification icon is iconDir()/hicolor/128x128/apps/<app id>.png. The response callback
  // reaches the notifier made on the next line, which exists before any notification can be
  // answered.
  notificationService = desktop::makeGioNotifications(
      G_APPLICATION(app->gobj()),
      iconDir() / "hicolor/128x128/apps" / (std::string(appId) + ".png"),
      [this](const std::optional<std::string>& folder, const std::string& action) {
        notifier->respond(folder, action);
      });
  notifier = std::make_unique<CompletionNotifier>(notificationService.get(),
                                                  paths::installedLayout(), L10n::appLanguages());
  // Captions talk to the main cloud's site over the shared transport.
  captions = std::make_unique<SiteCaptionNetwork>(*http, cloud->site(), openSoupCaptionSocket);
  bridge = std::make_unique<window::MainBridge>(window::BridgeServices{
      *session, *cloud, *permissionCenter, *notifier, *processing, *captions, clock,
      recordings(), [this] { permissionWindow->show(); },
      [this] { AppRelaunch::relaunch(session.get()); },
      [server = soundServer] { return AudioApps::current(*server); },
      [](const fs::path& folder) { return desktop::moveToTrash(folder); }});
  // The notes window loads the site origin with a trailing slash and carries the running version,
  // the WebKit window factory and the recordings folder.
  mainWindow = std::make_unique<window::MainWindow>(
      *bridge, clock,
      window::MainWindow::Config{siteOrigin + "/", AppFlavor::version(),
                                 web::WebKitWindow::factory(webOptions()),
                                 [this] { return recordings(); }});
  // The permission window opens as a sheet on the notes window, which comes forward first.
  permissionWindow->parent = [this]() -> Gtk::Window* {
    // Brought forward first so the sheet has a visible parent; the hook returns null when there is
    // no GTK window yet.
    mainWindow->bringForward();
    return gtkWindowOf(*mainWindow);
  };
}

void QuillsteadApp::Parts::addMenuCommands() {
  // Registers each command as an app action and binds its shortcut to the "app."-prefixed action
  // name.
  auto add = [this](const char* name, const char* accel, std::function<void()> fn) {
    app->add_action(name, std::move(fn));
    app->set_accel_for_action(std::string("app.") + name, accel);
  };
  window::MainWindow* notes = mainWindow.get();
  add("new-meeting", "<Control>n", [this] { menu->newMeeting(); });
  add("reload", "<Control>r", [notes] {
    // Shown first with no route, so a reload also brings back a closed notes window.
    notes->show(std::nullopt);
    notes->reload();
  });
  add("back", "<Control>bracketleft", [notes] { notes->goBack(); });
  add("show-notes", "<Control>0", [notes] { notes->show(std::nullopt); });
  add("quit", "<Control>q", [this] { quit(); });
}

// A normal launch picks up unprocessed recordings, shows the notes window, schedules the server
// install and may open the permission window. startRuns() is called in every case and returns at
// once unless this is a test run.
void QuillsteadApp::Parts::launch() {
  if (!plan.testRun) {
    session->pickUpUnprocessed();
    mainWindow->show(std::nullopt);
    if (plan.installServer) {
      // The install setting is read now, on the main thread; the install itself runs on a worker
      // eight seconds later.
      auto gate = MCPInstall::installSetting(defaults);
      tasks.push_back(spawn([](Clock* clock, std::optional<bool> gate) -> Task<void> {
        auto nap = sleepFor(*clock, 8s);
        co_await nap;
        auto install = runOnWorker([gate] { MCPInstall::installIfNeeded(gate); });
        co_await install;
      }(&clock, gate)));
    }
    // A self-test that was never recorded counts as not passed.
    const bool passed = defaults.boolean(selfTestPassedKey).value_or(false);
    if (permissionWindowOpensAtLaunch(passed, permissionCenter->microphone.get(),
                                      permissionCenter->systemAudio.get())) {
      tasks.push_back(spawn(openPermissionWindowSoon(clock, *permissionWindow)));
    }
  }
  startRuns();
}

// Each option of the plan adds its own session or cloud object and a task, so several runs can go
// on in one process.
void QuillsteadApp::Parts::startRuns() {
  if (!plan.testRun) return;
  runs = std::make_unique<HeadlessRuns>(HeadlessHost{
      clock, paths::dataHome(), [this] { tasks.push_back(spawn(quitOnceNoticesAreOut())); },
      [this](fs::path folder) { return processingCloud->offerUpload(folder); },
      [this] { return processingCloud->configured(); },
      tr("Processing")});
  if (plan.recordSeconds) {
    runSessions.push_back(makeSession());
    tasks.push_back(spawn(runs->timedRecording(*runSessions.back(), *plan.recordSeconds)));
  }
  if (plan.reprocessFolder) {
    runSessions.push_back(makeSession());
    // Reprocessing gets its own non-stub cloud object, which becomes processingCloud.
    processingCloud = &runCloud(false);
    tasks.push_back(spawn(runs->processingTest(*runSessions.back(), *plan.reprocessFolder)));
  }
  if (plan.showLogin) {
    Cloud* login = &runCloud(false);
    tasks.push_back(spawn([](Clock* clock, Cloud* cloud) -> Task<void> {
      auto nap = sleepFor(*clock, 1s);
      co_await nap;
      auto signIn = cloud->signIn();
      co_await std::move(signIn);
    }(&clock, login)));
  }
  if (plan.offerFolder) {
    Cloud& asking = runCloud(plan.stubCloud);
    if (plan.phantomPress) asking.phantomPress.set(1);
    asking.askAnyway.set(plan.askAnyway);
    tasks.push_back(spawn([](Parts* self, Cloud* cloud, fs::path folder) -> Task<void> {
      auto nap = sleepFor(self->clock, 1s);
      co_await nap;
      auto refresh = cloud->refresh();
      co_await std::move(refresh);
      auto offer = cloud->offerUpload(folder);
      co_await std::move(offer);
      // Prints the folder's upload state, or "none", on standard output.
      std::cout << "OFFER_UPLOAD_RESULT " << cloud->uploadState(folder).value_or("none")
                << std::endl;
      // Only a stub upload ends the process here; a real one leaves it running.
      if (cloud->stubUpload()) self->quit();
    }(this, &asking, *plan.offerFolder)));
  }
}

// A test run ignores a second activation; a normal app brings its notes window and menu bar
// forward.
void QuillsteadApp::Parts::reopen() {
  if (plan.testRun) return;
  log.info("reopened by another launch");
  mainWindow->bringForward();
  menuBar->reopen();
}

void QuillsteadApp::Parts::stopRecordings() {
  // A quit (menu, signal, logout) finishes the recording's files and summary; nothing is
  // processed or uploaded without the person asking.
  auto stop = [this](RecordingSession& s) {
    // Only a session in its Recording state is stopped; the log names the folder, or "?" when
    // stop() returns none.
    if (std::holds_alternative<RecordingSession::Recording>(s.state.get())) {
      auto folder = s.stop();
      log.info("stopped the recording in ", folder ? folder->filename().string() : "?",
               " before quitting");
    }
  };
  // Null if shutdown comes before startup has built the main session.
  if (session) stop(*session);
  for (auto& s : runSessions) stop(*s);
}

Task<void> QuillsteadApp::Parts::quitOnceNoticesAreOut() {
  // Waits at most 40 × 50 ms = 2 s while notices are still posting, then quits either way.
  for (int waited = 0; notifier && notifier->posting() > 0 && waited < 40; ++waited) {
    auto nap = sleepFor(clock, 50ms);
    co_await nap;
  }
  quit();
}

void QuillsteadApp::Parts::quit() {
  if (quitting) return;
  quitting = true;
  stopRecordings();
  MCPInstall::endRunningChild();
  // The notes window is hidden before the application is told to quit.
  if (auto* window = mainWindow ? gtkWindowOf(*mainWindow) : nullptr) window->hide();
  // Ending the application emits shutdown, whose handler calls stopRecordings() again.
  app->quit();
}

QuillsteadApp::QuillsteadApp(std::vector<std::string> args, std::string siteOrigin)
    : parts_(std::make_unique<Parts>()) {
  parts_->args = std::move(args);
  parts_->siteOrigin = std::move(siteOrigin);
  std::error_code ec;
  // The error_code form does not throw; when the working directory cannot be read, the plan gets
  // an empty path.
  parts_->plan = LaunchPlan::from(parts_->args, fs::current_path(ec), paths::installedLayout());
}

QuillsteadApp::~QuillsteadApp() = default;

int QuillsteadApp::run() {
  Parts& p = *parts_;
  // GTK gives the accessibility bus the program name as the application's name, which a screen
  // reader reads out; set before the display opens. The window class, which the desktop matches
  // to the desktop entry, stays the app's id (AppWindows).
  g_set_prgname(appName);
  // Set before the application is created and the display opens, as the comment above requires.
  g_set_application_name(appName);
  desktop::useAppLanguageInToolkit();
  // A test run is a second instance beside a running app; a normal launch reopens the first.
  p.app = Gtk::Application::create(appId, p.plan.testRun
                                                             ? Gio::Application::Flags::NON_UNIQUE
                                                             : Gio::Application::Flags::NONE);
  p.app->signal_startup().connect([&p] {
    p.app->hold();  // closing windows never ends the app
    p.windows = std::make_unique<desktop::AppWindows>(p.app, appId, iconDir());
    // Built on startup, after the windows helper, so every object exists before the first
    // activate.
    p.build();
  });
  p.app->signal_activate().connect([&p] {
    if (p.launched) {
      p.reopen();
      return;
    }
    p.launched = true;
    p.launch();
  });
  // Shutdown also covers endings that do not pass through quit(), so recordings are finished there
  // too.
  p.app->signal_shutdown().connect([&p] { p.stopRecordings(); });
  for (int sig : {SIGTERM, SIGINT}) {
    // GLib delivers the signal on the main loop. G_SOURCE_CONTINUE keeps the handler installed,
    // and the quitting flag turns repeats into no-ops.
    g_unix_signal_add(
        sig,
        [](gpointer data) -> gboolean {
          static_cast<Parts*>(data)->quit();
          return G_SOURCE_CONTINUE;
        },
        &p);
  }
  // Blocks until the application quits and returns its exit status.
  return p.app->run();
}

}  // namespace quill
