// The nine tools: names, descriptions, behaviour hints and argument/result schemas.
#pragma once

#include <string>
#include <vector>

namespace velto::ToolSchemas {

struct Def {
  std::string name;
  std::string description;
  std::string annotations;   // compact JSON text
  std::string inputSchema;   // compact JSON text
  std::string outputSchema;  // compact JSON text
};

// In listing order.
const std::vector<Def>& table();

}  // namespace velto::ToolSchemas
