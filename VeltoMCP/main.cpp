// velto-mcp: the notes server that AI clients start over stdio.
#include <memory>
#include <string>
#include <vector>

#include "index/Cloud.h"
#include "index/Index.h"
#include "index/Store.h"
#include "services/Terms.h"
#include "services/AdminStats.h"
#include "rpc/CLI.h"
#include "json/Config.h"
#include "services/Jobs.h"
#include "services/Services.h"

namespace {

// The one place where the real services are wired. Each library adds its line here;
// a member left empty is served by an honest "not available" stand-in.
velto::ServerServices wireServices(const velto::Config& config) {
  velto::ServerServices services;
  services.jobs = velto::makeJobs(config);
  services.admin = velto::makeAdminStats(config);
  services.terms = std::make_shared<velto::Terms>(config);
  auto index = std::make_shared<velto::Index>(config);
  services.index = index;
  services.store = std::make_shared<velto::Store>(index);
  services.runCloudCommand = velto::runCloudCommand;
  return services;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return velto::CLI::runMain(args, velto::processEnvironment(), wireServices);
}
