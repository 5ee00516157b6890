/*
 * Manages the link to web meetings: checking, loading, saving and removing the connection key, and
 * fetching the web service's meeting list page by page through an HTTPFetcher. The key comes from
 * VELTO_TOKEN when that is set and not blank, otherwise from a key file under config_.home that no
 * group or other user may read. getJSON sends each request through WebServiceClient, shortens its
 * total timeout to fit a sync deadline, and turns every failure into a CloudError with a kind and
 * a message for people. listWebMeetings loops over getJSON and uses budgetSpent to keep the pages
 * it already has, and runCloudCommand ties everything together for connect, disconnect and the
 * status check.
 */
#include "index/Cloud.h"
#include "base/Manuals.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>
#include <system_error>

#include "base/DataFile.h"
#include "base/Descriptors.h"
#include "base/Pattern.h"
#include "base/TextNorm.h"
#include "web/CurlFetcher.h"

namespace velto {
namespace fs = std::filesystem;

namespace {

// Appended to messages about a missing or bad key; manualPath makes the text name the place where
// the manual actually is.
std::string nextStep() {
  return "Next step: create a key on the web page 連接 AI and run `velto-mcp connect` (installed "
         "with Quillstead beside `quillstead`, see " +
         manualPath(kServerManual) + ")";
}

const Pattern& connectionKeyPattern() {
  // The prefix is pasted into the pattern as it is, so it must hold no regular-expression
  // metacharacters. It is followed by exactly 43 characters from A-Z, a-z, 0-9, '_' and '-'.
  static const Pattern pattern("^" + std::string(kConnectionKeyPrefix) + "[A-Za-z0-9_-]{43}$");
  return pattern;
}

const Pattern& uuidPattern() {
  // Lower case only; listWebMeetings lower-cases each id before testing it, so upper-case ids from
  // the service still pass.
  static const Pattern pattern("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
  return pattern;
}

std::string notAKeyText() {
  return "That is not a Velto connection key (it starts with " + std::string(kConnectionKeyPrefix) +
         "). Nothing saved. Copy it again from 連接 AI";
}

// A library's description of a failure may quote what the peer sent (a certificate's
// name, a header): shown as printable text, and not at any length.
std::string quotedDetail(std::string_view text) { return printableText(text, 300, "\u2026"); }

// The description people read for a file system failure, without the
// library's "filesystem error:" preamble.
std::string describe(const fs::filesystem_error& error) { return error.code().message(); }

// Writes the key to a fresh file that only the owner can read, created
// exclusively so no earlier file or link is followed. Throws on failure.
void writeKeyFile(const fs::path& file, const std::string& content) {
  // O_EXCL fails if anything is already at the path, and O_NOFOLLOW refuses a final symlink, so
  // the key never goes into a file that was prepared beforehand. The 0600 mode is still narrowed
  // by the umask, which is why fchmod follows.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    throw fs::filesystem_error("cannot create", file,
                               std::error_code(errno, std::generic_category()));
  // failure keeps the first error only, since each later step runs only while it is still 0. close
  // runs in every case, so the descriptor is always closed. writeAll's result is read as an errno
  // value, with 0 for success.
  int failure = writeAll(fd, content);
  if (failure == 0 && ::fchmod(fd, 0600) != 0) failure = errno;
  // fsync makes the bytes durable before the caller renames the file into place.
  if (failure == 0 && ::fsync(fd) != 0) failure = errno;
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0)
    throw fs::filesystem_error("cannot write", file,
                               std::error_code(failure, std::generic_category()));
}

}  // namespace

namespace {

// ICU's "$" also matches before a final line break; the whole text must match.
bool matchesWhole(std::string_view text, const Pattern& pattern) {
  const auto groups = firstMatchGroups(text, pattern);
  // front() is group 0, the whole match, and ^ anchors its start, so equal length means the match
  // ran to the very end. Example: a key followed by '\n' matches only up to the key, one byte
  // short of the text, so it is refused.
  return groups && groups->front().size() == text.size();
}

}  // namespace

bool isConnectionKey(std::string_view text) { return matchesWhole(text, connectionKeyPattern()); }

bool isWebMeetingId(std::string_view text) { return matchesWhole(text, uuidPattern()); }

// A null fetcher is replaced by the one makeCurlFetcher() returns.
Cloud::Cloud(Config config, std::shared_ptr<HTTPFetcher> fetcher)
    : config_(std::move(config)),
      fetcher_(fetcher ? std::move(fetcher) : std::shared_ptr<HTTPFetcher>(makeCurlFetcher())) {}

fs::path Cloud::keyFile() const { return config_.home / kKeyFileName; }
fs::path Cloud::cacheFile() const { return config_.home / kCloudCacheFileName; }

ConnectionKey Cloud::loadConnectionKey() const {
  // A non-blank VELTO_TOKEN decides alone: if it is not a key, the key file is not consulted. A
  // blank one is ignored as if it were not set.
  if (auto env = config_.env.find("VELTO_TOKEN"); env != config_.env.end()) {
    const std::string value = trimWhitespaceAndNewlines(env->second);
    if (!value.empty()) {
      if (isConnectionKey(value)) return {value, "env VELTO_TOKEN"};
      return {std::nullopt, "env VELTO_TOKEN is not a Velto connection key (" +
                                std::string(kConnectionKeyPrefix) + " plus 43 characters). " +
                                nextStep()};
    }
  }
  const fs::path path = keyFile();
  struct stat info {};
  // Any stat failure, whether the file is missing or not, reads as "not connected".
  if (::stat(path.c_str(), &info) != 0) return {std::nullopt, "not connected"};
  // 077 covers every group and other permission bit, so modes such as 0640 or 0604 are refused.
  // stat follows symlinks, so the mode of the link's target is what counts.
  if ((info.st_mode & 077) != 0)
    return {std::nullopt, path.string() +
                              " can be read by other users of this computer, so it is not used. Next "
                              "step: run `chmod 600 '" +
                              path.string() + "'`, or run `velto-mcp connect` again"};
  const DataFileRead content = readDataFile(path);
  if (!content.ok()) return {std::nullopt, "cannot read " + path.string()};
  // validUtf8 runs first, so invalid bytes become U+FFFD and the pattern only ever sees
  // well-formed text.
  const std::string key = trimWhitespaceAndNewlines(validUtf8(content.bytes));
  if (isConnectionKey(key)) return {key, path.string()};
  return {std::nullopt, path.string() + " does not hold a Velto connection key. " + nextStep()};
}

fs::path Cloud::saveConnectionKey(const std::string& key) const {
  const fs::path destination = keyFile();
  // create_directories throws filesystem_error outside the try block, and the connect command
  // reports that the same way as a failed write.
  fs::create_directories(destination.parent_path());
  // The temporary sits in the same folder, so the rename stays on one file system and replaces the
  // key file in a single step. The pid in its name keeps concurrent runs apart.
  const fs::path temporary =
      destination.parent_path() / (".cloud-token." + std::to_string(::getpid()));
  // A temporary left by a crashed run of the same pid would block the
  // exclusive create; it is ours to replace.
  std::error_code ignored;
  fs::remove(temporary, ignored);
  try {
    // A trailing newline is written, and loadConnectionKey trims it when reading the file back.
    writeKeyFile(temporary, key + "\n");
    fs::rename(temporary, destination);
    // permissions sets owner read and write again on the renamed file. If this or the rename
    // throws, the catch removes the temporary and rethrows the filesystem_error.
    fs::permissions(destination, fs::perms::owner_read | fs::perms::owner_write);
  } catch (...) {
    fs::remove(temporary, ignored);
    throw;
  }
  return destination;
}

std::string Cloud::apiBase(const JSONObject& mcpConfig) const {
  std::optional<std::string> configured;
  // cloud.base is used only when it is a truthy string; it is then passed, together with the
  // environment, to webServiceBase, which picks the base.
  if (const JSONObject* cloud = mcpConfig.objectValue("cloud")) {
    if (const JSON* base = cloud->get("base");
        base != nullptr && base->isString() && base->isTruthy())
      configured = *base->asString();
  }
  const std::string base = webServiceBase(config_.env, configured);
  // Any scheme to this machine passes here; the fetcher speaks only http and https.
  if (!refuseSecretURL(base, SecretSchemes::Any)) return base;
  // The refusal is a CloudError of kind "setup", so it reaches callers the same way as getJSON's
  // other failures.
  throw CloudError("setup", "refusing to send the connection key to " + base +
                                ": use https. Next step: fix VELTO_API_BASE or cloud.base in "
                                "mcp-config.json");
}

JSONObject Cloud::getJSON(const JSONObject& mcpConfig, const std::string& key,
                          const std::string& path, const QueryItems& query) {
  const WebServiceClient client(apiBase(mcpConfig), fetcher_);
  const std::string& base = client.base();
  // The call also carries a pointer to stopping_, the flag that budgetSpent reads.
  WebServiceCall call{path,
                      query,
                      key,
                      {{"Accept", "application/json"},
                       {"User-Agent", std::string(kWebUserAgent)},
                       {"X-Velto-Locale", "en"}},
                      kWebIdleTimeout,
                      kWebTotalTimeout,
                      maxAnswerBytes,
                      &stopping_};
  bool endsByTheDeadline = false;
  // With a sync deadline, the total timeout shrinks to the time left, but never below 1 ms, so a
  // deadline that has already passed still allows one short attempt. endsByTheDeadline records
  // that the timeout was shortened. Example: with 2 s left against a longer limit, the timeout
  // becomes 2000 ms.
  if (syncDeadline_) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*syncDeadline_ - steadyNow());
    if (left < call.totalTimeout) {
      call.totalTimeout = std::max(left, std::chrono::milliseconds(1));
      endsByTheDeadline = true;
    }
  }
  auto unreachable = [&](const std::exception& error) {
    return CloudError("offline", "web meetings: could not reach " + base + " (" +
                                     quotedDetail(error.what()) +
                                     "). Most likely this computer is offline. Next step: check "
                                     "the network; local meetings still answer and web meetings "
                                     "come back on the next call");
  };

  HTTPResponse response;
  try {
    response = client.get(call);
  } catch (const HTTPTimedOut& error) {
    // Only the total-time limit on a shortened call marks the deadline as the cause, which
    // budgetSpent then reports. An idle timeout is still reported as unreachable.
    if (endsByTheDeadline && error.limit() == HTTPTimedOut::Limit::Total)
      deadlineEndedARequest_ = true;
    throw unreachable(error);
  } catch (const HTTPAnswerTooLong& error) {
    throw CloudError("server", "web meetings: " + base + " sent too much (" + error.what() +
                                   "). Next step: try again later; local meetings and the web "
                                   "meetings of the last sync still answer");
  } catch (const HTTPAnswerUndecodable& error) {
    throw CloudError("server", "web meetings: " + base +
                                   " sent an answer that could not be decoded (" +
                                   quotedDetail(error.what()) +
                                   "). Next step: try again later; local meetings and the web "
                                   "meetings of the last sync still answer");
  } catch (const std::exception& error) {
    // Any other exception from the client is read as the service being unreachable.
    throw unreachable(error);
  }

  if (response.status < 200 || response.status > 299) {
    std::string cause;
    // Only the first 4000 bytes of an error body are parsed, so a longer body whose JSON does not
    // close within them gives no cause. The cause is clipped to 200 scalars and its line breaks
    // become spaces.
    if (auto parsed = parseJSON(std::string_view(response.body).substr(0, 4000)); parsed.ok()) {
      if (const JSONObject* object = parsed.value().asObject()) {
        if (auto text = object->stringValue("cause")) {
          cause = clipText(*text, 200, TextUnit::Scalar);
          for (char& c : cause)
            if (c == '\n') c = ' ';
        }
      }
    }
    // The cause is only used to tell an expired key from a refused one on 401; it is never shown.
    const bool expired = unicodeLowercased(cause).find("expired") != std::string::npos;
    std::string kind;
    std::string message;
    // Maps the status to a kind callers can act on: 401 is auth, 429 is busy, 404 and 503 are
    // setup, and any other status outside 200..299 is server.
    switch (response.status) {
      case 401:
        kind = "auth";
        message = std::string(expired ? "the connection key expired: it was created with an expiry "
                                        "on the web page 連接 AI. "
                                      : "the connection key was refused: it was revoked on the web "
                                        "or never existed. ") +
                  nextStep();
        break;
      case 503:
        kind = "setup";
        message =
            "the server is not set up for connection keys. Next step: run "
            "web/supabase/migrations/2026-10-14-mcp-tokens.sql in Supabase";
        break;
      case 429:
        kind = "busy";
        message =
            "too many calls in a minute. Next step: wait a minute; local meetings still answer";
        break;
      case 404:
        kind = "setup";
        message =
            "this Velto server has no /api/mcp route yet. Next step: deploy the Worker (web/), "
            "then try again";
        break;
      default:
        kind = "server";
        message = "server error HTTP " + std::to_string(response.status) +
                  ". Next step: try again later; local meetings still answer";
    }
    throw CloudError(kind, "web meetings: " + message);
  }

  auto parsed = parseJSON(response.body);
  // At most 60 bytes of a body that is not JSON are quoted, made printable.
  if (!parsed.ok())
    throw CloudError("server", "web meetings: " + base + " did not answer JSON (first bytes '" +
                                   printableText(response.body, 60) + "')");
  const JSONObject* object = parsed.value().asObject();
  // Every answer must be an object holding a meetings array; listWebMeetings relies on this when
  // it dereferences arrayValue without testing for null.
  if (object == nullptr || object->arrayValue("meetings") == nullptr)
    throw CloudError("server", "web meetings: " + base + " answered without a meetings list");
  return *object;
}

bool Cloud::budgetSpent() const {
  // Without a deadline, this is true only when stopping_ is set or a request ended at the
  // deadline.
  return stopping_ || deadlineEndedARequest_ || (syncDeadline_ && steadyNow() >= *syncDeadline_);
}

WebListing Cloud::listWebMeetings(const JSONObject& mcpConfig, const std::string& key) {
  WebListing listing;
  int page = 0;
  for (;;) {
    // kListingPageLimit caps the number of pages fetched; reaching it marks the listing incomplete
    // without marking it out of time.
    if (page == kListingPageLimit) {
      listing.complete = false;
      break;
    }
    // The budget is checked only from the second page on, so the first page is always requested
    // and any failure on it always propagates.
    if (page > 0 && budgetSpent()) {
      listing.complete = false;
      listing.outOfTime = true;
      break;
    }
    JSONObject answer;
    try {
      answer = getJSON(mcpConfig, key, "/api/mcp/meetings",
                       {{"limit", std::to_string(kListingPageSize)},
                        {"offset", std::to_string(page * kListingPageSize)}});
    } catch (const CloudError&) {
      // A later page cut short by the budget leaves the pages already listed.
      if (page == 0 || !budgetSpent()) throw;
      listing.complete = false;
      listing.outOfTime = true;
      break;
    }
    const JSONArray& items = *answer.arrayValue("meetings");
    // page counts the pages fetched and sets the next offset: page n asks for offset n *
    // kListingPageSize.
    ++page;
    for (const JSON& item : items) {
      const JSONObject* object = item.asObject();
      if (object == nullptr) continue;
      // Items that are not objects, and items whose lower-cased id is not a UUID, are dropped, but
      // they still count toward the page-size test below.
      if (isWebMeetingId(asciiLowercased(object->stringValue("id").value_or(""))))
        listing.meetings.push_back(*object);
    }
    // A short page means the end of the list; a full page leads to another request, even if that
    // one turns out empty.
    if (items.size() < static_cast<size_t>(kListingPageSize)) break;
  }
  return listing;
}

int Cloud::runCloudCommand(const std::string& action, const KeyReader& readKey, std::ostream& out) {
  const JSONObject mcpConfig = config_.loadConfig(false);
  const std::string keyPath = keyFile().string();

  if (action == "connect") {
    const std::optional<std::string> raw = readKey();
    if (!raw) {
      out << notAKeyText() << "\n";
      return 1;
    }
    const std::string key = trimWhitespaceAndNewlines(*raw);
    if (!isConnectionKey(key)) {
      out << notAKeyText() << "\n";
      return 1;
    }
    // The key is tried against the service before it is saved, so a refused key, or one that
    // cannot be checked, is never written.
    size_t count = 0;
    try {
      count = listWebMeetings(mcpConfig, key).meetings.size();
    } catch (const CloudError& error) {
      out << "Not saved: " << error.what() << "\n";
      return 1;
    }
    try {
      saveConnectionKey(key);
    } catch (const fs::filesystem_error& error) {
      out << "Not saved: could not write " << keyPath << " (" << describe(error) << ")\n";
      return 1;
    }
    out << "Saved to " << keyPath << " (only you can read it). Web meetings found: " << count
        << ". Restart your AI app so the MCP picks it up\n";
    out << "CLOUD_CONNECTED meetings=" << count << "\n";
    return 0;
  }

  if (action == "disconnect") {
    // A key in VELTO_TOKEN is never removed here, but the web meetings cached
    // with it are: disconnecting must not leave them readable on disk.
    const auto env = config_.env.find("VELTO_TOKEN");
    // Only a non-blank VELTO_TOKEN counts, the same rule loadConnectionKey applies.
    const bool envKey = env != config_.env.end() && !trimWhitespaceAndNewlines(env->second).empty();
    std::error_code exists;
    // symlink_status does not follow links, so a dangling link at the key path still counts as a
    // key file to remove. An error while reading the entry counts as no key file.
    const bool haveKeyFile =
        fs::symlink_status(keyFile(), exists).type() != fs::file_type::not_found && !exists;
    if (!haveKeyFile && !envKey) {
      out << "No saved key on this computer\n";
      return 0;
    }
    std::vector<std::string> failures;
    bool keyRemoved = false;
    if (haveKeyFile) {
      std::error_code removed;
      fs::remove(keyFile(), removed);
      keyRemoved = !removed;
      if (removed)
        failures.push_back("Not deleted: could not remove " + keyPath + " (" + removed.message() +
                           ")");
    }
    std::error_code cacheRemoved;
    fs::remove(cacheFile(), cacheRemoved);
    // A cache that was never there is not a failure; any other removal error is.
    if (cacheRemoved && cacheRemoved != std::errc::no_such_file_or_directory)
      failures.push_back("Not deleted: could not remove " + cacheFile().string() + " (" +
                         cacheRemoved.message() + ")");
    // Every failure line is printed after this, and any failure makes the status 1. When only
    // VELTO_TOKEN is set, the cache is removed and "No saved key" is still printed.
    if (keyRemoved)
      out << "Deleted " << keyPath
          << ". Also press 撤銷 on 連接 AI so the key stops working everywhere\n";
    else if (!haveKeyFile)
      out << "No saved key on this computer\n";
    for (const std::string& failure : failures) out << failure << "\n";
    return failures.empty() ? 0 : 1;
  }

  // Any other action, including an empty one, runs the status check: it loads the key with
  // loadConnectionKey and lists the web meetings to count them.
  const ConnectionKey found = loadConnectionKey();
  if (!found.key) {
    out << "Not connected: " << found.text << "\n";
    return 1;
  }
  size_t count = 0;
  try {
    count = listWebMeetings(mcpConfig, *found.key).meetings.size();
  } catch (const CloudError& error) {
    out << "Key from " << found.text << ", but: " << error.what() << "\n";
    return 1;
  }
  out << "Connected (key from " << found.text << "). Web meetings: " << count << "\n";
  return 0;
}

int runCloudCommand(const std::string& action, const Config& config, const KeyReader& readKey,
                    std::shared_ptr<HTTPFetcher> fetcher) {
  Cloud cloud(config, std::move(fetcher));
  // Written whole at the end: every line follows the key and the web service's answer anyway,
  // and without the standard streams the server sets up no iostream state when it starts.
  std::ostringstream out;
  const int status = cloud.runCloudCommand(action, readKey, out);
  writeAll(STDOUT_FILENO, out.str());
  // The status is returned whatever writeAll reports.
  return status;
}

}  // namespace velto
