/*
 * Implements the settings stores: typed reads over text values, an in-memory map, and a GKeyFile
 * store that is saved on every change. boolean and integer fetch text through the virtual string
 * and parse it with from_chars, which must consume the whole text. KeyFileDefaults loads its file
 * once at construction and keeps every key in the single group kGroup. After each set, or a remove
 * that found its key, it writes the whole key file atomically with mode 0600. standardDefaults
 * builds one such store under the config folder on first use.
 */
#include "core/UserDefaults.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/AsciiText.h"
#include "core/AtomicFile.h"
#include "core/Log.h"
#include "core/Paths.h"

namespace quill {

namespace {
constexpr const char* kGroup = "defaults";
const Logger& log() {
  static const Logger logger("UserDefaults");
  return logger;
}
}  // namespace

std::optional<bool> UserDefaults::boolean(std::string_view key) const {
  auto text = string(key);
  if (!text) return std::nullopt;
  // Lowercased once so "TRUE" and "Yes" match; after that, "-0" parses as 0 and is false, and " 1"
  // fails the parse because from_chars skips no leading space, so it is false too.
  const std::string value = asciiLower(*text);
  if (value == "true" || value == "yes") return true;
  double number = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
  return ec == std::errc() && end == value.data() + value.size() && number != 0;
}

std::optional<std::int64_t> UserDefaults::integer(std::string_view key) const {
  auto text = string(key);
  if (!text) return std::nullopt;
  std::int64_t number = 0;
  // A leading '+' or a value outside int64 makes from_chars fail, which gives none.
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), number);
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return number;
}

std::optional<std::string> MemoryDefaults::string(std::string_view key) const {
  // A string_view key can be looked up directly because the map's std::less<> comparator is
  // transparent.
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void MemoryDefaults::setString(std::string_view key, std::string_view value) {
  values_.insert_or_assign(std::string(key), std::string(value));
}

void MemoryDefaults::remove(std::string_view key) {
  if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
}

struct KeyFileDefaults::Impl {
  GKeyFile* file = g_key_file_new();
  ~Impl() { g_key_file_free(file); }
};

KeyFileDefaults::KeyFileDefaults(std::filesystem::path file)
    : file_(std::move(file)), impl_(std::make_unique<Impl>()) {
  GError* error = nullptr;
  // Comments in the file are kept so that later saves write them back.
  if (!g_key_file_load_from_file(impl_->file, file_.c_str(), G_KEY_FILE_KEEP_COMMENTS, &error)) {
    // A missing file is the usual first run and is not logged; the store starts empty in every
    // failing case.
    if (!g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) {
      log().error("cannot read ", file_.string(), ": ", error->message, "; starting empty");
    }
    g_error_free(error);
  }
}

KeyFileDefaults::~KeyFileDefaults() = default;

std::optional<std::string> KeyFileDefaults::string(std::string_view key) const {
  const std::string k(key);
  gchar* value = g_key_file_get_string(impl_->file, kGroup, k.c_str(), nullptr);
  if (!value) return std::nullopt;
  std::string out(value);
  g_free(value);
  return out;
}

void KeyFileDefaults::setString(std::string_view key, std::string_view value) {
  const std::string k(key), v(value);
  g_key_file_set_string(impl_->file, kGroup, k.c_str(), v.c_str());
  save();
}

void KeyFileDefaults::remove(std::string_view key) {
  const std::string k(key);
  // Only removing a key that existed causes a save.
  if (g_key_file_remove_key(impl_->file, kGroup, k.c_str(), nullptr)) save();
}

void KeyFileDefaults::save() {
  gsize length = 0;
  gchar* data = g_key_file_to_data(impl_->file, &length, nullptr);
  std::error_code ec;
  // Its error is not reported here; a folder that could not be made shows up as a failed write
  // below.
  std::filesystem::create_directories(file_.parent_path(), ec);
  auto written = writeFileAtomically(file_, std::string_view(data, length), 0600);
  g_free(data);
  if (!written) log().error("cannot save settings: ", written.error().detail);
}

UserDefaults& standardDefaults() {
  static KeyFileDefaults defaults(paths::configHome() / "defaults.ini");
  return defaults;
}

}  // namespace quill
