// Where the manuals that the server's texts send people to are on this computer.
#pragma once

#include <string>

namespace velto {

// The notes server's manual and the web service owner's steps, by their installed names.
inline constexpr const char* kServerManual = "velto-mcp.md";
inline constexpr const char* kWebServiceManual = "web-service.md";

// The full path of an installed manual (`<prefix>/share/doc/quillstead/<name>`, found from this
// program's own place), else of the same document in the source checkout a build-tree program
// came from, so that a text never names a file that is not there. The name alone when neither is.
std::string manualPath(const std::string& name);

}  // namespace velto
