/*
 * Checks the permission model from its tables to the live centre. The label, action and button
 * text of each PermissionStatus, the mapping of the system audio preflight answer and the kind
 * names are checked first. SystemPermissions is then driven through a FakeDefaultSourceWatch: the
 * microphone follows whatever input flag or late answer the fake holds, and system audio stays
 * unknown until a stored test-recording proof reads as granted. PermissionCenter is tested over a
 * scripted FakeChecker and FakeActivation. It reads both statuses at creation and refreshes on
 * demand, on activation or after a request, notifies observers only when a value changes, and
 * leaves no subscription behind once destroyed.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "../RunTask.h"
#include "../recording/CaptureTestSupport.h"
#include "FakeDefaultSourceWatch.h"
#include "core/UserDefaults.h"
#include "permissions/PermissionCenter.h"
#include "permissions/SystemPermissions.h"

namespace quill {
namespace {

using testing::LogLines;
using FakeWatch = testing::FakeDefaultSourceWatch;
using testing::runTask;
using S = PermissionStatus;

// Each status must agree across three tables: its label, the action it offers, and the button text
// for that action. Only notAsked and denied get a button, because the action none has no button
// text.
TEST(PermissionStatus, Tables) {
  struct Case {
    S status;
    const char* label;
    PermissionAction action;
    std::optional<std::string> button;
  };
  for (const Case& c :
       {Case{S::granted, "Allowed", PermissionAction::none, std::nullopt},
        Case{S::notAsked, "Not allowed yet", PermissionAction::ask, "Allow"},
        Case{S::denied, "Denied", PermissionAction::openSettings, "Settings"},
        Case{S::unknown, "Known after a test recording", PermissionAction::none, std::nullopt}}) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(label(c.status), c.label);
    EXPECT_EQ(action(c.status), c.action);
    // The action's label is compared with an optional string, so none has to yield no text at all
    // rather than an empty one.
    EXPECT_EQ(label(action(c.status)), c.button);
  }
}

// Only the answers 0, 1 and 2 map to a known status. An absent answer and any other number,
// negative ones included, read as unknown.
TEST(PermissionStatus, SystemAudioPreflightTable) {
  struct Case {
    std::optional<std::int64_t> answer;
    S status;
  };
  for (const Case& c : {Case{std::nullopt, S::unknown}, Case{0, S::granted}, Case{1, S::denied},
                        Case{2, S::notAsked}, Case{3, S::unknown}, Case{-1, S::unknown}}) {
    // Absent answers get their own trace label, so a failing case can still be told apart.
    SCOPED_TRACE(c.answer ? std::to_string(*c.answer) : "absent");
    EXPECT_EQ(systemAudioStatus(c.answer), c.status);
  }
}

// allPermissionKinds keeps a fixed order with the microphone first. permissionKind accepts only
// the exact raw values, so other casing, an empty name or an unknown kind all give nullopt.
TEST(PermissionKind, Table) {
  EXPECT_EQ(
      std::vector<PermissionKind>(std::begin(allPermissionKinds), std::end(allPermissionKinds)),
      (std::vector<PermissionKind>{PermissionKind::microphone, PermissionKind::systemAudio}));
  EXPECT_EQ(rawValue(PermissionKind::microphone), "microphone");
  EXPECT_EQ(rawValue(PermissionKind::systemAudio), "systemAudio");
  EXPECT_EQ(kindTitle(PermissionKind::microphone), "Microphone");
  EXPECT_EQ(kindDetail(PermissionKind::microphone), "What you say");
  EXPECT_EQ(kindTitle(PermissionKind::systemAudio), "System audio");
  EXPECT_EQ(kindDetail(PermissionKind::systemAudio), "What the others in the meeting say");
  EXPECT_EQ(permissionKind("microphone"), PermissionKind::microphone);
  EXPECT_EQ(permissionKind("systemAudio"), PermissionKind::systemAudio);
  for (const char* raw : {"Microphone", "systemaudio", "", "camera"})
    EXPECT_EQ(permissionKind(raw), std::nullopt) << raw;
}

// One fake watch is switched through three input states while the same SystemPermissions object
// stays alive, so the status reflects the watch's current input on each read. A request changes
// nothing here and returns the same status as a read.
TEST(SystemPermissions, MicrophoneFollowsTheDefaultSourceAndSystemAudioStaysUnknown) {
  LogLines log;
  auto watch = std::make_shared<FakeWatch>();
  SystemPermissions permissions(watch);
  struct Case {
    const char* name;
    std::optional<bool> input;
    S microphone;
  };
  for (const Case& c : {Case{"a real input", true, S::granted},
                        Case{"a sink's monitor, or no source", false, S::denied},
                        Case{"no server answered yet", std::nullopt, S::unknown}}) {
    SCOPED_TRACE(c.name);
    watch->input = c.input;
    EXPECT_EQ(permissions.status(PermissionKind::microphone), c.microphone);
    EXPECT_EQ(runTask(permissions.request(PermissionKind::microphone)), c.microphone);
    // Without defaults to read a proof from, system audio stays unknown whatever the microphone
    // input is.
    EXPECT_EQ(permissions.status(PermissionKind::systemAudio), S::unknown);
    EXPECT_EQ(runTask(permissions.request(PermissionKind::systemAudio)), S::unknown);
  }
  // Logged once per process however often it is read (this process may have read it before).
  EXPECT_LE(log.count("Permissions: system audio permission shows as unknown until a test "
                      "recording"),
            1);
}

// The microphone reads unknown while the sound server has not answered, then follows the
// server's late answer by itself: nobody has to refresh the centre first.
TEST(SystemPermissions, TheMicrophoneIsUnknownUntilTheServerAnswersAndFollowsItsAnswer) {
  auto watch = std::make_shared<FakeWatch>();
  SystemPermissions permissions(watch);
  {
    PermissionCenter center(permissions);
    // The fresh watch has no answer yet, so the centre starts unknown and is not ready, since
    // readiness needs a granted microphone.
    EXPECT_EQ(*center.microphone, S::unknown);
    EXPECT_FALSE(center.readyToRecord());
    std::vector<S> seen;
    // The observing handle is kept for the whole block. The callback receives each answer the
    // watch pushes without anyone calling refresh.
    auto observing = center.microphone.observe([&](S s) { seen.push_back(s); });
    watch->answer(true);
    watch->answer(false);
    watch->answer(std::nullopt);  // the server went away
    EXPECT_EQ(seen, (std::vector<S>{S::granted, S::denied, S::unknown}));
  }
  // Destroying the centre at the end of the block removes its listener from the watch, so later
  // answers reach no dead object.
  EXPECT_TRUE(watch->observers.empty()) << "a released centre hears nothing";
}

// A passed test recording heard system audio: from then on, and in later runs, it reads as
// granted. It is a proof, not a grant made while the app runs, so no relaunch is offered.
TEST(SystemPermissions, SystemAudioIsGrantedOnceATestRecordingPassed) {
  // The watch starts with a real input, so the microphone is granted and readiness depends on
  // system audio alone.
  auto watch = std::make_shared<FakeWatch>(true);
  MemoryDefaults defaults;
  SystemPermissions permissions(watch, &defaults);
  PermissionCenter center(permissions);
  EXPECT_EQ(*center.systemAudio, S::unknown);
  std::vector<S> seen;
  auto observing = center.systemAudio.observe([&](S s) { seen.push_back(s); });
  // A stored false is no proof: the refresh keeps unknown and notifies nobody.
  defaults.setBool("permissionTestPassed", false);
  center.refresh();
  EXPECT_EQ(*center.systemAudio, S::unknown);
  defaults.setBool("permissionTestPassed", true);
  center.refresh();
  // The second refresh reads the same granted value, so seen holds a single entry.
  center.refresh();
  EXPECT_EQ(seen, std::vector<S>{S::granted});
  EXPECT_EQ(runTask(permissions.request(PermissionKind::systemAudio)), S::granted);
  // The move was from unknown, not from notAsked or denied, so it does not count as granted in
  // this run.
  EXPECT_FALSE(center.systemAudioGrantedThisRun());
  EXPECT_TRUE(center.readyToRecord());
  // The next launch reads the same proof.
  SystemPermissions later(watch, &defaults);
  // A new SystemPermissions over the same defaults reads granted at once, with no refresh.
  EXPECT_EQ(later.status(PermissionKind::systemAudio), S::granted);
}

// A scripted system: statuses to read, and what a request leaves behind.
class FakeChecker final : public PermissionChecking {
 public:
  S mic = S::granted;
  S system = S::unknown;
  // When set, a request for that kind first overwrites the status with this value. It stands in
  // for what the system leaves behind after asking.
  std::optional<S> micAfterRequest;
  std::optional<S> systemAfterRequest;
  // Counts every status read, including the one a request makes, so tests can check how often the
  // centre reads.
  int reads = 0;
  PermissionStatus status(PermissionKind kind) const override {
    // status is const in the interface, so the counter is bumped through const_cast.
    ++const_cast<FakeChecker*>(this)->reads;
    return kind == PermissionKind::microphone ? mic : system;
  }
  Task<PermissionStatus> request(PermissionKind kind) override {
    if (kind == PermissionKind::microphone && micAfterRequest) mic = *micAfterRequest;
    if (kind == PermissionKind::systemAudio && systemAfterRequest) system = *systemAfterRequest;
    // The answer goes through status, so each request adds one to reads.
    co_return status(kind);
  }
};

// Each callback is held in a shared_ptr, so the returned Subscription can erase exactly its own
// entry by pointer identity.
struct FakeActivation final : AppActivation {
  std::vector<std::shared_ptr<std::function<void()>>> observers;
  Subscription onBecameActive(std::function<void()> became) override {
    auto shared = std::make_shared<std::function<void()>>(std::move(became));
    observers.push_back(shared);
    // The subscription captures this, so the fake must outlive every Subscription it hands out.
    return Subscription([this, shared] { std::erase(observers, shared); });
  }
  void activate() {
    // Iterates a copy, so a callback that unsubscribes during activation does not invalidate the
    // loop.
    auto now = observers;
    for (auto& o : now) (*o)();
  }
};

// Walks all 16 combinations. Ready needs a granted microphone and system audio that is either
// granted or unknown.
TEST(PermissionCenter, ReadyToRecord) {
  for (S mic : {S::granted, S::notAsked, S::denied, S::unknown}) {
    for (S system : {S::granted, S::notAsked, S::denied, S::unknown}) {
      FakeChecker checker;
      checker.mic = mic;
      checker.system = system;
      PermissionCenter center(checker);
      const bool ready = mic == S::granted && (system == S::granted || system == S::unknown);
      EXPECT_EQ(center.readyToRecord(), ready) << label(mic) << " / " << label(system);
    }
  }
}

// Newly granted turns true only on a move from notAsked or denied to granted. Once true it stays
// true even if the status falls back, as in denied, granted, denied. A move that passes through
// unknown first does not count.
TEST(PermissionCenter, SystemAudioGrantedThisRunOnlyFromNotAskedOrDenied) {
  struct Case {
    std::vector<S> steps;  // the first is read at creation
    bool granted;
  };
  for (const Case& c :
       {Case{{S::notAsked, S::granted}, true}, Case{{S::denied, S::granted}, true},
        Case{{S::unknown, S::granted}, false}, Case{{S::granted, S::denied, S::unknown}, false},
        Case{{S::denied, S::granted, S::denied}, true},
        Case{{S::notAsked, S::unknown, S::granted}, false}}) {
    FakeChecker checker;
    checker.system = c.steps.front();
    PermissionCenter center(checker);
    for (std::size_t i = 1; i < c.steps.size(); ++i) {
      checker.system = c.steps[i];
      center.refresh();
    }
    EXPECT_EQ(*center.systemAudioNewlyGranted, c.granted) << c.steps.size();
    EXPECT_EQ(*center.systemAudio, c.steps.back());
  }
}

// FakeChecker's defaults equal what the centre read at creation, so two refreshes change nothing.
// Only the microphone change notifies, and only once.
TEST(PermissionCenter, AnEqualRefreshNotifiesNobody) {
  FakeChecker checker;
  PermissionCenter center(checker);
  int notices = 0;
  auto a = center.microphone.observe([&](S) { ++notices; });
  auto b = center.systemAudio.observe([&](S) { ++notices; });
  auto c = center.systemAudioNewlyGranted.observe([&](bool) { ++notices; });
  center.refresh();
  center.refresh();
  EXPECT_EQ(notices, 0);
  checker.mic = S::denied;
  center.refresh();
  EXPECT_EQ(notices, 1);
}

// Runs the centre's request inside a coroutine to completion, because the task has to be awaited
// for the request and its follow-up refresh to happen.
void request(PermissionCenter& center, PermissionKind kind) {
  runTask([](PermissionCenter& c, PermissionKind k) -> Task<bool> {
    auto asking = c.request(k);
    co_await std::move(asking);
    co_return true;
  }(center, kind));
}

// The expected reads for a system audio request are one for the answer in FakeChecker::request,
// then two for one refresh of microphone and system audio, giving 3.
TEST(PermissionCenter, ARequestStoresWhatTheSystemReportsThenRefreshes) {
  FakeChecker checker;
  checker.mic = S::notAsked;
  checker.system = S::notAsked;
  PermissionCenter center(checker);
  checker.micAfterRequest = S::denied;
  request(center, PermissionKind::microphone);
  EXPECT_EQ(*center.microphone, S::denied);
  checker.systemAfterRequest = S::granted;
  const int reads = checker.reads;
  request(center, PermissionKind::systemAudio);
  EXPECT_EQ(*center.systemAudio, S::granted);
  // A move from notAsked to granted made through a request counts as newly granted.
  EXPECT_TRUE(*center.systemAudioNewlyGranted);
  EXPECT_EQ(checker.reads - reads, 3) << "the answer, then one refresh of both";
}

// Activation refreshes the centre while it lives. After the block the subscription is gone, so the
// final activate calls nothing.
TEST(PermissionCenter, BecomingActiveRefreshesWhileTheCentreLives) {
  FakeActivation activation;
  FakeChecker checker;
  {
    PermissionCenter center(checker, &activation);
    checker.mic = S::denied;
    activation.activate();
    EXPECT_EQ(*center.microphone, S::denied);
  }
  EXPECT_TRUE(activation.observers.empty());
  activation.activate();  // a released centre is never refreshed
}

}  // namespace
}  // namespace quill
