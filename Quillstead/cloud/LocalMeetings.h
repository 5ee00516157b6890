#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quill {

// The summary of one meeting folder for the notes page.
struct LocalMeeting {
  std::string folder;
  std::optional<std::string> startedAt;
  std::optional<double> durationSec;
  std::optional<std::string> title;
  std::optional<std::string> summary;
  std::optional<std::string> step;
  std::optional<std::string> error;
  bool hasNotes = false;
  std::optional<std::string> uploadState;
  bool finished = true;
  // The recording ended without a stop (the app quit or crashed): its summary was never finished
  // and no session records the folder. What it recorded until then is kept.
  bool interrupted = false;
  std::optional<std::string> notesVersion;
  // Its processing failed only for want of a configuration or a script (not shown to the page).
  bool waitsForSetup = false;
  // For a meeting without notes, what comes next for them as things stand now: what to do, or
  // what they wait for. Told by the app, never read from the folder.
  std::optional<std::string> next;
  // The command that `next` asks a person to run in a terminal, when it asks for one.
  std::optional<std::string> command;
  // The whole path of the processing script's output, where a run of it ended without notes.
  std::optional<std::string> log;

  bool operator==(const LocalMeeting&) const = default;

  // Keys in the page's order; empty optionals are left out.
  nlohmann::ordered_json toJSON() const;
  // Needs "folder", "finished" and "has_notes"; the rest may be absent.
  static std::optional<LocalMeeting> fromJSON(const nlohmann::json& value);
};

// What the files of a meeting folder cannot tell by themselves: an unfinished summary and a job
// status at a working step read the same whether their writer goes on or died with the app.
struct MeetingActivity {
  // Whether the recording session records into the folder now.
  std::function<bool(const std::filesystem::path&)> recording;
  // Whether a processing run of the folder is alive now.
  std::function<bool(const std::filesystem::path&)> processing;

  // Takes every writer to be at work still: the meetings read as their files hold them.
  static MeetingActivity asStored();
};

// The one reader of meeting folders. Every call reads the files anew; all
// writers replace these files atomically, so a read sees an old or a new file.
struct LocalMeetings {
  // The file `name` directly inside `folder` when it holds a JSON object.
  static std::optional<nlohmann::json> json(const std::filesystem::path& folder,
                                            const std::string& name);
  // web_row.json with the title the user gave in session.json.
  static std::optional<nlohmann::json> row(const std::filesystem::path& folder);
  static std::optional<LocalMeeting> read(const std::filesystem::path& folder);
  // The meeting as it stands now: a recording that nothing records is interrupted, and a run
  // that is no longer alive yet left a working step is a run that did not finish.
  static std::optional<LocalMeeting> read(const std::filesystem::path& folder,
                                          const MeetingActivity& now);
  // Every meeting under the recordings folder, newest first.
  static std::vector<LocalMeeting> scan(const std::filesystem::path& recordings);
  static std::vector<LocalMeeting> scan(const std::filesystem::path& recordings,
                                        const MeetingActivity& now);
  // A job status step that a run writes while it works, as opposed to one it ends on.
  static bool isWorkingStep(const std::optional<std::string>& step);
  // The row for the page, with the second-stage fields of two_stage.json.
  static std::optional<nlohmann::json> displayRow(const std::filesystem::path& folder);
  // Replaces the file `name` inside `folder` atomically. A failure is logged with the file named
  // and answered false; callers that cannot act on it go on, as the next write may succeed.
  static bool write(const std::filesystem::path& folder, const std::string& name,
                    std::string_view bytes);
  // Records the page's language and title in session.json; never creates it.
  static void annotate(const std::filesystem::path& folder,
                       const std::optional<std::string>& language,
                       const std::optional<std::string>& title);
};

}  // namespace quill
