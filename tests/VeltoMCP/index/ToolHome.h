/*
 * Builds a throwaway data home for tool tests and answers tool calls over it. The constructor
 * makes a uniquely named temporary folder with one recordings source, and meeting() and write()
 * fill it with session.json and notes.json files. call() rewrites agents.json and mcp-config.json
 * for the given Caller, then sends one tools/call request through a Server. The Index and Store
 * are made on the first call() and kept in the public members, so later calls in the same test
 * share them. column() and text() pull plain strings out of the JSON results for assertions.
 */
#pragma once
// A temporary data home with recording folders written by the test, served by a real
// Server over a real Index and Store, so that the read tools are called the way an AI
// client calls them: tools/call with an agent's permissions and a client's visibilities.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "index/Index.h"
#include "index/Store.h"
#include "rpc/Server.h"

namespace velto::testing {

namespace fs = std::filesystem;

// Checked-in data home under the source tree, found through the QUILL_SOURCE_DIR macro.
inline fs::path fixtureHome() {
  return fs::path(QUILL_SOURCE_DIR) / "tests/VeltoMCP/fixtures/datahome";
}

// One transcript row. t is the start second, and meeting() writes the end as t + 10, so t 5
// becomes t_start 5 and t_end 15.
struct Line {
  std::string id;
  double t;
  std::string speaker;
  std::string text;
};

// The permissions call() writes for the agent and client both named tester. allowed becomes the
// client's visibility list, scope and hidePrivate go into the agent entry, and transcripts
// switches read_transcripts; the defaults allow all three visibilities.
struct Caller {
  std::vector<std::string> allowed = {"private", "work", "shared"};
  std::string scope = "all";
  bool hidePrivate = false;
  bool transcripts = true;
};

class ToolHome {
 public:
  ToolHome() {
    // The process id plus this static counter keeps every home's folder distinct, both within one
    // test binary and between test processes running at once.
    static int counter = 0;
    root_ = fs::path(::testing::TempDir()) /
            ("velto-tools-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // Clears leftovers of an earlier run that used the same name before the folder is made.
    fs::remove_all(root_);
    fs::create_directories(root_ / "recordings");
    // Every home starts with this source: the notes.json of each recordings subfolder, at work
    // visibility.
    sources_.push_back(JSON(makeObject({{"type", "recordings"},
                                        {"glob", (root_ / "recordings/*/notes.json").string()},
                                        {"visibility", "work"}})));
  }
  ~ToolHome() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }

  // sources_ is copied into mcp-config.json on each call(), so this source appears from the next
  // call on.
  void addLegacyFixture() {
    sources_.push_back(JSON(makeObject({{"type", "legacy"},
                                        {"path", (fixtureHome() / "legacy").string()},
                                        {"visibility", "work"}})));
  }

  // One recording folder: session.json carries the title, start, visibility and tags.
  void meeting(const std::string& folder, const std::string& title, const std::string& startedAt,
               const std::string& visibility, const std::vector<std::string>& tags,
               const std::vector<Line>& lines, JSONObject notes = {}) {
    JSONArray rows;
    for (const Line& l : lines) {
      rows.emplace_back(makeObject(
          {{"id", l.id}, {"t_start", l.t}, {"t_end", l.t + 10}, {"speaker", l.speaker}, {"text", l.text}}));
    }
    JSONObject session = makeObject({{"title", title}, {"tags", stringArray(tags)}});
    // An empty startedAt or visibility leaves the member out of session.json rather than writing
    // an empty string.
    if (!startedAt.empty()) session.set("started_at", JSON(startedAt));
    if (!visibility.empty()) session.set("visibility", JSON(visibility));
    write("recordings/" + folder + "/session.json", writeJSON(JSON(session)));
    write("recordings/" + folder + "/notes.json",
          writeJSON(JSON(makeObject({{"lines", JSON(rows)}, {"notes", JSON(notes)}}))));
  }

  void write(const std::string& name, const std::string& text) const {
    // name is relative to root_, and parent folders are made first, so nested paths need no setup.
    fs::create_directories((root_ / name).parent_path());
    std::ofstream(root_ / name, std::ios::binary) << text;
  }

  // Both the home and the QUILLSTEAD_HOME variable point at root_.
  Config config() const { return Config{root_, {{"QUILLSTEAD_HOME", root_.string()}}}; }

  // The tool's result object, or the tool error's text as a JSON string.
  JSON call(const Caller& caller, const std::string& tool, JSONObject args = {}) {
    // Rewritten on every call so that each call runs with this caller's rights: search_meetings
    // and read_notes are always granted, and read_transcripts follows caller.transcripts.
    write("agents.json",
          writeJSON(JSON(makeObject(
              {{"agents",
                JSON(makeObject(
                    {{"tester",
                      JSON(makeObject({{"tools", JSON(makeObject({{"search_meetings", true},
                                                                  {"read_notes", true},
                                                                  {"read_transcripts",
                                                                   caller.transcripts}}))},
                                       {"scope", caller.scope},
                                       {"hide_private", caller.hidePrivate}}))}}))}}))));
    // The cloud is switched off, so results come from the local sources only.
    write("mcp-config.json",
          writeJSON(JSON(makeObject(
              {{"sources", JSON(sources_)},
               {"cloud", JSON(makeObject({{"enabled", false}}))},
               {"clients", JSON(makeObject({{"tester", stringArray(caller.allowed)}}))}}))));
    // Only the first call builds these; later calls reuse the same Index and Store.
    if (!index) {
      index = std::make_shared<Index>(config());
      store = std::make_shared<Store>(index);
    }
    ServerServices services;
    services.index = index;
    services.store = store;
    // A fresh Server for each call, for client tester, with a callback that ignores everything;
    // the notifications it collects are dropped.
    Server server(config(), std::string("tester"), false, services, [](const std::string&) {});
    std::vector<std::string> notifications;
    JSONObject reply = server.handleToolsCall(
        makeObject({{"name", tool}, {"arguments", JSON(std::move(args))}}), notifications);
    // structuredContent is preferred. Otherwise the text of the first content item is returned,
    // which is how a tool error reaches the test, and a null JSON when content is missing or
    // empty.
    if (const JSON* structured = reply.get("structuredContent")) return *structured;
    const JSONArray* content = reply.arrayValue("content");
    return content && !content->empty() ? *(*content)[0].member("text") : JSON();
  }

  std::shared_ptr<Index> index;
  std::shared_ptr<Store> store;

 private:
  fs::path root_;
  JSONArray sources_;
};

// The "id" (or another member) of every element of a result array.
inline std::vector<std::string> column(const JSON& result, const char* array,
                                       const char* member = "id") {
  std::vector<std::string> out;
  const JSON* rows = result.member(array);
  // A missing member or one that is not an array gives an empty vector.
  if (!rows || !rows->asArray()) return out;
  for (const JSON& row : *rows->asArray()) {
    const JSON* v = row.member(member);
    out.push_back(v && v->asString() ? *v->asString() : v ? writeJSON(*v) : "<none>");
  }
  return out;
}

inline std::string text(const JSON& result, const char* member) {
  const JSON* v = result.member(member);
  // Empty when the member is missing or is not a string.
  return v && v->asString() ? *v->asString() : "";
}

}  // namespace velto::testing
