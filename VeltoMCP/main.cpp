// velto-mcp: the notes server that AI clients start over stdio.
#include <memory>
#include <string>
#include <vector>

#include "index/Cloud.h"
#include "index/Index.h"
#include "index/Store.h"
#include "json/Config.h"
#include "rpc/CLI.h"
#include "services/AdminStats.h"
#include "services/Jobs.h"
#include "services/Services.h"
#include "services/Terms.h"
#include "web/CurlFetcher.h"

namespace {

// The one place where the real services are wired, and where the HTTP fetcher that every
// web request goes through is chosen. Each library adds its line here; a member left
// empty is served by an honest "not available" stand-in.
velto::ServerServices wireServices(const velto::Config& config) {
  const std::shared_ptr<velto::HTTPFetcher> fetcher = velto::makeCurlFetcher();
  velto::ServerServices services;
  services.jobs = velto::makeJobs(config);
  services.admin = velto::makeAdminStats(config, fetcher);
  services.terms = std::make_shared<velto::Terms>(config);
  // No tool call waits on the web service: the sync runs beside the calls.
  auto index = std::make_shared<velto::Index>(
      config, std::make_shared<velto::Cloud>(config, fetcher), velto::WebSyncMode::Background);
  services.index = index;
  services.store = std::make_shared<velto::Store>(index);
  services.runCloudCommand = [fetcher](const std::string& action, const velto::Config& c,
                                       const velto::KeyReader& readKey) {
    return velto::runCloudCommand(action, c, readKey, fetcher);
  };
  return services;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return velto::CLI::runMain(args, velto::processEnvironment(), wireServices);
}
