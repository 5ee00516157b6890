#pragma once

#include "cloud/WebSession.h"

namespace quill::window {

// The page's sign-in session is the one the cloud object keeps: never encoded, never logged.
using quill::WebSession;

}  // namespace quill::window
