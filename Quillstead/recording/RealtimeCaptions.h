#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/Clock.h"
#include "core/Log.h"
#include "core/Task.h"
#include "recording/CaptionEvent.h"
#include "recording/CaptionInput.h"
#include "recording/CaptionNetwork.h"

namespace quill {

// One run of live captions: gets a speech-to-text token from the web service, opens the
// service's WebSocket, sends both caption inputs mixed to one channel four times a second,
// turns the service's transcripts into caption events, reconnects after a dropped connection up
// to three times, and follows pause and stop. A run that went off stays off with both inputs off.
// A stopped object is never started again. Lives on
// the main context; its tasks hold it weakly, except a pending reconnect.
class RealtimeCaptions : public std::enable_shared_from_this<RealtimeCaptions> {
 public:
  struct Setup {
    std::shared_ptr<CaptionInput> mic;
    std::shared_ptr<CaptionInput> system;
    std::string language;  // "auto" or the service's language code
    // The signed-in user's access token for the web service; none when nobody is signed in.
    std::function<Task<std::optional<std::string>>()> accessToken;
    std::function<double()> elapsed;  // seconds into the recording, pauses excluded
    std::function<bool()> paused;
    std::function<void(const CaptionEvent&)> emit;
  };

  static constexpr Clock::Duration sendPeriod = std::chrono::milliseconds(250);
  static constexpr Clock::Duration reconnectStep = std::chrono::milliseconds(800);
  static constexpr int maxDrops = 3;
  // Half a second of 16 kHz audio: when the inputs differ by more, the shorter one is padded.
  static constexpr std::size_t skewLimit = 8000;

  static std::shared_ptr<RealtimeCaptions> make(Setup setup, CaptionNetwork& network, Clock& clock);
  ~RealtimeCaptions();

  // Turns both inputs on and starts connecting; returns at once.
  void start();
  // Ends the run: no more sends, the socket closed with 1000, both inputs off and emptied.
  // Emits nothing.
  void stop();
  // Only while live or paused: switches between the two and emits the new status.
  void setPaused(bool paused);

  const std::string& status() const { return status_; }

  // The service's address from the token answer with its query replaced by the run's items;
  // none when it is no wss URL (nor a ws URL to a loopback host).
  static std::optional<std::string> socketURL(const nlohmann::json& answer,
                                              std::string_view language);
  // How many samples one send takes from each input.
  static std::size_t takeCount(std::size_t mic, std::size_t system);

 private:
  RealtimeCaptions(Setup setup, CaptionNetwork& network, Clock& clock);

  static Task<void> connect(std::shared_ptr<RealtimeCaptions> self);
  static Task<void> sendLoop(std::weak_ptr<RealtimeCaptions> weak,
                             std::shared_ptr<CaptionSocket> socket, Clock* clock);
  static Task<void> reconnectLater(std::shared_ptr<RealtimeCaptions> self, Clock::Duration delay);
  void sendChunk(const std::shared_ptr<CaptionSocket>& socket);
  void received(CaptionSocket& from, const std::string& text);
  void dropped(CaptionSocket& from, const std::string& error);
  // Ends the run for good: emits "off" with the note and turns both inputs off.
  void goOff(std::string note);
  void emitStatus();

  Setup setup_;
  CaptionNetwork& network_;
  Clock& clock_;
  Logger logger_{"Captions"};
  std::shared_ptr<CaptionSocket> socket_;
  bool receiving_ = false;  // false after an error message: the rest of that socket is ignored
  TaskHandle sendTask_;
  bool stopped_ = false;
  int tries_ = 0;
  std::string status_ = "off";
};

}  // namespace quill
