// The Redis client of the result cache, on hiredis: one blocking connection,
// made on first use and made again after it broke, with the retry rule below.
#include "cache/redis_client.hpp"

#include <hiredis/hiredis.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "logger/logger.hpp"

namespace chanvet::cache {
namespace {

constexpr int kMaxRetries = 3;
constexpr std::chrono::microseconds kMinBackoff{8000};
constexpr std::chrono::microseconds kMaxBackoff{512000};
constexpr timeval kConnectTimeout{5, 0};

struct ReplyDeleter {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

// Writing to a socket whose peer went away raises SIGPIPE, which would end the
// process. While a command runs, SIGPIPE is blocked for this thread; one raised
// meanwhile is taken off the pending set before the old mask comes back (the
// write itself then fails with EPIPE and is handled as a broken connection).
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  ~SigpipeGuard() {
    if (!wasPending_) {
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe_, nullptr, &zero) > 0) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t old_{};
  bool wasPending_ = false;
};

// Server answers worth another try: the server is loading its data, is a
// read-only replica, its cluster is down, it asks to try again, or it is full.
bool retryableAnswer(std::string_view text) {
  static constexpr std::array<std::string_view, 5> prefixes = {
      "LOADING", "READONLY", "CLUSTERDOWN", "TRYAGAIN", "ERR max number of clients reached"};
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view p) { return text.starts_with(p); });
}

// Replaces every occurrence of `secret` in `text` by "***".
std::string scrub(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  std::size_t pos = 0;
  while ((pos = text.find(secret, pos)) != std::string::npos) {
    text.replace(pos, secret.size(), "***");
    pos += 3;
  }
  return text;
}

class RedisClient final : public Client {
 public:
  explicit RedisClient(const config::CacheConfig& cfg)
      : host_(cfg.Host),
        port_(cfg.Port),
        username_(cfg.Username),
        password_(cfg.Password),
        db_(cfg.Db),
        address_(cfg.Host + ":" + std::to_string(cfg.Port)),
        rng_(std::random_device{}()) {}

  ~RedisClient() override { drop(); }

  const std::string& address() const { return address_; }

  bool Active() const override { return active_; }
  void setActive() { active_ = true; }

  MaybeError Ping() override {
    auto [reply, err] = run({"ping"});
    return err;
  }

  MaybeError Set(std::string_view key, std::string_view value, std::uint64_t ttl) override {
    // The expiry counted in nanoseconds, with wrap-around: a ttl whose count
    // does not come out positive sets no expiry.
    const auto nanos = static_cast<std::int64_t>(ttl * 1000000000ULL);
    if (nanos <= 0) {
      auto [reply, err] = run({"set", key, value});
      return err;
    }
    const std::string seconds = std::to_string(ttl);
    auto [reply, err] = run({"set", key, value, "ex", seconds});
    return err;
  }

  Result<std::vector<std::string>> Keys(std::string_view pattern) override {
    auto [reply, err] = run({"keys", pattern});
    if (err) return {{}, std::move(err)};
    if (reply->type != REDIS_REPLY_ARRAY) return {{}, Error("unexpected reply to keys")};
    std::vector<std::string> keys;
    keys.reserve(reply->elements);
    for (std::size_t i = 0; i < reply->elements; ++i) {
      const redisReply* el = reply->element[i];
      if (el->type != REDIS_REPLY_STRING) return {{}, Error("unexpected reply to keys")};
      keys.emplace_back(el->str, el->len);
    }
    return {std::move(keys), std::nullopt};
  }

  Result<std::string> Get(std::string_view key) override {
    auto [reply, err] = run({"get", key});
    if (err) return {{}, std::move(err)};
    if (reply->type == REDIS_REPLY_NIL) return {{}, Error("redis: nil")};
    if (reply->type != REDIS_REPLY_STRING) return {{}, Error("unexpected reply to get")};
    return {std::string(reply->str, reply->len), std::nullopt};
  }

 private:
  // One command, tried again by the retry rule. The reply is never an error
  // reply: those come back as the error.
  Result<Reply> run(std::initializer_list<std::string_view> args) {
    SigpipeGuard guard;
    MaybeError last;
    for (int attempt = 0; attempt <= kMaxRetries; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(backoff(attempt));
      bool retry = false;
      auto [reply, err] = once(args, retry);
      if (!err) return {std::move(reply), std::nullopt};
      last = std::move(err);
      if (!retry) break;
    }
    return {nullptr, std::move(last)};
  }

  // 8 ms plus a random time below 8 ms * 2^k, at most 512 ms.
  std::chrono::microseconds backoff(int k) {
    const auto span = kMinBackoff.count() << k;
    std::uniform_int_distribution<std::int64_t> dist(0, span - 1);
    return std::min(kMinBackoff + std::chrono::microseconds(dist(rng_)), kMaxBackoff);
  }

  Result<Reply> once(std::initializer_list<std::string_view> args, bool& retry) {
    if (ctx_ == nullptr) {
      if (auto err = connect(retry)) return {nullptr, std::move(err)};
    }
    return command(args, retry);
  }

  // Sends one command on the open connection. A connection error closes the
  // connection; the next command opens a new one.
  Result<Reply> command(std::initializer_list<std::string_view> args, bool& retry) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lens;
    argv.reserve(args.size());
    lens.reserve(args.size());
    for (auto a : args) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    Reply reply(static_cast<redisReply*>(
        redisCommandArgv(ctx_, static_cast<int>(argv.size()), argv.data(), lens.data())));
    if (!reply) {
      retry = ctx_->err == REDIS_ERR_IO || ctx_->err == REDIS_ERR_EOF;
      Error err("tcp " + address_ + ": " + ctx_->errstr);
      drop();
      return {nullptr, std::move(err)};
    }
    if (reply->type == REDIS_REPLY_ERROR) {
      std::string text(reply->str, reply->len);
      retry = retryableAnswer(text);
      // a full server closes the connection after saying so
      if (text.starts_with("ERR max number of clients reached")) drop();
      return {nullptr, Error(std::move(text))};
    }
    return {std::move(reply), std::nullopt};
  }

  // Opens the connection: connect within the time-out, then AUTH and SELECT.
  MaybeError connect(bool& retry) {
    if (port_ > 65535) return Error("dial tcp: address " + std::to_string(port_) + ": invalid port");
    redisContext* c = redisConnectWithTimeout(host_.c_str(), static_cast<int>(port_), kConnectTimeout);
    if (c == nullptr) return Error("dial tcp " + address_ + ": cannot allocate a connection");
    if (c->err != 0) {
      const std::string text = c->errstr;
      // a refused attempt is tried again; a time-out or a name that does not
      // resolve is not
      retry = c->err == REDIS_ERR_IO && text == std::strerror(ECONNREFUSED);
      redisFree(c);
      return Error("dial tcp " + address_ + ": " + text);
    }
    // Commands wait for their replies without limit.
    redisSetTimeout(c, timeval{0, 0});
    ctx_ = c;

    if (!password_.empty()) {
      auto [reply, err] = username_.empty() ? command({"auth", password_}, retry)
                                            : command({"auth", username_, password_}, retry);
      if (err) {
        drop();
        // whatever the server says, the password is not repeated
        return Error(scrub(std::move(err->Message), password_));
      }
    }
    if (db_ != 0) {
      const std::string db = std::to_string(db_);
      auto [reply, err] = command({"select", db}, retry);
      if (err) {
        drop();
        return err;
      }
    }
    return std::nullopt;
  }

  void drop() {
    if (ctx_ != nullptr) {
      redisFree(ctx_);
      ctx_ = nullptr;
    }
  }

  std::string host_;
  std::uint64_t port_;
  std::string username_;
  std::string password_;
  std::uint64_t db_;
  std::string address_;
  std::mt19937_64 rng_;
  redisContext* ctx_ = nullptr;
  bool active_ = false;
};

}  // namespace

std::unique_ptr<Client> Init(const config::CacheConfig& cfg) {
  auto client = std::make_unique<RedisClient>(cfg);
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
