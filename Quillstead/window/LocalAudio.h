#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

namespace quill::window {

// The rules of the local audio scheme, velto-local://audio/<key>, where the key is a meeting
// folder's name or a web meeting id: which file a key means, which byte range a request wants,
// which headers answer it and which pages may ask. Pure, or reading files only; any thread.
struct LocalAudio {
  struct ByteRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // inclusive; start <= end < size
    bool operator==(const ByteRange&) const = default;
  };
  struct Whole {
    bool operator==(const Whole&) const = default;
  };
  struct Unsatisfiable {
    bool operator==(const Unsatisfiable&) const = default;
  };
  using RangeAnswer = std::variant<Whole, ByteRange, Unsatisfiable>;

  struct Response {
    int status = 200;
    std::map<std::string, std::string> headers;
  };

  // The folder's web meeting id in lower case, from its upload.json.
  static std::optional<std::string> meetingID(const std::filesystem::path& folder);
  // The key of a velto-local://audio/<key> URL: one decoded path component that is a meeting id
  // or a plain folder name, as written.
  static std::optional<std::string> key(std::string_view url);
  static std::optional<std::filesystem::path> folder(std::string_view key,
                                                     const std::filesystem::path& root);
  // The folder's mix.m4a when it has at least one byte.
  static std::optional<std::filesystem::path> file(std::string_view key,
                                                   const std::filesystem::path& root);
  // Only the first range of a "bytes" header is honoured.
  static RangeAnswer range(const std::optional<std::string>& header, std::uint64_t size);
  static Response headers(const RangeAnswer& answer, std::uint64_t size);
  // Whether the page whose main document is at `mainDocument` may play local audio.
  static bool allowed(const std::optional<std::string>& mainDocument,
                      const std::set<std::string>& hosts);
};

}  // namespace quill::window
