// The Redis client of the result cache, on hiredis.
#pragma once

#include <memory>

#include "cache/client.hpp"
#include "config/config.hpp"

namespace chanvet::cache {

// Makes the client for `cfg` and probes the server with PING. Logs
// "Connected to cache DB: host:port" or the error; Active() of the client
// tells which. The client is returned in both cases, and `cfg` is left as it
// was (app::Init copies Active() into IsActive).
std::unique_ptr<Client> Init(const config::CacheConfig& cfg);

}  // namespace chanvet::cache
