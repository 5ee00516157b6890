// The meeting index on a generated corpus of recordings, mixed Chinese and English, each
// figure beside a reference measured in the same run. Not a test; run by hand:
//   build/bench/index/velto_index_bench [meetings=5000] [lines=1000] [folder]
// The folder (default: a new one under /tmp) is removed afterwards unless it was given.
#include <malloc.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "../support/NotesCorpus.h"
#include "index/Index.h"
#include "index/Sources.h"
#include "index/Store.h"

namespace fs = std::filesystem;
using bench::Corpus;
using bench::kRare;
using velto::JSON;
using velto::JSONObject;

namespace {

double seconds(const std::function<void()>& run) {
  auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of a few runs, so one disturbed run does not decide.
double best(int runs, const std::function<void()>& run) {
  double b = 1e100;
  for (int i = 0; i < runs; ++i) b = std::min(b, seconds(run));
  return b;
}

long statusKB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}

double shell(const std::string& command) {
  return best(3, [&] {
    if (std::system((command + " >/dev/null 2>&1").c_str()) < 0) std::perror("system");
  });
}

void row(const std::string& what, double ours, const std::string& reference, double ref) {
  if (reference.empty()) {
    std::printf("%-44s %10.1f ms\n", what.c_str(), ours * 1e3);
    return;
  }
  std::printf("%-44s %10.1f ms   %-36s %10.1f ms   %5.2fx\n", what.c_str(), ours * 1e3,
              reference.c_str(), ref * 1e3, ours / ref);
}

}  // namespace

int main(int argc, char** argv) {
  const int meetings = argc > 1 ? std::atoi(argv[1]) : 5000;
  const int lines = argc > 2 ? std::atoi(argv[2]) : 1000;
  const bool ownFolder = argc <= 3;
  fs::path root =
      ownFolder ? fs::temp_directory_path() / ("velto-index-bench-" + std::to_string(::getpid()))
                : fs::path(argv[3]);
  std::printf("corpus: %d meetings x %d lines in %s\n", meetings, lines, root.c_str());
  Corpus corpus;
  double generated = seconds([&] { corpus = bench::generate(root, meetings, lines); });
  std::printf("generated in %.1f s: notes.json %.1f MB, plain text %.1f MB\n\n", generated,
              corpus.jsonBytes / 1e6, corpus.textBytes / 1e6);
  const long rssBefore = statusKB("VmRSS:");

  velto::Config config{root, {{"QUILLSTEAD_HOME", root.string()}}};
  JSONObject mcp =
      velto::makeObject({{"sources", JSON(velto::JSONArray{JSON(velto::makeObject(
                                         {{"type", "recordings"},
                                          {"glob", (root / "recordings/*/notes.json").string()},
                                          {"visibility", "work"}}))})},
                         {"cloud", JSON(velto::makeObject({{"enabled", false}}))}});
  std::ofstream(root / "mcp-config.json") << velto::writeJSON(JSON(mcp));

  auto index = std::make_shared<velto::Index>(config);
  velto::BuildResult built;
  double cold = seconds([&] { built = index->refreshIndex(false, mcp, velto::Clock::now()); });
  // Hand back what the readers' parsing left free, so resident memory shows the index.
  ::malloc_trim(0);
  const long rssAfter = statusKB("VmRSS:");
  const double heapInUse = static_cast<double>(::mallinfo2().uordblks + ::mallinfo2().hblkhd);
  // Reference: only reading and parsing the same files, no index.
  std::vector<std::string> files =
      velto::Sources::globPaths((root / "recordings/*/notes.json").string());
  double parseOnly = seconds([&] {
    for (const std::string& f : files) {
      std::ifstream in(f, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (!velto::parseJSON(bytes)) std::abort();
    }
  });
  row("cold index build (" + std::to_string(built.meetings) + " meetings)", cold,
      "read + parse the notes.json files", parseOnly);

  // A server refreshes minutes after the files last changed; a folder changed within the
  // last two seconds is looked into again, so the corpus is given that long to settle.
  ::sleep(3);
  double warm = best(3, [&] { index->refreshIndex(false, mcp, velto::Clock::now()); });
  double statOnly = best(3, [&] {
    struct stat info {};
    for (const std::string& f :
         velto::Sources::globPaths((root / "recordings/*/notes.json").string())) {
      ::stat(f.c_str(), &info);
    }
  });
  row("refresh, nothing changed", warm, "glob + stat every notes.json", statOnly);

  velto::Store store(index);
  velto::Access access;
  access.allowed = {"private", "work", "shared"};
  access.scope = "all";
  access.hidePrivate = false;
  access.isAgent = true;
  double list =
      best(5, [&] { store.listMeetings(access, velto::ListMeetingsArguments{.limit = 20}); });
  double ls = shell("ls " + (root / "recordings").string());
  row("list_meetings (limit 20)", list, "ls of the recordings folder", ls);

  const fs::path text = root / "text";
  struct Query {
    const char* name;
    std::string query;
    std::string rg;
  };
  for (const Query& q :
       {Query{"search rare word", kRare, "rg -F -j1 -i -c " + kRare + " " + text.string()},
        Query{"search common word", "project", "rg -F -j1 -i -c project " + text.string()},
        Query{"search 2-character Chinese word", "预算",
              "rg -F -j1 -c -e 预算 -e 預算 " + text.string()}}) {
    size_t hits = 0;
    double ours = best(3, [&] {
      JSON r = store.searchTranscripts(access,
                                       velto::SearchTranscriptsArguments{
                                           .query = q.query, .limit = 20, .readTranscripts = true});
      hits = static_cast<size_t>(*r.member("count")->asInt());
    });
    // The most hits a call may ask for: fewer older meetings are skipped.
    double full = best(3, [&] {
      store.searchTranscripts(access, velto::SearchTranscriptsArguments{
                                          .query = q.query, .limit = 200, .readTranscripts = true});
    });
    row(std::string(q.name) + " (" + std::to_string(hits) + " hits)", ours,
        "rg -F -j1 over the plain text files", shell(q.rg));
    row(std::string(q.name) + ", limit 200", full, "", 0);
  }

  // Every figure in MB of 10^6 bytes, as the corpus sizes.
  auto mb = [](long kb) { return kb * 1024.0 / 1e6; };
  std::printf(
      "\nmemory: resident before index %.1f MB, after %.1f MB (index ~%.1f MB), peak %.1f MB\n",
      mb(rssBefore), mb(rssAfter), mb(rssAfter - rssBefore), mb(statusKB("VmHWM:")));
  std::printf("heap in use after the build %.1f MB\n", heapInUse / 1e6);
  size_t lineBytes = 0;
  for (const auto& [id, e] : index->entries)
    lineBytes += e.transcript ? e.transcript->memoryBytes() : 0;
  std::printf("transcript storage %.1f MB for %.1f MB of line text (notes.json %.1f MB)\n",
              lineBytes / 1e6, corpus.textBytes / 1e6, corpus.jsonBytes / 1e6);
  std::printf("index resident memory / line text: %.2fx\n",
              (rssAfter - rssBefore) * 1024.0 / static_cast<double>(corpus.textBytes));
  if (ownFolder) fs::remove_all(root);
  return 0;
}
