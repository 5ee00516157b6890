#pragma once

#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quill::window {

namespace detail {
// A record's JSON: its own toJSON() member, or a toJSON(record) function beside it.
template <class Record>
nlohmann::json jsonOf(const Record& record) {
  if constexpr (requires { record.toJSON(); }) {
    return nlohmann::json(record.toJSON());
  } else {
    return toJSON(record);
  }
}
}  // namespace detail

// The two encoders of the records the bridge sends to the page, and its two fixed addresses.
// Pure; any thread.
struct NativeBridge {
  // Compact JSON text with sorted keys, "/" and non-ASCII written plainly, for an event the
  // window evaluates into the page. A record holding a number that is not finite gives "null".
  static std::string encode(const nlohmann::json& value);
  template <class Record>
  static std::string encode(const Record& record) {
    return encode(detail::jsonOf(record));
  }

  // The record as a JSON value for a command's reply; null where encode gives "null".
  static nlohmann::json object(const nlohmann::json& value);
  template <class Record>
  static nlohmann::json object(const Record& record) {
    return object(detail::jsonOf(record));
  }
  template <class Record>
  static nlohmann::json object(const std::vector<Record>& records) {
    nlohmann::json list = nlohmann::json::array();
    for (const Record& record : records) list.push_back(detail::jsonOf(record));
    return object(list);
  }

  // The web service's application host and its worker host, lower case.
  static const std::set<std::string>& siteHosts();
  // https://<offline host>/: the base of the offline page, whose host never resolves.
  static const std::string& offlineBase();
  static const std::string& offlineHost();
};

}  // namespace quill::window
