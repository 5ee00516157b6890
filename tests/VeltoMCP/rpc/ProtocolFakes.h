// Recording fakes for the services the server reaches.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "../TempHome.h"
#include "../TestFiles.h"
#include "json/Config.h"
#include "services/Services.h"
#include "services/StoreError.h"

namespace velto::testing {

// refreshIndex answers with `next` and counts calls in an atomic, because refreshes run on another
// thread than the test.
struct FakeIndex final : IndexService {
  BuildResult next;
  std::atomic<int> refreshes = 0;
  std::vector<std::string> ids;
  std::vector<std::string> names;
  // Runs at the start of each refresh, on the thread that refreshes: a test holds it here.
  std::function<void()> hold;
  BuildResult refreshIndex(bool, const JSONObject&, Clock::time_point) override {
    if (hold) hold();
    // The count goes up only after hold returns, so a refresh held by a test is not counted yet.
    ++refreshes;
    return next;
  }
  // Linear search over ids; a meeting counts as indexed only if a test put its id there.
  bool hasMeeting(const std::string& id) const override {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }
  std::vector<std::string> peopleNames() const override { return names; }
  // Atomic because a test sets it while the server's refresh thread may read it.
  std::atomic<bool> syncEnded = false;
  bool webSyncEnded() const override { return syncEnded; }
};

// Records each call as one text and answers from `answer`.
struct FakeStore final : StoreService {
  std::vector<std::string> calls;
  // How many refreshes the index had finished when each read began.
  std::function<int()> indexRefreshes;
  // Filled only by listMeetings and only when indexRefreshes is set.
  std::vector<int> refreshesSeen;
  std::vector<Access> accesses;
  // By default every read answers an object with an empty meetings list.
  JSON answer = JSON(makeObject({{"meetings", JSON(JSONArray{})}}));
  // When false, visibleMeeting throws a lookup StoreError, as for a meeting the client may not
  // see.
  bool visible = true;

  // Absent values print as "-", so each call text keeps a fixed number of fields.
  static std::string opt(const OptText& t) { return t ? *t : "-"; }
  template <class T>
  static std::string optNum(const std::optional<T>& n) {
    // Numbers go through writeJSON, so a double 30 reads "30.0" while an integer 20 reads "20".
    return n ? writeJSON(JSON(*n)) : "-";
  }

  JSON listMeetings(const Access& a, const ListMeetingsArguments& given) override {
    // The binding takes the members in declaration order: query, person, date_from, date_to,
    // limit.
    const auto& [q, p, f, t, limit] = given;
    if (indexRefreshes) refreshesSeen.push_back(indexRefreshes());
    accesses.push_back(a);
    calls.push_back("list " + opt(q) + " " + opt(p) + " " + opt(f) + " " + opt(t) + " " +
                    optNum(limit));
    return answer;
  }
  JSON getMeeting(const Access& a, const GetMeetingArguments& given) override {
    const auto& [id, sections] = given;
    accesses.push_back(a);
    calls.push_back("meeting " + id + " " +
                    (sections ? writeJSON(stringArray(*sections)) : std::string("-")));
    return answer;
  }
  JSON searchTranscripts(const Access& a, const SearchTranscriptsArguments& given) override {
    // The two booleans print as digest/nodigest and full/short, so one call text shows both
    // defaults.
    const auto& [q, s, f, t, limit, digest, full] = given;
    accesses.push_back(a);
    calls.push_back("search " + q + " " + opt(s) + " " + opt(f) + " " + opt(t) + " " +
                    optNum(limit) + " " + (digest ? "digest" : "nodigest") + " " +
                    (full ? "full" : "short"));
    return answer;
  }
  JSON getTranscript(const Access& a, const GetTranscriptArguments& given) override {
    const auto& [id, from, to, limit] = given;
    accesses.push_back(a);
    calls.push_back("transcript " + id + " " + optNum(from) + " " + optNum(to) + " " +
                    optNum(limit));
    return answer;
  }
  JSON getPerson(const Access& a, const GetPersonArguments& given) override {
    const auto& [name, f, t] = given;
    accesses.push_back(a);
    calls.push_back("person " + name + " " + opt(f) + " " + opt(t));
    return answer;
  }
  // Records the check before maybe throwing, so a refused check still appears in calls.
  void visibleMeeting(const Access&, const std::string& id) override {
    calls.push_back("visible " + id);
    if (!visible) {
      throw StoreError::lookup("No meeting with id '" + id + "' is available to this client.");
    }
  }
};

struct FakeTerms final : TermsService {
  std::vector<std::string> calls;
  JSON addTerm(const OptText& wrong, const OptText& right, const OptText& tier,
               const OptText& agent, const std::vector<std::string>& names) override {
    // The names list is written as a JSON array exactly as passed, duplicates included.
    calls.push_back(wrong.value_or("-") + " " + right.value_or("-") + " " + tier.value_or("-") +
                    " " + agent.value_or("-") + " " + writeJSON(stringArray(names)));
    return JSON(makeObject({{"ok", true}}));
  }
};

// processRecording and getJob both answer the same `job` value, which a test may replace.
struct FakeJobs final : JobsService {
  std::vector<std::string> calls;
  JSON job = JSON(makeObject({{"job_id", "job-1"}, {"state", "running"}}));
  JSON processRecording(const std::string& path, const OptText& language, const OptText& title,
                        const OptText& agent, Clock::time_point) override {
    calls.push_back("process " + path + " " + language.value_or("-") + " " + title.value_or("-") +
                    " " + agent.value_or("-"));
    return job;
  }
  JSON getJob(const std::string& id, const std::vector<std::string>& allowed,
              const std::function<int64_t()>&,
              const std::function<bool(const std::string&)>&) override {
    // Records the allowed list passed in; the two callbacks are ignored.
    calls.push_back("job " + id + " " + writeJSON(stringArray(allowed)));
    return job;
  }
};

struct FakeAdmin final : AdminStatsService {
  std::vector<std::optional<int64_t>> calls;
  JSON fetchAdminStats(std::optional<int64_t> days) override {
    // Records the days argument exactly as the server passes it.
    calls.push_back(days);
    return JSON(makeObject({{"users", 3}}));
  }
};

}  // namespace velto::testing
