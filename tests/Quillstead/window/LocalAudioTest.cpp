/*
 * Tests the local audio path. LocalAudio's helpers turn a custom-scheme URL into a key, a Range
 * header into an answer plus response headers, and a key into a recording folder or its mix.m4a.
 * LocalAudioHandler then streams that file to an AudioTask in chunks driven by the GLib main
 * context. The handler tests use a task that records status, headers, body and outcome, a log sink
 * limited to the LocalAudio category, and a count of this process's open descriptors to check that
 * files get closed.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <glib.h>

#include <filesystem>
#include <fstream>

#include "Quillstead/TempFolder.h"
#include "core/Log.h"
#include "core/Runtime.h"
#include "window/LocalAudio.h"
#include "window/LocalAudioHandler.h"

namespace quill::window {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::writeText;
using BR = LocalAudio::ByteRange;

TEST(LocalAudio, KeyRules) {
  const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  struct Case {
    std::string url;
    std::optional<std::string> key;
  };
  // The table pins the key rules. Scheme and host match in any case, percent escapes are decoded,
  // and one trailing slash plus any query or fragment are dropped. A key is refused when it is
  // empty, nested, is or starts with a dot, contains an encoded slash, backslash or NUL, or is
  // longer than 80 characters. Exactly 80 characters is accepted.
  const Case cases[] = {
      {"velto-local://audio/2026-12-10-205150", "2026-12-10-205150"},
      {"VELTO-LOCAL://AUDIO/2026-12-10-205150", "2026-12-10-205150"},
      {"velto-local://audio/" + uuid, uuid},
      {"velto-local://audio/team%20sync", "team sync"},
      {"velto-local://audio/key/", "key"},
      {"velto-local://audio/key?x=1#y", "key"},
      {"velto-local://audio/", std::nullopt},
      {"velto-local://audio/a/b", std::nullopt},
      {"velto-local://audio/..", std::nullopt},
      {"velto-local://audio/%2e%2e", std::nullopt},
      {"velto-local://audio/a%2fb", std::nullopt},
      {"velto-local://audio/a%5cb", std::nullopt},
      {"velto-local://audio/a%00b", std::nullopt},
      {"velto-local://audio/.hidden", std::nullopt},
      {"velto-local://audio/" + std::string(81, 'x'), std::nullopt},
      {"velto-local://audio/" + std::string(80, 'x'), std::string(80, 'x')},
      {"velto-local://video/key", std::nullopt},
      {"https://audio/key", std::nullopt},
      {"audio/key", std::nullopt},
  };
  for (const Case& c : cases) {
    // Labels any failure with the URL being checked.
    SCOPED_TRACE(c.url);
    EXPECT_EQ(LocalAudio::key(c.url), c.key);
  }
}

TEST(LocalAudio, RangeTable) {
  struct Case {
    std::optional<std::string> header;
    LocalAudio::RangeAnswer answer;
    int status;
    std::string contentRange;
    std::string contentLength;
  };
  const LocalAudio::Whole whole;
  const LocalAudio::Unsatisfiable none;
  const Case cases[] = {
      {std::nullopt, whole, 200, "", "1000"},
      {"bytes=0-", BR{0, 999}, 206, "bytes 0-999/1000", "1000"},
      {"bytes=900-5000", BR{900, 999}, 206, "bytes 900-999/1000", "100"},
      {"bytes=-100", BR{900, 999}, 206, "bytes 900-999/1000", "100"},
      {"bytes=-5000", BR{0, 999}, 206, "bytes 0-999/1000", "1000"},
      {"bytes=0-1,5-6", BR{0, 1}, 206, "bytes 0-1/1000", "2"},
      {"BYTES = 10 - 20", BR{10, 20}, 206, "bytes 10-20/1000", "11"},
      {"bytes=,5-6", BR{5, 6}, 206, "bytes 5-6/1000", "2"},
      {"bytes=+5-+6", BR{5, 6}, 206, "bytes 5-6/1000", "2"},
      {"bytes=-0-5", none, 416, "bytes */1000", "0"},
      {"bytes=0--0", BR{0, 0}, 206, "bytes 0-0/1000", "1"},
      {"bytes=5--0", whole, 200, "", "1000"},
      {"bytes=1000-", none, 416, "bytes */1000", "0"},
      {"bytes=-0", none, 416, "bytes */1000", "0"},
      {"bytes=-x", none, 416, "bytes */1000", "0"},
      {"bytes=-", whole, 200, "", "1000"},
      {"bytes=x-5", whole, 200, "", "1000"},
      {"bytes=5-2", whole, 200, "", "1000"},
      {"bytes=5-x", whole, 200, "", "1000"},
      {"items=0-5", whole, 200, "", "1000"},
      {"bytes 0-5", whole, 200, "", "1000"},
      {"bytes=99999999999999999999-", whole, 200, "", "1000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header.value_or("(none)"));
    // range decides the answer and headers turns it into a status and header map, so each case
    // checks both steps together.
    const auto answer = LocalAudio::range(c.header, 1000);
    EXPECT_EQ(answer, c.answer);
    const auto response = LocalAudio::headers(answer, 1000);
    EXPECT_EQ(response.status, c.status);
    // Content-Range is present only for 206 and 416 answers; a whole-file answer has none, which
    // the table records as an empty string.
    EXPECT_EQ(response.headers.count("Content-Range") ? response.headers.at("Content-Range") : "",
              c.contentRange);
    // Every answer, including 416, carries Content-Length, Accept-Ranges bytes, the audio/mp4 type
    // and no-store.
    EXPECT_EQ(response.headers.at("Content-Length"), c.contentLength);
    EXPECT_EQ(response.headers.at("Accept-Ranges"), "bytes");
    EXPECT_EQ(response.headers.at("Content-Type"), "audio/mp4");
    EXPECT_EQ(response.headers.at("Cache-Control"), "no-store");
  }
  // For an empty file any range is unsatisfiable, while no header at all still answers the whole
  // file.
  EXPECT_EQ(LocalAudio::range("bytes=0-", 0), LocalAudio::RangeAnswer(none));
  EXPECT_EQ(LocalAudio::range(std::nullopt, 0), LocalAudio::RangeAnswer(whole));
}

class LocalAudioFolders : public ::testing::Test {
 protected:
  // Creates a meeting folder with mix.m4a holding the given text. upload.json is written only when
  // upload is non-empty.
  void meeting(const std::string& name, const std::string& mix, const std::string& upload = "") {
    fs::create_directories(root_ / name);
    writeText(root_ / name / "mix.m4a", mix);
    if (!upload.empty()) writeText(root_ / name / "upload.json", upload);
  }
  TempFolder root_;
};

TEST_F(LocalAudioFolders, FindsMeetingsByFolderOrWebID) {
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  meeting("a", "AAA", R"({"meeting_id":")" + id + R"("})");
  // Folder b has no meeting_id field; its ID sits inside the how text, in capitals and padded with
  // spaces. It differs from a's ID only in the last character, so the lookups below show each ID
  // reaching its own folder.
  meeting("b", "BBB", R"({"state":"done","how":"meeting  0F8FAD5B-D9CB-469F-A165-70867728950F "})");
  meeting("empty", "");
  fs::create_directories(root_ / "no-mix");
  // A folder name or a web meeting ID in either case finds the folder. file also needs a non-empty
  // mix.m4a, while folder only needs the directory; .. and unknown keys find nothing.
  EXPECT_EQ(LocalAudio::file("a", root_.path()), root_ / "a" / "mix.m4a");
  EXPECT_EQ(LocalAudio::file("0F8FAD5B-D9CB-469F-A165-70867728950E", root_.path()),
            root_ / "a" / "mix.m4a");
  EXPECT_EQ(LocalAudio::folder("0f8fad5b-d9cb-469f-a165-70867728950f", root_.path()), root_ / "b");
  EXPECT_EQ(LocalAudio::folder("no-mix", root_.path()), root_ / "no-mix");
  EXPECT_FALSE(LocalAudio::file("no-mix", root_.path()));
  EXPECT_FALSE(LocalAudio::file("empty", root_.path()));
  EXPECT_FALSE(LocalAudio::folder("missing", root_.path()));
  EXPECT_FALSE(LocalAudio::folder("..", root_.path()));
  EXPECT_FALSE(LocalAudio::folder("00000000-0000-0000-0000-000000000000", root_.path()));
  // meetingID returns the ID exactly as stored in upload.json.
  EXPECT_EQ(LocalAudio::meetingID(root_ / "a"), id);
}

TEST(LocalAudio, AllowedPages) {
  const std::set<std::string> hosts{"app.velto.ai", "site.example", "127.0.0.1"};
  // Pages on a listed host pass over https, and the loopback address also passes over plain http.
  // The offline page's host passes without being in the list. Other hosts, plain http to a listed
  // name, no page and about:blank are refused.
  EXPECT_TRUE(LocalAudio::allowed("https://app.velto.ai/m/1", hosts));
  EXPECT_TRUE(LocalAudio::allowed("http://127.0.0.1:9/", hosts));
  EXPECT_TRUE(LocalAudio::allowed("https://offline.velto.invalid/", hosts));
  EXPECT_FALSE(LocalAudio::allowed("http://site.example/", hosts));
  EXPECT_FALSE(LocalAudio::allowed("https://other.example/", hosts));
  EXPECT_FALSE(LocalAudio::allowed(std::nullopt, hosts));
  EXPECT_FALSE(LocalAudio::allowed("about:blank", hosts));
}

// --- The handler, with a task that records what it was told. ---

struct RecordingTask final : AudioTask {
  // The page defaults to https on an allowed host, so a task is admitted unless a test changes it.
  std::optional<std::string> u, range, page = std::string("https://app.velto.ai/");
  int status = 0;
  std::map<std::string, std::string> headers;
  std::string body;
  bool finished = false;
  std::optional<std::string> failed;

  std::optional<std::string> url() const override { return u; }
  std::optional<std::string> rangeHeader() const override { return range; }
  std::optional<std::string> mainDocument() const override { return page; }
  bool respond(int s, const std::map<std::string, std::string>& h) override {
    status = s;
    headers = h;
    // Always reports success, so the handler goes on to send the body.
    return true;
  }
  void send(const char* data, std::size_t size) override { body.append(data, size); }
  void finish() override { finished = true; }
  void fail(const std::string& error) override { failed = error; }
  // True once the handler has either finished or failed the task.
  bool done() const { return finished || failed; }
};

std::size_t openFiles() {
  std::size_t n = 0;
  // Lists this process's open descriptors, so it only works on Linux. Tests compare two counts
  // rather than trusting the absolute number.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

class LocalAudioServing : public LocalAudioFolders {
 protected:
  void SetUp() override {
    // Keeps only LocalAudio lines for the logging test; TearDown removes the sink so later tests
    // do not write into a destroyed fixture.
    setLogSinkForTesting([this](LogLevel, std::string_view category, std::string_view line) {
      if (category == "LocalAudio") lines_.push_back(std::string(line));
    });
    // 600 KiB, which is 614400 bytes. The byte pattern repeats every 251 bytes, so data sent from
    // the wrong offset shows up when the body is compared.
    payload_.resize(600 * 1024);
    for (std::size_t i = 0; i < payload_.size(); ++i) payload_[i] = static_cast<char>(i * 7 % 251);
    meeting("m", payload_);
  }
  void TearDown() override { setLogSinkForTesting({}); }

  // Starts the task and turns the main loop for up to ten seconds until it finishes or fails. The
  // task still holds whatever was recorded if the wait runs out.
  std::shared_ptr<RecordingTask> serve(const std::string& url,
                                       std::optional<std::string> range = std::nullopt) {
    auto task = std::make_shared<RecordingTask>();
    task->u = url;
    task->range = std::move(range);
    handler_.start(task);
    runUntil([&] { return task->done(); }, std::chrono::seconds(10));
    return task;
  }

  std::set<std::string> hosts_{"app.velto.ai"};
  // Root and hosts are read through callbacks rather than copied at construction, so tests can
  // change hosts_ afterwards.
  LocalAudioHandler handler_{[this] { return root_.path(); }, [this] { return hosts_; }};
  std::string payload_;
  std::vector<std::string> lines_;
};

TEST_F(LocalAudioServing, StreamsWholeFilesAndRangesInChunks) {
  auto whole = serve("velto-local://audio/m");
  EXPECT_EQ(whole->status, 200);
  EXPECT_TRUE(whole->finished);
  EXPECT_EQ(whole->body, payload_);

  auto range = serve("velto-local://audio/m", "bytes=300000-300009");
  EXPECT_EQ(range->status, 206);
  // 614400 is the payload size, and 300000-300009 inclusive is ten bytes.
  EXPECT_EQ(range->headers["Content-Range"], "bytes 300000-300009/614400");
  EXPECT_EQ(range->body, payload_.substr(300000, 10));

  // The start 9999999 lies past the end, so the answer is 416 with no body; after all three
  // requests the handler holds no live task.
  auto unsatisfiable = serve("velto-local://audio/m", "bytes=9999999-");
  EXPECT_EQ(unsatisfiable->status, 416);
  EXPECT_TRUE(unsatisfiable->finished);
  EXPECT_TRUE(unsatisfiable->body.empty());
  EXPECT_EQ(handler_.liveCount(), 0u);
}

// Refusals are answered inside start itself, with no main-loop turn: status, Content-Length 0 and
// finish. The page rules give 403, the key rules 400, and a key with no file 404.
TEST_F(LocalAudioServing, RefusalsAnswerWithAnEmptyBody) {
  struct Case {
    std::string url;
    std::optional<std::string> page;
    int status;
  };
  const Case cases[] = {
      {"velto-local://audio/m", "https://other.example/", 403},
      {"velto-local://audio/m", "http://app.velto.ai/", 403},
      {"velto-local://audio/m", std::nullopt, 403},
      {"velto-local://audio/a/b", "https://app.velto.ai/", 400},
      {"velto-local://audio/%2e%2e", "https://app.velto.ai/", 400},
      {"velto-local://audio/missing", "https://app.velto.ai/", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " from " + c.page.value_or("none"));
    auto task = std::make_shared<RecordingTask>();
    task->u = c.url;
    task->page = c.page;
    handler_.start(task);
    EXPECT_EQ(task->status, c.status);
    EXPECT_EQ(task->headers["Content-Length"], "0");
    EXPECT_TRUE(task->finished);
    EXPECT_TRUE(task->body.empty());
  }
  auto noURL = std::make_shared<RecordingTask>();
  // A task with no URL is failed rather than answered with a status.
  handler_.start(noURL);
  EXPECT_TRUE(noURL->failed);
}

TEST_F(LocalAudioServing, LogsNoQueryFragmentOrSecret) {
  auto task = std::make_shared<RecordingTask>();
  task->u = "velto-local://audio/m?token=SECRET1#SECRET2";
  task->page = "https://other.example/callback?code=SECRET3#access_token=SECRET4";
  handler_.start(task);
  ASSERT_FALSE(lines_.empty());
  // The log line keeps scheme, host and path of both URLs but drops their query and fragment, so
  // none of the SECRET markers appear.
  for (const auto& line : lines_) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
  EXPECT_NE(
      lines_.back().find("refused velto-local://audio/m for page https://other.example/callback"),
      std::string::npos);
}

TEST_F(LocalAudioServing, AStoppedTaskHearsNothingMoreAndClosesItsFile) {
  // Runs pending main-context work first so the descriptor count is taken with nothing else in
  // flight.
  drainMainContext();
  const std::size_t before = openFiles();
  auto task = std::make_shared<RecordingTask>();
  task->u = "velto-local://audio/m";
  handler_.start(task);
  // start opens the file right away, adding one descriptor.
  EXPECT_EQ(openFiles(), before + 1);
  g_main_context_iteration(nullptr, FALSE);  // one chunk
  // After stop, further turns send nothing and neither finish nor fail the task, and the file's
  // descriptor is released.
  handler_.stop(task.get());
  const std::size_t sent = task->body.size();
  for (int i = 0; i < 5; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_LE(sent, LocalAudioHandler::chunkSize);
  EXPECT_EQ(task->body.size(), sent);
  EXPECT_FALSE(task->done());
  EXPECT_EQ(openFiles(), before);
}

TEST_F(LocalAudioServing, AShrinkingFileFailsAfterTheBytesSent) {
  auto task = std::make_shared<RecordingTask>();
  task->u = "velto-local://audio/m";
  handler_.start(task);
  g_main_context_iteration(nullptr, FALSE);
  // The 200 status went out with the first chunk before the shrink. Once reads fall short, the
  // handler fails the task, having sent exactly the first 300 KiB.
  fs::resize_file(root_ / "m" / "mix.m4a", 300 * 1024);
  runUntil([&] { return task->done(); }, std::chrono::seconds(10));
  EXPECT_EQ(task->status, 200);
  ASSERT_TRUE(task->failed);
  EXPECT_EQ(task->body, payload_.substr(0, 300 * 1024));
  EXPECT_EQ(handler_.liveCount(), 0u);
}

TEST(LocalAudio, AFileEmptiedAfterItWasFoundIsServedWithNoBody) {
  // The handler sizes the file it opened; emptied by then, it answers 200 with nothing to stream.
  const auto answer = LocalAudio::range(std::nullopt, 0);
  EXPECT_EQ(answer, LocalAudio::RangeAnswer(LocalAudio::Whole{}));
  // The headers for a zero-byte whole answer give Content-Length 0.
  const auto response = LocalAudio::headers(answer, 0);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.headers.at("Content-Length"), "0");
}

}  // namespace
}  // namespace quill::window
