/*
 * Holds a display's GtkSettings to a light look: it clears the prefer-dark flag and strips a dark
 * suffix from the theme name, and repeats that whenever the desktop changes either setting.
 */
#include "platform/web/LightAppearance.h"

#include <gtk/gtk.h>

#include <string>
#include <string_view>

namespace quill::web {

namespace {

void lightenSettings(GtkSettings* settings) {
  gboolean preferDark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &theme,
               nullptr);
  std::string name = theme ? theme : "";
  g_free(theme);
  if (preferDark) g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
  // Only the first matching suffix goes, and a name that is nothing but the suffix is left:
  // "Adwaita-dark" becomes "Adwaita". The notify this set raises reruns lightenSettings, which
  // then finds nothing to change, so it does not loop.
  for (std::string_view dark : {"-dark", "-Dark", ":dark"}) {
    if (name.size() > dark.size() && name.ends_with(dark)) {
      name.erase(name.size() - dark.size());
      g_object_set(settings, "gtk-theme-name", name.c_str(), nullptr);
      break;
    }
  }
}

void onThemeSettingChanged(GtkSettings* settings, GParamSpec*, gpointer) {
  lightenSettings(settings);
}

}  // namespace

void keepLightAppearance(GdkDisplay* display) {
  GtkSettings* settings = gtk_settings_get_for_display(display);
  // The display's settings live as long as the display: these handlers are never taken off.
  if (!g_object_get_data(G_OBJECT(settings), "quill-kept-light")) {
    g_object_set_data(G_OBJECT(settings), "quill-kept-light", GINT_TO_POINTER(1));
    const auto changed = G_CALLBACK(&onThemeSettingChanged);
    g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", changed, nullptr);
    g_signal_connect(settings, "notify::gtk-theme-name", changed, nullptr);
  }
  lightenSettings(settings);
}

}  // namespace quill::web
