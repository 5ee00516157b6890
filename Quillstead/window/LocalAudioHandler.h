#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace quill::window {

// One request for local audio, as the web view's scheme handler or the loopback audio server
// hands it over. Main thread only. After finish() or fail() it is never called again.
class AudioTask {
 public:
  virtual ~AudioTask() = default;
  // The request's URL in velto-local form; none when the request has none.
  virtual std::optional<std::string> url() const = 0;
  virtual std::optional<std::string> rangeHeader() const = 0;
  // The URL of the page that asked.
  virtual std::optional<std::string> mainDocument() const = 0;
  // False when no response can be made.
  virtual bool respond(int status, const std::map<std::string, std::string>& headers) = 0;
  virtual void send(const char* data, std::size_t size) = 0;
  // Calls `next` on the main loop once the task can take more data; by default at once.
  virtual void whenReady(std::function<void()> next);
  virtual void finish() = 0;
  // Ends the task with an error; before respond() the request fails with a bad-URL error.
  virtual void fail(const std::string& error) = 0;
};

// Serves meeting audio to the app's own pages: finds the meeting's mix.m4a, answers byte ranges
// and streams the file in chunks of at most 256 KiB, yielding to the main loop after each, so
// several media requests and the window share the main thread. Main thread only.
class LocalAudioHandler {
 public:
  using RootProvider = std::function<std::filesystem::path()>;
  using HostsProvider = std::function<std::set<std::string>()>;

  static constexpr std::size_t chunkSize = 256 * 1024;

  // Both providers are asked again on every request.
  LocalAudioHandler(RootProvider root, HostsProvider hosts);
  ~LocalAudioHandler();

  void start(std::shared_ptr<AudioTask> task);
  // The task is no longer wanted: it is never called again and its file is closed.
  void stop(const AudioTask* task);

  std::size_t liveCount() const { return live_.size(); }

 private:
  struct Stream;
  void refuse(AudioTask& task, int status, const std::string& text);
  void step(const std::shared_ptr<Stream>& stream);
  void readFailed(Stream& stream, const std::string& error);

  RootProvider root_;
  HostsProvider hosts_;
  std::map<const AudioTask*, std::shared_ptr<Stream>> live_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The default recordings root: <data home>/recordings.
std::filesystem::path defaultRecordingsRoot();

}  // namespace quill::window
