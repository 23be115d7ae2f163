// The lifetime rule of CACHE_TTL, on the edges of its count in nanoseconds.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "cache/expiry.hpp"

namespace {

TEST(CacheExpiry, OnlyAPositiveCountOfNanosecondsExpires) {
  struct Case {
    std::uint64_t ttl;
    bool expires;
  };
  const Case cases[] = {
      {.ttl = 0, .expires = false},
      {.ttl = 1, .expires = true},
      {.ttl = 1800, .expires = true},
      // the last count below 2^63 ns, and the first one past it
      {.ttl = 9223372036, .expires = true},
      {.ttl = 9223372037, .expires = false},
      // still negative just below 2^64 ns, positive again just past it
      {.ttl = 18446744073, .expires = false},
      {.ttl = 18446744074, .expires = true},
      {.ttl = std::numeric_limits<std::uint64_t>::max(), .expires = false},
  };
  for (const auto& c : cases) EXPECT_EQ(chanvet::cache::Expires(c.ttl), c.expires) << c.ttl;
}

}  // namespace
