#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Observable.h"
#include "recording/AudioApps.h"
#include "recording/RecordingSession.h"
#include "shell/MenuPanelState.h"
#include "shell/MenuServices.h"

namespace quill {

// Between the menu panel and the app's long-lived objects: builds the panel's snapshot,
// carries out its commands, and refreshes what the panel lists when it is shown. Main loop only.
class MenuContent {
 public:
  struct Services {
    RecordingSession& session;
    CloudService& cloud;
    PermissionReadiness& permissions;
    MenuPermissionWindow& permissionWindow;
    window::NotesWindow& mainWindow;
    MenuUpdates& updates;
    MenuConsent& consent;
    MenuSystem& system;
    Clock& clock;
    // The applications that play sound now (AudioApps::current over the sound server).
    std::function<std::vector<AudioApp>()> currentApps;
    // The data home's recordings folder.
    std::filesystem::path recordings;
  };

  explicit MenuContent(Services services);
  ~MenuContent();
  MenuContent(const MenuContent&) = delete;
  MenuContent& operator=(const MenuContent&) = delete;

  // A fresh snapshot of everything the panel shows.
  MenuPanelState state() const;
  // Carries out one command; returns at once, longer work runs in tasks it starts.
  void perform(const MenuAction& action);
  // The panel was shown: re-read permissions, the list of audio applications and what the
  // meeting it took up needs now.
  void shown();
  // Ctrl+N: the site's page starts a meeting at "#/new". The offline page cannot start one, so
  // over it the panel's Record runs when the panel offers Record; either page then gets the
  // route and says what became of it.
  void newMeeting();

  // `changed` runs with a fresh snapshot after anything the snapshot reads has changed, at most
  // once per main-loop turn.
  [[nodiscard]] Subscription observe(std::function<void(const MenuPanelState&)> changed);

  const std::vector<AudioApp>& apps() const { return *apps_; }

 private:
  // Asks for consent where it is needed, then starts a recording; false when it was declined.
  static Task<bool> startRecording(RecordingSession& session, MenuConsent& consent, Clock& clock);
  // Ctrl+N over the offline page: the panel's Record, and the page told when nothing starts.
  static Task<void> recordFromPage(RecordingSession& session, MenuConsent& consent, Clock& clock,
                                   window::NotesWindow& page);
  static Task<void> processThenOffer(RecordingSession& session, CloudService& cloud,
                                     std::filesystem::path folder);
  static Task<void> reprocessThenOffer(RecordingSession& session, CloudService& cloud,
                                       std::filesystem::path folder);
  void watch();
  void scheduleChange();

  Services s_;
  Logger logger_{"Menu"};
  Observable<std::vector<AudioApp>> apps_;
  std::vector<Subscription> watches_;
  ChangeSignal changes_;
  // How many observe `changes_`: with none (the panel closed), no snapshot is scheduled.
  std::shared_ptr<int> observers_ = std::make_shared<int>(0);
  // Shared with a queued rebuild, so one queued after destruction does nothing.
  std::shared_ptr<bool> pending_ = std::make_shared<bool>(false);
};

}  // namespace quill
