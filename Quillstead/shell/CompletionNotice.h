#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quill {

// The notice that a meeting's full notes are ready. It carries its own words for the five
// languages, so it can speak the notes page's language rather than the app's.
struct CompletionNotice {
  struct Counts {
    std::int64_t durationSec = 0;
    std::int64_t notesChars = 0;
    std::int64_t transcriptChars = 0;
  };

  std::string folder;
  std::string title;
  std::string subtitle;
  std::string body;
  std::string view;
  std::string dismiss;

  bool operator==(const CompletionNotice&) const = default;

  // One of "en", "es", "ja", "zh-Hans", "zh-Hant": the page's tag when it is one of them, else
  // the first preferred language that maps to one, else "en".
  static std::string locale(const std::optional<std::string>& page,
                            const std::vector<std::string>& preferred);
  static CompletionNotice make(const std::string& folder, const std::optional<std::string>& name,
                               const Counts& counts, const std::string& locale);
  // None unless the folder's two_stage.json holds a finished full version with counts.
  static std::optional<CompletionNotice> from(const std::filesystem::path& folder,
                                              const std::string& locale);
  // The word `key` ("t", "view", ...) in `locale`, English for an unknown language.
  static const std::string& word(const std::string& locale, const std::string& key);
};

}  // namespace quill
