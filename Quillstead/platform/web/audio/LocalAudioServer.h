#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace quill::window {
class LocalAudioHandler;
}

namespace quill::web {

// A loopback HTTP server that media elements play a local meeting's audio from: GET
// /audio/<token>/<key>, where the token is this run's and never logged. Each request is answered
// by `handler` as if it were velto-local://audio/<key> from the page that `page` names.
// Main thread only.
class LocalAudioServer {
 public:
  LocalAudioServer(window::LocalAudioHandler& handler,
                   std::function<std::optional<std::string>()> page);
  ~LocalAudioServer();
  LocalAudioServer(const LocalAudioServer&) = delete;
  LocalAudioServer& operator=(const LocalAudioServer&) = delete;

  // The address that serves `key`.
  std::string url(const std::string& key) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quill::web
