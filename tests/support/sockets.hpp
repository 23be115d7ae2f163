// Loopback sockets for tests: a port nothing listens on, a listening socket on
// a free port, a socket that is bound but refuses or never accepts, and a
// server that accepts connections and never answers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace chanvet::testing {

// A listening socket on a free 127.0.0.1 port; `port` receives the number.
inline int listenOnFreePort(int& port, int backlog = 64) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd, backlog) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot listen on a loopback port");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

// A 127.0.0.1 port that nothing listens on at the moment of the call, for a
// server that binds it next. Another process may take it meanwhile: a test
// that needs connections refused takes refusedPort() below.
inline int freePort() {
  int port = 0;
  ::close(listenOnFreePort(port));
  return port;
}

// A TCP socket on 127.0.0.1 bound to a free port. Without Listen() every
// connection to it is refused; with Listen() connections queue up unaccepted,
// and HasPendingConnection tells whether anyone connected.
class LoopbackPort {
 public:
  LoopbackPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      throw std::runtime_error("cannot bind a loopback port");
    }
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  LoopbackPort(const LoopbackPort&) = delete;
  LoopbackPort& operator=(const LoopbackPort&) = delete;
  ~LoopbackPort() {
    if (fd_ >= 0) ::close(fd_);
  }

  void Listen(int backlog = 16) { ::listen(fd_, backlog); }
  bool HasPendingConnection(int waitMs = 0) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, waitMs) > 0 && (p.revents & POLLIN) != 0;
  }
  int Port() const { return port_; }
  std::string Base(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A 127.0.0.1 port whose connections are refused for the life of the test
// program: a socket stays bound to it and never listens, so neither this
// program nor another test running beside it can be given the port.
inline int refusedPort() {
  static std::mutex mu;
  static std::vector<std::unique_ptr<LoopbackPort>> held;
  std::lock_guard lock(mu);
  held.push_back(std::make_unique<LoopbackPort>());
  return held.back()->Port();
}

// Accepts connections (the kernel completes them) and never reads or answers.
class SilentServer {
 public:
  SilentServer() { port_.Listen(64); }
  int Port() const { return port_.Port(); }
  std::string Url(std::string_view path) const { return port_.Base() + std::string(path); }

 private:
  LoopbackPort port_;
};

}  // namespace chanvet::testing
