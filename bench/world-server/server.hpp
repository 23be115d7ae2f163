// The world's servers: one epoll loop per thread, all of them taking
// connections from one listening socket that is bound to the loopback
// device on every address (so each 127.16.x.y is an origin of its own; the
// wide world's sockets, one per family, take every address routed to the
// host),
// HTTP/1.1 keep-alive, TLS through non-blocking OpenSSL with the
// certificate of the address the client connected to.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "authority.hpp"
#include "world.hpp"

namespace world {

struct Counters {
  std::atomic<std::uint64_t> Accepted{0};
  std::atomic<std::uint64_t> Handshakes{0};
  std::atomic<std::uint64_t> Resumed{0};
  std::atomic<std::uint64_t> Requests{0};
  std::atomic<std::uint64_t> Foreign{0};        // connections to no origin of the world
  std::atomic<std::uint64_t> NoDescriptors{0};  // connections dropped: no file descriptor left
  std::atomic<std::uint64_t> IdleClosed{0};
};

class Server {
 public:
  // `world` outlives the server; its Port and RefusedPort are set by Bind.
  Server(World& world, int threads);
  ~Server();

  // Listens on `port` (0: a free one below the ephemeral range) and holds
  // another port (`refusedPort`, 0: a free one) bound without listening, for
  // the refused origins; writes both into the world's configuration. The
  // wide world listens on every address of both families.
  bool Bind(std::uint16_t port, std::uint16_t refusedPort, std::string& error);
  // The certificates of the HTTPS origins, made on `threads` threads.
  void MakeCertificates(const Authority& authority);
  void Start();
  std::string Report() const;

 private:
  struct Loop;
  World& world_;
  int threads_;
  int listen_ = -1;
  int listen6_ = -1;
  int reserved_ = -1;
  SSL_CTX* tls_ = nullptr;
  std::vector<X509*> certs_;
  std::vector<std::unique_ptr<Loop>> loops_;
  std::vector<std::thread> running_;
  Counters counters_;
};

}  // namespace world
