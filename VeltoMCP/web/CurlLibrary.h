// libcurl is opened on the first web request rather than at start: it brings some thirty
// shared libraries (TLS, Kerberos, LDAP, SSH...) that a server which never syncs would
// load for nothing. CurlLibrary.cpp defines the curl_* entry points this server calls and
// forwards each to the library opened with dlopen.
#pragma once

#include <optional>
#include <string>

namespace velto::curl {

// Opens libcurl once, on the first call from any thread. Returns why it could not be
// used (not installed, or too old for an entry point), or nothing when it is ready.
std::optional<std::string> loadError();

}  // namespace velto::curl
