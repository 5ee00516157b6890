#pragma once

#include <string>
#include <string_view>

namespace quill::desktop {

// The app's language (L10n::tag) made the toolkit's too, so that what GTK says by itself (the
// title bar's close button, a text field's menu) and how Pango draws Han characters follow the
// language of the app's own texts, not the C library's locale, which may be C or one the
// system lacks. Call once on the main thread before GTK and gtkmm start and before any other
// thread exists: it sets LANGUAGE in the process environment, which children inherit.
void useAppLanguageInToolkit();

// The gettext language list for an app language tag ("zh-Hant" gives "zh_TW"); any case.
std::string gettextLanguages(std::string_view tag);
// The Pango language for an app language tag ("zh-Hant" gives "zh-tw", whose fonts and glyph
// forms are the Taiwanese ones); any case.
std::string pangoLanguage(std::string_view tag);

}  // namespace quill::desktop
