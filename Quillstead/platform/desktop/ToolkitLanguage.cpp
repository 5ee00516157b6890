#include "platform/desktop/ToolkitLanguage.h"

#include <glibmm/init.h>
#include <gtk/gtk.h>

#include <clocale>
#include <cstdlib>
#include <cstring>

#include "core/AsciiText.h"
#include "core/L10n.h"

namespace quill::desktop {

namespace {

struct LanguageNames {
  const char* tag;  // lowercased
  const char* gettext;
  const char* pango;
};

// Chinese is told apart by region for gettext's catalogues and for Pango, whose fontconfig
// and HarfBuzz choose the Simplified or Traditional faces and glyph forms by it.
constexpr LanguageNames kNames[] = {
    {"en", "en", "en"},
    {"es", "es", "es"},
    {"ja", "ja", "ja"},
    {"zh-hans", "zh_CN", "zh-cn"},
    {"zh-hant", "zh_TW", "zh-tw"},
};

const LanguageNames* namesOf(std::string_view tag) {
  const std::string lower = asciiLower(tag);
  for (const LanguageNames& names : kNames)
    if (lower == names.tag) return &names;
  return nullptr;
}

bool isCLocale(const char* name) {
  return !name || std::strcmp(name, "C") == 0 || std::strcmp(name, "POSIX") == 0;
}

// Runs as each widget is realized, before it is first drawn: its Pango context is created
// with the C library's language, which GTK takes once from LC_CTYPE.
gboolean drawInAppLanguage(GSignalInvocationHint*, guint count, const GValue* values,
                           gpointer data) {
  if (count == 0 || !G_VALUE_HOLDS_OBJECT(&values[0])) return TRUE;
  auto* widget = GTK_WIDGET(g_value_get_object(&values[0]));
  auto* language = static_cast<PangoLanguage*>(data);
  PangoContext* context = gtk_widget_get_pango_context(widget);
  if (context && pango_context_get_language(context) != language) {
    pango_context_set_language(context, language);
    // Measured before with the other language's fonts.
    gtk_widget_queue_resize(widget);
  }
  return TRUE;
}

}  // namespace

std::string gettextLanguages(std::string_view tag) {
  if (const LanguageNames* names = namesOf(tag)) return names->gettext;
  std::string name(tag);
  for (char& c : name)
    if (c == '-') c = '_';
  return name;
}

std::string pangoLanguage(std::string_view tag) {
  if (const LanguageNames* names = namesOf(tag)) return names->pango;
  return asciiLower(tag);
}

void useAppLanguageInToolkit() {
  static bool done = false;
  if (done) return;
  done = true;
  const std::string& tag = L10n::tag();
  // GTK would set the locale from the environment as it starts, falling back to plain C when
  // the system lacks the one named there, and glibmm would set it from the environment again
  // as gtkmm starts; it is set here instead, once, with UTF-8 kept.
  gtk_disable_setlocale();
  Glib::set_init_to_users_preferred_locale(false);
  if (!std::setlocale(LC_ALL, "")) std::setlocale(LC_ALL, "C.UTF-8");
  // An environment without LANG, or with LANG=C, leaves C: gettext then ignores LANGUAGE, and
  // the C library's own translated texts (an error's strerror) come out as question marks in
  // its ASCII. C.UTF-8 is built into the C library and translates nothing by itself.
  for (int category : {LC_CTYPE, LC_MESSAGES})
    if (isCLocale(std::setlocale(category, nullptr))) std::setlocale(category, "C.UTF-8");
  setenv("LANGUAGE", gettextLanguages(tag).c_str(), 1);

  PangoLanguage* language = pango_language_from_string(pangoLanguage(tag).c_str());
  g_type_class_ref(GTK_TYPE_WIDGET);  // its signals exist once the class does; kept for good
  g_signal_add_emission_hook(g_signal_lookup("realize", GTK_TYPE_WIDGET), 0, drawInAppLanguage,
                             language, nullptr);
}

}  // namespace quill::desktop
