#pragma once

typedef struct _GResource GResource;

// The notes window's documents (html/, js/), compiled in from window.gresource.xml.
extern "C" GResource* quill_window_documents_get_resource(void);

namespace quill::window {

inline GResource* windowDocuments() { return quill_window_documents_get_resource(); }

}  // namespace quill::window
