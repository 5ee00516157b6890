/*
 * Finds when the microphone carried sound that the system audio does not explain. levels turns a
 * track into one dB value per window, active marks the windows above a threshold taken from each
 * track's own floor, and from combines the mic and system marks into mic-only runs and a quality
 * label. ensure reuses a stored activity.json when it decodes, and otherwise computes the record,
 * shrinks it below sizeLimit and writes it.
 */
#include "recording/MicActivity.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/AtomicFile.h"
#include "core/Json.h"
#include "core/Log.h"
#include "recording/AudioMixer.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

constexpr double kEpsilon = 1e-9;
constexpr double kMinRun = 0.3;
constexpr std::int64_t kReadFrames = 65536;

const Logger& activityLog() {
  static const Logger log("MicActivity");
  return log;
}

// One decimal, halves away from zero.
double tenths(double x) { return std::round(x * 10) / 10; }

void appendNumber(std::string& out, double x) {
  char text[32];
  // Shortest text that reads back as the same double; whole numbers without ".0".
  auto [end, ec] = std::to_chars(text, text + sizeof text, x);
  // If the conversion fails, nothing is appended, because the end pointer falls back to the start
  // of the buffer.
  out.append(text, ec == std::errc() ? end : text);
}

std::string fileFor(const fs::path& folder) { return folder.filename().string(); }

}  // namespace

Result<std::vector<float>> MicActivity::levels(TrackFileReader& track, double window) {
  std::vector<float> out;
  const double rate = track.sampleRate();
  // Window length in frames, at least 1: 0.1 s at 48000 Hz gives 4800 frames per level.
  const std::int64_t n = std::max<std::int64_t>(1, std::llround(window * rate));
  const std::uint32_t channels = track.channelCount();
  std::vector<float> block(static_cast<std::size_t>(kReadFrames) * std::max(channels, 1u));
  double sum = 0;
  std::int64_t counted = 0;
  auto level = [](double power, std::int64_t frames) {
    const double mean = power / double(frames);
    // A zero mean has no logarithm, so it gets the fixed floor value.
    return mean > 0 ? static_cast<float>(10 * std::log10(mean)) : -120.0f;
  };
  for (;;) {
    Result<std::int64_t> got = track.read(block);
    if (!got) return fail(got.error());
    if (*got == 0) break;
    for (std::int64_t f = 0; f < *got; ++f) {
      double power = 0;
      if (channels > 0) {
        const float* frame = block.data() + f * channels;
        for (std::uint32_t c = 0; c < channels; ++c) power += double(frame[c]) * double(frame[c]);
        // Power is the mean square over channels, so the same signal on every channel gives the
        // same level as on one channel.
        power /= channels;
      }
      sum += power;
      if (++counted == n) {
        out.push_back(level(sum, n));
        sum = 0;
        counted = 0;
      }
    }
  }
  // A trailing partial window counts only if it covers at least half a window: with n at 4800,
  // 2400 leftover frames give one more level and 2399 are dropped.
  if (counted > 0 && counted * 2 >= n) out.push_back(level(sum, counted));
  return out;
}

std::vector<bool> MicActivity::active(const std::vector<float>& levels, std::size_t count) {
  std::vector<float> finite;
  for (float l : levels)
    if (std::isfinite(l)) finite.push_back(l);
  // Sorted so that the element at size/10 is the 10th percentile; with 50 finite levels that is
  // index 5. A floor of -70 dB gives -58, raised to -50; a floor of -30 gives -18, lowered to -38.
  std::sort(finite.begin(), finite.end());
  // Active means well above the track's own floor (its 10th percentile), within bounds
  // that keep a noisy room or a dead quiet track from moving it too far.
  const float threshold =
      finite.empty() ? -50.0f : std::clamp(finite[finite.size() / 10] + 12.0f, -50.0f, -38.0f);
  std::vector<bool> flags(count, false);
  // Windows past the end of levels stay false, so a shorter track reads as inactive where the
  // other one goes on. NaN levels also compare false.
  for (std::size_t i = 0; i < count && i < levels.size(); ++i) flags[i] = levels[i] > threshold;
  return flags;
}

std::vector<MicActivity::Run> MicActivity::joined(const std::vector<Run>& runs, double gap) {
  std::vector<Run> out;
  for (const Run& run : runs) {
    // Runs must come in order of start. A run that begins within gap (plus kEpsilon for rounding)
    // of the last end extends that run: [1,2] and [2.2,3] with gap 0.3 become [1,3].
    if (!out.empty() && run[0] <= out.back()[1] + gap + kEpsilon)
      out.back()[1] = std::max(out.back()[1], run[1]);
    else
      out.push_back(run);
  }
  return out;
}

MicActivity MicActivity::from(const std::vector<float>& mic, const std::vector<float>& system,
                              double window) {
  const std::size_t n = std::max(mic.size(), system.size());
  const std::vector<bool> micOn = active(mic, n);
  const std::vector<bool> systemOn = active(system, n);
  // System sound leaks into the microphone a moment early or late: two windows either side
  // of system activity never count as the microphone's own.
  std::vector<bool> nearSystem = systemOn;
  // Example: system activity at window 10 marks windows 8 to 12 as near system; the bounds are
  // clamped to 0 and n-1.
  for (std::size_t i = 0; i < n; ++i) {
    if (!systemOn[i]) continue;
    for (std::size_t j = i >= 2 ? i - 2 : 0; j <= std::min(n - 1, i + 2); ++j) nearSystem[j] = true;
  }

  std::size_t micWindows = 0, systemWindows = 0, bothWindows = 0;
  std::vector<Run> runs;
  std::optional<std::size_t> open;
  for (std::size_t i = 0; i < n; ++i) {
    if (micOn[i]) {
      ++micWindows;
      if (systemOn[i]) {
        ++systemWindows;
        ++bothWindows;
      }
      // A run opens on a mic window away from system sound. It closes at the first window that is
      // not one, including a mic window near system sound, which gives [start, end) in seconds.
      if (!nearSystem[i]) {
        if (!open) open = i;
        continue;
      }
    } else if (systemOn[i]) {
      ++systemWindows;
    }
    if (open) {
      runs.push_back({double(*open) * window, double(i) * window});
      open.reset();
    }
  }
  if (open) runs.push_back({double(*open) * window, double(n) * window});

  std::vector<Run> kept;
  // Runs are joined across gaps of up to kMinRun before short ones are dropped, so close short
  // bursts survive as one run of at least 0.3 s.
  for (const Run& run : joined(runs, kMinRun))
    if (run[1] - run[0] >= kMinRun - kEpsilon) kept.push_back(run);

  MicActivity a;
  a.window = window;
  for (const Run& run : kept) a.micOnlySec += run[1] - run[0];
  a.micSec = double(micWindows) * window;
  a.systemSec = double(systemWindows) * window;
  a.bothSec = double(bothWindows) * window;
  // Quality uses the unrounded totals. Under 5 s of mic is silent, and under 10 s of system audio
  // is room. When at least half of the system-active time also has mic activity, it is mixed, and
  // otherwise clean. Example: 40 s of system and 25 s of both give mixed.
  if (a.micSec < 5)
    a.quality = "silent";
  else if (a.systemSec < 10)
    a.quality = "room";
  else if (a.bothSec / a.systemSec >= 0.5)
    a.quality = "mixed";
  else
    a.quality = "clean";
  // Rounding to tenths comes last, so the sums above use exact multiples of the window.
  for (Run& run : kept) run = {tenths(run[0]), tenths(run[1])};
  a.runs = std::move(kept);
  a.micSec = tenths(a.micSec);
  a.systemSec = tenths(a.systemSec);
  a.bothSec = tenths(a.bothSec);
  a.micOnlySec = tenths(a.micOnlySec);
  return a;
}

std::string MicActivity::encoded() const {
  // Keys are written by hand in field order; decode looks them up by name, so it reads them back
  // in any order.
  std::string out = "{\"v\":";
  appendNumber(out, v);
  out += ",\"window\":";
  appendNumber(out, window);
  out += ",\"runs\":[";
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (i) out += ',';
    out += '[';
    appendNumber(out, runs[i][0]);
    out += ',';
    appendNumber(out, runs[i][1]);
    out += ']';
  }
  out += "],\"quality\":\"" + quality + "\",\"mic_sec\":";
  appendNumber(out, micSec);
  out += ",\"system_sec\":";
  appendNumber(out, systemSec);
  out += ",\"both_sec\":";
  appendNumber(out, bothSec);
  out += ",\"mic_only_sec\":";
  appendNumber(out, micOnlySec);
  out += '}';
  return out;
}

std::optional<MicActivity> MicActivity::decode(std::string_view text) {
  Result<json::Json> parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json::Json& o = *parsed;
  MicActivity a;
  const std::optional<std::int64_t> v = json::getInt(o, "v");
  const std::optional<double> window = json::getDouble(o, "window");
  const std::optional<json::Json> runs = json::getArray(o, "runs");
  const std::optional<std::string> quality = json::getString(o, "quality");
  const std::optional<double> micSec = json::getDouble(o, "mic_sec");
  const std::optional<double> systemSec = json::getDouble(o, "system_sec");
  const std::optional<double> bothSec = json::getDouble(o, "both_sec");
  const std::optional<double> micOnlySec = json::getDouble(o, "mic_only_sec");
  if (!v || !window || !runs || !quality || !micSec || !systemSec || !bothSec || !micOnlySec)
    return std::nullopt;
  for (const json::Json& run : *runs) {
    // One malformed run rejects the whole record, and ensure then computes the record again.
    if (!run.is_array() || run.size() != 2 || !run[0].is_number() || !run[1].is_number())
      return std::nullopt;
    a.runs.push_back({run[0].get<double>(), run[1].get<double>()});
  }
  a.v = static_cast<int>(*v);
  a.window = *window;
  a.quality = *quality;
  a.micSec = *micSec;
  a.systemSec = *systemSec;
  a.bothSec = *bothSec;
  a.micOnlySec = *micOnlySec;
  return a;
}

std::optional<MicActivity> MicActivity::ensure(const fs::path& folder, TrackFiles& files) {
  const fs::path file = folder / fileName;
  // A stored record that reads and decodes is returned as it is; an unreadable or malformed file
  // falls through to recomputing and overwriting it.
  if (Result<std::string> stored = readFile(file); stored)
    if (std::optional<MicActivity> a = decode(*stored)) return a;

  // When the number of tracks found differs from AudioMixer's list of names, nothing is computed
  // or written.
  if (AudioMixer::tracks(folder).size() != AudioMixer::trackNames.size()) {
    activityLog().info("no mic activity for ", fileFor(folder), ": one track is missing");
    return std::nullopt;
  }
  auto levelsOf = [&](std::string_view name) -> Result<std::vector<float>> {
    Result<std::unique_ptr<TrackFileReader>> reader = files.open(folder / name);
    if (!reader) return fail(reader.error());
    return levels(**reader, 0.1);
  };
  Result<std::vector<float>> mic = levelsOf("mic.caf");
  // system is read only when mic succeeded. Otherwise it copies mic's failure, so the check below
  // reports mic's error.
  Result<std::vector<float>> system = mic ? levelsOf("system.caf") : mic;
  if (!mic || !system) {
    const Error& e = !mic ? mic.error() : system.error();
    activityLog().error("mic activity failed for ", fileFor(folder), ": ", e.message);
    return std::nullopt;
  }

  MicActivity activity = from(*mic, *system, 0.1);
  // Keep the file small by merging runs at growing gaps rather than dropping any.
  for (double gap = 1; activity.encoded().size() > sizeLimit && activity.runs.size() >= 2; gap *= 2)
    activity.runs = joined(activity.runs, gap);

  // A failed write returns none even though the activity was computed, so the next call computes
  // it again.
  if (Result<void> written = writeFileAtomically(file, activity.encoded()); !written) {
    activityLog().error("mic activity failed for ", fileFor(folder), ": ", written.error().message);
    return std::nullopt;
  }
  activityLog().info("mic activity ", fileFor(folder), ": ", activity.runs.size(),
                     " runs, quality ", activity.quality);
  return activity;
}

}  // namespace quill
