// What the rest of the program sees of the result cache: one connection to
// the store and its four commands.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"

namespace chanvet::cache {

// One reconnecting connection; commands are sent one at a time from the main
// thread.
class Client {
 public:
  virtual ~Client() = default;
  // Whether the server answered at start-up. It stays as it was then: a
  // server lost later only makes the commands fail.
  virtual bool Active() const = 0;
  virtual MaybeError Ping() = 0;
  // SET key value [ex ttl], the ex only when Expires(ttl) (cache/expiry.hpp)
  virtual MaybeError Set(std::string_view key, std::string_view value, std::uint64_t ttl) = 0;
  // KEYS pattern; the error (and no keys) when the command failed
  virtual Result<std::vector<std::string>> Keys(std::string_view pattern) = 0;
  // GET key; the error (and the empty text) when it failed or the value is
  // not a string
  virtual Result<std::string> Get(std::string_view key) = 0;
};

}  // namespace chanvet::cache
