// Redis servers for tests: the two that scripts/test starts (found through
// CHANVET_TEST_REDIS_*), private ones started by a test itself, and a raw
// hiredis connection to look at what chanvet stored.
#pragma once

#include <hiredis/hiredis.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/sockets.hpp"

extern char** environ;

namespace chanvet::testing {

struct ServerAddr {
  std::string host;
  int port = 0;
};

inline std::optional<std::string> envVar(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// The server without a password.
inline std::optional<ServerAddr> plainServer() {
  auto host = envVar("CHANVET_TEST_REDIS_HOST");
  auto port = envVar("CHANVET_TEST_REDIS_PORT");
  if (!host || !port) return std::nullopt;
  return ServerAddr{*host, std::stoi(*port)};
}

// The server with --requirepass, and its password.
inline std::optional<std::pair<ServerAddr, std::string>> authServer() {
  auto host = envVar("CHANVET_TEST_REDIS_HOST");
  auto port = envVar("CHANVET_TEST_REDIS_AUTH_PORT");
  auto password = envVar("CHANVET_TEST_REDIS_PASSWORD");
  if (!host || !port || !password) return std::nullopt;
  return std::make_pair(ServerAddr{*host, std::stoi(*port)}, *password);
}

struct ReplyDeleter {
  void operator()(redisReply* r) const {
    if (r) freeReplyObject(r);
  }
};
using Reply = std::unique_ptr<redisReply, ReplyDeleter>;

// A plain hiredis connection for looking at the server from the side.
class RawRedis {
 public:
  RawRedis(const std::string& host, int port, const std::string& password = "", int db = 0) {
    ctx_ = redisConnect(host.c_str(), port);
    if (ctx_ == nullptr || ctx_->err) return;
    if (!password.empty())
      ok_ = isOk(cmd({"auth", password}));
    else
      ok_ = true;
    if (ok_ && db != 0) ok_ = isOk(cmd({"select", std::to_string(db)}));
  }
  ~RawRedis() {
    if (ctx_) redisFree(ctx_);
  }
  RawRedis(const RawRedis&) = delete;
  RawRedis& operator=(const RawRedis&) = delete;

  bool ok() const { return ok_ && ctx_ && !ctx_->err; }

  Reply cmd(const std::vector<std::string>& args) {
    if (ctx_ == nullptr || ctx_->err) return nullptr;
    std::vector<const char*> argv;
    std::vector<size_t> lens;
    for (const auto& a : args) {
      argv.push_back(a.data());
      lens.push_back(a.size());
    }
    return Reply(static_cast<redisReply*>(
        redisCommandArgv(ctx_, static_cast<int>(argv.size()), argv.data(), lens.data())));
  }
  // The string value of a key, nullopt when it has none.
  std::optional<std::string> get(const std::string& key) {
    auto r = cmd({"get", key});
    if (!r || r->type != REDIS_REPLY_STRING) return std::nullopt;
    return std::string(r->str, r->len);
  }
  long long integer(const std::vector<std::string>& args) {
    auto r = cmd(args);
    return r && r->type == REDIS_REPLY_INTEGER ? r->integer : -1000;
  }
  std::string text(const std::vector<std::string>& args) {
    auto r = cmd(args);
    if (!r || (r->type != REDIS_REPLY_STRING && r->type != REDIS_REPLY_STATUS &&
               r->type != REDIS_REPLY_ERROR))
      return {};
    return std::string(r->str, r->len);
  }

 private:
  static bool isOk(const Reply& r) { return r && r->type == REDIS_REPLY_STATUS; }
  redisContext* ctx_ = nullptr;
  bool ok_ = false;
};

// A redis-server of the test's own, on a free loopback port, without
// persistence, in a private directory; stopped at the latest when destroyed.
class OwnRedis {
 public:
  explicit OwnRedis(std::vector<std::string> extra = {}) {
    char tmpl[] = "/tmp/chanvet-redis-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    for (int attempt = 0; attempt < 20 && pid_ <= 0; ++attempt) {
      port_ = freePort();
      std::vector<std::string> args = {
          "redis-server", "--bind",      "127.0.0.1", "--port",    std::to_string(port_),
          "--dir",        dir_.string(), "--save",    "",          "--appendonly",
          "no",           "--daemonize", "no",        "--logfile", (dir_ / "log").string()};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      pid_t pid = 0;
      if (posix_spawnp(&pid, "redis-server", nullptr, nullptr, argv.data(), environ) != 0) break;
      pid_ = pid;
      if (!waitUntilUp()) stop();
    }
  }
  ~OwnRedis() {
    stop();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  OwnRedis(const OwnRedis&) = delete;
  OwnRedis& operator=(const OwnRedis&) = delete;

  bool running() const { return pid_ > 0; }
  int port() const { return port_; }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  bool waitUntilUp() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;  // exited: the port was taken meanwhile
        return false;
      }
      RawRedis probe("127.0.0.1", port_);
      // any answer will do (a server with a password says NOAUTH)
      if (probe.ok() && probe.cmd({"ping"}) != nullptr) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace chanvet::testing
