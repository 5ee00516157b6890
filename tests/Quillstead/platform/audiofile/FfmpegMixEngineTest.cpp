extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>
#include <fstream>
#include <limits>

#include "GeneratedTracks.h"
#include "platform/audiofile/FfmpegMixEngine.h"

namespace quill {
namespace {

namespace fs = std::filesystem;
using testing::TrackFolder;

// What libavformat reports for the best audio stream. samples keeps only the first plane of each
// decoded frame, read as floats, which for the mono mixes under test is the whole signal.
struct Probe {
  AVCodecID codec = AV_CODEC_ID_NONE;
  int profile = -1;
  int rate = 0;
  int channels = 0;
  double seconds = 0;
  std::string brand;
  std::vector<float> samples;  // decoded, mono
};

// What libavformat and libavcodec make of a file, decoded in full.
std::optional<Probe> probe(const fs::path& path) {
  AVFormatContext* ctx = nullptr;
  // A file libavformat cannot open, such as a text file named mix.m4a, gives nullopt here. Past
  // this point p stays empty when no audio stream is found, and every context is freed on all
  // paths.
  if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  std::optional<Probe> p;
  const AVCodec* codec = nullptr;
  AVCodecContext* dec = nullptr;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int index = -1;
  if (avformat_find_stream_info(ctx, nullptr) >= 0 &&
      (index = av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0)) >= 0) {
    const AVStream* s = ctx->streams[index];
    // seconds comes from the stream's duration in its time base when known. Otherwise it uses the
    // container's duration in AV_TIME_BASE units.
    p = Probe{s->codecpar->codec_id,
              s->codecpar->profile,
              s->codecpar->sample_rate,
              s->codecpar->ch_layout.nb_channels,
              s->duration != AV_NOPTS_VALUE ? double(s->duration) * av_q2d(s->time_base)
                                            : double(ctx->duration) / AV_TIME_BASE,
              {},
              {}};
    if (const AVDictionaryEntry* e = av_dict_get(ctx->metadata, "major_brand", nullptr, 0))
      p->brand = e->value;
    dec = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(dec, s->codecpar);
    avcodec_open2(dec, codec, nullptr);
    // Pulls every frame the decoder has ready. It runs after each packet and once more after the
    // flush.
    auto drain = [&] {
      while (avcodec_receive_frame(dec, frame) >= 0) {
        const auto* d = reinterpret_cast<const float*>(frame->extended_data[0]);
        p->samples.insert(p->samples.end(), d, d + frame->nb_samples);
      }
    };
    while (av_read_frame(ctx, pkt) >= 0) {
      if (pkt->stream_index == index) avcodec_send_packet(dec, pkt);
      av_packet_unref(pkt);
      drain();
    }
    // A null packet flushes the decoder, so the frames it still holds come out in the last drain.
    avcodec_send_packet(dec, nullptr);
    drain();
  }
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&dec);
  avformat_close_input(&ctx);
  return p;
}

// Turns seconds into sample indexes at rate, e.g. 0.3 to 0.9 s at 24000 gives 7200 to 21600. It
// divides by the whole window even when the samples end sooner, so a window past the end reads
// quieter.
double rms(const std::vector<float>& s, double from, double to, int rate = 24000) {
  const auto a = static_cast<std::size_t>(from * rate), b = static_cast<std::size_t>(to * rate);
  double sum = 0;
  for (std::size_t i = a; i < b && i < s.size(); ++i) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(b - a));
}

// One AAC frame of 1024 samples at the 24 kHz mix rate, about 42.7 ms, used as the tolerance for
// lengths.
constexpr double kAacFrame = 1024.0 / 24000;

class Mixer : public TrackFolder {
 public:
  std::unique_ptr<MixEngine> engine = makeFfmpegMixEngine();
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    // Sorted so comparisons with the expected lists do not depend on directory order.
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(Mixer, MixesTracksOfDifferentRatesAndChannelsIntoMonoAacAt24kHz) {
  struct Case {
    const char* name;
    std::function<void(Mixer&)> make;
    double seconds;
    std::vector<std::string> files;
  };
  // In every case the expected length is that of the longest track holding frames; empty or
  // frameless tracks add nothing.
  for (const Case& c : {
           Case{"48 kHz stereo system, 44.1 kHz mono microphone of other lengths",
                [](Mixer& m) {
                  m.writeTrack("system.caf", 48000, 2, 2.0, tone(440, 48000, 0.25f));
                  m.writeTrack("mic.caf", 44100, 1, 3.0, tone(1000, 44100, 0.25f));
                },
                3.0,
                {"mic.caf", "mix.m4a", "system.caf"}},
           Case{"a zero-byte system track leaves the microphone alone",
                [](Mixer& m) {
                  std::ofstream(m.folder / "system.caf");
                  m.writeTrack("mic.caf", 16000, 1, 1.5, tone(300, 16000, 0.5f));
                },
                1.5,
                {"mic.caf", "mix.m4a", "system.caf"}},
           Case{"a system track without frames is skipped",
                [](Mixer& m) {
                  m.writeTrack("system.caf", 48000, 2, 0.0, tone(440, 48000, 0.25f));
                  m.writeTrack("mic.caf", 48000, 1, 2.0, tone(300, 48000, 0.5f));
                },
                2.0,
                {"mic.caf", "mix.m4a", "system.caf"}},
           Case{"a longer system track sets the length",
                [](Mixer& m) {
                  m.writeTrack("system.caf", 48000, 2, 4.0, tone(440, 48000, 0.25f));
                  m.writeTrack("mic.caf", 48000, 1, 1.0, tone(300, 48000, 0.5f));
                },
                4.0,
                {"mic.caf", "mix.m4a", "system.caf"}},
       }) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder, since a mix.m4a left by the previous case would be
    // kept as an existing mix.
    fs::remove_all(folder);
    fs::create_directories(folder);
    c.make(*this);
    Result<fs::path> mix = AudioMixer(*engine).mix(folder);
    ASSERT_TRUE(mix) << mix.error().message;
    // Only the tracks and mix.m4a may remain, so any temporary file used while encoding must be
    // gone.
    EXPECT_EQ(names(), c.files) << "no part file left behind";
    const std::optional<Probe> p = probe(*mix);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->codec, AV_CODEC_ID_AAC);
    EXPECT_EQ(p->profile, FF_PROFILE_AAC_LOW);
    EXPECT_EQ(p->rate, 24000);
    EXPECT_EQ(p->channels, 1);
    EXPECT_EQ(p->brand, "M4A ");
    EXPECT_NEAR(p->seconds, c.seconds, kAacFrame);
    // The decoded count includes the encoder's priming samples, so it gets two frames of
    // tolerance.
    EXPECT_NEAR(double(p->samples.size()) / 24000, c.seconds, 2 * kAacFrame)
        << "decoded length, priming included";
  }
}

TEST_F(Mixer, SumsTheTracksAndAveragesChannels) {
  // Stereo system with the tone in the left channel only (averaged: half), microphone for
  // the first second: the first second is louder than the rest.
  writeTrack("system.caf", 48000, 2, 2.0, [](std::int64_t i, std::uint32_t c) {
    return c == 0 ? 0.4f * static_cast<float>(std::sin(2 * M_PI * 500 * double(i) / 48000)) : 0.0f;
  });
  writeTrack("mic.caf", 48000, 1, 1.0, tone(1500, 48000, 0.2f));
  Result<fs::path> mix = AudioMixer(*engine).mix(folder);
  ASSERT_TRUE(mix) << mix.error().message;
  const std::optional<Probe> p = probe(*mix);
  ASSERT_TRUE(p);
  // Both windows stay clear of the microphone's end at 1 s and of the track edges.
  const double both = rms(p->samples, 0.3, 0.9), systemOnly = rms(p->samples, 1.3, 1.9);
  // A sine of amplitude a has an RMS of a/√2. The left channel's 0.4 averaged with a silent right
  // gives 0.2, so about 0.141. With the microphone's 0.2 tone at another frequency the powers add:
  // 0.02 + 0.02 gives an RMS of 0.2.
  EXPECT_NEAR(systemOnly, 0.2 / std::sqrt(2), 0.02) << "the left channel's tone at half";
  EXPECT_NEAR(both, std::sqrt(0.02 + 0.02), 0.03) << "two tones of 0.2 summed";
}

TEST_F(Mixer, ExistingAndEmptyMixes) {
  writeTrack("mic.caf", 48000, 1, 1.0, tone(300, 48000, 0.5f));
  std::ofstream(folder / "mix.m4a") << "kept as it is";
  ASSERT_TRUE(AudioMixer(*engine).mix(folder));
  // The text file stays as written, so probe cannot open it.
  EXPECT_FALSE(probe(folder / "mix.m4a")) << "an existing mix is not touched";

  // Truncated to zero bytes, which the mixer treats as no mix and writes again.
  std::ofstream(folder / "mix.m4a", std::ios::trunc);
  ASSERT_TRUE(AudioMixer(*engine).mix(folder));
  ASSERT_TRUE(probe(folder / "mix.m4a")) << "a zero-byte mix is mixed again";
  EXPECT_EQ(names(), (std::vector<std::string>{"mic.caf", "mix.m4a"}));
}

TEST_F(Mixer, FailuresLeaveNoFileBehind) {
  struct Case {
    const char* name;
    std::function<void(Mixer&)> make;
    std::string error;
  };
  for (const Case& c : {
           Case{"both tracks empty",
                [](Mixer& m) {
                  std::ofstream(m.folder / "system.caf");
                  std::ofstream(m.folder / "mic.caf");
                },
                "No audio file was recorded for this meeting (system.caf and mic.caf are both "
                "empty)"},
           Case{"both tracks without frames",
                [](Mixer& m) {
                  m.writeTrack("system.caf", 48000, 2, 0.0, tone(440, 48000, 0.25f));
                  m.writeTrack("mic.caf", 48000, 1, 0.0, tone(440, 48000, 0.25f));
                },
                "The track files hold no audio"},
           Case{"a track that is not audio",
                [](Mixer& m) {
                  m.writeTrack("system.caf", 48000, 2, 1.0, tone(440, 48000, 0.25f));
                  std::ofstream(m.folder / "mic.caf") << std::string(4096, 'x');
                },
                "reading the tracks failed: "},
       }) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    c.make(*this);
    // Snapshot of the folder, so a failed mix is shown to leave exactly the same files.
    const std::vector<std::string> before = names();
    Result<fs::path> mix = AudioMixer(*engine).mix(folder);
    ASSERT_FALSE(mix);
    EXPECT_TRUE(mix.error().message.starts_with(c.error)) << mix.error().message;
    EXPECT_EQ(names(), before);
  }
}

TEST_F(Mixer, ATrackLeftOpenByACrashStillMixes) {
  // The microphone's writer never closes: 2.5 s written, the header last refreshed at 2 s.
  writeTrack("system.caf", 48000, 2, 3.0, tone(440, 48000, 0.25f));
  // 250 writes of 480 frames are 120000 frames, 2.5 s, but only the 2 s of the last refresh are
  // sure to be read. The 3 s system track sets the mix length either way.
  auto open = files->create(folder / "mic.caf", 48000, 1);
  ASSERT_TRUE(open);
  std::vector<float> buffer(480, 0.25f);
  for (int i = 0; i < 250; ++i)
    ASSERT_TRUE((*open)->write(AudioBuffer::interleavedFrames(buffer.data(), 480, 1, 48000)));

  Result<fs::path> mix = AudioMixer(*engine).mix(folder);
  ASSERT_TRUE(mix) << mix.error().message;
  const std::optional<Probe> p = probe(*mix);
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->seconds, 3.0, kAacFrame);
  // 0.5 to 1.5 s holds both tones. 2.6 to 2.9 s lies past everything the microphone wrote, so only
  // the system tone remains there.
  EXPECT_GT(rms(p->samples, 0.5, 1.5), rms(p->samples, 2.6, 2.9))
      << "the microphone's first seconds are in the mix";
}

TEST_F(Mixer, AWriterThatFailsEndsTheMixWithAnError) {
  // 30 s of mix is about 180 kB, far beyond what the output buffers before writing.
  writeTrack("mic.caf", 48000, 1, 30.0, tone(300, 48000, 0.5f));
  // Writes to /dev/full fail with no space left, so encoding must report an error of kind "write"
  // rather than succeed.
  Result<void> done = engine->encode({folder / "mic.caf"}, "/dev/full");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind, "write");
  EXPECT_TRUE(done.error().message.starts_with("writing mix.m4a failed: ")) << done.error().message;
}

TEST_F(Mixer, NonFiniteSamplesCountAsSilence) {
  // A player that outputs float audio can hand NaN or infinity to the capture.
  writeTrack("mic.caf", 48000, 1, 2.0, [](std::int64_t i, std::uint32_t) {
    if (i == 1000) return std::numeric_limits<float>::quiet_NaN();
    if (i >= 48000 && i < 48100) return std::numeric_limits<float>::infinity();
    if (i == 60000) return -std::numeric_limits<float>::infinity();
    return 0.25f * static_cast<float>(std::sin(2 * M_PI * 300 * double(i) / 48000));
  });
  writeTrack("system.caf", 48000, 2, 2.0, tone(440, 48000, 0.25f));
  Result<fs::path> mix = AudioMixer(*engine).mix(folder);
  ASSERT_TRUE(mix) << mix.error().message;
  const std::optional<Probe> p = probe(*mix);
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->seconds, 2.0, kAacFrame);
  for (float sample : p->samples) ASSERT_TRUE(std::isfinite(sample));
  EXPECT_GT(rms(p->samples, 0.1, 0.9), 0.1);
  EXPECT_GT(rms(p->samples, 1.1, 1.9), 0.1) << "the samples after them are mixed as usual";
}

TEST_F(Mixer, ATrackCutInsideItsLastSampleMixesUpToIt) {
  writeTrack("system.caf", 48000, 2, 1.0, tone(440, 48000, 0.25f));
  writeTrack("mic.caf", 48000, 2, 1.5, tone(300, 48000, 0.25f));
  // A copy that stopped three bytes into the last frame of eight.
  const fs::path cut = folder / "mic.caf";
  // Stereo 32-bit float frames take 8 bytes, so removing 5 leaves 3 bytes of the last frame.
  fs::resize_file(cut, fs::file_size(cut) - 5);
  Result<fs::path> mix = AudioMixer(*engine).mix(folder);
  ASSERT_TRUE(mix) << mix.error().message;
  const std::optional<Probe> p = probe(*mix);
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->seconds, 1.5, 2 * kAacFrame);
  EXPECT_GT(rms(p->samples, 1.1, 1.4), 0.1) << "the cut track is in the mix to its end";
}

TEST_F(Mixer, ATrackWithAnAbsurdRateIsLeftOutWithAClearError) {
  // A header that claims 1 Hz: resampled to the mix rate, 10 s of samples would take
  // hours of mix.
  writeTrack("system.caf", 1, 1, 480000, tone(0.01, 1, 0.25f));
  writeTrack("mic.caf", 48000, 1, 1.0, tone(300, 48000, 0.25f));
  // duration already rejects the 1 Hz track with kind "unsupported", before any mixing is tried.
  Result<std::optional<double>> odd = engine->duration(folder / "system.caf");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().kind, "unsupported");
  EXPECT_EQ(odd.error().message,
            "system.caf has a sample rate of 1 Hz, which no sound device records; it is left out "
            "of the mix");
  Result<fs::path> mix = AudioMixer(*engine).mix(folder);
  ASSERT_TRUE(mix) << mix.error().message;
  const std::optional<Probe> p = probe(*mix);
  ASSERT_TRUE(p);
  EXPECT_NEAR(p->seconds, 1.0, kAacFrame) << "the microphone alone";

  // With no other track, the mix fails with that error.
  fs::remove(folder / "mic.caf");
  fs::remove(*mix);
  // With the microphone and the earlier mix gone, the odd track is all that is left, and the mix
  // reports duration's message unchanged.
  Result<fs::path> alone = AudioMixer(*engine).mix(folder);
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().message, odd.error().message);
  // Encoding the track directly is refused as well.
  EXPECT_FALSE(engine->encode({folder / "system.caf"}, folder / "direct.m4a"));
}

TEST_F(Mixer, DurationOfTracks) {
  writeTrack("stereo.caf", 48000, 2, 1.5, tone(440, 48000, 0.25f));
  writeTrack("empty.caf", 48000, 1, 0.0, tone(440, 48000, 0.25f));
  std::ofstream(folder / "text.caf") << "not audio";

  Result<std::optional<double>> stereo = engine->duration(folder / "stereo.caf");
  ASSERT_TRUE(stereo && *stereo);
  EXPECT_NEAR(**stereo, 1.5, 1e-6);
  Result<std::optional<double>> empty = engine->duration(folder / "empty.caf");
  ASSERT_TRUE(empty);
  // A frameless track succeeds with either no value or a value of at most zero.
  EXPECT_FALSE(*empty && **empty > 0);
  // A file that is not audio fails outright instead of reporting no duration.
  EXPECT_FALSE(engine->duration(folder / "text.caf"));
}

}  // namespace
}  // namespace quill
