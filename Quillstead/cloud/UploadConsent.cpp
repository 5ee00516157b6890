/*
 * Runs the upload question for one meeting and turns what a person did with the alert into a
 * recorded decision. runOffer marks the folder as awaiting consent, checks presence, asks only
 * when someone is present, and lets UploadDecision::decide classify the result. Consent without an
 * email then requires sign-in. The decision is written and logged, and on consent the upload is
 * awaited. ClickCatcher judges each press, so only a real, timely input event on the alert's
 * window becomes a clicked answer.
 */
#include "cloud/UploadConsent.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cloud/UploadRecord.h"
#include "core/L10n.h"

namespace quill {

namespace {

// Event sources have no process id or state on this desktop; the fields keep their places.
constexpr int kNoSource = -99;

// The offer is taken by value, so its std::function members live in the coroutine frame for the
// whole run, even after the caller's UploadOffer is gone.
Task<UploadDecision> runOffer(UploadOffer offer, std::filesystem::path folder, std::string title,
                              std::optional<std::string> email) {
  // A quit while the question is open (or while the person signs in) leaves the meeting waiting
  // for a decision, not without one. A meeting that is up, or whose upload already waits, keeps
  // its state until a new decision replaces it.
  const auto before = UploadRecord::state(folder);
  // A missing record gives nullopt, which differs from all three states, so a fresh folder is
  // marked pending-consent as well.
  if (before != "done" && before != "consented" && before != "pending")
    UploadRecord::write(folder, "pending-consent", "question open, no answer yet");
  auto checked = offer.presence();
  const Presence presence = co_await checked;
  std::optional<Answer> answer;
  // With nobody present, answer stays empty and decide returns pendingConsent with the presence
  // reason.
  if (presence == Presence::present) {
    auto asked = offer.ask(UploadOffer::question(title, email));
    answer = co_await asked;
  }
  UploadDecision decision = UploadDecision::decide(presence, answer, UploadOffer::uploadButton);
  // Consent without an email came from "Sign in and upload"; an unsuccessful sign-in turns it into
  // skipped, keeping the click's evidence and appending ", then closed sign-in".
  if (decision.kind == UploadDecision::Kind::consented && !email) {
    auto signingIn = offer.signIn();
    const bool signedIn = co_await signingIn;
    if (!signedIn) decision = {UploadDecision::Kind::skipped, decision.reason + ", then closed sign-in"};
  }
  const bool consented = decision.kind == UploadDecision::Kind::consented;
  // Consent level 2 is passed only on consent; a pending or skipped rewrite keeps the old consent
  // through UploadRecord::write's kept keys.
  UploadRecord::write(folder, decision.recordState(), decision.reason, std::nullopt, std::nullopt,
                      consented ? std::optional<std::int64_t>(2) : std::nullopt);
  offer.log("upload decision folder=" + folder.filename().string() +
            " decision=" + decision.recordState() + " how=" + decision.reason);
  // The upload starts only after the record says consented, so a quit during the upload leaves
  // that state for the next run to keep.
  if (consented) {
    auto uploading = offer.upload(folder);
    co_await uploading;
  }
  co_return decision;
}

}  // namespace

const std::vector<int>& AlertAsker::ClickCatcher::acceptedTypes() {
  static const std::vector<int> types = {1, 2, 10, 11};
  return types;
}

std::string AlertAsker::ClickCatcher::describe(const UserEvent& event, double uptime,
                                               bool appActive) {
  char age[32];
  // Age is uptime minus event time, with two decimals: uptime 105.237 and event time 105.227 give
  // "0.01".
  std::snprintf(age, sizeof age, "%.2f", uptime - event.time);
  return "[type " + std::to_string(int(event.type)) + " srcpid " + std::to_string(kNoSource) +
         " srcstate " + std::to_string(kNoSource) + " clicks " + std::to_string(event.clicks) +
         " age " + age + "s loc " + std::to_string(static_cast<long long>(std::trunc(event.x))) +
         "," + std::to_string(static_cast<long long>(std::trunc(event.y))) + " active " +
         (appActive ? "true" : "false") + " key " + (event.windowFocused ? "true" : "false") + "]";
}

bool AlertAsker::ClickCatcher::pressed(int button, const std::string& title) {
  // The press counts only with a current event of an accepted type on this window, at least 0.4 s
  // after markShown. For example, if the alert was shown at 12.0, an event at 12.3 fails and one
  // at 12.5 counts.
  const std::optional<UserEvent> event = events_.current();
  const auto& accepted = acceptedTypes();
  const bool counts = event &&
                      std::find(accepted.begin(), accepted.end(), int(event->type)) != accepted.end() &&
                      event->window == window_ && event->time - shownAt_ >= 0.4;
  if (counts) {
    answer_ = Answer::clicked(
        button, std::string(event->isKey() ? "key press on 「" : "mouse click on 「") + title + "」 " +
                    describe(*event, events_.uptime(), events_.appActive()));
  } else {
    // The answer is set even when the press did not count; decide then keeps the meeting pending
    // as "no click seen".
    answer_ = Answer::unobserved("「" + title + "」 pressed without a user event (event " +
                                 (event ? UserEvent::typeName(event->type) : "none") + ")");
  }
  return counts;
}

// Esc skips the window, type and time checks; question() sets escape to 0, the
// keep-on-this-computer button.
void AlertAsker::ClickCatcher::escape(int button) { answer_ = Answer::clicked(button, "Esc key"); }

std::string UploadDecision::recordState() const {
  switch (kind) {
    case Kind::consented: return "consented";
    case Kind::skipped: return "skipped";
    case Kind::pendingConsent: return "pending-consent";
  }
  return "pending-consent";
}

// The checks run in order: absence, then no answer, then an unobserved answer, and only then the
// button. Present with button 1 gives consented; present with button 0 gives skipped.
UploadDecision UploadDecision::decide(Presence presence, const std::optional<Answer>& answer,
                                      int uploadButton) {
  if (presence != Presence::present) return {Kind::pendingConsent, "not asked: " + presenceReason(presence)};
  if (!answer) return {Kind::pendingConsent, "no answer"};
  if (answer->kind == Answer::Kind::unobserved) return {Kind::pendingConsent, "no click seen: " + answer->how};
  if (answer->button == uploadButton) return {Kind::consented, answer->how};
  return {Kind::skipped, answer->how};
}

Question UploadOffer::question(const std::string& title, const std::optional<std::string>& email) {
  Question q;
  q.message = tr("Upload “%@” to the site?", title);
  q.info = email ? tr("It goes into your account %@. Notes, transcript and recording upload to your "
                      "private space, other users cannot see them. If you do not upload, it stays on "
                      "this computer only",
                      *email)
                 : tr("Sign in first to upload. Notes, transcript and recording upload to your private "
                      "space, other users cannot see them. If you do not upload, it stays on this "
                      "computer only");
  // The upload button must stay at index 1, because decide compares against
  // UploadOffer::uploadButton.
  q.buttons = {tr("Keep it on this computer"), email ? tr("Upload") : tr("Sign in and upload")};
  q.escape = 0;
  return q;
}

Task<UploadDecision> UploadOffer::run(std::filesystem::path folder, std::string title,
                                      std::optional<std::string> email) const {
  return runOffer(*this, std::move(folder), std::move(title), std::move(email));
}

}  // namespace quill
