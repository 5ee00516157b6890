// The generated corpus the notes-server benchmarks share: meetings of mixed Chinese and
// English lines as recordings/<folder>/notes.json, and the same lines as plain text under
// text/ for the reference tools. Deterministic for a given size.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace bench {

namespace fs = std::filesystem;

// Word pool for English words; zipf favours low indexes, so the words near the front of each pool
// show up far more often than those at the end.
inline const char* kEnglish[] = {
    "project",  "the",      "team",    "we",      "should",   "review",   "budget",   "launch",
    "customer", "design",   "meeting", "next",    "week",     "plan",     "issue",    "deadline",
    "data",     "model",    "server",  "release", "feedback", "market",   "sales",    "support",
    "quality",  "test",     "version", "update",  "question", "answer",   "risk",     "cost",
    "time",     "schedule", "goal",    "report",  "metric",   "user",     "account",  "contract",
    "partner",  "office",   "hiring",  "roadmap", "sprint",   "priority", "decision", "option",
    "proposal", "summary"};
inline const char* kChinese[] = {"我们", "项目", "客户", "会议", "时间", "问题", "设计", "市场",
                                 "产品", "团队", "下周", "数据", "质量", "测试", "版本", "更新",
                                 "风险", "成本", "计划", "目标", "报告", "用户", "合同", "伙伴",
                                 "办公", "招聘", "决定", "方案", "总结", "发布", "预算"};
// Both counts come from the array sizes, so adding or removing pool words changes the range zipf
// draws from with no other edit.
inline constexpr int kEnglishCount = sizeof kEnglish / sizeof *kEnglish;
inline constexpr int kChineseCount = sizeof kChinese / sizeof *kChinese;
// Added to at most five lines in the whole corpus, so a search for it has only a handful of hits.
inline const std::string kRare = "zyxquorum";

// Byte totals of every notes.json and every .txt written, summed over all meetings.
struct Corpus {
  size_t jsonBytes = 0;
  size_t textBytes = 0;
};

// One generator with fixed seed 7 is drawn from in a fixed order, so the same meetings and lines
// always give the same files.
inline Corpus generate(const fs::path& root, int meetings, int lines) {
  std::mt19937 rng(7);
  // Zipf-like: low indexes far more often.
  auto zipf = [&](int n) {
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    // u in [0,1) gives pow(n+1,u) in [1,n+1), so the index lands in 0..n-1 and min only guards the
    // top. With n=50, u=0.5 gives 7.14 and index 6; about half of all draws fall in indexes 0 to
    // 6.
    return std::min(n - 1, static_cast<int>(std::pow(n + 1.0, u)) - 1);
  };
  Corpus corpus;
  fs::create_directories(root / "text");
  // Caps the rare word at five lines over the whole run.
  int rareLeft = 5;
  for (int m = 0; m < meetings; ++m) {
    char folder[64];
    int day = m % 2000;
    // Months of 28 days and years of 336 keep every date valid. For m=400: year 2021, month 3, day
    // 9. Dates repeat every 2000 meetings, but the meeting number in the name keeps folders apart.
    int year = 2020 + day / 336, month = 1 + (day % 336) / 28, dom = 1 + day % 28;
    std::snprintf(folder, sizeof folder, "%04d-%02d-%02d-meeting-%05d", year, month, dom, m);
    fs::create_directories(root / "recordings" / folder);
    std::string json =
        "{\"speakers\":{\"S0\":\"Ann\",\"S1\":\"Bo\",\"S2\":\"Chen "
        "Wei\",\"S3\":\"王芳\",\"S4\":\"Dara\"},\"lines\":[";
    std::string text;
    for (int l = 0; l < lines; ++l) {
      std::string line;
      // Three lines in ten are Chinese lines, where eight words in ten are Chinese; English lines
      // get one Chinese word in ten.
      bool chinese = std::uniform_int_distribution<int>(0, 9)(rng) < 3;
      int words = std::uniform_int_distribution<int>(8, 14)(rng);
      for (int w = 0; w < words; ++w) {
        bool zh = chinese ? std::uniform_int_distribution<int>(0, 9)(rng) < 8
                          : std::uniform_int_distribution<int>(0, 9)(rng) < 1;
        std::string word = zh ? kChinese[zipf(kChineseCount)] : kEnglish[zipf(kEnglishCount)];
        // Only an English first word is capitalized; this relies on every English pool word
        // starting with a lowercase letter.
        if (w == 0 && !zh) word[0] = static_cast<char>(word[0] - 'a' + 'A');
        // Chinese words in a Chinese line join with no space; every other word after the first
        // gets one.
        if (!line.empty() && !(zh && chinese)) line += ' ';
        line += word;
      }
      // The rare word goes into the middle line of every (meetings/5+1)-th meeting. With 100
      // meetings the step is 21, hitting meetings 0, 21, 42, 63 and 84.
      if (rareLeft > 0 && m % (meetings / 5 + 1) == 0 && l == lines / 2) {
        line += " " + kRare;
        --rareLeft;
      }
      char head[96];
      // Every record but the first is preceded by a comma. Each line spans 3 s, and speakers cycle
      // S0 to S4, matching the five in the header. For l=6: id L7, 18 to 21, S1.
      std::snprintf(head, sizeof head,
                    "%s{\"id\":\"L%d\",\"t_start\":%d,\"t_end\":%d,\"speaker\":\"S%d\",\"text\":\"",
                    l ? "," : "", l + 1, l * 3, l * 3 + 3, l % 5);
      json += head;
      // Lines go into the JSON unescaped; the pool words and kRare hold no quote or backslash, so
      // the string stays well formed.
      json += line;
      json += "\"}";
      text += line;
      text += '\n';
    }
    json += "],\"notes\":{\"verdict\":\"Meeting " + std::to_string(m) + "\"}}";
    // Binary mode writes '\n' unchanged, so the file sizes match the byte totals.
    std::ofstream(root / "recordings" / folder / "notes.json", std::ios::binary) << json;
    std::ofstream(root / "text" / (std::string(folder) + ".txt"), std::ios::binary) << text;
    corpus.jsonBytes += json.size();
    corpus.textBytes += text.size();
  }
  return corpus;
}

}  // namespace bench
