// Servers for the prober and driver tests: a cpp-httplib server on a free
// loopback port, a canned-response server for answers cpp-httplib cannot
// produce, a socket that accepts connections but never answers, and an
// epoll server for thousands of simultaneous connections (the packaged
// cpp-httplib listens with a backlog of 5 and waits with select(), so it
// cannot take that many at once).
#pragma once

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "logger/logger.hpp"

namespace testsupport {

class HttpServer {
 public:
  explicit HttpServer(std::size_t threads = 16) {
    svr.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  }
  ~HttpServer() { Stop(); }

  // Binds a free port; call after the routes are set.
  void Start() {
    port_ = svr.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("cannot bind a test port");
    thread_ = std::thread([this] { svr.listen_after_bind(); });
  }
  void Stop() {
    if (thread_.joinable()) {
      svr.stop();
      thread_.join();
    }
  }
  int Port() const { return port_; }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

  httplib::Server svr;

 private:
  int port_ = 0;
  std::thread thread_;
};

// A listening socket on a free port.
inline int listenOnFreePort(int& port, int backlog = 64) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, backlog) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// Accepts connections (the kernel completes them) and never reads or answers.
class SilentServer {
 public:
  SilentServer() { fd_ = listenOnFreePort(port_); }
  ~SilentServer() { ::close(fd_); }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A port on which nothing listens.
inline int refusedPort() {
  int port = 0;
  int fd = listenOnFreePort(port);
  ::close(fd);
  return port;
}

// Answers every request with the same raw bytes, then closes the connection.
class CannedServer {
 public:
  explicit CannedServer(std::string response) : response_(std::move(response)) {
    fd_ = listenOnFreePort(port_);
    thread_ = std::thread([this] { loop(); });
  }
  ~CannedServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      int c = ::accept(fd_, nullptr, nullptr);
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
      (void)!::send(c, response_.data(), response_.size(), MSG_NOSIGNAL);
      ::shutdown(c, SHUT_WR);
      ::close(c);
    }
  }

  std::string response_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Serves many connections at once from one epoll thread: reads a request,
// answers with respond(path) (a whole raw response) and closes. With `hold`,
// no request is answered before `hold` has passed since the first one came,
// so that all connections of a burst are open at the same time.
class BulkServer {
 public:
  using Responder = std::function<std::string(std::string_view path)>;
  explicit BulkServer(Responder respond,
                      std::chrono::milliseconds hold = std::chrono::milliseconds(0))
      : respond_(std::move(respond)), hold_(hold) {
    fd_ = listenOnFreePort(port_, 4096);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    ep_ = ::epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd_;
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd_, &ev);
    thread_ = std::thread([this] { loop(); });
  }
  ~BulkServer() {
    stop_ = true;
    thread_.join();
    for (auto& [fd, buf] : pending_) ::close(fd);
    ::close(ep_);
    ::close(fd_);
  }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::size_t Served() const { return served_.load(); }

 private:
  void loop() {
    epoll_event events[256];
    char buf[4096];
    while (!stop_) {
      int n = ::epoll_wait(ep_, events, 256, 50);
      if (held() == false) {
        for (int fd : ready_) answer(fd);
        ready_.clear();
      }
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == fd_) {
          for (;;) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK);
            if (c < 0) break;
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = c;
            ::epoll_ctl(ep_, EPOLL_CTL_ADD, c, &ev);
            pending_[c];
          }
          continue;
        }
        std::string& req = pending_[fd];
        bool closed = false;
        for (;;) {
          ssize_t r = ::recv(fd, buf, sizeof buf, 0);
          if (r > 0) {
            req.append(buf, static_cast<std::size_t>(r));
            continue;
          }
          closed = r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
          break;
        }
        if (req.find("\r\n\r\n") != std::string::npos) {
          if (!firstSeen_) firstSeen_ = std::chrono::steady_clock::now();
          ::epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
          if (held()) {
            ready_.push_back(fd);
          } else {
            answer(fd);
          }
          continue;
        }
        if (closed) {
          ::epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
          ::close(fd);
          pending_.erase(fd);
        }
      }
    }
  }

  bool held() const {
    return hold_.count() > 0 &&
           (!firstSeen_ || std::chrono::steady_clock::now() < *firstSeen_ + hold_);
  }

  void answer(int fd) {
    std::string& req = pending_[fd];
    const std::size_t a = req.find(' ');
    const std::size_t b = req.find(' ', a + 1);
    const std::string out = respond_(std::string_view(req).substr(a + 1, b - a - 1));
    // Counted before the answer leaves: a client that has its answer must
    // find it counted.
    ++served_;
    std::size_t off = 0;
    while (off < out.size()) {
      ssize_t w = ::send(fd, out.data() + off, out.size() - off, MSG_NOSIGNAL);
      if (w > 0) {
        off += static_cast<std::size_t>(w);
      } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, 100);
      } else {
        break;
      }
    }
    ::close(fd);
    pending_.erase(fd);
  }

  Responder respond_;
  std::chrono::milliseconds hold_;
  std::optional<std::chrono::steady_clock::time_point> firstSeen_;
  std::vector<int> ready_;
  int fd_ = -1;
  int ep_ = -1;
  int port_ = 0;
  std::map<int, std::string> pending_;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> served_{0};
  std::thread thread_;
};

// A whole raw response closing its connection.
inline std::string rawResponse(int status, std::string_view type, std::string_view body) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: " +
                    std::string(type) + "\r\nContent-Length: " + std::to_string(body.size()) +
                    "\r\nConnection: close\r\n\r\n";
  out.append(body);
  return out;
}

// Collects the logged lines (without their time header) while alive.
class LogCapture {
 public:
  LogCapture() {
    chanvet::logger::SetSinkForTesting([this](std::string_view line) {
      std::lock_guard lock(mu_);
      std::string s(line.size() > 20 ? line.substr(20) : line);
      if (!s.empty() && s.back() == '\n') s.pop_back();
      lines_.push_back(std::move(s));
    });
  }
  ~LogCapture() { chanvet::logger::SetSinkForTesting({}); }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

// 188-byte MPEG-TS packets (sync byte 0x47), `n` bytes in all.
inline std::string tsBytes(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    s[i] = i % 188 == 0 ? '\x47' : static_cast<char>((i * 7 + 1) & 0xff);
  }
  return s;
}

}  // namespace testsupport
