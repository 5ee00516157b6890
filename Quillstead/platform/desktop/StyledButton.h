#pragma once

#include <gtkmm/button.h>

#include <string>

#include "platform/desktop/ThemePaint.h"
#include "platform/desktop/Transition.h"
#include "shell/VeltoButtonStyle.h"

namespace quill::desktop {

// A button in the app's style. Its look comes whole from VeltoButtonStyle::look; this only
// follows the pointer and the press, and draws. Clicks come through signal_clicked as for any
// GtkButton, so the click judge sees them.
class StyledButton : public Gtk::Button {
 public:
  StyledButton(std::string text, VeltoButtonStyle style);

  void setText(std::string text);
  const std::string& text() const { return text_; }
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
  Resolved resolvedNow();
  void stateChanged(Gtk::StateFlags previous);

  std::string text_;
  VeltoButtonStyle style_;
  Transition transition_{*this};
  Resolved from_;  // where the running transition started
};

}  // namespace quill::desktop
