#include "window/MainBridge.h"

#include "recording/RecordingSession.h"
#include "window/MainWindow.h"
#include "window/NativeBridge.h"

// Live captions while a recording runs and a page is ready for them; the lines with a time are
// kept for the meeting's captions file.
namespace quill::window {

namespace {

Task<std::optional<std::string>> noToken() { co_return std::nullopt; }

}  // namespace

void MainBridge::startCaptions() {
  RecordingSession& session = services_.session;
  // The captions may still call these after the bridge is gone; then they answer as for
  // nobody signed in and drop the event.
  const TaskGroup::Guard open = tasks_.guard();
  CloudService& cloud = services_.cloud;
  Clock& clock = services_.clock;
  RealtimeCaptions::Setup setup{
      session.micCaptions,
      session.systemCaptions,
      language_,
      [open, &cloud] { return open ? cloud.accessToken() : noToken(); },
      [open, &session, &clock] { return open ? session.activeSeconds(clock.wallNow()) : 0.0; },
      [open, &session] { return open && *session.isPaused; },
      [open, this](const CaptionEvent& event) {
        if (open) captionEvent(event);
      }};
  captions_ = RealtimeCaptions::make(std::move(setup), services_.captions, services_.clock);
  captions_->start();
}

void MainBridge::stopCaptions() {
  if (captions_) captions_->stop();
  captions_.reset();
}

void MainBridge::captionEvent(const CaptionEvent& event) {
  if (event.text && event.t) captionLog_.push_back(CloudCaption{*event.t, *event.text});
  if (window_) window_->emitJSON(NativeBridge::encode(event));
}

}  // namespace quill::window
