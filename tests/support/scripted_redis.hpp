// A server that speaks just enough of the Redis protocol to answer each
// command with bytes of the test's choosing: replies no real server sends
// (lengths it never keeps to, arrays of billions), or none at all.
//
//   chanvet::testing::ScriptedRedis s([](const std::vector<std::string>& cmd) {
//     if (cmd[0] == "ping") return ScriptedRedis::Answer{"+PONG\r\n"};
//     return ScriptedRedis::Answer{"$999999999999\r\n", /*close=*/true};
//   });
//
// Commands are read as arrays of bulk strings, their words lower-cased in
// cmd[0]; each is answered in turn on the server's own thread.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/sockets.hpp"

namespace chanvet::testing {

class ScriptedRedis {
 public:
  struct Answer {
    std::string bytes;
    bool close = false;                  // close the connection after sending
    std::chrono::milliseconds delay{0};  // wait before sending
    bool silent = false;                 // send nothing, keep the connection
  };
  using Script = std::function<Answer(const std::vector<std::string>& cmd)>;

  explicit ScriptedRedis(Script script) : script_(std::move(script)) {
    fd_ = listenOnFreePort(port_);
    thread_ = std::thread([this] { loop(); });
  }
  ScriptedRedis(const ScriptedRedis&) = delete;
  ScriptedRedis& operator=(const ScriptedRedis&) = delete;
  ~ScriptedRedis() {
    stop_ = true;
    thread_.join();
    for (auto& [fd, buf] : clients_) ::close(fd);
    ::close(fd_);
  }

  int Port() const { return port_; }
  // The commands received so far, in order, each as its words.
  std::vector<std::vector<std::string>> Commands() const {
    std::lock_guard lock(mu_);
    return commands_;
  }
  int Count(const std::string& word) const {
    std::lock_guard lock(mu_);
    return static_cast<int>(std::count_if(commands_.begin(), commands_.end(), [&](const auto& c) {
      return !c.empty() && c[0] == word;
    }));
  }
  int Connections() const { return accepted_; }

 private:
  // One whole command at the front of `buf`, taken off it; nullopt while it
  // is incomplete.
  static std::optional<std::vector<std::string>> take(std::string& buf) {
    std::size_t pos = 0;
    auto line = [&](std::string& out) {
      const std::size_t end = buf.find("\r\n", pos);
      if (end == std::string::npos) return false;
      out = buf.substr(pos, end - pos);
      pos = end + 2;
      return true;
    };
    std::string head;
    if (!line(head) || head.empty() || head[0] != '*') return std::nullopt;
    const long n = std::stol(head.substr(1));
    std::vector<std::string> words;
    for (long i = 0; i < n; ++i) {
      std::string len;
      if (!line(len) || len.empty() || len[0] != '$') return std::nullopt;
      const std::size_t size = std::stoul(len.substr(1));
      if (buf.size() < pos + size + 2) return std::nullopt;
      words.push_back(buf.substr(pos, size));
      pos += size + 2;
    }
    buf.erase(0, pos);
    if (!words.empty())
      for (char& c : words[0]) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return words;
  }

  static void sendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;  // the client went away
      sent += static_cast<std::size_t>(n);
    }
  }

  void loop() {
    while (!stop_) {
      std::vector<pollfd> fds{{fd_, POLLIN, 0}};
      for (auto& [fd, buf] : clients_) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
          const timeval limit{2, 0};  // a client that stops reading cannot hold the thread
          ::setsockopt(c, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
          clients_[c];
          ++accepted_;
        }
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        const int fd = fds[i].fd;
        char chunk[65536];
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) {
          ::close(fd);
          clients_.erase(fd);
          continue;
        }
        std::string& buf = clients_[fd];
        buf.append(chunk, static_cast<std::size_t>(got));
        bool closed = false;
        while (!closed) {
          auto cmd = take(buf);
          if (!cmd) break;
          {
            std::lock_guard lock(mu_);
            commands_.push_back(*cmd);
          }
          const Answer a = script_(*cmd);
          if (a.silent) continue;
          if (a.delay.count() > 0) std::this_thread::sleep_for(a.delay);
          sendAll(fd, a.bytes);
          if (a.close) {
            ::close(fd);
            clients_.erase(fd);
            closed = true;
          }
        }
      }
    }
  }

  Script script_;
  int fd_ = -1;
  int port_ = 0;
  std::map<int, std::string> clients_;
  mutable std::mutex mu_;
  std::vector<std::vector<std::string>> commands_;
  std::atomic<int> accepted_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A RESP bulk string.
inline std::string bulk(const std::string& s) {
  return "$" + std::to_string(s.size()) + "\r\n" + s + "\r\n";
}

}  // namespace chanvet::testing
