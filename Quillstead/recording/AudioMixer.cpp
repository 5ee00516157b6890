#include "recording/AudioMixer.h"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "core/L10n.h"
#include "core/Log.h"
#include "recording/LocalAudio.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

const Logger& mixLog() {
  static const Logger log("Mix");
  return log;
}

// One lock per folder, shared by every mixer of the process and dropped when no mix
// of that folder holds it.
std::shared_ptr<std::mutex> folderLock(const fs::path& folder) {
  static std::mutex registryLock;
  static std::map<fs::path, std::weak_ptr<std::mutex>> locks;
  std::error_code ec;
  fs::path key = fs::weakly_canonical(folder, ec);
  if (ec) key = folder.lexically_normal();
  std::lock_guard guard(registryLock);
  for (auto it = locks.begin(); it != locks.end();)
    it = it->second.expired() ? locks.erase(it) : std::next(it);
  std::shared_ptr<std::mutex> lock = locks[key].lock();
  if (!lock) {
    lock = std::make_shared<std::mutex>();
    locks[key] = lock;
  }
  return lock;
}

}  // namespace

fs::path AudioMixer::partFile(const fs::path& destination) {
  return destination.parent_path() / ("." + destination.filename().string() + ".part");
}

std::vector<fs::path> AudioMixer::tracks(const fs::path& folder) {
  std::vector<fs::path> kept;
  for (std::string_view name : trackNames) {
    const fs::path track = folder / name;
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(track, ec);
    if (!ec && size > 0) kept.push_back(track);
  }
  return kept;
}

Result<fs::path> AudioMixer::mix(const fs::path& folder, bool force) {
  const fs::path destination = folder / LocalAudio::fileName;
  const std::shared_ptr<std::mutex> lock = folderLock(folder);
  std::lock_guard guard(*lock);
  // Checked under the folder's lock: a caller that waited for another mix of this
  // folder gets that mix instead of making it again.
  if (!force) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(destination, ec);
    if (!ec && size >= 1) return destination;
  }
  const std::vector<fs::path> usable = tracks(folder);
  if (usable.empty())
    return fail(
        "mix",
        tr("No audio file was recorded for this meeting (system.caf and mic.caf are both empty)"));
  if (Result<void> done = mix(usable, destination); !done) return fail(done.error());
  return destination;
}

Result<void> AudioMixer::mix(const std::vector<fs::path>& trackFiles, const fs::path& destination) {
  std::vector<fs::path> withAudio;
  std::optional<Error> leftOut;
  for (const fs::path& track : trackFiles) {
    Result<std::optional<double>> seconds = engine_.duration(track);
    if (!seconds && seconds.error().kind == "unsupported") {
      // A track no device could have recorded spoils nothing of the others.
      mixLog().notice("left out of the mix: ", seconds.error().detail, ": ",
                      seconds.error().message);
      leftOut = seconds.error();
      continue;
    }
    if (!seconds) return fail(seconds.error());
    if (!*seconds || !(**seconds > 0)) continue;  // no audio stream, or nothing in it
    withAudio.push_back(track);
  }
  if (withAudio.empty() && leftOut) return fail(*leftOut);
  if (withAudio.empty()) return fail("mix", tr("The track files hold no audio"));

  const fs::path part = partFile(destination);
  std::error_code ec;
  fs::remove(part, ec);  // a leftover of an interrupted mix; a failure shows when writing
  if (Result<void> encoded = engine_.encode(withAudio, part); !encoded) {
    fs::remove(part, ec);
    return fail(encoded.error());
  }
  // One rename replaces the old mix, so there is always either the old or the new one.
  fs::rename(part, destination, ec);
  if (ec)
    return fail("io", tr("Could not move the mix into place: %@", ec.message()),
                part.string() + " -> " + destination.string());
  mixLog().info("mixed ", trackFiles.size(), " tracks into ", destination.filename().string());
  return {};
}

}  // namespace quill
