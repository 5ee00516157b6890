// With every debug message on (G_MESSAGES_DEBUG=all), the upload and processing paths, their
// failures included, write no token and no key into a log line or a file.
#include <glib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "../../RunTask.h"
#include "../../TempFolder.h"
#include "BackendStandIn.h"
#include "cloud/AudioUpload.h"
#include "cloud/CloudProcess.h"
#include "cloud/UploadRecord.h"
#include "platform/net/SoupTransport.h"

namespace quill {
namespace {

using test::BackendStandIn;
using testing::runTask;
using Route = BackendStandIn::Route;
using Fault = BackendStandIn::Fault;

// The writer is registered with no user data, so collected lines live in these globals. They are
// guarded because GLib may log from any thread.
std::mutex linesMutex;
std::vector<std::string> lines;

GLogWriterOutput collect(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  // FALSE asks for no terminal colour codes, so each line holds plain text for the substring
  // checks.
  gchar* text = g_log_writer_format_fields(level, fields, count, FALSE);
  {
    std::lock_guard lock(linesMutex);
    lines.emplace_back(text);
  }
  g_free(text);
  // Returning handled keeps GLib from also writing the message elsewhere.
  return G_LOG_WRITER_HANDLED;
}

// Concatenates every regular file under root, so one search finds a secret written to any of them.
std::string everyFileUnder(const std::filesystem::path& root) {
  std::string all;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    all += testing::readText(entry.path());
    all += "\n";
  }
  return all;
}

TEST(Secrecy, NoTokenOrKeyReachesALogLineOrAFile) {
  // Debug messages are dropped unless enabled, and without this setting the test would pass by
  // seeing nothing.
  ASSERT_STREQ(g_getenv("G_MESSAGES_DEBUG"), "all");
  // Once per process; the writer stays for the life of this test binary.
  g_log_set_writer_func(collect, nullptr, nullptr);
  testing::TempFolder root;
  // Points the data home into the temp folder, so files written there are scanned along with
  // everything else under root.
  g_setenv("XDG_DATA_HOME", (root / "data").c_str(), TRUE);

  BackendStandIn::Options options;
  // A distinct key string, so a search for it cannot match anything by chance.
  options.apiKey = "standin-key-must-stay-secret";
  BackendStandIn standIn(options);
  const auto session = standIn.signIn("ada@example.com");
  auto http = makeSoupTransport();
  const auto folder = root / "2026-12-10-205150";
  std::filesystem::create_directories(folder);
  const auto mix = folder / "mix.m4a";
  std::ofstream(mix, std::ios::binary) << std::string(4096, 'a');
  const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  standIn.putMeeting({{"id", id}, {"user_id", session.userID}});

  AudioUpload upload{standIn.baseUrl(), standIn.apiKey(), http};
  CloudProcess process{standIn.baseUrl(), standIn.apiKey(), standIn.baseUrl(), http, nullptr};
  CloudMeta meta;
  meta.meetingID = id;
  meta.title = "Weekly";

  // Successes, refusals and transport failures, recorded the way the app records them.
  auto record = [&](const std::string& what, const std::string& text) {
    // Each outcome is kept three ways: a log line, the audio record and upload.json, with the
    // outcome text as the error.
    UploadRecord::log(what + " folder=" + folder.filename().string() + " " + text);
    UploadRecord::writeAudio(folder, {what, text, std::nullopt});
    UploadRecord::write(folder, "pending", std::nullopt, text);
  };
  auto up = runTask(upload.run(mix, session.userID, id, session.accessToken));
  record("audio upload", up ? *up : up.error().description);
  // An expired token, a dropped connection, a redirect to another host and a server error are each
  // set on the storage route before one upload, and each failure text is recorded.
  for (const Fault& fault : {Fault::jwtExpired(), Fault{.dropBeforeHeaders = true},
                             Fault{.redirectTo = "https://elsewhere.example/"},
                             Fault::answer(500, R"({"message":"boom"})")}) {
    standIn.fault(Route::storage, fault);
    auto failed = runTask(process.uploadAudio(mix, session.userID, id, session.accessToken));
    record("audio upload", failed ? *failed : failed.error().description);
  }
  const bool created = runTask(process.createRow(meta, "u/m.m4a", session.accessToken));
  record("row", created ? "created" : "not created");
  // A cut is set on the from-audio route, and start runs twice against it, with each result
  // recorded.
  standIn.fault(Route::fromAudio, Fault{.cutAfter = 3});
  for (int i = 0; i < 2; ++i) {
    auto started = runTask(process.start(meta, "u/m.m4a", created, session.accessToken));
    record("cloud process", started ? started->id : started.error().description);
  }
  auto full = runTask(process.runFull(id, std::nullopt, std::nullopt, session.accessToken));
  record("full", full ? "done" : full.error().description);
  // The coroutine takes its arguments by value, so its frame owns copies of the process, id and
  // token while it is suspended.
  runTask([](CloudProcess cp, std::string mid, std::string token) -> Task<bool> {
    auto mark = cp.markFailed(mid, "network", token);
    co_await mark;
    co_return true;
  }(process, id, session.accessToken));
  // Plain http to another host, refused before anything is sent.
  CloudProcess outside{"http://192.0.2.7:9", standIn.apiKey(), "http://192.0.2.7:9", http, nullptr};
  auto refused = runTask(outside.start(meta, "u/m.m4a", false, session.accessToken));
  ASSERT_FALSE(refused);
  record("cloud process", refused.error().description);

  std::vector<std::string> seen;
  {
    std::lock_guard lock(linesMutex);
    seen = lines;
  }
  // More than ten lines shows the writer really collected, and finding "audio upload" in the files
  // shows records were written. Only then do the empty searches below mean anything.
  EXPECT_GT(seen.size(), 10u) << "the debug lines were collected";
  const std::string files = everyFileUnder(root.path());
  EXPECT_NE(files.find("audio upload"), std::string::npos);
  // Access token, refresh token and API key are each searched for in every collected line and in
  // the whole file text.
  for (const std::string& secret : {session.accessToken, session.refreshToken, standIn.apiKey()}) {
    for (const auto& line : seen) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    EXPECT_EQ(files.find(secret), std::string::npos);
  }
}

}  // namespace
}  // namespace quill
