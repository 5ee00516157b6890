// The page's commands on the real recording session (fake recorders, test clock) with fakes for
// the account, permissions, notices and captions.
#include <gtest/gtest.h>

#include <glib.h>

#include <fstream>
#include <map>

#include "../FolderRun.h"
#include "BridgeFakes.h"
#include "Quillstead/RunTask.h"
#include "cloud/NotesPipeline.h"
#include "cloud/UploadRecord.h"
#include "core/Json.h"
#include "core/PanelPlace.h"
#include "core/Runtime.h"
#include "window/BridgeEntry.h"
#include "window/NativeBridge.h"

namespace quill::window {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using quill::testing::LogLines;
using quill::testing::writeText;
using testing::BridgeRig;

// Reads the whole file as bytes; a missing file gives an empty string.
std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The decisions log without the time in front of each line.
std::vector<std::string> decisions(const std::filesystem::path& home) {
  std::vector<std::string> lines;
  // The log is read from the app's data folder inside the rig's home, where SetUp points
  // XDG_DATA_HOME.
  std::ifstream in(home / "Quillstead" / UploadRecord::logName);
  // Drops everything up to and including the first space. A line with no space is kept whole,
  // since npos plus one wraps to 0.
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
  return lines;
}

// upload.json with its time replaced, so it can be compared byte for byte.
std::string uploadRecord(const std::filesystem::path& folder) {
  std::string text = readText(folder / "upload.json");
  const auto at = text.find("\"at\": \"");
  // 7 is the length of the marker "at": ", so the quoted value after it becomes <time>. Without an
  // at field the text is left unchanged.
  if (at != std::string::npos) text.replace(at + 7, text.find('"', at + 7) - at - 7, "<time>");
  return text;
}

class BridgeCommands : public ::testing::Test {
 protected:
  // The rig is already built when this runs. Overwriting XDG_DATA_HOME sends the decisions log and
  // other data files into its temporary home.
  void SetUp() override { g_setenv("XDG_DATA_HOME", rig.home.path().c_str(), TRUE); }
  json start() { return rig.run(json{{"cmd", "start"}}); }

  BridgeRig rig;
};

// --- Entry ---

TEST(BridgeEntryTable, WhoMaySendWhat) {
  LogLines log;
  const std::set<std::string> hosts{"app.velto.ai", "worker.velto.ai", "127.0.0.1"};
  const std::string offline = NativeBridge::offlineHost();
  struct Case {
    const char* name;
    std::string relay;
    // Both alternatives are strings, so a case is told apart by index: in_place_index 0 is an
    // admitted command, 1 a refusal.
    std::variant<std::string, std::string> expected;  // command name, or refusal
    int errorLines;
  };
  const auto relay = [](bool top, std::string scheme, std::string host, json body) {
    return json{{"top", top}, {"scheme", scheme}, {"host", host}, {"body", body}}.dump();
  };
  // Each case wraps a body in a relay envelope that says whether it came from the top frame, plus
  // its scheme and host. Sub-frames and unknown commands are refused without a log line. Hosts
  // compare without case. A listed host over plain http, and start from the offline page, are each
  // refused with one logged line.
  std::vector<Case> cases{
      {"sub-frame", relay(false, "https", "app.velto.ai", {{"cmd", "hello"}}),
       std::variant<std::string, std::string>(std::in_place_index<1>,
                                              "only the main frame may use velto"),
       0},
      {"unknown cmd from anywhere", relay(true, "https", "evil.example", {{"cmd", "fly"}}),
       std::variant<std::string, std::string>(std::in_place_index<1>, "unknown cmd fly"), 0},
      {"host in capitals", relay(true, "https", "APP.VELTO.AI", {{"cmd", "start"}}),
       std::variant<std::string, std::string>(std::in_place_index<0>, "start"), 0},
      {"plain http to an allowed host", relay(true, "http", "app.velto.ai", {{"cmd", "hello"}}),
       std::variant<std::string, std::string>(std::in_place_index<1>,
                                              "not allowed from app.velto.ai"),
       1},
      {"offline start", relay(true, "https", offline, {{"cmd", "start"}}),
       std::variant<std::string, std::string>(std::in_place_index<1>,
                                              "not allowed from " + offline),
       1},
  };
  // The offline page may still send these commands, and localMeeting and localAudio with their
  // arguments.
  for (const char* cmd : {"hello", "status", "local", "openPermissions", "reconnect"})
    cases.push_back({cmd, relay(true, "https", offline, {{"cmd", cmd}}),
                     std::variant<std::string, std::string>(std::in_place_index<0>, cmd), 0});
  cases.push_back({"offline localMeeting",
                   relay(true, "https", offline, {{"cmd", "localMeeting"}, {"folder", "a"}}),
                   std::variant<std::string, std::string>(std::in_place_index<0>, "localMeeting"),
                   0});
  cases.push_back(
      {"offline localAudio", relay(true, "https", offline, {{"cmd", "localAudio"}, {"id", "a"}}),
       std::variant<std::string, std::string>(std::in_place_index<0>, "localAudio"), 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Counts refusal lines before each admit so every case checks only the lines it added.
    const int before = log.countStartingWith("Bridge: refused");
    const auto message = RelayMessage::parse(c.relay);
    ASSERT_TRUE(message);
    const auto admitted = admit(*message, hosts);
    if (c.expected.index() == 0) {
      ASSERT_TRUE(std::holds_alternative<BridgeCommand>(admitted));
      EXPECT_EQ(std::get<BridgeCommand>(admitted).name(), std::get<0>(c.expected));
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(admitted));
      EXPECT_EQ(std::get<std::string>(admitted), std::get<1>(c.expected));
    }
    EXPECT_EQ(log.countStartingWith("Bridge: refused") - before, c.errorLines);
  }
}

TEST(BridgeEntryTable, RefusalLineShowsThePayloadButNoSession) {
  LogLines log;
  const json body{{"cmd", "upload"},
                  {"folder", "2026-12-10-205150"},
                  {"consent", 2},
                  {"session", {{"access_token", "eyJ.secret"}, {"refresh_token", "r-secret"}}}};
  const auto message = RelayMessage::parse(
      json{{"top", true}, {"scheme", "https"}, {"host", "evil.example"}, {"body", body}}.dump());
  ASSERT_TRUE(message);
  admit(*message, {"app.velto.ai"});
  // The refusal shows the command with its arguments but prints the session as a placeholder, so
  // neither token from this body reaches the log.
  EXPECT_TRUE(log.contains(
      "Bridge: refused upload(folder: \"2026-12-10-205150\", session: <session>, consent: 2) "
      "from https://evil.example"));
}

// --- start, stop, pause, discard ---

TEST_F(BridgeCommands, StartRepliesWithTheFolderAndItsTime) {
  const json reply = start();
  ASSERT_EQ(reply.value("ok", false), true) << reply;
  // The reply's folder and time come from the Recording state the session entered.
  const auto& recording = std::get<RecordingSession::Recording>(*rig.session.state);
  EXPECT_EQ(reply, (json{{"ok", true},
                         {"folder", recording.folder.filename().string()},
                         {"started_at", formatISO8601(recording.startedAt)}}));
  // 20 characters is the whole-second UTC form ending in Z, with no fractional part.
  EXPECT_EQ(reply["started_at"].get<std::string>().size(), 20u);
  // A second start while recording answers busy, and so does one while paused.
  EXPECT_EQ(start(), (json{{"ok", false}, {"error", "busy"}}));
  rig.run(json{{"cmd", "pause"}});
  EXPECT_EQ(start(), (json{{"ok", false}, {"error", "busy"}})) << "paused is still recording";
}

TEST_F(BridgeCommands, ASecondStartWhileTheMicrophoneIsAskedIsBusy) {
  // The microphone question stays unanswered, so the first start is suspended partway when the
  // second arrives.
  rig.microphone.holdAnswer = true;
  std::optional<json> first;
  // The coroutine takes the rig and its result slot by pointer and is run by spawn;
  // drainMainContext lets it reach the held microphone question.
  spawn([](BridgeRig* rig, std::optional<json>* out) -> Task<void> {
    auto handled = rig->bridge->handle(BridgeCommand::parse(json{{"cmd", "start"}}));
    out->emplace(co_await std::move(handled));
  }(&rig, &first));
  drainMainContext();
  EXPECT_EQ(start(), (json{{"ok", false}, {"error", "busy"}}));
  rig.microphone.answer(true);
  ASSERT_TRUE(runUntil([&] { return first.has_value(); }));
  EXPECT_EQ(first->value("ok", false), true) << *first;
  // Only one microphone recorder was made, so the refused start did no recording work.
  EXPECT_EQ(rig.recorders.script.micMade, 1);
}

TEST_F(BridgeCommands, StartStates) {
  const auto folder = rig.recordings / "2026-12-10-205150";
  // A session still processing refuses a start, while an earlier failed start does not block a new
  // one.
  rig.session.state.set(RecordingSession::Processing{folder, std::nullopt});
  EXPECT_EQ(start(), (json{{"ok", false}, {"error", "processing"}}));
  rig.session.state.set(RecordingSession::StartFailed{"earlier"});
  EXPECT_EQ(start().value("ok", false), true) << "a failed start may be tried again";
}

TEST_F(BridgeCommands, StartWithTheMicrophoneDenied) {
  // With the microphone refused and permissions not ready, the reply flags permissions and carries
  // the session's own failure message. The permission center is refreshed once.
  rig.microphone.grant = false;
  rig.permissions.ready = false;
  const json reply = start();
  EXPECT_EQ(reply["error"], "startFailed");
  EXPECT_EQ(reply["permissions"], true);
  EXPECT_EQ(reply["message"], std::get<RecordingSession::StartFailed>(*rig.session.state).message);
  EXPECT_EQ(rig.permissions.refreshes, 1);
}

TEST_F(BridgeCommands, StopAnnotatesWritesCaptionsAndStartsTheJob) {
  auto& view = rig.showPage();
  // Starting with a language opens a caption socket once the clock has moved. The committed lines
  // delivered here, one of them non-ASCII, should land in captions.json in order.
  rig.run(json{{"cmd", "start"}, {"language", "eng"}});
  const auto folder = std::get<RecordingSession::Recording>(*rig.session.state).folder;
  rig.clock.advance(100ms);
  ASSERT_TRUE(rig.bridge->captionsRunning());
  auto& socket = *rig.network.sockets.back();
  socket.deliver(R"({"message_type":"session_started"})");
  socket.deliver(R"({"message_type":"committed_transcript","text":"first line"})");
  socket.deliver(R"({"message_type":"committed_transcript","text":"二行目"})");

  // Stop closes the caption socket with code 1000, writes title and language into session.json,
  // writes the captions, and queues one job named after the title. The pipeline's ready event then
  // reaches the page.
  const json reply = rig.run(json{{"cmd", "stop"}, {"title", "Weekly sync"}});
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["folder"], folder.filename().string());
  EXPECT_TRUE(reply["duration_sec"].is_number_float());
  EXPECT_FALSE(rig.bridge->captionsRunning());
  EXPECT_EQ(socket.closes, std::vector<int>{1000});

  const json session = quill::json::readObjectOrEmpty(folder / "session.json");
  EXPECT_EQ(session["title"], "Weekly sync");
  EXPECT_EQ(session["language"], "eng");
  const json captions = quill::json::readFile(folder / "captions.json").value_or(json());
  ASSERT_EQ(captions.size(), 2u) << captions;
  EXPECT_EQ(captions[0]["text"], "first line");
  EXPECT_EQ(captions[1]["text"], "二行目");
  ASSERT_EQ(rig.bridge->jobs().size(), 1u);
  EXPECT_EQ(rig.bridge->jobs()[0].title, "Weekly sync");
  ASSERT_TRUE(runUntil([&] { return !view.events("ready").empty(); }));
  EXPECT_EQ(rig.processing.pipelineRuns, 1);
}

TEST_F(BridgeCommands, StopEdges) {
  EXPECT_EQ(rig.run(json{{"cmd", "stop"}}), (json{{"ok", false}, {"error", "notRecording"}}));
  EXPECT_TRUE(rig.bridge->jobs().empty());

  start();
  const auto folder = std::get<RecordingSession::Recording>(*rig.session.state).folder;
  // Without session.json the reply's duration is 0.0, and a title of only spaces leaves the job
  // untitled.
  std::filesystem::remove(folder / "session.json");
  const json reply = rig.run(json{{"cmd", "stop"}, {"title", "  "}});
  EXPECT_EQ(reply["duration_sec"], 0.0) << "no summary, no duration";
  ASSERT_EQ(rig.bridge->jobs().size(), 1u);
  EXPECT_EQ(rig.bridge->jobs()[0].title, std::nullopt);
}

TEST_F(BridgeCommands, PauseReplies) {
  // Pause when idle answers ok false. A pause with no paused field pauses, and repeating it
  // changes nothing; paused false resumes.
  EXPECT_EQ(rig.run(json{{"cmd", "pause"}}), (json{{"ok", false}, {"paused", false}}));
  start();
  EXPECT_EQ(rig.run(json{{"cmd", "pause"}}), (json{{"ok", true}, {"paused", true}}));
  EXPECT_EQ(rig.run(json{{"cmd", "pause"}}), (json{{"ok", true}, {"paused", true}}));
  EXPECT_EQ(rig.run(json{{"cmd", "pause"}, {"paused", false}}),
            (json{{"ok", true}, {"paused", false}}));
}

TEST_F(BridgeCommands, DiscardTrashesTheFolderWithoutAJob) {
  LogLines log;
  EXPECT_EQ(rig.run(json{{"cmd", "discard"}}), (json{{"ok", false}, {"error", "notRecording"}}));
  start();
  const auto name = std::get<RecordingSession::Recording>(*rig.session.state).folder.filename();
  // Discard goes through the rig's trash callback, which moves the folder out of recordings. It
  // queues no job and leaves the session idle.
  EXPECT_EQ(rig.run(json{{"cmd", "discard"}}), (json{{"ok", true}}));
  EXPECT_EQ(rig.trashed, std::vector<std::string>{name.string()});
  EXPECT_FALSE(std::filesystem::exists(rig.recordings / name));
  EXPECT_TRUE(rig.bridge->jobs().empty());
  EXPECT_EQ(rig.bridge->status().state, "idle");
  EXPECT_TRUE(log.contains("Bridge: discarded " + name.string() +
                           " from the main window (moved to the Trash)"));
}

TEST_F(BridgeCommands, LanguageReplacesTheCaptionClientOnlyWhileRecording) {
  rig.showPage();
  // A language set while idle starts no captions. While recording, the first socket's URL has no
  // language_code.
  EXPECT_EQ(rig.run(json{{"cmd", "language"}, {"language", "zho"}}), (json{{"ok", true}}));
  EXPECT_FALSE(rig.bridge->captionsRunning());
  start();
  rig.clock.advance(100ms);
  ASSERT_EQ(rig.network.sockets.size(), 1u);
  EXPECT_EQ(rig.network.sockets[0]->url.find("language_code"), std::string::npos);
  // Changing the language while recording closes the old socket with 1000 and opens a second
  // carrying the new code, without the clock being advanced.
  rig.run(json{{"cmd", "language"}, {"language", "eng"}});
  drainMainContext();
  ASSERT_EQ(rig.network.sockets.size(), 2u) << "the command's own tick starts the new client";
  EXPECT_NE(rig.network.sockets[1]->url.find("language_code=eng"), std::string::npos);
  EXPECT_EQ(rig.network.sockets[0]->closes, std::vector<int>{1000});
}

// --- hello, status, apps, session, local, locale ---

TEST_F(BridgeCommands, HelloWholeReplies) {
  // A rig with no window reports no offline state and no error. A reset account gives a null
  // email.
  BridgeRig bare(false);
  bare.cloud.account.reset();
  EXPECT_EQ(bare.run(json{{"cmd", "hello"}}), (json{{"ok", true},
                                                    {"version", 1},
                                                    {"offline", false},
                                                    {"error", nullptr},
                                                    {"cloud", true},
                                                    {"email", nullptr}}));
  rig.showPage();
  // After showOffline, hello reports offline with the given error text, and cloud follows the
  // backend flag.
  rig.window->showOffline("HTTP 502");
  rig.cloud.backend = false;
  EXPECT_EQ(rig.run(json{{"cmd", "hello"}}), (json{{"ok", true},
                                                   {"version", 1},
                                                   {"offline", true},
                                                   {"error", "HTTP 502"},
                                                   {"cloud", false},
                                                   {"email", "ann@example.com"}}));
}

TEST_F(BridgeCommands, SessionAdoptsOrSignsOutLocally) {
  rig.cloud.account.reset();
  // With no account and no session in the command, the bridge signs out locally and answers a null
  // email.
  EXPECT_EQ(rig.run(json{{"cmd", "session"}}), (json{{"ok", true}, {"email", nullptr}}));
  EXPECT_EQ(rig.cloud.signOuts, 1);
  // Tokens in the command are adopted, and the reply names the account.
  EXPECT_EQ(rig.run(json{{"cmd", "session"},
                         {"session", {{"access_token", "a1"}, {"refresh_token", "r1"}}}}),
            (json{{"ok", true}, {"email", "ann@example.com"}}));
  EXPECT_EQ(rig.cloud.adopted, (std::vector<WebSession>{{"a1", "r1"}}));
}

TEST_F(BridgeCommands, SmallCommands) {
  EXPECT_EQ(rig.run(json{{"cmd", "apps"}}), (json{{"ok", true}, {"apps", json::array()}}));
  // Each app is sent as bundleID, name and playing; its other fields are not part of the reply.
  rig.apps = {AudioApp{"org.mozilla.firefox", "Firefox", {7}, true}};
  EXPECT_EQ(
      rig.run(json{{"cmd", "apps"}}),
      (json{{"ok", true},
            {"apps",
             {{{"bundleID", "org.mozilla.firefox"}, {"name", "Firefox"}, {"playing", true}}}}}));
  EXPECT_EQ(rig.run(json{{"cmd", "locale"}, {"locale", "ja"}}), (json{{"ok", true}}));
  EXPECT_EQ(rig.notices.locale, "ja");
  EXPECT_EQ(rig.run(json{{"cmd", "openPermissions"}}), (json{{"ok", true}}));
  EXPECT_EQ(rig.permissionWindows, 1);
  EXPECT_EQ(rig.run(json{{"cmd", "relaunch"}}), (json{{"ok", true}}));
  EXPECT_EQ(rig.relaunches, 1);
  EXPECT_EQ(rig.run(json{{"cmd", "local"}}), (json{{"ok", true}, {"meetings", json::array()}}));
  const json status = rig.run(json{{"cmd", "status"}});
  EXPECT_EQ(status["status"]["state"], "idle");
}

TEST_F(BridgeCommands, LocalMeetingAndLocalAudio) {
  rig.showPage();
  const auto folder = rig.meeting("2026-12-10-205150");
  // A folder whose session.json marks it as a test is not found by localMeeting, just like a
  // missing folder.
  rig.meeting("2026-12-10-210000", {{"started_at", "2026-12-10T21:00:00Z"}, {"test", true}});
  EXPECT_EQ(rig.run(json{{"cmd", "localMeeting"}, {"folder", "2026-12-10-210000"}}),
            (json{{"ok", false}, {"error", "noFolder"}}));
  EXPECT_EQ(rig.run(json{{"cmd", "localMeeting"}, {"folder", "missing"}}),
            (json{{"ok", false}, {"error", "noFolder"}}));
  const json meeting = rig.run(json{{"cmd", "localMeeting"}, {"folder", "2026-12-10-205150"}});
  EXPECT_EQ(meeting["ok"], true);
  EXPECT_EQ(meeting["meeting"]["folder"], "2026-12-10-205150");
  // row is null until web_row.json exists. notes_html is sent only when notes.html exists and
  // there is no row.
  EXPECT_TRUE(meeting["row"].is_null());
  EXPECT_FALSE(meeting.contains("notes_html"));
  // A script that made only notes.html: the page gets that page; a row, once there, wins.
  writeText(folder / "notes.html", "<h1>Notes</h1>");
  EXPECT_EQ(rig.run(json{{"cmd", "localMeeting"}, {"folder", "2026-12-10-205150"}})["notes_html"],
            "<h1>Notes</h1>");
  writeText(folder / "web_row.json", R"({"title":"Row"})");
  const json withRow = rig.run(json{{"cmd", "localMeeting"}, {"folder", "2026-12-10-205150"}});
  EXPECT_EQ(withRow["row"]["title"], "Row");
  EXPECT_FALSE(withRow.contains("notes_html"));
  std::filesystem::remove(folder / "web_row.json");

  const std::string id = "5b1e2f9a-0c3d-4e8f-9a1b-2c3d4e5f6a7b";
  writeText(folder / "upload.json", json{{"state", "done"}, {"meeting_id", id}}.dump());
  // localAudio finds the folder through the web meeting ID in upload.json; an empty mix.m4a
  // answers noAudio.
  writeText(folder / "mix.m4a", "");
  EXPECT_EQ(rig.run(json{{"cmd", "localAudio"}, {"id", id}}),
            (json{{"ok", false}, {"error", "noAudio"}}));
  writeText(folder / "mix.m4a", "aac");
  // The url is the view's local audio URL for the folder name. consent defaults to 1 when
  // upload.json has none, and audio state and error are null.
  EXPECT_EQ(rig.run(json{{"cmd", "localAudio"}, {"id", id}}),
            (json{{"ok", true},
                  {"url", "http://127.0.0.1:4242/audio/2026-12-10-205150"},
                  {"folder", "2026-12-10-205150"},
                  {"consent", 1},
                  {"audio_state", nullptr},
                  {"audio_error", nullptr}}));
  writeText(folder / "upload.json",
            json{{"consent", 2}, {"audio", "failed"}, {"audio_error", "disk"}}.dump());
  // Rewritten without meeting_id, the record is found by folder name, and its consent, audio state
  // and error pass straight through.
  const json stored = rig.run(json{{"cmd", "localAudio"}, {"id", "2026-12-10-205150"}});
  EXPECT_EQ(stored["consent"], 2);
  EXPECT_EQ(stored["audio_state"], "failed");
  EXPECT_EQ(stored["audio_error"], "disk");
}

// A folder turned away for want of a configuration says what holds at each read, in the list
// and alone; a failure of another kind keeps the text it was written with.
TEST_F(BridgeCommands, AMeetingThatWaitedForSetupSaysWhatHoldsNow) {
  rig.showPage();
  const auto waited = rig.meeting("2026-12-10-205150");
  const auto failed = rig.meeting("2026-12-10-210000", {{"started_at", "2026-12-10T21:00:00Z"}});
  // The needs setup marker makes this folder's error get worked out afresh on every read. The
  // other folder, without it, keeps its stored detail.
  writeText(waited / "status.json",
            json{{"step", "failed"}, {"ok", false}, {"needs", "setup"}, {"detail", "stale text"}}
                .dump());
  writeText(failed / "status.json",
            json{{"step", "failed"}, {"ok", false}, {"detail", "the mixer broke"}}.dump());
  // Collects each meeting's error from the local list, and checks that localMeeting on the first
  // folder alone reports the same.
  auto errors = [&] {
    std::map<std::string, std::string> out;
    const json listed = rig.run(json{{"cmd", "local"}});
    for (const json& m : listed["meetings"])
      out[m.value("folder", "")] = m.value("error", "");
    const json alone = rig.run(json{{"cmd", "localMeeting"}, {"folder", "2026-12-10-205150"}});
    EXPECT_EQ(alone["meeting"].value("error", ""), out["2026-12-10-205150"]);
    return out;
  };
  // In cloud mode with the configuration missing, the current reason replaces the stale stored
  // text.
  rig.processing.local = false;
  rig.processing.unprocessableCloud = "Notes need a web service configuration";
  EXPECT_EQ(errors(), (std::map<std::string, std::string>{
                          {"2026-12-10-205150", "Notes need a web service configuration"},
                          {"2026-12-10-210000", "the mixer broke"}}));
  rig.processing.unprocessableCloud.reset();
  // Process again works only on the meeting the panel took up.
  EXPECT_EQ(errors(), (std::map<std::string, std::string>{
                          {"2026-12-10-205150",
                           "Its notes are made on the site: upload it from there once the site "
                           "can be reached"},
                          {"2026-12-10-210000", "the mixer broke"}}));
  // Once the session's failed processing holds this folder, the text points to Process again,
  // naming where the panel is.
  rig.session.state.set(RecordingSession::ProcessingFailed{waited, "the notes can be made now"});
  EXPECT_EQ(errors(), (std::map<std::string, std::string>{
                          {"2026-12-10-205150",
                           "The notes can be made now: choose Process again in the tray's panel"},
                          {"2026-12-10-210000", "the mixer broke"}}));
  // Where no tray host shows the item, the panel is a window of its own.
  setPanelPlace(PanelPlace::window);
  const auto inWindow = errors();
  // The panel place is global, so it is put back to tray before anything else reads it.
  setPanelPlace(PanelPlace::tray);
  EXPECT_EQ(inWindow.at("2026-12-10-205150"),
            "The notes can be made now: choose Process again in Velto's panel window");
}

// A meeting without notes says what comes next for them, true in the processing mode of now:
// the way to make them, or what they wait for. "Process again" names only the meeting that the
// panel's Process again will process.
TEST_F(BridgeCommands, AMeetingWithoutNotesSaysWhatComesNextInItsMode) {
  rig.showPage();
  const std::filesystem::path taken = rig.meeting("2026-12-10-100000");
  const std::filesystem::path older = rig.meeting("2026-12-09 Weekly O'Brien");
  const std::filesystem::path failed = rig.meeting("2026-12-08-100000");
  writeText(failed / "status.json",
            json{{"step", "failed"}, {"ok", false}, {"detail", "PIPE_FAILED no key"}}.dump());
  writeText(failed / "pipeline.log", "RUN 2026-12-08T10:00:00Z\nPIPE_FAILED no key\n");
  const std::filesystem::path done = rig.meeting("2026-12-07-100000");
  writeText(done / "notes.html", "<p>notes</p>");
  // taken is the folder held by the session's failed processing, so the panel's Process again
  // applies to it and to no other.
  rig.session.state.set(RecordingSession::ProcessingFailed{taken, "Velto ended"});
  const std::string inATerminal =
      "To make its notes, run the processing script on its folder in a terminal:";
  const std::string script = rig.processing.script.string();
  // Each lookup also runs local and checks that the list entry equals the single answer, so every
  // expectation below covers both commands.
  const auto meeting = [&](const std::filesystem::path& folder) {
    const std::string name = folder.filename().string();
    const json reply = rig.run(json{{"cmd", "localMeeting"}, {"folder", name}});
    // The list says the same of it as the meeting's own answer.
    for (const json& m : rig.run(json{{"cmd", "local"}})["meetings"]) {
      if (m["folder"] == name) {
        EXPECT_EQ(m, reply["meeting"]);
      }
    }
    return reply["meeting"];
  };
  const auto next = [&](const std::filesystem::path& folder) {
    return meeting(folder).value("next", "");
  };
  const auto command = [&](const std::filesystem::path& folder) {
    return meeting(folder).value("command", "");
  };

  // Local processing: the panel's meeting, and the command for any other, with its whole path.
  EXPECT_EQ(next(taken), "The notes can be made now: choose Process again in the tray's panel");
  EXPECT_FALSE(meeting(taken).contains("command"));
  EXPECT_EQ(next(older), inATerminal);
  // A folder name with a space and an apostrophe is shell-quoted in the command; plain names are
  // appended as they are.
  EXPECT_EQ(command(older), "python3 " + script + " " + NotesPipeline::shellQuoted(older.string()));
  EXPECT_EQ(next(failed), inATerminal);
  EXPECT_EQ(command(failed), "python3 " + script + " " + failed.string());
  // The panel's Process again after a run that failed is a new try, not a promise.
  rig.session.state.set(RecordingSession::ProcessingFailed{failed, "PIPE_FAILED no key"});
  EXPECT_EQ(next(failed), "To try again, choose Process again in the tray's panel");
  EXPECT_FALSE(meeting(failed).contains("command"));
  rig.session.state.set(RecordingSession::ProcessingFailed{taken, "Velto ended"});
  // error and log come from the failed folder's status and pipeline.log.
  EXPECT_EQ(meeting(failed).value("error", ""), "PIPE_FAILED no key");
  EXPECT_EQ(meeting(failed).value("log", ""), (failed / "pipeline.log").string());
  EXPECT_FALSE(meeting(older).contains("log"));
  // A folder without pipeline.log gets no log field, and one with notes.html gets no next.
  EXPECT_FALSE(meeting(done).contains("next"));
  // Once the panel records the next meeting, Process again no longer takes the first one.
  rig.session.state.set(RecordingSession::Idle{});
  // Once the session is idle, no folder is the panel's, so taken falls back to the terminal
  // command.
  EXPECT_EQ(next(taken), inATerminal);
  EXPECT_EQ(command(taken), "python3 " + script + " " + taken.string());

  // Where nothing can make notes, it says what to add.
  rig.processing.unprocessableLocal = "Local processing needs the script";
  // When local processing cannot run, next carries that reason and no command is given.
  EXPECT_EQ(next(older), "Local processing needs the script");
  EXPECT_FALSE(meeting(older).contains("command"));
  rig.processing.unprocessableLocal.reset();

  // The cloud: only what waits for the network continues once it is back.
  rig.processing.local = false;
  struct Case {
    const char* name;
    std::optional<json> upload, cloud;
    std::string next;
  };
  // Each case rewrites the older folder's upload.json and cloud.json. Never uploaded or declined
  // points to the site. pending-consent points to the panel. A pending upload follows the cloud
  // failure kind. A cloud run still processing waits for the network, and a finished one says the
  // notes are on the site.
  for (const Case& c : {
           Case{"never uploaded", std::nullopt, std::nullopt,
                "Its notes are made on the site: upload it from there once the site can be "
                "reached"},
           Case{"upload declined", json{{"state", "skipped"}}, std::nullopt,
                "Its notes are made on the site: upload it from there once the site can be "
                "reached"},
           Case{"upload waits for a decision", json{{"state", "pending-consent"}}, std::nullopt,
                "Its upload waits for your decision in the tray's panel"},
           Case{"upload waits for the network", json{{"state", "pending"}},
                json{{"state", "failed"}, {"kind", "offline"}},
                "Notes are not ready yet, they continue once the network is back"},
           Case{"upload waits for a sign-in", json{{"state", "pending"}},
                json{{"state", "failed"}, {"kind", "signedOut"}},
                "Not signed in, it uploads again after you sign in"},
           Case{"cloud processing cut off", json{{"state", "done"}}, json{{"state", "processing"}},
                "Notes are not ready yet, they continue once the network is back"},
           Case{"processed in the cloud", json{{"state", "done"}}, json{{"state", "done"}},
                "Its notes are on the site, which cannot be reached now"},
       }) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(older / "upload.json");
    std::filesystem::remove(older / "cloud.json");
    if (c.upload) writeText(older / "upload.json", c.upload->dump());
    if (c.cloud) writeText(older / "cloud.json", c.cloud->dump());
    EXPECT_EQ(next(older), c.next);
    EXPECT_FALSE(meeting(older).contains("command"));
  }
}

// --- upload, uploadAudio, keepLocal, reprocess ---

class UploadCommands : public BridgeCommands {
 protected:
  void SetUp() override {
    // Each test starts with the page shown and a finished meeting whose web row counts as its
    // notes.
    BridgeCommands::SetUp();
    rig.showPage();
    folder = rig.meeting(name);
    writeText(folder / "web_row.json", R"({"title":"Row"})");
  }
  json upload(int consent = 2) {
    // consent defaults to 2.
    return rig.run(json{{"cmd", "upload"}, {"folder", name}, {"consent", consent}});
  }
  const std::string name = "2026-12-10-205150";
  std::filesystem::path folder;
};

TEST_F(UploadCommands, ClickWithinFiveSeconds) {
  // A click 5.1 s old is too old: the upload is refused, no upload.json is written, one refusal
  // goes to the decisions log, and nothing reaches the cloud.
  rig.clickedAgo(5100ms);
  EXPECT_EQ(upload(), (json{{"ok", false}, {"error", "noClick"}}));
  EXPECT_FALSE(std::filesystem::exists(folder / "upload.json"));
  EXPECT_EQ(decisions(rig.home.path()),
            std::vector<std::string>{"main window upload refused folder=" + name +
                                     ": no click or key press seen in the window"});
  EXPECT_TRUE(rig.cloud.uploads.empty());

  // A click exactly 5 s old is still accepted.
  rig.clickedAgo(5000ms);
  const json reply = upload();
  EXPECT_EQ(reply, (json{{"ok", true}, {"id", *rig.cloud.uploadID}}));
  EXPECT_EQ(rig.cloud.announces, std::vector<bool>{false});
  // The record's keys come out sorted with a two-space indent; uploadRecord masks the time so the
  // whole text can be compared.
  EXPECT_EQ(uploadRecord(folder),
            "{\n  \"at\": \"<time>\",\n  \"consent\": 2,\n  \"how\": \"click on 上傳 in the main "
            "window\",\n  \"state\": \"consented\"\n}\n");
  EXPECT_EQ(decisions(rig.home.path()).back(),
            "upload decision folder=" + name +
                " decision=consented consent=2 how=click on 上傳 in the main window");
  // The page is also sent an uploaded event carrying the folder and the new ID.
  const auto uploaded = rig.view->events("uploaded");
  ASSERT_EQ(uploaded.size(), 1u);
  EXPECT_EQ(uploaded[0],
            (json{{"type", "uploaded"}, {"folder", name}, {"id", *rig.cloud.uploadID}}));
}

TEST_F(UploadCommands, WindowNotInFrontIsNoClick) {
  for (int variant = 0; variant < 2; ++variant) {
    // Variant 0 has the app active but the window not key; variant 1 has the window key but the
    // app inactive. Both count as no click.
    rig.view->key = variant != 0;
    rig.view->active = variant == 0;
    rig.clickedAgo(1s);
    EXPECT_EQ(upload(), (json{{"ok", false}, {"error", "noClick"}}));
  }
}

TEST_F(UploadCommands, NotesAndAudioRules) {
  std::filesystem::remove(folder / "web_row.json");
  writeText(folder / "mix.m4a", "aac");
  rig.clickedAgo(1s);
  // Local mode needs notes, which here means the web row. Cloud mode accepts mix.m4a instead, and
  // with neither the answer is noNotes.
  EXPECT_EQ(upload(), (json{{"ok", false}, {"error", "noNotes"}})) << "local mode needs notes";
  rig.processing.local = false;
  EXPECT_EQ(upload()["ok"], true) << "cloud mode may upload processable audio";
  std::filesystem::remove(folder / "mix.m4a");
  EXPECT_EQ(upload(), (json{{"ok", false}, {"error", "noNotes"}}));
}

TEST_F(UploadCommands, SignInRules) {
  rig.cloud.account.reset();
  rig.clickedAgo(1s);
  // Signed out, upload is refused without writing a record.
  EXPECT_EQ(upload(), (json{{"ok", false}, {"error", "signedOut"}}));
  EXPECT_FALSE(std::filesystem::exists(folder / "upload.json"));
  // A session sent with the command is adopted, and the upload then goes ahead, here with consent
  // 1.
  const json reply = rig.run(json{{"cmd", "upload"},
                                  {"folder", name},
                                  {"consent", 1},
                                  {"session", {{"access_token", "a"}, {"refresh_token", "r"}}}});
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(rig.cloud.adopted.size(), 1u);
}

TEST_F(UploadCommands, AFailedUploadCarriesTheServiceText) {
  // With no upload ID the cloud fake fails; its message is passed through, and no uploaded event
  // is sent.
  rig.cloud.uploadID.reset();
  rig.clickedAgo(1s);
  const json reply = upload();
  EXPECT_EQ(reply,
            (json{{"ok", false}, {"error", "uploadFailed"}, {"message", *rig.cloud.message}}));
  EXPECT_TRUE(rig.view->events("uploaded").empty());
}

TEST_F(UploadCommands, TwoUploadsOfOneFolderMakeOneMeeting) {
  // The gate holds the upload in flight so both commands are pending together.
  rig.cloud.uploadGate.held = true;
  rig.clickedAgo(1s);
  std::optional<json> first, second;
  const auto send = [](BridgeRig* rig, std::string name, std::optional<json>* out) -> Task<void> {
    auto handled = rig->bridge->handle(
        BridgeCommand::parse(json{{"cmd", "upload"}, {"folder", name}, {"consent", 2}}));
    out->emplace(co_await std::move(handled));
  };
  spawn(send(&rig, name, &first));
  spawn(send(&rig, name, &second));
  drainMainContext();
  // Both commands log their decision, but only one upload reaches the cloud, and the second reply
  // equals the first.
  EXPECT_EQ(decisions(rig.home.path()).size(), 2u) << "both record the decision";
  rig.cloud.uploadGate.release();
  ASSERT_TRUE(runUntil([&] { return first && second; }));
  EXPECT_EQ(rig.cloud.uploads, std::vector<std::string>{name});
  EXPECT_EQ(*first, (json{{"ok", true}, {"id", *rig.cloud.uploadID}}));
  EXPECT_EQ(*second, *first);
  EXPECT_EQ(rig.view->events("uploaded").size(), 1u);
}

TEST_F(UploadCommands, UploadAudio) {
  const std::string id = "5b1e2f9a-0c3d-4e8f-9a1b-2c3d4e5f6a7b";
  rig.clickedAgo(1s);
  // An ID found in no upload.json answers noFolder before anything is logged.
  EXPECT_EQ(rig.run(json{{"cmd", "uploadAudio"}, {"id", id}}),
            (json{{"ok", false}, {"error", "noFolder"}}));
  EXPECT_TRUE(decisions(rig.home.path()).empty());

  writeText(folder / "upload.json",
            json{{"state", "done"}, {"meeting_id", id}, {"consent", 1}}.dump());
  // Once the folder is found, a 6 s old click is refused and the refusal is logged.
  rig.clickedAgo(6s);
  EXPECT_EQ(rig.run(json{{"cmd", "uploadAudio"}, {"id", id}}),
            (json{{"ok", false}, {"error", "noClick"}}));
  EXPECT_EQ(decisions(rig.home.path()).back(),
            "audio upload refused folder=" + name + ": no click or key press seen in the window");

  rig.clickedAgo(1s);
  EXPECT_EQ(rig.run(json{{"cmd", "uploadAudio"}, {"id", id}}),
            (json{{"ok", true}, {"path", *rig.cloud.audioPath}}));
  // Accepting raises consent to 2 and records how it was given.
  const json record = quill::json::readObjectOrEmpty(folder / "upload.json");
  EXPECT_EQ(record["consent"], 2);
  EXPECT_EQ(record["consent_how"], "click on 上傳錄音 in the main window");
  EXPECT_EQ(decisions(rig.home.path()).back(),
            "audio upload decision folder=" + name +
                " consent=2 how=click on 上傳錄音 in the main window");

  // A cloud failure message is passed through as audioFailed.
  rig.cloud.audioFailure = "Not signed in, it uploads again after you sign in";
  EXPECT_EQ(rig.run(json{{"cmd", "uploadAudio"}, {"id", id}}),
            (json{{"ok", false}, {"error", "audioFailed"}, {"message", *rig.cloud.audioFailure}}));
  rig.cloud.audioFailure.reset();
  rig.cloud.audioPath.reset();
  writeText(folder / "upload.json", json{{"state", "done"}, {"meeting_id", id}}.dump());
  // When the cloud returns no path, the reply still succeeds, with a null path.
  EXPECT_EQ(rig.run(json{{"cmd", "uploadAudio"}, {"id", id}}),
            (json{{"ok", true}, {"path", nullptr}}));
}

TEST_F(UploadCommands, KeepLocalKeepsAnEarlierConsent) {
  writeText(folder / "upload.json", json{{"state", "pending-consent"}, {"consent", 1}}.dump());
  // No click was registered in this test. keepLocal marks the upload skipped but keeps the earlier
  // consent of 1, logs the decision and refreshes the cloud fake once.
  EXPECT_EQ(rig.run(json{{"cmd", "keepLocal"}, {"folder", name}}), (json{{"ok", true}}));
  EXPECT_EQ(uploadRecord(folder),
            "{\n  \"at\": \"<time>\",\n  \"consent\": 1,\n  \"how\": \"只存在這台 Mac in the main "
            "window\",\n  \"state\": \"skipped\"\n}\n");
  EXPECT_EQ(decisions(rig.home.path()),
            std::vector<std::string>{"upload decision folder=" + name +
                                     " decision=skipped how=只存在這台 Mac in the main window"});
  EXPECT_EQ(rig.cloud.refreshes, 1);
}

TEST_F(UploadCommands, ReprocessTable) {
  EXPECT_EQ(rig.run(json{{"cmd", "reprocess"}, {"folder", "2026-01-01-000000"}}),
            (json{{"ok", false}, {"error", "noFolder"}}));

  // In cloud mode with no notes, a signed-out account answers signedOut.
  rig.processing.local = false;
  std::filesystem::remove(folder / "web_row.json");
  rig.cloud.account.reset();
  EXPECT_EQ(rig.run(json{{"cmd", "reprocess"}, {"folder", name}}),
            (json{{"ok", false}, {"error", "signedOut"}}));
  rig.cloud.account = "ann@example.com";

  // A finished upload with consent 2 is sent again and the page gets an uploaded event.
  writeText(folder / "upload.json", json{{"state", "done"}, {"consent", 2}}.dump());
  EXPECT_EQ(rig.run(json{{"cmd", "reprocess"}, {"folder", name}}),
            (json{{"ok", true}, {"id", *rig.cloud.uploadID}}));
  EXPECT_EQ(rig.view->events("uploaded").size(), 1u);

  // With consent 1 and no mix.m4a the answer is noAudio.
  writeText(folder / "upload.json", json{{"state", "done"}, {"consent", 1}}.dump());
  EXPECT_EQ(rig.run(json{{"cmd", "reprocess"}, {"folder", name}}),
            (json{{"ok", false}, {"error", "noAudio"}}));
  writeText(folder / "mix.m4a", "aac");
  // With audio present, the page is asked instead of uploading: a ready event with ask and the
  // title from session.json.
  rig.meeting(name, {{"started_at", "2026-12-10T20:51:50Z"}, {"title", "Retro"}});
  EXPECT_EQ(rig.run(json{{"cmd", "reprocess"}, {"folder", name}}),
            (json{{"ok", true}, {"asked", true}}));
  EXPECT_EQ(rig.view->events("ready").back(),
            (json{{"type", "ready"}, {"folder", name}, {"title", "Retro"}, {"ask", true}}));
}

TEST_F(UploadCommands, AMeetingNothingCanProcessShowsWhyInTheJobAndKeepsItsFiles) {
  writeText(folder / "mic.caf", "audio");
  rig.processing.unprocessableLocal = "Local processing is on and needs the processing script";
  // With local processing unable to run, reprocess still answers ok, but it records a failed job
  // and status carrying the reason. It runs no pipeline and leaves the recording's files in place.
  EXPECT_EQ(rig.run(json{{"cmd", "reprocess"}, {"folder", name}}), (json{{"ok", true}}));
  ASSERT_EQ(rig.bridge->jobs().size(), 1u);
  EXPECT_EQ(rig.bridge->jobs()[0],
            (BridgeStatus::Job{name, std::nullopt, "failed", "failed",
                               "Local processing is on and needs the processing script"}));
  EXPECT_EQ(rig.processing.statuses,
            std::vector<std::string>{
                "failed failed Local processing is on and needs the processing script"});
  EXPECT_EQ(rig.processing.pipelineRuns, 0);
  EXPECT_TRUE(std::filesystem::exists(folder / "mic.caf"));

  // Once the script is there, the same command runs it.
  rig.processing.unprocessableLocal.reset();
  EXPECT_EQ(rig.run(json{{"cmd", "reprocess"}, {"folder", name}}), (json{{"ok", true}}));
  ASSERT_TRUE(runUntil([&] { return rig.processing.pipelineRuns == 1; }));
}

TEST_F(UploadCommands, ReprocessWhileRunningKeepsTheOneRun) {
  // With gate set, the plan keeps the pipeline's run going until a file named next is written, so
  // the second reprocess arrives while the first is still live and adds no run.
  writeText(folder / "plan.json", R"({"steps":["transcribe"],"gate":true})");
  EXPECT_EQ(rig.run(json{{"cmd", "reprocess"}, {"folder", name}}), (json{{"ok", true}}));
  ASSERT_TRUE(runUntil([&] { return std::filesystem::exists(folder / "status.json"); }));
  EXPECT_EQ(rig.run(json{{"cmd", "reprocess"}, {"folder", name}}), (json{{"ok", true}}));
  // The session's Processing state names another folder; reprocess of that folder below starts no
  // bridge run.
  rig.session.state.set(RecordingSession::Processing{rig.recordings / "2026-01-02-000000", {}});
  writeText(folder / "next", "");
  ASSERT_TRUE(runUntil([&] { return !rig.view->events("ready").empty(); }));
  EXPECT_EQ(rig.processing.pipelineRuns, 1);

  // A folder that the session itself is processing gets no run of the bridge.
  const auto other = rig.meeting("2026-01-02-000000");
  EXPECT_EQ(rig.run(json{{"cmd", "reprocess"}, {"folder", "2026-01-02-000000"}}),
            (json{{"ok", true}}));
  EXPECT_EQ(rig.processing.pipelineRuns, 1);
  (void)other;

  // Nor does one whose run outlived an earlier run of the app and still works on it.
  rig.meeting("2026-01-03-000000");
  // While a process whose arguments are the script path and this folder is running, reprocess
  // answers ok but adds no job.
  quill::testing::FolderRun outlived(
      {"/s/process_meeting.py", (rig.recordings / "2026-01-03-000000").string()});
  ASSERT_TRUE(outlived.started());
  EXPECT_EQ(rig.run(json{{"cmd", "reprocess"}, {"folder", "2026-01-03-000000"}}),
            (json{{"ok", true}}));
  // Counts the bridge's jobs for one folder name.
  const auto jobOf = [&](const std::string& folder) {
    const auto& jobs = rig.bridge->jobs();
    return std::count_if(jobs.begin(), jobs.end(), [&](const auto& j) { return j.folder == folder; });
  };
  EXPECT_EQ(jobOf("2026-01-03-000000"), 0);
  outlived.end();
  // After that process ends, the same command adds a job and the pipeline runs a second time.
  EXPECT_EQ(rig.run(json{{"cmd", "reprocess"}, {"folder", "2026-01-03-000000"}}),
            (json{{"ok", true}}));
  EXPECT_EQ(jobOf("2026-01-03-000000"), 1);
  ASSERT_TRUE(runUntil([&] { return rig.processing.pipelineRuns == 2; }));
}

}  // namespace
}  // namespace quill::window
