/*
 * Checks the per-folder cloud job record. CloudJob::write merges a new state and extra fields into
 * cloud.json and adds a fresh UTC stamp. meetingID finds or makes a folder's lower-case id from
 * cloud.json or upload.json. meta gathers the session, caption and mic activity files. The status,
 * captions and processable-audio helpers are checked too. Each case works in its own TempFolder,
 * so no case sees another's files. A failed write is forced by putting a directory where a state
 * file goes, and the captured log lines are checked for it.
 */
#include "cloud/CloudJob.h"

#include <gtest/gtest.h>

#include "../LogLines.h"
#include "../TempFolder.h"
#include "cloud/LocalMeetings.h"
#include "cloud/MeetingID.h"
#include "core/Time.h"

namespace quill {
namespace {

using Json = nlohmann::json;
using testing::LogLines;
using testing::readJSON;
using testing::readText;
using testing::TempFolder;
using testing::writeText;

// The same id in upper and lower case. meetingID is expected to hand back only the lower-case
// form, whichever case it found.
constexpr const char* upperID = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
constexpr const char* lowerID = "6f9619ff-8b86-d011-b42d-00c04fc964ff";

// Accepts only whole-second UTC text that parseISO8601 reads. The form YYYY-MM-DDTHH:MM:SSZ is
// 4+1+2+1+2+1+2+1+2+1+2+1 = 20 characters, so a fraction or an offset makes the size check fail.
bool isUTCStamp(const Json& value) {
  return value.is_string() && value.get<std::string>().size() == 20 &&
         value.get<std::string>().back() == 'Z' && parseISO8601(value.get<std::string>());
}

// The second write passes no id, error or kind. Afterwards the stored meeting_id stays, but the
// error and kind from the first write are gone. The extras object is merged in as extra top-level
// keys.
TEST(CloudJobWrite, MergesIntoTheJobFile) {
  TempFolder dir;
  CloudJob::write(dir.path(), "failed", std::string(lowerID), std::string("boom"),
                  std::string("network"));
  CloudJob::write(dir.path(), "uploading", std::nullopt, std::nullopt, std::nullopt,
                  Json{{"captions", 3}, {"audio_path", "u/m.m4a"}});
  Json job = readJSON(dir / "cloud.json");
  // The stamp changes on every write, so it is checked for form and then erased before the exact
  // comparison.
  EXPECT_TRUE(isUTCStamp(job["at"]));
  job.erase("at");
  EXPECT_EQ(job, (Json{{"state", "uploading"},
                       {"meeting_id", lowerID},
                       {"captions", 3},
                       {"audio_path", "u/m.m4a"}}));

  // The extras object carries its own state, and that state wins over the argument: draft is
  // passed but done is read back.
  CloudJob::write(dir.path(), "draft", std::nullopt, std::nullopt, std::nullopt,
                  Json{{"state", "done"}});
  EXPECT_EQ(CloudJob::state(dir.path()), "done");

  // The file holds valid JSON that is not an object. It is replaced rather than merged, so only
  // the new state and a stamp remain.
  writeText(dir / "cloud.json", "[1]");
  CloudJob::write(dir.path(), "new");
  job = readJSON(dir / "cloud.json");
  job.erase("at");
  EXPECT_EQ(job, (Json{{"state", "new"}}));
  const std::string text = readText(dir / "cloud.json");
  // The key order in the file text is checked, not only the set of keys: at must come before
  // state.
  EXPECT_LT(text.find("\"at\""), text.find("\"state\""));
}

// Each case seeds cloud.json and/or upload.json, then checks the id that is found or made and
// whether cloud.json was rewritten.
TEST(CloudJobMeetingID, FindsOrMakesTheFoldersID) {
  struct Case {
    const char* name;
    std::optional<std::string> cloud, upload;
    std::optional<std::string> id;   // none: a new one
    std::optional<Json> writtenJob;  // cloud.json afterwards without "at"; none: untouched
  };
  // Sources covered: an id in cloud.json, upload.json's meeting_id, and the how text of a finished
  // upload with tab and space around the id. An unfinished upload's how is not used, so a fresh id
  // goes into a new job. A failed job whose meeting_id is not valid gets a fresh id and keeps
  // state failed, but loses error and kind.
  const std::vector<Case> cases{
      {"upper-case id in cloud.json", Json{{"meeting_id", upperID}, {"state", "done"}}.dump(),
       std::nullopt, lowerID, std::nullopt},
      {"upload record id", std::nullopt, Json{{"meeting_id", upperID}}.dump(), lowerID,
       std::nullopt},
      {"finished upload's how", std::nullopt,
       Json{{"state", "done"}, {"how", std::string("meeting \t") + upperID + " "}}.dump(), lowerID,
       std::nullopt},
      {"how of an unfinished upload is ignored", std::nullopt,
       Json{{"state", "pending"}, {"how", std::string("meeting ") + lowerID}}.dump(), std::nullopt,
       Json{{"state", "new"}}},
      {"failed job without a valid id keeps its state, loses error and kind",
       Json{{"state", "failed"}, {"error", "e"}, {"kind", "noFile"}, {"meeting_id", "nope"}}.dump(),
       std::nullopt, std::nullopt, Json{{"state", "failed"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    if (c.cloud) writeText(dir / "cloud.json", *c.cloud);
    if (c.upload) writeText(dir / "upload.json", *c.upload);
    // cloud.json's text before the call, or empty when no file was laid. The untouched cases
    // compare against this, and a file that is still absent reads as empty too.
    const std::string before = c.cloud ? *c.cloud : "";
    const std::string id = CloudJob::meetingID(dir.path());
    EXPECT_TRUE(isMeetingID(id));
    EXPECT_EQ(id, Json(id).get<std::string>());
    // No ASCII capital may appear, whatever case the source id had.
    for (char ch : id) EXPECT_FALSE(ch >= 'A' && ch <= 'Z');
    if (c.id) {
      EXPECT_EQ(id, *c.id);
    }
    // Cases that expect no write demand cloud.json byte for byte as it was, or still absent.
    if (!c.writtenJob) {
      EXPECT_EQ(std::filesystem::exists(dir / "cloud.json") ? readText(dir / "cloud.json") : "",
                before);
      continue;
    }
    // A written job must carry the returned id. The stamp and id are then removed, so the rest can
    // be compared with the expected job.
    Json job = readJSON(dir / "cloud.json");
    EXPECT_EQ(job["meeting_id"], id);
    job.erase("at");
    job.erase("meeting_id");
    EXPECT_EQ(job, *c.writtenJob);
    // A second call must give the same id, which shows that a freshly made id was stored and not
    // made again.
    EXPECT_EQ(CloudJob::meetingID(dir.path()), id);  // lasting
  }
}

// meta reads session.json, captions.json and activity.json. The locale argument is passed through
// unchanged, and the meeting id is always filled.
TEST(CloudJobMeta, ReadsTheFoldersFiles) {
  struct Case {
    const char* name;
    Json session;
    std::optional<std::string> captions;
    std::string language, title;
    std::int64_t duration;
    std::size_t captionCount;
  };
  // Only the lower-case zho is kept as a language; fr and ENG fall back to auto. The title is
  // trimmed, and a title of spaces becomes empty. duration_seconds rounds to whole seconds (12.5
  // to 13, 12.4 to 12). One caption without t drops the whole list.
  for (const Case& c : {
           Case{"full",
                Json{{"language", "zho"},
                     {"title", "  Plan \n"},
                     {"duration_seconds", 12.5},
                     {"started_at", "2026-12-10T20:51:50Z"}},
                R"([{"t":1.5,"text":"hi"},{"t":2,"text":"there"}])", "zho", "Plan", 13, 2},
           Case{"unknown language, 12.4 s", Json{{"language", "fr"}, {"duration_seconds", 12.4}},
                std::nullopt, "auto", "", 12, 0},
           Case{"upper-case language", Json{{"language", "ENG"}, {"title", "   "}}, std::nullopt,
                "auto", "", 0, 0},
           Case{"a caption without t empties the list", Json::object(),
                R"([{"t":1,"text":"a"},{"text":"b"}])", "auto", "", 0, 0},
       }) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    writeText(dir / "session.json", c.session.dump());
    if (c.captions) writeText(dir / "captions.json", *c.captions);
    const CloudMeta meta = CloudJob::meta(dir.path(), std::string("en-GB"));
    EXPECT_EQ(meta.language, c.language);
    EXPECT_EQ(meta.title, c.title);
    EXPECT_EQ(meta.durationSec, c.duration);
    EXPECT_EQ(meta.captions.size(), c.captionCount);
    EXPECT_EQ(meta.locale, "en-GB");
    EXPECT_TRUE(isMeetingID(meta.meetingID));
    // startedAt is copied from session.json when given; otherwise meta makes a UTC stamp of the
    // checked form.
    if (c.session.contains("started_at")) {
      EXPECT_EQ(meta.startedAt, "2026-12-10T20:51:50Z");
    } else {
      EXPECT_TRUE(isUTCStamp(meta.startedAt));
    }
    EXPECT_FALSE(meta.micActivity);
  }
  // An activity.json with runs and totals gives micActivity with its quality. One with only v and
  // window gives none.
  TempFolder dir;
  writeText(dir / "activity.json",
            R"({"v":1,"window":0.1,"runs":[[0.5,2.0]],"quality":"clean","mic_sec":1.5,)"
            R"("system_sec":0,"both_sec":0,"mic_only_sec":1.5})");
  const auto activity = CloudJob::meta(dir.path(), std::nullopt).micActivity;
  ASSERT_TRUE(activity);
  EXPECT_EQ(activity->quality, "clean");
  writeText(dir / "activity.json", R"({"v":1,"window":0.1})");
  EXPECT_FALSE(CloudJob::meta(dir.path(), std::nullopt).micActivity);
}

TEST(CloudJobFiles, StatusCaptionsAndProcessableAudio) {
  TempFolder dir;
  // writeStatus adds mode cloud and a stamp next to the step and ok flag. A detail is written only
  // when one is passed.
  CloudJob::writeStatus(dir.path(), "recorded", true);
  Json status = readJSON(dir / "status.json");
  EXPECT_TRUE(isUTCStamp(status["at"]));
  status.erase("at");
  EXPECT_EQ(status, (Json{{"step", "recorded"}, {"ok", true}, {"mode", "cloud"}}));
  CloudJob::writeStatus(dir.path(), "failed", false, std::string("no audio"));
  EXPECT_EQ(readJSON(dir / "status.json")["detail"], "no audio");

  // The caption with an escaped quote checks that text survives JSON encoding unchanged.
  const std::vector<CloudCaption> captions{{1.25, "a \"quote\""}, {2, "b"}};
  CloudJob::writeCaptions(dir.path(), captions);
  EXPECT_EQ(decodeCaptions(readJSON(dir / "captions.json")), captions);
  // A caption whose time is NaN is refused as a whole, and the earlier captions.json stays as it
  // was.
  CloudJob::writeCaptions(dir.path(), {{std::nan(""), "bad"}});
  EXPECT_EQ(decodeCaptions(readJSON(dir / "captions.json")), captions);

  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    bool ok;
  };
  // An audio file counts only when it has bytes. An empty mix next to a non-empty mic is enough;
  // the same three files all empty are not.
  for (const Case& c :
       {Case{"nothing", {}, false},
        Case{"only empty files", {{"mix.m4a", ""}, {"system.caf", ""}, {"mic.caf", ""}}, false},
        Case{"empty mix, mic with data", {{"mix.m4a", ""}, {"mic.caf", "x"}}, true},
        Case{"a mix", {{"mix.m4a", "x"}}, true}}) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    for (const auto& [name, text] : c.files) writeText(folder / name, text);
    EXPECT_EQ(CloudJob::canProcess(folder.path()), c.ok);
  }
}

}  // namespace
}  // namespace quill

namespace quill {
namespace {

// A state file that cannot be replaced (a folder stands in its place) keeps what was there and
// says so in the log, naming the file and its meeting.
TEST(CloudJobFiles, AFailedWriteIsLoggedWithItsFile) {
  // Each case pairs a state file's name with a call that writes that file into the given folder.
  struct Case {
    const char* file;
    void (*write)(const std::filesystem::path&);
  };
  for (const Case& c : {
           Case{CloudJob::statusFile,
                [](const std::filesystem::path& f) { CloudJob::writeStatus(f, "mix", true); }},
           Case{CloudJob::captionsFile,
                [](const std::filesystem::path& f) { CloudJob::writeCaptions(f, {{1, "a"}}); }},
           Case{CloudJob::fileName,
                [](const std::filesystem::path& f) { CloudJob::write(f, "uploading"); }},
       }) {
    SCOPED_TRACE(c.file);
    TempFolder dir;
    // The folder name is what the log line must name as the meeting.
    const auto folder = dir / "2026-12-10-205150";
    // Writing keep inside a path named like the state file makes that path a directory, so the
    // state file cannot replace it.
    writeText(folder / c.file / "keep", "x");
    LogLines logs;
    c.write(folder);
    // The blocking directory and its content survive the failed write.
    EXPECT_EQ(readText(folder / c.file / "keep"), "x");
    // The log must name the file, the folder's name and the full path. On failure every line is
    // printed to show what was logged instead.
    EXPECT_TRUE(logs.mention(std::string(c.file) + " of 2026-12-10-205150 not written: "))
        << ::testing::PrintToString(logs.lines());
    EXPECT_TRUE(logs.mention((folder / c.file).string()));
  }
}

TEST(CloudJobFiles, AWrittenFileLogsNothing) {
  TempFolder dir;
  LogLines logs;
  // write returns true and stores the given bytes exactly. A write that succeeds adds no log line.
  EXPECT_TRUE(LocalMeetings::write(dir.path(), "status.json", "{}"));
  EXPECT_EQ(readText(dir / "status.json"), "{}");
  EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
}  // namespace quill
