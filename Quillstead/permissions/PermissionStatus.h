#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

// One permission's state. `unknown`: the app cannot read it; for system audio a test
// recording decides.
enum class PermissionStatus { granted, notAsked, denied, unknown };

// The status as the permission window shows it, localised.
std::string label(PermissionStatus status);

// The status that a system-audio preflight answer means: none (no preflight), 0 granted,
// 1 denied, 2 not asked, anything else unknown. Linux has no such preflight and always
// passes none; the table stays for checkers that have one.
PermissionStatus systemAudioStatus(std::optional<std::int64_t> preflight);

// The user default, set for good by a passed test recording, that says both tracks were heard.
inline constexpr std::string_view selfTestPassedKey = "permissionTestPassed";

enum class PermissionKind { microphone, systemAudio };

inline constexpr PermissionKind allPermissionKinds[] = {PermissionKind::microphone,
                                                        PermissionKind::systemAudio};

// "microphone", "systemAudio".
std::string_view rawValue(PermissionKind kind);
// Exactly the two raw values, case-sensitive.
std::optional<PermissionKind> permissionKind(std::string_view raw);
// Localised: "Microphone" / "What you say", "System audio" / "What the others ...".
std::string kindTitle(PermissionKind kind);
std::string kindDetail(PermissionKind kind);

// What a permission row's button does.
enum class PermissionAction { ask, openSettings, none };

PermissionAction action(PermissionStatus status);
// "Allow", "Settings", or none: the row shows no button.
std::optional<std::string> label(PermissionAction action);

}  // namespace quill
