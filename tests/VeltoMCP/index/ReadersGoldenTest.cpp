// The readers turn the fixture data home into meeting records that match the golden files.
// Set QUILL_UPDATE_GOLDEN=1 to rewrite the golden files after a deliberate change.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "index/Sources.h"
#include "json/Json.h"
#include "json/Meeting.h"

namespace velto {
namespace {

namespace fs = std::filesystem;

// The fixtures sit under the source tree. Every absolute path under kHome in the output is
// rewritten to $DATA_HOME, so the golden files do not depend on where the checkout lives.
const fs::path kFixtures = fs::path(QUILL_SOURCE_DIR) / "tests/VeltoMCP/fixtures";
const fs::path kHome = kFixtures / "datahome";

// The search resumes after the inserted text (at + to.size()), so text that contains `from` is
// never rescanned. For example, "/a/x /a/y" with from "/a" and to "$D" becomes "$D/x $D/y".
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Lists the source and reads every listed file, as the index does on a first refresh.
std::string readSource(const JSONObject& source) {
  // A ReadError thrown here, for an entry it cannot list, is not caught, so a bad case entry fails
  // the test.
  const std::vector<Sources::ListedFile> listed = Sources::listSourceFiles(source);
  std::vector<Sources::IdClaim> claims;
  JSONArray out;
  for (const Sources::ListedFile& file : listed) {
    JSONArray files;
    for (const fs::path& f : file.files) files.emplace_back(f.string());
    // The upload id is looked up in the folder that holds the main file. A null JSON value records
    // that no id was found.
    const auto uploaded = Sources::uploadedMeetingId(fs::path(file.path).parent_path());
    JSONObject row = makeObject({{"path", file.path},
                                 {"files", JSON(std::move(files))},
                                 {"uploaded", uploaded ? JSON(*uploaded) : JSON()}});
    // A ReadError from one file becomes an "error" field on that row instead of ending the run, so
    // the golden files record failures as well as meetings.
    try {
      Meeting meeting = Sources::readMeeting(source, file.path);
      // Claims are pushed only for files that read, in listing order. That order is what lets the
      // distinct ids be matched back to rows further down.
      claims.push_back({meeting.id, file.path});
      row.set("meeting", meetingJSON(meeting));
    } catch (const Sources::ReadError& e) {
      row.set("error", e.message());
    }
    out.emplace_back(std::move(row));
  }
  // Where two meetings read to one id, the index keys them by the distinct ids.
  const std::vector<std::string> ids = Sources::distinctMeetingIds(claims);
  // next walks the ids in claim order, and rows that carry "error" are skipped. This keeps the nth
  // successful row paired with the nth claim's id.
  size_t next = 0;
  for (JSON& row : out) {
    if (row.asObject()->contains("meeting")) row.asObject()->set("index_id", ids[next++]);
  }
  // The output is indented by two with a final newline, which is the exact form written in update
  // mode.
  return replaceAll(writeJSON(JSON(std::move(out)), 2), kHome.string(), "$DATA_HOME") + "\n";
}

std::string fileText(const fs::path& file) {
  // Binary mode avoids newline translation. A golden file that cannot be opened reads as an empty
  // string, so the comparison fails instead of the test crashing.
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ReadersGolden, FixtureDataHomeReadsToGoldenMeetings) {
  struct Case {
    const char* golden;
    JSONObject source;
  };
  const std::vector<Case> cases = {
      {"recordings.json", makeObject({{"type", "recordings"},
                                      {"glob", (kHome / "recordings").string() + "/*/notes.json"},
                                      {"visibility", "private"}})},
      {"imported.json",
       makeObject({{"type", "imported"},
                   {"glob", (kHome / "imported").string() + "/*/app-notes/notes.json"}})},
      {"legacy.json", makeObject({{"type", "legacy"}, {"path", (kHome / "legacy").string()}})},
  };
  // Any value of the variable turns on update mode, even an empty one.
  const bool update = std::getenv("QUILL_UPDATE_GOLDEN") != nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const std::string actual = readSource(c.source);
    const fs::path golden = kFixtures / "golden" / c.golden;
    if (update) {
      fs::create_directories(golden.parent_path());
      // The write happens before the comparison, so in update mode the check reads back what it
      // just wrote and passes.
      std::ofstream(golden, std::ios::binary) << actual;
    }
    EXPECT_EQ(actual, fileText(golden));
  }
}

}  // namespace
}  // namespace velto
