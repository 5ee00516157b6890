#pragma once

namespace quill {

// Where a person finds the menu panel, for the texts that send them there: in the tray, or as
// a window of its own where no tray host shows the app's item. The tray sets it as hosts come
// and go; any thread reads it.
enum class PanelPlace { tray, window };

PanelPlace panelPlace();
void setPanelPlace(PanelPlace place);

}  // namespace quill
