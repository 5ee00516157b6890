/*
 * Checks that Logger gives each line to the sink set by setLogSinkForTesting, with its level, its
 * category and its parts joined in order, and that debug and error lines still run once the sink
 * is cleared.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core/Log.h"

namespace quill {
namespace {

TEST(Log, LinesCarryTheirCategoryAndJoinedParts) {
  std::vector<std::tuple<LogLevel, std::string, std::string>> lines;
  setLogSinkForTesting([&](LogLevel level, std::string_view category, std::string_view message) {
    lines.emplace_back(level, std::string(category), std::string(message));
  });
  const Logger session("RecordingSession");
  session.info("started ", 2, " tracks in ", std::string("2026-12-01-203150"));
  Logger("Cloud").error("upload failed: ", 503);
  // The empty function removes the sink, so only the two lines above are recorded and the last two
  // calls go through the default path.
  setLogSinkForTesting({});

  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::make_tuple(LogLevel::info, std::string("RecordingSession"),
                                      std::string("started 2 tracks in 2026-12-01-203150")));
  EXPECT_EQ(lines[1], std::make_tuple(LogLevel::error, std::string("Cloud"),
                                      std::string("upload failed: 503")));
  // Through GLib again: must not abort for any level.
  session.debug("debug line");
  session.error("error line");
}

}  // namespace
}  // namespace quill
