#include "cloud/FolderName.h"

#include "cloud/UserText.h"

namespace quill {

bool isFolderName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  // A NUL would end the name early wherever it meets a C path.
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
      name.find("..") != std::string_view::npos || name.find('\0') != std::string_view::npos)
    return false;
  // Most names are short ASCII; only long ones need the grapheme count.
  if (name.size() <= 80) return true;
  return graphemeCount(name) <= 80;
}

}  // namespace quill
