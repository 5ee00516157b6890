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
  CloudFolderProcessing cloud({{"VELTO_LOCAL_PIPELINE", "0"}}, defaults, mixer);
  EXPECT_FALSE(cloud.localMode());
  defaults.setBool("VELTO_LOCAL_PIPELINE", true);
  EXPECT_TRUE(cloud.localMode());
  EXPECT_EQ(cloud.stepName("mix"), "Mixing tracks");
  EXPECT_EQ(cloud.stepName("recorded"), std::nullopt);

  TempFolder dir;
  writeText(dir / "mic.caf", "tone");
  const auto mixed = runTask(cloud.mix(dir.path()));
  ASSERT_TRUE(mixed) << mixed.error().message;
  EXPECT_EQ(*mixed, dir / "mix.m4a");
  EXPECT_EQ(readText(*mixed), "mic.caf\n");
  cloud.writeStatus(dir.path(), "recorded", true, std::nullopt);
  EXPECT_EQ(readJSON(dir / "status.json")["step"], "recorded");

  TempFolder silent;
  const auto failed = runTask(cloud.mix(silent.path()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "No audio file was recorded for this meeting (system.caf and mic.caf are both empty)");
}

TEST(CloudFolderProcessing, ReadsThisProcessEnvironment) {
  ::setenv("QUILL_TEST_ENV_PROBE", "a=b", 1);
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
    fs::remove_all(dir / "pipeline");
    if (c.script == Script::there) writeText(script, "print('notes')\n");
    if (c.script == Script::aFolder) fs::create_directories(script);
    MemoryDefaults defaults;
    if (c.localSetting) defaults.setBool("VELTO_LOCAL_PIPELINE", true);
    ListingEngine engine;
    AudioMixer mixer(engine);
    CloudFolderProcessing processing({}, defaults, mixer, {script, {}});
    processing.userConfigFile = config;
    processing.cloudReady = [&]() -> Result<void> {
      if (!c.cloud) return {};
      if (*c.cloud == "missing") return fail("missing", "none");
      return fail("config", *c.cloud);
    };
    EXPECT_EQ(processing.localMode(), c.local);
    EXPECT_EQ(processing.cannotProcess(processing.localMode()), c.why);
  }
}

TEST(CloudFolderProcessing, FindsTheNewestMeetingLeftWithoutNotes) {
  const auto stepIs = [](const char* step) {
    return [step](const fs::path& f) {
      writeText(f / "status.json", std::string(R"({"ok":true,"step":")") + step + "\"}");
    };
  };
  using Found = std::optional<bool>;  // whether the run was interrupted; none: not taken up
  struct Case {
    const char* name;
    std::function<void(const fs::path& newest)> change;
    Found found;
    bool runAlive = false;
  };
  for (const Case& c : {
           Case{"failed, no notes, audio kept", [](const fs::path&) {}, false},
           Case{"it has notes", [](const fs::path& f) { writeText(f / "notes.html", "<p>"); },
                std::nullopt},
           Case{"the cloud took it",
                [](const fs::path& f) { writeText(f / "cloud.json", R"({"state":"failed"})"); },
                std::nullopt},
           Case{"mixed and waiting", stepIs("recorded"), std::nullopt},
           Case{"no audio", [](const fs::path& f) { fs::remove(f / "mic.caf"); }, std::nullopt},
           Case{"its run ended at a working step", stepIs("transcribe"), true},
           Case{"its run still works on it", stepIs("transcribe"), std::nullopt, true},
           Case{"it rests on its draft", stepIs("draft"), std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    TempFolder recordings;
    for (const char* name : {"2026-12-10-090000", "2026-12-10-100000"}) {
      writeText(recordings / name / "mic.caf", "audio");
      writeText(recordings / name / "status.json", R"({"step":"failed","ok":false})");
    }
    const fs::path newest = recordings / "2026-12-10-100000";
    c.change(newest);
    std::optional<testing::FolderRun> run;
    if (c.runAlive) {
      run.emplace(std::vector<std::string>{"process_meeting.py", newest.string()});
      ASSERT_TRUE(run->started());
    }
    MemoryDefaults defaults;
    ListingEngine engine;
    AudioMixer mixer(engine);
    CloudFolderProcessing processing({}, defaults, mixer);
    EXPECT_EQ(processing.leftUnprocessed(recordings.path()),
              c.found ? std::optional<LeftUnprocessed>(LeftUnprocessed{newest, *c.found})
                      : std::nullopt);
  }
}

}  // namespace
}  // namespace quill
