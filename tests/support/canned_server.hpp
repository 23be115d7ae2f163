// A server that answers with raw bytes, for answers cpp-httplib cannot
// produce: a malformed head, two Content-Type fields, a 304 with a Location,
// a body cut short. It reads one request per connection, sends the bytes
// and closes.
//
//   chanvet::testing::CannedServer one(rawResponse(200, "text/html", "<html>"));
//   chanvet::testing::CannedServer byTarget;
//   byTarget.Answer("/a", "HTTP/1.1 206 ...\r\n\r\n...");
//
// Also the byte helpers the probe tests build answers from.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/sockets.hpp"

namespace chanvet::testing {

class CannedServer {
 public:
  // Every request gets `response`.
  explicit CannedServer(std::string response) : any_(std::move(response)) { start(); }
  // A request gets the bytes given to Answer for its request target (the
  // path with its query, or the whole URL when the server is used as a
  // proxy); one for a target without an answer is closed unanswered.
  CannedServer() { start(); }
  CannedServer(const CannedServer&) = delete;
  CannedServer& operator=(const CannedServer&) = delete;
  ~CannedServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  int Port() const { return port_; }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  void Answer(const std::string& target, std::string bytes) {
    std::lock_guard lock(mu_);
    byTarget_[target] = std::move(bytes);
  }
  // The request targets asked for so far, in the order they came.
  std::vector<std::string> Targets() const {
    std::lock_guard lock(mu_);
    return targets_;
  }

 private:
  void start() {
    fd_ = listenOnFreePort(port_);
    thread_ = std::thread([this] { loop(); });
  }

  std::optional<std::string> answerFor(const std::string& target) const {
    if (any_) return any_;
    std::lock_guard lock(mu_);
    auto it = byTarget_.find(target);
    if (it == byTarget_.end()) return std::nullopt;
    return it->second;
  }

  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string req;
      char buf[2048];
      while (req.find("\r\n\r\n") == std::string::npos) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 2000) <= 0) break;
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<std::size_t>(n));
      }
      // "GET /path?q HTTP/1.1": the target is the second word
      const std::size_t a = req.find(' ');
      const std::size_t b = a == std::string::npos ? a : req.find(' ', a + 1);
      const std::string target =
          b == std::string::npos ? std::string() : req.substr(a + 1, b - a - 1);
      {
        std::lock_guard lock(mu_);
        targets_.push_back(target);
      }
      if (const auto out = answerFor(target)) {
        (void)!::send(c, out->data(), out->size(), MSG_NOSIGNAL);
      }
      ::shutdown(c, SHUT_WR);
      ::close(c);
    }
  }

  std::optional<std::string> any_;
  std::map<std::string, std::string> byTarget_;
  int fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> targets_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A whole raw response closing its connection.
inline std::string rawResponse(int status, std::string_view type, std::string_view body) {
  std::string out =
      "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " + std::string(type) +
      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  out.append(body);
  return out;
}

// 188-byte MPEG-TS packets (sync byte 0x47), `n` bytes in all.
inline std::string tsBytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    s[i] = i % 188 == 0 ? '\x47' : static_cast<char>((i * 7 + 1) & 0xff);
  }
  return s;
}

}  // namespace chanvet::testing
