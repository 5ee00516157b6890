/*
 * The in-memory store: each call completes at once, and save always reports true.
 */
#include "cloud/SessionStore.h"

namespace quill {

Task<std::optional<std::string>> MemorySessionStore::load() { co_return stored_; }

Task<bool> MemorySessionStore::save(std::string secret) {
  stored_ = std::move(secret);
  co_return true;
}

Task<void> MemorySessionStore::remove() {
  stored_.reset();
  co_return;
}

}  // namespace quill
