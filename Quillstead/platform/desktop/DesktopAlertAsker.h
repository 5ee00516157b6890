#pragma once

#include <gtkmm/button.h>
#include <gtkmm/window.h>

#include <memory>
#include <optional>
#include <vector>

#include "cloud/UploadConsent.h"

namespace quill::desktop {

// The alert of the upload question and the outcome notice: a modal window, transient for
// `parent` when given, whose buttons and keys count only through the click judge. Return
// answers button 0 and Esc the question's escape button, both on the key's press; no other key
// presses a button. `ask` is awaited; it runs no loop of its own. Main thread.
class DesktopAlertAsker final : public AlertAsker {
 public:
  // The alert's fixed width in every language; its height follows the texts.
  static constexpr int width = 440;

  explicit DesktopAlertAsker(Gtk::Window* parent = nullptr) : parent_(parent) {}
  Task<Answer> ask(Question question, std::optional<int> phantomPress) override;

  // The alert on screen now, for tests and snapshots; null when none is up.
  Gtk::Window* window() const;
  Gtk::Button* button(int number) const;

  struct Alert;

 private:
  Gtk::Window* parent_;
  Alert* current_ = nullptr;
};

}  // namespace quill::desktop
