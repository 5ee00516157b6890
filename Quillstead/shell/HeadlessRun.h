#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/Task.h"
#include "recording/RecordingSession.h"

namespace quill {

// The command-line test runs: "--record", "--reprocess-test", "--show-login", "--offer-upload"
// and the switches "--stub-upload", "--phantom-press", "--ask-anyway". A flag counts only as a
// whole argument with exact case; a flag's value is the very next argument, whatever it is.
namespace HeadlessRun {

// Any of the seven flags anywhere in `args` (the program path included).
bool anyFlag(const std::vector<std::string>& args);
// Any of the three switches that put a cloud object in stub mode.
bool stubMode(const std::vector<std::string>& args);
bool has(const std::vector<std::string>& args, const std::string& flag);
// The argument after the first `flag`; none when `flag` is missing or last.
std::optional<std::string> valueAfter(const std::vector<std::string>& args, const std::string& flag);
// The seconds after "--record", read as a C-locale number consuming the whole text; none for no
// value, leading white space, trailing text, or a value that is not finite or too long to sleep.
std::optional<double> requestedSeconds(const std::vector<std::string>& args);
// The path after `flag`, resolved against `cwd` when relative.
std::optional<std::filesystem::path> folderAfter(const std::vector<std::string>& args,
                                                 const std::string& flag,
                                                 const std::filesystem::path& cwd);
// A session state's textual form for the result lines ("processingFailed(<folder>, <message>)").
std::string describe(const RecordingSession::State& state);

}  // namespace HeadlessRun

// What the runs need of the app around them. Main thread only.
struct HeadlessHost {
  Clock& clock;
  // The data home; last-run.txt goes there.
  std::filesystem::path dataHome;
  // Ends the application the normal way.
  std::function<void()> quit;
  // The processing test's upload offer (its own cloud object) and whether that object could
  // upload (a backend client, or stub mode).
  std::function<Task<void>(std::filesystem::path folder)> offerUpload;
  std::function<bool()> cloudConfigured;
  // The text shown for a processing state without a step.
  std::string processingText;
};

// The timed recording and processing runs. Each writes its result to last-run.txt and quits.
class HeadlessRuns {
 public:
  explicit HeadlessRuns(HeadlessHost host) : host_(std::move(host)) {}

  Task<void> timedRecording(RecordingSession& session, double seconds);
  Task<void> processingTest(RecordingSession& session, std::filesystem::path folder);
  // Writes `text` and a line feed to last-run.txt atomically, then quits. When the write fails,
  // an older last-run.txt is removed so that it is never read as this run's result.
  void report(const std::string& text);

 private:
  Task<void> watchSteps(RecordingSession* session,
                        std::shared_ptr<std::vector<std::string>> steps);

  HeadlessHost host_;
};

}  // namespace quill
