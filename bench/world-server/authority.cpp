/*
 * Makes a certificate authority in memory with OpenSSL and signs server certificates for IPv4
 * addresses with it. The constructor creates two P-256 keys, one for the authority and one shared
 * by the leaves, and a root signed with its own key. Leaf then issues certificates under that
 * root, and Pem returns the root as text.
 */
#include "authority.hpp"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace world {
namespace {

[[noreturn]] void fail(const char* what) {
  // Takes the oldest error off OpenSSL's queue for this thread, so the message names the first
  // recorded cause.
  char buf[256];
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  throw std::runtime_error(std::string(what) + ": " + buf);
}

EVP_PKEY* newKey() {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  if (k == nullptr) fail("EC key");
  return k;
}

void addExtension(X509* cert, X509V3_CTX& ctx, int nid, const std::string& value) {
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (e == nullptr) fail("extension");
  // Appends a copy at the end (-1), which is why e is still freed here.
  X509_add_ext(cert, e, -1);
  X509_EXTENSION_free(e);
}

void setName(X509_NAME* name, const std::string& cn) {
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("chanvet world"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
}

// A certificate valid from an hour ago for three days.
X509* newCert(std::uint64_t serial, EVP_PKEY* key) {
  X509* x = X509_new();
  if (x == nullptr) fail("X509_new");
  // The field counts from zero, so 2 means X.509 v3, the version that permits extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 3L * 24 * 3600);
  // The certificate takes its own reference, so the caller keeps its hold on the key.
  X509_set_pubkey(x, key);
  return x;
}

}  // namespace

// The seed goes only into the subject name; the keys are random, so equal seeds still give
// different certificates.
Authority::Authority(std::uint64_t seed) {
  caKey_ = newKey();
  leafKey_ = newKey();
  ca_ = newCert(1, caKey_);
  setName(X509_get_subject_name(ca_), "chanvet world authority, seed " + std::to_string(seed));
  X509_set_issuer_name(ca_, X509_get_subject_name(ca_));
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, ca_, ca_, nullptr, nullptr, 0);
  addExtension(ca_, ctx, NID_basic_constraints, "critical,CA:TRUE");
  addExtension(ca_, ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  // The hash is taken over the public key set in newCert. Leaf's "keyid" is copied from this
  // extension.
  addExtension(ca_, ctx, NID_subject_key_identifier, "hash");
  if (X509_sign(ca_, caKey_, EVP_sha256()) == 0) fail("signing the authority");
  // Caches the authority's extensions now, before leaves are made on
  // several threads.
  X509_check_purpose(ca_, -1, 0);
}

Authority::~Authority() {
  X509_free(ca_);
  EVP_PKEY_free(caKey_);
  EVP_PKEY_free(leafKey_);
}

std::string Authority::Pem() const {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, ca_);
  char* data = nullptr;
  const long n = BIO_get_mem_data(b, &data);
  // data points into the BIO's own buffer, so the copy must come before BIO_free.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(b);
  return out;
}

// The top byte of address comes first: 0x0A000001 gives 10.0.0.1. The caller owns the returned
// certificate.
X509* Authority::Leaf(std::uint32_t address, std::uint64_t serial, const std::string& name) const {
  const std::string ip = std::to_string(address >> 24) + "." +
                         std::to_string((address >> 16) & 255) + "." +
                         std::to_string((address >> 8) & 255) + "." + std::to_string(address & 255);
  X509* x = newCert(serial, leafKey_);
  setName(X509_get_subject_name(x), ip);
  X509_set_issuer_name(x, X509_get_subject_name(ca_));
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, ca_, x, nullptr, nullptr, 0);
  addExtension(x, ctx, NID_basic_constraints, "critical,CA:FALSE");
  addExtension(x, ctx, NID_key_usage, "critical,digitalSignature");
  addExtension(x, ctx, NID_ext_key_usage, "serverAuth");
  addExtension(x, ctx, NID_subject_alt_name,
               (name.empty() ? "" : "DNS:" + name + ",") + "IP:" + ip);
  addExtension(x, ctx, NID_authority_key_identifier, "keyid");
  // Signed last, because the signature covers the names and extensions set above.
  if (X509_sign(x, caKey_, EVP_sha256()) == 0) fail("signing a leaf");
  return x;
}

}  // namespace world
