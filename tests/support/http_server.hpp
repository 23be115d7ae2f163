// A cpp-httplib server on 127.0.0.1 (or another loopback address) with a free port, listening on its own
// thread for the life of the object, and a few loopback socket helpers.
//
//   chanvet::testing::LocalServer s;
//   s->Get("/ok", [](const httplib::Request&, httplib::Response& res) { ... });
//   s.Start();
//   Fetch(s.Url("/ok"));
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace chanvet::testing {

class LocalServer {
 public:
  LocalServer() : LocalServer(std::make_unique<httplib::Server>()) {}
  // Idle keep-alive connections are held for one second only: stopping the
  // server waits for them.
  explicit LocalServer(std::unique_ptr<httplib::Server> srv) : srv_(std::move(srv)) {
    srv_->set_keep_alive_timeout(1);
  }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;
  ~LocalServer() { Stop(); }

  httplib::Server* operator->() { return srv_.get(); }
  httplib::Server& server() { return *srv_; }

  // Binds 127.0.0.1 on a free port and serves on a thread. Connections made
  // right after Start wait in the listen queue, so no readiness wait is needed.
  void Start(const std::string& host = "127.0.0.1") {
    host_ = host;
    port_ = srv_->bind_to_any_port(host);
    if (port_ <= 0) throw std::runtime_error("cannot bind " + host);
    thread_ = std::thread([this] { srv_->listen_after_bind(); });
  }

  void Stop() {
    if (thread_.joinable()) {
      srv_->stop();
      thread_.join();
    }
  }

  int Port() const { return port_; }
  std::string Base(const std::string& scheme = "http") const {
    return scheme + "://" + host_ + ":" + std::to_string(port_);
  }
  std::string Url(const std::string& path, const std::string& scheme = "http") const {
    return Base(scheme) + path;
  }

 private:
  std::unique_ptr<httplib::Server> srv_;
  std::string host_;
  std::thread thread_;
  int port_ = 0;
};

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

  void Listen() { ::listen(fd_, 16); }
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

}  // namespace chanvet::testing
