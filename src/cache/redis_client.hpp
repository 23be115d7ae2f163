// The Redis client of the result cache, on hiredis.
#pragma once

#include <cstdint>
#include <memory>

#include "cache/client.hpp"
#include "config/config.hpp"

namespace chanvet::cache {

// The most bytes a reply of the cache server may hold by default: a cached
// playlist may be as big as a playlist may be, and no bigger.
inline constexpr std::uint64_t kDefaultMaxReplyBytes = std::uint64_t{512} << 20;

// Makes the client for `cfg` and probes the server with PING. Logs
// "Connected to cache DB: host:port" or the error; Active() of the client
// tells which. The client is returned in both cases, and `cfg` is left as it
// was (app::Init copies Active() into IsActive). A reply holding more than
// `maxReplyBytes` fails its command (a GET or KEYS that fails so is logged).
std::unique_ptr<Client> Init(const config::CacheConfig& cfg,
                             std::uint64_t maxReplyBytes = kDefaultMaxReplyBytes);

}  // namespace chanvet::cache
