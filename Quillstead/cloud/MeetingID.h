#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quill {

// A web meeting id: a UUID in its 36-character text form, either case. The
// notes window's local audio scheme and the job files share this one test.
bool isMeetingID(std::string_view text);

// The folder's web meeting id from its upload record (upload.json), lower
// case: its "meeting_id", or the id after "meeting " in "how" of a finished
// upload. Never writes.
std::optional<std::string> uploadMeetingID(const std::filesystem::path& folder);

// A new random (version 4) UUID, lower case.
std::string newMeetingID();

// The caption languages the notes page offers; anything else reads as "auto".
const std::set<std::string>& pageLanguages();

}  // namespace quill
