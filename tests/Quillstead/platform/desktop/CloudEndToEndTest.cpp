// A meeting from its recording folder to notes on the site, across a crash: the driver process
// asks the upload question under Xvfb, a real click (xdotool) answers it, the process is killed
// with SIGKILL while the backend stand-in holds a request, and a new process that adopts the
// page's session finishes the job.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <ctime>
#include <sstream>

#include "../../RunTask.h"
#include "../../TempFolder.h"
#include "BackendStandIn.h"
#include "cloud/UploadRecord.h"
#include "platform/audiofile/CafTrackFiles.h"
#include "platform/net/SoupTransport.h"
#include "ui/UiTest.h"

// The test's own environment, copied into the driver's with XDG_DATA_HOME replaced.
extern char** environ;

namespace quill {
namespace {

using nlohmann::json;
using test::BackendStandIn;
using testing::readJSON;
using testing::readText;
using testing::runTask;
using testing::TempFolder;
using testing::writeText;
using Route = BackendStandIn::Route;
using namespace std::chrono_literals;

// The driver as a child process whose standard output is read line by line.
class Driver {
 public:
  // Starts args[0] with its standard output on a pipe. If pipe fails, pid_ stays 0 and fd_ stays
  // -1, so kill and the destructor touch neither.
  Driver(const std::vector<std::string>& args, const std::string& dataHome) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, the pipe's write end becomes standard output, and the read end is closed there
    // so only the parent holds it.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env;
    // Every variable but XDG_DATA_HOME is kept. The new value puts the driver's decisions log
    // under this test's dataHome.
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("XDG_DATA_HOME=", 0) != 0) env.emplace_back(*e);
    env.push_back("XDG_DATA_HOME=" + dataHome);
    std::vector<char*> envp, argv;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // posix_spawn needs char* arguments; the copy's strings supply them and stay alive through the
    // call.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The parent keeps only the read end. Its own write end was just closed, so read returns 0
    // once the child exits.
    fd_ = out[0];
  }
  ~Driver() {
    kill();
    if (fd_ >= 0) ::close(fd_);
  }

  // The next line that begins with `start`, or none within `limit`.
  std::optional<std::string> lineStarting(const std::string& start,
                                          std::chrono::milliseconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // Whole lines already buffered are checked first, so several lines from one read are all
      // seen. Lines that do not match are dropped for good.
      for (auto at = buffer_.find('\n'); at != std::string::npos; at = buffer_.find('\n')) {
        std::string line = buffer_.substr(0, at);
        buffer_.erase(0, at + 1);
        if (line.rfind(start, 0) == 0) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      // Waits in slices of at most 200 ms so the deadline is rechecked. An idle slice just loops.
      if (::poll(&p, 1, int(std::min<long>(left.count(), 200))) <= 0) continue;
      char chunk[512];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      // A read of 0 means the child's output is closed, so no line can come any more.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, std::size_t(n));
    }
  }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
  }
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    // The exit code, or -1 when the child ended by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = 0;
  int fd_ = -1;
  std::string buffer_;
};

// A second of a tone into a real CAF track.
void writeTrack(const std::filesystem::path& path, double hz) {
  auto files = makeCafTrackFiles();
  auto writer = files->create(path, 48000, 1);
  ASSERT_TRUE(writer);
  // One second at 48 kHz, mono, amplitude 0.3, written in a single buffer.
  std::vector<float> samples(48000);
  for (std::size_t i = 0; i < samples.size(); ++i)
    samples[i] = float(0.3 * std::sin(2 * M_PI * hz * double(i) / 48000));
  ASSERT_TRUE((*writer)->write(
      AudioBuffer::interleavedFrames(samples.data(), std::int64_t(samples.size()), 1, 48000)));
  ASSERT_TRUE((*writer)->close());
}

class CloudEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!uitest::initGtk()) GTEST_SKIP() << "no display";
    writeText(resources / "web-config.json",
              json{{"url", standIn.baseUrl()}, {"key", standIn.apiKey()}}.dump());
    // The driver reads token expiry on the wall clock: the stand-in's clock moves up to it.
    const std::int64_t now = std::time(nullptr);
    if (now > standIn.now()) standIn.advance(std::chrono::seconds(now - standIn.now()));
    signInByCode();
  }

  // The page's session, as the notes page got it: an e-mailed code, verified.
  void signInByCode() {
    auto http = makeSoupTransport();
    auto post = [&](const std::string& path, const json& body) {
      HTTPRequest request;
      request.method = "POST";
      request.url = standIn.baseUrl() + path;
      request.headers = {{"apikey", standIn.apiKey()}, {"Content-Type", "application/json"}};
      request.body = body.dump();
      auto answer = runTask(http->send(request));
      EXPECT_TRUE(answer);
      return answer ? json::parse(answer->body, nullptr, false) : json();
    };
    post("/auth/v1/otp", {{"email", "ada@example.com"}, {"create_user", true}});
    const std::string code = standIn.outbox().back().second;
    const json session =
        post("/auth/v1/verify", {{"type", "email"}, {"email", "ada@example.com"}, {"token", code}});
    // Kept because the stored audio's path is the user id followed by the meeting id.
    userID = session["user"]["id"];
    writeText(sessionFile, json{{"access_token", session["access_token"]},
                                {"refresh_token", session["refresh_token"]}}
                               .dump());
  }

  std::filesystem::path recording(const std::string& name) {
    const auto folder = recordings / name;
    std::filesystem::create_directories(folder);
    // The two tracks get different tones, and session.json supplies the meeting's start, length
    // and title.
    writeTrack(folder / "system.caf", 440);
    writeTrack(folder / "mic.caf", 220);
    writeText(
        folder / "session.json",
        json{{"started_at", "2026-12-10T20:51:50Z"}, {"duration_seconds", 1.0}, {"title", "Weekly"}}
            .dump());
    return folder;
  }

  std::unique_ptr<Driver> driver(const std::string& mode, const std::filesystem::path& folder) {
    // The flags come in pairs, as the driver's main reads them after the mode.
    return std::make_unique<Driver>(
        std::vector<std::string>{DRIVER_PATH, mode, "--resources", resources.path().string(),
                                 "--recordings", recordings.path().string(), "--site",
                                 standIn.baseUrl(), "--session", sessionFile.string(), "--folder",
                                 folder.string()},
        dataHome.path().string());
  }

  // Answers the question with a real click on Upload.
  void clickUpload(Driver& run) {
    auto alert = run.lineStarting("ALERT ");
    ASSERT_TRUE(alert);
    unsigned long xid = 0;
    int x = 0, y = 0;
    // All three fields must parse, or the click would go to an unknown place.
    ASSERT_EQ(std::sscanf(alert->c_str(), "ALERT %lu %d %d", &xid, &x, &y), 3);
    // A press counts from 0.4 s after the alert appeared.
    uitest::pumpFor(600ms);
    ASSERT_TRUE(uitest::clickWindow(xid, x, y));
  }

  // Starts the upload with a click, and kills the process once the stand-in holds the first
  // request to `prefix` of `route`.
  void uploadAndKillAt(const std::filesystem::path& folder, Route route,
                       const std::string& prefix) {
    BackendStandIn::Fault hold;
    // The held route answers only after 120 s, far longer than the kill takes, so the process dies
    // with that request still open.
    hold.delay = 120s;
    standIn.fault(route, hold);
    auto first = driver("offer", folder);
    clickUpload(*first);
    ASSERT_TRUE(requested(prefix));
    first->kill();
  }

  // A new process that adopts the page's session and finishes the job.
  void resume(const std::filesystem::path& folder) {
    auto second = driver("resume", folder);
    // The resumed process must print its final state as done and exit with 0, which the driver
    // returns only when its wait ended settled.
    EXPECT_EQ(second->lineStarting("DONE "), "DONE done");
    EXPECT_EQ(second->wait(), 0);
  }

  bool requested(const std::string& prefix, std::size_t count = 1) {
    // Counts requests whose path begins with prefix, pumping the main loop for up to 60 s until
    // count is reached.
    return uitest::pumpUntil(
        [&] {
          std::size_t n = 0;
          for (const auto& r : standIn.requests())
            if (r.path.rfind(prefix, 0) == 0) ++n;
          return n >= count;
        },
        60s);
  }

  std::vector<std::string> decisions() const {
    std::vector<std::string> lines;
    std::istringstream in(readText(dataHome / "Quillstead" / UploadRecord::logName));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line.substr(line.find(' ') + 1));
    return lines;
  }
  bool logged(const std::string& start) const {
    for (const auto& line : decisions())
      if (line.rfind(start, 0) == 0) return true;
    return false;
  }

  BackendStandIn standIn;
  TempFolder resources, recordings, dataHome, home;
  std::filesystem::path sessionFile = home / "page-session.json";
  std::string userID;
};

TEST_F(CloudEndToEnd, AKillDuringTheStorageUploadIsResumedByTheNextRun) {
  const auto folder = recording("2026-12-10-205150");
  const std::string name = folder.filename().string();
  // Scripts the processing answers the resumed run will get from the audio route: a transcribing
  // stage, then the final result.
  standIn.scriptProcessing(
      Route::fromAudio, {R"({"stage":"transcribing"})",
                         R"({"done":true,"full":{"engine":"tab","run":"run-1"},"warnings":[]})"});
  uploadAndKillAt(folder, Route::storage, "/storage/");
  // After the kill the consent is recorded and the mix exists, but the audio is still marked
  // uploading, which is what the next run picks up.
  json record = readJSON(folder / "upload.json");
  EXPECT_EQ(record["state"], "done");
  EXPECT_EQ(record["consent"], 2);
  EXPECT_EQ(record["audio"], "uploading");
  EXPECT_EQ(readJSON(folder / "cloud.json")["state"], "uploading");
  EXPECT_GT(std::filesystem::file_size(folder / "mix.m4a"), 0u);

  resume(folder);

  const json job = readJSON(folder / "cloud.json");
  EXPECT_EQ(job["state"], "done");
  EXPECT_EQ(job["full_engine"], "tab");
  record = readJSON(folder / "upload.json");
  EXPECT_EQ(record["audio"], "done");
  const std::string id = job["meeting_id"];
  const std::string path = userID + "/" + id + ".m4a";
  EXPECT_EQ(record["audio_path"], path);
  ASSERT_EQ(standIn.meetings().size(), 1u);
  EXPECT_EQ(standIn.meetings()[0]["id"], id);
  EXPECT_EQ(standIn.meetings()[0]["notes"], "full notes");
  EXPECT_EQ(standIn.meetings()[0]["status"], "done");
  ASSERT_EQ(standIn.objects().size(), 1u);
  EXPECT_EQ(standIn.objects().begin()->first, path);
  EXPECT_EQ(standIn.objects().begin()->second.contentType, "audio/mp4");

  // The decisions log must show the click, the first start, the retry from uploading and each
  // later step through done.
  for (const std::string& step :
       {"upload decision folder=" + name + " decision=consented how=mouse click on 「Upload」",
        "cloud process start folder=" + name,
        "cloud process retry folder=" + name + " state=uploading",
        "cloud process audio done folder=" + name, "cloud process draft done folder=" + name,
        "cloud process done folder=" + name}) {
    EXPECT_TRUE(logged(step)) << step << "\n"
                              << readText(dataHome / "Quillstead" / "upload-decisions.log");
  }
}

TEST_F(CloudEndToEnd, AKillDuringTheProcessingAnswerSendsNoSecondStorageUpload) {
  const auto folder = recording("2026-12-11-090000");
  uploadAndKillAt(folder, Route::fromAudio, "/api/meetings/from-audio");
  // The kill came while the processing request was held, so the job is processing and the audio is
  // already recorded as done.
  EXPECT_EQ(readJSON(folder / "cloud.json")["state"], "processing");
  EXPECT_EQ(readJSON(folder / "upload.json")["audio"], "done");

  resume(folder);
  std::size_t uploads = 0;
  for (const auto& r : standIn.requests())
    if (r.path.rfind("/storage/", 0) == 0) ++uploads;
  EXPECT_EQ(uploads, 1u);
  ASSERT_EQ(standIn.objects().size(), 1u);
  EXPECT_EQ(standIn.objects().begin()->second.writes, 1);
  EXPECT_EQ(standIn.meetings().at(0)["notes"], "notes");
  EXPECT_TRUE(logged("cloud process retry folder=2026-12-11-090000 state=processing"));
}

}  // namespace
}  // namespace quill
