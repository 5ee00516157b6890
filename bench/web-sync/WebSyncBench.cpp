// Syncs of the web meetings that their time limit cuts, one after another, as the notes server
// runs them, against a web service on 127.0.0.1 that answers each batch of full meetings slowly.
// Every sync must end as cut by its limit ("time_limit") and keep every meeting that came in
// time. The reference, from the same run: what the service sent before each sync's deadline,
// and the budget beside the time each sync took. Not a test; run by hand:
//   build/bench/web-sync/velto_web_sync_bench [syncs=100] [budget_ms=2500] [answer_ms=1000]
// Exits 1 when a sync ended otherwise or lost meetings that came in time.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "TestHttpServer.h"
#include "index/Cloud.h"

namespace fs = std::filesystem;
using quill::test::RecordedRequest;
using quill::test::ScriptedReply;
using quill::test::TestHttpServer;
using velto::JSON;
using velto::JSONArray;
using velto::JSONObject;
using SteadyTime = std::chrono::steady_clock::time_point;

namespace {

constexpr int kMeetings = 1000;  // two listing pages, 20 batches: far more than a budget fetches

std::string webId(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "aaaaaaaa-0000-4000-8000-%012d", n);
  return text;
}

double ms(std::chrono::steady_clock::duration span) {
  return std::chrono::duration<double, std::milli>(span).count();
}

// Per sync: the meetings the service sent in full answers, and when each answer left.
struct Sent {
  std::vector<std::pair<SteadyTime, int>> answers;
};

}  // namespace

int main(int argc, char** argv) {
  const int syncs = argc > 1 ? std::atoi(argv[1]) : 100;
  const auto budget = std::chrono::milliseconds(argc > 2 ? std::atol(argv[2]) : 2500);
  const auto answerTime = std::chrono::milliseconds(argc > 3 ? std::atol(argv[3]) : 1000);
  if (syncs < 1 || budget.count() < 1 || answerTime.count() < 0) {
    std::fprintf(stderr, "usage: %s [syncs=100] [budget_ms=2500] [answer_ms=1000]\n", argv[0]);
    return 2;
  }

  TestHttpServer service;
  std::mutex mutex;
  int current = 0;
  std::vector<Sent> sent(static_cast<size_t>(syncs));
  service.on("/api/mcp/meetings", [&](const RecordedRequest& request) {
    JSONArray page;
    if (auto ids = request.queryParam("ids")) {
      int sync = 0;
      {
        std::lock_guard lock(mutex);
        sync = current;
      }
      if (!service.pause(answerTime)) return ScriptedReply::dropped();
      for (size_t at = 0, end = 0; at < ids->size(); at = end + 1) {
        end = std::min(ids->find(',', at), ids->size());
        page.push_back(velto::makeObject({{"id", ids->substr(at, end - at)}, {"title", "Web"}}));
      }
      std::lock_guard lock(mutex);
      sent[static_cast<size_t>(sync)].answers.emplace_back(std::chrono::steady_clock::now(),
                                                           static_cast<int>(page.size()));
    } else {
      const int offset = std::stoi(request.queryParam("offset").value_or("0"));
      const int limit = std::stoi(request.queryParam("limit").value_or("0"));
      for (int i = offset; i < std::min(kMeetings, offset + limit); ++i)
        page.push_back(velto::makeObject({{"id", webId(i)}, {"rev", "r1"}}));
    }
    return ScriptedReply::json(velto::writeJSON(velto::makeObject({{"meetings", page}})));
  });

  char pattern[] = "/tmp/velto-web-sync-bench-XXXXXX";
  const fs::path home = ::mkdtemp(pattern);
  {
    std::ofstream key(home / "cloud-token");
    key << "velto_mcp_" << std::string(40, 'A') << "b-_\n";
  }
  fs::permissions(home / "cloud-token", fs::perms::owner_read | fs::perms::owner_write);
  velto::Config config;
  config.home = home;
  config.env["VELTO_API_BASE"] = service.baseUrl();
  velto::Cloud cloud(config);
  cloud.syncBudget = budget;

  std::map<std::string, int> kinds;
  int keptAll = 0;
  int64_t keptTotal = 0, sentTotal = 0;
  int64_t keptLeast = INT64_MAX, keptMost = 0, sentLeast = INT64_MAX, sentMost = 0;
  std::vector<double> took;
  std::vector<std::string> failures;
  for (int n = 0; n < syncs; ++n) {
    {
      std::lock_guard lock(mutex);
      current = n;
    }
    velto::CloudRows rows;
    const SteadyTime started = std::chrono::steady_clock::now();
    const velto::WebStatus status = cloud.syncWebMeetings(rows, {}, velto::Clock::now());
    const SteadyTime ended = std::chrono::steady_clock::now();
    took.push_back(ms(ended - started));
    const std::string kind = status.kind.value_or(status.ok ? "ok" : "none");
    ++kinds[kind];
    // Sent in time: answers that left before the deadline, which the sync set just after
    // `started`.
    int64_t sentInTime = 0;
    {
      std::lock_guard lock(mutex);
      for (const auto& [when, count] : sent[static_cast<size_t>(n)].answers)
        if (when < started + budget) sentInTime += count;
    }
    const auto kept = static_cast<int64_t>(rows.size());
    keptTotal += kept;
    sentTotal += sentInTime;
    keptLeast = std::min(keptLeast, kept);
    keptMost = std::max(keptMost, kept);
    sentLeast = std::min(sentLeast, sentInTime);
    sentMost = std::max(sentMost, sentInTime);
    const bool keptEverything = kind == "time_limit" && kept > 0 &&
                                kept == status.downloaded.value_or(-1) && kept >= sentInTime;
    if (keptEverything)
      ++keptAll;
    else
      failures.push_back("sync " + std::to_string(n + 1) + ": kind " + kind + ", kept " +
                         std::to_string(kept) + " of " + std::to_string(sentInTime) +
                         " sent in time: " + status.warning.value_or(""));
  }
  fs::remove_all(home);

  std::sort(took.begin(), took.end());
  std::printf("web sync cut by its time limit: %d syncs in a row, budget %lld ms, each batch of "
              "50 answered in %lld ms, %d meetings listed\n",
              syncs, static_cast<long long>(budget.count()),
              static_cast<long long>(answerTime.count()), kMeetings);
  std::printf("ended as:");
  for (const auto& [kind, count] : kinds) std::printf(" %s %d", kind.c_str(), count);
  std::printf(" (of %d)\n", syncs);
  std::printf("meetings kept: %lld in all, %lld to %lld a sync; reference, sent by the service "
              "before the deadline: %lld in all, %lld to %lld a sync\n",
              static_cast<long long>(keptTotal), static_cast<long long>(keptLeast),
              static_cast<long long>(keptMost), static_cast<long long>(sentTotal),
              static_cast<long long>(sentLeast), static_cast<long long>(sentMost));
  std::printf("syncs that ended \"time_limit\" and kept every meeting sent in time: %d of %d\n",
              keptAll, syncs);
  std::printf("sync time: median %.1f ms, longest %.1f ms; reference, the budget: %lld ms\n",
              took[took.size() / 2], took.back(), static_cast<long long>(budget.count()));
  for (const std::string& failure : failures) std::printf("  %s\n", failure.c_str());
  return keptAll == syncs ? 0 : 1;
}
