/*
 * Opens libcurl at run time with dlopen, looks up each function it needs into a CurlLibrary table,
 * and starts the library with its global init. open_curl does the work and fails with
 * HttpClientError on the first missing piece. curl() runs it once per process under call_once,
 * then hands the same table to each later caller, or rethrows the kept failure text.
 */
#include "components/net/curl_library.hpp"

#include "components/net/http_client.hpp"

#include <dlfcn.h>

#include <mutex>
#include <string>

namespace ostrel::net {

namespace {

// The name of the library's current ABI (libcurl has kept soname 4 since 2006).
constexpr const char* kLibrary = "libcurl.so.4";

template <class Fn>
void resolve(void* library, const char* symbol, Fn& fn) {
  // The table's pointer types come from libcurl's own declarations, so the cast gives each symbol
  // its real signature.
  fn = reinterpret_cast<Fn>(::dlsym(library, symbol));
  if (!fn) throw HttpClientError(std::string("the HTTP library lacks ") + symbol, false);
}

CurlLibrary open_curl() {
  // RTLD_NOW binds every symbol at open, so a missing dependency fails here rather than inside a
  // later request.
  void* library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!library) throw HttpClientError(std::string("cannot open the HTTP library: ") + ::dlerror(), false);
  CurlLibrary c{};
  resolve(library, "curl_global_init", c.global_init);
  resolve(library, "curl_easy_init", c.easy_init);
  resolve(library, "curl_easy_cleanup", c.easy_cleanup);
  resolve(library, "curl_easy_setopt", c.easy_setopt);
  resolve(library, "curl_easy_getinfo", c.easy_getinfo);
  resolve(library, "curl_easy_strerror", c.easy_strerror);
  resolve(library, "curl_free", c.free);
  resolve(library, "curl_slist_append", c.slist_append);
  resolve(library, "curl_slist_free_all", c.slist_free_all);
  resolve(library, "curl_multi_init", c.multi_init);
  resolve(library, "curl_multi_cleanup", c.multi_cleanup);
  resolve(library, "curl_multi_setopt", c.multi_setopt);
  resolve(library, "curl_multi_add_handle", c.multi_add_handle);
  resolve(library, "curl_multi_remove_handle", c.multi_remove_handle);
  resolve(library, "curl_multi_socket_action", c.multi_socket_action);
  resolve(library, "curl_multi_info_read", c.multi_info_read);
  resolve(library, "curl_url", c.url);
  resolve(library, "curl_url_cleanup", c.url_cleanup);
  resolve(library, "curl_url_get", c.url_get);
  resolve(library, "curl_url_set", c.url_set);
  resolve(library, "curl_version_info", c.version_info);
  // Runs only after every lookup above succeeded.
  if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw HttpClientError("the HTTP library did not start", false);
  return c;
}

}  // namespace

const CurlLibrary& curl() {
  // Opened once for the life of the process; a failure is kept and reported to every caller.
  static std::once_flag once;
  static CurlLibrary library;
  static std::string failure;
  std::call_once(once, [] {
    try {
      library = open_curl();
    } catch (const HttpClientError& e) {
      failure = e.what();
    }
  });
  // Checked on each call after call_once, so a failed open is reported again rather than retried.
  if (!failure.empty()) throw HttpClientError(failure, false);
  return library;
}

}  // namespace ostrel::net
