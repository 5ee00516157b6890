// quill-backend-standin: the backend stand-in as a process, for tests that run the app or a
// script against it. It prints one JSON line {"base":..., "key":...}, then answers each JSON
// command line on standard input with one JSON line (see BackendStandIn::command), and exits at
// the end of its input or on {"cmd":"quit"}.
#include <iostream>
#include <string>

#include "BackendStandIn.h"

int main() {
  quill::test::BackendStandIn standIn;
  std::cout << standIn.command({{"cmd", "info"}}).dump() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    const nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
    if (!request.is_object()) {
      std::cout << nlohmann::json{{"error", "not a JSON object"}}.dump() << std::endl;
      continue;
    }
    if (request.value("cmd", "") == "quit") break;
    std::cout << standIn.command(request).dump() << std::endl;
  }
  return 0;
}
