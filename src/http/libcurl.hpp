// libcurl's process-wide start: curl_global_init, with the per-thread block
// caches (thread_cache.hpp) as its allocator. Whatever makes a libcurl handle
// calls it first: the URL parser needs nothing more, requests also need the
// transport's share handles and settings (InitTransport, which starts here).
#pragma once

namespace chanvet::http {

// Once per process; later calls are no-ops. Safe from many threads.
void InitLibcurl();

}  // namespace chanvet::http
