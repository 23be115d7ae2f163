// A cpp-httplib server on 127.0.0.1 (or another loopback address) with a free
// port, listening on its own thread for the life of the object.
//
//   chanvet::testing::LocalServer s;
//   s->Get("/ok", [](const httplib::Request&, httplib::Response& res) { ... });
//   s.Start();
//   Fetch(s.Url("/ok"));
//
// For answers cpp-httplib cannot produce see canned_server.hpp; for thousands of
// connections at once, bulk_server.hpp.
#pragma once

#include <httplib.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/sockets.hpp"

namespace chanvet::testing {

class LocalServer {
 public:
  LocalServer() : LocalServer(std::make_unique<httplib::Server>()) {}
  // A server handling up to `threads` connections at once.
  explicit LocalServer(std::size_t threads) : LocalServer() {
    srv_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  }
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
    thread_ = std::thread([this] {
      srv_->listen_after_bind();
      ended_ = true;
    });
  }

  // cpp-httplib's stop() does nothing before the thread has started to
  // listen, and the thread would then wait in accept() for ever: a test
  // that never connects (its request failed before it was sent) stops the
  // server right after Start. So wait until it listens, or has given up.
  void Stop() {
    if (!thread_.joinable()) return;
    while (!srv_->is_running() && !ended_) std::this_thread::yield();
    srv_->stop();
    thread_.join();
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
  std::atomic<bool> ended_ = false;
  int port_ = 0;
};

}  // namespace chanvet::testing
