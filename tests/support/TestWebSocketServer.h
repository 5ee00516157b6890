#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quill::test {

struct LoopbackListener;

// A small WebSocket server (RFC 6455, text frames, no extensions) on 127.0.0.1 with an
// ephemeral port. Each connection runs on a thread of its own and answers from a script: refuse
// the handshake, greet with messages, drop the connection. The test can send to and drop any
// connection later. Records every connection: its request target, the text frames it received
// and the close code it sent.
class TestWebSocketServer {
 public:
  // What the server does with one connection, chosen when its handshake arrives.
  struct Script {
    // Answer the handshake with this HTTP status instead of 101.
    std::optional<int> refuseWith;
    // Text messages sent right after the handshake.
    std::vector<std::string> greet;
    // Close the TCP connection without a close frame after the greeting.
    bool dropAfterGreet = false;
  };
  struct Record {
    std::string target;                          // path and query of the handshake request
    std::map<std::string, std::string> headers;  // names lower case
    bool upgraded = false;
    std::vector<std::string> received;  // text (and binary) frames, in order
    std::optional<int> closeCode;       // from the client's close frame
    bool ended = false;                 // the TCP connection is gone
  };
  using Scripter = std::function<Script(std::size_t index, const Record& request)>;

  TestWebSocketServer();
  ~TestWebSocketServer();
  TestWebSocketServer(const TestWebSocketServer&) = delete;
  TestWebSocketServer& operator=(const TestWebSocketServer&) = delete;

  // ws://127.0.0.1:<port><path>
  std::string url(const std::string& path = "/") const;
  // The script for each new connection (index from 0); by default every connection is accepted.
  void setScript(Scripter scripter);

  // Sends one text frame on connection `index`; false when it is not open.
  bool send(std::size_t index, const std::string& text);
  // Ends connection `index` without a close frame.
  void drop(std::size_t index);

  std::size_t connections() const;
  std::vector<Record> records() const;

 private:
  struct Connection;
  void run();
  void serve(std::shared_ptr<Connection> connection, std::size_t index);

  std::unique_ptr<LoopbackListener> listener_;
  mutable std::mutex mutex_;
  bool stopping_ = false;
  Scripter scripter_;
  std::vector<Record> records_;
  std::vector<std::shared_ptr<Connection>> connections_;
  std::vector<std::thread> workers_;
  std::thread thread_;
};

}  // namespace quill::test
