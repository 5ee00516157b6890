#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/Result.h"
#include "core/Task.h"

namespace quill {

class CaptionSocket;

// What a caption socket reports, always on the main context and never after close().
struct CaptionSocketListener {
  // One message: a text, or a binary one read as UTF-8.
  std::function<void(CaptionSocket& from, std::string text)> message;
  // The connection failed or ended without close() from us (a refused handshake included);
  // sent once, and nothing follows. `error` may quote the address: cut it before logging.
  std::function<void(CaptionSocket& from, std::string error)> failed;
};

// One WebSocket to the speech-to-text service. Main thread only.
class CaptionSocket {
 public:
  virtual ~CaptionSocket() = default;
  // Queues one text message; fails when the socket is not open.
  virtual Result<void> sendText(std::string text) = 0;
  // Closes with `code` and no reason; the listener hears nothing more.
  virtual void close(int code) = 0;
};

// The token answer of the web service, as it came.
struct CaptionTokenAnswer {
  int status = 0;  // 0 when the answer was no HTTP response
  std::string body;
};

// The outside world of live captions: the web service that hands out a speech-to-text token
// and the WebSocket to the service itself. Main thread only.
class CaptionNetwork {
 public:
  virtual ~CaptionNetwork() = default;
  // Asks the web service for a token with the signed-in user's access token. An error's
  // `message` is the user-facing description of the failed request.
  virtual Task<Result<CaptionTokenAnswer>> requestToken(std::string accessToken) = 0;
  // Starts connecting at once; failures arrive through the listener.
  virtual std::shared_ptr<CaptionSocket> open(std::string url, CaptionSocketListener listener) = 0;
};

}  // namespace quill
