/*
 * Resolves a manual's name to a path that exists. It first tries the installed copy under the
 * prefix two folders above the running executable. When VELTO_SOURCE_DIR is compiled in, it then
 * tries the checkout document that sourceDocument maps the name to. Otherwise it returns the name
 * itself. File system errors are swallowed, so each step simply falls through to the next.
 */
#include "base/Manuals.h"

#include <filesystem>
#include <string_view>

namespace velto {
namespace fs = std::filesystem;

namespace {

bool isFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Each installed manual is a document of the checkout under another name.
fs::path sourceDocument(std::string_view name) {
  if (name == kServerManual) return "mcp/README.md";
  if (name == kWebServiceManual) return "web/README.md";
  return {};
}

}  // namespace

std::string manualPath(const std::string& name) {
  std::error_code ec;
  // /proc/self/exe exists only on Linux; where it cannot be read, ec is set and the installed copy
  // is not looked for.
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = self.parent_path().parent_path() / "share/doc/quillstead" / name;
    if (isFile(installed)) return installed.lexically_normal().string();
  }
#ifdef VELTO_SOURCE_DIR
  const fs::path document = sourceDocument(name);
  if (!document.empty() && isFile(fs::path(VELTO_SOURCE_DIR) / document))
    return (fs::path(VELTO_SOURCE_DIR) / document).string();
#endif
  return name;
}

}  // namespace velto
