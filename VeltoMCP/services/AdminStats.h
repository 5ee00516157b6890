// The owner's statistics tool: one blocking request to the web service with the owner's
// admin token, whose answer reaches the agent only when it holds no full e-mail address.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Pattern.h"
#include "json/Config.h"
#include "json/Json.h"
#include "services/AdminStatsService.h"
#include "web/HTTPFetcher.h"
#include "web/WebService.h"

namespace velto {

// Returns the token kept in the user's secret store, or none.
using SecretStoreReader = std::function<std::optional<std::string>()>;

class AdminStats final : public AdminStatsService {
 public:
  AdminStats(Environment env, std::shared_ptr<HTTPFetcher> fetcher, SecretStoreReader keychain,
             std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // The service's statistics for a window of days (missing or 0: 30; else 7..90). An
  // answer that is not a JSON object comes back as the member "result" of an object, so
  // that it can stand as a tool's structured result. Throws StoreError.
  JSON fetchAdminStats(std::optional<std::int64_t> days) override;

  // The token, when there is one, and the text naming where it came from.
  std::pair<std::optional<std::string>, std::string> adminToken() const;

  Environment env;
  std::shared_ptr<HTTPFetcher> fetcher;
  SecretStoreReader keychain;
  // The whole request may take this long.
  std::chrono::milliseconds timeout;
};

// The tool as the server runs it: the given fetcher and the secret store.
std::shared_ptr<AdminStats> makeAdminStats(const Config& config,
                                           std::shared_ptr<HTTPFetcher> fetcher);

// The item "velto-admin-agent" / "velto" of the secret store, read through secret-tool.
// The tool may wait for the user to unlock the store; after `limit` it is killed and the
// answer is none, so the server's one thread is never held for longer.
std::optional<std::string> readKeychainItem(
    std::chrono::milliseconds limit = std::chrono::seconds(30),
    const std::string& program = "/usr/bin/secret-tool");

// A full e-mail address, with the ordinary, fullwidth or small at sign.
const Pattern& emailPattern();

}  // namespace velto
