// One connection to a Redis server on hiredis, shared by the result cache and
// the playlist claims: made on first use and made again after it broke, with
// the retry rule of redis_connection.cpp, and with bounded replies.
#pragma once

#include <hiredis/hiredis.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "utils/error.hpp"

namespace chanvet::cache::detail {

struct ReplyDeleter {
  void operator()(redisReply* r) const { freeReplyObject(r); }
};
using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

// The most array elements one reply may announce, nested arrays counted
// together: hiredis allocates the element table as soon as an array's length
// arrives, before any element does.
inline constexpr std::uint64_t kMaxReplyElements = std::uint64_t{1} << 22;

// How long a command waits for its server before that is logged.
inline constexpr std::chrono::seconds kSlowServerNotice{10};

// Where to connect and as whom.
struct Endpoint {
  std::string Host;
  std::uint64_t Port = 0;
  std::string Username;
  std::string Password;
  std::uint64_t Db = 0;
};

struct ConnectionOptions {
  // The most bytes of strings one reply may hold; a longer reply fails its
  // command and closes the connection.
  std::uint64_t MaxReplyBytes = 0;
  // Log "Still waiting for the cache server at HOST:PORT" once a command has
  // waited kSlowServerNotice for its server.
  bool NoticeSlowServer = true;
  // When this descriptor becomes readable, a command that waits gives up.
  int WakeFd = -1;
};

class Connection {
 public:
  Connection(Endpoint endpoint, ConnectionOptions options);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // "host:port"
  const std::string& Address() const { return address_; }

  // One command, tried again by the retry rule. The reply is never an error
  // reply: those come back as the error.
  Result<Reply> Run(std::initializer_list<std::string_view> args);

  // Whether the last failed command failed because its reply was over the
  // bounds.
  bool LastFailedOverLimit() const { return overLimit_; }

 private:
  Result<Reply> once(std::initializer_list<std::string_view> args, bool& retry);
  Result<Reply> command(std::initializer_list<std::string_view> args, bool& retry);
  MaybeError connect(bool& retry);
  bool waitFor(short events, std::chrono::steady_clock::time_point since, bool& noticed);
  Error ioFailure(bool& retry);
  std::chrono::microseconds backoff(int k);
  void drop();

  Endpoint endpoint_;
  ConnectionOptions options_;
  std::string address_;
  std::mt19937_64 rng_;
  redisContext* ctx_ = nullptr;
  bool overLimit_ = false;
};

}  // namespace chanvet::cache::detail
