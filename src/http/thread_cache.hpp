// A small per-thread cache of memory blocks for libcurl's own allocations.
//
// Each probe loop makes and ends thousands of transfers a second, and libcurl
// allocates and frees a few dozen blocks for each (many of them with calloc,
// which glibc's per-thread cache does not serve). With fewer malloc arenas
// than loops (main.cpp) the loops then wait for each other's arena locks: the
// futex calls took a sixth of a 100,000-channel run. Blocks up to 64 KiB freed
// on a thread are kept there for that thread's next allocations; the cache of a
// thread holds at most kMaxCachedBytes and is given back when the thread ends.
//
// Every block carries a 16-byte header (its size class), so only blocks from
// these functions may be given to them: libcurl must take them before it
// allocates anything (InitTransport does).
#pragma once

#include <cstddef>

namespace chanvet::http::detail {

inline constexpr std::size_t kMaxCachedBlock = 64 * 1024;
inline constexpr std::size_t kMaxCachedBytes = 256 * 1024;

void* CacheMalloc(std::size_t size);
void CacheFree(void* p);
void* CacheRealloc(void* p, std::size_t size);
void* CacheCalloc(std::size_t count, std::size_t size);
char* CacheStrdup(const char* s);

// Bytes the calling thread holds in its cache now (for tests).
std::size_t CachedBytes();
// The bytes a block asked for with `size` can hold (for tests).
std::size_t UsableSize(std::size_t size);

}  // namespace chanvet::http::detail
