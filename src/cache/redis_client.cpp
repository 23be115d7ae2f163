// The Redis client of the result cache: the four commands on one connection
// (cache/redis_connection).
#include "cache/redis_client.hpp"

#include <string>
#include <utility>
#include <vector>

#include "cache/expiry.hpp"
#include "cache/redis_connection.hpp"
#include "logger/logger.hpp"

namespace chanvet::cache {
namespace {

using detail::Connection;

detail::Endpoint endpointOf(const config::CacheConfig& cfg) {
  return {cfg.Host, cfg.Port, cfg.Username, cfg.Password, cfg.Db};
}

class RedisClient final : public Client {
 public:
  // The -1 stands where the claims' renewal thread passes its eventfd: no descriptor cuts a
  // waiting command short here.
  RedisClient(const config::CacheConfig& cfg, std::uint64_t maxReplyBytes)
      : conn_(endpointOf(cfg), {maxReplyBytes, true, -1}) {}

  const std::string& address() const { return conn_.Address(); }

  bool Active() const override { return active_; }
  void setActive() { active_ = true; }

  MaybeError Ping() override {
    auto [reply, err] = conn_.Run({"ping"});
    return err;
  }

  MaybeError Set(std::string_view key, std::string_view value, std::uint64_t ttl) override {
    // Redis refuses "ex 0", so a ttl that sets no expiry must leave the option out: 0 sends "set
    // key value", 3600 sends "set key value ex 3600".
    if (!Expires(ttl)) {
      auto [reply, err] = conn_.Run({"set", key, value});
      return err;
    }
    const std::string seconds = std::to_string(ttl);
    auto [reply, err] = conn_.Run({"set", key, value, "ex", seconds});
    return err;
  }

  Result<std::vector<std::string>> Keys(std::string_view pattern) override {
    auto [reply, err] = conn_.Run({"keys", pattern});
    if (err) {
      // Has to come before the return, which moves the error's text away.
      logOverLimit("keys", *err);
      return {{}, std::move(err)};
    }
    if (reply->type != REDIS_REPLY_ARRAY) return {{}, Error("unexpected reply to keys")};
    std::vector<std::string> keys;
    keys.reserve(reply->elements);
    for (std::size_t i = 0; i < reply->elements; ++i) {
      const redisReply* el = reply->element[i];
      // One element of another type discards the keys gathered so far, so a caller gets the whole
      // list or none of it.
      if (el->type != REDIS_REPLY_STRING) return {{}, Error("unexpected reply to keys")};
      // Built from pointer and length, so a key containing a zero byte is not cut short.
      keys.emplace_back(el->str, el->len);
    }
    return {std::move(keys), std::nullopt};
  }

  Result<std::string> Get(std::string_view key) override {
    auto [reply, err] = conn_.Run({"get", key});
    if (err) {
      logOverLimit("get [" + std::string(key) + "]", *err);
      return {{}, std::move(err)};
    }
    // A missing key is a successful command with a nil reply. Turning it into an error lets
    // callers tell it from a stored empty string, which comes back as empty text without an error.
    if (reply->type == REDIS_REPLY_NIL) return {{}, Error("redis: nil")};
    if (reply->type != REDIS_REPLY_STRING) return {{}, Error("unexpected reply to get")};
    return {std::string(reply->str, reply->len), std::nullopt};
  }

 private:
  // The readers of the cache pass over a failed KEYS or GET without a word;
  // a reply refused for its size is said, since it is no ordinary failure.
  void logOverLimit(const std::string& what, const Error& err) {
    // Asks about the connection's latest command, so it must be called before another one runs.
    if (conn_.LastFailedOverLimit())
      logger::Println("Error while reading from cache DB: " + what + ": " + err.Message);
  }

  Connection conn_;
  bool active_ = false;
};

}  // namespace

// The result is never null, even when PING fails: app::Init calls Active() on it without a check.
// A client whose PING failed keeps active_ false, and since setActive is called only here, it
// stays so for the run.
std::unique_ptr<Client> Init(const config::CacheConfig& cfg, std::uint64_t maxReplyBytes) {
  auto client = std::make_unique<RedisClient>(cfg, maxReplyBytes);
  if (auto err = client->Ping()) {
    logger::Println("Error while connecting to cache DB, program may work not as expected:",
                    err->Message);
  } else {
    logger::Println("Connected to cache DB:", client->address());
    client->setActive();
  }
  return client;
}

}  // namespace chanvet::cache
