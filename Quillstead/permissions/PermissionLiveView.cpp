/*
 * Binds the permission window to the flow. The constructor observes the flow's phase, both
 * permission statuses, and the session's state and track activity. Each change rebuilds a whole
 * snapshot through `screen` and hands it to `render`. A background task refreshes the permissions
 * every `refreshEvery` until the view is destroyed. `dispatch` turns window actions into spawned
 * tasks or into direct flag changes.
 */
#include "permissions/PermissionLiveView.h"

#include <utility>

#include "recording/RecordingSession.h"

namespace quill {

namespace {

Task<void> refreshLoop(Clock& clock, PermissionCenter& permissions) {
  for (;;) {
    bool ending = false;
    // A cancel lands inside the sleep, so the refresh still runs once more before the task
    // returns. Any other exception leaves the loop.
    try {
      auto pause = sleepFor(clock, PermissionLiveView::refreshEvery);
      co_await pause;
    } catch (const Cancelled&) {
      ending = true;  // one last refresh, then end
    }
    permissions.refresh();
    if (ending) co_return;
  }
}

Task<void> ask(PermissionCenter& permissions, PermissionKind kind,
               std::function<void()> bringToFront) {
  auto request = permissions.request(kind);
  co_await std::move(request);
  // The window comes forward only once the request has resolved, and the statuses are read after
  // that.
  if (bringToFront) bringToFront();
  permissions.refresh();
}

// Each helper holds the flow's shared pointer for the whole life of its task, so a fix or a test
// outlives the view.
Task<void> runFix(std::shared_ptr<PermissionFlow> flow, TestFix fix) {
  auto fixing = flow->fix(fix);
  co_await std::move(fixing);
}

Task<void> runTest(std::shared_ptr<PermissionFlow> flow) {
  auto test = flow->startTest();
  co_await std::move(test);
}

}  // namespace

PermissionLiveView::PermissionLiveView(std::shared_ptr<PermissionFlow> flow, Hooks hooks,
                                       std::function<void(const PermissionScreen&)> render)
    : flow_(std::move(flow)), hooks_(std::move(hooks)), render_(std::move(render)) {
  PermissionCenter& permissions = flow_->permissions();
  RecordingSession& session = flow_->session();
  // Every observed value gets this same handler. It ignores the new value and rebuilds the full
  // snapshot. It captures `this`, and the subscriptions live in `subscriptions_`, which goes with
  // the view.
  auto redraw = [this](const auto&) { changed(); };
  subscriptions_.push_back(flow_->phase.observe(redraw));
  subscriptions_.push_back(permissions.microphone.observe(redraw));
  subscriptions_.push_back(permissions.systemAudio.observe(redraw));
  subscriptions_.push_back(session.state.observe(redraw));
  subscriptions_.push_back(session.micActivity.observe(redraw));
  subscriptions_.push_back(session.systemActivity.observe(redraw));
  // The handle is kept so the destructor can cancel the loop, which still triggers its last
  // refresh.
  refresh_ = spawn(refreshLoop(flow_->clock(), permissions));
}

PermissionLiveView::~PermissionLiveView() { refresh_.cancel(); }

PermissionScreen PermissionLiveView::screen() const {
  const PermissionCenter& permissions = flow_->permissions();
  const RecordingSession& session = flow_->session();
  PermissionScreen s;
  s.microphone = *permissions.microphone;
  s.systemAudio = *permissions.systemAudio;
  s.phase = *flow_->phase;
  s.mic = *session.micActivity;
  s.system = *session.systemActivity;
  s.now = flow_->clock().wallNow();
  // A running self-test is a recording too, and does not count.
  s.recordingElsewhere = std::holds_alternative<RecordingSession::Recording>(*session.state) &&
                         !std::holds_alternative<PermissionFlow::Testing>(s.phase);
  // The passed test's recording is the session's last folder until another one starts.
  const auto* failed = std::get_if<RecordingSession::ProcessingFailed>(&*session.state);
  if (std::holds_alternative<PermissionFlow::Passed>(s.phase) && failed && failed->setupNeeded &&
      *session.lastFolder == failed->folder)
    s.waitingForSetup = PermissionScreen::WaitingForSetup{failed->folder};
  return s;
}

void PermissionLiveView::changed() {
  // With no render callback, the snapshot is not even built.
  if (render_) render_(screen());
}

void PermissionLiveView::dispatch(const PermissionWindowAction& action) {
  using Kind = PermissionWindowAction::Kind;
  switch (action.kind) {
    case Kind::permission:
      if (action.request == PermissionAction::ask)
        spawn(ask(flow_->permissions(), action.permission, hooks_.bringToFront));
      else if (action.request == PermissionAction::openSettings)
        flow_->openSettings(action.permission);
      break;
    case Kind::fix:
      spawn(runFix(flow_, action.testFix));
      break;
    case Kind::startTest:
      spawn(runTest(flow_));
      break;
    case Kind::stopTest:
      // Stop only ends the test early. Unlike cancel, it leaves the recording to be diagnosed.
      flow_->stopRequested = true;
      break;
    case Kind::done:
      // Done only calls the hook; the flow is not closed here.
      if (hooks_.close) hooks_.close();
      break;
  }
}

}  // namespace quill
