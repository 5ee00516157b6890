/*
 * Tests the defaults stores. MemoryDefaults reads stored strings as booleans and integers.
 * KeyFileDefaults writes each change to a key file with owner-only permissions, and a reopened
 * store reads the values back. A file that does not parse starts the store empty and is
 * overwritten on the next save.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "../TempFolder.h"
#include "core/AtomicFile.h"
#include "core/UserDefaults.h"

namespace quill {
namespace {

TEST(UserDefaults, BooleanAndIntegerReadings) {
  struct Case {
    const char* stored;
    std::optional<bool> boolean;
    std::optional<std::int64_t> integer;
  };
  MemoryDefaults defaults;
  // Any present key reads as a boolean: true for "true", "YES" and any nonzero number including
  // "0.5", false otherwise. Only whole-number text gives an integer, so "0.5" and "12abc" give
  // none.
  for (const Case& c :
       {Case{"true", true, {}}, Case{"YES", true, {}}, Case{"1", true, 1}, Case{"-2", true, -2},
        Case{"0.5", true, {}}, Case{"false", false, {}}, Case{"0", false, 0}, Case{"no", false, {}},
        Case{"", false, {}}, Case{"on", false, {}}, Case{"12abc", false, {}}}) {
    SCOPED_TRACE(c.stored);
    defaults.setString("key", c.stored);
    EXPECT_EQ(defaults.boolean("key"), c.boolean);
    EXPECT_EQ(defaults.integer("key"), c.integer);
  }
  // An absent key gives nullopt for both readings, unlike a stored empty string, which reads as
  // false.
  EXPECT_EQ(defaults.boolean("absent"), std::nullopt);
  EXPECT_EQ(defaults.integer("absent"), std::nullopt);
  EXPECT_FALSE(defaults.has("absent"));
  defaults.setBool("flag", true);
  EXPECT_EQ(defaults.string("flag"), "true");
  defaults.remove("flag");
  EXPECT_FALSE(defaults.has("flag"));
}

TEST(UserDefaults, KeyFileStorePersistsEveryChangePrivately) {
  testing::TempFolder dir;
  const auto file = dir.path() / "Quillstead" / "defaults.ini";
  {
    KeyFileDefaults defaults(file);
    EXPECT_FALSE(defaults.has("permissionTestPassed"));
    defaults.setBool("permissionTestPassed", true);
    defaults.setString("recordingConsentAt", "2026-12-01T20:31:50Z");
    // The value holds a newline, '=', ';' and brackets, so it must be escaped on write to come
    // back unchanged at the reopened read.
    defaults.setString("odd", "line\nbreak = and ; [brackets]");
    defaults.setInteger("count", 42);
    // Set then removed, to show that a removal also reaches the file.
    defaults.setString("gone", "x");
    defaults.remove("gone");
  }
  // The store is destroyed at the end of the block, so the file is complete; masked with 0777 its
  // mode must be 0600, read and write for the owner only.
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  KeyFileDefaults reopened(file);
  EXPECT_EQ(reopened.boolean("permissionTestPassed"), true);
  EXPECT_EQ(reopened.string("recordingConsentAt"), "2026-12-01T20:31:50Z");
  EXPECT_EQ(reopened.string("odd"), "line\nbreak = and ; [brackets]");
  EXPECT_EQ(reopened.integer("count"), 42);
  EXPECT_FALSE(reopened.has("gone"));
}

TEST(UserDefaults, UnreadableStoreStartsEmptyAndIsReplacedOnSave) {
  testing::TempFolder dir;
  const auto file = dir.path() / "defaults.ini";
  // Seeds the file with text that is not a valid key file.
  ASSERT_TRUE(writeFileAtomically(file, "this is not [a key file"));
  KeyFileDefaults defaults(file);
  EXPECT_FALSE(defaults.has("this is not [a key file"));
  defaults.setBool("VELTO_MCP_INSTALL", false);
  // A fresh store reading the saved value proves the malformed contents were replaced.
  EXPECT_EQ(KeyFileDefaults(file).boolean("VELTO_MCP_INSTALL"), false);
}

}  // namespace
}  // namespace quill
