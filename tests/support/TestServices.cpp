// Linked into every test binary whose tests need a display or sound server to themselves.
//
// scripts/test-services.sh can run several sets of the test services side by side (its
// QUILL_SERVICE_SETS); CTest then hands each such test one set as its resource group, and names
// it in CTEST_RESOURCE_GROUP_0_SERVICES ("id:<set>,slots:1"). The environment the test was
// started in is set 0's, so the set's own variables replace those here, before main and before
// any library reads them.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

bool takeUpServiceSet() {
  const char* sets = std::getenv("QUILL_SERVICE_SETS_DIR");
  const char* group = std::getenv("CTEST_RESOURCE_GROUP_0_SERVICES");
  if (!sets || !*sets || !group) return false;
  const std::string given = group;
  const std::string id = given.starts_with("id:") ? given.substr(3, given.find(',') - 3) : "";
  const std::string file = std::string(sets) + "/set" + id + "/environment";
  std::ifstream in(file);
  if (id.empty() || !in) {
    // Running on another test's services would pass or fail by chance: stop, saying why.
    std::fprintf(stderr, "the test services given as \"%s\" have no environment at %s\n",
                 group, file.c_str());
    std::exit(1);
  }
  for (std::string line; std::getline(in, line);) {
    const auto equals = line.find('=');
    if (equals == std::string::npos || equals == 0) continue;
    const std::string name = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (value.empty()) {
      ::unsetenv(name.c_str());
    } else {
      ::setenv(name.c_str(), value.c_str(), 1);
    }
  }
  return true;
}

const bool takenUp = takeUpServiceSet();

}  // namespace
