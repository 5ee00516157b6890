#include "cloud/CloudFolderProcessing.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quill
