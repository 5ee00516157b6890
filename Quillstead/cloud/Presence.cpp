/*
 * Maps presence cases to reason texts and runs the presence check. The probe's session facts
 * decide first; then the app is asked to activate and polled until it has the focus.
 */
#include "cloud/Presence.h"

#include <chrono>

namespace quill {

std::string presenceReason(Presence presence) {
  switch (presence) {
    case Presence::present: return "";
    case Presence::screenLocked: return "screen locked";
    case Presence::displayAsleep: return "display asleep";
    case Presence::noConsoleSession: return "no active console session";
    case Presence::cannotActivate: return "app could not become active";
  }
  return "";
}

Task<Presence> currentPresence(PresenceProbe& probe, Clock& clock) {
  auto asked = probe.session();
  const SessionState state = co_await asked;
  if (!state.hasSession) co_return Presence::noConsoleSession;
  // Unknown facts pass: no lock or display answer counts as unlocked and awake, and no console
  // answer counts as on the console.
  if (state.locked.value_or(false)) co_return Presence::screenLocked;
  if (!state.onConsole.value_or(true)) co_return Presence::noConsoleSession;
  if (state.displayAsleep.value_or(false)) co_return Presence::displayAsleep;

  probe.activate();
  if (probe.appActive()) co_return Presence::present;
  // polls counts finished pauses. After the tenth 150 ms pause, about 1.5 s, a last look decides
  // between present and cannotActivate.
  for (int polls = 1;; ++polls) {
    // A cancelled sleep ends early and still counts as one poll.
    try {
      auto pause = sleepFor(clock, std::chrono::milliseconds(150));
      co_await pause;
    } catch (const Cancelled&) {
    }
    if (polls >= 10) co_return probe.appActive() ? Presence::present : Presence::cannotActivate;
    if (probe.appActive()) co_return Presence::present;
  }
}

}  // namespace quill
