// The playlist claims on the cache server, on hiredis.
#pragma once

#include <cstdint>
#include <memory>

#include "cache/claims.hpp"
#include "cache/redis_client.hpp"
#include "config/config.hpp"

namespace chanvet::cache {

// Starts the claims of `cfg` (ClaimsDb, ClaimLeaseMs; Host, Port, Username,
// Password as for the cache): checks the settings, reads the server's time
// and logs "Claiming playlists in cache DB N as TOKEN, lease L ms". Null,
// after logging why, when the settings or the server do not allow claims.
std::unique_ptr<Claims> StartClaims(const config::CacheConfig& cfg,
                                    std::uint64_t maxReplyBytes = kDefaultMaxReplyBytes);

}  // namespace chanvet::cache
