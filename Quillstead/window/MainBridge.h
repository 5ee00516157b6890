#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/CloudMeta.h"
#include "cloud/LocalMeetings.h"
#include "core/Log.h"
#include "core/Task.h"
#include "recording/RealtimeCaptions.h"
#include "window/BridgeCommand.h"
#include "window/BridgeEvent.h"
#include "window/BridgeServices.h"
#include "window/BridgeStatus.h"
#include "window/PageBridge.h"

namespace quill::window {

// The native end of the page bridge: runs the page's commands, keeps the page's status current
// (pushed only when its text changed), runs the processing jobs that the page starts and
// announces their drafts and results, and runs live captions while a recording runs and a page
// is ready for them. Commands run as tasks of their own that are not serialised against each
// other. Lives as long as the app; main thread only.
class MainBridge final : public PageBridge {
 public:
  explicit MainBridge(BridgeServices services);
  ~MainBridge() override;
  MainBridge(const MainBridge&) = delete;
  MainBridge& operator=(const MainBridge&) = delete;

  void attach(MainWindow* window) override { window_ = window; }
  Task<nlohmann::json> handle(BridgeCommand command) override;
  void pageLoaded() override;
  void cancelSignIn() override;

  // Starts or stops live captions as the recording asks, then pushes the status when a page can
  // take it and its text changed.
  void tick();
  // The notes window came back into view: the page gets what it missed at once.
  void windowShown() override;
  BridgeStatus status() const;
  std::filesystem::path folderURL(const std::string& name) const;
  // Processes a finished recording in the current processing mode. A folder that is already
  // being processed keeps its run and gets no second one.
  void startJob(const std::filesystem::path& folder, const std::optional<std::string>& title);
  // The finished meeting's counts from two_stage.json.
  static std::optional<BridgeEvent::Counts> counts(const std::filesystem::path& folder);
  // The answer to the page's question for one meeting folder: its summary as the page is to see
  // it, its row for the page and, when it has no row, the notes.html its script made.
  static nlohmann::json meetingReply(const std::filesystem::path& folder,
                                     const LocalMeeting& summary);

  // The caption client's event sink: lines with a time go to the caption log, every event to
  // the page.
  void captionEvent(const CaptionEvent& event);

  const std::vector<BridgeStatus::Job>& jobs() const { return jobs_; }
  bool captionsRunning() const { return captions_ != nullptr; }
  const std::string& language() const { return language_; }

 private:
  // The handler of each typed command; defined with the commands.
  struct Handlers;

  // Commands (bridgecommands/MainBridgeCommands.cpp).
  Task<nlohmann::json> start(BridgeCommand::Start command);
  nlohmann::json stop(const std::string& title);
  nlohmann::json pause(bool paused);
  nlohmann::json discard();
  nlohmann::json setLanguage(const std::string& language);
  nlohmann::json setPageLocale(const std::string& locale);
  nlohmann::json hello();
  nlohmann::json statusReply();
  nlohmann::json apps();
  nlohmann::json localMeetings();
  nlohmann::json openPermissions();
  nlohmann::json reconnect();
  nlohmann::json relaunch();
  Task<nlohmann::json> session(std::optional<WebSession> session);
  nlohmann::json localMeeting(const std::string& name) const;
  nlohmann::json localAudio(const std::string& key) const;
  Task<nlohmann::json> upload(BridgeCommand::Upload command);
  Task<nlohmann::json> uploadAudio(std::string meetingID);
  Task<nlohmann::json> keepLocal(std::string name);
  Task<nlohmann::json> reprocess(std::string name);
  // Uploads the folder; the account service joins a second upload of it to the first.
  Task<nlohmann::json> uploadAndReply(std::filesystem::path folder);

  // Processing jobs (bridgecommands/MainBridgeJobs.cpp).
  Task<void> runLocalJob(std::filesystem::path folder, std::optional<std::string> title);
  Task<void> runCloudJob(std::filesystem::path folder, std::optional<std::string> title);
  Task<void> finishJob(std::filesystem::path folder, std::optional<std::string> title);
  // Marks a folder without an upload decision as waiting for one; true when someone signed in
  // is at the window to be asked now.
  bool awaitDecision(const std::filesystem::path& folder, const std::string& ready,
                     const std::string& logged, const std::string& nobody);
  void startCloudJob(const std::filesystem::path& folder, const std::optional<std::string>& title);
  void setJob(BridgeStatus::Job job);
  void removeJob(const std::string& name);

  // Live captions (bridgecommands/MainBridgeCaptions.cpp).
  void startCaptions();
  void stopCaptions();

  Task<void> pushLoop();
  void announceDrafts(const BridgeStatus& status);
  void emit(const BridgeEvent& event);
  bool inFront() const;
  bool localMode() const;
  // How meetings are processed now, the same for every meeting of one answer.
  struct ProcessingNow {
    bool local = false;
    // Why nothing can make notes now; none when something can.
    std::optional<std::string> cannot;
  };
  ProcessingNow processingNow() const;
  LocalMeeting asItStandsNow(LocalMeeting meeting, const ProcessingNow& now) const;
  // What comes next for the notes of a meeting that has none; none while it records or a run
  // works on it. Sets the meeting's command where the text asks to run one.
  std::optional<std::string> nextForNotes(LocalMeeting& meeting,
                                          const std::filesystem::path& folder,
                                          const ProcessingNow& now) const;
  // The panel took the folder up: its Process again processes this one.
  bool takenByPanel(const std::filesystem::path& folder) const;
  // What records and processes meeting folders now: this app's session and jobs, and for runs
  // that outlived an earlier run of the app or that another program started, the process table
  // (read once per answer, and only when a folder's files leave the question open).
  MeetingActivity activity() const;
  // The "step" of a folder's status.json.
  std::optional<std::string> statusStep(const std::filesystem::path& folder) const;
  // Only the elapsed time and the levels differ from the status last pushed.
  bool onlyLevelsMoved(const BridgeStatus& current) const;

  BridgeServices services_;
  MainWindow* window_ = nullptr;
  Logger logger_{"Bridge"};
  std::vector<BridgeStatus::Job> jobs_;
  std::set<std::string> draftsAnnounced_;
  std::string language_ = "auto";
  std::shared_ptr<RealtimeCaptions> captions_;
  std::vector<CloudCaption> captionLog_;
  std::string lastPushed_;
  // The status last pushed, to tell a change of the time and levels alone from the others.
  BridgeStatus lastStatus_;
  // The steps of status.json files as last read, by folder, with the file's identity then.
  struct StepFile {
    std::optional<std::string> step;
    std::pair<std::int64_t, std::int64_t> written{-1, -1};  // modification time (ns), size
    std::uint64_t inode = 0;
  };
  mutable std::map<std::string, StepFile> steps_;
  // Folders whose processing task is under way.
  std::set<std::string> runningJobs_;
  // Folders whose upload this bridge started; the page hears of each outcome once.
  std::set<std::string> uploading_;
  // Starts that wait for the session: a start meanwhile is busy, not failed.
  int starting_ = 0;
  // The push loop, the processing jobs and the captions' callbacks: closed first on destruction.
  TaskGroup tasks_;
};

}  // namespace quill::window
