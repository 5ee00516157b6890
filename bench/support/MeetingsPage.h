// The page the benchmarks show in a web view: like the notes site's list, static once loaded,
// as the site is between changes.
#pragma once

#include <string>

namespace bench {

// `headScript`: a script for the page's head, without its tags (none when empty).
inline std::string meetingsPage(const std::string& headScript = "") {
  return R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Meetings</title>)" +
         (headScript.empty() ? std::string() : "<script>" + headScript + "</script>") +
         R"(<style>body{font:15px sans-serif;margin:24px;color:#222}li{padding:8px 0;border-bottom:1px solid #ddd}
h1{font-size:20px}.when{color:#777;font-size:13px}</style></head>
<body><h1>Meetings</h1><ul>
<li>Weekly planning <span class="when">Monday 10:00</span></li>
<li>Design review <span class="when">Tuesday 14:30</span></li>
<li>Customer call <span class="when">Thursday 09:15</span></li>
</ul></body></html>)";
}

}  // namespace bench
