#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "cloud/CloudProcess.h"
#include "cloud/HTTPTransport.h"
#include "core/Task.h"

namespace quill {

// Uploads a meeting's recording into the backend's `recordings` bucket, then records its path in
// the meeting's row. The recording is streamed from disk; a file over the bucket's limit is
// refused before any request. Awaited on the main context; keeps no state between calls.
struct AudioUpload {
  std::string base;  // the backend project's URL
  std::string key;   // the backend's public key, sent as "apikey"
  std::shared_ptr<HTTPTransport> http;

  static constexpr std::uint64_t fileLimit = 104857600;

  struct Failure {
    std::string kind;  // "noFile", "tooLarge", "network", "storage", "patch"
    std::string description;
    bool operator==(const Failure&) const = default;
    // Printed as its description.
    friend std::ostream& operator<<(std::ostream& out, const Failure& f) { return out << f.description; }
  };

  // The audio path ("<user id>/<meeting id>.m4a", lower case) once uploaded and set on the row.
  Task<tl::expected<std::string, Failure>> run(std::filesystem::path file, std::string userID,
                                               std::string meetingID, std::string token) const;

  // One line of text from an error answer's body.
  static std::string message(std::string_view body);
  static Failure tooLarge(std::uint64_t size);
  static std::string audioPath(std::string_view userID, std::string_view meetingID);
};

// The storage request that both the audio upload and cloud processing send. The failure's
// `status` is the answer's status for "tooLarge" after an answer and for "storage"; 0 otherwise.
Task<tl::expected<std::string, CloudProcess::Failure>> uploadToStorage(
    std::string base, std::string key, std::shared_ptr<HTTPTransport> http,
    std::filesystem::path file, std::string userID, std::string meetingID, std::string token);

// "Cannot reach Supabase: <the transport's words>".
std::string cannotReachBackend(const Error& transport);

}  // namespace quill
