/*
 * Tests for the menu panel model. panelItems turns a MenuPanelState into a list of PanelItem
 * entries, and describe reduces each entry to one text line, so every table case compares a whole
 * section as a list of strings. The cases cover the top section for each session state, the
 * secondary rows, the audio source list, which changes count as a change of layout, the tone and
 * row looks, elapsed-time formatting and MenuAction equality.
 */
#include "shell/MenuPanelModel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "PanelDescribe.h"

namespace quill {
namespace {

using namespace std::chrono_literals;
using testing::describe;
using Lines = std::vector<std::string>;
using Section = PanelItem::Section;

// A fixed wall time; the tests only use intervals measured from it.
const WallTime t0 = WallTime(std::chrono::seconds(1796083200));

// open chooses whether the source list is expanded; secondary always builds the panel with the
// list closed.
Lines top(const MenuPanelState& s, bool open = false) {
  return describe(panelItems(s, open), Section::top);
}
Lines secondary(const MenuPanelState& s) {
  return describe(panelItems(s, false), Section::secondary);
}

// A recording that started at t0 and is seen 75 s later, so the header reads 01:15. The meter
// levels change content but not layout.
MenuPanelState recording() {
  MenuPanelState s;
  s.session = RecordingSession::Recording{"/r/2026-12-10-205150", t0};
  s.now = t0 + 75s;
  s.mic.level = 0.4;
  s.system.level = 0.2;
  return s;
}

TEST(MenuPanelStructure, TopSectionPerSessionState) {
  struct Case {
    std::string name;
    MenuPanelState state;
    Lines lines;
  };
  // With a default state the source is all system audio and the list is shown closed.
  const Lines idleHeader = {"source Record audio from | All system audio closed -> refreshApps"};
  const std::string record = "buttons [Record primary 36 full -> record]";
  const std::string stop = "buttons [Stop primary 36 full -> stop]";
  // Every recording case starts with the header and both meters, then adds only its own lines
  // before Stop.
  const std::string meters[] = {"header Recording 01:15", "meter Mic", "meter System"};

  std::vector<Case> cases;
  {
    MenuPanelState s;
    cases.push_back({"idle with permissions", s, {idleHeader[0], record}});
    s.permissionsReady = false;
    cases.push_back(
        {"idle without permissions: a quiet banner, Record still sends record",
         s,
         {idleHeader[0],
          "banner quiet Permissions not set [Check secondary 28 -> checkPermissions]", record}});
    // s is reset so that the permissions flag from the previous case does not carry into the notes
    // case.
    s = {};
    s.hasNotes = true;
    cases.push_back(
        {"idle after a run that made notes: they are ready, and open from the line",
         s,
         {idleHeader[0], "banner quiet Notes ready [Open secondary 28 -> openNotes]", record}});
  }
  {
    MenuPanelState s = recording();
    cases.push_back(
        {"recording all system audio: no Only line", s, {meters[0], meters[1], meters[2], stop}});
    s.recordingSource = AudioSource::app("org.mozilla.firefox", "Firefox");
    cases.push_back({"recording one app",
                     s,
                     {meters[0], meters[1], meters[2], "note 11 dim Only Firefox", stop}});
  }
  // All four combinations are checked. Silence marks the System meter and adds a banner. A needed
  // relaunch changes nothing alone, but together with silence it replaces the check banner with a
  // relaunch banner.
  for (bool silent : {false, true}) {
    for (bool restart : {false, true}) {
      MenuPanelState s = recording();
      s.systemSilent = silent;
      s.systemNeedsRestart = restart;
      Lines lines = {meters[0], meters[1], silent ? "meter System warning" : meters[2]};
      if (silent && restart) {
        lines.push_back("banner warning Needs a relaunch [Relaunch secondary 28 -> relaunch]");
      } else if (silent) {
        lines.push_back(
            "banner warning System silent 10 s [Check secondary 28 -> checkPermissions]");
      }
      lines.push_back(stop);
      const std::string name = std::string("systemSilent ") + (silent ? "yes" : "no") +
                               ", needs restart " + (restart ? "yes" : "no");
      cases.push_back({name, s, lines});
    }
  }
  {
    MenuPanelState s;
    // Processing shows no buttons; a step, when present, follows a colon.
    s.session = RecordingSession::Processing{"/r/a", std::nullopt};
    cases.push_back({"processing without a step", s, {"note 13 dim Processing"}});
    s.session = RecordingSession::Processing{"/r/a", "Mixing tracks"};
    cases.push_back({"processing with a step", s, {"note 13 dim Processing: Mixing tracks"}});
    s.session = RecordingSession::StartFailed{"No microphone"};
    cases.push_back({"start failed",
                     s,
                     {"note 13 wraps Recording did not start: No microphone",
                      "buttons [Retry primary 28 -> retryStart] [Check secondary 28 -> "
                      "checkPermissions]"}});
    s.session = RecordingSession::ProcessingFailed{"/r/a", "mix failed"};
    cases.push_back(
        {"processing failed",
         s,
         {"note 13 wraps Notes were not finished, the recording is still here: mix failed",
          "buttons [Process again primary 28 -> reprocess] [Record a new one secondary 28 -> "
          "recordNew]"}});
    // With a log path given, the panel names the log by its whole path and adds Open folder as a
    // third button.
    s.session = RecordingSession::ProcessingFailed{"/r/a", "PIPE_FAILED no key", false,
                                                   "/r/a/pipeline.log"};
    cases.push_back(
        {"the script failed: its log by its whole path, and the folder that holds it",
         s,
         {"note 13 wraps Notes were not finished, the recording is still here: PIPE_FAILED no key",
          "note 12 dim wraps The processing script's output is in /r/a/pipeline.log",
          "buttons [Process again primary 28 -> reprocess] [Record a new one secondary 28 -> "
          "recordNew] [Open folder secondary 28 -> openFolder]"}});
    // When the third field is true, the panel says where the recording is saved, Open folder
    // becomes the primary button, and Process again drops to secondary.
    s.session = RecordingSession::ProcessingFailed{"/r/a", "Notes need a file", true};
    cases.push_back(
        {"nothing can process it: where it is, what to add, open it, or record the next one",
         s,
         {"note 13 wraps No notes yet, the recording is saved in /r/a",
          "note 12 dim wraps Notes need a file",
          "buttons [Open folder primary 28 -> openFolder] [Process again secondary 28 -> "
          "reprocess] [Record a new one secondary 28 -> recordNew]"}});
  }
  // SCOPED_TRACE puts the case name into any mismatch message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(top(c.state), c.lines);
  }
}

TEST(MenuPanelStructure, SecondarySection) {
  // with builds the expected section: an optional update row first, Open at the head of the case's
  // middle rows, the fixed rows and a single separator, then the tail rows, and Quit last.
  const auto with = [](Lines middle, Lines tail, bool update = false) {
    Lines out;
    if (update) out.push_back("row Update to 1.4.0 -> update");
    out.push_back("row Open Velto -> openMain");
    out.insert(out.end(), middle.begin(), middle.end());
    for (const char* l : {"row Folder -> openFolder", "row Check permissions -> checkPermissions",
                          "row Report -> report", "separator"}) {
      out.push_back(l);
    }
    out.insert(out.end(), tail.begin(), tail.end());
    out.push_back("row Quit -> quit");
    return out;
  };
  struct Case {
    const char* name;
    MenuPanelState state;
    Lines lines;
  };
  std::vector<Case> cases;
  MenuPanelState s;
  // s carries over from case to case, so each case keeps the fields set earlier unless s is reset.
  cases.push_back({"not configured: exactly one separator, no account rows", s, with({}, {})});
  s.update = "1.4.0";
  cases.push_back({"an update on offer comes first", s, with({}, {}, true)});
  s = {};
  s.hasNotes = true;
  s.canUpload = true;
  cases.push_back(
      {"notes and upload", s,
       with({"row Notes -> openNotes", "row Upload this meeting to the site -> upload"}, {})});
  s = {};
  s.consentCount = 1;
  s.pendingCount = 3;
  cases.push_back({"counts 1 and 3", s,
                   with({"row 1 waiting for your upload decision -> askConsent",
                         "row Retry 3 uploads -> retryPending"},
                        {})});
  s = {};
  s.consentCount = 0;
  s.pendingCount = 0;
  // Counts of zero give no rows at all, not rows that read 0.
  cases.push_back({"counts 0 show no rows", s, with({}, {})});
  s.cloudConfigured = true;
  cases.push_back({"configured, signed out", s, with({}, {"row Sign in -> signIn", "separator"})});
  s.email = "ada@example.org";
  cases.push_back({"configured, signed in", s,
                   with({}, {"caption ada@example.org", "row Sign out -> signOut", "separator"})});
  // An e-mail without cloudConfigured adds no account rows, since those rows depend on the
  // configured flag.
  s.cloudConfigured = false;
  cases.push_back({"an e-mail without configuration shows nothing", s, with({}, {})});
  // A configuration problem is shown as a dim wrapped note with its own separator, even when the
  // cloud is not configured.
  s.configProblem = "The web service configuration /c/web-config.json cannot be used: it has no "
                    "key entry";
  cases.push_back({"a configuration file that cannot be used is named", s,
                   with({}, {"note 11 dim wraps The web service configuration "
                             "/c/web-config.json cannot be used: it has no key entry",
                             "separator"})});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(secondary(c.state), c.lines);
  }
}

TEST(MenuPanelStructure, SourceList) {
  MenuPanelState s;
  // With the list open and no app playing, only the checked all-system option and a hint are
  // listed.
  EXPECT_EQ(top(s, true), (Lines{"source Record audio from | All system audio open",
                                 "option [x] All system audio -> chooseSource(all)",
                                 "hint No other app is using audio right now",
                                 "buttons [Record primary 36 full -> record]"}));

  s.apps = {AudioApp{"org.mozilla.firefox", "Firefox", {7}, true},
            AudioApp{"spotify", "Spotify", {9}, false}};
  // The chosen source is an app missing from apps.
  s.source = AudioSource::app("org.gnome.Rhythmbox3", "Rhythmbox");
  // The chosen app is not playing any more: the header still names it, nothing is checked.
  EXPECT_EQ(top(s, true),
            (Lines{"source Record audio from | Rhythmbox open",
                   "option [ ] All system audio -> chooseSource(all)",
                   "option [ ] Firefox | Playing -> chooseSource(org.mozilla.firefox)",
                   "option [ ] Spotify -> chooseSource(spotify)",
                   "buttons [Record primary 36 full -> record]"}));

  s.source = AudioSource::app("spotify", "Spotify");
  // Index 3 is the second app option, after the header and the all-system option.
  EXPECT_EQ(top(s, true).at(3), "option [x] Spotify -> chooseSource(spotify)");
  // Same id, another name: a different source.
  s.source = AudioSource::app("spotify", "Spotify Free");
  EXPECT_EQ(top(s, true).at(3), "option [ ] Spotify -> chooseSource(spotify)");
}

// sameLayout must ignore the meter levels and the clock, which change on every tick, but must
// notice flags that add or mark items, such as systemSilent or an open source list.
TEST(MenuPanelStructure, OnlyLevelsAndTimeKeepTheLayout) {
  MenuPanelState a = recording();
  MenuPanelState b = a;
  b.mic.level = 0.9;
  b.system.level = 0.01;
  b.now = a.now + 1s;
  EXPECT_TRUE(sameLayout(panelItems(a, false), panelItems(b, false)));
  b.systemSilent = true;
  EXPECT_FALSE(sameLayout(panelItems(a, false), panelItems(b, false)));
  EXPECT_FALSE(sameLayout(panelItems(MenuPanelState{}, false), panelItems(MenuPanelState{}, true)));
}

TEST(MenuPanelLooks, TonesAndRows) {
  // A quiet tone uses the secondary paint on a subtle fill; a warning uses the warning colour,
  // with a fill of that colour at 0.12, and the middle flag set.
  EXPECT_EQ(toneLook(Tone::quiet), (ToneLook{Paint::secondary(), false, Design::subtle}));
  EXPECT_EQ(toneLook(Tone::warning), (ToneLook{Design::warn, true, Design::warn.at(0.12)}));
  const MenuRowStyle row;
  // With the first flag set, the press fill wins over the hover fill of the second flag; with
  // neither, the row is clear.
  EXPECT_EQ(row.look(true, true, true).fill, Design::press);
  EXPECT_EQ(row.look(false, true, true).fill, Design::rowHover);
  EXPECT_EQ(row.look(false, false, true).fill, Paint::clear());
  const ButtonLook look = row.look(false, false, true);
  EXPECT_EQ(look.cornerRadius, 6);
  EXPECT_EQ(look.inset, 8);
  EXPECT_EQ(look.minHeight, 28);
  EXPECT_TRUE(look.fullWidth);
  EXPECT_EQ(row.look(true, false, true).scale, 1);  // rows do not shrink when pressed
}

TEST(MenuPanelElapsed, Formats) {
  struct Case {
    std::chrono::milliseconds interval;
    const char* text;
  };
  // 59.9 s reads 00:59, so seconds are truncated, not rounded. Hours appear only from one hour on
  // and are not capped at 24, and a negative interval reads 00:00.
  for (const Case& c :
       {Case{0ms, "00:00"}, Case{59900ms, "00:59"}, Case{3599s, "59:59"}, Case{3600s, "1:00:00"},
        Case{25h + 1min + 1s, "25:01:01"}, Case{-5s, "00:00"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MenuPanel::elapsed(t0, t0 + c.interval), c.text);
  }
}

TEST(MenuAction, EqualityAndCases) {
  // caseCount must be one more than update, the last Kind, so adding a kind without updating
  // caseCount fails here.
  EXPECT_EQ(MenuAction::caseCount, int(MenuAction::Kind::update) + 1);
  EXPECT_EQ(MenuAction(MenuAction::Kind::stop), MenuAction(MenuAction::Kind::stop));
  EXPECT_NE(MenuAction(MenuAction::Kind::openSite), MenuAction(MenuAction::Kind::openMain));
  // chooseSource actions compare by their whole source, so the same id with another name counts as
  // a different action.
  EXPECT_EQ(MenuAction::chooseSource(AudioSource::app("a", "A")),
            MenuAction::chooseSource(AudioSource::app("a", "A")));
  EXPECT_NE(MenuAction::chooseSource(AudioSource::app("a", "A")),
            MenuAction::chooseSource(AudioSource::app("a", "B")));
  EXPECT_NE(MenuAction::chooseSource(AudioSource::allSystem()),
            MenuAction::chooseSource(AudioSource::app("a", "A")));
}

}  // namespace
}  // namespace quill
