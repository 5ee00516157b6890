#pragma once

#include <string>
#include <vector>

#include "TestHttpServer.h"

namespace quill::test {

// A stand-in for the web service's site, for tests of the notes window on a real web view: HTML
// pages and files on 127.0.0.1, the same server reachable as "localhost" (another host for the
// page's rules), and a report endpoint that pages post what they saw to.
class WebPageServer {
 public:
  WebPageServer();

  TestHttpServer& http() { return http_; }
  // http://127.0.0.1:<port><path>
  std::string url(const std::string& path = "/") const;
  // http://localhost:<port><path>: the same server under another host name.
  std::string otherHostURL(const std::string& path = "/") const;

  // An HTML page at `path`.
  void page(const std::string& path, const std::string& html, int status = 200);
  void reply(const std::string& path, ScriptedReply reply) { http_.on(path, std::move(reply)); }

  // The bodies pages posted to /report/<name> (fetch('/report/' + name, {method: 'POST', ...})),
  // oldest first.
  std::vector<std::string> reports(const std::string& name) const;

 private:
  TestHttpServer http_;
};

}  // namespace quill::test
