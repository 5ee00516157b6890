/*
 * Turns two events into requests on the desktop notification service: a meeting's full notes being
 * ready, and a stopped recording that nothing can process. It also routes clicks on those notices
 * back to the notes window. Both post paths first register the two button titles in the current
 * locale. They then count the request in a shared counter that the outcome callback decrements, so
 * posting() reports the notices still awaiting an outcome. respond filters clicks by folder name
 * and action before deferring onOpen to a later turn of the main loop.
 */
#include "shell/CompletionNotifier.h"

#include <utility>

#include "cloud/FolderName.h"
#include "core/L10n.h"
#include "core/Paths.h"
#include "core/Runtime.h"

namespace quill {

CompletionNotifier::CompletionNotifier(NotificationService* service, bool available,
                                       std::vector<std::string> preferredLanguages)
    : service_(service), available_(available), preferred_(std::move(preferredLanguages)) {}

std::string CompletionNotifier::currentLocale() const {
  // The locale comes from the language the page last reported, weighed against the preferred
  // languages; the choice itself is made by CompletionNotice::locale.
  return CompletionNotice::locale(pageLocale, preferred_);
}

void CompletionNotifier::registerActions() {
  if (!service_) return;
  std::string locale = currentLocale();
  // Button titles apply to later notices, so the service is called only when the locale changes.
  // Repeated posts in one language skip the call, and a new page locale re-registers before the
  // next notice.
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
  // The id is the category plus the folder, so a second notice for the same folder replaces the
  // first instead of stacking.
  NotificationService::Notice request{std::string(kCategory) + "." + notice.folder, notice.title,
                                      notice.subtitle, notice.body, notice.folder};
  // The callback captures a copy of the logger and a share of the counter, never `this`, so it
  // touches only objects it keeps alive itself.
  Logger log = log_;
  ++*posting_;
  service_->post(request, [log, posting = posting_](NotificationService::Outcome outcome) {
    // The count drops before the outcome is inspected, so every kind of outcome, added included,
    // clears its request.
    --*posting;
    using Kind = NotificationService::Outcome::Kind;
    // An added notice is silent. A refusal is logged only as a notice because the window's card
    // still shows the result, and an empty detail is logged as "denied".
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

void CompletionNotifier::postCannotProcess(const std::filesystem::path& folder,
                                           const std::string& why) {
  // The title is built before the availability check so that the skipped-notice log line can name
  // it.
  const std::string title = tr("Recording saved, no notes yet");
  if (!available()) {
    log_.info("notice not posted (not installed): ", title);
    return;
  }
  registerActions();
  const std::string name = folder.filename().string();
  // The folder's last component serves as the id suffix, the subtitle and the folder handed back
  // on a click.
  NotificationService::Notice request{
      std::string(kCategory) + "." + name, title, name,
      tr("The recording is in %@", paths::shown(folder)) + "\n" + why, name};
  Logger log = log_;
  ++*posting_;
  service_->post(request, [log, posting = posting_](NotificationService::Outcome outcome) {
    --*posting;
    // Any outcome other than added, refusal or failure alike, is logged the same way.
    if (outcome.kind != NotificationService::Outcome::Kind::added)
      log.notice("notice not shown: ", outcome.detail);
  });
}

void CompletionNotifier::respond(const std::optional<std::string>& folder,
                                 const std::string& action) {
  // A click carrying no folder, or a string that is not a folder name, is ignored.
  if (!folder || !isFolderName(*folder)) return;
  // Only the notice body and its View button open the meeting; Dismiss and any other action stop
  // here.
  if (action != kViewAction && action != kDefaultAction) return;
  // Opened on a later turn of the main loop, like any task the response starts.
  postToMain([this, name = *folder] {
    if (onOpen) onOpen(name);
  });
}

}  // namespace quill
