// The owner's statistics tool (velto_admin_stats).
#pragma once

#include <cstdint>
#include <optional>

#include "json/Json.h"

namespace velto {

inline constexpr std::int64_t kDefaultStatsDays = 30;

class AdminStatsService {
 public:
  virtual ~AdminStatsService() = default;
  // The service's answer for a window of days (none or 0: kDefaultStatsDays); every failure
  // is a StoreError (Value).
  virtual JSON fetchAdminStats(std::optional<int64_t> days) = 0;
};

}  // namespace velto
