#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "cloud/CloudMeta.h"
#include "cloud/HTTPTransport.h"
#include "core/Clock.h"
#include "core/Task.h"

namespace quill {

// The requests of cloud processing: the storage upload, the meeting row, and the web service's
// processing requests, whose answers are read once they have ended. Awaited on the main
// context; keeps no state between calls.
struct CloudProcess {
  std::string base;  // the backend project's URL
  std::string key;   // the backend's public key
  std::string site;  // the web service's origin
  std::shared_ptr<HTTPTransport> http;
  // For the row's status_at; the system clock when none.
  Clock* clock = nullptr;

  struct Failure {
    // "noFile", "tooLarge", "storage", "network", "credits", "refused", "cut", "failed";
    // "malformed" (an answer that cannot be read), "signedOut" (the session ended meanwhile)
    std::string kind;
    std::string description;
    int status = 0;
    bool operator==(const Failure&) const = default;
    // Printed as its description.
    friend std::ostream& operator<<(std::ostream& out, const Failure& f) { return out << f.description; }
  };

  struct Started {
    std::string id;
    std::vector<std::string> warnings;
    std::optional<std::string> fullEngine;
    std::optional<std::string> fullRun;
    std::optional<std::int64_t> creditsCharged;
    std::optional<std::int64_t> creditsBalance;
    bool operator==(const Started&) const = default;
  };

  // The audio path once the storage took the file; no row update.
  Task<tl::expected<std::string, Failure>> uploadAudio(std::filesystem::path file,
                                                       std::string userID, std::string meetingID,
                                                       std::string token) const;
  // Inserts the meeting row, dropping columns the table lacks (never a queue column, at most
  // five); true when it was inserted, or when the caller's row of this id is already there.
  Task<bool> createRow(CloudMeta meta, std::string path, std::string token) const;
  // Marks the row failed; the outcome is not read.
  Task<void> markFailed(std::string meetingID, std::string detail, std::string token) const;
  Task<tl::expected<Started, Failure>> start(CloudMeta meta, std::string path, bool rowCreated,
                                             std::string token) const;
  Task<tl::expected<void, Failure>> runFull(std::string meetingID, std::optional<std::string> run,
                                            std::optional<std::string> locale,
                                            std::string token) const;

  WallTime now() const;
};

}  // namespace quill
