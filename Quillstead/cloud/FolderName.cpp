#include "cloud/FolderName.h"

#include <memory>

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

namespace quill {

namespace {

// Counts grapheme clusters; invalid UTF-8 counts code units so it can only
// make a name longer, never slip past the limit.
std::size_t graphemeCount(std::string_view text) {
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) return text.size();
  it->setText(unicode);
  std::size_t count = 0;
  for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++count;
  return count;
}

}  // namespace

bool isFolderName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
      name.find("..") != std::string_view::npos)
    return false;
  // Most names are short ASCII; only long ones need the grapheme count.
  if (name.size() <= 80) return true;
  return graphemeCount(name) <= 80;
}

}  // namespace quill
