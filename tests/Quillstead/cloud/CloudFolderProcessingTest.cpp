/*
 * Tests the folder processing helper with a fake mix engine and in-memory defaults: how local mode
 * is chosen, step names, mixing a folder's tracks into mix.m4a, writing status.json, explaining
 * why notes cannot be made, and picking the newest meeting folder left without notes. That last
 * test builds two failed meeting folders and a self-test folder in a temporary recordings folder,
 * changes only the newer meeting for each case, optionally keeps a live process naming it, and
 * then compares what leftUnprocessed reports.
 */
#include "cloud/CloudFolderProcessing.h"

#include <gtest/gtest.h>

#include <functional>

#include "../FolderRun.h"
#include "../RunTask.h"
#include "../TempFolder.h"
#include "core/UserDefaults.h"
#include "recording/AudioMixer.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using testing::readJSON;
using testing::readText;
using testing::runTask;
using testing::TempFolder;
using testing::writeText;

// Writes the track names it was given in place of audio.
class ListingEngine final : public MixEngine {
 public:
  // Every file is said to last 3 seconds, and encode writes one track file name per line in place
  // of audio, so a test can read which tracks went into the mix.
  Result<std::optional<double>> duration(const fs::path&) override { return 3.0; }
  Result<void> encode(const std::vector<fs::path>& tracks, const fs::path& output) override {
    std::string names;
    for (const fs::path& t : tracks) names += t.filename().string() + "\n";
    writeText(output, names);
    return {};
  }
};

TEST(CloudFolderProcessing, ModeStepsStatusAndMix) {
  MemoryDefaults defaults;
  ListingEngine engine;
  AudioMixer mixer(engine);
  // The environment says 0 and the defaults hold nothing, so local mode is off; setting the
  // defaults to true then turns it on despite the environment's 0.
  CloudFolderProcessing cloud({{"VELTO_LOCAL_PIPELINE", "0"}}, defaults, mixer);
  EXPECT_FALSE(cloud.localMode());
  defaults.setBool("VELTO_LOCAL_PIPELINE", true);
  EXPECT_TRUE(cloud.localMode());
  EXPECT_EQ(cloud.stepName("mix"), "Mixing tracks");
  EXPECT_EQ(cloud.stepName("recorded"), std::nullopt);

  TempFolder dir;
  writeText(dir / "mic.caf", "tone");
  // Only mic.caf exists, and the mix is expected to list that track alone.
  const auto mixed = runTask(cloud.mix(dir.path()));
  ASSERT_TRUE(mixed) << mixed.error().message;
  EXPECT_EQ(*mixed, dir / "mix.m4a");
  EXPECT_EQ(readText(*mixed), "mic.caf\n");
  cloud.writeStatus(dir.path(), "recorded", true, std::nullopt);
  EXPECT_EQ(readJSON(dir / "status.json")["step"], "recorded");

  TempFolder silent;
  // A folder with no track gives an error rather than an empty mix.
  const auto failed = runTask(cloud.mix(silent.path()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "No audio file was recorded for this meeting (system.caf and mic.caf are both empty)");
}

TEST(CloudFolderProcessing, ReadsThisProcessEnvironment) {
  ::setenv("QUILL_TEST_ENV_PROBE", "a=b", 1);
  // A value that holds an equals sign is expected to come back whole.
  EXPECT_EQ(CloudFolderProcessing::processEnvironment().at("QUILL_TEST_ENV_PROBE"), "a=b");
}

TEST(CloudFolderProcessing, EitherAConfigurationOrTheScriptMakesNotesAndTheRestIsExplained) {
  enum class Script { none, there, aFolder };
  struct Case {
    const char* name;
    bool localSetting;
    std::optional<std::string> cloud;  // none: configured; "missing"; else the file's problem
    Script script;
    bool local;
    std::optional<std::string> why;
  };
  TempFolder dir;
  const fs::path script = dir / "pipeline" / "process_meeting.py";
  const fs::path config = dir / "config" / "web-config.json";
  const std::string needs = "Notes need a web service configuration in " + config.string() +
                            " or the processing script in " + script.string();
  const std::string broken = "The web service configuration " + config.string() +
                             " cannot be used: it has no key entry";
  for (const Case& c : {
           Case{"configured cloud", false, std::nullopt, Script::none, false, std::nullopt},
           Case{"a fresh install", false, "missing", Script::none, false, needs},
           Case{"the script alone is enough", false, "missing", Script::there, true,
                std::nullopt},
           Case{"a broken configuration is named", false, broken, Script::none, false, broken},
           Case{"a script that cannot be read is named", false, "missing", Script::aFolder, false,
                "Cannot read the processing script " + script.string() + ": it is not a file"},
           Case{"local asked for without the script", true, std::nullopt, Script::none, true,
                "Local processing is on and needs the processing script in " + script.string()},
           Case{"local with the script", true, "missing", Script::there, true, std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    // The script is removed before each case so that a file or folder left by one case cannot
    // carry into the next; the configuration state comes from cloudReady, not from a file.
    fs::remove_all(dir / "pipeline");
    if (c.script == Script::there) writeText(script, "print('notes')\n");
    if (c.script == Script::aFolder) fs::create_directories(script);
    MemoryDefaults defaults;
    if (c.localSetting) defaults.setBool("VELTO_LOCAL_PIPELINE", true);
    ListingEngine engine;
    AudioMixer mixer(engine);
    CloudFolderProcessing processing({}, defaults, mixer, {script, {}});
    processing.userConfigFile = config;
    // No value means configured, missing gives the missing failure, and any other text is returned
    // as the configuration's problem, which the expected message repeats.
    processing.cloudReady = [&]() -> Result<void> {
      if (!c.cloud) return {};
      if (*c.cloud == "missing") return fail("missing", "none");
      return fail("config", *c.cloud);
    };
    // The script alone turns local mode on; without it, local mode follows the setting, and
    // cannotProcess then says the script is needed.
    EXPECT_EQ(processing.localMode(), c.local);
    EXPECT_EQ(processing.cannotProcess(processing.localMode()), c.why);
  }
}

TEST(CloudFolderProcessing, FindsTheNewestMeetingLeftWithoutNotes) {
  using How = LeftUnprocessed::How;
  // Each helper returns a change to apply to the newest folder, so cases can be built by combining
  // helpers with both.
  const auto write = [](const char* name, const char* text) {
    return [=](const fs::path& f) { writeText(f / name, text); };
  };
  const auto stepIs = [](const char* step) {
    return [step](const fs::path& f) {
      writeText(f / "status.json", std::string(R"({"ok":true,"step":")") + step + "\"}");
    };
  };
  const auto noStatus = [](const fs::path& f) { fs::remove(f / "status.json"); };
  const auto both = [](auto a, auto b) {
    return [=](const fs::path& f) {
      a(f);
      b(f);
    };
  };
  struct Case {
    const char* name;
    std::function<void(const fs::path& newest)> change;
    std::optional<How> found;  // none: not taken up
    bool runAlive = false;
  };
  // Every case starts from a finished session, audio and a failed status with a detail; the
  // expected How follows from status.json, upload.json, cloud.json, notes.html, the audio and any
  // live run.
  for (const Case& c : {
           Case{"failed, no notes, audio kept", [](const fs::path&) {}, How::failed},
           Case{"failed for want of a configuration",
                write("status.json", R"({"step":"failed","ok":false,"needs":"setup"})"),
                How::waitedForSetup},
           Case{"it has notes", write("notes.html", "<p>"), std::nullopt},
           Case{"the cloud took it", write("cloud.json", R"({"state":"failed"})"), std::nullopt},
           Case{"its upload waits for a decision",
                both(noStatus, write("upload.json", R"({"state":"pending-consent"})")),
                std::nullopt},
           Case{"its upload waits for the network",
                both(stepIs("recorded"), write("upload.json", R"({"state":"pending"})")),
                std::nullopt},
           Case{"kept on this computer when its upload was asked about",
                both(stepIs("recorded"), write("upload.json", R"({"state":"skipped"})")),
                How::keptHere},
           Case{"kept on this computer, then its script failed",
                write("upload.json", R"({"state":"skipped"})"), How::failed},
           Case{"uploaded", both(stepIs("recorded"), write("upload.json", R"({"state":"done"})")),
                std::nullopt},
           Case{"mixed, and the app ended before the upload question", stepIs("recorded"),
                How::neverProcessed},
           Case{"no audio", [](const fs::path& f) { fs::remove(f / "mic.caf"); }, std::nullopt},
           Case{"its run ended at a working step", stepIs("transcribe"), How::runInterrupted},
           Case{"its run still works on it", stepIs("transcribe"), std::nullopt, true},
           Case{"it rests on its draft", stepIs("draft"), std::nullopt},
           Case{"quit while it recorded, or right after Stop", noStatus, How::neverProcessed},
           Case{"killed while it recorded",
                both(noStatus, write("session.json", R"({"finished":false})")),
                How::recordingInterrupted},
           Case{"never processed, and a run of it started by hand works on it", noStatus,
                std::nullopt, true},
       }) {
    SCOPED_TRACE(c.name);
    TempFolder recordings;
    // Both meetings failed, yet only the newer one is ever reported, and a case that excuses the
    // newer one reports nothing, so the older folder is never taken up.
    for (const char* name : {"2026-12-10-090000", "2026-12-10-100000"}) {
      writeText(recordings / name / "session.json", R"({"finished":true})");
      writeText(recordings / name / "mic.caf", "audio");
      writeText(recordings / name / "status.json",
                R"({"step":"failed","ok":false,"detail":"PIPE_FAILED no key"})");
    }
    // A self-test's recording made later is no meeting, and is passed over.
    writeText(recordings / "2026-12-10-110000" / "session.json", R"({"test":true})");
    writeText(recordings / "2026-12-10-110000" / "mic.caf", "audio");
    const fs::path newest = recordings / "2026-12-10-100000";
    c.change(newest);
    std::optional<testing::FolderRun> run;
    if (c.runAlive) {
      // A waiting shell whose arguments name the script and the folder; the cases with a live run
      // expect no result, as when a run still works on the folder.
      run.emplace(std::vector<std::string>{"process_meeting.py", newest.string()});
      ASSERT_TRUE(run->started());
    }
    MemoryDefaults defaults;
    ListingEngine engine;
    AudioMixer mixer(engine);
    CloudFolderProcessing processing({}, defaults, mixer);
    const auto left = processing.leftUnprocessed(recordings.path());
    ASSERT_EQ(left.has_value(), c.found.has_value());
    if (!left) continue;
    EXPECT_EQ(left->folder, newest);
    EXPECT_EQ(left->how, *c.found);
    // The status detail is carried only for a failed meeting, and every other kind gives an empty
    // detail.
    EXPECT_EQ(left->detail, *c.found == How::failed ? "PIPE_FAILED no key" : "");
    // No case in the table writes pipeline.log, so no log is named.
    EXPECT_EQ(left->log, std::nullopt);
  }

  // A run of the script left its output: the panel can name it.
  TempFolder recordings;
  const fs::path folder = recordings / "2026-12-10-100000";
  writeText(folder / "session.json", R"({"finished":true})");
  writeText(folder / "mic.caf", "audio");
  // A run that reached the notes step without leaving notes.html is taken as interrupted, and its
  // pipeline.log is named as the log.
  writeText(folder / "status.json", R"({"step":"notes","ok":true})");
  writeText(folder / "pipeline.log", "RUN 2026-12-10T10:00:00Z\n");
  MemoryDefaults defaults;
  ListingEngine engine;
  AudioMixer mixer(engine);
  CloudFolderProcessing processing({}, defaults, mixer);
  EXPECT_EQ(processing.leftUnprocessed(recordings.path()),
            (LeftUnprocessed{folder, How::runInterrupted, "", folder / "pipeline.log"}));
}

}  // namespace
}  // namespace quill
