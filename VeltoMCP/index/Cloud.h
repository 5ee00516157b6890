#pragma once
// The notes server's web meetings client: the connection key and its commands,
// the requests to the web service, the sync of the web rows with their cache
// file, and the conversion of web meetings into meeting records. Everything runs
// on the server's one thread, except the sync, which the index may run on a worker of its
// own; every request blocks its thread for at most its time limit.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/Config.h"
#include "json/Json.h"
#include "json/Meeting.h"
#include "services/CloudCommand.h"
#include "web/HTTPFetcher.h"
#include "web/WebService.h"

namespace velto {

// kind is one of "setup", "auth", "busy", "server", "offline"; what() is the
// complete text for the person or the AI client.
class CloudError : public std::runtime_error {
 public:
  CloudError(std::string kind, const std::string& message)
      : std::runtime_error(message), kind_(std::move(kind)) {}
  const std::string& kind() const { return kind_; }
  std::string message() const { return what(); }

 private:
  std::string kind_;
};

// One web meeting as the index keeps it. applied is the index's marker of how
// this revision is represented in it; none for a freshly fetched row.
struct CloudRow {
  std::string rev;
  Meeting meeting;
  std::optional<std::string> applied;
  friend bool operator==(const CloudRow&, const CloudRow&) = default;
};

// Web meeting id (lower-case UUID) to row; iteration runs in ascending id order.
using CloudRows = std::map<std::string, CloudRow>;

// What a refresh made of a web meeting's revision: an entry of its own, or its notes merged
// into the local meeting it was uploaded from. The cache keeps it as a marker text,
// "<rev>|cloud" or "<rev>|local:<path>".
enum class AppliedAs { WebMeeting, MergedIntoLocal };

struct AppliedMark {
  AppliedAs as;
  std::string rev;
  std::string localPath;  // with MergedIntoLocal
};

std::string appliedMarker(const AppliedMark& mark);
// None for a text that is no marker.
std::optional<AppliedMark> readAppliedMarker(const std::string& marker);

// The outcome of one sync of the web meetings, and what the index made of it.
struct WebStatus {
  bool connected = false;
  bool ok = false;
  std::string at;  // when, in UTC
  // With a finished sync: meetings listed as done, fetched now, and listed but unfinished.
  std::optional<int64_t> meetings;
  std::optional<int64_t> downloaded;
  std::optional<int64_t> unfinished;
  std::optional<std::string> kind;  // a failed sync's CloudError kind
  std::optional<std::string> note;
  std::optional<std::string> warning;
  // The key was refused: the rows were dropped, and so is the cache.
  bool forget = false;
  // A sync runs in the background; the other members describe the last one that ended.
  bool syncing = false;
  // The rows may be indexed although the sync did not end well: they are the last synced
  // ones, or those of the cache while the first sync runs, or what a sync cut by its time
  // limit brought on top of them. Not part of the JSON form.
  bool rowsUsable = false;
  // Set by the index: web meetings indexed on their own, and merged into local ones.
  std::optional<int64_t> indexed;
  std::optional<int64_t> mergedIntoLocal;

  // Its JSON form, as the read tools and the start-up summary show it.
  JSONObject toJSON() const;
  operator JSONObject() const { return toJSON(); }
};

struct ConnectionKey {
  std::optional<std::string> key;
  std::string text;  // the key's source with a key, else why there is none
};

// The listed web meeting summaries. complete is false when the listing
// stopped at its page limit, so meetings beyond it were not seen.
struct WebListing {
  std::vector<JSONObject> meetings;
  bool complete = true;
  bool outOfTime = false;  // it stopped because the sync's time budget was spent
};

inline constexpr std::string_view kConnectionKeyPrefix = "velto_mcp_";
inline constexpr std::string_view kKeyFileName = "cloud-token";
inline constexpr std::string_view kCloudCacheFileName = "velto-mcp-cloud-cache.json";
inline constexpr int kListingPageSize = 500;
inline constexpr int kListingPageLimit = 20;
inline constexpr size_t kFetchBatchSize = 50;
// No byte for this long ends a request; the whole request may take at most the
// total, so a peer that trickles bytes cannot hold the server's one thread.
inline constexpr std::chrono::seconds kWebIdleTimeout{10};
inline constexpr std::chrono::seconds kWebTotalTimeout{20};
// One sync, all its requests together, stops after this long and keeps what it fetched;
// the rest comes at the next sync.
inline constexpr std::chrono::seconds kWebSyncBudget{60};

bool isConnectionKey(std::string_view text);
bool isWebMeetingId(std::string_view text);

class Cloud {
 public:
  // The server passes the fetcher main.cpp chose; without one the client sends through
  // libcurl.
  explicit Cloud(Config config, std::shared_ptr<HTTPFetcher> fetcher = nullptr);

  const Config& config() const { return config_; }
  std::filesystem::path keyFile() const;
  std::filesystem::path cacheFile() const;

  // connect, disconnect, or anything else for status; prints to out, one line
  // a text; returns the exit status (0 or 1).
  int runCloudCommand(const std::string& action, const KeyReader& readKey, std::ostream& out);

  ConnectionKey loadConnectionKey() const;
  // Throws std::filesystem::filesystem_error; leaves no temporary file behind.
  std::filesystem::path saveConnectionKey(const std::string& key) const;

  // mcpConfig is the content of mcp-config.json. Throws CloudError.
  std::string apiBase(const JSONObject& mcpConfig) const;
  JSONObject getJSON(const JSONObject& mcpConfig, const std::string& key, const std::string& path,
                     const QueryItems& query);
  WebListing listWebMeetings(const JSONObject& mcpConfig, const std::string& key);
  std::vector<JSONObject> fetchWebMeetings(const JSONObject& mcpConfig, const std::string& key,
                                           const std::vector<std::string>& ids);

  // The index's seam, once per refresh: syncWebMeetings on its rows, then
  // mergeWebNotes for each uploaded local meeting that has a row, then
  // saveCloudCache; loadCloudCache once when the index is made.
  // Brings rows up to date with the web service. Never throws.
  WebStatus syncWebMeetings(CloudRows& rows, const JSONObject& mcpConfig, Clock::time_point now);

  // What the sync would answer without asking the web service (web meetings turned off, no
  // usable key), with the rows changed as that sync would; none when it must ask.
  std::optional<WebStatus> settledWithoutNetwork(CloudRows& rows, const JSONObject& mcpConfig,
                                                 Clock::time_point now) const;

  // Ends a running sync soon, from any thread: its request stops and no other starts.
  void stop() { stopping_ = true; }

  // The sync's budget is measured on this clock; tests move it.
  std::function<std::chrono::steady_clock::time_point()> steadyNow = std::chrono::steady_clock::now;
  std::chrono::milliseconds syncBudget = kWebSyncBudget;
  // A longer answer fails its request; far above the largest real one.
  size_t maxAnswerBytes = HTTPRequest().maxBodyBytes;

 private:
  bool budgetSpent() const;

  Config config_;
  std::shared_ptr<HTTPFetcher> fetcher_;
  // Set while a sync runs: requests end by then, and no new one starts after it.
  std::optional<std::chrono::steady_clock::time_point> syncDeadline_;
  // A request whose time-out the deadline set ended by that time-out: the limit is reached,
  // even where steadyNow, read a moment later, is still a little short of it.
  bool deadlineEndedARequest_ = false;
  std::atomic<bool> stopping_ = false;
};

// Gives an uploaded local meeting the user notes, and where it has none the
// summary and quotes, of its web meeting.
void mergeWebNotes(Meeting& local, const Meeting& web);

CloudRows loadCloudCache(const std::filesystem::path& file);
// Failures are dropped: the next refresh writes again.
void saveCloudCache(const CloudRows& rows, const std::filesystem::path& file);

Meeting meetingFromWeb(const JSONObject& web);
std::optional<std::string> parseWebDate(const std::string& text);

// The key commands as the command line runs them: a client over `fetcher`, texts on
// standard output. Bound to a fetcher, it fits CloudCommandRunner.
int runCloudCommand(const std::string& action, const Config& config, const KeyReader& readKey,
                    std::shared_ptr<HTTPFetcher> fetcher);

}  // namespace velto
