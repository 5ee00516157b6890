#pragma once

#include <memory>

#include "cloud/SessionStore.h"

namespace quill {

// The backend session in the desktop's secret service (libsecret), asynchronously on the main
// context. Without a secret service the session lasts this process only: one warning, and never
// a plain file. Main thread only.
std::shared_ptr<SessionStore> makeSecretSessionStore();

// Drops the process's connection to the secret service, so the next call connects anew (tests
// that restart the service).
void disconnectSecretService();

}  // namespace quill
