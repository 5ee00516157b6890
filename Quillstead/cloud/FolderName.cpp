#include "cloud/FolderName.h"

#include "cloud/Graphemes.h"

namespace quill {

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
