/*
 * Adds correction terms to the user's word list, a JSON file holding terms, speakers and
 * self_name, and guards the auto tier against names and very short strings. addTerm first
 * validates its text and takes the lock file beside the list. It then reads, merges and writes in
 * up to kWriteAttempts rounds. Each round rereads the file and writes only when the bytes on disk
 * still equal those it read, so a concurrent edit by a program that skips the lock forces another
 * round instead of being overwritten. knownPersonNames and autoRefusalReason supply the auto-tier
 * check, and readDictionary refuses to replace a list it cannot read or parse.
 */
#include "services/Terms.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/DataFile.h"
#include "base/Descriptors.h"
#include "base/Pattern.h"
#include "base/TextNorm.h"
#include "services/StoreError.h"

namespace velto {

namespace {

// Rounds of read, merge and byte comparison before addTerm gives up; each round that finds the
// file changed starts over from a fresh read.
constexpr int kWriteAttempts = 3;

const Pattern& hanOnlyPattern() {
  // Matches text made only of characters from the CJK Unified Ideographs block.
  static const Pattern p{"^[\u4E00-\u9FFF]+$"};
  return p;
}
const Pattern& shortLatinPattern() {
  // One or two ASCII letters and nothing else, so "AI" matches while "API" does not.
  static const Pattern p{"^[A-Za-z]{1,2}$"};
  return p;
}
const Pattern& termForbiddenPattern() {
  // Any one of < > { } [ ] or a backslash anywhere in the text is enough to match.
  static const Pattern p{R"([<>{}\[\]\\])"};
  return p;
}

constexpr std::string_view kCommonSurnames =
    "王李張劉陳楊黃趙吳周徐孫馬朱胡郭何高林羅鄭梁謝宋唐許韓馮鄧曹彭曾蕭田董袁潘蔣蔡余杜葉程蘇魏"
    "呂丁任沈姚盧姜崔鍾譚陸汪范金石廖賈夏韋方白鄒孟熊秦邱江尹薛段雷侯龍史陶黎賀顧毛郝龔邵萬錢"
    "嚴武戴莫孔向湯";
constexpr std::string_view kNicknamePrefixes = "小阿老";
constexpr std::array<std::string_view, 4> kPlaceholderPrefixes = {"說話人", "说话人", "Speaker",
                                                                  "?"};

// Splits UTF-8 text into one string per code point: U8_NEXT advances i past one sequence, and the
// bytes from start to i are copied. For example, "小明" gives two strings of three bytes each. An
// ill-formed byte still moves i forward, so the loop always ends.
std::vector<std::string> scalarsOf(std::string_view text) {
  std::vector<std::string> out;
  const auto length = static_cast<int32_t>(text.size());
  int32_t i = 0;
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(text.data(), i, length, c);
    out.emplace_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
  }
  return out;
}

// Membership is by whole code point, so a multibyte character never matches part of another.
bool isOneOf(std::string_view set, const std::string& scalar) {
  for (const std::string& member : scalarsOf(set)) {
    if (member == scalar) return true;
  }
  return false;
}

// A prefix match on the trimmed name, so numbered placeholders such as "Speaker 2" are never taken
// as person names.
bool isPlaceholder(const std::string& name) {
  for (std::string_view prefix : kPlaceholderPrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

// The word list as it is on disk: the bytes (none when there is no file) and the object.
struct Dictionary {
  std::optional<std::string> bytes;
  JSONObject object;
};

// Only when exists() reports the file missing without an error are the defaults used, with no
// bytes. A failing existence check falls through to the read and is refused there if the file
// cannot be read.
Dictionary readDictionary(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec) && !ec) return {std::nullopt, defaultDictionary()};
  // A word list that is there but cannot be used is refused, never replaced: writing the
  // defaults over it would lose the user's words.
  auto bytes = dataFileBytes(file);
  if (!bytes) {
    throw StoreError::value(file.string() +
                            " could not be read; it was left unchanged. Check its permissions, "
                            "then call add_term again");
  }
  JSONParseResult parsed = parseJSON(*bytes);
  if (!parsed.ok() || !parsed.value().isObject()) {
    throw StoreError::value(file.string() +
                            " is not a JSON object; it was left unchanged. Fix it or move it "
                            "aside, then call add_term again");
  }
  JSON value = std::move(parsed).value();
  return {std::move(bytes), std::move(*value.asObject())};
}

// A file that exists but cannot be read yields a fixed marker instead of none, so it is not
// mistaken for a missing file when compared with the bytes recorded at the read.
std::optional<std::string> currentBytes(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec) && !ec) return std::nullopt;
  return dataFileBytes(file).value_or(std::string("\0unreadable", 11));
}

// An advisory lock on "dictionary.json.lock" beside the word list, held for its lifetime.
// The processing script and hand edits do not take it; the check of the bytes before the
// rename still covers them.
class WordListLock {
 public:
  // Opens or creates the lock file without following a symbolic link at its path, and O_CLOEXEC
  // keeps spawned children from inheriting it. It then waits at most `bound` for the exclusive
  // lock. On every failure the descriptor is closed before throwing, because a throwing
  // constructor never reaches the destructor.
  WordListLock(const std::filesystem::path& file, std::chrono::milliseconds bound) {
    const std::filesystem::path path = file.string() + ".lock";
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
    if (fd_ < 0) {
      throw StoreError::value(path.string() + " could not be opened (" + std::strerror(errno) +
                              "); the word was not saved. Call add_term again");
    }
    const int err = lockExclusiveWithin(fd_, bound);
    if (err == 0) return;
    ::close(fd_);
    // EWOULDBLOCK from the bounded wait is treated as another program holding the list, which a
    // later call may get past.
    if (err == EWOULDBLOCK) {
      throw StoreError::value(
          path.string() +
          " is held by another program that is changing the word list; the word "
          "was not saved. Next step: call add_term again in a moment");
    }
    throw StoreError::value(path.string() + " could not be locked (" + std::strerror(err) +
                            "); the word was not saved. Call add_term again");
  }
  // Closing the only descriptor ends the lock, so the lock lasts exactly as long as this object.
  ~WordListLock() { ::close(fd_); }
  WordListLock(const WordListLock&) = delete;
  WordListLock& operator=(const WordListLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

// The list used when no file exists yet: self_name 我, and empty terms and speakers arrays.
JSONObject defaultDictionary() {
  return makeObject({{"_note",
                      "Personal dictionary for the meeting notes pipeline: terms (wrong, right), "
                      "speakers and self_name."},
                     {"self_name", "我"},
                     {"terms", JSON(JSONArray{})},
                     {"speakers", JSON(JSONArray{})}});
}

// Gathers self_name, each speaker's name and aliases, and then the meeting names. A missing name
// contributes an empty string, which trimming discards, and the set removes duplicates. Speakers
// that are not objects and aliases that are not strings are skipped.
std::set<std::string> knownPersonNames(const JSONObject& dictionary,
                                       const std::vector<std::string>& meetingPersonNames) {
  std::vector<std::string> collected;
  collected.push_back(dictionary.stringValue("self_name").value_or(""));
  if (const JSONArray* speakers = dictionary.arrayValue("speakers")) {
    for (const JSON& speaker : *speakers) {
      const JSONObject* object = speaker.asObject();
      if (!object) continue;
      collected.push_back(object->stringValue("name").value_or(""));
      if (const JSONArray* aliases = object->arrayValue("aliases")) {
        for (const JSON& alias : *aliases) {
          if (const std::string* text = alias.asString()) collected.push_back(*text);
        }
      }
    }
  }
  collected.insert(collected.end(), meetingPersonNames.begin(), meetingPersonNames.end());
  std::set<std::string> names;
  for (const std::string& name : collected) {
    std::string trimmed = trimWhitespaceAndNewlines(name);
    if (trimmed.empty() || isPlaceholder(trimmed)) continue;
    names.insert(std::move(trimmed));
  }
  return names;
}

// Checks in order: a known person name, then three Han characters starting with a listed surname,
// two starting with a nickname prefix, or one Han character, and finally one or two Latin letters.
// For example, 小明 is refused as a nickname. Han words of four or more characters pass.
std::optional<std::string> autoRefusalReason(const std::string& word,
                                             const std::set<std::string>& personNames) {
  const std::string w = trimWhitespaceAndNewlines(word);
  const std::string quoted = "'" + w + "'";
  if (personNames.count(w)) return quoted + " is a person name in your speaker list or meetings";
  if (containsMatch(w, hanOnlyPattern())) {
    const std::vector<std::string> chars = scalarsOf(w);
    if (chars.size() == 3 && isOneOf(kCommonSurnames, chars[0])) {
      return quoted + " looks like a full Chinese name (common surname plus two characters)";
    }
    if (chars.size() == 2 && isOneOf(kNicknamePrefixes, chars[0])) {
      return quoted + " looks like a nickname (小／阿／老 plus one character)";
    }
    if (chars.size() == 1) return quoted + " is a single Chinese character";
  }
  if (containsMatch(w, shortLatinPattern())) return quoted + " is English of two letters or fewer";
  return std::nullopt;
}

Terms::Terms(Config config, std::function<Clock::time_point()> now)
    : config_(std::move(config)), now_(std::move(now)) {}

JSON Terms::addTerm(const std::optional<std::string>& wrongIn,
                    const std::optional<std::string>& rightIn,
                    const std::optional<std::string>& tierIn,
                    const std::optional<std::string>& client,
                    const std::vector<std::string>& meetingPersonNames) {
  // Missing arguments become empty strings, so the single emptiness check below covers both
  // absence and blank text.
  const std::string wrong = trimWhitespaceAndNewlines(wrongIn.value_or(""));
  const std::string right = trimWhitespaceAndNewlines(rightIn.value_or(""));
  std::string tier = trimWhitespaceAndNewlines(tierIn.value_or(""));
  if (tier.empty()) tier = "hint";
  if (tier != "auto" && tier != "hint") {
    throw StoreError::value("tier must be auto or hint, got '" + tier + "'");
  }
  if (wrong.empty() || right.empty()) {
    throw StoreError::value(
        "both wrong and right are required, for example wrong 蝶沙, right 碟煞");
  }
  if (wrong == right)
    throw StoreError::value("wrong and right are the same text, nothing to correct");
  // A right-hand side of 50 or more counted characters is refused, and so is one containing any
  // character matched by termForbiddenPattern.
  if (graphemeCount(right) >= 50 || containsMatch(right, termForbiddenPattern())) {
    throw StoreError::value(
        "right must be under 50 characters without <>{}[] or backslash (the transcription API "
        "rejects those)");
  }

  const std::filesystem::path file = dictionaryFile();
  // Other servers add words to the same list: the lock is held from the read to the
  // rename, so that no one replaces the file with a copy that misses another's word.
  const WordListLock lock(file, lockWait);
  // Each round starts from a fresh read, so a merge made into contents that changed meanwhile is
  // discarded and redone.
  for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
    Dictionary dictionary = readDictionary(file);
    JSONObject& dict = dictionary.object;

    // The check runs inside the round because the speaker list it reads can change between rounds.
    // Right is checked before wrong, so when both fail the message names right.
    if (tier == "auto") {
      const std::set<std::string> names = knownPersonNames(dict, meetingPersonNames);
      auto reason = autoRefusalReason(right, names);
      if (!reason) reason = autoRefusalReason(wrong, names);
      if (reason) {
        throw StoreError::value("Refused as auto: " + *reason +
                                ". Names and very short strings may only be hints. Next step: "
                                "call add_term again with tier hint");
      }
    }

    const JSONArray* givenTerms = dict.arrayValue("terms");
    JSONArray terms = givenTerms ? *givenTerms : JSONArray{};
    std::optional<size_t> found;
    // Entries are matched by right alone and the first match wins; an existing entry keeps any
    // other fields it has.
    for (size_t i = 0; i < terms.size(); ++i) {
      const JSONObject* object = terms[i].asObject();
      if (object && object->stringValue("right") == right) {
        found = i;
        break;
      }
    }
    JSONObject entry =
        found ? *terms[*found].asObject()
              : makeObject({{"right", right}, {"wrong", JSON(JSONArray{})}, {"tier", tier}});
    const JSONArray* givenWrong = entry.arrayValue("wrong");
    JSONArray wrongList = givenWrong ? *givenWrong : JSONArray{};
    // A wrong spelling already listed is not added twice. For example, adding 蝶沙 to an entry whose
    // wrong list is already [蝶沙] leaves that list as it is, but still sets tier, updated_at and
    // updated_by, and the reply says created false.
    bool listed = false;
    for (const JSON& item : wrongList)
      listed = listed || (item.isString() && *item.asString() == wrong);
    if (!listed) wrongList.emplace_back(wrong);
    entry.set("wrong", JSON(wrongList));
    // A new entry already carries its tier from makeObject. An existing one takes the requested
    // tier, so a later hint call turns an auto term into a hint.
    if (found) entry.set("tier", tier);
    entry.set("updated_at", localStamp(now_()));
    entry.set("updated_by", "mcp:" + client.value_or("unknown"));
    if (found) {
      terms[*found] = JSON(entry);
    } else {
      terms.emplace_back(entry);
    }
    const auto count = static_cast<int64_t>(terms.size());
    dict.set("terms", JSON(std::move(terms)));

    // The hook runs between the merge and the byte check, so any change it makes to the file is
    // caught by the comparison that follows.
    if (beforeWrite) beforeWrite();
    // The processing script or the user may have saved the file since it was read; their
    // change is kept by applying this term again to what is there now.
    if (currentBytes(file) != dictionary.bytes) continue;
    writeJSONFile(file, 2, std::nullopt, JSON(dict));

    // The reply echoes only right, the merged wrong list and the tier; dictionary_terms is the
    // number of terms after this addition.
    return JSON(makeObject(
        {{"saved", true},
         {"created", !found.has_value()},
         {"term", JSON(makeObject(
                      {{"right", right}, {"wrong", JSON(std::move(wrongList))}, {"tier", tier}}))},
         {"dictionary_terms", count},
         {"note", "Applies to the next processed meeting; existing meetings are not rewritten"}}));
  }
  // Reached only when every round found the file changed between its read and the check.
  throw StoreError::value(file.string() +
                          " kept changing while the term was being added; nothing was written. "
                          "Call add_term again");
}

}  // namespace velto
