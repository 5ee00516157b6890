#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/Task.h"

namespace quill {

// Where the backend client keeps its session between runs: one secret text (the session's
// JSON, tokens included), never a plain file. Main thread; every call resumes there.
class SessionStore {
 public:
  virtual ~SessionStore() = default;
  // The stored text, or none when nothing is stored or the store cannot be read.
  virtual Task<std::optional<std::string>> load() = 0;
  // Replaces the stored text. False when it could not be kept beyond this process.
  virtual Task<bool> save(std::string secret) = 0;
  virtual Task<void> remove() = 0;
};

// Keeps the secret in memory only: the store of tests, and the fallback of a desktop without a
// secret service (the session then lasts this process only).
class MemorySessionStore final : public SessionStore {
 public:
  Task<std::optional<std::string>> load() override;
  Task<bool> save(std::string secret) override;
  Task<void> remove() override;

  const std::optional<std::string>& stored() const { return stored_; }

 private:
  std::optional<std::string> stored_;
};

}  // namespace quill
