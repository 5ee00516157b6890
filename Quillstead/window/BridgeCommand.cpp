/*
 * Turns a page's JSON message into a typed BridgeCommand. parse looks up the cmd text in a fixed
 * table, and each entry runs a per-command check that reads and validates fields, then either
 * builds one variant alternative or throws Invalid. Optional fields fall back to defaults:
 * language "auto", paused true, consent 1 and no session. Required fields such as folder, id and
 * locale refuse instead. name and allowedOffline then read back which alternative the variant
 * holds.
 */
#include "window/BridgeCommand.h"

#include <cmath>

#include "cloud/FolderName.h"
#include "cloud/MeetingID.h"
#include "cloud/UserText.h"
#include "core/AsciiText.h"

namespace quill::window {

namespace {

using nlohmann::json;

// Null when the key is absent, so callers can tell a missing field from one of the wrong type.
const json* member(const json& message, const char* key) {
  const auto it = message.find(key);
  return it == message.end() ? nullptr : &*it;
}

// None for a missing or non-string value; a number sent for a text field is not turned into text.
std::optional<std::string> text(const json& message, const char* key) {
  const json* value = member(message, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A missing or unknown language falls back to "auto" rather than refusing the command.
std::string language(const json& message) {
  const auto value = text(message, "language");
  return value && BridgeCommand::languages().count(*value) ? *value : "auto";
}

// Anything but source "app", including no source at all, records all system audio. An app source
// must name a non-empty bundleID, and its display name falls back to that bundleID when missing or
// empty.
AudioSource source(const json& message) {
  if (text(message, "source") != "app") return AudioSource::allSystem();
  const auto bundleID = text(message, "bundleID");
  if (!bundleID || bundleID->empty()) throw BridgeCommand::Invalid("source app without bundleID");
  const auto name = text(message, "name");
  return AudioSource::app(*bundleID, name && !name->empty() ? *name : *bundleID);
}

// A session needs both tokens as non-empty strings. Anything less yields none rather than an
// Invalid, so the command itself still goes through.
std::optional<WebSession> session(const json* value) {
  if (!value || !value->is_object()) return std::nullopt;
  const auto access = text(*value, "access_token");
  const auto refresh = text(*value, "refresh_token");
  if (!access || !refresh || access->empty() || refresh->empty()) return std::nullopt;
  return WebSession{*access, *refresh};
}

// A JSON boolean, or the numbers 0 and 1 that a script may send for one.
std::optional<bool> flag(const json* value) {
  if (!value) return std::nullopt;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) {
    const double n = value->get<double>();
    // Only exact 0 and 1 count: 0.5 or 2 yield none, as strings and other types do.
    if (n == 0) return false;
    if (n == 1) return true;
  }
  return std::nullopt;
}

// Truncates toward zero, then maps anything above 1 to 2 and everything else to 1. So 2.7 gives 2,
// while 1.9, 0, negatives and non-numbers all give 1.
int consent(const json* value) {
  if (!value || !value->is_number()) return 1;
  const double n = std::trunc(value->get<double>());
  return n > 1 ? 2 : 1;
}

}  // namespace

bool BridgeCommand::isFolderName(std::string_view text) { return quill::isFolderName(text); }

const std::set<std::string>& BridgeCommand::languages() { return pageLanguages(); }

const std::set<std::string>& BridgeCommand::locales() {
  // Built once on first call and returned by reference. The locale refusal text lists these same
  // five tags, so the two must change together.
  static const std::set<std::string> tags{"zh-Hant", "zh-Hans", "en", "ja", "es"};
  return tags;
}

// Shared by upload and the folder-only commands, which each act on one named folder, so a bad
// folder refuses instead of defaulting.
std::string BridgeCommand::folder(const json& message) {
  const auto value = text(message, "folder");
  if (!value || !isFolderName(*value)) throw Invalid("folder missing or not a plain folder name");
  return *value;
}

namespace {

using Value = BridgeCommand::Value;
using Simple = BridgeCommand::Simple;

// One instantiation per payload-free command; the message is never read.
template <Simple kind>
Value simple(const json&) {
  return kind;
}

Value start(const json& message) {
  AudioSource chosen = source(message);
  return BridgeCommand::Start{std::move(chosen), language(message)};
}

Value stop(const json& message) {
  // A missing title becomes empty. Whitespace is trimmed and the rest is cut to 120 graphemes, so
  // the cut never splits a character cluster.
  const std::string title = trimWhiteSpace(text(message, "title").value_or(""));
  return BridgeCommand::Stop{graphemePrefix(title, 120)};
}

Value pause(const json& message) {
  // A missing or unreadable paused flag means pause.
  return BridgeCommand::Pause{flag(member(message, "paused")).value_or(true)};
}

Value upload(const json& message) {
  // Consent is read first but never refuses; a bad folder still throws and refuses the whole
  // upload.
  const int agreed = consent(member(message, "consent"));
  std::string name = BridgeCommand::folder(message);
  return BridgeCommand::Upload{std::move(name), session(member(message, "session")), agreed};
}

Value uploadAudio(const json& message) {
  const auto id = text(message, "id");
  if (!id || !isMeetingID(*id)) throw BridgeCommand::Invalid("id missing or not a meeting id");
  // The id is lower-cased after the check, so ids differing only in case give equal commands.
  return BridgeCommand::UploadAudio{asciiLower(*id)};
}

template <class Command>
Value inFolder(const json& message) {
  return Command{BridgeCommand::folder(message)};
}

Value localAudio(const json& message) {
  const auto id = text(message, "id");
  // Either form is accepted, and the key is kept exactly as written, unlike uploadAudio's
  // lower-cased id.
  if (!id || !(isMeetingID(*id) || BridgeCommand::isFolderName(*id)))
    throw BridgeCommand::Invalid("id missing or not a folder name or meeting id");
  return BridgeCommand::LocalAudio{*id};
}

Value sessionCommand(const json& message) {
  // Never refuses: an absent or incomplete session is carried as none.
  return BridgeCommand::Session{session(member(message, "session"))};
}

Value languageCommand(const json& message) {
  return BridgeCommand::Language{language(message)};
}

Value locale(const json& message) {
  const auto tag = text(message, "locale");
  // Unlike language, an unknown locale refuses instead of falling back to a default.
  if (!tag || !BridgeCommand::locales().count(*tag))
    throw BridgeCommand::Invalid("locale missing or not one of zh-Hant, zh-Hans, en, ja, es");
  return BridgeCommand::UiLocale{*tag};
}

// Every command a page may post: its name and the check that turns its message into the typed
// command, or throws Invalid. The bridge's handlers take the typed commands.
struct Entry {
  const char* name;
  Value (*check)(const json& message);
};
// The names are all distinct and parse stops at the first match. A new command needs a row here,
// an alternative in Value and an overload in name's Namer.
constexpr Entry commands[] = {
    {"hello", simple<Simple::hello>},
    {"status", simple<Simple::status>},
    {"apps", simple<Simple::apps>},
    {"discard", simple<Simple::discard>},
    {"local", simple<Simple::local>},
    {"openPermissions", simple<Simple::openPermissions>},
    {"reconnect", simple<Simple::reconnect>},
    {"relaunch", simple<Simple::relaunch>},
    {"start", start},
    {"stop", stop},
    {"pause", pause},
    {"upload", upload},
    {"uploadAudio", uploadAudio},
    {"keepLocal", inFolder<BridgeCommand::KeepLocal>},
    {"reprocess", inFolder<BridgeCommand::Reprocess>},
    {"localMeeting", inFolder<BridgeCommand::LocalMeeting>},
    {"localAudio", localAudio},
    {"session", sessionCommand},
    {"language", languageCommand},
    {"locale", locale},
};

}  // namespace

BridgeCommand BridgeCommand::parse(const json& message) {
  // An empty object and a non-string cmd fail with the same text as a non-object.
  if (!message.is_object() || message.empty() || !text(message, "cmd"))
    throw Invalid("message is not an object with a cmd");
  const std::string cmd = *text(message, "cmd");
  // This is a linear search over the table; an unknown cmd refuses with its name in the text.
  for (const Entry& entry : commands)
    if (cmd == entry.name) return {entry.check(message)};
  throw Invalid("unknown cmd " + cmd);
}

std::string BridgeCommand::name() const {
  // Namer has one overload per alternative, so std::visit will not compile if an alternative is
  // added without one.
  struct Namer {
    std::string operator()(const Start&) const { return "start"; }
    std::string operator()(const Stop&) const { return "stop"; }
    std::string operator()(const Pause&) const { return "pause"; }
    std::string operator()(const Upload&) const { return "upload"; }
    std::string operator()(const UploadAudio&) const { return "uploadAudio"; }
    std::string operator()(const KeepLocal&) const { return "keepLocal"; }
    std::string operator()(const Reprocess&) const { return "reprocess"; }
    std::string operator()(const LocalMeeting&) const { return "localMeeting"; }
    std::string operator()(const LocalAudio&) const { return "localAudio"; }
    std::string operator()(const Session&) const { return "session"; }
    std::string operator()(const Language&) const { return "language"; }
    std::string operator()(const UiLocale&) const { return "locale"; }
    std::string operator()(Simple s) const {
      switch (s) {
        case Simple::hello:
          return "hello";
        case Simple::status:
          return "status";
        case Simple::apps:
          return "apps";
        case Simple::discard:
          return "discard";
        case Simple::local:
          return "local";
        case Simple::openPermissions:
          return "openPermissions";
        case Simple::reconnect:
          return "reconnect";
        case Simple::relaunch:
          return "relaunch";
      }
      // Reached only for a Simple value outside the listed enumerators.
      return "?";
    }
  };
  return std::visit(Namer{}, value);
}

// Seven commands in all: LocalMeeting and LocalAudio plus five Simple ones. apps, discard and
// relaunch are refused offline.
bool BridgeCommand::allowedOffline() const {
  if (std::holds_alternative<LocalMeeting>(value) || std::holds_alternative<LocalAudio>(value))
    return true;
  const Simple* s = std::get_if<Simple>(&value);
  return s && (*s == Simple::hello || *s == Simple::status || *s == Simple::local ||
               *s == Simple::openPermissions || *s == Simple::reconnect);
}

}  // namespace quill::window
