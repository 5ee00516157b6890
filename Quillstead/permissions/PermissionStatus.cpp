/*
 * Turns permission states and kinds into the permission window's localised words and button
 * choices, and converts between the two kinds and their stored raw strings. A status picks its
 * button through action, and that button's text through the second label overload, which gives no
 * text for none.
 */
#include "permissions/PermissionStatus.h"

#include "core/L10n.h"

namespace quill {

std::string label(PermissionStatus status) {
  switch (status) {
    case PermissionStatus::granted:
      return tr("Allowed");
    case PermissionStatus::notAsked:
      return tr("Not allowed yet");
    case PermissionStatus::denied:
      return tr("Denied");
    case PermissionStatus::unknown:
      break;
  }
  // Reached for unknown and for any value outside the four cases, so every status gets text.
  return tr("Known after a test recording");
}

// Maps the preflight number straight to a status: no value, or any number other than 0, 1 or 2
// (such as -1 or 3), gives unknown.
PermissionStatus systemAudioStatus(std::optional<std::int64_t> preflight) {
  if (!preflight) return PermissionStatus::unknown;
  switch (*preflight) {
    case 0:
      return PermissionStatus::granted;
    case 1:
      return PermissionStatus::denied;
    case 2:
      return PermissionStatus::notAsked;
    default:
      return PermissionStatus::unknown;
  }
}

std::string_view rawValue(PermissionKind kind) {
  return kind == PermissionKind::microphone ? "microphone" : "systemAudio";
}

// Tries each kind's raw value in turn, so "microphone" gives microphone and "Microphone" gives
// nothing.
std::optional<PermissionKind> permissionKind(std::string_view raw) {
  for (PermissionKind kind : allPermissionKinds)
    if (rawValue(kind) == raw) return kind;
  return std::nullopt;
}

std::string kindTitle(PermissionKind kind) {
  return kind == PermissionKind::microphone ? tr("Microphone") : tr("System audio");
}

std::string kindDetail(PermissionKind kind) {
  return kind == PermissionKind::microphone ? tr("What you say")
                                            : tr("What the others in the meeting say");
}

PermissionAction action(PermissionStatus status) {
  switch (status) {
    case PermissionStatus::notAsked:
      return PermissionAction::ask;
    case PermissionStatus::denied:
      return PermissionAction::openSettings;
    case PermissionStatus::granted:
    case PermissionStatus::unknown:
      break;
  }
  // Granted and unknown both land here: nothing to ask for and nothing to open.
  return PermissionAction::none;
}

std::optional<std::string> label(PermissionAction action) {
  switch (action) {
    case PermissionAction::ask:
      return tr("Allow");
    case PermissionAction::openSettings:
      return tr("Settings");
    case PermissionAction::none:
      break;
  }
  return std::nullopt;
}

}  // namespace quill
