#pragma once

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "recording/AudioSource.h"
#include "window/WebSession.h"

namespace quill::window {

// One command that a page posted through window.velto, checked and typed. Pure values.
struct BridgeCommand {
  struct Start {
    AudioSource source;
    std::string language;
    bool operator==(const Start&) const = default;
  };
  struct Stop {
    std::string title;
    bool operator==(const Stop&) const = default;
  };
  struct Pause {
    bool paused = true;
    bool operator==(const Pause&) const = default;
  };
  struct Upload {
    std::string folder;
    std::optional<WebSession> session;
    int consent = 1;
    bool operator==(const Upload&) const = default;
  };
  struct UploadAudio {
    std::string meetingID;  // lower case
    bool operator==(const UploadAudio&) const = default;
  };
  struct KeepLocal {
    std::string folder;
    bool operator==(const KeepLocal&) const = default;
  };
  struct Reprocess {
    std::string folder;
    bool operator==(const Reprocess&) const = default;
  };
  struct LocalMeeting {
    std::string folder;
    bool operator==(const LocalMeeting&) const = default;
  };
  struct LocalAudio {
    std::string key;  // a folder name or a meeting id, as the page wrote it
    bool operator==(const LocalAudio&) const = default;
  };
  struct Session {
    std::optional<WebSession> session;
    bool operator==(const Session&) const = default;
  };
  struct Language {
    std::string language;
    bool operator==(const Language&) const = default;
  };
  struct UiLocale {
    std::string locale;
    bool operator==(const UiLocale&) const = default;
  };
  // The commands without a payload.
  enum class Simple { hello, status, apps, discard, local, openPermissions, reconnect, relaunch };

  using Value = std::variant<Start, Stop, Pause, Upload, UploadAudio, KeepLocal, Reprocess,
                             LocalMeeting, LocalAudio, Session, Language, UiLocale, Simple>;
  Value value;

  bool operator==(const BridgeCommand&) const = default;

  // A refusal; its text is what the page's promise rejects with.
  struct Invalid : std::runtime_error {
    using std::runtime_error::runtime_error;
    std::string description() const { return what(); }
  };

  // The message body as the page posted it. Throws Invalid.
  static BridgeCommand parse(const nlohmann::json& message);
  // A plain recording folder name (see isFolderName in cloud/FolderName.h).
  static bool isFolderName(std::string_view text);
  // The "folder" text of a message, or the folder refusal.
  static std::string folder(const nlohmann::json& message);
  // "auto", "zho", "eng": the caption languages of start and language.
  static const std::set<std::string>& languages();
  // The page locales that the completion notice speaks.
  static const std::set<std::string>& locales();

  // The command's name as the page posts it ("locale" for UiLocale), for log lines.
  std::string name() const;
  // The offline page may send only hello, status, local, localMeeting, localAudio,
  // openPermissions and reconnect.
  bool allowedOffline() const;
};

}  // namespace quill::window
