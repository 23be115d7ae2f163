// An epoll server for thousands of simultaneous connections (the packaged
// cpp-httplib listens with a backlog of 5 and waits with select(), so it
// cannot take that many at once).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/sockets.hpp"

namespace chanvet::testing {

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

}  // namespace chanvet::testing
