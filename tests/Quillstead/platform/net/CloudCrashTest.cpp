// A kill -9 of the app's service object at each step of an upload and of a cloud run, while the
// backend has taken a request and not yet answered it; then a relaunch that opens no window. Every
// meeting reaches the service exactly once and nothing of the folder is lost.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

#include "../../TempFolder.h"
#include "BackendStandIn.h"
#include "cloud/LocalMeetings.h"
#include "cloud/MeetingID.h"
#include "cloud/UploadRecord.h"

// Passed to posix_spawn so the driver inherits the test's environment.
extern char** environ;

namespace quill {
namespace {

using nlohmann::json;
using test::BackendStandIn;
using testing::readJSON;
using testing::TempFolder;
using testing::writeText;
using Route = BackendStandIn::Route;
using Fault = BackendStandIn::Fault;
using namespace std::chrono_literals;

// The driver as a child process; killed with SIGKILL when it goes out of scope.
class Driver {
 public:
  // The driver's path is put first as argv[0]. The pointers refer to `args`, which outlives the
  // spawn call, and a failed spawn leaves pid 0, so running() is false.
  explicit Driver(std::vector<std::string> args) {
    std::vector<char*> argv;
    args.insert(args.begin(), CRASH_DRIVER_PATH);
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, CRASH_DRIVER_PATH, nullptr, nullptr, argv.data(), environ) != 0)
      pid_ = 0;
  }
  ~Driver() { kill(); }
  bool running() const { return pid_ != 0; }
  // SIGKILL ends the child at once, and waitpid reaps it. Zeroing pid_ makes a second call, as
  // from the destructor, do nothing.
  void kill() {
    if (!pid_) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }

 private:
  pid_t pid_ = 0;
};

// Waits for something another process or thread brings about.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
  // Polls every 20 ms and gives up with false once the limit, 60 seconds by default, has passed.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// One finished line, scripted as the from-audio answer in the cloud cases.
std::string draftLine() {
  return json{{"done", true}, {"full", {{"engine", "tab"}, {"run", "run-1"}}}}.dump();
}

// For each case, the first driver runs until the backend holds the chosen request and is killed
// there; a second driver, given no folder, must then finish the upload from the files alone.
TEST(CloudCrash, AKillAtEachStepThenARelaunchUploadsEveryMeetingOnce) {
  struct Case {
    const char* name;
    bool cloud;
    Route held;
    int before;  // requests of that route answered before the one that is held
  };
  for (const Case& c : {
           Case{"notes: the row stored, its answer not back", false, Route::meetings, 0},
           Case{"notes: the recording stored, its answer not back", false, Route::storage, 0},
           Case{"notes: the audio path set, its answer not back", false, Route::meetings, 1},
           Case{"cloud: the row stored, its answer not back", true, Route::meetings, 0},
           Case{"cloud: the recording stored, its answer not back", true, Route::storage, 0},
           Case{"cloud: processing under way", true, Route::fromAudio, 0},
           Case{"cloud: the full version under way", true, Route::full, 0},
       }) {
    SCOPED_TRACE(c.name);
    // A new backend for each case, so no rows, objects or faults carry over.
    BackendStandIn standIn;
    // The driver reads the real clock; the backend's runs with it.
    standIn.advance(std::chrono::seconds(std::time(nullptr) - standIn.now()));
    TempFolder resources, recordings, home;
    writeText(resources / "web-config.json",
              json{{"url", standIn.baseUrl()}, {"key", standIn.apiKey()}}.dump());
    const auto signedIn = standIn.signIn("ada@example.com");
    // The session file the driver loads at start, so it begins signed in as this user.
    writeText(home / "session.json",
              json{{"access_token", signedIn.accessToken},
                   {"refresh_token", signedIn.refreshToken},
                   {"user", {{"id", signedIn.userID}, {"email", signedIn.email}}}}
                  .dump());
    const auto folder = recordings / "2026-12-10-205150";
    std::filesystem::create_directories(folder);
    writeText(folder / "session.json",
              R"({"started_at":"2026-12-10T20:51:50Z","duration_seconds":61.4})");
    writeText(folder / "system.caf", std::string(4096, 'a'));
    writeText(folder / "mix.m4a", "stand-in AAC");
    // The record marks the folder as consented and not yet uploaded, so the driver takes it up.
    writeText(folder / "upload.json", R"({"state":"consented","consent":2})");
    if (!c.cloud) writeText(folder / "web_row.json", R"({"title":"Weekly","duration":61})");
    if (c.cloud) standIn.scriptProcessing(Route::fromAudio, {draftLine()});
    // Each default fault lets one request of the route be answered normally ahead of the held one;
    // with before = 1, the second meetings write is the one held.
    for (int i = 0; i < c.before; ++i) standIn.fault(c.held, Fault{});
    Fault held;
    // 120 seconds outlasts the 60 seconds `eventually` waits, so the request is still unanswered
    // when the driver is killed.
    held.delay = 120s;
    standIn.fault(c.held, held);

    const std::vector<std::string> args = {resources.path().string(), recordings.path().string(),
                                           (home / "session.json").string(), standIn.baseUrl(),
                                           c.cloud ? "cloud" : "local"};
    // Counts requests of the held route (meetings writes but not reads, storage paths, from-audio,
    // or paths ending in "/full"); seen > before means the held request has arrived, e.g. 2 > 1
    // for the second meetings write.
    auto reached = [&] {
      int seen = 0;
      for (const auto& r : standIn.requests()) {
        const bool route = c.held == Route::meetings
                               ? r.path == "/rest/v1/meetings" && r.method != "GET"
                           : c.held == Route::storage ? r.path.rfind("/storage/", 0) == 0
                           : c.held == Route::fromAudio
                               ? r.path == "/api/meetings/from-audio"
                               : r.path.size() > 5 && r.path.rfind("/full") == r.path.size() - 5;
        seen += route ? 1 : 0;
      }
      return seen > c.before;
    };
    {
      auto withFolder = args;
      withFolder.push_back(folder.string());
      Driver first(withFolder);
      ASSERT_TRUE(first.running());
      ASSERT_TRUE(eventually(reached))
          << ::testing::PrintToString(UploadRecord::read(folder).dump());
      first.kill();
    }
    // With the faults gone, the relaunch is answered at once.
    standIn.clearFaults();

    // The relaunch: no folder named, no window, only what the files say.
    Driver second(args);
    ASSERT_TRUE(second.running());
    // Done means the record and its audio are both marked done and, in cloud cases, the job in
    // cloud.json is done too.
    auto finished = [&] {
      const json record = UploadRecord::read(folder);
      const json job = LocalMeetings::json(folder, "cloud.json").value_or(json());
      return record.value("state", "") == "done" && record.value("audio", "") == "done" &&
             (!c.cloud || job.value("state", "") == "done");
    };
    ASSERT_TRUE(eventually(finished))
        << UploadRecord::read(folder).dump() << " "
        << LocalMeetings::json(folder, "cloud.json").value_or(json()).dump();
    second.kill();

    // Exactly one row carries the folder's ID, and the only stored object is the one under the
    // user's ID and that meeting ID, so no step ran twice.
    const auto id = uploadMeetingID(folder);
    ASSERT_TRUE(id);
    std::size_t rows = 0;
    for (const auto& row : standIn.meetings()) rows += row.value("id", "") == *id ? 1 : 0;
    EXPECT_EQ(rows, 1u);
    EXPECT_EQ(standIn.objects().size(), 1u);
    EXPECT_EQ(standIn.objects().count(signedIn.userID + "/" + *id + ".m4a"), 1u);
    // The recording's own files survive both runs.
    for (const char* file : {"session.json", "system.caf", "mix.m4a"})
      EXPECT_TRUE(std::filesystem::exists(folder / file)) << file;
    if (!c.cloud) {
      EXPECT_EQ(testing::readText(folder / "web_row.json"), R"({"title":"Weekly","duration":61})");
    }
  }
}

}  // namespace
}  // namespace quill
