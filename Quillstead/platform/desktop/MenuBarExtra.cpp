#include "platform/desktop/MenuBarExtra.h"

#include <sigc++/adaptors/bind.h>
#include <sigc++/adaptors/hide.h>
#include <sigc++/functors/mem_fun.h>

#include <variant>

#include "core/PanelPlace.h"

namespace quill::desktop {

MenuBarExtra::MenuBarExtra(MenuContent& content, RecordingSession& session, bool testRun,
                           TrayItem::Options options)
    : session_(session),
      testRun_(testRun),
      window_(content),
      tray_(sigc::bind(sigc::mem_fun(window_, &MenuPanelWindow::toggle), true),
            sigc::bind(sigc::mem_fun(window_, &MenuPanelWindow::present), true),
            std::move(options)) {
  tray_.onHostChanged(sigc::mem_fun(*this, &MenuBarExtra::hostChanged));
  state_ = session_.state.observe(sigc::hide(sigc::mem_fun(*this, &MenuBarExtra::relabel)));
  silent_ = session_.systemSilent.observe(sigc::hide(sigc::mem_fun(*this, &MenuBarExtra::relabel)));
  relabel();
  hostChanged();
}

void MenuBarExtra::reopen() {
  if (presentPanelWindow(tray_.hasHost(), testRun_)) window_.present(false);
}

void MenuBarExtra::hostChanged() {
  // Until the first word about a watcher the texts keep to the tray, where the panel usually is.
  if (tray_.hostKnown()) setPanelPlace(tray_.hasHost() ? PanelPlace::tray : PanelPlace::window);
  // The launch waits for the first word about a watcher before choosing the way in.
  if (launched_ || !tray_.hostKnown()) return;
  launched_ = true;
  if (presentPanelWindow(tray_.hasHost(), testRun_)) window_.present(false);
}

void MenuBarExtra::relabel() {
  tray_.setLabel(std::holds_alternative<RecordingSession::Recording>(*session_.state),
                 *session_.systemSilent);
}

}  // namespace quill::desktop
