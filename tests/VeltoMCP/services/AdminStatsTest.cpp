/*
 * Tests AdminStats with no network. A recording fetcher captures each request and answers 200 with
 * an empty object, so a fetch that passes its checks succeeds. The tests cover the token order:
 * environment first, then the store callback, each with a source text. They also cover the
 * refusals that stop a request before it is sent, and which texts count as a full email address.
 * Last, readKeychainItem runs shell scripts written into a per-test temporary folder, each logging
 * its arguments.
 */
#include "services/AdminStats.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "services/StoreError.h"
#include "base/Manuals.h"

namespace velto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Records whether a request left; answers nothing.
class RecordingFetcher final : public HTTPFetcher {
 public:
  // Copies every request and answers 200 with "{}", so the tests can count what was sent.
  HTTPResponse send(const HTTPRequest& request) override {
    requests.push_back(request);
    return {200, "{}"};
  }
  std::vector<HTTPRequest> requests;
};

// Returns the StoreError message, asserted to be a Value error, or "<no error>" when the fetch
// completes.
std::string failureOf(AdminStats& stats) {
  try {
    stats.fetchAdminStats(std::nullopt);
  } catch (const StoreError& e) {
    EXPECT_EQ(e.kind(), StoreError::Kind::Value);
    return e.message();
  }
  return "<no error>";
}

// The environment token is used when it is non-blank after trimming, and then the store is not
// asked. Otherwise the store callback supplies it, or nothing. The source text names which place
// answered.
TEST(AdminToken, ComesFromTheEnvironmentThenTheSecretStore) {
  struct Case {
    const char* name;
    std::optional<std::string> envToken;
    std::optional<std::string> stored;
    std::optional<std::string> token;
    std::string source;
    bool storeAsked;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"environment, trimmed", " tok-1\n", "stored", "tok-1", "env VELTO_ADMIN_AGENT_TOKEN",
            false},
           {"blank environment", " \t\n", "stored", "stored", "keyring entry velto-admin-agent", true},
           {"no environment", std::nullopt, "stored", "stored", "keyring entry velto-admin-agent", true},
           {"neither", std::nullopt, std::nullopt, std::nullopt,
            "no keyring entry velto-admin-agent (Secret Service)", true},
       }) {
    SCOPED_TRACE(c.name);
    Environment env;
    if (c.envToken) env["VELTO_ADMIN_AGENT_TOKEN"] = *c.envToken;
    // Records whether the store callback ran, so the first case proves the environment token skips
    // it.
    bool asked = false;
    AdminStats stats(env, std::make_shared<RecordingFetcher>(), [&] {
      asked = true;
      return c.stored;
    });
    auto [token, source] = stats.adminToken();
    EXPECT_EQ(token, c.token);
    EXPECT_EQ(source, c.source);
    EXPECT_EQ(asked, c.storeAsked);
  }
}

// Without a token, or with a base that is not https, the fetch throws before sending. One shared
// fetcher serves every case, so it must still be empty afterwards.
TEST(AdminStatsRequest, SendsNothingWithoutATokenOrToAnOpenAddress) {
  auto fetcher = std::make_shared<RecordingFetcher>();
  struct Case {
    const char* name;
    Environment env;
    std::string message;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"no token",
            {},
            "No admin agent token (no keyring entry velto-admin-agent (Secret Service)). Next step: the owner of "
            "the Velto web service stores it once with `secret-tool store "
            "--label=velto-admin-agent service velto-admin-agent account velto` (" +
                manualPath(kWebServiceManual) + " step 6w)"},
           {"plain http to another machine",
            {{"VELTO_ADMIN_AGENT_TOKEN", "t"}, {"VELTO_API_BASE", "http://stats.example.com/"}},
            "refusing to send the admin token to http://stats.example.com: use https. Next step: "
            "fix VELTO_API_BASE"},
           {"another scheme",
            {{"VELTO_ADMIN_AGENT_TOKEN", "t"}, {"VELTO_API_BASE", "ftp://127.0.0.1"}},
            "refusing to send the admin token to ftp://127.0.0.1: use https. Next step: fix "
            "VELTO_API_BASE"},
       }) {
    SCOPED_TRACE(c.name);
    // The store returns nothing, so the "no token" case has no fallback.
    AdminStats stats(c.env, fetcher, [] { return std::nullopt; });
    EXPECT_EQ(failureOf(stats), c.message);
  }
  EXPECT_TRUE(fetcher->requests.empty());

  // Without VELTO_API_BASE the request goes to the service's own https origin.
  AdminStats stats({{"VELTO_ADMIN_AGENT_TOKEN", "t"}}, fetcher, [] { return std::nullopt; });
  stats.fetchAdminStats(std::nullopt);
  ASSERT_EQ(fetcher->requests.size(), 1u);
  EXPECT_EQ(fetcher->requests[0].url.rfind("https://", 0), 0u);
  EXPECT_EQ(fetcher->requests[0].totalTimeout, 30s);
}

TEST(EmailPattern, FindsFullAddressesOnly) {
  struct Case {
    const char* text;
    bool found;
  };
  for (const Case& c :
       {Case{"ann@example.com", true}, Case{"x ann.lee+tag@mail.example.co.uk y", true},
        Case{"ann\xEF\xBC\xA0"
             "example.com",
             true},  // U+FF20
        Case{"ann\xEF\xB9\xAB"
             "example.com",
             true},  // U+FE6B
        Case{"a***@example.com", false}, Case{"ann@localhost", false}, Case{"ann@example.c", false},
        Case{"@example.com", false}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(containsMatch(c.text, emailPattern()), c.found);
  }
}

// Each test gets its own folder, named from the process id and test name, and it is removed on
// teardown.
class SecretToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("velto-secret-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A stand-in for secret-tool that logs its arguments and runs `body`.
  std::string tool(const std::string& name, const std::string& body) {
    // The script first writes its arguments to dir_/args, then runs body. owner_all makes it
    // executable.
    const fs::path p = dir_ / name;
    std::ofstream(p) << "#!/bin/sh\necho \"$@\" > '" << (dir_ / "args").string() << "'\n"
                     << body << "\n";
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }

  fs::path dir_;
};

// readKeychainItem returns the trimmed output only when the program exits 0 with non-blank output.
// A non-zero exit (even after printing), blank output, a run past the 300ms limit or a missing
// program all give nullopt.
TEST_F(SecretToolTest, ReadsTheItemWithinTheLimit) {
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> token;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"stored", "printf '  s3cret\\n\\n'", "s3cret"},
           {"no item", "exit 1", std::nullopt},
           {"empty item", "printf ' \\n'", std::nullopt},
           {"error after output", "echo partial; exit 2", std::nullopt},
           {"store waits for an unlock that never comes", "sleep 30; echo late", std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readKeychainItem(300ms, tool(c.name, c.body)), c.token);
    // After every case the logged arguments must be the lookup of the agent item.
    std::ifstream args(dir_ / "args");
    std::string line;
    std::getline(args, line);
    EXPECT_EQ(line, "lookup service velto-admin-agent account velto");
  }
  // A path to no program gives nullopt instead of throwing.
  EXPECT_EQ(readKeychainItem(300ms, (dir_ / "no-such-tool").string()), std::nullopt);
}

}  // namespace
}  // namespace velto
