/*
 * Exercises the per-folder upload.json record. write replaces state and stamps at while carrying
 * over a fixed set of keys, and setConsent, setRowID and writeAudio change only their own keys.
 * read and state treat any unreadable file as no record, and log appends stamped lines to a
 * decision log under the data home. Failure cases check that a missing folder or a full disk
 * leaves nothing behind, and a racing reader checks that each rewrite appears whole.
 */
#include "cloud/UploadRecord.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <atomic>
#include <cstdlib>
#include <regex>
#include <thread>

#include "../TempFolder.h"

namespace quill {
namespace {

using nlohmann::json;
using testing::readJSON;
using testing::readText;
using testing::TempFolder;
using testing::writeText;

// Accepts a UTC stamp to the second with a trailing Z.
bool isStamp(const json& value) {
  return value.is_string() &&
         std::regex_match(value.get<std::string>(),
                          std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"));
}

TEST(UploadRecord, WriteCarriesOverOnlyTheKeptKeys) {
  struct Case {
    const char* name;
    std::string old;  // "" = no file
    std::optional<std::string> meetingID;
    std::optional<std::int64_t> consent;
    json expected;  // without "at"
  };
  const std::string full = R"({"state":"pending","at":"2024-01-01T00:00:00Z","how":"h",
      "error":"e","audio":"done","meeting_id":"old-id","consent":2,"consent_how":"page",
      "audio_error":null,"audio_path":"u/m.m4a","audio_at":"2024-01-01T00:00:01Z",
      "row_id":"r-1","other":1})";
  // Only audio, meeting_id, consent, consent_how, audio_error, audio_path, audio_at and row_id
  // survive a write. state, at, how, error and unknown keys such as other are dropped, and a
  // passed meetingID or consent overrides the kept one. An array or unparsable old file counts as
  // no record.
  for (const Case& c : {
           Case{"no record", "", std::nullopt, std::nullopt, json{{"state", "consented"}}},
           Case{"full record",
                full,
                std::nullopt,
                std::nullopt,
                json{{"state", "consented"},
                     {"audio", "done"},
                     {"meeting_id", "old-id"},
                     {"consent", 2},
                     {"consent_how", "page"},
                     {"audio_error", nullptr},
                     {"audio_path", "u/m.m4a"},
                     {"audio_at", "2024-01-01T00:00:01Z"},
                     {"row_id", "r-1"}}},
           Case{"id and consent replace the kept ones",
                R"({"meeting_id":"old-id","consent":1})",
                "new-id",
                2,
                json{{"state", "consented"}, {"meeting_id", "new-id"}, {"consent", 2}}},
           Case{"array record", "[1,2]", std::nullopt, std::nullopt, json{{"state", "consented"}}},
           Case{"not JSON", "{\"consent\":2", std::nullopt, std::nullopt,
                json{{"state", "consented"}}},
       }) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    if (!c.old.empty()) writeText(folder / "upload.json", c.old);
    ASSERT_TRUE(UploadRecord::write(folder.path(), "consented", std::nullopt, std::nullopt,
                                    c.meetingID, c.consent));
    json record = readJSON(folder / "upload.json");
    EXPECT_TRUE(isStamp(record["at"])) << record.dump();
    record.erase("at");
    EXPECT_EQ(record, c.expected);
  }
}

TEST(UploadRecord, WriteSetsHowAndErrorAndWritesSortedPrettyJSON) {
  TempFolder folder;
  ASSERT_TRUE(UploadRecord::write(folder.path(), "pending", "meeting x", "no network"));
  const std::string text = readText(folder / "upload.json");
  const json record = json::parse(text);
  EXPECT_EQ(record["how"], "meeting x");
  EXPECT_EQ(record["error"], "no network");
  // Keys come out sorted, at before error and how before state, with two-space indentation.
  EXPECT_LT(text.find("\"at\""), text.find("\"error\""));
  EXPECT_LT(text.find("\"how\""), text.find("\"state\""));
  EXPECT_NE(text.find("\n  \"state\": \"pending\""), std::string::npos);
}

TEST(UploadRecord, ReadAndStateTreatEveryFailureAsNoRecord) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    std::optional<std::string> state;
    bool empty;
  };
  // A parsed object with a non-string state still counts as a record for read, but state() answers
  // nullopt.
  for (const Case& c : {Case{"missing", std::nullopt, std::nullopt, true},
                        Case{"array", "[]", std::nullopt, true},
                        Case{"garbage", "not json", std::nullopt, true},
                        Case{"number state", R"({"state":3})", std::nullopt, false},
                        Case{"text state", R"({"state":"done"})", "done", false}}) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    if (c.text) writeText(folder / "upload.json", *c.text);
    EXPECT_EQ(UploadRecord::state(folder.path()), c.state);
    EXPECT_EQ(UploadRecord::read(folder.path()).empty(), c.empty);
  }
}

TEST(UploadRecord, SetConsentChangesTwoKeysOnly) {
  TempFolder folder;
  // On a folder with no record, setConsent creates one holding only its two keys.
  ASSERT_TRUE(UploadRecord::setConsent(folder.path(), 1, "page click"));
  EXPECT_EQ(readJSON(folder / "upload.json"), (json{{"consent", 1}, {"consent_how", "page click"}}));

  writeText(folder / "upload.json",
            R"({"state":"done","at":"2024-05-01T09:30:00Z","how":"meeting a","consent":1})");
  ASSERT_TRUE(UploadRecord::setConsent(folder.path(), 2, "again"));
  // Existing keys, including at, are kept unchanged: setConsent does not restamp.
  EXPECT_EQ(readJSON(folder / "upload.json"),
            (json{{"state", "done"},
                  {"at", "2024-05-01T09:30:00Z"},
                  {"how", "meeting a"},
                  {"consent", 2},
                  {"consent_how", "again"}}));
  // The row's id is set the same way, before its insert goes out.
  ASSERT_TRUE(UploadRecord::setRowID(folder.path(), "r-1"));
  const json withRow = readJSON(folder / "upload.json");
  EXPECT_EQ(withRow["row_id"], "r-1");
  EXPECT_EQ(withRow["state"], "done");
  EXPECT_EQ(withRow["at"], "2024-05-01T09:30:00Z");
}

TEST(UploadRecord, AudioStepsRewriteOnlyTheAudioKeys) {
  TempFolder folder;
  writeText(folder / "upload.json",
            R"({"state":"done","at":"2024-05-01T09:30:00Z","meeting_id":"m","consent":2,
                "audio_path":"u/old.m4a"})");
  // writeAudio takes status, error and path; an empty path leaves the earlier one, and audio_at is
  // stamped on each call.
  ASSERT_TRUE(UploadRecord::writeAudio(folder.path(), {"failed", "Storage answered 500: x", {}}));
  json record = readJSON(folder / "upload.json");
  EXPECT_EQ(record["audio"], "failed");
  EXPECT_EQ(record["audio_error"], "Storage answered 500: x");
  EXPECT_EQ(record["audio_path"], "u/old.m4a");  // a failure keeps the earlier path
  EXPECT_TRUE(isStamp(record["audio_at"]));

  ASSERT_TRUE(UploadRecord::writeAudio(folder.path(), {"done", std::nullopt, "u/m.m4a"}));
  record = readJSON(folder / "upload.json");
  // A missing error removes audio_error instead of leaving the old text.
  EXPECT_FALSE(record.contains("audio_error"));
  EXPECT_EQ(record["audio_path"], "u/m.m4a");
  EXPECT_EQ(record["state"], "done");
  EXPECT_EQ(record["at"], "2024-05-01T09:30:00Z");
  EXPECT_EQ(record["meeting_id"], "m");
}

TEST(UploadRecord, ReportsWhenNothingWasWrittenAndNeverMakesTheFolder) {
  TempFolder root;
  const auto gone = root / "no-such-folder";
  // A missing folder makes each writer report false rather than creating the folder.
  EXPECT_FALSE(UploadRecord::write(gone, "skipped"));
  EXPECT_FALSE(UploadRecord::setConsent(gone, 2, "x"));
  EXPECT_FALSE(UploadRecord::writeAudio(gone, {"pending", {}, {}}));
  EXPECT_FALSE(std::filesystem::exists(gone));

  // A disk that takes no more bytes (a file size limit stands in for a full disk): nothing
  // is written, the answer says so, and the old record stays whole.
  TempFolder folder;
  writeText(folder / "upload.json", R"({"state":"done","meeting_id":"m","consent":2})");
  // SIGXFSZ is ignored so that going past the size limit makes the write fail instead of ending
  // the process; the 16-byte limit is smaller than any record these calls would write.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  rlimit tight = old;
  tight.rlim_cur = 16;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  const bool written = UploadRecord::write(folder.path(), "pending", std::string(200, 'h'));
  const bool consentWritten = UploadRecord::setConsent(folder.path(), 1, std::string(200, 'c'));
  const bool audioWritten = UploadRecord::writeAudio(folder.path(), {"failed", std::string(200, 'e'), {}});
  ::setrlimit(RLIMIT_FSIZE, &old);
  // The limit is restored before any expectation runs, since it applies to every file the process
  // writes.
  EXPECT_FALSE(written);
  EXPECT_FALSE(consentWritten);
  EXPECT_FALSE(audioWritten);
  // The old record is still whole and the folder holds only upload.json, so a failed write leaves
  // no other file behind.
  EXPECT_EQ(readJSON(folder / "upload.json"), (json{{"state", "done"}, {"meeting_id", "m"}, {"consent", 2}}));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) ++files;
  EXPECT_EQ(files, 1u) << "no temporary file is left";
}

TEST(UploadRecord, AReaderRacingRewritesNeverSeesAPartialRecord) {
  TempFolder folder;
  ASSERT_TRUE(UploadRecord::write(folder.path(), "consented", "first", {}, "m", 2));
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, partial{0};
  std::thread reader([&] {
    while (!stop) {
      const std::string text = readText(folder / "upload.json");
      // Parsing without exceptions: a torn file shows up as discarded, or as a record missing keys
      // the first write set.
      const json record = json::parse(text, nullptr, false);
      if (record.is_discarded() || !record.contains("meeting_id") || !record.contains("consent"))
        ++partial;
      ++reads;
    }
  });
  const std::string longHow(4000, 'h');  // larger than one write of a careless writer
  for (int i = 0; i < 100; ++i) {
    UploadRecord::write(folder.path(), i % 2 ? "pending" : "done", longHow);
    // Each round rewrites the whole record twice, through write and writeAudio, and meeting_id and
    // consent from the first write must be carried through both.
    UploadRecord::writeAudio(folder.path(), {"uploading", {}, {}});
  }
  stop = true;
  reader.join();
  // A positive read count shows the reader actually looped.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(partial.load(), 0);
}

TEST(UploadRecord, LogCreatesTheDataHomeThenAppends) {
  TempFolder root;
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  // The data home folder does not exist yet; log creates it and the app folder, then appends one
  // line per call: a UTC stamp, a space, the text and a newline.
  UploadRecord::log("upload decision folder=a decision=skipped how=Esc key");
  UploadRecord::log("second");
  ::unsetenv("XDG_DATA_HOME");
  const std::string text = readText(root / "data" / "Quillstead" / "upload-decisions.log");
  EXPECT_TRUE(std::regex_match(
      text, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ upload decision folder=a "
                       "decision=skipped how=Esc key\n\\S+Z second\n")))
      << text;
}

}  // namespace
}  // namespace quill
