#include "http/libcurl.hpp"

#include <curl/curl.h>

#include <mutex>

#include "http/thread_cache.hpp"

namespace chanvet::http {

void InitLibcurl() {
  static std::once_flag once;
  std::call_once(once, [] {
    // libcurl takes its blocks from the per-thread caches (thread_cache.hpp);
    // nothing of libcurl's may be allocated before this.
    curl_global_init_mem(CURL_GLOBAL_ALL, detail::CacheMalloc, detail::CacheFree,
                         detail::CacheRealloc, detail::CacheStrdup, detail::CacheCalloc);
  });
}

}  // namespace chanvet::http
