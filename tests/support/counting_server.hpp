// An epoll server that counts what clients do to it: connections open at
// once (now and at their peak), requests per path, and when each request
// came. Each request is answered by a Responder after the reply's own delay,
// then the connection is closed (so an open connection is a probe in flight).
// A reply may also close the connection without a byte, or reset it.
//
//   chanvet::testing::CountingServer s([](const CountingServer::Request& r) {
//     return CountingServer::Reply::Bytes(rawResponse(206, "video/mp2t", tsBytes(512)),
//                                         std::chrono::milliseconds(100));
//   });
//   ... s.Peak() ...
//
// Several servers can share one Gauge, to count connections open across all
// of them (the probes in flight of a whole run).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/sockets.hpp"

namespace chanvet::testing {

class CountingServer {
 public:
  using Clock = std::chrono::steady_clock;

  // Connections open now and at most, possibly across several servers.
  class Gauge {
   public:
    void Open() {
      const std::size_t now = ++open_;
      std::size_t peak = peak_.load();
      while (now > peak && !peak_.compare_exchange_weak(peak, now)) {}
    }
    void Close() { --open_; }
    std::size_t Peak() const { return peak_.load(); }

   private:
    std::atomic<std::size_t> open_{0};
    std::atomic<std::size_t> peak_{0};
  };

  struct Request {
    std::string Path;  // the request target
    std::string Head;  // the whole request head
    std::size_t Nth;   // 1 for the first request of this path, 2 for the next, ...
  };

  struct Reply {
    enum class Kind { Bytes, Close, Reset };
    Kind What = Kind::Bytes;
    std::string Data;
    std::chrono::milliseconds Delay{0};

    static Reply Bytes(std::string data, std::chrono::milliseconds delay = {}) {
      return {Kind::Bytes, std::move(data), delay};
    }
    // closes without a byte of answer
    static Reply Close(std::chrono::milliseconds delay = {}) { return {Kind::Close, {}, delay}; }
    // resets the connection (RST)
    static Reply Reset(std::chrono::milliseconds delay = {}) { return {Kind::Reset, {}, delay}; }
  };

  // One request as the server saw it.
  struct Seen {
    std::string Path;
    std::string Head;
    Clock::time_point At;
  };

  using Responder = std::function<Reply(const Request&)>;

  explicit CountingServer(Responder respond, std::shared_ptr<Gauge> shared = nullptr)
      : respond_(std::move(respond)), shared_(std::move(shared)) {
    fd_ = listenOnFreePort(port_, 4096);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    ep_ = ::epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd_;
    ::epoll_ctl(ep_, EPOLL_CTL_ADD, fd_, &ev);
    thread_ = std::thread([this] { loop(); });
  }
  ~CountingServer() {
    stop_ = true;
    thread_.join();
    for (auto& [fd, c] : conns_) ::close(fd);
    ::close(ep_);
    ::close(fd_);
  }
  CountingServer(const CountingServer&) = delete;
  CountingServer& operator=(const CountingServer&) = delete;

  int Port() const { return port_; }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // Most connections open at once to this server.
  std::size_t Peak() const { return own_.Peak(); }
  // Every request so far, in the order they came.
  std::vector<Seen> Requests() const {
    std::lock_guard lock(mu_);
    return seen_;
  }
  std::size_t Hits(const std::string& path) const {
    std::lock_guard lock(mu_);
    auto it = hits_.find(path);
    return it == hits_.end() ? 0 : it->second;
  }

 private:
  struct Conn {
    std::string Req;
    bool Due = false;  // the request is in, the reply waits for its time
    Reply Out;
    Clock::time_point At;
  };

  void opened() {
    own_.Open();
    if (shared_) shared_->Open();
  }
  // Counted as closed before the client can see the end (even on another
  // server of a shared gauge): a probe's next connection never overlaps this
  // one in the count.
  void uncount() {
    own_.Close();
    if (shared_) shared_->Close();
  }
  void closed(int fd) {
    ::epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    conns_.erase(fd);
  }

  void loop() {
    epoll_event events[256];
    char buf[4096];
    while (!stop_) {
      int wait = 20;
      const auto now = Clock::now();
      for (auto& [fd, c] : conns_) {
        if (!c.Due) continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.At - now).count();
        wait = std::min<int>(wait, static_cast<int>(std::max<long long>(left, 0)));
      }
      const int n = ::epoll_wait(ep_, events, 256, wait);
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == fd_) {
          for (;;) {
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (c < 0) break;
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.fd = c;
            ::epoll_ctl(ep_, EPOLL_CTL_ADD, c, &ev);
            conns_[c];
            opened();
          }
          continue;
        }
        auto it = conns_.find(fd);
        if (it == conns_.end()) continue;
        Conn& c = it->second;
        bool gone = false;
        for (;;) {
          ssize_t r = ::recv(fd, buf, sizeof buf, 0);
          if (r > 0) {
            c.Req.append(buf, static_cast<std::size_t>(r));
            continue;
          }
          gone = r == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
          break;
        }
        if (!c.Due && c.Req.find("\r\n\r\n") != std::string::npos) {
          // Nothing more is read: a client that gives up is noticed when
          // the reply fails.
          ::epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
          request(c);
        } else if (gone && !c.Due) {
          uncount();
          closed(fd);
        }
      }
      std::vector<int> due;
      const auto t = Clock::now();
      for (auto& [fd, c] : conns_)
        if (c.Due && c.At <= t) due.push_back(fd);
      for (int fd : due) answer(fd);
    }
  }

  void request(Conn& c) {
    Request r;
    const std::size_t a = c.Req.find(' ');
    const std::size_t b = c.Req.find(' ', a + 1);
    r.Path = c.Req.substr(a + 1, b - a - 1);
    r.Head = c.Req.substr(0, c.Req.find("\r\n\r\n"));
    {
      std::lock_guard lock(mu_);
      r.Nth = ++hits_[r.Path];
      seen_.push_back({r.Path, r.Head, Clock::now()});
    }
    c.Out = respond_(r);
    c.Due = true;
    c.At = Clock::now() + c.Out.Delay;
  }

  void answer(int fd) {
    Conn& c = conns_[fd];
    uncount();
    if (c.Out.What == Reply::Kind::Reset) {
      linger l{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    } else if (c.Out.What == Reply::Kind::Bytes) {
      const std::string& out = c.Out.Data;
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
    }
    closed(fd);
  }

  Responder respond_;
  std::shared_ptr<Gauge> shared_;
  Gauge own_;
  int fd_ = -1;
  int ep_ = -1;
  int port_ = 0;
  std::map<int, Conn> conns_;
  mutable std::mutex mu_;
  std::map<std::string, std::size_t> hits_;
  std::vector<Seen> seen_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace chanvet::testing
