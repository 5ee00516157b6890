#include "window/PageScript.h"

#include "core/ResourceText.h"
#include "window/WindowDocuments.h"

namespace quill::window {

// The event names are shared by the two scripts; a page that dispatches them itself only talks to
// its own promises, or sends what it could send through window.velto anyway.
const std::string& pageScript() {
  static const std::string script =
      resourceText(windowDocuments(), "/quillstead/window/js/page-script.js");
  return script;
}

const std::string& relayScript() {
  static const std::string script =
      resourceText(windowDocuments(), "/quillstead/window/js/relay-script.js");
  return script;
}

}  // namespace quill::window
