/*
 * Fetches the owner's statistics from the web service and hands the agent the answer only if it
 * holds no full e-mail address. adminToken() picks the token from the environment first and from
 * the secret store second. fetchAdminStats() clamps the window, refuses a non-https base, sends
 * one GET, and maps transport, status and decoding failures to StoreError texts. It then runs the
 * e-mail pattern over the raw body and over its re-serialized form before returning an object.
 * readKeychainItem() reads the secret store through a child process with a time limit.
 */
#include "services/AdminStats.h"
#include "base/Manuals.h"

#include <algorithm>

#include "base/TextNorm.h"
#include "services/ChildProcess.h"
#include "services/StoreError.h"

namespace velto {
namespace {

// Used both in the lookup arguments and in every message that tells the owner where the token must
// be kept.
constexpr const char* kService = "velto-admin-agent";
constexpr const char* kAccount = "velto";

// Maps the refusal statuses 401, 404, 429 and 503 to a next step. Every other status outside 2xx
// gets the generic text.
std::string statusText(int status) {
  switch (status) {
    case 401:
      return std::string("the token was refused. Next step: check that the keyring entry ") +
             kService +
             " (Secret Service) holds the same value as the Worker secret ADMIN_AGENT_TOKEN";
    case 404:
      return "the Worker has no ADMIN_AGENT_TOKEN, or this deploy has no agent route yet. Next "
             "step: npx wrangler secret put ADMIN_AGENT_TOKEN in web/, then deploy";
    case 429:
      return "more than 30 calls in a minute. Next step: wait a minute";
    case 503:
      return "the server is not set up for admin data (service key or the admin SQL). Next "
             "step: " +
             manualPath(kWebServiceManual) + " steps 6p to 6v";
    default:
      return "server error, try again later";
  }
}

const char* kEmailRefusal =
    "Refused: the server answer holds a full email address; only masked emails may reach an "
    "agent. Next step: report this, the Worker's agentUsers check was bypassed";

}  // namespace

// The pattern is compiled once, on the first call. It matches a local part, an at sign, and a
// domain ending in at least two letters.
const Pattern& emailPattern() {
  static const Pattern pattern(
      "[A-Za-z0-9._%+-]+[@\xEF\xBC\xA0\xEF\xB9\xAB][A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)*\\.[A-Za-z]{2,"
      "}");
  return pattern;
}

// An unstarted or timed-out child, or a non-zero exit, gives none. The output is made valid UTF-8
// and trimmed; an empty result also gives none, so it falls through to the missing-token error.
std::optional<std::string> readKeychainItem(std::chrono::milliseconds limit,
                                            const std::string& program) {
  std::optional<BoundedOutput> run =
      runBounded({program, "lookup", "service", kService, "account", kAccount}, limit);
  if (!run || run->exitStatus != 0) return std::nullopt;
  std::string token = trimWhitespaceAndNewlines(validUtf8(run->out));
  if (token.empty()) return std::nullopt;
  return token;
}

AdminStats::AdminStats(Environment env, std::shared_ptr<HTTPFetcher> fetcher,
                       SecretStoreReader keychain, std::chrono::milliseconds timeout)
    : env(std::move(env)),
      fetcher(std::move(fetcher)),
      keychain(std::move(keychain)),
      timeout(timeout) {}

// Uses the default 30-second request timeout and a secret-store reader with its default limit and
// program.
std::shared_ptr<AdminStats> makeAdminStats(const Config& config,
                                           std::shared_ptr<HTTPFetcher> fetcher) {
  return std::make_shared<AdminStats>(config.env, std::move(fetcher),
                                      [] { return readKeychainItem(); });
}

// A variable that is set but holds only whitespace counts as absent, and the secret store is asked
// instead. The second member names the source, and it is shown in the missing-token error.
std::pair<std::optional<std::string>, std::string> AdminStats::adminToken() const {
  if (auto it = env.find("VELTO_ADMIN_AGENT_TOKEN"); it != env.end()) {
    std::string token = trimWhitespaceAndNewlines(it->second);
    if (!token.empty()) return {token, "env VELTO_ADMIN_AGENT_TOKEN"};
  }
  if (std::optional<std::string> stored = keychain ? keychain() : std::nullopt) {
    return {*stored, std::string("keyring entry ") + kService};
  }
  return {std::nullopt, std::string("no keyring entry ") + kService + " (Secret Service)"};
}

JSON AdminStats::fetchAdminStats(std::optional<std::int64_t> days) {
  // 1. The token.
  auto [token, source] = adminToken();
  if (!token) {
    throw StoreError::value(
        "No admin agent token (" + source +
        "). Next step: the owner of the Velto web service stores it once with `secret-tool "
        "store --label=" +
        kService + " service " + kService + " account " + kAccount + "` (" +
        manualPath(kWebServiceManual) + " step 6w)");
  }
  // 2. The window.
  const std::int64_t window =
      (!days || *days == 0) ? kDefaultStatsDays : std::clamp<std::int64_t>(*days, 7, 90);
  // 3. The base and the request. The token travels only over https, or plain http to this
  // machine.
  const WebServiceClient client(webServiceBase(env), fetcher);
  // base is a reference into client, so it is valid only while client lives, which is to the end
  // of this call.
  const std::string& base = client.base();
  if (client.baseRefusal(SecretSchemes::Http)) {
    throw StoreError::value("refusing to send the admin token to " + base +
                            ": use https. Next step: fix VELTO_API_BASE");
  }
  // The query carries the clamped window. A missing or 0 days gives kDefaultStatsDays; 3 becomes
  // 7, 365 becomes 90, and any negative value becomes 7.
  const WebServiceCall call{"/api/admin/agent/stats",
                            {{"days", std::to_string(window)}},
                            *token,
                            {{"Accept", "application/json"},
                             {"X-Velto-Locale", "en"},
                             {"User-Agent", std::string(kWebUserAgent)}},
                            timeout,
                            timeout};
  // 4. Send it.
  HTTPResponse response;
  // Only the two HTTP error kinds are translated here; any other exception passes through to
  // handleToolsCall. Their texts are clipped to 300 characters with an ellipsis.
  try {
    response = client.get(call);
  } catch (const HTTPAnswerUndecodable& e) {
    throw StoreError::value(base + " sent an answer that could not be decoded (" +
                            printableText(e.what(), 300, "\u2026") + "). Next step: retry later");
  } catch (const HTTPTransportError& e) {
    throw StoreError::value("Could not reach " + base + " (" +
                            printableText(e.what(), 300, "\u2026") +
                            "). Next step: check the network, then retry");
  }
  // 5. The status.
  if (response.status < 200 || response.status > 299) {
    // Any status outside 200..299 is refused, including a redirect.
    throw StoreError::value("Velto admin stats HTTP " + std::to_string(response.status) + ": " +
                            statusText(response.status));
  }
  // 6. and 7. The body.
  const std::string text = validUtf8(response.body);
  // The body is checked for the e-mail pattern only after it parses. A body that does not parse is
  // answered with an excerpt instead.
  JSONParseResult parsed = parseJSON(text);
  if (!parsed) {
    // The excerpt shown to the agent must not carry an address either.
    const std::string clipped = clipText(text, 80, TextUnit::Character);
    const std::string excerpt = printableText(clipped, clipped.size());
    if (containsMatch(excerpt, emailPattern())) throw StoreError::value(kEmailRefusal);
    throw StoreError::value(base + " did not answer JSON (first bytes: '" + excerpt + "')");
  }
  // 8. The e-mail guard, on the bytes as sent and on the compact form, where escapes such
  // as \u0040 have become plain characters.
  if (containsMatch(text, emailPattern()) ||
      containsMatch(writeJSON(parsed.value()), emailPattern())) {
    // Refused as a whole, not masked: no part of an answer that holds an address is returned.
    throw StoreError::value(kEmailRefusal);
  }
  // 9. A tool's structured result must be an object.
  if (parsed.value().isObject()) return std::move(parsed).value();
  // A top-level array or scalar is wrapped under "result".
  return makeObject({{"result", std::move(parsed).value()}});
}

}  // namespace velto
