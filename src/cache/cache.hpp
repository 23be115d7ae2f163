// The connection to the Redis result cache.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.hpp"
#include "utils/error.hpp"

namespace chanvet::cache {

// One reconnecting connection; commands are sent one at a time from the main
// thread.
class Client {
 public:
  virtual ~Client() = default;
  virtual MaybeError Ping() = 0;
  // SET key value [ex ttl] (no expiry when ttl is 0)
  virtual MaybeError Set(std::string_view key, std::string_view value, std::uint64_t ttl) = 0;
  // KEYS pattern; the error when the command failed
  virtual MaybeError Keys(std::string_view pattern, std::vector<std::string>& out) = 0;
  // GET key; the error when it failed or the value is not a string
  virtual MaybeError Get(std::string_view key, std::string& out) = 0;
};

// Makes the client and probes it with PING; logs the outcome and sets
// cfg.IsActive on success. The client is returned in both cases.
std::unique_ptr<Client> Init(config::CacheConfig& cfg);

}  // namespace chanvet::cache
