#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace quill {

// The messages of the realtime speech-to-text service, both ways. Pure.
namespace RealtimeMessages {

struct Started {
  bool operator==(const Started&) const = default;
};
struct Partial {
  std::string text;  // as sent, untrimmed
  bool operator==(const Partial&) const = default;
};
struct Committed {
  std::string text;  // trimmed
  bool operator==(const Committed&) const = default;
};
struct Error {
  std::string text;
  bool operator==(const Error&) const = default;
};
struct Ignored {
  bool operator==(const Ignored&) const = default;
};
using Incoming = std::variant<Started, Partial, Committed, Error, Ignored>;

// One incoming message's text. Transcripts are recognised before errors, so a transcript that
// carries an "error" key is still a transcript.
Incoming parse(std::string_view text);

// The one outgoing message: an audio chunk of 16 kHz 16-bit PCM, byte for byte
// {"message_type":"input_audio_chunk","audio_base_64":"...","commit":false,"sample_rate":16000}.
std::string audioChunk(std::span<const std::uint8_t> pcm);

}  // namespace RealtimeMessages

}  // namespace quill
