/*
 * Builds the offline page's HTML in three steps. Texts::current gathers every translated string,
 * and j escapes each one for a double-quoted script string. html then fills the bundled template's
 * {{name}} slots with them in one pass. The template is read from the window's compiled-in
 * resources once per process and kept, while the texts are gathered and escaped again on each
 * html() call. Single-brace markers such as {e}, {n} and {p} stay in the texts as literal
 * characters.
 */
#include "window/OfflinePage.h"

#include <map>

#include "core/L10n.h"
#include "core/PanelPlace.h"
#include "core/ResourceText.h"
#include "window/WindowDocuments.h"

namespace quill::window {

// Each field goes through tr. For the two %@ texts, tr is handed the literal marker string as the
// argument, so the marker rather than a value ends up in the text.
OfflinePage::Texts OfflinePage::Texts::current() {
  Texts t;
  t.title = tr("Velto · This computer");
  t.cannotReach = tr("Cannot reach Velto");
  t.stillHere = tr("The recordings and notes on this computer are still here");
  t.stillHereBecause = tr("The recordings and notes on this computer are still here. {e}");
  t.reconnect = tr("Reconnect");
  t.loading = tr("Loading");
  t.week = {tr("Sun"), tr("Mon"), tr("Tue"), tr("Wed"), tr("Thu"), tr("Fri"), tr("Sat")};
  t.minutes = tr("{n} min");
  t.processing = tr("Processing");
  t.recording = tr("Recording");
  t.notFinished = tr("Not finished");
  t.interrupted = tr("Interrupted");
  t.recordingInterrupted = tr("The recording was interrupted when Velto ended, without a stop; "
                              "what it recorded until then is kept on this computer");
  t.uploaded = tr("Uploaded");
  t.onlyHere = tr("Only on this computer");
  t.notProcessed = tr("Not processed yet");
  t.untitled = tr("Untitled meeting");
  t.cannotRead = tr("Cannot read the recordings on this computer: {e}");
  t.meetingsHere = tr("Meetings on this computer");
  t.noRecordings = tr("No recordings on this computer yet");
  t.allMeetings = tr("All meetings");
  t.verdict = tr("Verdict");
  t.chapters = tr("Chapters");
  t.decisions = tr("Decisions");
  t.openQuestions = tr("Open questions");
  t.transcript = tr("Transcript");
  t.notes = tr("Notes");
  t.notesNotFinished = tr("Notes were not finished");
  t.scriptLog = tr("The processing script's output is in %@", std::string("{p}"));
  t.connecting = tr("Connecting");
  t.onlyInApp = tr("This page only opens inside the Velto app");
  t.newRecording = tr("New recording");
  // The wording follows where the panel lives: the tray's panel when panelPlace() is tray, and
  // Velto's panel window otherwise.
  t.recordingNow =
      panelPlace() == PanelPlace::tray
          ? tr("Recording now. Stop it from the tray's panel; the recording stays on this "
               "computer")
          : tr("Recording now. Stop it from Velto's panel window; the recording stays on this "
               "computer");
  t.stillProcessing =
      tr("The last recording is still being processed. A new one can start when it is done");
  t.needsPermissions = tr("Recording needs the microphone first");
  t.checkPermissions = tr("Check permissions");
  t.starting = tr("Starting a new recording. If Velto asks, agree to record first");
  t.didNotStart = tr("Recording did not start: %@", std::string("{e}"));
  t.report = tr("Report");
  t.reportOffline = tr("Reports are sent from the site, which cannot be reached now. Press "
                       "Reconnect once the network is back, then choose Report again; the "
                       "recordings stay on this computer");
  return t;
}

std::string OfflinePage::j(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '`':
        out += "\\`";
        break;
      case '<':
        out += "\\u003c";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string OfflinePage::html() { return html(Texts::current()); }

namespace {

// Puts each value in place of its {{name}} in one pass, so that a value is never read as a
// template itself; a name without a value stays as it is.
std::string fill(std::string_view tpl, const std::map<std::string_view, std::string>& values) {
  std::string out;
  // The extra 4096 bytes leave room for values that are longer than the short slot names they
  // replace.
  out.reserve(tpl.size() + 4096);
  std::size_t at = 0;
  while (at < tpl.size()) {
    const std::size_t open = tpl.find("{{", at);
    // When there is no "{{", close stays npos without a second search, and either npos ends the
    // loop so the tail is copied below.
    const std::size_t close = open == std::string_view::npos ? open : tpl.find("}}", open + 2);
    if (close == std::string_view::npos) break;
    out.append(tpl, at, open - at);
    const auto value = values.find(tpl.substr(open + 2, close - open - 2));
    // An unknown name is copied back with its braces. For example, with only x mapped to "1",
    // "a{{x}}b{{y}}" becomes "a1b{{y}}", as `at` moves 0, 6, 12.
    if (value == values.end())
      out.append(tpl, open, close + 2 - open);
    else
      out += value->second;
    // Scanning resumes in the template just past this slot's "}}", never inside the inserted
    // value.
    at = close + 2;
  }
  // Copies the tail after the last slot, including an unclosed "{{" and everything after it.
  if (at < tpl.size()) out.append(tpl, at);
  return out;
}

}  // namespace

// The week becomes an array literal of seven quoted, escaped names, for example
// ["Sun","Mon",…,"Sat"]. lang is put in exactly as L10n::tag() returns it, without j.
std::string OfflinePage::html(const Texts& t) {
  static const std::string page =
      resourceText(windowDocuments(), "/quillstead/window/html/offline-page.html");
  std::string week = "[";
  for (std::size_t i = 0; i < t.week.size(); ++i) {
    if (i) week += ",";
    week += "\"" + j(t.week[i]) + "\"";
  }
  week += "]";
  // Each key here matches a {{key}} slot in offline-page.html, and a slot whose key is not listed
  // stays in the page as written.
  return fill(page, {{"lang", L10n::tag()},
                     {"week", week},
                     {"title", j(t.title)},
                     {"cannotReach", j(t.cannotReach)},
                     {"stillHere", j(t.stillHere)},
                     {"stillHereBecause", j(t.stillHereBecause)},
                     {"reconnect", j(t.reconnect)},
                     {"loading", j(t.loading)},
                     {"minutes", j(t.minutes)},
                     {"processing", j(t.processing)},
                     {"recording", j(t.recording)},
                     {"notFinished", j(t.notFinished)},
                     {"interrupted", j(t.interrupted)},
                     {"recordingInterrupted", j(t.recordingInterrupted)},
                     {"uploaded", j(t.uploaded)},
                     {"onlyHere", j(t.onlyHere)},
                     {"notProcessed", j(t.notProcessed)},
                     {"untitled", j(t.untitled)},
                     {"cannotRead", j(t.cannotRead)},
                     {"meetingsHere", j(t.meetingsHere)},
                     {"noRecordings", j(t.noRecordings)},
                     {"allMeetings", j(t.allMeetings)},
                     {"verdict", j(t.verdict)},
                     {"chapters", j(t.chapters)},
                     {"decisions", j(t.decisions)},
                     {"openQuestions", j(t.openQuestions)},
                     {"transcript", j(t.transcript)},
                     {"notes", j(t.notes)},
                     {"notesNotFinished", j(t.notesNotFinished)},
                     {"scriptLog", j(t.scriptLog)},
                     {"connecting", j(t.connecting)},
                     {"onlyInApp", j(t.onlyInApp)},
                     {"newRecording", j(t.newRecording)},
                     {"recordingNow", j(t.recordingNow)},
                     {"stillProcessing", j(t.stillProcessing)},
                     {"needsPermissions", j(t.needsPermissions)},
                     {"checkPermissions", j(t.checkPermissions)},
                     {"starting", j(t.starting)},
                     {"didNotStart", j(t.didNotStart)},
                     {"report", j(t.report)},
                     {"reportOffline", j(t.reportOffline)}});
}

}  // namespace quill::window
