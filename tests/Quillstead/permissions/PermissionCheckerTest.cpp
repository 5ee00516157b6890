/*
 * Tests SystemPermissions: both its microphone status and its answer to a microphone request
 * follow a probe that says whether an audio source is reachable. System audio status stays
 * unknown. The file also tests the label shown for each PermissionStatus.
 */
#include "permissions/PermissionChecker.h"

#include <gtest/gtest.h>

#include <optional>

#include "core/Runtime.h"
#include "core/Task.h"

namespace quill {
namespace {

// Stores the awaited answer through a pointer so the test can read it once the main context
// drains.
Task<void> ask(PermissionChecker& checker, std::optional<bool>* answer) {
  auto request = checker.requestMicrophone();
  answer->emplace(co_await std::move(request));
}

TEST(SystemPermissions, TheMicrophoneIsGrantedWhenASourceIsReachable) {
  struct Case {
    const char* name;
    std::function<bool()> reachable;
    PermissionStatus microphone;
    bool granted;
  };
  // The probe maps true to granted, false to denied, and no probe at all to unknown with a refused
  // request.
  for (const Case& c :
       {Case{"a source answers", [] { return true; }, PermissionStatus::granted, true},
        Case{"no source", [] { return false; }, PermissionStatus::denied, false},
        Case{"no sound server probe", nullptr, PermissionStatus::unknown, false}}) {
    SCOPED_TRACE(c.name);
    SystemPermissions permissions(c.reachable);
    EXPECT_EQ(permissions.microphone(), c.microphone);
    EXPECT_EQ(permissions.systemAudio(), PermissionStatus::unknown);
    std::optional<bool> answer;
    // Spawning and then draining runs the request coroutine to its end before the answer is
    // checked.
    spawn(ask(permissions, &answer));
    drainMainContext();
    EXPECT_EQ(answer, c.granted);
  }
}

TEST(PermissionStatus, LabelsEachStatus) {
  EXPECT_EQ(label(PermissionStatus::granted), "Allowed");
  EXPECT_EQ(label(PermissionStatus::notAsked), "Not allowed yet");
  EXPECT_EQ(label(PermissionStatus::denied), "Denied");
  EXPECT_EQ(label(PermissionStatus::unknown), "Known after a test recording");
}

}  // namespace
}  // namespace quill
