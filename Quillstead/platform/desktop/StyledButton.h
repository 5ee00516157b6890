#pragma once

#include <gtkmm/button.h>

#include <functional>
#include <string>

#include "platform/desktop/ThemePaint.h"
#include "platform/desktop/Transition.h"
#include "shell/VeltoButtonStyle.h"

namespace quill::desktop {

// A button whose look comes whole from a look function (VeltoButtonStyle::look, or the menu's
// row style); this only follows the pointer and the press, and draws. It shows either a text it
// draws itself or a content widget. Clicks come through signal_clicked as for any GtkButton, so
// the click judge sees them.
class StyledButton : public Gtk::Button {
 public:
  using LookOf = std::function<ButtonLook(bool pressed, bool hovered, bool enabled)>;

  StyledButton(std::string text, VeltoButtonStyle style);
  // `content` is laid out inside the look's insets and must outlive the button.
  StyledButton(LookOf look, Gtk::Widget& content, std::string accessibleName);
  ~StyledButton() override;

  void setText(std::string text);
  const std::string& text() const { return text_; }
  // The style of a button made with one; a row's look has none.
  const VeltoButtonStyle& style() const { return style_; }
  // The look for the state the button is in now.
  ButtonLook currentLook() const;

 protected:
  void measure_vfunc(Gtk::Orientation orientation, int forSize, int& minimum, int& natural,
                     int& minimumBaseline, int& naturalBaseline) const override;
  void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

 private:
  struct Resolved {
    Gdk::RGBA fill;
    double scale = 1;
  };
  Glib::RefPtr<Pango::Layout> layout() const;
  void appendText(const Glib::RefPtr<Gtk::Snapshot>& snapshot, const ButtonLook& look,
                  const ThemeColors& colors, float w, float h) const;
  void stateChanged(Gtk::StateFlags previous);
  void setUp();

  std::string text_;
  VeltoButtonStyle style_;
  LookOf lookOf_;
  Gtk::Widget* content_ = nullptr;
  Transition transition_{*this};
  Resolved from_;  // where the running transition started
};

}  // namespace quill::desktop
