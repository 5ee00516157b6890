/*
 * Wraps a TestHttpServer to serve scripted HTML pages and collect what pages post to
 * /report/<name>, reachable under two host names on one port.
 */
#include "WebPageServer.h"

namespace quill::test {

WebPageServer::WebPageServer() {
  // Any report is accepted; the test reads them from the recorded requests.
  http_.on("/favicon.ico", ScriptedReply{404, {}, "", {}, {}, false});
}

std::string WebPageServer::url(const std::string& path) const { return http_.baseUrl() + path; }

std::string WebPageServer::otherHostURL(const std::string& path) const {
  // Same port, another host name, so the web view treats it as a different origin.
  return "http://localhost:" + std::to_string(http_.port()) + path;
}

void WebPageServer::page(const std::string& path, const std::string& html, int status) {
  ScriptedReply reply;
  reply.status = status;
  reply.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
  reply.body = html;
  http_.on(path, reply);
}

std::vector<std::string> WebPageServer::reports(const std::string& name) const {
  std::vector<std::string> bodies;
  // Keeps only requests whose path is /report/ plus the name, in the order requestsTo gives them.
  for (const auto& request : http_.requestsTo("/report/" + name)) bodies.push_back(request.body);
  return bodies;
}

}  // namespace quill::test
