/*
 * Keeps the backend session string in the desktop's secret service through libsecret, each
 * libsecret call awaited as one coroutine step that resumes on the main context. load, save and
 * remove look up, store and clear a single item matched by its "application" attribute. The first
 * error from any call switches the store for the rest of the process: later calls skip libsecret,
 * and memory_ holds the session instead.
 */
#include "platform/secrets/SecretSessionStore.h"

#include <libsecret/secret.h>

#include <coroutine>

#include "core/Log.h"

namespace quill {

namespace {

const Logger& logger() {
  static const Logger log("Cloud");
  return log;
}

const SecretSchema* schema() {
  // One string attribute, "application", then the null-named entry that ends libsecret's attribute
  // list; with SECRET_SCHEMA_NONE, lookups also match on the schema name.
  static const SecretSchema value = {
      "ai.kelmorand.velto.BackendSession",
      SECRET_SCHEMA_NONE,
      {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &value;
}

constexpr const char* kApplication = "ai.kelmorand.velto";

// Awaits one libsecret call: `start` begins it with the callback; the awaiting task resumes on
// the main context with its GAsyncResult.
class AsyncCall {
 public:
  using Start = std::function<void(GAsyncReadyCallback, gpointer)>;
  explicit AsyncCall(Start start) : start_(std::move(start)) {}
  ~AsyncCall() {
    if (result_) g_object_unref(result_);
  }
  bool await_ready() const noexcept { return false; }
  // The handle is stored before the call starts, so done always finds something to resume.
  void await_suspend(std::coroutine_handle<> awaiting) {
    awaiting_ = awaiting;
    start_(&AsyncCall::done, this);
  }
  GAsyncResult* await_resume() const noexcept { return result_; }

 private:
  // Takes its own reference, so the result stays valid for as long as this AsyncCall lives; the
  // destructor releases it.
  static void done(GObject*, GAsyncResult* result, gpointer self) {
    auto* call = static_cast<AsyncCall*>(self);
    call->result_ = G_ASYNC_RESULT(g_object_ref(result));
    call->awaiting_.resume();
  }
  Start start_;
  std::coroutine_handle<> awaiting_;
  GAsyncResult* result_ = nullptr;
};

// Frees the error it is given, so callers must not touch it afterwards; a null error gives
// "unknown error".
std::string describe(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

class SecretSessionStore final : public SessionStore {
 public:
  Task<std::optional<std::string>> load() override {
    // In fallback mode this is whatever save kept this run, or nullopt.
    if (unavailable_) co_return memory_;
    AsyncCall call([](GAsyncReadyCallback cb, gpointer data) {
      secret_password_lookup(schema(), nullptr, cb, data, "application", kApplication, nullptr);
    });
    GAsyncResult* result = co_await call;
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_finish(result, &error);
    // A failing lookup falls back and returns memory_; a lookup that succeeds with no item gives
    // nullopt below.
    if (error) {
      fallBack(describe(error));
      co_return memory_;
    }
    if (!secret) co_return std::nullopt;
    std::string text = secret;
    secret_password_free(secret);
    co_return text;
  }

  // True only when the secret service stored the secret; false means it lives in memory until the
  // process ends.
  Task<bool> save(std::string secret) override {
    if (unavailable_) {
      memory_ = std::move(secret);
      co_return false;
    }
    AsyncCall call([&secret](GAsyncReadyCallback cb, gpointer data) {
      secret_password_store(schema(), SECRET_COLLECTION_DEFAULT, "Velto sign-in session",
                            secret.c_str(), nullptr, cb, data, "application", kApplication,
                            nullptr);
    });
    GAsyncResult* result = co_await call;
    GError* error = nullptr;
    if (!secret_password_store_finish(result, &error)) {
      fallBack(describe(error));
      memory_ = std::move(secret);
      co_return false;
    }
    co_return true;
  }

  Task<void> remove() override {
    // The memory copy goes first, so remove clears it in fallback mode and when the service call
    // fails too.
    memory_.reset();
    if (unavailable_) co_return;
    AsyncCall call([](GAsyncReadyCallback cb, gpointer data) {
      secret_password_clear(schema(), nullptr, cb, data, "application", kApplication, nullptr);
    });
    GAsyncResult* result = co_await call;
    GError* error = nullptr;
    secret_password_clear_finish(result, &error);
    if (error) fallBack(describe(error));
  }

 private:
  void fallBack(const std::string& why) {
    // Only the first fallback is logged.
    if (!unavailable_)
      logger().error("no secret service (", why, "); the sign-in lasts until the app quits");
    unavailable_ = true;
  }

  bool unavailable_ = false;
  std::optional<std::string> memory_;
};

}  // namespace

std::shared_ptr<SessionStore> makeSecretSessionStore() {
  return std::make_shared<SecretSessionStore>();
}

void disconnectSecretService() { secret_service_disconnect(); }

}  // namespace quill
