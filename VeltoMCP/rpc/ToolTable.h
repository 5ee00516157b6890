// The nine tools, one row each: name, permission, description, hints, arguments and the
// handler. The listing, the permission check and the dispatch all read these rows.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/Json.h"
#include "rpc/ToolArguments.h"

namespace velto {

class Server;

// One row of the table. The JSON members are built once, from the arguments.
struct ToolRow {
  using Handler = JSON (Server::*)(const ToolCallArguments& arguments);

  std::string name;
  // The agent permission the tool needs; none for velto_admin_stats, which only
  // --admin-stats shows.
  std::optional<std::string> permission;
  std::string description;
  JSON annotations;
  std::vector<ToolArgument> arguments;
  Handler run = nullptr;
  JSON inputSchema;
  JSON outputSchema;
};

// In listing order.
const std::vector<ToolRow>& toolTable();
// The row of the tool with this name, or nullptr.
const ToolRow* findTool(std::string_view name);

}  // namespace velto
