/*
 * Defines the curl_* functions this server calls and forwards each through a table of pointers
 * into libcurl, opened with dlopen. The table is filled once and keeps the first reason the
 * library cannot be used. While that reason is set, every entry point returns a failure value and
 * calls no pointer, some of which may then be null. Callers ask loadError() first to get that
 * reason in words.
 */
#include "web/CurlLibrary.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

namespace velto::curl {
namespace {

// The ABI name of libcurl 7.16 and later; every build of libcurl4 answers to it.
constexpr const char* kLibraryName = "libcurl.so.4";

// Each pointer is the libcurl function of the matching name; error is set when loading or binding
// failed.
struct Library {
  CURLcode (*globalInit)(long) = nullptr;
  CURL* (*easyInit)() = nullptr;
  CURLcode (*easySetopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easyPerform)(CURL*) = nullptr;
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...) = nullptr;
  void (*easyCleanup)(CURL*) = nullptr;
  const char* (*easyStrerror)(CURLcode) = nullptr;
  curl_slist* (*slistAppend)(curl_slist*, const char*) = nullptr;
  void (*slistFreeAll)(curl_slist*) = nullptr;
  CURLU* (*url)() = nullptr;
  void (*urlCleanup)(CURLU*) = nullptr;
  CURLUcode (*urlSet)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
  CURLUcode (*urlGet)(CURLU*, CURLUPart, char**, unsigned int) = nullptr;
  void (*free)(void*) = nullptr;
  curl_version_info_data* (*versionInfo)(CURLversion) = nullptr;
  std::optional<std::string> error;
};

// On a missing symbol the slot stays null and only the first miss is recorded; open() relies on
// error, not on this result.
template <class Fn>
bool bind(void* handle, const char* name, Fn& slot, std::optional<std::string>& error) {
  void* address = dlsym(handle, name);
  if (address == nullptr) {
    if (!error) error = std::string(kLibraryName) + " has no " + name + "; it is too old";
    return false;
  }
  slot = reinterpret_cast<Fn>(address);
  return true;
}

// dlsym on this handle searches libcurl and its dependencies, not this program, so each address is
// libcurl's own function and not the forwarder of the same name below. RTLD_NOW resolves every
// symbol while opening, so a broken dependency fails here.
Library open() {
  Library lib;
  // Kept open for the life of the process: curl's global state may not be torn down
  // while another thread could still use it.
  void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    lib.error = "web requests need libcurl (Debian package libcurl4), which could not be loaded: " +
                std::string(why != nullptr ? why : kLibraryName);
    return lib;
  }
  auto& e = lib.error;
  bind(handle, "curl_global_init", lib.globalInit, e);
  bind(handle, "curl_easy_init", lib.easyInit, e);
  bind(handle, "curl_easy_setopt", lib.easySetopt, e);
  bind(handle, "curl_easy_perform", lib.easyPerform, e);
  bind(handle, "curl_easy_getinfo", lib.easyGetinfo, e);
  bind(handle, "curl_easy_cleanup", lib.easyCleanup, e);
  bind(handle, "curl_easy_strerror", lib.easyStrerror, e);
  bind(handle, "curl_slist_append", lib.slistAppend, e);
  bind(handle, "curl_slist_free_all", lib.slistFreeAll, e);
  bind(handle, "curl_url", lib.url, e);
  bind(handle, "curl_url_cleanup", lib.urlCleanup, e);
  bind(handle, "curl_url_set", lib.urlSet, e);
  bind(handle, "curl_url_get", lib.urlGet, e);
  bind(handle, "curl_free", lib.free, e);
  bind(handle, "curl_version_info", lib.versionInfo, e);
  // CURLOPT_PROTOCOLS_STR arrived in 7.85; an older library would ignore the limit.
  if (!e) {
    // Reached only when every bind succeeded, so versionInfo is not null here. version_num packs
    // major, minor and patch one byte each, so every 7.85.x and later compares at or above this
    // value.
    const curl_version_info_data* version = lib.versionInfo(CURLVERSION_NOW);
    if (version == nullptr || version->version_num < 0x075500)
      e = std::string(kLibraryName) + " is older than 7.85, which web requests need";
  }
  return lib;
}

const Library& library() {
  // A function-local static is built once even when threads race, so open() runs at most once per
  // process and a failure is never retried.
  static const Library lib = open();
  return lib;
}

// With the library missing, the entry points fail the way libcurl itself fails when it
// is out of memory; CurlFetcher asks loadError() first and says why.
const Library* ready() {
  const Library& lib = library();
  return lib.error ? nullptr : &lib;
}

}  // namespace

std::optional<std::string> loadError() { return library().error; }

}  // namespace velto::curl

using velto::curl::ready;

extern "C" {

CURLcode curl_global_init(long flags) {
  auto* lib = ready();
  return lib ? lib->globalInit(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  auto* lib = ready();
  return lib ? lib->easyInit() : nullptr;
}

// The option's number says the type of its one argument, as libcurl reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  auto* lib = ready();
  if (lib == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode code;
  // The CURLOPTTYPE bases split option numbers into ranges: longs such as CURLOPT_TIMEOUT_MS, then
  // data pointers, function pointers such as CURLOPT_WRITEFUNCTION, curl_off_t options such as
  // CURLOPT_MAXFILESIZE_LARGE, and pointers again from the blob base. A caller must pass exactly
  // that type (1L, not 1), since va_arg reads it as such.
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    code = lib->easySetopt(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    code = lib->easySetopt(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    code = lib->easySetopt(handle, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    code = lib->easySetopt(handle, option, va_arg(args, curl_off_t));
  } else {
    code = lib->easySetopt(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return code;
}

CURLcode curl_easy_perform(CURL* handle) {
  auto* lib = ready();
  return lib ? lib->easyPerform(handle) : CURLE_FAILED_INIT;
}

// Every CURLINFO takes one pointer to where the answer goes.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  auto* lib = ready();
  if (lib == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  const CURLcode code = lib->easyGetinfo(handle, info, va_arg(args, void*));
  va_end(args);
  return code;
}

// A handle exists only if curl_easy_init succeeded, which needs the library, so with it missing
// there is nothing to free.
void curl_easy_cleanup(CURL* handle) {
  if (auto* lib = ready()) lib->easyCleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  auto* lib = ready();
  return lib ? lib->easyStrerror(code) : "libcurl is not available";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  auto* lib = ready();
  return lib ? lib->slistAppend(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (auto* lib = ready()) lib->slistFreeAll(list);
}

CURLU* curl_url() {
  auto* lib = ready();
  return lib ? lib->url() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
  if (auto* lib = ready()) lib->urlCleanup(url);
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
  auto* lib = ready();
  return lib ? lib->urlSet(url, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** text, unsigned int flags) {
  auto* lib = ready();
  return lib ? lib->urlGet(url, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_free(void* p) {
  if (auto* lib = ready()) lib->free(p);
}

}  // extern "C"
