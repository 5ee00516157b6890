#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Time.h"
#include "recording/AudioApps.h"
#include "recording/AudioSource.h"
#include "recording/RecordingSession.h"
#include "recording/TrackActivity.h"

namespace quill {

// Everything the menu panel shows, taken at one moment. A plain value; MenuContent fills it.
struct MenuPanelState {
  RecordingSession::State session = RecordingSession::Idle{};
  TrackActivity mic;
  TrackActivity system;
  bool systemSilent = false;
  WallTime now = std::chrono::system_clock::now();
  AudioSource source = AudioSource::allSystem();
  AudioSource recordingSource = AudioSource::allSystem();
  std::vector<AudioApp> apps;
  bool permissionsReady = true;
  bool hasNotes = false;
  bool canUpload = false;
  std::int64_t consentCount = 0;
  std::int64_t pendingCount = 0;
  bool cloudConfigured = false;
  // A web service configuration file that is there but cannot be used, named in the text.
  std::optional<std::string> configProblem;
  std::optional<std::string> email;
  bool systemNeedsRestart = false;
  std::optional<std::string> update;
};

// One command of the panel. Only chooseSource carries a value.
struct MenuAction {
  enum class Kind {
    chooseSource,
    record,
    stop,
    retryStart,
    reprocess,
    recordNew,
    refreshApps,
    openNotes,
    upload,
    askConsent,
    retryPending,
    openFolder,
    report,
    checkPermissions,
    openSite,
    signIn,
    signOut,
    quit,
    openMain,
    relaunch,
    update,
  };
  static constexpr int caseCount = 21;

  Kind kind = Kind::record;
  AudioSource source = AudioSource::allSystem();  // meaningful for chooseSource only

  // Implicit, so a case without a value reads as its action: act(MenuAction::Kind::stop).
  MenuAction(Kind k) : kind(k) {}
  static MenuAction chooseSource(AudioSource s) {
    MenuAction action(Kind::chooseSource);
    action.source = std::move(s);
    return action;
  }

  bool operator==(const MenuAction& other) const {
    return kind == other.kind && (kind != Kind::chooseSource || source == other.source);
  }
};

}  // namespace quill
