#pragma once

#include <gio/gio.h>

#include <functional>

namespace quill::web {

// An input stream that the main loop feeds chunk by chunk: WebKit reads a scheme response's body
// from it asynchronously. Main thread only.
GInputStream* feedStreamNew(std::function<void()> onClose, std::function<void()> onDrained);
void feedStreamPush(GInputStream* stream, const char* data, gsize size);
void feedStreamEnd(GInputStream* stream);
void feedStreamFail(GInputStream* stream, const char* message);
// Nothing is queued: the reader took every pushed byte.
bool feedStreamDrained(GInputStream* stream);

}  // namespace quill::web
