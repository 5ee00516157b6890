#pragma once

#include <string>

typedef struct _GResource GResource;

namespace quill {

// The text of a document compiled into the program with GResource. A path that names none is a
// fault of the build: it is logged and gives an empty text.
std::string resourceText(GResource* bundle, const char* path);

}  // namespace quill
