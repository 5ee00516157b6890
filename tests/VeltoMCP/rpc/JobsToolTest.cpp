// Processing jobs end to end through tools/call: the real Jobs starting the stand-in
// processing script under tests/VeltoMCP/fixtures as a detached child.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "ProtocolFakes.h"
#include "services/Jobs.h"
#include "rpc/Server.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using testing::FakeAdmin;
using testing::FakeIndex;
using testing::FakeStore;
using testing::FakeTerms;
using testing::TempHome;

// SetUp skips every test here unless this interpreter exists and is executable.
constexpr const char* kPython = "/usr/bin/python3";

// Wires the real Jobs service from makeJobs with fakes for everything else. agents.json grants
// process_recordings to client "me", so process_recording and get_job are callable.
struct JobsHarness {
  TempHome home;
  fs::path audioDir = home.path() / "audio";
  std::shared_ptr<FakeIndex> index = std::make_shared<FakeIndex>();
  std::unique_ptr<Server> server;

  explicit JobsHarness(Environment env) {
    fs::create_directories(audioDir);
    home.write("agents.json", R"({"agents":{"me":{"tools":{"process_recordings":true}}}})");
    Config config = home.config(std::move(env));
    ServerServices services{index,
                            std::make_shared<FakeStore>(),
                            std::make_shared<FakeTerms>(),
                            makeJobs(config),
                            std::make_shared<FakeAdmin>(),
                            {}};
    // Client "me", admin statistics off, and log lines dropped.
    server = std::make_unique<Server>(config, std::string("me"), false, services,
                                      [](const std::string&) {});
  }

  // The environment the job start reads: the checkout the script runs in, the interpreter, and a
  // key. A case further down shows that removing the key changes how a missing interpreter fails.
  static Environment pipelineEnv() {
    return {{"VELTO_REPO", std::string(QUILL_SOURCE_DIR) + "/tests/VeltoMCP/fixtures/checkout"},
            {"VELTO_PIPELINE_PYTHON", kPython},
            {"ELEVENLABS_API_KEY", "test-key"}};
  }

  // The tool's result: structuredContent, or the error text as a JSON string.
  JSON call(const std::string& tool, const JSONObject& args) {
    // Sends one tools/call with id 1 through handleLine and expects exactly one reply line.
    JSONObject params = makeObject({{"name", tool}, {"arguments", args}});
    JSONObject request =
        makeObject({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", params}});
    std::vector<std::string> lines = server->handleLine(writeJSON(request));
    EXPECT_EQ(lines.size(), 1u);
    JSON reply = parseJSON(lines.back()).value();
    const JSON* result = reply.member("result");
    if (!result) return JSON("no result: " + lines.back());
    if (const JSON* structured = result->member("structuredContent")) return *structured;
    // A tool error has no structuredContent; its message is the text of the first content item.
    return *result->member("content")->asArray()->front().member("text");
  }

  JSON start(const std::string& audioName) {
    // Writes a tiny placeholder audio file; the cases vary only its name.
    std::ofstream(audioDir / audioName) << "RIFF";
    return call("process_recording",
                makeObject({{"path", (audioDir / audioName).string()}, {"title", "Weekly sync"}}));
  }

  JSON job(const std::string& id) { return call("get_job", makeObject({{"id", id}})); }

  // Asks get_job again until `done` says so; the child runs on its own, so this waits for
  // a condition, never for a fixed time.
  JSON jobUntil(const std::string& id, const std::function<bool(const JSON&)>& done) {
    // Polls every 20 ms for at most 60 s. On timeout it returns the last reply anyway, so the
    // following assertions print what the job looked like.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    JSON last = job(id);
    while (!done(last) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      last = job(id);
    }
    return last;
  }
  JSON finished(const std::string& id) {
    // Any state other than running counts as finished, so done and failed both stop the wait.
    return jobUntil(id, [](const JSON& j) { return *j.member("state")->asString() != "running"; });
  }

  // The job record lives at jobs/<id>.json under the home and holds at least folder, meeting_id
  // and pid.
  JSONObject record(const std::string& id) {
    return *parseJSON(home.read("jobs/" + id + ".json")).value().asObject();
  }
};

std::string text(const JSON& v, const char* name) {
  const JSON* m = v.member(name);
  return m && m->asString() ? *m->asString() : std::string("<none>");
}

class JobsToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " is not installed";
  }
};

TEST_F(JobsToolTest, RunsTheScriptDetachedAndFollowsItToDone) {
  JobsHarness h(JobsHarness::pipelineEnv());
  // The fake index reports 5 meetings per refresh, which shows up later as index_meetings in the
  // done reply.
  h.index->next.meetings = 5;

  // The stand-in script holds until the test releases it: the answer can only have come
  // while the script was still running.
  JSON started = h.start("hold-talk.wav");
  ASSERT_EQ(text(started, "state"), "running") << writeJSON(started);
  const std::string id = text(started, "job_id");
  const JSONObject record = h.record(id);
  const fs::path folder = *record.stringValue("folder");
  const std::string meetingID = *record.stringValue("meeting_id");
  // Lets the fake index claim the new meeting, so the finished job can report its meeting_id.
  h.index->ids = {meetingID};

  JSON running = h.jobUntil(id, [](const JSON& j) { return text(j, "step") == "transcribing"; });
  EXPECT_EQ(text(running, "state"), "running");
  EXPECT_EQ(text(running, "step"), "transcribing");
  EXPECT_FALSE(running.member("reason"));

  // The child leads a session of its own, apart from the server's.
  const pid_t pid = static_cast<pid_t>(*record.get("pid")->asInt());
  // getsid(pid) equal to pid means the child leads its own session; comparing with getsid(0) shows
  // it is not in the test's session.
  EXPECT_EQ(::getsid(pid), pid);
  EXPECT_NE(::getsid(pid), ::getsid(0));

  std::ofstream(folder / "release") << "";
  // Creating the release file lets the held script go on, so from here the wait is for done.
  JSON done = h.finished(id);
  EXPECT_EQ(text(done, "state"), "done") << writeJSON(done);
  EXPECT_EQ(text(done, "step"), "done");
  EXPECT_EQ(text(done, "meeting_id"), meetingID);
  EXPECT_EQ(text(done, "next"), "Call get_meeting with meeting_id");
  ASSERT_TRUE(done.member("index_meetings"));
  EXPECT_EQ(*done.member("index_meetings"), JSON(5));
  EXPECT_TRUE(done.member("updated_at")->isString());

  // The script ran in the checkout with its output in job.log.
  const std::string log = h.home.read(fs::relative(folder / "job.log", h.home.path()).string());
  // The log line shows the script's working directory was the fixture checkout from pipelineEnv.
  EXPECT_NE(
      log.find("cwd " + std::string(QUILL_SOURCE_DIR) + "/tests/VeltoMCP/fixtures/checkout\n"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("step done\n"), std::string::npos) << log;
}

TEST_F(JobsToolTest, FailedAndVanishedScriptsReadAsFailedWithAdvice) {
  // Every failed case expects the same retry advice in next.
  const std::string retry =
      "Fix the cause named in detail or log_tail, then call process_recording again";
  // The reason given when the script ended without writing a status.
  const std::string reason =
      "The pipeline process exited without a status. Most likely it could not start (python, "
      "ffmpeg or key missing)";
  struct Case {
    const char* name;
    std::string audio;
    Environment env;
    std::string step;
    std::optional<std::string> detail;
    std::optional<std::string> reason;
    std::string inLog;
  };
  // Both the key is removed and the interpreter points nowhere. Unlike the last test, where only
  // the interpreter is wrong, the call still starts a job and the failure shows later in the log.
  Environment noKey = JobsHarness::pipelineEnv();
  noKey.erase("ELEVENLABS_API_KEY");
  noKey["VELTO_PIPELINE_PYTHON"] = "/no/such/python3";
  for (const Case& c : std::initializer_list<Case>{
           {"script gives up", "fail-talk.wav", JobsHarness::pipelineEnv(), "failed",
            "speech-to-text refused the key", std::nullopt, "step failed"},
           {"script dies without a status", "crash-talk.wav", JobsHarness::pipelineEnv(),
            "starting", std::nullopt, reason, "RuntimeError: fixture crashed before any status"},
           // Without the key the login shell starts; the missing interpreter shows later.
           {"login shell cannot run the interpreter", "talk.wav", noKey, "starting", std::nullopt,
            reason, "/no/such/python3"},
       }) {
    SCOPED_TRACE(c.name);
    JobsHarness h(c.env);
    JSON started = h.start(c.audio);
    ASSERT_EQ(text(started, "state"), "running") << writeJSON(started);
    JSON failed = h.finished(text(started, "job_id"));
    EXPECT_EQ(text(failed, "state"), "failed") << writeJSON(failed);
    EXPECT_EQ(text(failed, "step"), c.step);
    EXPECT_EQ(text(failed, "next"), retry);
    EXPECT_EQ(text(failed, "detail"), c.detail.value_or("<none>"));
    EXPECT_EQ(text(failed, "reason"), c.reason.value_or("<none>"));
    ASSERT_TRUE(failed.member("log_tail") && failed.member("log_tail")->isArray());
    std::string tail;
    // log_tail is an array of lines, joined back with line feeds to search for the expected text.
    for (const JSON& piece : *failed.member("log_tail")->asArray())
      tail += *piece.asString() + "\n";
    EXPECT_NE(tail.find(c.inLog), std::string::npos) << tail;
  }
}

TEST_F(JobsToolTest, AnInterpreterThatCannotStartFailsTheCall) {
  Environment env = JobsHarness::pipelineEnv();
  env["VELTO_PIPELINE_PYTHON"] = "/no/such/python3";
  JobsHarness h(env);
  // With the key present, a missing interpreter fails the call at once, and the message ends with
  // the system's text for the failed start.
  EXPECT_EQ(h.start("talk.wav"),
            JSON("Error executing tool process_recording: could not start /no/such/python3: No "
                 "such file or directory"));
  // No job record is written and the meeting folder made for the job is removed again.
  EXPECT_FALSE(fs::exists(h.home.path() / "jobs"));
  // The recordings folder still exists but is empty.
  EXPECT_EQ(
      std::distance(fs::directory_iterator(h.home.path() / "recordings"), fs::directory_iterator()),
      0);
}

}  // namespace
}  // namespace velto
