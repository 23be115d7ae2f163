// How long what the cache holds lives: the one rule for CACHE_TTL, shared by
// the cached playlists and the claims' checked marks.
#pragma once

#include <cstdint>

namespace chanvet::cache {

// Whether what is written with a lifetime of `ttl` seconds expires (after
// `ttl` seconds) or is kept for good. The lifetime is counted in nanoseconds,
// with wrap-around: a ttl whose count does not come out positive sets no
// expiry. That is 0, and also every ttl from 9223372037 s on until the count
// wraps round to positive again.
constexpr bool Expires(std::uint64_t ttl) noexcept {
  return static_cast<std::int64_t>(ttl * 1000000000ULL) > 0;
}

}  // namespace chanvet::cache
