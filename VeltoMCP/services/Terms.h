#pragma once
// The user's word list "dictionary.json" in the data home, which the processing script
// reads when it transcribes: add_term validates a correction and writes it back.
// Used from the server's one thread; every call reads the file afresh.

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "json/Config.h"
#include "json/Json.h"
#include "services/TermsService.h"

namespace velto {

class Terms final : public TermsService {
 public:
  explicit Terms(Config config, std::function<Clock::time_point()> now = Clock::now);

  // Throws StoreError (value) for a refused term or a word list that is not a JSON object,
  // and std::filesystem::filesystem_error when the write fails.
  JSON addTerm(const std::optional<std::string>& wrong, const std::optional<std::string>& right,
               const std::optional<std::string>& tier, const std::optional<std::string>& client,
               const std::vector<std::string>& meetingPersonNames) override;

  std::filesystem::path dictionaryFile() const { return config_.home / "dictionary.json"; }

  // Runs after the word list is read and before it is written; tests change the file here.
  std::function<void()> beforeWrite;
  // How long a call waits for another process's lock on the word list.
  std::chrono::milliseconds lockWait{2000};

 private:
  Config config_;
  std::function<Clock::time_point()> now_;
};

// The object written when the word list does not exist yet.
JSONObject defaultDictionary();

// Names that may never become automatic corrections: the owner, the known speakers and
// their aliases, and the people of the indexed meetings; placeholders are left out.
std::set<std::string> knownPersonNames(const JSONObject& dictionary,
                                       const std::vector<std::string>& meetingPersonNames);

// Why the word may not be an "auto" term (a person name, a Chinese full name or nickname,
// one ideograph, one or two Latin letters), or none.
std::optional<std::string> autoRefusalReason(const std::string& word,
                                             const std::set<std::string>& personNames);

}  // namespace velto
