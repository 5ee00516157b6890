#pragma once

#include <memory>

#include "shell/UpdateChecker.h"

namespace quill::net {

// The update manifest's GET over libsoup, on the main loop.
// `timeoutSeconds` bounds the wait for each answer (20 in the app).
std::unique_ptr<ManifestFetcher> makeSoupManifestFetcher(unsigned timeoutSeconds = 20);

}  // namespace quill::net
