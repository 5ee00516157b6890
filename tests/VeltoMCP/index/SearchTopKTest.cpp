// The transcript search narrows lines with a whole-meeting scan, keeps only the best hits
// and stops at older meetings once it has enough; its hits must be exactly those of a
// plain scan of every line, sorted and cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

#include "ToolHome.h"
#include "base/TextNorm.h"

namespace velto::testing {
namespace {

// Reference search. A line matches when, for every query word, the word or one of its
// searchVariants occurs in the ASCII-lowercased text. Hits sort with dated meetings first and
// newest date first, then by line start time, entry order and line index, and are cut to limit as
// "id@index".
std::vector<std::string> plainSearch(const Index& index, const std::vector<std::string>& words,
                                     const std::optional<std::string>& dateFrom, size_t limit) {
  struct Found {
    const IndexEntry* e;
    double t;
    size_t i;
  };
  std::vector<Found> found;
  for (const auto& [id, e] : index.entries) {
    // With a dateFrom, undated meetings are skipped, and so are meetings whose date compares as a
    // string below it.
    if (dateFrom && (!e.meeting.date || *e.meeting.date < *dateFrom)) continue;
    Meeting m = e.fullMeeting();
    for (size_t i = 0; i < m.lines.size(); ++i) {
      std::string lower = asciiLowercased(m.lines[i].text);
      bool all = std::all_of(words.begin(), words.end(), [&](const std::string& w) {
        for (const std::string& v : searchVariants(w)) {
          if (lower.find(asciiLowercased(v)) != std::string::npos) return true;
        }
        return false;
      });
      if (all) found.push_back({&e, m.lines[i].tStart, i});
    }
  }
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    const auto& da = a.e->meeting.date;
    const auto& db = b.e->meeting.date;
    // A dated hit always sorts before an undated one.
    if (da.has_value() != db.has_value()) return da.has_value();
    if (da && *da != *db) return *da > *db;
    // This is reached for two undated hits or two hits on the same day. For example, a line at t 2
    // in a later entry sorts before a line at t 5 in an earlier one.
    return std::tie(a.t, a.e->order, a.i) < std::tie(b.t, b.e->order, b.i);
  });
  std::vector<std::string> out;
  for (size_t k = 0; k < found.size() && k < limit; ++k) {
    out.push_back(found[k].e->meeting.id + "@" + std::to_string(found[k].i));
  }
  return out;
}

TEST(SearchTopK, GivesExactlyThePlainScansHits) {
  ToolHome home;
  // The fixed seed makes the same meetings on every run, so a failure can be repeated.
  std::mt19937 rng(99);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
  // The vocabulary mixes letter cases and CJK words in differing forms, so both lowercasing and
  // searchVariants affect which lines match.
  const std::vector<std::string> vocabulary = {"Alpha", "beta", "GAMMA", "預算", "预算表", "会议", "會議室", "delta"};
  for (int m = 0; m < 40; ++m) {
    std::vector<Line> lines;
    for (int l = 0; l < 30; ++l) {
      std::string text;
      for (int w = 0; w < 3; ++w) text += vocabulary[pick(static_cast<int>(vocabulary.size()))] + " ";
      // Times repeat and run backwards, so the time order and the line order differ.
      lines.push_back({"L" + std::to_string(l), static_cast<double>(pick(10)), "S", text});
    }
    // Few distinct days, so many meetings share one; every fifth is undated.
    std::string folder = "m" + std::to_string(m);
    // Dated meetings fall on one of three months and three days, nine days in all; m 0, 5, 10 and
    // so on have an empty start.
    std::string started = m % 5 == 0 ? "" : "2024-0" + std::to_string(1 + pick(3)) + "-1" + std::to_string(pick(3)) + "T10:00:00";
    home.meeting(folder, "M" + std::to_string(m), started, "work", {}, lines);
  }
  ASSERT_TRUE(home.call(Caller{}, "list_meetings").isObject());
  Access access;
  // The meetings are created with visibility "work", so allowing only "work" with scope "all" lets
  // the search see every meeting.
  access.allowed = {"work"};
  access.scope = "all";
  access.hidePrivate = false;
  access.isAgent = true;

  struct Case {
    std::string query;
    std::optional<std::string> dateFrom;
    int64_t limit;
  };
  // The cases cover a limit of 0 and a limit over 200, a limit of 1, a dateFrom cut, multi-word
  // queries across scripts, and "表", which appears only inside a longer word.
  for (const Case& c : {Case{"alpha", std::nullopt, 20}, Case{"alpha beta", std::nullopt, 200},
                        Case{"预算", std::nullopt, 7}, Case{"会议 gamma", std::nullopt, 50},
                        Case{"delta", "2024-02-11", 30}, Case{"beta", std::nullopt, 1},
                        Case{"表", std::nullopt, 200}, Case{"alpha", std::nullopt, 0},
                        Case{"alpha", std::nullopt, 500}}) {
    SCOPED_TRACE(c.query + " limit " + std::to_string(c.limit));
    JSON result = home.store->searchTranscripts(
        access, SearchTranscriptsArguments{.query = c.query,
                                           .dateFrom = c.dateFrom,
                                           .limit = c.limit,
                                           .includeDigest = false,
                                           .readTranscripts = true});
    std::vector<std::string> got;
    for (const JSON& h : *result.member("hits")->asArray()) {
      std::string line = text(h, "line_id");
      // "L12" becomes "12", matching the "id@index" form of plainSearch because line ids were
      // built from their index.
      got.push_back(text(h, "meeting_id") + "@" + line.substr(1));
    }
    // A limit of 0 expects 20 hits and larger limits are capped at 200. For example, 500 expects
    // 200 and 7 expects 7.
    std::vector<std::string> expected = plainSearch(*home.index, queryWords(c.query), c.dateFrom,
                                                    c.limit == 0 ? 20 : std::min<size_t>(c.limit, 200));
    // Each query must find something, so an empty search cannot pass by matching an empty
    // expectation.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(got, expected);
  }
}

}  // namespace
}  // namespace velto::testing
