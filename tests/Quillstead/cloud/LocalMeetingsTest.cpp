/*
 * Checks how LocalMeetings turns a recording folder's JSON files into a LocalMeeting summary.
 * Covered are which files make a folder a meeting, and how title, duration, step and error are
 * chosen. Also covered: how the live session and the process table decide whether a run is still
 * going, was interrupted or failed. The fixed key order of toJSON and its round trip through
 * fromJSON are checked, along with scanning and sorting of folders, merging of row and
 * second-stage files, and annotate's rewrite of session.json. Each case lays its files with lay in
 * a fresh TempFolder, and isFolderName's rules are checked last.
 */
#include "cloud/LocalMeetings.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "../FolderRun.h"
#include "../TempFolder.h"
#include "cloud/FolderName.h"
#include "core/ProcessTable.h"

namespace quill {
namespace {

using Json = nlohmann::json;
using testing::readJSON;
using testing::TempFolder;
using testing::writeText;

using Files = std::map<std::string, std::string>;

// Creates the folder and its parents first, so each name-to-text entry has somewhere to go.
void lay(const std::filesystem::path& folder, const Files& files) {
  std::filesystem::create_directories(folder);
  for (const auto& [name, text] : files) writeText(folder / name, text);
}

// json gives a value only for a JSON object. A missing or empty file, broken JSON, an array or a
// lone string all give none.
TEST(LocalMeetingsJson, GivesOnlyObjects) {
  struct Case {
    const char* name;
    std::optional<std::string> text;
    bool object;
  };
  for (const Case& c :
       {Case{"object", R"({"a": 1})", true}, Case{"missing file", std::nullopt, false},
        Case{"array", "[1, 2]", false}, Case{"fragment", "\"text\"", false},
        Case{"not JSON", "{a: 1", false}, Case{"empty", "", false}}) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    if (c.text) writeText(dir / "x.json", *c.text);
    EXPECT_EQ(LocalMeetings::json(dir.path(), "x.json").has_value(), c.object);
  }
}

TEST(LocalMeetingsRead, SummarisesAFolderFromItsFiles) {
  struct Case {
    const char* name;
    Files files;
    std::optional<Json> expected;  // the meeting's JSON form, or none
  };
  // status.json alone, or a session marked test, is no meeting. The title comes from the session
  // unless it is empty, then from web_row or the draft row. Session duration_seconds rounds half
  // away (1800.5 to 1801), while a row's duration_sec is kept. finished is true unless the session
  // says false. has_notes follows web_row.json, not the draft. A draft's verdict becomes summary,
  // and an error appears only when status ok is false.
  const std::vector<Case> cases{
      {"only a status file is no meeting", {{"status.json", R"({"step":"done"})"}}, std::nullopt},
      {"a self-test recording is not listed",
       {{"session.json", R"({"test":true,"title":"T"})"}, {"web_row.json", R"({"title":"W"})"}},
       std::nullopt},
      {"test false is listed",
       {{"session.json", R"({"test":false,"finished":true})"}},
       Json{{"folder", "m"}, {"finished", true}, {"has_notes", false}}},
      {"summary without a row: title from the summary, duration rounded half away",
       {{"session.json",
         R"({"title":"Standup","started_at":"2026-12-10T20:51:50Z","duration_seconds":1800.5,"finished":false})"}},
       Json{{"folder", "m"},
            {"title", "Standup"},
            {"finished", false},
            {"started_at", "2026-12-10T20:51:50Z"},
            {"duration_sec", 1801.0},
            {"has_notes", false}}},
      {"only a draft row: its title, start and duration, no notes",
       {{"web_row.draft.json",
         R"({"title":"Draft","started_at":"2024-05-01T09:30:00Z","duration_sec":12.25,"verdict":"ok"})"}},
       Json{{"folder", "m"},
            {"title", "Draft"},
            {"summary", "ok"},
            {"finished", true},
            {"started_at", "2024-05-01T09:30:00Z"},
            {"duration_sec", 12.25},
            {"has_notes", false}}},
      {"empty session title gives the row's; the row's duration is kept unrounded",
       {{"session.json", R"({"title":"","duration_seconds":5})"},
        {"web_row.json", R"({"title":"Row","duration_sec":1800.4})"}},
       Json{{"folder", "m"},
            {"title", "Row"},
            {"finished", true},
            {"duration_sec", 1800.4},
            {"has_notes", true}}},
      {"session title wins; failed status gives its detail; upload and two-stage read",
       {{"session.json", R"({"title":"Mine"})"},
        {"web_row.json", R"({"title":"Row"})"},
        {"status.json", R"({"step":"failed","ok":false,"detail":"mix broke"})"},
        {"upload.json", R"({"state":"pending"})"},
        {"two_stage.json", R"({"summary":"S","notes_version":"draft"})"}},
       Json{{"folder", "m"},
            {"title", "Mine"},
            {"summary", "S"},
            {"step", "failed"},
            {"error", "mix broke"},
            {"finished", true},
            {"has_notes", true},
            {"upload_state", "pending"},
            {"notes_version", "draft"}}},
      {"ok true with a detail gives no error",
       {{"session.json", "{}"}, {"status.json", R"({"step":"done","ok":true,"detail":"x"})"}},
       Json{{"folder", "m"}, {"step", "done"}, {"finished", true}, {"has_notes", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    lay(dir / "m", c.files);
    const auto meeting = LocalMeetings::read(dir / "m");
    // Presence must match before content, so a missing meeting stops this case instead of
    // dereferencing none.
    ASSERT_EQ(meeting.has_value(), c.expected.has_value());
    if (!meeting) continue;
    EXPECT_EQ(Json::parse(meeting->toJSON().dump()), *c.expected);
    // fromJSON on the dumped form must rebuild a meeting equal to the one read.
    EXPECT_EQ(LocalMeeting::fromJSON(Json::parse(meeting->toJSON().dump())), meeting);
  }
}

// What a folder's files leave open, the live session and the process table settle: a summary
// that nothing writes any more is an interrupted recording, a working step that no live run
// writes any more is a run that did not finish, and whatever a run finished by itself stands.
TEST(LocalMeetingsRead, TellsWhatStillRunsFromWhatWasLeftBehind) {
  namespace fs = std::filesystem;
  using testing::FolderRun;
  // 64.2 seconds appears as 64.0 below, because the session duration is rounded.
  const std::string unfinished =
      R"({"started_at":"2026-12-10T20:51:50Z","duration_seconds":64.2,"finished":false})";
  const std::string finished = R"({"started_at":"2026-12-10T20:51:50Z","finished":true})";
  const std::string working = R"({"step":"transcribe","ok":true,"mode":"local"})";
  const std::string interruptedLine =
      "The processing was interrupted before the notes were finished";
  // none has no process; app is the app's own run with the folder as an argument. notesServer runs
  // with a job record, and notesServerEnded is the same run stopped before the read. pidReused is
  // a live process named by the record whose arguments lack the folder.
  enum class Run { none, app, notesServer, notesServerEnded, pidReused };
  struct Case {
    const char* name;
    Files files;
    bool sessionRecords;
    Run run;
    Json expected;  // the keys that tell the state
  };
  const std::vector<Case> cases{
      {"the live session's recording", {{"session.json", unfinished}}, true, Run::none,
       {{"finished", false}, {"duration_sec", 64.0}}},
      {"a recording no session records: interrupted, with its duration",
       {{"session.json", unfinished}}, false, Run::none,
       {{"finished", false}, {"interrupted", true}, {"duration_sec", 64.0}}},
      {"a live run of the app", {{"session.json", finished}, {"status.json", working}}, false,
       Run::app, {{"finished", true}, {"step", "transcribe"}}},
      {"a dead run with a working step",
       {{"session.json", finished}, {"status.json", working}}, false, Run::none,
       {{"finished", true}, {"step", "failed"}, {"error", interruptedLine}}},
      {"an unknown step of the script, no run",
       {{"session.json", finished}, {"status.json", R"({"step":"starting"})"}}, false,
       Run::none, {{"finished", true}, {"step", "failed"}, {"error", interruptedLine}}},
      {"a script that finished by itself after the app quit",
       {{"session.json", finished},
        {"status.json", R"({"step":"done","ok":true})"},
        {"web_row.json", R"({"title":"Notes"})"}},
       false, Run::none, {{"finished", true}, {"step", "done"}, {"has_notes", true}}},
      {"a script that failed by itself keeps its own words",
       {{"session.json", finished}, {"status.json", R"({"step":"failed","ok":false,"detail":"no key"})"}},
       false, Run::none, {{"finished", true}, {"step", "failed"}, {"error", "no key"}}},
      {"a run that rested on its draft",
       {{"session.json", finished}, {"status.json", R"({"step":"draft","ok":true})"}}, false,
       Run::none, {{"finished", true}, {"step", "draft"}}},
      {"a cloud mix that ended", {{"session.json", finished}, {"status.json", R"({"step":"recorded","ok":true})"}},
       false, Run::none, {{"finished", true}, {"step", "recorded"}}},
      {"a live notes server job",
       {{"status.json", R"({"step":"transcribe","ok":true})"},
        {"session.json", R"({"started_at":"2026-12-10T21:51:50+0100","source":"mcp:process_recording"})"}},
       false, Run::notesServer, {{"finished", true}, {"step", "transcribe"}}},
      {"a notes server job whose run ended",
       {{"status.json", R"({"step":"transcribe","ok":true})"},
        {"session.json", R"({"started_at":"2026-12-10T21:51:50+0100","source":"mcp:process_recording"})"}},
       false, Run::notesServerEnded,
       {{"finished", true}, {"step", "failed"}, {"error", interruptedLine}}},
      {"a job record whose pid another process has now",
       {{"status.json", R"({"step":"transcribe","ok":true})"},
        {"session.json", R"({"started_at":"2026-12-10T21:51:50+0100","source":"mcp:process_recording"})"}},
       false, Run::pidReused, {{"finished", true}, {"step", "failed"}, {"error", interruptedLine}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder home;
    const fs::path folder = home / "recordings/2026-12-10-205150";
    lay(folder, c.files);
    std::optional<FolderRun> run;
    switch (c.run) {
      case Run::none:
        break;
      case Run::app:
        run.emplace(std::vector<std::string>{"/s/process_meeting.py", folder.string(), "--no-open"});
        break;
      case Run::notesServer:
      case Run::notesServerEnded:
        run.emplace(std::vector<std::string>{"/s/process_meeting.py", folder.string(),
                                             "--import-audio", "/a/t.m4a", "--no-open"},
                    fs::path(), true);
        break;
      case Run::pidReused:
        // The process the record names runs, but it is no run of this folder.
        run.emplace(std::vector<std::string>{"/s/process_meeting.py", "--no-open"});
        break;
    }
    // A job record with the folder and the run's pid is written for every run that started, in the
    // form the notes server writes.
    if (run) {
      ASSERT_TRUE(run->started());
      // The notes server's record of its job, as it writes it: the folder and the pid.
      writeText(home / "jobs/job-20261210-215150-ab12cd.json",
                Json{{"id", "job-20261210-215150-ab12cd"},
                     {"folder", folder.string()},
                     {"pid", run->pid()}}
                    .dump());
    }
    // The run stops after its record exists, so the record names a pid that no longer runs this
    // folder.
    if (c.run == Run::notesServerEnded) run->end();
    std::vector<fs::path> asked;
    // The first function answers whether a live session records into a folder and keeps each
    // folder asked. The second looks names up in a process table read once, after the runs have
    // started and the ended run has stopped.
    const MeetingActivity now{
        [&](const fs::path& f) {
          asked.push_back(f);
          return c.sessionRecords;
        },
        [table = ProcessTable::read()](const fs::path& f) { return table.names(f); }};
    const auto meeting = LocalMeetings::read(folder, now);
    ASSERT_TRUE(meeting);
    const Json shown = Json::parse(meeting->toJSON().dump());
    // Only the keys a case names are compared. interrupted and error must also be present exactly
    // when the case expects them.
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(shown[key], value) << key;
    for (const char* key : {"interrupted", "error"}) {
      EXPECT_EQ(shown.contains(key), c.expected.contains(key)) << key;
    }
    // The live-session question may be asked only about the folder being read.
    for (const fs::path& f : asked) EXPECT_EQ(f, folder);
    // The folder's files stay as they were.
    for (const auto& [name, text] : c.files) EXPECT_EQ(testing::readText(folder / name), text);
  }
}

// toJSON writes keys in a fixed order. finished and has_notes are always written; other keys only
// when set.
TEST(LocalMeetingsRead, WritesKeysInThePageOrder) {
  LocalMeeting m;
  m.folder = "f";
  m.title = "t";
  m.summary = "s";
  m.step = "st";
  m.error = "e";
  m.startedAt = "a";
  m.durationSec = 1.5;
  m.uploadState = "u";
  m.notesVersion = "n";
  EXPECT_EQ(m.toJSON().dump(),
            R"({"folder":"f","title":"t","summary":"s","step":"st","error":"e","finished":true,)"
            R"("started_at":"a","duration_sec":1.5,"has_notes":false,"upload_state":"u",)"
            R"("notes_version":"n"})");
  m.interrupted = true;
  // interrupted is written only when true, straight after finished.
  EXPECT_NE(m.toJSON().dump().find(R"("finished":true,"interrupted":true,)"), std::string::npos);
  EXPECT_EQ(LocalMeeting::fromJSON(Json::parse(m.toJSON().dump())), m);
  // An object without has_notes is refused, although it has every other key the minimal output
  // carries.
  EXPECT_FALSE(LocalMeeting::fromJSON(Json{{"folder", "f"}, {"finished", true}}));
}

// scan lists folders by started_at, newest first. A folder without a start sorts by its
// date-shaped name. Hidden, 81-character and dot-dot names, folders with only a status file, and
// loose files are skipped, and a missing root gives an empty list.
TEST(LocalMeetingsScan, ListsValidFoldersNewestFirst) {
  TempFolder dir;
  lay(dir / "2024-04-30-120000", {{"session.json", "{}"}});  // no start: sorts by its name
  lay(dir / "may", {{"session.json", R"({"started_at":"2024-05-01T09:30:00Z"})"}});
  lay(dir / "june", {{"session.json", R"({"started_at":"2024-06-01T09:30:00Z"})"}});
  lay(dir / ".hidden", {{"session.json", "{}"}});
  lay(dir / std::string(81, 'x'), {{"session.json", "{}"}});
  lay(dir / "a..b", {{"session.json", "{}"}});
  lay(dir / "status-only", {{"status.json", "{}"}});
  writeText(dir / "loose.json", "{}");
  std::vector<std::string> names;
  for (const LocalMeeting& m : LocalMeetings::scan(dir.path())) names.push_back(m.folder);
  EXPECT_EQ(names, (std::vector<std::string>{"june", "may", "2024-04-30-120000"}));
  EXPECT_TRUE(LocalMeetings::scan(dir / "absent").empty());
}

TEST(LocalMeetingsRow, TakesTheUsersTitleAndSecondStageFields) {
  TempFolder dir;
  lay(dir / "m", {{"web_row.json", R"({"title":"Row","summary":"old","x":1})"},
                  {"session.json", R"({"title":"  "})"},
                  {"two_stage.json", R"({"summary":"new","quotes":["q"],"unrelated":true})"}});
  // row is web_row.json with the session's title put in, even a title of spaces. Second-stage
  // fields stay out of row.
  EXPECT_EQ(*LocalMeetings::row(dir / "m"), (Json{{"title", "  "}, {"summary", "old"}, {"x", 1}}));
  // displayRow also lays two_stage's summary and quotes over the row, but leaves out its unrelated
  // key.
  EXPECT_EQ(*LocalMeetings::displayRow(dir / "m"),
            (Json{{"title", "  "}, {"summary", "new"}, {"quotes", {"q"}}, {"x", 1}}));

  lay(dir / "draft", {{"web_row.draft.json", R"({"title":"D"})"}});
  // A folder with only a draft row has no row, yet displayRow falls back to the draft. A folder
  // that is absent gives neither.
  EXPECT_FALSE(LocalMeetings::row(dir / "draft"));
  EXPECT_EQ(*LocalMeetings::displayRow(dir / "draft"), (Json{{"title", "D"}}));
  EXPECT_FALSE(LocalMeetings::displayRow(dir / "absent"));
}

TEST(LocalMeetingsAnnotate, RecordsLanguageAndTitleInTheSummary) {
  struct Case {
    const char* name;
    std::optional<std::string> language, title;
    Json expected;
  };
  const Json before{{"started_at", "x"}, {"title", "Old"}};
  // annotate sets language and replaces the title only when the title is not empty. With nothing
  // given it still rewrites the file with keys sorted, so started_at comes before title in every
  // case.
  for (const Case& c :
       {Case{"both", "eng", "New",
             Json{{"started_at", "x"}, {"title", "New"}, {"language", "eng"}}},
        Case{"empty title changes only the language", "zho", "",
             Json{{"started_at", "x"}, {"title", "Old"}, {"language", "zho"}}},
        Case{"nothing given rewrites sorted", std::nullopt, std::nullopt, before}}) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    writeText(dir / "session.json", R"({"title":"Old","started_at":"x"})");
    LocalMeetings::annotate(dir.path(), c.language, c.title);
    EXPECT_EQ(readJSON(dir / "session.json"), c.expected);
    EXPECT_LT(testing::readText(dir / "session.json").find("started_at"),
              testing::readText(dir / "session.json").find("title"));
  }
  // A folder without session.json is left alone: annotate creates no file.
  TempFolder empty;
  LocalMeetings::annotate(empty.path(), "eng", "T");
  EXPECT_FALSE(std::filesystem::exists(empty / "session.json"));
}

TEST(FolderName, AcceptsOnlyPlainNames) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  // Each repeat is two code points that form one user-perceived character.
  std::string eightyEmoji;
  for (int i = 0; i < 80; ++i)
    eightyEmoji += "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD";  // thumbs up, skin tone
  // The 80 limit counts user-perceived characters, not bytes. 80 two-code-point emoji pass, one
  // more fails, and 81 ASCII characters fail as well.
  for (const Case& c :
       {Case{"recorder's name", "2026-12-10-205150", true}, Case{"empty", "", false},
        Case{"leading dot", ".hidden", false}, Case{"slash", "a/b", false},
        Case{"backslash", "a\\b", false}, Case{"two dots", "a..b", false},
        Case{"80 characters", std::string(80, 'x'), true},
        Case{"81 characters", std::string(81, 'x'), false},
        Case{"80 emoji clusters", eightyEmoji, true},
        Case{"81 emoji clusters", eightyEmoji + "\xF0\x9F\x91\x8D", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isFolderName(c.text), c.ok);
  }
}

}  // namespace
}  // namespace quill
