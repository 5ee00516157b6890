/*
 * Table tests for BridgeCommand: parse turns one JSON message into a typed command, filling
 * defaults, or throws BridgeCommand::Invalid with a description. isFolderName decides which folder
 * names are accepted, and allowedOffline tells which parsed commands the offline page may send.
 * The refusal helper turns a throw into its text so that refusals can be compared in a table, just
 * like parses.
 */
#include <gtest/gtest.h>

#include "window/BridgeCommand.h"

namespace quill::window {
namespace {

using nlohmann::json;
using C = BridgeCommand;

// Returns "(accepted)" when parse does not throw, so a message that should have been refused fails
// with readable text. Exceptions of any other type pass through.
std::string refusal(const json& message) {
  try {
    BridgeCommand::parse(message);
  } catch (const BridgeCommand::Invalid& e) {
    return e.description();
  }
  return "(accepted)";
}

TEST(BridgeCommand, ParsesEveryCommandWithItsDefaults) {
  // An upper-case id, used to show that uploadAudio lower-cases it while localAudio keeps it.
  const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  // Two leading spaces, 130 letters and a newline: trimming leaves 130 characters, which are then
  // cut to 120.
  const std::string title130 = "  " + std::string(130, 'a') + "\n";
  struct Case {
    const char* name;
    json message;
    BridgeCommand expected;
  };
  // Unknown or non-text values fall back instead of refusing. Languages match case-sensitively
  // ("ENG" and "fr" become "auto"), and "App" means all system audio. An app without a name uses
  // its bundle id. Titles are cut by characters: two Chinese characters plus 119 letters keeps 120
  // characters, not 120 bytes. pause is false only for false or 0. consent is limited to 1 or 2,
  // with 1.9 read as 1 and text read as 1. A session with an empty refresh token counts as none.
  const Case cases[] = {
      {"hello ignores other keys", {{"cmd", "hello"}, {"x", 1}}, {C::Simple::hello}},
      {"status", {{"cmd", "status"}}, {C::Simple::status}},
      {"apps", {{"cmd", "apps"}}, {C::Simple::apps}},
      {"discard", {{"cmd", "discard"}}, {C::Simple::discard}},
      {"local", {{"cmd", "local"}}, {C::Simple::local}},
      {"openPermissions", {{"cmd", "openPermissions"}}, {C::Simple::openPermissions}},
      {"reconnect", {{"cmd", "reconnect"}}, {C::Simple::reconnect}},
      {"relaunch", {{"cmd", "relaunch"}}, {C::Simple::relaunch}},
      {"start app without name",
       {{"cmd", "start"}, {"source", "app"}, {"bundleID", "org.x"}},
       {C::Start{AudioSource::app("org.x", "org.x"), "auto"}}},
      {"start app with name and language",
       {{"cmd", "start"},
        {"source", "app"},
        {"bundleID", "org.x"},
        {"name", "X"},
        {"language", "zho"}},
       {C::Start{AudioSource::app("org.x", "X"), "zho"}}},
      {"start without source, unknown language",
       {{"cmd", "start"}, {"language", "fr"}},
       {C::Start{AudioSource::allSystem(), "auto"}}},
      {"start language in capitals",
       {{"cmd", "start"}, {"language", "ENG"}},
       {C::Start{AudioSource::allSystem(), "auto"}}},
      {"start App in capitals is all system",
       {{"cmd", "start"}, {"source", "App"}},
       {C::Start{AudioSource::allSystem(), "auto"}}},
      {"stop without title", {{"cmd", "stop"}}, {C::Stop{""}}},
      {"stop title trimmed then cut to 120",
       {{"cmd", "stop"}, {"title", title130}},
       {C::Stop{std::string(120, 'a')}}},
      {"stop title cut by characters, not bytes",
       {{"cmd", "stop"}, {"title", "會議" + std::string(119, 'b')}},
       {C::Stop{"會議" + std::string(118, 'b')}}},
      {"stop title not text", {{"cmd", "stop"}, {"title", 5}}, {C::Stop{""}}},
      {"pause missing", {{"cmd", "pause"}}, {C::Pause{true}}},
      {"pause false", {{"cmd", "pause"}, {"paused", false}}, {C::Pause{false}}},
      {"pause 0", {{"cmd", "pause"}, {"paused", 0}}, {C::Pause{false}}},
      {"pause 1", {{"cmd", "pause"}, {"paused", 1}}, {C::Pause{true}}},
      {"pause text", {{"cmd", "pause"}, {"paused", "no"}}, {C::Pause{true}}},
      {"upload consent 5",
       {{"cmd", "upload"}, {"folder", "f"}, {"consent", 5}},
       {C::Upload{"f", std::nullopt, 2}}},
      {"upload consent 1.9",
       {{"cmd", "upload"}, {"folder", "f"}, {"consent", 1.9}},
       {C::Upload{"f", std::nullopt, 1}}},
      {"upload consent as text",
       {{"cmd", "upload"}, {"folder", "f"}, {"consent", "2"}},
       {C::Upload{"f", std::nullopt, 1}}},
      {"upload consent -3",
       {{"cmd", "upload"}, {"folder", "f"}, {"consent", -3}},
       {C::Upload{"f", std::nullopt, 1}}},
      {"upload with session",
       {{"cmd", "upload"},
        {"folder", "2026-12-10-205150"},
        {"session", {{"access_token", "a"}, {"refresh_token", "r"}}}},
       {C::Upload{"2026-12-10-205150", WebSession{"a", "r"}, 1}}},
      {"upload with empty refresh token",
       {{"cmd", "upload"},
        {"folder", "f"},
        {"session", {{"access_token", "a"}, {"refresh_token", ""}}}},
       {C::Upload{"f", std::nullopt, 1}}},
      {"uploadAudio lower-cases",
       {{"cmd", "uploadAudio"}, {"id", uuid}},
       {C::UploadAudio{"0f8fad5b-d9cb-469f-a165-70867728950e"}}},
      {"localAudio keeps the case", {{"cmd", "localAudio"}, {"id", uuid}}, {C::LocalAudio{uuid}}},
      {"localAudio folder name",
       {{"cmd", "localAudio"}, {"id", "my meeting"}},
       {C::LocalAudio{"my meeting"}}},
      {"keepLocal", {{"cmd", "keepLocal"}, {"folder", "f"}}, {C::KeepLocal{"f"}}},
      {"reprocess", {{"cmd", "reprocess"}, {"folder", "f"}}, {C::Reprocess{"f"}}},
      {"localMeeting", {{"cmd", "localMeeting"}, {"folder", "f"}}, {C::LocalMeeting{"f"}}},
      {"session missing", {{"cmd", "session"}}, {C::Session{std::nullopt}}},
      {"session null", {{"cmd", "session"}, {"session", nullptr}}, {C::Session{std::nullopt}}},
      {"session",
       {{"cmd", "session"}, {"session", {{"access_token", "a"}, {"refresh_token", "r"}}}},
       {C::Session{WebSession{"a", "r"}}}},
      {"language", {{"cmd", "language"}, {"language", "eng"}}, {C::Language{"eng"}}},
      {"language never refuses", {{"cmd", "language"}, {"language", 3}}, {C::Language{"auto"}}},
      {"locale", {{"cmd", "locale"}, {"locale", "en"}}, {C::UiLocale{"en"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing with == checks both which command was parsed and every field it carries.
    EXPECT_EQ(BridgeCommand::parse(c.message), c.expected);
  }
}

TEST(BridgeCommand, RefusesWithThePagesTexts) {
  // A non-object message, one without cmd, and a cmd that is not text all share this one text.
  const std::string notObject = "message is not an object with a cmd";
  struct Case {
    const char* name;
    json message;
    std::string text;
  };
  // cmd matches case-sensitively, so "Status" is unknown. An empty bundleID counts as missing.
  // Every folder-rule failure shares one text. uploadAudio takes only a meeting id, so a folder
  // name is refused, while localAudio takes either. The locale must exactly match one of five, so
  // "EN" is refused.
  const Case cases[] = {
      {"list", json::array({"cmd", "hello"}), notObject},
      {"empty object", json::object(), notObject},
      {"no cmd", {{"x", 1}}, notObject},
      {"cmd a number", {{"cmd", 3}}, notObject},
      {"text", "hello", notObject},
      {"unknown", {{"cmd", "Status"}}, "unknown cmd Status"},
      {"app without bundleID",
       {{"cmd", "start"}, {"source", "app"}},
       "source app without bundleID"},
      {"app with empty bundleID",
       {{"cmd", "start"}, {"source", "app"}, {"bundleID", ""}},
       "source app without bundleID"},
      {"upload without folder", {{"cmd", "upload"}}, "folder missing or not a plain folder name"},
      {"keepLocal ..",
       {{"cmd", "keepLocal"}, {"folder", "a..b"}},
       "folder missing or not a plain folder name"},
      {"reprocess slash",
       {{"cmd", "reprocess"}, {"folder", "a/b"}},
       "folder missing or not a plain folder name"},
      {"localMeeting dot",
       {{"cmd", "localMeeting"}, {"folder", ".x"}},
       "folder missing or not a plain folder name"},
      {"uploadAudio folder",
       {{"cmd", "uploadAudio"}, {"id", "2026-12-10-205150"}},
       "id missing or not a meeting id"},
      {"localAudio backslash",
       {{"cmd", "localAudio"}, {"id", "a\\b"}},
       "id missing or not a folder name or meeting id"},
      {"localAudio missing",
       {{"cmd", "localAudio"}},
       "id missing or not a folder name or meeting id"},
      {"locale capitals",
       {{"cmd", "locale"}, {"locale", "EN"}},
       "locale missing or not one of zh-Hant, zh-Hans, en, ja, es"},
      {"locale outside",
       {{"cmd", "locale"}, {"locale", "fr"}},
       "locale missing or not one of zh-Hant, zh-Hans, en, ja, es"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(refusal(c.message), c.text);
  }
}

// A folder name may have at most 80 characters counted as characters, not bytes. It must not be
// empty, start with a dot, contain a slash, backslash or "..", or hold a NUL.
TEST(BridgeCommand, FolderNameRule) {
  struct Case {
    const char* name;
    std::string text;
    bool ok;
  };
  const Case cases[] = {
      {"recorder's name", "2026-12-10-205150", true},
      {"spaces", "team sync", true},
      {"80 characters", std::string(80, 'x'), true},
      {"80 Chinese characters",
       [] {
         std::string s;
         // Each of these characters is three bytes in UTF-8, so 80 of them are 240 bytes and still
         // pass.
         for (int i = 0; i < 80; ++i) s += "會";
         return s;
       }(),
       true},
      {"81 characters", std::string(81, 'x'), false},
      {"empty", "", false},
      {"leading dot", ".hidden", false},
      {"slash", "a/b", false},
      {"backslash", "a\\b", false},
      {"two dots", "a..b", false},
      {"NUL", std::string("a\0b", 3), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BridgeCommand::isFolderName(c.text), c.ok);
  }
}

TEST(BridgeCommand, OfflinePageMaySendSevenCommands) {
  // Each true from allowedOffline adds 1. Of the ten commands summed, seven must be allowed, so
  // three of them are not.
  int allowed = 0;
  for (const char* cmd :
       {"hello", "status", "apps", "discard", "local", "openPermissions", "reconnect", "relaunch"})
    allowed += BridgeCommand::parse(json{{"cmd", cmd}}).allowedOffline();
  allowed += BridgeCommand::parse(json{{"cmd", "localMeeting"}, {"folder", "f"}}).allowedOffline();
  allowed += BridgeCommand::parse(json{{"cmd", "localAudio"}, {"id", "f"}}).allowedOffline();
  // keepLocal and start are refused offline even though they parse.
  EXPECT_FALSE(BridgeCommand::parse(json{{"cmd", "keepLocal"}, {"folder", "f"}}).allowedOffline());
  EXPECT_FALSE(BridgeCommand::parse(json{{"cmd", "start"}}).allowedOffline());
  EXPECT_EQ(allowed, 7);
}

}  // namespace
}  // namespace quill::window
