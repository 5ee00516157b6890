#pragma once

#include <array>
#include <string>
#include <string_view>

namespace quill::window {

// The built-in page the window shows when the site cannot be reached: the meetings kept on this
// computer, one meeting's notes and transcript, and a way to reconnect. One self-contained HTML
// document that fetches nothing and talks to the app only through window.velto.
struct OfflinePage {
  // Every text the page shows, in the current language.
  struct Texts {
    std::string title, cannotReach, stillHere, reconnect, loading;
    std::string stillHereBecause;  // the banner with why the site did not load: "{e}"
    std::array<std::string, 7> week;  // Sunday first
    std::string minutes;              // "{n} min"
    std::string processing, recording, notFinished, uploaded, onlyHere, notProcessed;
    // A recording that ended without a stop: its chip, and its view's note.
    std::string interrupted, recordingInterrupted;
    std::string untitled, cannotRead, meetingsHere, noRecordings, allMeetings;
    std::string verdict, chapters, decisions, openQuestions, transcript, notes;
    std::string notesNotFinished, scriptLog, connecting, onlyInApp;
    // What the page says for the app's "#/new" (Ctrl+N) and "#/report" routes.
    std::string newRecording, recordingNow, stillProcessing, needsPermissions, checkPermissions;
    std::string starting, didNotStart, report, reportOffline;

    static Texts current();
  };

  // The page in the current language, built afresh on each call.
  static std::string html();
  static std::string html(const Texts& texts);

  // A text made safe for a double-quoted script string: \ " ` and < escaped, in that order.
  static std::string j(std::string_view text);
};

}  // namespace quill::window
