// Everything the server reaches outside this library, gathered in one place so that
// main.cpp can wire the real implementations and tests can wire fakes.
#pragma once

#include <functional>
#include <memory>

#include "json/Config.h"
#include "services/AdminStatsService.h"
#include "services/CloudCommand.h"
#include "services/IndexService.h"
#include "services/JobsService.h"
#include "services/StoreService.h"
#include "services/TermsService.h"

namespace velto {

struct ServerServices {
  std::shared_ptr<IndexService> index;
  std::shared_ptr<StoreService> store;  // over the same index
  std::shared_ptr<TermsService> terms;
  std::shared_ptr<JobsService> jobs;
  std::shared_ptr<AdminStatsService> admin;
  CloudCommandRunner runCloudCommand;
};

// Stand-ins for parts this build does not have: they refuse with a StoreError saying so
// (the index reports an error in its BuildResult), never a made-up result.
ServerServices unavailableServices();

// Fills every empty member of `services` with its stand-in.
void fillUnavailable(ServerServices& services);

}  // namespace velto
