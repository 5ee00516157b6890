/*
 * Turns bridge status and event records into JSON values and text. Every float is checked first,
 * so a NaN or infinity anywhere makes the whole value null instead of invalid JSON. The toJSON
 * overloads write only the optional fields that are set, so an absent field is missing, not null.
 * encode and object reach them through the header's jsonOf. The fixed host names are
 * function-local statics, built on their first call.
 */
#include "window/NativeBridge.h"

#include <cmath>

#include "window/BridgeEvent.h"
#include "window/BridgeStatus.h"

namespace quill::window {

namespace {

using nlohmann::json;

// Walks arrays and objects recursively; integers, strings, booleans and null always pass. For
// example, an array holding 1.0 and NaN fails at the NaN.
bool finite(const json& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured()) {
    for (const auto& item : value)
      if (!finite(item)) return false;
  }
  return true;
}

// An empty optional leaves the key out entirely.
template <class T>
void put(json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

}  // namespace

json toJSON(const BridgeStatus::Recording& r) {
  return {{"folder", r.folder},
          {"started_at", r.startedAt},
          {"elapsed", r.elapsed},
          {"paused", r.paused},
          {"mic", r.mic},
          {"system", r.system},
          {"system_silent", r.systemSilent},
          {"source", r.source}};
}

json toJSON(const BridgeStatus::Job& job) {
  json out{{"folder", job.folder}, {"state", job.state}};
  put(out, "title", job.title);
  put(out, "step", job.step);
  put(out, "error", job.error);
  return out;
}

json toJSON(const BridgeStatus& s) {
  json jobs = json::array();
  for (const auto& job : s.jobs) jobs.push_back(toJSON(job));
  json out{{"type", s.type},
           {"state", s.state},
           {"jobs", std::move(jobs)},
           {"permissions_ready", s.permissionsReady},
           {"needs_restart", s.needsRestart},
           {"cloud_configured", s.cloudConfigured},
           {"pending_consent", s.pendingConsent}};
  if (s.recording) out["recording"] = toJSON(*s.recording);
  put(out, "message", s.message);
  put(out, "email", s.email);
  return out;
}

json toJSON(const BridgeEvent::Counts& c) {
  return {{"duration_sec", c.durationSec},
          {"notes_chars", c.notesChars},
          {"transcript_chars", c.transcriptChars}};
}

json toJSON(const BridgeEvent& e) {
  json out{{"type", e.type}};
  put(out, "folder", e.folder);
  put(out, "title", e.title);
  put(out, "ask", e.ask);
  put(out, "id", e.id);
  put(out, "hash", e.hash);
  if (e.counts) out["counts"] = toJSON(*e.counts);
  return out;
}

std::string NativeBridge::encode(const json& value) {
  // With error_handler_t::replace, invalid UTF-8 in a string is replaced instead of throwing.
  if (!finite(value)) return "null";
  // nlohmann's object keeps its keys sorted and never escapes "/".
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json NativeBridge::object(const json& value) { return finite(value) ? value : json(nullptr); }

const std::set<std::string>& NativeBridge::siteHosts() {
  static const std::set<std::string> hosts{"app.velto.ai", "worker.velto.ai"};
  return hosts;
}

const std::string& NativeBridge::offlineHost() {
  static const std::string host = "offline.velto.invalid";
  return host;
}

const std::string& NativeBridge::offlineBase() {
  // Built from offlineHost, so the two always name the same host.
  static const std::string base = "https://" + offlineHost() + "/";
  return base;
}

}  // namespace quill::window
