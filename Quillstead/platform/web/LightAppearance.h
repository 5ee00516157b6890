#pragma once

typedef struct _GdkDisplay GdkDisplay;

namespace quill::web {

// The notes window keeps the light look its pages are made for, whatever the desktop's theme.
// WebKit tells a page that the desktop is dark when the display's settings prefer a dark theme
// or name one ("Adwaita-dark"), and GTK then draws the window dark too; so those settings stay
// light for as long as the app runs, later changes from the desktop included. Main thread only.
void keepLightAppearance(GdkDisplay* display);

}  // namespace quill::web
