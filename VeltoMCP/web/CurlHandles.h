// Owning pointers for libcurl's C handles, each freed by its own cleanup call.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace velto::curl {

// A deleter that calls the C cleanup function Fn on the handle.
template <auto Fn>
struct Call {
  template <class T>
  void operator()(T* p) const {
    Fn(p);
  }
};

using EasyPtr = std::unique_ptr<CURL, Call<curl_easy_cleanup>>;
using HeaderListPtr = std::unique_ptr<curl_slist, Call<curl_slist_free_all>>;
using UrlPtr = std::unique_ptr<CURLU, Call<curl_url_cleanup>>;
using TextPtr = std::unique_ptr<char, Call<curl_free>>;

}  // namespace velto::curl
