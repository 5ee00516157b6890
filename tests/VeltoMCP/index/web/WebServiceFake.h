/*
 * Keeps pairs of summary and full meeting, a list of withheld ids and an optional failure, all
 * under mutex_. Every request to the route goes through answer(). A set failure answers
 * everything; a request with "ids" gets the stored full meetings in the order asked, minus
 * withheld ones; any other request gets the summaries from offset up to limit. WebTest wraps the
 * fake with a temporary data home and builds Config and Cloud objects aimed at it. Tests that put
 * their own handler on server can still hand requests back through answerFor.
 */
#pragma once
// The web meetings service as the notes server meets it, on 127.0.0.1: the
// "/api/mcp/meetings" listing (limit, offset) and the fetch by ids, over a
// list of summaries and full meetings the test controls, plus a failure to
// answer with instead.

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "../../TestFiles.h"
#include "TestHttpServer.h"
#include "index/Cloud.h"

namespace velto::testing {

using quill::test::RecordedRequest;
using quill::test::ScriptedReply;
using quill::test::TestHttpServer;

// The key ends in "b-_", so a lowercase letter, a hyphen and an underscore are part of the key the
// client sends.
inline const std::string kValidKey = "velto_mcp_" + std::string(40, 'A') + "b-_";

// %012d pads n to 12 digits, giving a 36-character id in UUID form; webId(1) ends in 000000000001,
// and the 40-byte buffer leaves room for the terminator.
inline std::string webId(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "aaaaaaaa-0000-4000-8000-%012d", n);
  return text;
}

class WebServiceFake {
 public:
  // Registers answer() for the route; tests that later call server.on for the same path stand in
  // for it.
  WebServiceFake() {
    server.on("/api/mcp/meetings",
              [this](const RecordedRequest& request) { return answer(request); });
  }

  // A finished meeting with this revision; its full object has a title and a summary.
  void put(const std::string& id, JSON rev, std::string status = "done") {
    // An existing id is replaced in place and keeps its place in the listing. A new id is
    // appended, so listing order is the order of first put.
    std::lock_guard lock(mutex_);
    for (auto& [entry, full] : meetings_) {
      if (*entry.stringValue("id") == id) {
        entry = summary(id, rev, status);
        full = fullMeeting(id, rev);
        return;
      }
    }
    meetings_.emplace_back(summary(id, rev, status), fullMeeting(id, rev));
  }
  void remove(const std::string& id) {
    std::lock_guard lock(mutex_);
    // Removes every pair whose summary carries this id.
    std::erase_if(meetings_, [&](const auto& m) { return *m.first.stringValue("id") == id; });
  }
  // Full meetings with these ids are left out of fetch answers.
  void withhold(std::string id) {
    std::lock_guard lock(mutex_);
    // Withheld ids are skipped only in fetch answers; listings still show them.
    withheld_.push_back(std::move(id));
  }
  void failWith(std::optional<ScriptedReply> reply) {
    std::lock_guard lock(mutex_);
    // nullopt clears the failure, and the stored meetings answer again.
    failure_ = std::move(reply);
  }

  // The answer this fake gives when no other handler stands in for it.
  ScriptedReply answerFor(const RecordedRequest& request) { return answer(request); }

  // Listings and fetches are told apart only by whether the request carried "ids".
  std::vector<RecordedRequest> listings() const { return matching(false); }
  std::vector<RecordedRequest> fetches() const { return matching(true); }
  std::string base() const { return server.baseUrl(); }

  TestHttpServer server;

 private:
  static JSONObject summary(const std::string& id, const JSON& rev, const std::string& status) {
    JSONObject entry = makeObject({{"id", id}, {"status", status}});
    // A null revision leaves "rev" out of the summary entirely; any other JSON value, false or 0
    // included, is sent as is.
    if (!rev.isNull()) entry.set("rev", rev);
    return entry;
  }
  static JSONObject fullMeeting(const std::string& id, const JSON& rev) {
    // The title ends with the id's last three characters and the revision's JSON text. For
    // example, webId(2) with revision 7 gives "Meeting 002 rev 7", so a refetch after a change
    // carries a different title.
    return makeObject(
        {{"id", id},
         {"title", "Meeting " + id.substr(id.size() - 3) + " rev " + writeJSON(rev)},
         {"started_at", "2026-03-07T10:00:00Z"},
         {"summary", "web summary of " + id},
         {"user_notes", "web user notes of " + id},
         {"transcript", JSONArray{makeObject({{"t", 0}, {"speaker", "Ana"}, {"text", "hello"}})}}});
  }

  ScriptedReply answer(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    // A set failure answers every request, listings and fetches alike, before any meeting is read.
    if (failure_) return *failure_;
    JSONArray out;
    if (auto ids = request.queryParam("ids")) {
      std::stringstream list(*ids);
      std::string id;
      // An asked id that matches no stored meeting adds nothing; an id asked twice is answered
      // twice.
      while (std::getline(list, id, ',')) {
        if (std::find(withheld_.begin(), withheld_.end(), id) != withheld_.end()) continue;
        for (const auto& [entry, full] : meetings_)
          if (*entry.stringValue("id") == id) out.push_back(full);
      }
    } else {
      // A missing limit counts as 0 and yields an empty page; a missing offset starts at the first
      // summary.
      const size_t limit = std::stoul(request.queryParam("limit").value_or("0"));
      const size_t offset = std::stoul(request.queryParam("offset").value_or("0"));
      // For example, with 1100 stored, offset 1000 and limit 500 cover indices 1000 to 1099: a
      // page of 100.
      for (size_t i = offset; i < meetings_.size() && i < offset + limit; ++i)
        out.push_back(meetings_[i].first);
    }
    return ScriptedReply::json(writeJSON(makeObject({{"meetings", out}})));
  }

  std::vector<RecordedRequest> matching(bool fetch) const {
    std::vector<RecordedRequest> out;
    // Only requests to the meetings path are looked at.
    for (auto& request : server.requestsTo("/api/mcp/meetings"))
      if (request.queryParam("ids").has_value() == fetch) out.push_back(request);
    return out;
  }

  // Locked by every member that reads or writes meetings_, withheld_ or failure_.
  mutable std::mutex mutex_;
  // Summary first, full meeting second; the vector's order is the listing order.
  std::vector<std::pair<JSONObject, JSONObject>> meetings_;
  std::vector<std::string> withheld_;
  std::optional<ScriptedReply> failure_;
};

// A fresh data home per test, removed afterwards.
class WebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velto-web-XXXXXX";
    // mkdtemp fills in the XXXXXX in place and returns that buffer, which home_ copies before the
    // buffer goes out of scope.
    home_ = mkdtemp(pattern);
  }
  // Removes the directory and every file the test wrote into it.
  void TearDown() override { std::filesystem::remove_all(home_); }

  Config config(Environment env = {}) const {
    Config c;
    c.home = home_;
    c.env = std::move(env);
    // The fake's base is filled in only when the test gave none, so a test can aim a Cloud
    // elsewhere.
    if (!c.env.contains("VELTO_API_BASE")) c.env["VELTO_API_BASE"] = web.base();
    return c;
  }
  Cloud cloud(Environment env = {}) const { return Cloud(config(std::move(env))); }
  std::filesystem::path keyFile() const { return home_ / "cloud-token"; }
  std::filesystem::path cacheFile() const { return home_ / "velto-mcp-cloud-cache.json"; }

  void writeKeyFile(const std::string& content, mode_t mode = 0600) const {
    // The file is written and closed before chmod, so its mode is exactly the one asked: 0600
    // unless given.
    std::ofstream(keyFile()) << content;
    chmod(keyFile().c_str(), mode);
  }
  static std::string read(const std::filesystem::path& file) {
    return velto::testing::readFile(file);
  }
  static mode_t mode(const std::filesystem::path& file) {
    struct stat info {};
    stat(file.c_str(), &info);
    // Only the permission bits are kept, for example 0600; a failed stat leaves info zeroed and
    // yields 0.
    return info.st_mode & 0777;
  }

  WebServiceFake web;
  std::filesystem::path home_;
};

}  // namespace velto::testing
