// The personal word list behind add_term (implemented by velto_index).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/Json.h"

namespace velto {

class TermsService {
 public:
  virtual ~TermsService() = default;
  // A missing tier means "hint". Throws StoreError for a refused term and
  // std::filesystem::filesystem_error when the word list cannot be written.
  virtual JSON addTerm(const std::optional<std::string>& wrong,
                       const std::optional<std::string>& right,
                       const std::optional<std::string>& tier,
                       const std::optional<std::string>& agent,
                       const std::vector<std::string>& knownNames) = 0;
};

}  // namespace velto
