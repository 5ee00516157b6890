#pragma once

#include <string_view>

namespace quill {

// The meeting folder's mix: the mixer writes it under this name and the notes
// window's local audio scheme serves the file of this name.
struct LocalAudio {
  static constexpr std::string_view fileName = "mix.m4a";
};

}  // namespace quill
