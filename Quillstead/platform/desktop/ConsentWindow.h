#pragma once

#include <gtkmm/button.h>
#include <gtkmm/window.h>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/Task.h"
#include "permissions/RecordingConsent.h"
#include "shell/MenuServices.h"

namespace quill::desktop {

class StyledButton;

// The recording consent window: asks once per consent version that everyone in the meeting
// was told. The box and "Start recording" count only from a real pointer or key event on this
// window (the click judge); Cancel, Escape and closing answer no. Main thread only.
class ConsentWindow final : public MenuConsent {
 public:
  // The window's fixed width in every language; its height follows the texts.
  static constexpr int width = 440;

  static ConsentWindow& shared();

  // The web service's site origin (the two links' pages) and how a link is opened; set by the
  // composition root.
  std::function<std::string()> siteURL;
  std::function<void(const std::string&)> openURL;
  // Where the answer is stored; set by the composition root. Without it nothing was given and
  // nothing is kept.
  UserDefaults* defaults = nullptr;

  bool given() const override { return defaults && RecordingConsent::given(*defaults); }
  void record(WallTime at) override {
    if (defaults) RecordingConsent::record(*defaults, at);
  }

  // True once the user confirmed with "Start recording"; false for Cancel, Escape or closing.
  // While the window is already open it comes forward and this answers false at once; the
  // first caller keeps waiting for its own answer.
  Task<bool> ask() override;

  // For tests: the window while asking, and its controls.
  Gtk::Window* window() const { return window_.get(); }
  Gtk::Button* box() const { return box_; }
  StyledButton* startButton() const { return start_; }
  StyledButton* cancelButton() const { return cancel_; }
  Gtk::Button* privacyLink() const { return privacy_; }
  bool checked() const { return view_ && view_->checked(); }

 private:
  struct Waiting;
  ConsentWindow() = default;
  void build();
  void handle(RecordingConsentView::Input input);
  bool keyPressed(guint key, guint, Gdk::ModifierType);
  bool closeRequested();
  void finish(bool answer);
  void drawBox();

  std::unique_ptr<Gtk::Window> window_;
  std::optional<RecordingConsentView> view_;
  std::shared_ptr<Waiting> waiting_;
  Gtk::Button* box_ = nullptr;
  Gtk::Widget* boxMark_ = nullptr;
  StyledButton* start_ = nullptr;
  StyledButton* cancel_ = nullptr;
  Gtk::Button* privacy_ = nullptr;
};

}  // namespace quill::desktop
