/*
 * Stores and checks the user's recording consent in user defaults, builds the site's legal links,
 * and turns the consent window's inputs into outcomes. The view holds only the checkbox state;
 * handle returns what should happen and leaves storing the answer to its caller.
 */
#include "permissions/RecordingConsent.h"

#include "core/UserDefaults.h"

namespace quill {

// Any stored value other than the exact current version, including none, counts as no consent.
bool RecordingConsent::given(const UserDefaults& defaults) {
  return defaults.string(versionKey) == version;
}

void RecordingConsent::record(UserDefaults& defaults, WallTime at) {
  defaults.setString(atKey, formatISO8601(at));
  defaults.setString(versionKey, version);
}

namespace {

// Strips every trailing slash before adding the page, so "S//" and "S" both become
// "S/privacy#voiceprints".
std::string onSite(std::string_view siteURL, std::string_view page) {
  while (siteURL.ends_with('/')) siteURL.remove_suffix(1);
  return std::string(siteURL) + std::string(page);
}

}  // namespace

std::string RecordingConsent::privacyURL(std::string_view siteURL) {
  return onSite(siteURL, "/privacy#voiceprints");
}

std::string RecordingConsent::termsURL(std::string_view siteURL) {
  return onSite(siteURL, "/terms#recording");
}

RecordingConsentView::Outcome RecordingConsentView::handle(Input input,
                                                           const std::optional<UserEvent>& evidence,
                                                           const void* window) {
  Outcome outcome;
  switch (input) {
    case Input::toggle:
      if (!fromPerson(evidence, window)) break;
      checked_ = !checked_;
      outcome.changed = true;
      break;
    case Input::start:
      // Start with the box unchecked, or without an event on this window, leaves answer empty, so
      // the window stays open.
      if (checked_ && fromPerson(evidence, window)) outcome.answer = true;
      break;
    case Input::cancel:
    case Input::close:
      outcome.answer = false;
      break;
    case Input::privacyLink:
      outcome.open = RecordingConsent::privacyURL(siteURL_);
      break;
    case Input::termsLink:
      outcome.open = RecordingConsent::termsURL(siteURL_);
      break;
  }
  return outcome;
}

}  // namespace quill
