// The owner's statistics tool (velto_admin_stats).
#pragma once

#include <cstdint>
#include <optional>

#include "json/Json.h"

namespace velto {

class AdminStatsService {
 public:
  virtual ~AdminStatsService() = default;
  // The service's answer; every failure is a StoreError (Value).
  virtual JSON fetchAdminStats(std::optional<int64_t> days) = 0;
};

}  // namespace velto
