#include <gtest/gtest.h>

#include "web/HTTPFetcher.h"

namespace velto {
namespace {

TEST(RefuseSecretURL, AllowsHttpsAnywhereAndPlainHttpOnlyToThisMachine) {
  struct Case {
    const char* name;
    const char* url;
    bool allowed;
  };
  for (const Case& c : {
           Case{"https to a public host", "https://notes.example.org/api/mcp/meetings?limit=500",
                true},
           Case{"https with upper-case scheme", "HTTPS://notes.example.org", true},
           Case{"http to 127.0.0.1 with a port", "http://127.0.0.1:8787/api", true},
           Case{"http to another loopback address", "http://127.1.2.3/api", true},
           Case{"http to localhost", "http://localhost:3000", true},
           Case{"http to IPv6 loopback", "http://[::1]:3000/x", true},
           Case{"http to a public host", "http://notes.example.org/api", false},
           Case{"http to a LAN address", "http://192.168.1.10/api", false},
           Case{"http to a host that only starts like loopback", "http://127.0.0.1.example.org/",
                false},
           Case{"ftp to loopback", "ftp://127.0.0.1/x", false},
           Case{"file URL", "file:///etc/passwd", false},
           Case{"not a URL", "::::", false},
       }) {
    SCOPED_TRACE(c.name);
    // has_value() means refused, so it is negated before being compared with allowed.
    EXPECT_EQ(!refuseSecretURL(c.url).has_value(), c.allowed);
  }
}

TEST(RefuseSecretURL, OtherSchemesGoOnlyToThisMachineWhenAllowed) {
  struct Case {
    const char* name;
    const char* url;
    bool allowedAny;
    bool allowedHttp;
  };
  // In the credentials case the host after "@" is notes.example.org, so the loopback user name
  // does not help it.
  for (const Case& c : {
           Case{"https to a public host", "https://notes.example.org", true, true},
           Case{"ws to 127.0.0.1", "ws://127.0.0.1:9", true, false},
           Case{"ws to localhost in capitals", "ws://LOCALHOST:9", true, false},
           Case{"http to another loopback address", "http://127.0.0.2:8787", true, true},
           Case{"ws to a public host", "ws://notes.example.org", false, false},
           Case{"http to a LAN address", "http://192.168.0.2", false, false},
           Case{"no scheme", "notes.example.org", false, false},
           Case{"credentials that name loopback", "http://localhost@notes.example.org/", false,
                false},
       }) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!refuseSecretURL(c.url, SecretSchemes::Any).has_value(), c.allowedAny);
    EXPECT_EQ(!refuseSecretURL(c.url, SecretSchemes::Http).has_value(), c.allowedHttp);
  }
}

}  // namespace
}  // namespace velto
