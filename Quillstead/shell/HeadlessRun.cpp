/*
 * Reads the test-run flags out of the process arguments and drives the timed recording and
 * reprocessing tests against a recording session. The parsing helpers are pure lookups over the
 * argument list. HeadlessRuns awaits the session's coroutines, formats states through describe and
 * ends each run through report, which writes last-run.txt and quits. processingTest treats its
 * first processing pass as one that should fail. It then reruns while a side task samples the step
 * text every 200 ms.
 */
#include "shell/HeadlessRun.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "core/AtomicFile.h"

namespace quill {

namespace {

const std::vector<std::string>& flags() {
  // These are the seven flags anyFlag checks; a flag missing here does not make a launch a test
  // run.
  static const std::vector<std::string> all = {"--record",      "--reprocess-test",
                                               "--show-login",  "--offer-upload",
                                               "--stub-upload", "--phantom-press",
                                               "--ask-anyway"};
  return all;
}

// strtod in the C locale, whatever LC_NUMERIC says.
double parseCNumber(const char* text, char** end) {
  // One C locale is made on first use and kept for the process, so "1.5" parses the same even
  // where LC_NUMERIC uses a decimal comma.
  static locale_t c = newlocale(LC_ALL_MASK, "C", locale_t(0));
  return strtod_l(text, end, c);
}

}  // namespace

bool HeadlessRun::has(const std::vector<std::string>& args, const std::string& flag) {
  // The comparison covers the whole argument exactly, so "--record=5" or "--RECORD" does not
  // count.
  for (const auto& a : args)
    if (a == flag) return true;
  return false;
}

bool HeadlessRun::anyFlag(const std::vector<std::string>& args) {
  for (const auto& f : flags())
    if (has(args, f)) return true;
  return false;
}

bool HeadlessRun::stubMode(const std::vector<std::string>& args) {
  return has(args, "--stub-upload") || has(args, "--phantom-press") || has(args, "--ask-anyway");
}

std::optional<std::string> HeadlessRun::valueAfter(const std::vector<std::string>& args,
                                                   const std::string& flag) {
  // Only the first occurrence counts: if it is the last argument the result is none, even when the
  // flag appears again earlier with a value.
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != flag) continue;
    // The next argument is taken whatever it is, even another flag.
    if (i + 1 < args.size()) return args[i + 1];
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<double> HeadlessRun::requestedSeconds(const std::vector<std::string>& args) {
  auto value = valueAfter(args, "--record");
  if (!value || value->empty()) return std::nullopt;
  // strtod would skip leading white space itself; refusing it here means the whole text must be
  // the number.
  if (std::strchr(" \t\n\v\f\r", (*value)[0])) return std::nullopt;
  // An embedded NUL would end the number early.
  if (value->find('\0') != std::string::npos) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  double seconds = parseCNumber(value->c_str(), &end);
  // "5s" leaves `end` at the 's' and is refused; "5" leaves it at the end of the text and is
  // accepted.
  if (end != value->c_str() + value->size()) return std::nullopt;
  // A sleep longer than the clock's range cannot be waited for; nor can infinity or NaN.
  if (!std::isfinite(seconds) || std::fabs(seconds) > 9.0e9) return std::nullopt;
  return seconds;
}

std::optional<std::filesystem::path> HeadlessRun::folderAfter(const std::vector<std::string>& args,
                                                              const std::string& flag,
                                                              const std::filesystem::path& cwd) {
  auto value = valueAfter(args, flag);
  if (!value) return std::nullopt;
  std::filesystem::path path(*value);
  // A relative "a/b" with cwd "/home/x" gives "/home/x/a/b"; an absolute path is kept as is.
  return path.is_absolute() ? path : cwd / path;
}

std::string HeadlessRun::describe(const RecordingSession::State& state) {
  struct Describe {
    std::string operator()(const RecordingSession::Recording& r) const {
      return "recording(" + r.folder.string() + ")";
    }
    std::string operator()(const RecordingSession::Processing& p) const {
      return "processing(" + p.folder.string() + ", " + p.step.value_or("no step") + ")";
    }
    std::string operator()(const RecordingSession::StartFailed& f) const {
      return "startFailed(" + f.message + ")";
    }
    std::string operator()(const RecordingSession::ProcessingFailed& f) const {
      return "processingFailed(" + f.folder.string() + ", " + f.message + ")";
    }
    std::string operator()(const RecordingSession::Idle&) const { return "idle"; }
  };
  // std::visit needs an overload for every alternative, so a new session state fails to compile
  // until Describe handles it.
  return std::visit(Describe{}, state);
}

Task<void> HeadlessRuns::timedRecording(RecordingSession& session, double seconds) {
  auto start = session.start(false);
  co_await std::move(start);
  // A StartFailed state after the start await ends the run with its message and without calling
  // stop.
  if (auto* failed = std::get_if<RecordingSession::StartFailed>(&session.state.get())) {
    report("RECORD_FAILED " + failed->message);
    co_return;
  }
  // Zero or negative seconds stop the recording at once, without sleeping.
  if (seconds > 0) {
    // The double is converted to the clock's own duration; 2.5 becomes 2500 ms when that duration
    // is milliseconds.
    auto nap = sleepFor(host_.clock, std::chrono::duration_cast<Clock::Duration>(
                                         std::chrono::duration<double>(seconds)));
    co_await nap;
  }
  auto folder = session.stop();
  // stop may return no folder, which is reported as "none".
  report("RECORD_DONE " + (folder ? folder->string() : std::string("none")));
}

Task<void> HeadlessRuns::watchSteps(RecordingSession* session,
                                    std::shared_ptr<std::vector<std::string>> steps) {
  while (true) {
    // Steps are recorded only while the session is Processing, and repeated samples collapse, so
    // samples A, A, B, A give A > B > A.
    if (auto* p = std::get_if<RecordingSession::Processing>(&session->state.get())) {
      std::string text = p->step.value_or(host_.processingText);
      if (steps->empty() || steps->back() != text) steps->push_back(text);
    }
    // The loop never ends by itself; processingTest cancels it.
    auto nap = sleepFor(host_.clock, std::chrono::milliseconds(200));
    co_await nap;
  }
}

Task<void> HeadlessRuns::processingTest(RecordingSession& session, std::filesystem::path folder) {
  auto first = session.process(folder, {"ELEVENLABS_API_KEY"}, false);
  co_await std::move(first);

  // Any state other than ProcessingFailed after the first pass is reported as unexpected, with its
  // described form.
  std::string line1;
  if (auto* f = std::get_if<RecordingSession::ProcessingFailed>(&session.state.get()))
    line1 = "FIRST_RUN processingFailed folder=" + f->folder.filename().string() +
            " message=" + f->message;
  else
    line1 = "FIRST_RUN unexpected state " + HeadlessRun::describe(session.state.get());

  auto steps = std::make_shared<std::vector<std::string>>();
  // The watcher starts after the first pass, so only the rerun's steps are collected into the
  // shared vector.
  TaskHandle watcher = spawn(watchSteps(&session, steps));

  auto again = session.reprocess(false);
  bool ok = co_await std::move(again);
  // The upload offer runs only after a successful rerun that left a last folder, and only when the
  // host supplies the hook.
  if (ok && session.lastFolder.get() && host_.offerUpload) {
    auto offer = host_.offerUpload(*session.lastFolder.get());
    co_await std::move(offer);
  }

  // Only a rerun that itself succeeded counts as done: a first run that worked leaves the
  // session idle with notes too.
  std::string line2;
  if (ok && std::holds_alternative<RecordingSession::Idle>(session.state.get()) &&
      session.lastNotes.get())
    line2 = "RERUN_DONE " + session.lastNotes.get()->string();
  else
    line2 = "RERUN_FAILED " + HeadlessRun::describe(session.state.get());
  // The watcher is cancelled before the steps are read, so no sample lands while line3 is built.
  watcher.cancel();

  std::string line3 = "MENU_STEPS ";
  // Steps a and b join as "MENU_STEPS a > b"; no steps leave just the prefix.
  for (std::size_t i = 0; i < steps->size(); ++i) line3 += (i ? " > " : "") + (*steps)[i];
  bool configured = host_.cloudConfigured && host_.cloudConfigured();
  std::string line4 = std::string("UPLOAD_OFFER_CALLED ") + (ok ? "true" : "false") +
                      " (cloud configured: " + (configured ? "true" : "false") + ")";
  // The four lines go out in one report, so last-run.txt is written once and the app quits once.
  report(line1 + "\n" + line2 + "\n" + line3 + "\n" + line4);
}

void HeadlessRuns::report(const std::string& text) {
  std::error_code ec;
  // A failure to create the folder is not reported here; it surfaces as a failed write below.
  std::filesystem::create_directories(host_.dataHome, ec);
  auto file = host_.dataHome / "last-run.txt";
  auto written = writeFileAtomically(file, text + "\n");
  if (!written) {
    std::filesystem::remove(file, ec);
    std::cerr << "quillstead: could not write " << file.string() << " ("
              << written.error().detail << "); removed the older result so it is not read as "
              << "this run's" << std::endl;
  }
  // Quitting happens whether or not the write succeeded, and only when the host supplies it.
  if (host_.quit) host_.quit();
}

}  // namespace quill
