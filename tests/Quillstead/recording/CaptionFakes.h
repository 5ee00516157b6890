/*
 * Fakes for CaptionNetwork and CaptionSocket, so caption tests can drive the token request and the
 * realtime socket by hand. FakeCaptionNetwork records every access token and holds each token
 * request at its gate before answering. It also keeps every socket it opens, so a test can push
 * messages or failures into that socket's listener and read back what was sent and what close
 * codes were used.
 */
#pragma once

#include <coroutine>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "../Hold.h"
#include "core/Result.h"
#include "core/Task.h"
#include "recording/CaptionNetwork.h"

namespace quill::testing {

// Records what it was sent and closed with; the test delivers messages and failures.
class FakeCaptionSocket final : public CaptionSocket {
 public:
  FakeCaptionSocket(std::string address, CaptionSocketListener events)
      : url(std::move(address)), listener(std::move(events)) {}
  Result<void> sendText(std::string text) override {
    // With sendFailure set, sending fails with kind "network" and the text is not added to sent.
    if (sendFailure) return fail("network", *sendFailure);
    sent.push_back(std::move(text));
    return {};
  }
  void close(int code) override { closes.push_back(code); }

  // Both pass *this, so the listener sees which socket the event came from.
  void deliver(const std::string& text) { listener.message(*this, text); }
  void drop(const std::string& error = "connection reset") { listener.failed(*this, error); }

  std::string url;
  CaptionSocketListener listener;
  std::vector<std::string> sent;
  std::vector<int> closes;
  std::optional<std::string> sendFailure;
};

// Answers token requests from a script (the last answer repeats) and opens fake sockets.
class FakeCaptionNetwork final : public CaptionNetwork {
 public:
  // Builds a 200 answer whose JSON body carries a token, the given url and a model id. The url is
  // spliced in unescaped, so it must not contain characters that would end the JSON string.
  static Result<CaptionTokenAnswer> tokenAnswer(
      std::string url = "wss://stt.example/v1/realtime?old=1") {
    return CaptionTokenAnswer{
        200, R"({"token":"stt-token-1","url":")" + url + R"(","model_id":"scribe_rt"})"};
  }

  Task<Result<CaptionTokenAnswer>> requestToken(std::string accessToken) override {
    accessTokens.push_back(accessToken);
    auto wait = gate.wait();
    // The answer is picked only after this await completes, so answers changed while a request
    // waits still apply to it.
    co_await wait;
    if (answers.empty()) co_return tokenAnswer();
    Result<CaptionTokenAnswer> answer = answers.front();
    // The last answer is never popped, so it repeats for every later request.
    if (answers.size() > 1) answers.pop_front();
    co_return answer;
  }
  std::shared_ptr<CaptionSocket> open(std::string url, CaptionSocketListener listener) override {
    auto socket = std::make_shared<FakeCaptionSocket>(std::move(url), std::move(listener));
    sockets.push_back(socket);
    return socket;
  }

  std::deque<Result<CaptionTokenAnswer>> answers;
  std::vector<std::string> accessTokens;
  // Shared ownership keeps each socket reachable by the test even after the code under test
  // releases it.
  std::vector<std::shared_ptr<FakeCaptionSocket>> sockets;
  Hold gate;
};

}  // namespace quill::testing
