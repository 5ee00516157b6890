#include "platform/audiofile/FfmpegMixEngine.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "core/CallDeleter.h"
#include "core/L10n.h"
#include "recording/LocalAudio.h"

namespace quill {
namespace {

namespace fs = std::filesystem;

constexpr int kMixRate = 24000;
constexpr std::int64_t kMixBitRate = 48000;
// What sound devices record. A header outside claims a rate that nothing recorded, and
// resampling from, say, 1 Hz would make hours of mix out of seconds of samples.
constexpr int kLowestRate = 8000;
constexpr int kHighestRate = 768000;

void closeInput(AVFormatContext* c) { avformat_close_input(&c); }
void freeCodec(AVCodecContext* c) { avcodec_free_context(&c); }
void freeSwr(SwrContext* c) { swr_free(&c); }
void freePacket(AVPacket* p) { av_packet_free(&p); }
void freeFrame(AVFrame* f) { av_frame_free(&f); }

using InputPtr = std::unique_ptr<AVFormatContext, Call<closeInput>>;
using CodecPtr = std::unique_ptr<AVCodecContext, Call<freeCodec>>;
using SwrPtr = std::unique_ptr<SwrContext, Call<freeSwr>>;
using PacketPtr = std::unique_ptr<AVPacket, Call<freePacket>>;
using FramePtr = std::unique_ptr<AVFrame, Call<freeFrame>>;

// The output has an order to its teardown (close the file, then free the context).
class Output {
 public:
  ~Output() {
    if (!ctx) return;
    if (ctx->pb && !(ctx->oformat->flags & AVFMT_NOFILE)) avio_closep(&ctx->pb);
    avformat_free_context(ctx);
  }
  AVFormatContext* ctx = nullptr;
};

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

Error readFailure(const fs::path& track, const std::string& why) {
  return Error{"read", "reading the tracks failed: " + why, track.string()};
}

Error writeFailure(const fs::path& output, const std::string& why) {
  return Error{"write", "writing " + std::string(LocalAudio::fileName) + " failed: " + why,
               output.string()};
}

// Refused with kind "unsupported": the mixer leaves such a track out and mixes the others.
Result<void> checkRate(const fs::path& track, int rate) {
  if (rate >= kLowestRate && rate <= kHighestRate) return {};
  return fail("unsupported",
              tr("%@ has a sample rate of %@ Hz, which no sound device records; it is left out "
                 "of the mix",
                 track.filename().string(), std::to_string(rate)),
              track.string());
}

// A float sample that is not finite (some players output them) is silence; left in, it
// spreads through the resampler and the encoder refuses the frame.
void silenceNonFinite(AVFrame* frame) {
  const auto format = static_cast<AVSampleFormat>(frame->format);
  const bool isFloat = format == AV_SAMPLE_FMT_FLT || format == AV_SAMPLE_FMT_FLTP;
  const bool isDouble = format == AV_SAMPLE_FMT_DBL || format == AV_SAMPLE_FMT_DBLP;
  if (!isFloat && !isDouble) return;
  const int channels = frame->ch_layout.nb_channels;
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  const int planes = planar ? channels : 1;
  const auto perPlane = static_cast<std::size_t>(frame->nb_samples) * (planar ? 1 : channels);
  auto clean = [perPlane](auto* samples) {
    for (std::size_t i = 0; i < perPlane; ++i)
      if (!std::isfinite(samples[i])) samples[i] = 0;
  };
  for (int p = 0; p < planes; ++p) {
    if (isFloat)
      clean(reinterpret_cast<float*>(frame->extended_data[p]));
    else
      clean(reinterpret_cast<double*>(frame->extended_data[p]));
  }
}

Result<InputPtr> openInput(const fs::path& path) {
  AVFormatContext* raw = nullptr;
  if (int rc = avformat_open_input(&raw, path.c_str(), nullptr, nullptr); rc < 0)
    return fail(readFailure(path, avError(rc)));
  InputPtr input(raw);
  if (int rc = avformat_find_stream_info(input.get(), nullptr); rc < 0)
    return fail(readFailure(path, avError(rc)));
  return input;
}

// One track on its way to the mix: decoded, averaged to mono and resampled to the mix
// rate, waiting in `pending` until the mix takes it.
struct Source {
  fs::path path;
  InputPtr input;
  int stream = -1;
  CodecPtr decoder;
  SwrPtr swr;
  PacketPtr packet{av_packet_alloc()};
  FramePtr frame{av_frame_alloc()};
  std::vector<float> pending;
  std::size_t taken = 0;
  bool ended = false;

  std::size_t available() const { return pending.size() - taken; }

  Result<void> open() {
    Result<InputPtr> in = openInput(path);
    if (!in) return fail(in.error());
    input = std::move(*in);
    const AVCodec* codec = nullptr;
    stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) return fail(readFailure(path, "no audio decoder"));
    decoder.reset(avcodec_alloc_context3(codec));
    if (!decoder || !packet || !frame) return fail(readFailure(path, avError(AVERROR(ENOMEM))));
    if (int rc = avcodec_parameters_to_context(decoder.get(), input->streams[stream]->codecpar);
        rc < 0)
      return fail(readFailure(path, avError(rc)));
    if (int rc = avcodec_open2(decoder.get(), codec, nullptr); rc < 0)
      return fail(readFailure(path, avError(rc)));

    const int channels = decoder->ch_layout.nb_channels;
    if (channels <= 0 || decoder->sample_rate <= 0)
      return fail(readFailure(path, "no channels or no sample rate"));
    if (Result<void> rate = checkRate(path, decoder->sample_rate); !rate) return rate;
    AVChannelLayout inLayout{};
    if (decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
      av_channel_layout_default(&inLayout, channels);
    else
      av_channel_layout_copy(&inLayout, &decoder->ch_layout);
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    SwrContext* raw = nullptr;
    int rc = swr_alloc_set_opts2(&raw, &mono, AV_SAMPLE_FMT_FLT, kMixRate, &inLayout,
                                 decoder->sample_fmt, decoder->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    swr.reset(raw);
    if (rc < 0) return fail(readFailure(path, avError(rc)));
    // The plain average of the channels, as the caption inputs do, rather than the
    // resampler's surround downmix.
    std::vector<double> matrix(static_cast<std::size_t>(channels), 1.0 / channels);
    if ((rc = swr_set_matrix(swr.get(), matrix.data(), channels)) < 0 ||
        (rc = swr_init(swr.get())) < 0)
      return fail(readFailure(path, avError(rc)));
    return {};
  }

  Result<void> convert(const AVFrame* in) {
    const int room = swr_get_out_samples(swr.get(), in ? in->nb_samples : 0);
    if (room < 0) return fail(readFailure(path, avError(room)));
    const std::size_t at = pending.size();
    pending.resize(at + static_cast<std::size_t>(room));
    auto* out = reinterpret_cast<std::uint8_t*>(pending.data() + at);
    const int got = swr_convert(swr.get(), &out, room,
                                in ? const_cast<const std::uint8_t**>(in->extended_data) : nullptr,
                                in ? in->nb_samples : 0);
    if (got < 0) return fail(readFailure(path, avError(got)));
    pending.resize(at + static_cast<std::size_t>(got));
    return {};
  }

  Result<void> drainDecoder() {
    for (;;) {
      int rc = avcodec_receive_frame(decoder.get(), frame.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return fail(readFailure(path, avError(rc)));
      if (int w = av_frame_make_writable(frame.get()); w < 0) {
        av_frame_unref(frame.get());
        return fail(readFailure(path, avError(w)));
      }
      silenceNonFinite(frame.get());
      Result<void> done = convert(frame.get());
      av_frame_unref(frame.get());
      if (!done) return done;
    }
  }

  // Decodes until at least `want` samples wait or the track has ended.
  Result<void> fill(std::size_t want) {
    // Only the untaken rest moves: less than one mix frame plus one decoded frame.
    if (taken > 0) {
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(taken));
      taken = 0;
    }
    while (!ended && available() < want) {
      int rc = av_read_frame(input.get(), packet.get());
      if (rc == AVERROR_EOF) {
        avcodec_send_packet(decoder.get(), nullptr);
        if (Result<void> d = drainDecoder(); !d) return d;
        if (Result<void> c = convert(nullptr); !c) return c;  // the resampler's tail
        ended = true;
        break;
      }
      if (rc < 0) return fail(readFailure(path, avError(rc)));
      if (packet->stream_index == stream) {
        // A file cut inside its last frame (a copy that stopped early) ends in a part of
        // one; the decoder would refuse the whole packet. Everything before it is mixed.
        const int align = input->streams[stream]->codecpar->block_align;
        if (align > 0 && packet->size % align != 0) packet->size -= packet->size % align;
        if (packet->size == 0) {
          av_packet_unref(packet.get());
          continue;
        }
        rc = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        if (rc < 0 && rc != AVERROR(EAGAIN)) return fail(readFailure(path, avError(rc)));
        if (Result<void> d = drainDecoder(); !d) return d;
      } else {
        av_packet_unref(packet.get());
      }
    }
    return {};
  }
};

class Encoder {
 public:
  explicit Encoder(fs::path path) : path_(std::move(path)) {}

  Result<int> open() {
    const AVCodec* aac = avcodec_find_encoder_by_name("aac");
    if (!aac) return fail(writeFailure(path_, "no AAC encoder"));
    if (int rc = avformat_alloc_output_context2(&out_.ctx, nullptr, "mp4", path_.c_str()); rc < 0)
      return fail(writeFailure(path_, avError(rc)));
    codec_.reset(avcodec_alloc_context3(aac));
    if (!codec_ || !packet_) return fail(writeFailure(path_, avError(AVERROR(ENOMEM))));
    codec_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec_->sample_rate = kMixRate;
    codec_->bit_rate = kMixBitRate;
    codec_->profile = FF_PROFILE_AAC_LOW;
    codec_->time_base = AVRational{1, kMixRate};
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    av_channel_layout_copy(&codec_->ch_layout, &mono);
    if (out_.ctx->oformat->flags & AVFMT_GLOBALHEADER) codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int rc = avcodec_open2(codec_.get(), aac, nullptr); rc < 0)
      return fail(writeFailure(path_, avError(rc)));

    stream_ = avformat_new_stream(out_.ctx, nullptr);
    if (!stream_) return fail(writeFailure(path_, avError(AVERROR(ENOMEM))));
    stream_->time_base = codec_->time_base;
    if (int rc = avcodec_parameters_from_context(stream_->codecpar, codec_.get()); rc < 0)
      return fail(writeFailure(path_, avError(rc)));
    if (int rc = avio_open(&out_.ctx->pb, path_.c_str(), AVIO_FLAG_WRITE); rc < 0)
      return fail(writeFailure(path_, avError(rc)));
    AVDictionary* options = nullptr;
    av_dict_set(&options, "brand", "M4A ", 0);  // an M4A audio file, not a generic MP4
    const int rc = avformat_write_header(out_.ctx, &options);
    av_dict_free(&options);
    if (rc < 0) return fail(writeFailure(path_, avError(rc)));
    return codec_->frame_size > 0 ? codec_->frame_size : 1024;
  }

  // `frame` null flushes the encoder.
  Result<void> send(const AVFrame* frame) {
    if (int rc = avcodec_send_frame(codec_.get(), frame); rc < 0)
      return fail(writeFailure(path_, avError(rc)));
    for (;;) {
      int rc = avcodec_receive_packet(codec_.get(), packet_.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) break;
      if (rc < 0) return fail(writeFailure(path_, avError(rc)));
      av_packet_rescale_ts(packet_.get(), codec_->time_base, stream_->time_base);
      packet_->stream_index = stream_->index;
      rc = av_interleaved_write_frame(out_.ctx, packet_.get());
      if (rc < 0) return fail(writeFailure(path_, avError(rc)));
    }
    // The file layer keeps a write error to itself until asked; ask after every
    // packet so a full disk ends the mix now rather than at the trailer.
    if (out_.ctx->pb && out_.ctx->pb->error < 0)
      return fail(writeFailure(path_, avError(out_.ctx->pb->error)));
    return {};
  }

  Result<void> finish() {
    if (Result<void> flushed = send(nullptr); !flushed) return flushed;
    if (int rc = av_write_trailer(out_.ctx); rc < 0) return fail(writeFailure(path_, avError(rc)));
    avio_flush(out_.ctx->pb);
    if (out_.ctx->pb->error < 0) return fail(writeFailure(path_, avError(out_.ctx->pb->error)));
    if (int rc = avio_closep(&out_.ctx->pb); rc < 0) return fail(writeFailure(path_, avError(rc)));
    return {};
  }

 private:
  fs::path path_;
  Output out_;
  CodecPtr codec_;
  AVStream* stream_ = nullptr;
  PacketPtr packet_{av_packet_alloc()};
};

class FfmpegMixEngine final : public MixEngine {
 public:
  Result<std::optional<double>> duration(const fs::path& track) override {
    Result<InputPtr> input = openInput(track);
    if (!input) return fail(input.error());
    const int index = av_find_best_stream(input->get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (index < 0) return std::optional<double>{};
    const AVStream* stream = (*input)->streams[index];
    if (Result<void> rate = checkRate(track, stream->codecpar->sample_rate); !rate)
      return fail(rate.error());
    if (stream->duration != AV_NOPTS_VALUE && stream->duration >= 0)
      return std::optional<double>{double(stream->duration) * av_q2d(stream->time_base)};
    if ((*input)->duration != AV_NOPTS_VALUE && (*input)->duration >= 0)
      return std::optional<double>{double((*input)->duration) / AV_TIME_BASE};
    return countedSeconds(track);
  }

  Result<void> encode(const std::vector<fs::path>& tracks, const fs::path& output) override {
    std::vector<Source> sources(tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      sources[i].path = tracks[i];
      if (Result<void> opened = sources[i].open(); !opened) return opened;
    }
    Encoder encoder(output);
    Result<int> frameSize = encoder.open();
    if (!frameSize) return fail(frameSize.error());
    const auto n = static_cast<std::size_t>(*frameSize);

    FramePtr frame(av_frame_alloc());
    if (!frame) return fail(writeFailure(output, avError(AVERROR(ENOMEM))));
    std::int64_t pts = 0;
    for (;;) {
      for (Source& s : sources)
        if (Result<void> filled = s.fill(n); !filled) return filled;
      std::size_t count = 0;
      for (const Source& s : sources) count = std::max(count, std::min(n, s.available()));
      if (count == 0) break;  // every track has ended and nothing waits

      frame->nb_samples = static_cast<int>(count);
      frame->format = AV_SAMPLE_FMT_FLTP;
      frame->sample_rate = kMixRate;
      AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
      av_channel_layout_copy(&frame->ch_layout, &mono);
      if (int rc = av_frame_get_buffer(frame.get(), 0); rc < 0)
        return fail(writeFailure(output, avError(rc)));
      auto* mix = reinterpret_cast<float*>(frame->data[0]);
      std::fill(mix, mix + count, 0.0f);
      // Every track starts at time zero; a track that has ended adds silence.
      for (Source& s : sources) {
        const std::size_t k = std::min(count, s.available());
        const float* from = s.pending.data() + s.taken;
        for (std::size_t i = 0; i < k; ++i) mix[i] += from[i];
        s.taken += k;
      }
      // The sum passes through 16-bit PCM on its way to the encoder: full scale is the ceiling.
      for (std::size_t i = 0; i < count; ++i) mix[i] = std::clamp(mix[i], -1.0f, 1.0f);
      frame->pts = pts;
      pts += static_cast<std::int64_t>(count);
      Result<void> sent = encoder.send(frame.get());
      av_frame_unref(frame.get());
      if (!sent) return sent;
    }
    return encoder.finish();
  }

 private:
  // For a file whose header gives no length: decode it and count.
  static Result<std::optional<double>> countedSeconds(const fs::path& track) {
    Source s;
    s.path = track;
    if (Result<void> opened = s.open(); !opened) return fail(opened.error());
    std::size_t samples = 0;
    while (!s.ended) {
      if (Result<void> filled = s.fill(1 << 16); !filled) return fail(filled.error());
      samples += s.available();
      s.taken = s.pending.size();
    }
    return std::optional<double>{double(samples) / kMixRate};
  }
};

}  // namespace

std::unique_ptr<MixEngine> makeFfmpegMixEngine() {
  // The mixer reports its own failures; FFmpeg's notes on every file (skipped CAF chunks,
  // encoder statistics) would only clutter the app's stderr.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });
  return std::make_unique<FfmpegMixEngine>();
}

}  // namespace quill
