#pragma once

#include <optional>
#include <string>
#include <vector>

#include "window/NotesWindow.h"

namespace quill::testing {

// The notes window, recording what it was asked: the routes shown, the times it came forward
// and the events for its page, and, given a log of calls, each call in order.
class FakeNotesWindow final : public window::NotesWindow {
 public:
  FakeNotesWindow() = default;
  explicit FakeNotesWindow(std::vector<std::string>& calls) : calls_(&calls) {}

  bool window = false;
  bool offline = false;
  bool buildMakesWindow = true;
  std::optional<WebSession> page;
  std::vector<std::optional<std::string>> shown;
  int forward = 0;
  std::vector<std::string> events;

  bool hasWindow() const override { return window; }
  bool showingOffline() const override { return offline; }
  void build() override {
    note("main build");
    window = buildMakesWindow;
  }
  void go(const std::string& route) override { note("main go " + route); }
  void show(const std::optional<std::string>& hash) override {
    note("main show " + hash.value_or("-"));
    shown.push_back(hash);
  }
  void bringForward() override {
    note("main bringForward");
    ++forward;
  }
  void emitJSON(const std::string& json) override { events.push_back(json); }
  Task<std::optional<WebSession>> pageSession() override { co_return page; }

 private:
  void note(std::string call) {
    if (calls_) calls_->push_back(std::move(call));
  }
  std::vector<std::string>* calls_ = nullptr;
};

}  // namespace quill::testing
