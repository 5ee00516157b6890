#pragma once

#include "core/Observable.h"
#include "platform/desktop/MenuPanel.h"
#include "platform/desktop/TrayItem.h"
#include "recording/RecordingSession.h"
#include "shell/MenuContent.h"

namespace quill::desktop {

// The app's way in: the tray item with the mark, and the menu panel it opens. Where no tray
// host shows the item, the panel window itself is presented at launch and at every reopen,
// except in a test run. Main thread only.
class MenuBarExtra {
 public:
  MenuBarExtra(MenuContent& content, RecordingSession& session, bool testRun,
               TrayItem::Options options = {});

  // A second launch of the app.
  void reopen();
  MenuPanelWindow& window() { return window_; }
  TrayItem& tray() { return tray_; }

 private:
  void hostChanged();
  void relabel();

  RecordingSession& session_;
  bool testRun_;
  bool launched_ = false;
  MenuPanelWindow window_;
  TrayItem tray_;
  Subscription state_;
  Subscription silent_;
};

}  // namespace quill::desktop
