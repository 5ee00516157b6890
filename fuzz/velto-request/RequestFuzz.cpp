// Any bytes as one request line of the serving loop: the server answers with JSON-RPC
// objects or nothing, never crashes, and keeps serving the next line.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "json/Json.h"
#include "rpc/Server.h"

namespace {

// One server for the whole run, over a data home of its own with no meetings; the
// services it lacks answer with their honest refusals.
velto::Server& server() {
  // Never destroyed, so the exit handler that removes it can still use it.
  static const std::filesystem::path& home = *[] {
    char pattern[] = "/tmp/velto-request-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) std::abort();
    static const auto* path = new std::filesystem::path(made);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*path, ignored);
    });
    return path;
  }();
  // The activity log would grow by a record a call; its folder cannot be made under
  // /dev/null, so the server warns once and logs nothing.
  static velto::Server instance(
      velto::Config{
          home,
          {{"QUILLSTEAD_HOME", home.string()}, {"MEETING_MCP_AGENTS", "/dev/null/agents.json"}}},
      std::string("fuzz"), true, velto::ServerServices{}, [](const std::string&) {});
  return instance;
}

void requireMessage(const std::string& line) {
  velto::JSONParseResult reply = velto::parseJSON(line);
  if (!reply.ok() || !reply.value().isObject()) std::abort();
  if (reply.value().asObject()->stringValue("jsonrpc") != "2.0") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  for (const std::string& out : server().handleLine(line)) requireMessage(out);
  // The next well-formed line is still served.
  const auto after = server().handleLine(R"({"jsonrpc":"2.0","id":"after","method":"ping"})");
  if (after.size() != 1 || after[0] != R"({"jsonrpc":"2.0","id":"after","result":{}})")
    std::abort();
  return 0;
}
