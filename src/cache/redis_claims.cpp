// The playlist claims on the cache server. The main thread claims, checks
// and releases on a connection of its own; while it checks, a renewal thread
// extends the claim's lease on another connection, so that neither a slow
// download nor a long probe round lets the lease run out, and a slow renewal
// never holds up the probes.
#include "cache/redis_claims.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "cache/expiry.hpp"
#include "cache/redis_connection.hpp"
#include "logger/logger.hpp"

namespace chanvet::cache {
namespace {

using detail::Connection;
using detail::Endpoint;

constexpr std::string_view kClaimPrefix = "claim:";
constexpr std::string_view kCheckedPrefix = "checked:";
constexpr std::uint64_t kMinLeaseMs = config::kMinClaimLeaseMs;
constexpr std::uint64_t kMaxLeaseMs = config::kMaxClaimLeaseMs;
constexpr const char* kOff = "Error with playlist claims, going on without them:";

// KEYS[1] the claim, ARGV[1] the token, ARGV[2] the lease in milliseconds:
// extends the lease of a claim the token still holds.
constexpr const char* kRenewScript =
    "if redis.call('get', KEYS[1]) == ARGV[1] then "
    "return redis.call('pexpire', KEYS[1], ARGV[2]) end "
    "return 0";

// KEYS[1] the claim, KEYS[2] the checked mark, ARGV[1] the token, ARGV[2] "1"
// when the result was cached, ARGV[3] the mark's lifetime in seconds ("0":
// none). Records the check when it was cached (whoever holds the claim now:
// the result is cached all the same), then deletes the claim if the token
// still holds it. 1 when it did, 0 when the claim had run out.
constexpr const char* kReleaseScript =
    "if ARGV[2] == '1' then "
    "if redis.replicate_commands then redis.replicate_commands() end "
    "local t = redis.call('time') "
    "local at = t[1] .. string.format('%06d', tonumber(t[2])) "
    "if ARGV[3] == '0' then redis.call('set', KEYS[2], at) "
    "else redis.call('set', KEYS[2], at, 'ex', ARGV[3]) end "
    "end "
    "if redis.call('get', KEYS[1]) == ARGV[1] then redis.call('del', KEYS[1]) return 1 end "
    "return 0";

Endpoint claimsEndpoint(const config::CacheConfig& cfg) {
  return {cfg.Host, cfg.Port, cfg.Username, cfg.Password, cfg.ClaimsDb};
}

std::string claimKey(std::string_view code) {
  return std::string(kClaimPrefix) + std::string(code);
}
std::string checkedKey(std::string_view code) {
  return std::string(kCheckedPrefix) + std::string(code);
}

// The host name, the process id and 64 random bits: "host:1234:0123456789abcdef".
std::string makeToken() {
  std::array<char, 256> host{};
  if (::gethostname(host.data(), host.size() - 1) != 0) host = {'?'};
  std::random_device rd;
  const std::uint64_t random = (std::uint64_t{rd()} << 32) ^ rd();
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(random));
  return std::string(host.data()) + ":" + std::to_string(::getpid()) + ":" + hex;
}

std::optional<std::uint64_t> number(std::string_view s) {
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The seconds a checked mark lives ("0": for good): those of the cached
// record, whose expiry rule it follows.
std::string markLifetime(std::uint64_t ttl) { return Expires(ttl) ? std::to_string(ttl) : "0"; }

// Extends the lease of the claim held at the moment, every third of the
// lease, on a connection of its own. Failures are left to the main thread to
// find out, at the release.
class Renewer {
 public:
  Renewer(Endpoint endpoint, std::uint64_t maxReplyBytes, std::string token, std::uint64_t leaseMs)
      : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        conn_(std::move(endpoint), {maxReplyBytes, false, wake_}),
        token_(std::move(token)),
        lease_(std::to_string(leaseMs)),
        interval_(std::max<std::uint64_t>(leaseMs / 3, 1)) {
    thread_ = std::thread([this] { loop(); });
  }
  ~Renewer() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);  // ends a renewal that waits for the server
    thread_.join();
    ::close(wake_);
  }
  Renewer(const Renewer&) = delete;
  Renewer& operator=(const Renewer&) = delete;

  void Hold(std::string key) {
    {
      std::lock_guard lock(mu_);
      key_ = std::move(key);
      ++generation_;
    }
    cv_.notify_all();
  }
  void Drop() {
    {
      std::lock_guard lock(mu_);
      key_.clear();
      ++generation_;
    }
    cv_.notify_all();
  }

 private:
  void loop() {
    std::unique_lock lock(mu_);
    while (!stop_) {
      if (key_.empty()) {
        cv_.wait(lock);
        continue;
      }
      const std::uint64_t generation = generation_;
      if (cv_.wait_for(lock, interval_, [&] { return stop_ || generation_ != generation; }))
        continue;
      const std::string key = key_;
      lock.unlock();
      // a claim another worker holds by now is left as it is (the script
      // compares the token)
      (void)conn_.Run({"eval", kRenewScript, "1", key, token_, lease_});
      lock.lock();
    }
  }

  int wake_;
  Connection conn_;
  const std::string token_;
  const std::string lease_;
  const std::chrono::milliseconds interval_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string key_;  // the claim to renew; empty while none is held
  std::uint64_t generation_ = 0;
  bool stop_ = false;
  std::thread thread_;
};

class RedisClaims final : public Claims {
 public:
  RedisClaims(const config::CacheConfig& cfg, std::uint64_t maxReplyBytes, std::string token)
      : conn_(claimsEndpoint(cfg), {maxReplyBytes, true, -1}),
        renewer_(claimsEndpoint(cfg), maxReplyBytes, token, cfg.ClaimLeaseMs),
        token_(std::move(token)),
        lease_(std::to_string(cfg.ClaimLeaseMs)),
        markLifetime_(markLifetime(cfg.Ttl)) {}

  // Reads the server's time, which the first pass starts from.
  MaybeError Start() {
    auto [at, err] = serverTime();
    since_ = at;
    return err;
  }

  bool On() const override { return on_; }
  const std::string& Token() const override { return token_; }

  std::unordered_set<std::string> Held() override {
    std::unordered_set<std::string> codes;
    if (!on_) return codes;
    auto [reply, err] = conn_.Run({"keys", std::string(kClaimPrefix) + "*"});
    if (!err && reply->type != REDIS_REPLY_ARRAY) err = Error("unexpected reply to keys");
    if (err) {
      off(*err);
      return codes;
    }
    for (std::size_t i = 0; i < reply->elements; ++i) {
      const redisReply* el = reply->element[i];
      if (el->type != REDIS_REPLY_STRING) continue;
      std::string_view key(el->str, el->len);
      if (key.starts_with(kClaimPrefix)) codes.emplace(key.substr(kClaimPrefix.size()));
    }
    return codes;
  }

  void BeginPass() override {
    if (!on_) return;
    if (firstPass_) {
      firstPass_ = false;
      return;
    }
    auto [at, err] = serverTime();
    if (err) {
      off(*err);
      return;
    }
    since_ = at;
  }

  Outcome Claim(const std::string& code) override {
    if (!on_) return Outcome::Unclaimed;
    const std::string key = claimKey(code);
    {
      auto [reply, err] = conn_.Run({"set", key, token_, "nx", "px", lease_});
      if (err) {
        off(*err);
        return Outcome::Unclaimed;
      }
      if (reply->type == REDIS_REPLY_NIL) return Outcome::HeldByOther;
    }
    // Ours now; but another worker may have checked it since this pass
    // began, and released it before we came to it.
    auto [mark, err] = conn_.Run({"get", checkedKey(code)});
    if (err) {
      off(*err);
      return Outcome::Unclaimed;
    }
    if (mark->type == REDIS_REPLY_STRING) {
      const auto at = number(std::string_view(mark->str, mark->len));
      if (at && *at >= since_) {
        release(code, false);
        return Outcome::CheckedByOther;
      }
    }
    renewer_.Hold(key);
    return Outcome::Claimed;
  }

  void Release(const std::string& code, bool cached) override {
    renewer_.Drop();
    if (!on_) return;
    if (release(code, cached) == 0)
      logger::Println("The claim on playlist [" + code + "] had run out before its release");
  }

 private:
  // 1 when the claim was ours and is deleted, 0 when it was not ours any
  // more, -1 when the script failed (claims are then off).
  long long release(const std::string& code, bool cached) {
    auto [reply, err] = conn_.Run({"eval", kReleaseScript, "2", claimKey(code), checkedKey(code),
                                   token_, cached ? "1" : "0", markLifetime_});
    if (!err && reply->type != REDIS_REPLY_INTEGER) err = Error("unexpected reply to eval");
    if (err) {
      off(*err);
      return -1;
    }
    return reply->integer;
  }

  // TIME, in microseconds.
  Result<std::uint64_t> serverTime() {
    auto [reply, err] = conn_.Run({"time"});
    if (err) return {0, std::move(err)};
    if (reply->type == REDIS_REPLY_ARRAY && reply->elements == 2 &&
        reply->element[0]->type == REDIS_REPLY_STRING &&
        reply->element[1]->type == REDIS_REPLY_STRING) {
      const auto s = number({reply->element[0]->str, reply->element[0]->len});
      const auto us = number({reply->element[1]->str, reply->element[1]->len});
      if (s && us && *s < std::numeric_limits<std::uint64_t>::max() / 1000000)
        return {*s * 1000000 + *us, std::nullopt};
    }
    return {0, Error("unexpected reply to time")};
  }

  void off(const Error& err) {
    if (!on_) return;
    on_ = false;
    renewer_.Drop();
    logger::Println(kOff, err.Message);
  }

  Connection conn_;
  Renewer renewer_;
  const std::string token_;
  const std::string lease_;
  const std::string markLifetime_;
  std::uint64_t since_ = 0;
  bool firstPass_ = true;
  bool on_ = true;
};

}  // namespace

std::unique_ptr<Claims> StartClaims(const config::CacheConfig& cfg, std::uint64_t maxReplyBytes) {
  if (cfg.ClaimsDb == cfg.Db) {
    logger::Println(kOff, "CACHE_CLAIMS_DB must name another database than CACHE_DB");
    return nullptr;
  }
  if (cfg.ClaimLeaseMs < kMinLeaseMs || cfg.ClaimLeaseMs > kMaxLeaseMs) {
    logger::Println(kOff, "CACHE_CLAIM_LEASE_MS must be between " + std::to_string(kMinLeaseMs) +
                              " and " + std::to_string(kMaxLeaseMs));
    return nullptr;
  }
  auto claims = std::make_unique<RedisClaims>(cfg, maxReplyBytes, makeToken());
  if (auto err = claims->Start()) {
    logger::Println(kOff, err->Message);
    return nullptr;
  }
  logger::Println("Claiming playlists in cache DB " + std::to_string(cfg.ClaimsDb) + " as " +
                  claims->Token() + ", lease " + std::to_string(cfg.ClaimLeaseMs) + " ms");
  return claims;
}

}  // namespace chanvet::cache
