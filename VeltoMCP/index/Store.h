#pragma once
// The five read tools over the server's one index, under the calling client's access.
// Runs on the server's one thread and only reads the index.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "index/Index.h"
#include "services/StoreService.h"

namespace velto {

bool isVisible(const IndexEntry& entry, const Access& access);
// Words split on space, tab, line feed and carriage return (a CR LF pair stays in its word).
std::vector<std::string> queryWords(const std::optional<std::string>& text);
bool meetingOrder(const IndexEntry& a, const IndexEntry& b);
JSONObject meetingRow(const IndexEntry& entry);
JSON withClock(JSON value);
JSONObject viewpointJSON(const JSON& value);
// The text cut to its first 400 characters and "…" when longer.
std::string snippet(const std::string& text);

class Store final : public StoreService {
 public:
  explicit Store(std::shared_ptr<Index> index) : index_(std::move(index)) {}

  JSON listMeetings(const Access& access, const ListMeetingsArguments& arguments) override;
  JSON getMeeting(const Access& access, const GetMeetingArguments& arguments) override;
  JSON searchTranscripts(const Access& access,
                         const SearchTranscriptsArguments& arguments) override;
  JSON getTranscript(const Access& access, const GetTranscriptArguments& arguments) override;
  JSON getPerson(const Access& access, const GetPersonArguments& arguments) override;
  void visibleMeeting(const Access& access, const std::string& id) override;

  // The arguments one by one, in their struct's member order, for callers written before
  // the argument structs.
  template <class... Fields>
  requires(sizeof...(Fields) > 1) JSON listMeetings(const Access& access, Fields&&... fields) {
    return listMeetings(access, ListMeetingsArguments{std::forward<Fields>(fields)...});
  }
  template <class... Fields>
  requires(sizeof...(Fields) > 1) JSON searchTranscripts(const Access& access, Fields&&... fields) {
    return searchTranscripts(access, SearchTranscriptsArguments{std::forward<Fields>(fields)...});
  }

  // Used by the tools; the clock is the wall clock unless a test sets another.
  std::function<Clock::time_point()> now = Clock::now;

 private:
  const IndexEntry& visibleEntry(const Access& access, const std::string& id) const;
  std::optional<std::string> noVisibleMeetingsNote(const Access& access) const;
  JSONArray notesHits(const Access& access, const std::vector<std::string>& words,
                      const OptText& speaker, const OptText& dateFrom, const OptText& dateTo,
                      size_t limit) const;

  std::shared_ptr<Index> index_;
};

}  // namespace velto
