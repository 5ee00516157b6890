/*
 * Maps each self-test problem kind to the words the permission window shows and to the one fix it
 * offers. cause and nextStep return text passed through tr; appSilent places its payload at the
 * pattern's %@, while didNotStart's next step is its payload exactly as it came. fix sends several
 * kinds to the same action, so the window may offer one button for different causes.
 */
#include "recording/TestProblem.h"

#include "core/L10n.h"

namespace quill {

// openSettings reads "Settings" whichever permission it carries; the permission only decides which
// settings open.
std::string TestFix::label() const {
  switch (kind) {
    case Kind::openSettings:
      return tr("Settings");
    case Kind::retry:
      return tr("Retry");
    case Kind::useAllSystem:
      return tr("Switch");
    case Kind::relaunch:
      return tr("Relaunch");
  }
  // Reached only when kind holds a value outside the enumerators, as every listed case returns;
  // the label is then empty.
  return {};
}

std::string TestProblem::cause() const {
  switch (kind) {
    case Kind::appSilent:
      // With the payload "Player" this reads "Player made no sound", in the current language's
      // word order.
      return tr("%@ made no sound", payload);
    case Kind::didNotStart:
      return tr("The test recording did not start");
    case Kind::micNotAllowed:
      return tr("Microphone not allowed");
    case Kind::micNoSignal:
      return tr("No signal from the mic");
    case Kind::micSilent:
      return tr("Mic picks up no voice");
    case Kind::systemNotAllowed:
      return tr("System audio not allowed");
    case Kind::systemNoData:
      return tr("No system audio received");
    case Kind::systemSilent:
      return tr("System audio is all silence");
    case Kind::systemNeedsRestart:
      return tr("Needs a relaunch");
  }
  return {};
}

std::string TestProblem::nextStep() const {
  switch (kind) {
    case Kind::appSilent:
      return tr("Play a video in %@, or switch to all system audio", payload);
    case Kind::didNotStart:
      // Not passed through tr: the message is shown untranslated.
      return payload;
    case Kind::micNotAllowed:
      return tr("Press Settings and choose your microphone as the input device");
    case Kind::micNoSignal:
      return tr(
          "In the sound settings, check the input device is the right microphone and not muted");
    case Kind::micSilent:
      return tr(
          "Come closer and say another sentence, or pick another input device in the sound "
          "settings");
    case Kind::systemNotAllowed:
      return tr("Press Settings and check the default output is the device you hear the meeting on");
    case Kind::systemNoData:
      return tr("Quit Velto, open it again, then retry");
    case Kind::systemSilent:
      return tr(
          "Check the video is playing and not muted; if it still fails press Settings and check the "
          "default output is the device you hear it on");
    case Kind::systemNeedsRestart:
      return tr("Press Relaunch, Velto closes and opens again by itself, then test again");
  }
  return {};
}

// Four kinds share retry. systemSilent opens the system-audio settings like systemNotAllowed,
// since its next step asks to check the default output device.
TestFix TestProblem::fix() const {
  switch (kind) {
    case Kind::appSilent:
      return TestFix::useAllSystem();
    case Kind::didNotStart:
    case Kind::micNoSignal:
    case Kind::micSilent:
    case Kind::systemNoData:
      return TestFix::retry();
    case Kind::micNotAllowed:
      return TestFix::openSettings(PermissionKind::microphone);
    case Kind::systemNotAllowed:
    case Kind::systemSilent:
      return TestFix::openSettings(PermissionKind::systemAudio);
    case Kind::systemNeedsRestart:
      return TestFix::relaunch();
  }
  // An out-of-range kind still gets a usable action, retry, rather than an empty one.
  return TestFix::retry();
}

}  // namespace quill
