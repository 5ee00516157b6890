/*
 * Pins how currentProcessingMode picks local or cloud: an environment value of 1, true, yes or on
 * in any letter case forces local even over a stored false. Any other value, such as "0" or one
 * with a leading blank, falls through to the stored default, and with neither set the mode is
 * cloud.
 */
#include "cloud/ProcessingMode.h"

#include <gtest/gtest.h>

#include "core/UserDefaults.h"

namespace quill {
namespace {

TEST(ProcessingMode, EnvironmentSwitchesLocalOnAndDefaultsComeNext) {
  struct Case {
    const char* name;
    std::optional<std::string> env;
    std::optional<bool> stored;
    ProcessingMode expected;
  };
  for (const Case& c :
       {Case{"nothing set", std::nullopt, std::nullopt, ProcessingMode::cloud},
        Case{"1", "1", std::nullopt, ProcessingMode::local},
        Case{"TRUE in capitals", "TRUE", std::nullopt, ProcessingMode::local},
        Case{"Yes", "Yes", std::nullopt, ProcessingMode::local},
        Case{"ON", "ON", false, ProcessingMode::local},
        Case{"blank around is not trimmed", " on", std::nullopt, ProcessingMode::cloud},
        Case{"0 falls through to a true default", "0", true, ProcessingMode::local},
        Case{"false with a false default", "false", false, ProcessingMode::cloud},
        Case{"default alone", std::nullopt, true, ProcessingMode::local}}) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> environment{{"HOME", "/home/x"}};
    // The same key names both the environment variable and the stored default.
    if (c.env) environment["VELTO_LOCAL_PIPELINE"] = *c.env;
    MemoryDefaults defaults;
    if (c.stored) defaults.setBool("VELTO_LOCAL_PIPELINE", *c.stored);
    EXPECT_EQ(currentProcessingMode(environment, defaults), c.expected);
  }
}

}  // namespace
}  // namespace quill
