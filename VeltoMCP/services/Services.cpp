#include "services/Services.h"

#include <cstdio>

#include "services/StoreError.h"

namespace velto {

namespace {

const char* const kNoIndex =
    "the meeting index is not available in this build of velto-mcp. Next step: update "
    "velto-mcp";

class UnavailableIndex final : public IndexService {
 public:
  // Refreshing never throws; the refusal travels as one entry in the result's errors, prefixed
  // "meetings: ", so callers that collect build errors show it like any other.
  BuildResult refreshIndex(bool, const JSONObject&, Clock::time_point) override {
    BuildResult r;
    r.errors.push_back(std::string("meetings: ") + kNoIndex);
    return r;
  }
  // With no index, no id is ever a known meeting and the people list is empty, so callers see no
  // meetings rather than an error.
  bool hasMeeting(const std::string&) const override { return false; }
  std::vector<std::string> peopleNames() const override { return {}; }
};

class UnavailableStore final : public StoreService {
 public:
  JSON listMeetings(const Access&, const ListMeetingsArguments&) override {
    // Index kind, the same kind the store uses when its index is missing or empty.
    throw StoreError::index(kNoIndex);
  }
  JSON getMeeting(const Access&, const GetMeetingArguments&) override {
    throw StoreError::index(kNoIndex);
  }
  JSON searchTranscripts(const Access&, const SearchTranscriptsArguments&) override {
    throw StoreError::index(kNoIndex);
  }
  JSON getTranscript(const Access&, const GetTranscriptArguments&) override {
    throw StoreError::index(kNoIndex);
  }
  JSON getPerson(const Access&, const GetPersonArguments&) override {
    throw StoreError::index(kNoIndex);
  }
  void visibleMeeting(const Access&, const std::string&) override {
    throw StoreError::index(kNoIndex);
  }
};

class UnavailableTerms final : public TermsService {
 public:
  JSON addTerm(const OptText&, const OptText&, const OptText&, const OptText&,
               const std::vector<std::string>&) override {
    throw StoreError::value("the word list is not available in this build of velto-mcp");
  }
};

class UnavailableJobs final : public JobsService {
 public:
  JSON processRecording(const std::string&, const OptText&, const OptText&, const OptText&,
                        Clock::time_point) override {
    throw StoreError::value("processing jobs are not available in this build of velto-mcp");
  }
  JSON getJob(const std::string&, const std::vector<std::string>&, const std::function<int64_t()>&,
              const std::function<bool(const std::string&)>&) override {
    throw StoreError::value("processing jobs are not available in this build of velto-mcp");
  }
};

class UnavailableAdmin final : public AdminStatsService {
 public:
  JSON fetchAdminStats(std::optional<int64_t>) override {
    throw StoreError::value("the statistics tool is not available in this build of velto-mcp");
  }
};

// Writes the refusal to standard error with the requested action named, and returns 1 as a failing
// status for the command.
int unavailableCloudCommand(const std::string& action, const Config&, const KeyReader&) {
  std::fprintf(stderr, "velto-mcp: %s: web meetings are not available in this build\n",
               action.c_str());
  return 1;
}

}  // namespace

void fillUnavailable(ServerServices& s) {
  // Each member is filled only when empty, so services wired by main or by a test survive this
  // call.
  if (!s.index) s.index = std::make_shared<UnavailableIndex>();
  if (!s.store) s.store = std::make_shared<UnavailableStore>();
  if (!s.terms) s.terms = std::make_shared<UnavailableTerms>();
  if (!s.jobs) s.jobs = std::make_shared<UnavailableJobs>();
  if (!s.admin) s.admin = std::make_shared<UnavailableAdmin>();
  if (!s.runCloudCommand) s.runCloudCommand = unavailableCloudCommand;
}

ServerServices unavailableServices() {
  ServerServices s;
  fillUnavailable(s);
  return s;
}

}  // namespace velto
