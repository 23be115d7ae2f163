// A throw-away certificate authority and the leaf certificates of the HTTPS
// origins: EC P-256, one key for every leaf, the origin's address as its IP
// subject alternative name (and its name, where it has one). Keys are fresh at every start; the
// authority's name carries the world's seed.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <string>

namespace world {

class Authority {
 public:
  explicit Authority(std::uint64_t seed);
  ~Authority();
  Authority(const Authority&) = delete;
  Authority& operator=(const Authority&) = delete;

  // The authority's certificate, PEM (ca.pem for the clients).
  std::string Pem() const;
  // A new leaf for the IPv4 address (host order), and for the DNS name when
  // one is given; the caller owns it. Safe to call from several threads at
  // once.
  X509* Leaf(std::uint32_t address, std::uint64_t serial, const std::string& name = {}) const;
  EVP_PKEY* LeafKey() const { return leafKey_; }

 private:
  EVP_PKEY* caKey_ = nullptr;
  X509* ca_ = nullptr;
  EVP_PKEY* leafKey_ = nullptr;
};

}  // namespace world
