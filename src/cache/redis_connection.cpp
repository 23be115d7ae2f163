// One connection to a Redis server on hiredis. Commands are written and their
// replies read by a loop of our own on a non-blocking socket, so that a reply
// can be refused while it arrives (hiredis would buffer any announced length
// and allocate any announced array), and so that a long wait for the server
// can be told.
#include "cache/redis_connection.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "logger/logger.hpp"

namespace chanvet::cache::detail {
namespace {

constexpr int kMaxRetries = 3;
constexpr std::chrono::microseconds kMinBackoff{8000};
constexpr std::chrono::microseconds kMaxBackoff{512000};
constexpr timeval kConnectTimeout{5, 0};
// What a reply may buffer beyond its strings: the type bytes, lengths and
// line ends of the item being read.
constexpr std::uint64_t kLineSlack = 64;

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
      while (sigtimedwait(&pipe_, nullptr, &zero) > 0) {}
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

// What one reply has taken so far, seen by the reply object functions below
// through the reader's private data.
struct ReplyBudget {
  std::uint64_t maxBytes = 0;
  std::uint64_t bytes = 0;     // string bytes of the objects made so far
  std::uint64_t elements = 0;  // array elements announced so far
  std::string overLimit;       // why the reply was refused; empty while it is not
};

// hiredis's own reply object functions, which the bounded ones below hand
// every object to that they let through.
const redisReplyObjectFunctions& defaultFunctions() {
  static const redisReplyObjectFunctions fns = [] {
    redisReader* r = redisReaderCreate();
    const redisReplyObjectFunctions copy = *r->fn;
    redisReaderFree(r);
    return copy;
  }();
  return fns;
}

ReplyBudget& budgetOf(const redisReadTask* task) {
  return *static_cast<ReplyBudget*>(task->privdata);
}

// Refuses a string of `len` bytes that does not fit in what is left.
void refuse(ReplyBudget& b, std::uint64_t len) {
  b.overLimit = b.bytes == 0 ? "reply of " + std::to_string(len) + " bytes is over the limit of " +
                                   std::to_string(b.maxBytes) + " bytes"
                             : "reply of more than " + std::to_string(b.maxBytes) + " bytes";
}

// A null object makes hiredis give up the reply (as out of memory); the
// budget keeps the reason.
void* boundedString(const redisReadTask* task, char* str, std::size_t len) {
  ReplyBudget& b = budgetOf(task);
  if (len > b.maxBytes - b.bytes) {
    refuse(b, len);
    return nullptr;
  }
  b.bytes += len;
  return defaultFunctions().createString(task, str, len);
}

void* boundedArray(const redisReadTask* task, int elements) {
  ReplyBudget& b = budgetOf(task);
  b.elements += static_cast<std::uint64_t>(std::max(elements, 0));
  if (b.elements > kMaxReplyElements) {
    b.overLimit = "reply of " + std::to_string(b.elements) + " elements is over the limit of " +
                  std::to_string(kMaxReplyElements) + " elements";
    return nullptr;
  }
  return defaultFunctions().createArray(task, elements);
}

void* boundedInteger(const redisReadTask* task, long long value) {
  return defaultFunctions().createInteger(task, value);
}

void* boundedNil(const redisReadTask* task) { return defaultFunctions().createNil(task); }

void freeObject(void* obj) { defaultFunctions().freeObject(obj); }

redisReplyObjectFunctions boundedFunctions = {boundedString, boundedArray, boundedInteger,
                                              boundedNil, freeObject};

// Looks at what the reader holds of a reply it could not finish: a bulk
// string whose announced length is over what is left of the budget is refused
// before its bytes arrive, and so is any item (a line that never ends) that
// has buffered more than the budget.
void checkPending(const redisReader& r, ReplyBudget& b) {
  if (r.ridx < 0 || r.pos > r.len) return;
  const char* p = r.buf + r.pos;
  const std::size_t held = r.len - r.pos;
  if (r.rstack[r.ridx].type == REDIS_REPLY_STRING) {
    const void* end = std::memchr(p, '\r', held);
    if (end != nullptr) {
      // the reader has taken the '$': the length follows
      std::uint64_t announced = 0;
      bool digits = false;
      for (const char* q = p; q < static_cast<const char*>(end); ++q) {
        if (*q < '0' || *q > '9' || announced > (UINT64_MAX - 9) / 10) {
          digits = false;
          break;
        }
        announced = announced * 10 + static_cast<std::uint64_t>(*q - '0');
        digits = true;
      }
      if (digits && announced > b.maxBytes - b.bytes) {
        refuse(b, announced);
        return;
      }
    }
  }
  if (held > b.maxBytes - b.bytes + kLineSlack) {
    b.overLimit = "reply of more than " + std::to_string(b.maxBytes) + " bytes";
  }
}

}  // namespace

Connection::Connection(Endpoint endpoint, ConnectionOptions options)
    : endpoint_(std::move(endpoint)),
      options_(options),
      address_(endpoint_.Host + ":" + std::to_string(endpoint_.Port)),
      rng_(std::random_device{}()) {}

Connection::~Connection() { drop(); }

Result<Reply> Connection::Run(std::initializer_list<std::string_view> args) {
  SigpipeGuard guard;
  overLimit_ = false;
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
std::chrono::microseconds Connection::backoff(int k) {
  const auto span = kMinBackoff.count() << k;
  std::uniform_int_distribution<std::int64_t> dist(0, span - 1);
  return std::min(kMinBackoff + std::chrono::microseconds(dist(rng_)), kMaxBackoff);
}

Result<Reply> Connection::once(std::initializer_list<std::string_view> args, bool& retry) {
  if (ctx_ == nullptr) {
    if (auto err = connect(retry)) return {nullptr, std::move(err)};
  }
  return command(args, retry);
}

// A failed read or write: the connection is closed, and the next command
// opens a new one.
Error Connection::ioFailure(bool& retry) {
  retry = ctx_->err == REDIS_ERR_IO || ctx_->err == REDIS_ERR_EOF;
  Error err("tcp " + address_ + ": " + ctx_->errstr);
  drop();
  return err;
}

// Waits until the socket is ready for `events` (or has failed, which the read
// or write then reports). Commands wait without limit, but one that has
// waited kSlowServerNotice since `since` says so, once. False when woken
// through WakeFd.
bool Connection::waitFor(short events, std::chrono::steady_clock::time_point since, bool& noticed) {
  for (;;) {
    int timeout = -1;
    if (options_.NoticeSlowServer && !noticed) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          since + kSlowServerNotice - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    std::array<pollfd, 2> fds = {pollfd{ctx_->fd, events, 0}, pollfd{options_.WakeFd, POLLIN, 0}};
    const int n = ::poll(fds.data(), options_.WakeFd >= 0 ? 2 : 1, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return true;
    }
    if (n == 0) {
      noticed = true;
      logger::Println("Still waiting for the cache server at " + address_);
      continue;
    }
    if (options_.WakeFd >= 0 && fds[1].revents != 0) return false;
    return true;
  }
}

// Sends one command on the open connection and reads its reply.
Result<Reply> Connection::command(std::initializer_list<std::string_view> args, bool& retry) {
  std::vector<const char*> argv;
  std::vector<std::size_t> lens;
  argv.reserve(args.size());
  lens.reserve(args.size());
  for (auto a : args) {
    argv.push_back(a.data());
    lens.push_back(a.size());
  }
  if (redisAppendCommandArgv(ctx_, static_cast<int>(argv.size()), argv.data(), lens.data()) !=
      REDIS_OK) {
    Error err("tcp " + address_ + ": cannot allocate the command");
    drop();
    return {nullptr, std::move(err)};
  }
  const auto since = std::chrono::steady_clock::now();
  bool noticed = false;
  const auto cancelled = [&] {
    drop();
    return Result<Reply>{nullptr, Error("tcp " + address_ + ": cancelled")};
  };

  for (int written = 0; written == 0;) {
    if (redisBufferWrite(ctx_, &written) != REDIS_OK) return {nullptr, ioFailure(retry)};
    if (written == 0 && !waitFor(POLLOUT, since, noticed)) return cancelled();
  }

  ReplyBudget budget;
  budget.maxBytes = options_.MaxReplyBytes;
  redisReader* reader = ctx_->reader;
  reader->privdata = &budget;
  void* out = nullptr;
  for (;;) {
    const int got = redisReaderGetReply(reader, &out);
    if (got == REDIS_OK && out != nullptr) break;
    if (got == REDIS_OK) checkPending(*reader, budget);
    if (!budget.overLimit.empty()) {
      overLimit_ = true;
      Error err("tcp " + address_ + ": " + budget.overLimit);
      drop();
      return {nullptr, std::move(err)};
    }
    if (got != REDIS_OK) {
      Error err("tcp " + address_ + ": " + reader->errstr);
      drop();
      return {nullptr, std::move(err)};
    }
    if (!waitFor(POLLIN, since, noticed)) return cancelled();
    if (redisBufferRead(ctx_) != REDIS_OK) return {nullptr, ioFailure(retry)};
  }
  reader->privdata = nullptr;

  Reply reply(static_cast<redisReply*>(out));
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
MaybeError Connection::connect(bool& retry) {
  if (endpoint_.Port > 65535)
    return Error("dial tcp: address " + std::to_string(endpoint_.Port) + ": invalid port");
  redisContext* c = redisConnectWithTimeout(endpoint_.Host.c_str(),
                                            static_cast<int>(endpoint_.Port), kConnectTimeout);
  if (c == nullptr) return Error("dial tcp " + address_ + ": cannot allocate a connection");
  if (c->err != 0) {
    const std::string text = c->errstr;
    // a refused attempt is tried again; a time-out or a name that does not
    // resolve is not
    retry = c->err == REDIS_ERR_IO && text == std::strerror(ECONNREFUSED);
    redisFree(c);
    return Error("dial tcp " + address_ + ": " + text);
  }
  // The loop of command() does the waiting: the socket does not block, and
  // hiredis is told so, so that it takes a full send buffer or an empty
  // receive buffer for "try again" and not for an error.
  const int flags = ::fcntl(c->fd, F_GETFL);
  if (flags < 0 || ::fcntl(c->fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    const std::string text = std::strerror(errno);
    redisFree(c);
    return Error("dial tcp " + address_ + ": " + text);
  }
  c->flags &= ~REDIS_BLOCK;
  c->reader->fn = &boundedFunctions;
  ctx_ = c;

  if (!endpoint_.Password.empty()) {
    auto [reply, err] = endpoint_.Username.empty()
                            ? command({"auth", endpoint_.Password}, retry)
                            : command({"auth", endpoint_.Username, endpoint_.Password}, retry);
    if (err) {
      drop();
      // whatever the server says, the password is not repeated
      return Error(scrub(std::move(err->Message), endpoint_.Password));
    }
  }
  if (endpoint_.Db != 0) {
    const std::string db = std::to_string(endpoint_.Db);
    auto [reply, err] = command({"select", db}, retry);
    if (err) {
      drop();
      return err;
    }
  }
  return std::nullopt;
}

void Connection::drop() {
  if (ctx_ != nullptr) {
    ctx_->reader->privdata = nullptr;
    redisFree(ctx_);
    ctx_ = nullptr;
  }
}

}  // namespace chanvet::cache::detail
