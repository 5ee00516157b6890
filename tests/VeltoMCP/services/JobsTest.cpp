/*
 * Tests Jobs, which starts the recording pipeline as a child process and reports how it is going.
 * processRecording checks the request, claims a meeting folder with a session.json, spawns the
 * pipeline and writes a job record under jobs/. getJob reads that record, the folder's status.json
 * and job.log, and asks a process check whether the child still runs, then builds the answer a
 * client sees. The fixture gives Jobs a fake spawner and a fake process check that record their
 * calls, so argv, working folder, log path and stamp can be compared against a fixed clock value.
 * A few tests use real children through spawnPipeline and isAlive instead.
 */
#include "services/Jobs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "../TestFiles.h"
#include "services/StoreError.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

using velto::testing::readFile;
using velto::testing::writeFile;

// One recorded call of the fake spawner: the command line, working folder and log path it was
// given.
struct SpawnCall {
  std::vector<std::string> argv;
  fs::path cwd;
  fs::path log;
};

// A data home, a checkout with the script, an audio file, and a Jobs whose spawning and
// process check are recorded fakes.
class JobsTest : public ::testing::Test {
 protected:
  // The data home is only named here, not created, so tests can see whether a request wrote
  // anything; the checkout gets an empty script and the user folder an audio file.
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("velto-jobs-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    home_ = root_ / "home";
    checkout_ = root_ / "checkout";
    writeFile(checkout_ / "pipeline/process_meeting.py", "");
    writeFile(root_ / "user/Talk.MP3", "audio");
    // HOME is what "~" in a request expands to; VELTO_REPO and VELTO_PIPELINE_PYTHON fix the
    // checkout and the interpreter, and the key keeps the spawn direct.
    env_ = {{"HOME", (root_ / "user").string()},
            {"VELTO_REPO", checkout_.string()},
            {"VELTO_PIPELINE_PYTHON", "/opt/py/bin/python3"},
            {"ELEVENLABS_API_KEY", "key"}};
  }
  void TearDown() override { fs::remove_all(root_); }

  // Builds a new Jobs for each call, so state carries over only through the files and the
  // fixture's recorders; program_ is the path Jobs searches upward from for a checkout.
  Jobs jobs() {
    return Jobs(
        Config{home_, env_},
        [this](const std::vector<std::string>& argv, const fs::path& cwd, const fs::path& log) {
          spawns_.push_back({argv, cwd, log});
          // Every fake spawn reports pid 4242 and a fixed stamp, so a test can check what gets
          // stored and passed back to the process check.
          return JobProcess{4242, ProcessStamp{"boot", 99}};
        },
        [this](const JobProcess& p) {
          checked_.push_back(p);
          // alive_ lets each test choose what the process check answers.
          return alive_;
        },
        program_);
  }

  JSON start(const std::string& path, std::optional<std::string> title = std::nullopt,
             std::optional<std::string> language = std::nullopt) {
    // processRecording takes the language before the title, the reverse of start's order.
    return jobs().processRecording(path, language, title, std::string("claude-code"), now_);
  }

  fs::path root_, home_, checkout_, program_;
  Environment env_;
  std::vector<SpawnCall> spawns_;
  std::vector<JobProcess> checked_;
  bool alive_ = true;
  // 2026-10-12 15:30:00 UTC; the folder and id texts below are computed in the local zone.
  Clock::time_point now_ = Clock::from_time_t(1791819000);
};

// Every bad request must throw a Value StoreError with the exact message, leave the data home
// uncreated and spawn nothing.
TEST_F(JobsTest, RefusesABadRequestBeforeWritingAnything) {
  // The extensions the pipeline accepts, listed sorted in the error message.
  const std::string kSorted =
      ".aac, .aif, .aiff, .caf, .flac, .m4a, .mov, .mp3, .mp4, .ogg, .opus, .wav, .webm";
  writeFile(root_ / "user/notes.txt", "x");
  writeFile(root_ / "user/README", "x");
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> language;
    Environment envChange;
    std::string message;
  };
  const std::string user = (root_ / "user").string();
  // A file without an extension yields an empty extension text, so that message begins with a
  // space; only "zho" passes the language check, so any other code, in any case, is refused.
  for (const Case& c : std::initializer_list<Case>{
           {"missing file",
            user + "/gone.wav",
            {},
            {},
            "No file at " + user + "/gone.wav. Pass an absolute path to an audio file"},
           {"a folder",
            "~",
            {},
            {},
            "No file at " + user + ". Pass an absolute path to an audio file"},
           {"not audio",
            user + "/notes.txt",
            {},
            {},
            ".txt is not an audio type the pipeline takes (" + kSorted + ")"},
           {"no extension",
            user + "/README",
            {},
            {},
            " is not an audio type the pipeline takes (" + kSorted + ")"},
           {"a NUL byte (the system would take the text file before it)",
            user + "/notes.txt" + std::string(1, '\0') + ".wav",
            {},
            {},
            "The path holds a NUL byte. Pass an absolute path to an audio file"},
           {"language in other case",
            "~/Talk.MP3",
            "ZH",
            {},
            "language 'ZH' is not supported yet: the pipeline always transcribes as Chinese (zho) "
            "and has no language flag"},
           {"other language",
            "~/Talk.MP3",
            "en",
            {},
            "language 'en' is not supported yet: the pipeline always transcribes as Chinese (zho) "
            "and has no language flag"},
           {"checkout without the script",
            "~/Talk.MP3",
            {},
            {{"VELTO_REPO", user}},
            "Pipeline not found: pipeline/process_meeting.py needs the Velto source checkout. Next "
            "step: set VELTO_REPO to the checkout in the MCP client's env, or process the "
            "recording in Quillstead (`quillstead`)"},
       }) {
    SCOPED_TRACE(c.name);
    Environment saved = env_;
    // Applies the case's variable changes on top of the fixture's environment; they are undone
    // after the case.
    for (const auto& [k, v] : c.envChange) env_[k] = v;
    // The program itself lies in a checkout: VELTO_REPO still decides alone.
    program_ = checkout_ / "bin/velto-mcp";
    try {
      start(c.path, std::nullopt, c.language);
      ADD_FAILURE() << "no error";
    } catch (const StoreError& e) {
      EXPECT_EQ(e.kind(), StoreError::Kind::Value);
      EXPECT_EQ(e.message(), c.message);
    }
    env_ = saved;
    // No data home afterwards shows that every check runs before any folder is made.
    EXPECT_FALSE(fs::exists(home_));
    EXPECT_TRUE(spawns_.empty());
  }
}

TEST_F(JobsTest, StartsAJobWithItsFolderSessionAndRecord) {
  JSON result = start("~/Talk.MP3", std::string("Weekly sync"), std::string("zh-TW"));
  // localDay and localStamp format now_ in the machine's time zone, so the expected texts follow
  // that zone.
  const std::string day = localDay(now_);
  const std::string stamp = localStamp(now_);
  // The folder is the local day followed by the title slugged to lowercase with hyphens for
  // spaces.
  const fs::path folder = home_ / "recordings" / (day + "-weekly-sync");

  ASSERT_TRUE(result.isObject());
  const std::string id = result.asObject()->stringValue("job_id").value_or("");
  // The id is "job-", the local time to the second, and six hex digits.
  EXPECT_TRUE(std::regex_match(
      id, std::regex("job-" + formatLocal(now_, "yyyyMMdd-HHmmss") + "-[0-9a-f]{6}")))
      << id;
  EXPECT_EQ(writeJSON(result),
            "{\"job_id\":\"" + id +
                "\",\"state\":\"running\",\"visibility\":\"private\",\"next\":\"Call get_job with "
                "this job_id every 30 to 60 seconds; a one hour meeting takes a few minutes\"}");

  // session.json is indented by one space and has a title member because a title was given.
  EXPECT_EQ(readFile(folder / "session.json"),
            "{\n \"started_at\": \"" + stamp +
                "\",\n \"visibility\": \"private\",\n \"source\": \"mcp:process_recording\",\n "
                "\"title\": \"Weekly sync\"\n}");
  // The record holds the folder, the pid the spawner returned, the creation stamp, the client and
  // a meeting id of "rec-" plus the folder name.
  EXPECT_EQ(readFile(home_ / "jobs" / (id + ".json")),
            "{\n \"id\": \"" + id + "\",\n \"folder\": \"" + folder.string() +
                "\",\n \"pid\": 4242,\n \"created_at\": \"" + stamp +
                "\",\n \"client\": \"claude-code\",\n \"meeting_id\": \"rec-" + day +
                "-weekly-sync\",\n \"visibility\": \"private\"\n}");

  ASSERT_EQ(spawns_.size(), 1u);
  // With the speech key set, the interpreter is run directly with the script, the folder,
  // --import-audio with the resolved audio path, and --no-open.
  EXPECT_EQ(
      spawns_[0].argv,
      (std::vector<std::string>{
          "/opt/py/bin/python3", (checkout_ / "pipeline/process_meeting.py").string(),
          folder.string(), "--import-audio", (root_ / "user/Talk.MP3").string(), "--no-open"}));
  // The child runs in the checkout and writes to job.log in the meeting folder.
  EXPECT_EQ(spawns_[0].cwd, checkout_);
  EXPECT_EQ(spawns_[0].log, folder / "job.log");

  // The child's stamp is kept beside the record, so that get_job can tell it apart from a
  // later process that got the same pid.
  jobs().getJob(
      id, {"private"}, [] { return 0; }, [](const std::string&) { return false; });
  // getJob gave the process check exactly the pid and stamp that the spawner returned.
  ASSERT_EQ(checked_.size(), 1u);
  EXPECT_EQ(checked_[0].pid, 4242);
  EXPECT_EQ(checked_[0].stamp, (ProcessStamp{"boot", 99}));
}

// Temporaries of the notes server's own writers anywhere under `root`.
std::vector<std::string> temporariesUnder(const fs::path& root) {
  // Walks every entry under root and keeps the path, relative to root, of each whose name holds
  // ".tmp-".
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tmp-") != std::string::npos)
      found.push_back(fs::relative(entry.path(), root).string());
  }
  return found;
}

TEST_F(JobsTest, TemporariesOfAWriterKilledBeforeItsRenameAreClearedByTheNextStart) {
  // A file size limit ends the writer with SIGXFSZ in the middle of one temporary's write,
  // as a kill would between the write and the rename. The stamp is made long or short so
  // that the limit falls on the session file, the stamp or the record.
  struct Case {
    const char* name;
    rlim_t limit;
    size_t bootIdLength;
    const char* leftBehind;  // the temporary's target
  };
  for (const Case& c :
       {Case{"session.json", 40, 4, "session.json"}, Case{"the child's stamp", 400, 800, ".pid"},
        Case{"the job record", 200, 4, ".json"}}) {
    SCOPED_TRACE(c.name);
    // The writer runs in a forked child, so the file size limit and the signal it raises end only
    // that child.
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      Jobs killed(
          Config{home_, env_},
          [&](const std::vector<std::string>&, const fs::path&, const fs::path&) {
            // The boot id's length sets how many bytes the stamp file needs, which moves the file
            // that the size limit interrupts.
            return JobProcess{4242, ProcessStamp{std::string(c.bootIdLength, 'b'), 99}};
          },
          [](const JobProcess&) { return true; }, program_);
      fs::create_directories(home_ / "jobs");
      // RLIMIT_FSIZE caps the size any file may reach; writing past it raises SIGXFSZ, whose
      // default action ends the process.
      const rlimit limit{c.limit, c.limit};
      // SIGXFSZ's default action also dumps core, so core files are turned off.
      const rlimit noCore{0, 0};
      if (::setrlimit(RLIMIT_FSIZE, &limit) != 0 || ::setrlimit(RLIMIT_CORE, &noCore) != 0)
        _exit(2);
      try {
        killed.processRecording((root_ / "user/Talk.MP3").string(), std::nullopt,
                                std::string("Weekly sync"), std::string("claude-code"), now_);
      } catch (...) {
        // Exit codes 2, 3 and 4 mark a failed setup, a thrown error and a finished start; each
        // fails the WIFSIGNALED check below, which wants death by the signal.
        _exit(3);
      }
      _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    // Exactly one temporary is left, and its name contains the target the limit interrupted.
    const std::vector<std::string> left = temporariesUnder(home_);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left[0].find(c.leftBehind), std::string::npos) << left[0];

    // A normal start in the parent clears that leftover as part of starting.
    start("~/Talk.MP3");
    EXPECT_EQ(temporariesUnder(home_), std::vector<std::string>{});
  }
}

TEST_F(JobsTest, NamesFoldersAfterTitleOrFileAndNeverReusesOne) {
  const std::string day = localDay(now_);
  struct Case {
    const char* name;
    std::optional<std::string> title;
    std::string folder;
    std::size_t sessionMembers;
  };
  // A file (not a folder) already holding a name counts as taken too.
  writeFile(home_ / "recordings" / (day + "-talk"), "");
  // Cases run in order on one home, so each sees the folders made before it: the repeated title
  // gets -2, " !? " slugs to nothing and falls back to "meeting", and a missing or empty title
  // uses the audio file's lowercased stem and adds no title member, giving 3 session members
  // instead of 4.
  for (const Case& c : std::initializer_list<Case>{
           {"titled", "Weekly sync", day + "-weekly-sync", 4},
           {"same title again", "Weekly sync", day + "-weekly-sync-2", 4},
           {"only punctuation", " !? ", day + "-meeting", 4},
           {"no title: the file's name", std::nullopt, day + "-talk-2", 3},
           {"empty title: the file's name", "", day + "-talk-3", 3},
       }) {
    SCOPED_TRACE(c.name);
    JSON r = start("~/Talk.MP3", c.title);
    const fs::path folder = home_ / "recordings" / c.folder;
    ASSERT_TRUE(fs::is_directory(folder));
    JSONParseResult session = parseJSON(readFile(folder / "session.json"));
    ASSERT_TRUE(session.ok());
    EXPECT_EQ(session.value().asObject()->size(), c.sessionMembers);
    if (c.title && !c.title->empty()) {
      // The title is stored as given, so " !? " keeps its spaces.
      EXPECT_EQ(session.value().asObject()->stringValue("title"), c.title) << "kept untrimmed";
    }
    JSONParseResult record =
        parseJSON(readFile(home_ / "jobs" / (*r.asObject()->stringValue("job_id") + ".json")));
    // The record's meeting_id is "rec-" plus the folder name in every case.
    EXPECT_EQ(record.value().asObject()->stringValue("meeting_id"), "rec-" + c.folder);
  }
}

TEST_F(JobsTest, RunsThroughTheLoginShellWithoutTheSpeechKey) {
  struct Case {
    const char* name;
    std::optional<std::string> key;
    bool viaShell;
  };
  // An empty key counts as missing: both go through the shell.
  for (const Case& c : {Case{"key set", "k", false}, Case{"key empty", "", true},
                        Case{"key missing", std::nullopt, true}}) {
    SCOPED_TRACE(c.name);
    spawns_.clear();
    // Erased first, so the missing case really lacks the variable.
    env_.erase("ELEVENLABS_API_KEY");
    if (c.key) env_["ELEVENLABS_API_KEY"] = *c.key;
    start("~/Talk.MP3", std::nullopt, std::string("zho"));
    ASSERT_EQ(spawns_.size(), 1u);
    const std::vector<std::string>& argv = spawns_[0].argv;
    if (c.viaShell) {
      const std::string shell = loginShell();
      // The shell form is shell, -lic, 'exec "$@"', the shell's base name as $0, then the
      // interpreter and its five arguments, ten in all; -l and -i make the shell read its login
      // and interactive startup files before exec replaces it with the pipeline.
      ASSERT_EQ(argv.size(), 10u);
      EXPECT_EQ(
          std::vector<std::string>(argv.begin(), argv.begin() + 5),
          (std::vector<std::string>{shell, "-lic", "exec \"$@\"",
                                    fs::path(shell).filename().string(), "/opt/py/bin/python3"}));
    } else {
      EXPECT_EQ(argv.front(), "/opt/py/bin/python3");
    }
  }
}

TEST_F(JobsTest, FindsTheCheckoutAboveTheProgramAndItsPython) {
  // Without these variables, the checkout has to be found from the program's own location.
  env_.erase("VELTO_REPO");
  env_.erase("VELTO_PIPELINE_PYTHON");
  struct Case {
    const char* name;
    std::string programUnderCheckout;  // the program's path relative to the checkout
    bool found;
  };
  // The search covers the program's folder and up to five folders above it: "a/b/c/d/e" sits five
  // levels down and is found, while "a/b/c/d/e/f" sits six levels down and is not.
  for (const Case& c : {Case{"in the checkout", "velto-mcp", true},
                        Case{"five levels below", "a/b/c/d/e/velto-mcp", true},
                        Case{"six levels below", "a/b/c/d/e/f/velto-mcp", false}}) {
    SCOPED_TRACE(c.name);
    program_ = checkout_ / c.programUnderCheckout;
    writeFile(program_, "");
    spawns_.clear();
    try {
      start("~/Talk.MP3");
      ASSERT_EQ(spawns_.size(), 1u);
      EXPECT_EQ(spawns_[0].cwd, checkout_);
      EXPECT_TRUE(c.found);
    } catch (const StoreError& e) {
      EXPECT_FALSE(c.found) << e.message();
      // A miss throws the Pipeline not found error, checked here by its prefix.
      EXPECT_EQ(std::string(e.message()).rfind("Pipeline not found", 0), 0u);
    }
  }

  // A symbolic link to the program counts from where the program really lies.
  fs::create_directories(root_ / "bin");
  // The link lies in root_/bin, which has no checkout above it, so a find shows the search starts
  // from the link's target.
  fs::create_symlink(checkout_ / "velto-mcp", root_ / "bin/velto-mcp");
  program_ = root_ / "bin/velto-mcp";
  spawns_.clear();
  start("~/Talk.MP3");
  ASSERT_EQ(spawns_.size(), 1u);
  EXPECT_EQ(spawns_[0].cwd, checkout_);

  // The checkout's own environment comes before any interpreter of the system.
  const fs::path venv = checkout_ / "mcp/.venv/bin/python";
  writeFile(venv, "");
  fs::permissions(venv, fs::perms::owner_all);
  // With no variables set, findPython picks the checkout's mcp/.venv/bin/python once that file
  // exists and is executable.
  EXPECT_EQ(findPython({}, checkout_), venv.string());
  // An explicit VELTO_PIPELINE_PYTHON is returned as given, even though no such program exists.
  EXPECT_EQ(findPython({{"VELTO_PIPELINE_PYTHON", "no such program"}}, checkout_),
            "no such program");
}

TEST_F(JobsTest, ServersStartingJobsAtOnceNeverShareAFolder) {
  // Each thread stands for one server process; all pick the same name at the same moment.
  constexpr int kServers = 4;
  constexpr int kJobsEach = 15;
  std::vector<std::vector<std::string>> folders(kServers);
  std::vector<std::thread> servers;
  for (int s = 0; s < kServers; ++s) {
    servers.emplace_back([&, s] {
      Jobs server(
          Config{home_, env_},
          [](const std::vector<std::string>&, const fs::path&, const fs::path&) {
            // No stamp is returned; these jobs are never checked.
            return JobProcess{4242, std::nullopt};
          },
          [](const JobProcess&) { return true; });
      for (int i = 0; i < kJobsEach; ++i) {
        // All threads use the same audio, title and clock value, so every job asks for the same
        // folder name.
        JSON r = server.processRecording((root_ / "user/Talk.MP3").string(), std::nullopt,
                                         std::string("Weekly sync"), std::nullopt, now_);
        const std::string id = *r.asObject()->stringValue("job_id");
        folders[s].push_back(*parseJSON(readFile(home_ / "jobs" / (id + ".json")))
                                  .value()
                                  .asObject()
                                  ->stringValue("folder"));
      }
    });
  }
  for (std::thread& t : servers) t.join();
  std::set<std::string> distinct;
  for (const auto& list : folders) distinct.insert(list.begin(), list.end());
  // 4 × 15 = 60 jobs must end up in 60 different folders, so claiming a name must hold while
  // separate Jobs instances race for it.
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kServers * kJobsEach));
}

TEST_F(JobsTest, RefusesTextsThatAreNotJobIds) {
  Config config{home_, env_};
  for (const std::string& id :
       std::vector<std::string>{"job-../x", "jobs-1", "abc", "job-a/b", "job-.."}) {
    SCOPED_TRACE(id);
    try {
      jobFile(config, id);
      ADD_FAILURE() << "accepted";
    } catch (const StoreError& e) {
      EXPECT_EQ(e.kind(), StoreError::Kind::Value);
      EXPECT_EQ(e.message(),
                "'" + id + "' is not a job id. Job ids look like job-20261012-153000-ab12cd");
    }
  }
  // A well-formed id maps to jobs/<id>.json under the data home.
  EXPECT_EQ(jobFile(config, "job-20261012-153000-ab12cd"),
            home_ / "jobs" / "job-20261012-153000-ab12cd.json");

  // Text that does not parse and a JSON array both read as an unknown job (Lookup), and the
  // process is never checked for them.
  for (const char* record : {"not json", "[1]"}) {
    writeFile(home_ / "jobs" / "job-broken.json", record);
    try {
      jobs().getJob(
          "job-broken", {"private"}, [] { return 0; }, [](const std::string&) { return false; });
      ADD_FAILURE() << "accepted";
    } catch (const StoreError& e) {
      EXPECT_EQ(e.kind(), StoreError::Kind::Lookup);
      EXPECT_EQ(e.message(), "No job job-broken. Next step: start one with process_recording");
    }
  }
  EXPECT_TRUE(checked_.empty());
}

TEST_F(JobsTest, FollowsAJobFromItsFilesAndProcess) {
  const fs::path folder = home_ / "recordings/2026-10-12-talk";
  const std::string log =
      "line 1\nline 2\nline 3\nline 4\nline 5\nline 6\nline 7\nline 8\n"
      "line 9\nline 10\nline 11\nline 12\nline 13\nline 14\nline 15\nline 16\n";
  const std::string tail =
      "\"log_tail\":[\"line 3\",\"line 4\",\"line 5\",\"line 6\",\"line 7\",\"line 8\",\"line "
      "9\",\"line 10\",\"line 11\",\"line 12\",\"line 13\",\"line 14\",\"line 15\",\"line "
      "16\",\"\"]";
  const std::string head = "{\"job_id\":\"job-1\",";
  const std::string created = "\"created_at\":\"2026-10-12T15:30:00+0000\"";
  const std::string reason =
      "\"reason\":\"The pipeline process exited without a status. Most likely it could not "
      "start (python, ffmpeg or key missing)\"";
  const std::string retry =
      "\"next\":\"Fix the cause named in detail or log_tail, then call process_recording "
      "again\"";
  const std::string note =
      "\"note\":\"This meeting is private; this client sees job status only, never its "
      "content\"";
  struct Case {
    const char* name;
    std::optional<std::string> status;
    bool alive;
    std::vector<std::string> allowed;
    bool inIndex;
    std::string expected;
  };
  // Cases: a status that does not parse counts as none; no status with the process gone means
  // failed with the generic reason; a step with ok false means failed even while the process runs;
  // detail, log_tail and the retry hint go only to clients allowed "private", while others get the
  // note; done adds index_meetings from one rebuild, and the index lookup chooses between next and
  // the missing-source warning.
  for (const Case& c : std::initializer_list<Case>{
           {"no status yet, running",
            std::nullopt,
            true,
            {"private"},
            false,
            head + "\"state\":\"running\",\"step\":\"starting\",\"updated_at\":null," + created +
                "}"},
           {"half-written status counts as none",
            "{\"step\":\"tra",
            true,
            {"private"},
            false,
            head + "\"state\":\"running\",\"step\":\"starting\",\"updated_at\":null," + created +
                "}"},
           {"process gone without a status",
            std::nullopt,
            false,
            {"private"},
            false,
            head + "\"state\":\"failed\",\"step\":\"starting\",\"updated_at\":null," + created +
                "," + reason + "," + tail + "," + retry + "}"},
           {"gone, seen by a client without private",
            std::nullopt,
            false,
            {"shared"},
            false,
            head + "\"state\":\"failed\",\"step\":\"starting\",\"updated_at\":null," + created +
                "," + reason + "," + note + "}"},
           {"script says failed, with a detail",
            "{\"step\":\"failed\",\"ok\":false,\"at\":7,\"detail\":{\"why\":\"key\"}}",
            false,
            {"private"},
            false,
            head + "\"state\":\"failed\",\"step\":\"failed\",\"updated_at\":7," + created +
                ",\"detail\":{\"why\":\"key\"}," + tail + "," + retry + "}"},
           {"a step not ok while still running",
            "{\"step\":\"upload\",\"ok\":false,\"detail\":\"\"}",
            true,
            {"private"},
            false,
            head + "\"state\":\"failed\",\"step\":\"upload\",\"updated_at\":null," + created + "," +
                tail + "," + retry + "}"},
           {"running step",
            "{\"step\":\"transcribing\",\"ok\":true,\"at\":\"t1\",\"detail\":\"half\"}",
            true,
            {"private"},
            false,
            head + "\"state\":\"running\",\"step\":\"transcribing\",\"updated_at\":\"t1\"," +
                created + ",\"detail\":\"half\"}"},
           {"done and indexed",
            "{\"step\":\"done\",\"at\":\"t2\"}",
            false,
            {"private"},
            true,
            head + "\"state\":\"done\",\"step\":\"done\",\"updated_at\":\"t2\"," + created +
                ",\"meeting_id\":\"rec-2026-10-12-talk\",\"next\":\"Call get_meeting with "
                "meeting_id\",\"index_meetings\":12}"},
           {"done but not in the index",
            "{\"step\":\"done\",\"at\":\"t2\"}",
            true,
            {"private"},
            false,
            head + "\"state\":\"done\",\"step\":\"done\",\"updated_at\":\"t2\"," + created +
                ",\"meeting_id\":\"rec-2026-10-12-talk\",\"warning\":\"Processing finished but "
                "the meeting is not in the index. Most likely mcp-config.json has no recordings "
                "source; add {\\\"type\\\":\\\"recordings\\\",\\\"glob\\\":\\\"" +
                (home_ / "recordings").string() +
                "/*/notes.json\\\",\\\"visibility\\\":\\\"private\\\"} to the "
                "\\\"sources\\\" of " + (home_ / "mcp-config.json").string() +
                " and call again\","
                "\"index_meetings\":12}"},
           {"done, seen without private",
            "{\"step\":\"done\",\"at\":\"t2\"}",
            false,
            {"shared", "work"},
            true,
            head + "\"state\":\"done\",\"step\":\"done\",\"updated_at\":\"t2\"," + created + "," +
                note + ",\"index_meetings\":12}"},
       }) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home_);
    // The pid is written as 4242.0: a whole number in floating form is still taken as the pid.
    writeFile(home_ / "jobs/job-1.json",
              "{\"id\":\"job-1\",\"folder\":\"" + folder.string() +
                  "\",\"pid\":4242.0,\"created_at\":\"2026-10-12T15:30:00+0000\",\"client\":null,"
                  "\"meeting_id\":\"rec-2026-10-12-talk\",\"visibility\":\"private\"}");
    writeFile(folder / "job.log", log);
    // status.json is written only when the case has one.
    if (c.status) writeFile(folder / "status.json", *c.status);
    alive_ = c.alive;
    checked_.clear();
    int rebuilds = 0;
    JSON r = jobs().getJob(
        "job-1", c.allowed,
        [&] {
          ++rebuilds;
          return 12;
        },
        [&](const std::string& id) { return c.inIndex && id == "rec-2026-10-12-talk"; });
    EXPECT_EQ(writeJSON(r), c.expected);
    // getJob checks the process exactly once, even when the status already says done.
    ASSERT_EQ(checked_.size(), 1u) << "the process is tested exactly once";
    EXPECT_EQ(checked_[0].pid, 4242);
    // The record has no stamp, so the check receives none.
    EXPECT_FALSE(checked_[0].stamp) << "no stamp was recorded for this job";
    const bool done = c.status && c.status->find("\"done\"") != std::string::npos;
    // Only a done status triggers an index rebuild, and only one.
    EXPECT_EQ(rebuilds, done ? 1 : 0);
  }
}

TEST_F(JobsTest, DamagedPidsAreNeverSignalled) {
  const fs::path folder = home_ / "recordings/x";
  // Values at or below 1, 2^32 which lies outside the 32-bit range, a string, null and a huge
  // float must all give a failed job.
  for (const std::string& pid :
       std::vector<std::string>{"0", "-1", "1", "4294967296", "\"12\"", "null", "1e20"}) {
    SCOPED_TRACE(pid);
    writeFile(home_ / "jobs/job-1.json",
              "{\"folder\":\"" + folder.string() + "\",\"pid\":" + pid + "}");
    checked_.clear();
    // The real check: nothing at or below 1 (init, a process group, every process) and
    // nothing outside the 32-bit range is taken for the job's process.
    Jobs real(Config{home_, env_}, nullptr, &isAlive);
    JSON r = real.getJob(
        "job-1", {"private"}, [] { return 0; }, [](const std::string&) { return false; });
    EXPECT_EQ(r.asObject()->stringValue("state"), "failed");
  }
}

TEST_F(JobsTest, AStartThatFailsLeavesNothingRunningAndNothingBehind) {
  // The child is real so that ending it can be seen; the job records cannot be written
  // (a file stands where their folder goes, as a full disk would refuse them).
  fs::create_directories(home_);
  // A plain file named jobs stands where the jobs folder goes, so the record cannot be written.
  writeFile(home_ / "jobs", "in the way");
  std::optional<JobProcess> child;
  Jobs realChild(
      Config{home_, env_},
      [&](const std::vector<std::string>&, const fs::path& cwd, const fs::path& log) {
        child = spawnPipeline({"/bin/sleep", "60"}, cwd, log);
        return *child;
      },
      [](const JobProcess&) { return true; }, program_);
  // The filesystem_error from writing the record reaches the caller after the cleanup.
  EXPECT_THROW(realChild.processRecording("~/Talk.MP3", std::nullopt, std::nullopt,
                                          std::string("claude-code"), now_),
               fs::filesystem_error);
  ASSERT_TRUE(child);
  // Signal 0 fails with ESRCH, so the child was killed and reaped.
  EXPECT_EQ(::kill(child->pid, 0), -1) << "the untracked child was ended and collected";
  EXPECT_EQ(errno, ESRCH);
  EXPECT_TRUE(fs::is_empty(home_ / "recordings")) << "its meeting folder is gone";
  // The file that blocked the folder is left untouched.
  EXPECT_EQ(readFile(home_ / "jobs"), "in the way");

  // A child that cannot start: the folder made for it goes too.
  fs::remove(home_ / "jobs");
  Jobs noChild(
      Config{home_, env_},
      [](const std::vector<std::string>&, const fs::path&, const fs::path&) -> JobProcess {
        // A spawner that throws stands for a pipeline program that cannot start.
        throw StoreError::value("could not start /opt/py/bin/python3: No such file or directory");
      },
      [](const JobProcess&) { return false; }, program_);
  EXPECT_THROW(noChild.processRecording("~/Talk.MP3", std::nullopt, std::nullopt,
                                        std::string("claude-code"), now_),
               StoreError);
  EXPECT_TRUE(fs::is_empty(home_ / "recordings"));
  // No jobs folder exists after a start whose child never ran.
  EXPECT_FALSE(fs::exists(home_ / "jobs"));
}

TEST(JobProcessCheck, TellsTheJobsOwnProcessFromOthers) {
  // Pids 0, -1 and 1 never count as a job's process, with or without a stamp.
  EXPECT_FALSE(isAlive({0, std::nullopt}));
  EXPECT_FALSE(isAlive({-1, std::nullopt}));
  EXPECT_FALSE(isAlive({1, std::nullopt}));

  // A running child of ours, with the stamp taken at its start.
  const fs::path dir = fs::temp_directory_path() / ("velto-alive-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // spawnPipeline records the child's stamp when it starts it.
  JobProcess child = spawnPipeline({"/bin/sleep", "30"}, dir, dir / "log");
  ASSERT_TRUE(child.stamp);
  EXPECT_TRUE(isAlive(child));
  // With no stamp, only the pid is checked.
  EXPECT_TRUE(isAlive({child.pid, std::nullopt}));

  // Another program that has been given the recorded pid: the stamp no longer matches.
  ProcessStamp other = *child.stamp;
  // A stamp that differs in start ticks or boot id marks another run of that pid, which counts as
  // not alive.
  other.startTicks += 1;
  EXPECT_FALSE(isAlive({child.pid, other}));
  other = *child.stamp;
  other.bootID = "an earlier boot";
  EXPECT_FALSE(isAlive({child.pid, other}));

  // The same child once it has ended: collected by the check, dead from then on.
  ::kill(child.pid, SIGTERM);
  // Polls until the child is a zombie or has no stamp any more.
  while (!isZombie(child.pid) && processStamp(child.pid)) {
    // Wait for the condition rather than a fixed time: the kernel marks it promptly.
    ::usleep(1000);
  }
  // isAlive reaps a zombie child of the test, so the waitpid after it finds no child and returns
  // -1.
  EXPECT_FALSE(isAlive(child));
  EXPECT_EQ(::waitpid(child.pid, nullptr, WNOHANG), -1) << "already collected";
  EXPECT_FALSE(isAlive(child));

  // A process that is not our child is alive while signal 0 reaches it.
  EXPECT_TRUE(isAlive({static_cast<std::int32_t>(::getppid()), std::nullopt}));
  fs::remove_all(dir);
}

TEST(JobProcessCheck, SpawnFailureNamesTheProgram) {
  try {
    spawnPipeline({"/no/such/python"}, "/", "/dev/null");
    ADD_FAILURE() << "started";
  } catch (const StoreError& e) {
    EXPECT_EQ(e.kind(), StoreError::Kind::Value);
    // The message is "could not start ", the program, and the system's text for the error.
    EXPECT_EQ(e.message(), "could not start /no/such/python: No such file or directory");
  }
}

}  // namespace
}  // namespace velto
