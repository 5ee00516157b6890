/*
 * Tests AudioMixer against a fake engine in a temporary folder: which track files it picks, when
 * it mixes, keeps or refuses, how it writes through a part file, and how concurrent mixes are
 * serialized. FakeMixEngine answers track durations from a table, writes its content string to
 * whatever output it is given and records each encode's track names. The fixture keeps log lines
 * of the Mix category. Table-driven tests wipe and recreate the folder for every case, so each
 * case sees only its own files, and every mix case also checks that no .mix.m4a.part file is left
 * behind.
 */
#include "recording/AudioMixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "../TempFolder.h"
#include "core/AtomicFile.h"
#include "core/Log.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

// Answers durations from a table and writes a small stand-in mix; records every call.
class FakeMixEngine final : public MixEngine {
 public:
  // Keyed by file name only, since duration() looks up track.filename(). A name absent from the
  // table answers 60 seconds, so a track counts as holding audio unless a case says otherwise.
  std::map<std::string, Result<std::optional<double>>> durations;  // by file name
  std::optional<Error> encodeError;
  std::string content = "new mix";
  std::function<void(const fs::path& output)> duringEncode;

  std::vector<std::vector<std::string>> encoded;  // file names per encode
  // Set from fs::exists(output) at each encode. The failed-mix test uses it to show that a
  // leftover part file was removed before the engine wrote.
  bool outputExistedAtEncode = false;

  Result<std::optional<double>> duration(const fs::path& track) override {
    auto it = durations.find(track.filename().string());
    return it == durations.end() ? Result<std::optional<double>>(std::optional<double>(60.0))
                                 : it->second;
  }

  // Records the call under the mutex because the concurrency tests reach it from several threads.
  // It then writes content to output before calling duringEncode and before reporting encodeError,
  // so even a failing encode leaves a file that the mixer has to clean up.
  Result<void> encode(const std::vector<fs::path>& tracks, const fs::path& output) override {
    {
      std::lock_guard lock(mutex_);
      std::vector<std::string> names;
      for (const fs::path& t : tracks) names.push_back(t.filename().string());
      encoded.push_back(names);
      outputExistedAtEncode = fs::exists(output);
    }
    std::ofstream(output) << content;
    // Runs outside the lock so the concurrency tests can observe two encodes overlapping.
    if (duringEncode) duringEncode(output);
    if (encodeError) return fail(*encodeError);
    return {};
  }

 private:
  std::mutex mutex_;
};

class AudioMixerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only messages of the "Mix" category are kept. The sink is guarded by logMutex because mixes
    // on other threads log too.
    setLogSinkForTesting([this](LogLevel, std::string_view category, std::string_view message) {
      std::lock_guard lock(logMutex);
      if (category == "Mix") logged.emplace_back(message);
    });
  }
  // Resets the sink so later tests don't log into this destroyed fixture.
  void TearDown() override { setLogSinkForTesting({}); }

  void file(const std::string& name, const std::string& bytes) {
    std::ofstream(folder / name) << bytes;
  }
  // "<missing>" stands for any read failure, which the cases use to assert that no mix.m4a exists.
  std::string read(const std::string& name) const {
    Result<std::string> text = readFile(folder / name);
    return text ? *text : "<missing>";
  }
  // Sorted so the listing can be compared to a fixed vector whatever the directory iteration
  // order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::TempFolder temp;
  // Declared after temp, so temp is constructed first and its path is ready here.
  const fs::path folder = temp.path();
  FakeMixEngine engine;
  std::mutex logMutex;
  std::vector<std::string> logged;
};

TEST_F(AudioMixerTest, ListsOnlyNonEmptyTracksInOrder) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::vector<std::string> tracks;
  };
  for (const Case& c : {
           // Tracks come back as system.caf before mic.caf whatever the creation order. A
           // zero-byte file is left out, and unrelated files such as other.caf are ignored.
           Case{"both", {{"mic.caf", "m"}, {"system.caf", "s"}}, {"system.caf", "mic.caf"}},
           Case{"microphone only", {{"mic.caf", "m"}}, {"mic.caf"}},
           Case{"a zero-byte system track", {{"mic.caf", "m"}, {"system.caf", ""}}, {"mic.caf"}},
           Case{"neither", {{"other.caf", "x"}}, {}},
       }) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& [name, bytes] : c.files) file(name, bytes);
    std::vector<std::string> got;
    for (const fs::path& p : AudioMixer::tracks(folder)) {
      EXPECT_EQ(p.parent_path(), folder);
      got.push_back(p.filename());
    }
    EXPECT_EQ(got, c.tracks);
  }
  // A folder that does not exist yields an empty list rather than an error.
  EXPECT_TRUE(AudioMixer::tracks(folder / "no such folder").empty());
  // The part file sits beside the mix, named with a leading dot and a .part suffix.
  EXPECT_EQ(AudioMixer::partFile(folder / "mix.m4a"), folder / ".mix.m4a.part");
}

TEST_F(AudioMixerTest, DecidesWhatToMix) {
  const Error unreadable{"read", "reading the tracks failed: Invalid data found", "system.caf"};
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::map<std::string, Result<std::optional<double>>> durations;
    bool force;
    std::vector<std::vector<std::string>> encoded;
    std::optional<std::string> error;
    std::string mix;  // content of mix.m4a afterwards
    std::vector<std::string> logged;
  };
  const std::map<std::string, std::string> both{{"system.caf", "s"}, {"mic.caf", "m"}};
  auto with = [](std::map<std::string, std::string> m, std::string name, std::string bytes) {
    m[name] = bytes;
    return m;
  };
  // Durations in a case override the engine's default of 60 seconds. An empty optional marks a
  // track without audio: it is left out of the encode but still counted in the log line, which
  // says 2 tracks while only mic.caf is encoded. 0.0 and NaN also count as no audio, so when every
  // track is skipped the mix fails with its own message. A failed duration ends the mix with that
  // error's message. An existing non-empty mix.m4a is returned untouched unless force is set,
  // while a zero-byte one is mixed again.
  for (
      const Case& c : {
          Case{"both tracks",
               both,
               {},
               false,
               {{"system.caf", "mic.caf"}},
               {},
               "new mix",
               {"mixed 2 tracks into mix.m4a"}},
          Case{"an existing mix is kept without reading the tracks",
               with(both, "mix.m4a", "old mix"),
               {},
               false,
               {},
               {},
               "old mix",
               {}},
          Case{"force mixes again and replaces it",
               with(both, "mix.m4a", "old mix"),
               {},
               true,
               {{"system.caf", "mic.caf"}},
               {},
               "new mix",
               {"mixed 2 tracks into mix.m4a"}},
          Case{"a zero-byte mix is mixed again",
               with(both, "mix.m4a", ""),
               {},
               false,
               {{"system.caf", "mic.caf"}},
               {},
               "new mix",
               {"mixed 2 tracks into mix.m4a"}},
          Case{"microphone only",
               {{"mic.caf", "m"}},
               {},
               false,
               {{"mic.caf"}},
               {},
               "new mix",
               {"mixed 1 tracks into mix.m4a"}},
          Case{"a track without audio is skipped but counted",
               both,
               {{"system.caf", std::optional<double>()}},
               false,
               {{"mic.caf"}},
               {},
               "new mix",
               {"mixed 2 tracks into mix.m4a"}},
          Case{
              "both empty",
              {{"system.caf", ""}, {"mic.caf", ""}},
              {},
              false,
              {},
              "No audio file was recorded for this meeting (system.caf and mic.caf are both empty)",
              "<missing>",
              {}},
          Case{
              "both missing",
              {},
              {},
              false,
              {},
              "No audio file was recorded for this meeting (system.caf and mic.caf are both empty)",
              "<missing>",
              {}},
          Case{
              "every track skipped",
              both,
              {{"system.caf", std::optional<double>(0.0)}, {"mic.caf", std::optional<double>(NAN)}},
              false,
              {},
              "The track files hold no audio",
              "<missing>",
              {}},
          Case{"an unreadable track ends the mix with its error",
               both,
               {{"system.caf", fail(unreadable)}},
               false,
               {},
               unreadable.message,
               "<missing>",
               {}},
      }) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& [name, bytes] : c.files) file(name, bytes);
    // Each case resets the duration table, the encode record and the log. encodeError stays unset,
    // so every encode here succeeds.
    engine.durations = c.durations;
    engine.encoded.clear();
    logged.clear();

    Result<fs::path> mix = AudioMixer(engine).mix(folder, c.force);
    if (c.error) {
      ASSERT_FALSE(mix);
      EXPECT_EQ(mix.error().message, *c.error);
    } else {
      ASSERT_TRUE(mix) << mix.error().message;
      EXPECT_EQ(*mix, folder / "mix.m4a");
    }
    EXPECT_EQ(engine.encoded, c.encoded);
    EXPECT_EQ(read("mix.m4a"), c.mix);
    // Whether the mix succeeds or fails, the part file must be gone afterwards.
    EXPECT_FALSE(fs::exists(folder / ".mix.m4a.part"));
    EXPECT_EQ(logged, c.logged);
  }
}

TEST_F(AudioMixerTest, AFailedMixLeavesTheOldMixAndNoPartFile) {
  file("mic.caf", "m");
  file("mix.m4a", "old mix");
  file(".mix.m4a.part", "left over by an interrupted mix");

  // The engine still writes its output before returning this error. The assertions below show the
  // mixer removes that file and leaves the old mix.m4a as it was.
  engine.encodeError = Error{"write", "writing mix.m4a failed: No space left on device", ""};
  Result<fs::path> mix = AudioMixer(engine).mix(folder, true);
  ASSERT_FALSE(mix);
  // The mixer must hand back the engine's error as it is, compared whole rather than by message.
  EXPECT_EQ(mix.error(), *engine.encodeError) << "the engine's error, unchanged";
  EXPECT_FALSE(engine.outputExistedAtEncode) << "the leftover part file goes before writing";
  EXPECT_EQ(names(), (std::vector<std::string>{"mic.caf", "mix.m4a"}));
  EXPECT_EQ(read("mix.m4a"), "old mix");
}

TEST_F(AudioMixerTest, AFailedMoveKeepsTheOldMixInPlace) {
  file("mic.caf", "m");
  // A non-empty directory named mix.m4a stands where the finished mix would go. The mix must fail
  // with kind "io" and leave that directory in place.
  fs::create_directories(folder / "mix.m4a" / "in the way");
  Result<fs::path> mix = AudioMixer(engine).mix(folder, true);
  ASSERT_FALSE(mix);
  EXPECT_EQ(mix.error().kind, "io");
  EXPECT_TRUE(fs::exists(folder / "mix.m4a" / "in the way"));
}

TEST_F(AudioMixerTest, MixesOfOneFolderRunOneAtATime) {
  file("system.caf", "s");
  file("mic.caf", "m");
  std::atomic<int> inside{0}, most{0};
  // inside counts the encodes in progress and most keeps its peak. The yield loop holds an encode
  // open long enough that an unserialized second caller would push most to 2.
  engine.duringEncode = [&](const fs::path&) {
    most = std::max(most.load(), ++inside);
    for (int i = 0; i < 10000; ++i) std::this_thread::yield();  // widen the window
    --inside;
  };

  // Each result starts as a failure, so a thread that never assigned its result would fail the
  // ASSERT below.
  std::vector<Result<fs::path>> results(3, fail("none", ""));
  std::vector<std::thread> callers;
  for (auto& r : results) callers.emplace_back([&] { r = AudioMixer(engine).mix(folder); });
  for (auto& t : callers) t.join();

  EXPECT_EQ(most, 1);
  // Only one encode runs. Without force, the callers that waited find a finished non-empty mix.m4a
  // and get it as is.
  EXPECT_EQ(engine.encoded.size(), 1u) << "the callers that waited get the finished mix";
  for (const auto& r : results) {
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, folder / "mix.m4a");
  }
}

TEST_F(AudioMixerTest, MixesOfDifferentFoldersRunSideBySide) {
  // other is a subfolder, so the two calls mix different folders through one shared engine.
  const fs::path other = folder / "other";
  fs::create_directories(other);
  file("mic.caf", "m");
  std::ofstream(other / "mic.caf") << "m";

  // Each encode waits until both are inside: a lock shared across folders would time out.
  std::mutex m;
  std::condition_variable cv;
  int entered = 0;
  bool together = true;
  engine.duringEncode = [&](const fs::path&) {
    std::unique_lock lock(m);
    ++entered;
    cv.notify_all();
    // together turns false if either wait runs out its 30 seconds. That happens when the second
    // encode cannot start while the first one waits.
    together =
        together && cv.wait_for(lock, std::chrono::seconds(30), [&] { return entered == 2; });
  };
  std::thread a([&] { EXPECT_TRUE(AudioMixer(engine).mix(folder)); });
  std::thread b([&] { EXPECT_TRUE(AudioMixer(engine).mix(other)); });
  a.join();
  b.join();
  EXPECT_TRUE(together);
}

}  // namespace
}  // namespace quill
