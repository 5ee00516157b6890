#include "shell/CompletionNotifier.h"

#include <utility>

#include "cloud/FolderName.h"
#include "core/Runtime.h"

namespace quill {

CompletionNotifier::CompletionNotifier(NotificationService* service, bool available,
                                       std::vector<std::string> preferredLanguages)
    : service_(service), available_(available), preferred_(std::move(preferredLanguages)) {}

std::string CompletionNotifier::currentLocale() const {
  return CompletionNotice::locale(pageLocale, preferred_);
}

void CompletionNotifier::registerActions() {
  if (!service_) return;
  std::string locale = currentLocale();
  if (registeredLocale_ == locale) return;
  registeredLocale_ = locale;
  service_->setActions(CompletionNotice::word(locale, "view"),
                       CompletionNotice::word(locale, "dismiss"));
}

void CompletionNotifier::post(const CompletionNotice& notice) {
  if (!available()) {
    log_.info("notice not posted (no notification service): ", notice.title);
    return;
  }
  registerActions();
  NotificationService::Notice request{std::string(kCategory) + "." + notice.folder, notice.title,
                                      notice.subtitle, notice.body, notice.folder};
  Logger log = log_;
  service_->post(request, [log](NotificationService::Outcome outcome) {
    using Kind = NotificationService::Outcome::Kind;
    if (outcome.kind == Kind::notAllowed)
      log.notice("notifications not allowed (",
                 outcome.detail.empty() ? std::string("denied") : outcome.detail,
                 "); the main window still shows the card");
    else if (outcome.kind == Kind::notAdded)
      log.error("notice not added: ", outcome.detail);
  });
}

void CompletionNotifier::postIfFull(const std::filesystem::path& folder) {
  if (auto notice = CompletionNotice::from(folder, currentLocale())) {
    post(*notice);
    return;
  }
  log_.info("no completion notice for ", folder.filename().string(),
            ": two_stage.json is not a finished full version");
}

void CompletionNotifier::respond(const std::optional<std::string>& folder,
                                 const std::string& action) {
  if (!folder || !isFolderName(*folder)) return;
  if (action != kViewAction && action != kDefaultAction) return;
  // Opened on a later turn of the main loop, like any task the response starts.
  postToMain([this, name = *folder] {
    if (onOpen) onOpen(name);
  });
}

}  // namespace quill
