#pragma once

#include <memory>

#include "shell/UpdateChecker.h"

namespace quill::net {

// The update manifest's GET over libsoup, on the main loop.
std::unique_ptr<ManifestFetcher> makeSoupManifestFetcher();

}  // namespace quill::net
