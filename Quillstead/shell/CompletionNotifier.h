#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Log.h"
#include "shell/CompletionNotice.h"
#include "window/BridgeServices.h"

namespace quill {

// The desktop's notification service as the completion notice needs it. Main thread only.
class NotificationService {
 public:
  struct Notice {
    std::string id;  // a second notice with the same id replaces the first
    std::string title;
    std::string subtitle;
    std::string body;
    std::string folder;
  };
  struct Outcome {
    enum class Kind { added, notAllowed, notAdded };
    Kind kind = Kind::added;
    std::string detail;
  };

  virtual ~NotificationService() = default;
  // The titles of the two buttons that later notices carry.
  virtual void setActions(const std::string& view, const std::string& dismiss) = 0;
  // Shows `notice`; `done` is called later on the main thread with what became of it.
  virtual void post(const Notice& notice, std::function<void(Outcome)> done) = 0;
};

// Posts the notice that a meeting's full notes are ready and opens the meeting when the notice
// or its "View" button is clicked. Main thread only.
class CompletionNotifier final : public window::BridgeNotices {
 public:
  static constexpr const char* kCategory = "velto.full";
  static constexpr const char* kViewAction = "velto.full.view";
  static constexpr const char* kDismissAction = "velto.full.dismiss";
  static constexpr const char* kDefaultAction = "default";

  // `service` may be null where there is none; `available` says whether notices may be posted at
  // all (an installed app).
  CompletionNotifier(NotificationService* service, bool available,
                     std::vector<std::string> preferredLanguages);

  bool available() const { return available_ && service_; }
  // The language the notes page last reported; read by the cloud object too.
  std::optional<std::string> pageLocale;
  // Opens a meeting folder (by name) in the notes window.
  std::function<void(const std::string& folder)> onOpen;

  void registerActions();
  void post(const CompletionNotice& notice);
  void setPageLocale(std::string locale) override { pageLocale = std::move(locale); }
  void postIfFull(const std::filesystem::path& folder) override;
  // The one notice for a stopped recording that nothing can process: where it is saved and `why`.
  // Its View opens the meeting like a completion notice does.
  void postCannotProcess(const std::filesystem::path& folder, const std::string& why);
  // A click on a notice (`action` kDefaultAction) or on one of its buttons.
  void respond(const std::optional<std::string>& folder, const std::string& action);

  std::string currentLocale() const;
  // Notices handed to the service whose outcome has not come back yet.
  int posting() const { return *posting_; }

 private:
  NotificationService* service_;
  bool available_;
  std::vector<std::string> preferred_;
  std::optional<std::string> registeredLocale_;
  std::shared_ptr<int> posting_ = std::make_shared<int>(0);
  Logger log_{"Notify"};
};

}  // namespace quill
