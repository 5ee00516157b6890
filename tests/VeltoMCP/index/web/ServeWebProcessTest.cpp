// The serving process and libcurl: opened on the first web request, never before.
#include <gtest/gtest.h>

#include "../../clients/ServerProcess.h"
#include "WebServiceFake.h"

namespace velto::testing {
namespace {

bool mapsLibcurl(pid_t pid) {
  return readFile("/proc/" + std::to_string(pid) + "/maps").find("libcurl") != std::string::npos;
}

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})"
    "\n";
const std::string kListMeetings =
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_meetings","arguments":{}}})"
    "\n";

class ServeWebProcess : public WebTest {
 protected:
  std::map<std::string, std::string> env() const {
    return {{"QUILLSTEAD_HOME", home_.string()}, {"VELTO_API_BASE", web.base()}};
  }
};

TEST_F(ServeWebProcess, WithoutAWebRequestLibcurlIsNeverMapped) {
  ServerProcess server({"--client", "c"}, env());
  ASSERT_TRUE(server.write(kInitialize + kListMeetings));
  EXPECT_NE(server.readLine().find(R"("id":1,"result")"), std::string::npos);
  EXPECT_NE(server.readLine().find(R"("id":2,"result")"), std::string::npos);
  EXPECT_FALSE(mapsLibcurl(server.pid()));
  EXPECT_TRUE(web.server.requestsTo("/api/mcp/meetings").empty());
  EXPECT_EQ(server.finish().status, 0);
}

TEST_F(ServeWebProcess, ASyncOpensLibcurlAndBringsTheWebMeetings) {
  writeKeyFile(kValidKey + "\n");
  web.put(webId(7), "r1");
  ServerProcess server({"--client", "c"}, env());
  ASSERT_TRUE(server.write(kInitialize + kListMeetings));
  EXPECT_NE(server.readLine().find(R"("id":1,"result")"), std::string::npos);
  const std::string listed = server.readLine();
  EXPECT_NE(listed.find("Meeting 007"), std::string::npos) << listed;
  EXPECT_TRUE(mapsLibcurl(server.pid()));
  EXPECT_EQ(web.fetches().size(), 1u);
  EXPECT_EQ(server.finish().status, 0);
}

}  // namespace
}  // namespace velto::testing
