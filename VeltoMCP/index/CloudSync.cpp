/*
 * Keeps a local copy of the user's web meetings in step with the web service and records what each
 * copy was used for. settledWithoutNetwork settles the cases that need no request: web meetings
 * turned off, or no connection key. Otherwise syncWebMeetings lists the meetings, fetches only new
 * or changed ones through fetchWebMeetings, updates and prunes the rows, and reports the outcome
 * as a WebStatus. For one sync, syncDeadline_ and deadlineEndedARequest_ hold its time budget. The
 * applied markers, mergeWebNotes and the cache load and save functions then record and persist how
 * rows were used between refreshes.
 */
#include <set>
#include <system_error>

#include "base/TextNorm.h"
#include "base/Manuals.h"
#include "index/Cloud.h"
#include "json/DataObject.h"

namespace velto {
namespace fs = std::filesystem;

namespace {

std::string noKeyNote() {
  std::string host(kDefaultWebBase);
  if (const auto slashes = host.find("://"); slashes != std::string::npos)
    host = host.substr(slashes + 3);
  return "Web meetings (" + host +
         ") are not included: this computer has no Velto connection key. Next step: create a key "
         "on the web page 連接 AI and run `velto-mcp connect` (installed with Quillstead beside "
         "`quillstead`, see " +
         manualPath(kServerManual) + ")";
}

// Only an explicit boolean false turns web meetings off. A missing or empty "cloud" object, a
// missing "enabled" or a non-boolean value leaves them on.
bool webTurnedOff(const JSONObject& mcpConfig) {
  const JSONObject* cloud = mcpConfig.objectValue("cloud");
  if (cloud == nullptr || cloud->empty()) return false;
  const JSON* enabled = cloud->get("enabled");
  return enabled != nullptr && enabled->isBool() && !*enabled->asBool();
}

// A missing or falsy revision gives "". A string revision is used as is, and any other value is
// compared by its JSON text, so the number 7 becomes "7".
std::string revisionText(const JSONObject& entry) {
  const JSON* rev = entry.get("rev");
  if (rev == nullptr || !rev->isTruthy()) return "";
  if (const std::string* text = rev->asString()) return *text;
  return writeJSON(*rev);
}

// What a sync that did not get everything says, in one message: how far the listing
// went, what of the new or changed meetings came, and what is shown meanwhile. Empty when
// it got everything.
std::string syncWarning(const WebListing& listing, bool outOfTime, int64_t downloaded,
                        int64_t wanted, std::chrono::milliseconds budget) {
  // capped means the listing stopped at its page limit: it is neither complete nor cut by time. If
  // the limit were 5 pages of 200, cap would read "1000".
  const std::string listed = std::to_string(listing.meetings.size());
  const std::string cap = std::to_string(kListingPageLimit * kListingPageSize);
  const bool capped = !listing.complete && !listing.outOfTime;
  // Used only when not out of time; 3 downloaded of 5 wanted reads "2 of 5".
  const std::string missing = std::to_string(wanted - downloaded) + " of " + std::to_string(wanted);
  // First tells how far the listing got, then how many of the wanted meetings were fetched.
  if (outOfTime) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(budget).count();
    std::string text = "web meetings: the sync stopped at its " + std::to_string(seconds) +
                       " s time limit. It listed ";
    if (listing.outOfTime)
      text += "the first " + listed + " web meetings, then the listing was cut";
    else if (capped)
      text += listed + " web meetings (a listing stops at " + cap + ")";
    else
      text += "all " + listed + " web meetings";
    if (wanted > 0)
      text += " and fetched " + std::to_string(downloaded) + " of " + std::to_string(wanted) +
              " new or changed ones";
    text += ". Web meetings are shown as far as it got";
    if (capped) text += ", those beyond the first " + cap + " as last synced";
    return text + "; the next sync goes on from there";
  }
  // Without a timeout, the text reports only missing fetches and a capped listing, joined by ". "
  // when both apply. It stays empty when neither applies.
  std::string text;
  if (downloaded < wanted)
    text = "web meetings: " + missing +
           " changed meetings did not come back; they are left out until the next sync";
  if (capped) {
    text += text.empty() ? "web meetings: the listing" : ". The listing";
    text += " stopped after " + cap + " meetings; meetings beyond them are kept as last synced";
  }
  return text;
}

}  // namespace

// Requests the ids in comma-joined batches of kFetchBatchSize and checks the budget before each
// request. A CloudError raised after the budget is spent ends the loop and keeps the partial
// result; an earlier one is rethrown. Answer items that are not objects are skipped.
std::vector<JSONObject> Cloud::fetchWebMeetings(const JSONObject& mcpConfig, const std::string& key,
                                                const std::vector<std::string>& ids) {
  std::vector<JSONObject> result;
  for (size_t start = 0; start < ids.size(); start += kFetchBatchSize) {
    std::string joined;
    for (size_t i = start; i < std::min(ids.size(), start + kFetchBatchSize); ++i) {
      if (!joined.empty()) joined += ",";
      joined += ids[i];
    }
    // Out of time: the meetings fetched so far are kept, the rest come at the next sync.
    if (budgetSpent()) break;
    JSONObject answer;
    try {
      answer = getJSON(mcpConfig, key, "/api/mcp/meetings", {{"ids", joined}});
    } catch (const CloudError&) {
      if (!budgetSpent()) throw;
      break;
    }
    for (const JSON& item : *answer.arrayValue("meetings"))
      if (const JSONObject* object = item.asObject()) result.push_back(*object);
  }
  return result;
}

// Returns a finished status when no request should be made, clearing the rows so no stale web
// meetings stay shown. A nullopt tells the caller to sync.
std::optional<WebStatus> Cloud::settledWithoutNetwork(CloudRows& rows, const JSONObject& mcpConfig,
                                                      Clock::time_point now) const {
  WebStatus status;
  status.at = utcStamp(now);
  if (webTurnedOff(mcpConfig)) {
    rows.clear();
    status.note = "web meetings are turned off (cloud.enabled false in mcp-config.json)";
    return status;
  }
  const ConnectionKey found = loadConnectionKey();
  if (!found.key) {
    rows.clear();
    status.note = noKeyNote();
    // "not connected" is the plain no-key case and gets only the note. Any other reason is also
    // raised as a warning.
    if (found.text != "not connected")
      status.warning = "web meetings are not included: " + found.text;
    return status;
  }
  return std::nullopt;
}

WebStatus Cloud::syncWebMeetings(CloudRows& rows, const JSONObject& mcpConfig,
                                 Clock::time_point now) {
  // The key is loaded again because settledWithoutNetwork does not hand it back.
  if (std::optional<WebStatus> settled = settledWithoutNetwork(rows, mcpConfig, now))
    return std::move(*settled);
  const ConnectionKey found = loadConnectionKey();
  WebStatus status;
  status.at = utcStamp(now);
  if (!found.key) return status;  // the key went away since it was looked at just now
  status.connected = true;
  // The deadline lies syncBudget from now. The EndOfSync guard clears it and the flag on every
  // return or throw, so no later call sees this sync's deadline.
  syncDeadline_ = steadyNow() + syncBudget;
  deadlineEndedARequest_ = false;
  struct EndOfSync {
    Cloud& cloud;
    ~EndOfSync() {
      cloud.syncDeadline_.reset();
      cloud.deadlineEndedARequest_ = false;
    }
  } endOfSync{*this};
  try {
    const WebListing listing = listWebMeetings(mcpConfig, *found.key);
    std::map<std::string, std::string> revs;
    std::vector<std::string> order;
    // Only entries whose status is missing, empty or "done" are kept. Ids are lowercased, so "AB"
    // and "ab" share one row. For a repeated id, the first position sets the order and the last
    // revision wins.
    for (const JSONObject& entry : listing.meetings) {
      const std::optional<std::string> state = entry.stringValue("status");
      if (state && !state->empty() && *state != "done") continue;
      const std::string id = asciiLowercased(entry.stringValue("id").value_or(""));
      if (!revs.contains(id)) order.push_back(id);
      revs[id] = revisionText(entry);
    }

    std::vector<std::string> toFetch;
    for (const std::string& id : order) {
      auto row = rows.find(id);
      // A meeting is fetched when it has no row or its row holds another revision, such as row "3"
      // against listed "4".
      if (row == rows.end() || row->second.rev != revs[id]) toFetch.push_back(id);
    }
    const std::vector<JSONObject> fetched = toFetch.empty()
                                                ? std::vector<JSONObject>{}
                                                : fetchWebMeetings(mcpConfig, *found.key, toFetch);

    int64_t downloaded = 0;
    for (const JSONObject& web : fetched) {
      const std::string id = asciiLowercased(web.stringValue("id").value_or(""));
      auto rev = revs.find(id);
      // Fetched meetings that the listing did not name are not stored.
      if (rev == revs.end()) continue;
      rows[id] = CloudRow{rev->second, meetingFromWeb(web), std::nullopt};
      ++downloaded;
    }
    // Rows the listing did not name are gone from the web, unless the
    // listing stopped at its page limit: then they may lie beyond it and are
    // kept as they are.
    if (listing.complete) {
      std::erase_if(rows, [&](const auto& row) { return !revs.contains(row.first); });
    } else {
      // With an incomplete listing, only rows whose meeting is now listed as not done are dropped.
      // If the same id is also listed as done, its row stays.
      std::set<std::string> unfinished;
      for (const JSONObject& entry : listing.meetings)
        if (auto state = entry.stringValue("status"); state && !state->empty() && *state != "done")
          unfinished.insert(asciiLowercased(entry.stringValue("id").value_or("")));
      std::erase_if(rows, [&](const auto& row) {
        return unfinished.contains(row.first) && !revs.contains(row.first);
      });
    }

    status.meetings = static_cast<int64_t>(revs.size());
    status.downloaded = downloaded;
    // Counts listing entries that are not distinct done ids: 10 entries with 8 distinct done ids
    // give 2.
    status.unfinished =
        static_cast<int64_t>(listing.meetings.size()) - static_cast<int64_t>(revs.size());
    const int64_t wanted = static_cast<int64_t>(toFetch.size());
    // A budget that ran out after every wanted meeting came still counts as a success.
    const bool outOfTime = listing.outOfTime || (budgetSpent() && downloaded < wanted);
    if (outOfTime) {
      // Not a success: the rows are as last synced plus what came in time, and the
      // meetings beyond the point reached may have changed or gone.
      status.kind = "time_limit";
      status.rowsUsable = true;
    } else {
      status.ok = true;
    }
    std::string warning = syncWarning(listing, outOfTime, downloaded, wanted, syncBudget);
    if (!warning.empty()) status.warning = std::move(warning);
    return status;
  } catch (const CloudError& error) {
    // Only an "auth" error clears the rows and sets forget. Other errors keep the rows as last
    // synced.
    status.kind = error.kind();
    status.warning = error.message();
    if (error.kind() == "auth") {
      rows.clear();
      status.forget = true;
    }
    return status;
  } catch (const std::exception& error) {
    // Failures other than CloudError are reported with kind "server", and the rows stay as they
    // are.
    status.kind = "server";
    status.warning = std::string("web meetings: ") + error.what();
    return status;
  }
}

JSONObject WebStatus::toJSON() const {
  // Optional fields appear only when set, and forget and syncing only when true.
  JSONObject out = makeObject({{"connected", connected}, {"ok", ok}, {"at", at}});
  auto number = [&](const char* name, const std::optional<int64_t>& value) {
    if (value) out.set(name, JSON(*value));
  };
  auto text = [&](const char* name, const std::optional<std::string>& value) {
    if (value) out.set(name, JSON(*value));
  };
  number("meetings", meetings);
  number("downloaded", downloaded);
  number("unfinished", unfinished);
  text("kind", kind);
  text("note", note);
  text("warning", warning);
  if (forget) out.set("forget", true);
  if (syncing) out.set("syncing", true);
  number("indexed", indexed);
  number("merged_into_local", mergedIntoLocal);
  return out;
}

std::string appliedMarker(const AppliedMark& mark) {
  // Revision "4" applied as a web meeting gives "4|cloud"; merged into /m/a.json it gives
  // "4|local:/m/a.json".
  if (mark.as == AppliedAs::WebMeeting) return mark.rev + "|cloud";
  return mark.rev + "|local:" + mark.localPath;
}

std::optional<AppliedMark> readAppliedMarker(const std::string& marker) {
  constexpr std::string_view kWeb = "|cloud";
  constexpr std::string_view kLocal = "|local:";
  // The web suffix is checked first, and the local form splits at the first "|local:". A marker
  // with neither gives nullopt.
  if (marker.ends_with(kWeb))
    return AppliedMark{AppliedAs::WebMeeting, marker.substr(0, marker.size() - kWeb.size()), {}};
  if (const size_t at = marker.find(kLocal); at != std::string::npos)
    return AppliedMark{AppliedAs::MergedIntoLocal, marker.substr(0, at),
                       marker.substr(at + kLocal.size())};
  return std::nullopt;
}

void mergeWebNotes(Meeting& local, const Meeting& web) {
  const JSON* webUserNotes = web.notes.get("user_notes");
  // The web's user_notes always replace the local ones, as null when the web has none. Summary and
  // quotes are filled only where the local value is missing or falsy.
  local.notes.set("user_notes", webUserNotes != nullptr ? *webUserNotes : JSON(nullptr));
  for (const char* key : {"summary", "quotes"}) {
    const JSON* mine = local.notes.get(key);
    const JSON* theirs = web.notes.get(key);
    if ((mine == nullptr || !mine->isTruthy()) && theirs != nullptr && theirs->isTruthy())
      local.notes.set(key, *theirs);
  }
  local.cloudId = web.cloudId;
}

// An unreadable cache gives no rows. Members without a string rev or a "meeting", or whose meeting
// fails to parse, are skipped; "applied" is optional.
CloudRows loadCloudCache(const fs::path& file) {
  CloudRows rows;
  const DataObjectRead cache = readDataObject(file);
  if (!cache.ok()) return rows;
  for (const auto& [id, value] : cache.object.orderedEntries()) {
    const JSONObject* member = value.asObject();
    if (member == nullptr || member->empty()) continue;
    const std::optional<std::string> rev = member->stringValue("rev");
    const JSON* meetingValue = member->get("meeting");
    if (!rev || meetingValue == nullptr) continue;
    std::optional<Meeting> meeting = meetingFromJSON(*meetingValue);
    if (!meeting) continue;
    rows[id] = CloudRow{*rev, std::move(*meeting), member->stringValue("applied")};
  }
  return rows;
}

void saveCloudCache(const CloudRows& rows, const fs::path& file) {
  std::error_code ignored;
  // With no rows, the file is removed instead of written, and a failed removal is ignored.
  if (rows.empty()) {
    fs::remove(file, ignored);
    return;
  }
  JSONObject cache;
  for (const auto& [id, row] : rows)
    cache.set(id, makeObject({{"rev", row.rev},
                              {"applied", row.applied ? JSON(*row.applied) : JSON(nullptr)},
                              {"meeting", meetingJSON(row.meeting)}}));
  // A failed write leaves the previous file in place; the rows in memory are unaffected.
  try {
    writeJSONFile(file, 1, 0600, cache);
  } catch (const std::exception&) {
    // The next refresh writes the cache again.
  }
}

}  // namespace velto
