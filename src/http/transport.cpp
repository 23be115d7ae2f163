// The process-wide HTTP transport.
//
// Environment, read once when the transport is initialised:
//   http_proxy / HTTP_PROXY     proxy for http URLs
//   https_proxy / HTTPS_PROXY   proxy for https URLs
//   no_proxy / NO_PROXY         hosts reached directly
//   SSL_CERT_FILE               trust store file (replaces the system bundle)
//   SSL_CERT_DIR                trust store directory (hashed, as c_rehash makes)
// When both spellings of a proxy variable are set and not empty, the
// lower-case one wins, as with libcurl and most Unix tools. An empty value
// counts as unset.
//
// libcurl itself would read only the lower-case http_proxy (it ignores the
// upper-case form on purpose), would also read ALL_PROXY, and would read the
// environment on every connection. To keep one rule, the proxy is given to
// libcurl explicitly whenever both schemes use the same proxy (or none). Only
// when http and https name different proxies is the choice left to libcurl,
// because it must then be made per hop of a redirect chain from the hop's
// scheme; for that case InitTransport copies an upper-case-only HTTP_PROXY to
// http_proxy so that libcurl sees the same value, and removes ALL_PROXY, which
// libcurl would otherwise use for the scheme that has no proxy.
#include "http/transport.hpp"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "http/libcurl.hpp"
#include "utils/text.hpp"

namespace chanvet::http {
namespace {

// What libcurl writes when a context callback fails, and what it would have
// written had it read an unreadable trust store file itself.
constexpr std::string_view kCallbackFailed = "error signaled by ssl ctx callback";
constexpr std::string_view kBadFile = "error setting certificate file: ";

// The trust store of one environment: the file and the directory that
// libcurl would read (SSL_CERT_FILE and SSL_CERT_DIR, else its built-in
// ones), loaded as libcurl loads them, with the verification flags libcurl
// sets on its own store (issuers from the store first; any certificate of the
// store may end a chain). It is read when the first TLS context asks for it,
// so that a run without TLS never reads it (the system bundle costs tens of
// milliseconds), and never freed (easy handles keep a pointer to it).
class TrustStore {
 public:
  TrustStore(std::string file, std::string dir) : file_(std::move(file)), dir_(std::move(dir)) {}

  // The store, read on the first call; null when the file or the directory
  // cannot be read. Safe from many threads at once.
  X509_STORE* Get() {
    std::call_once(once_, [this] { read(); });
    return store_;
  }

  // Whether the store has been read and could not be (a handle set up now
  // lets libcurl read the files and report it in its own words).
  bool KnownBad() const { return bad_.load(std::memory_order_acquire); }

  // libcurl's text for a file it cannot read.
  std::string Failure() const { return std::string(kBadFile) + file_; }

 private:
  void read();

  std::string file_;  // "": libcurl's built-in path, looked up on the first read
  std::string dir_;
  std::once_flag once_;
  X509_STORE* store_ = nullptr;
  std::atomic<bool> bad_{false};
};

// The store whose file could not be read, for the text of the transfers it
// failed (see TransferCause).
std::atomic<TrustStore*> gBadStore{nullptr};

struct Settings {
  std::string HttpProxy;
  std::string HttpsProxy;
  std::string NoProxy;
  bool NoProxySet = false;
  std::string CaFile;
  std::string CaDir;
  // The trust store read once, on the first TLS connection, for all of them
  // (see TrustStore); null when libcurl reads the files itself for each
  // connection.
  TrustStore* Trust = nullptr;
  bool TrustMade = false;  // Trust has been decided on
};

struct Transport {
  // Downloads share connections, DNS and TLS sessions. Probes get a share
  // handle of their own, with the DNS and the TLS session cache but not the
  // connection cache: libcurl does not support one connection cache used by
  // several threads at once, and every probe loop already keeps and reuses
  // its own connections in its multi handle.
  CURLSH* DownloadShare = nullptr;
  CURLSH* ProbeShare = nullptr;
  std::mutex SettingsLock;
  Settings Env;
  // Every trust store made (a reload of the environment makes another;
  // handles set up before it keep using theirs).
  std::vector<std::unique_ptr<TrustStore>> Stores;
};

// Never destroyed: easy handles attached to the share may outlive static
// destruction (thread-local handles of other modules), and the share handle
// cannot be cleaned up while one is attached.
Transport* gTransport = nullptr;
std::once_flag gOnce;

std::string getenvOrEmpty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The first non-empty value of the two spellings, lower case first.
std::string lowerThenUpper(const char* lower, const char* upper) {
  std::string v = getenvOrEmpty(lower);
  if (v.empty()) v = getenvOrEmpty(upper);
  return v;
}

Settings readEnvironment() {
  Settings s;
  s.HttpProxy = lowerThenUpper("http_proxy", "HTTP_PROXY");
  s.HttpsProxy = lowerThenUpper("https_proxy", "HTTPS_PROXY");
  s.NoProxy = lowerThenUpper("no_proxy", "NO_PROXY");
  s.CaFile = getenvOrEmpty("SSL_CERT_FILE");
  s.CaDir = getenvOrEmpty("SSL_CERT_DIR");
  if (s.HttpProxy != s.HttpsProxy) {
    if (!s.HttpProxy.empty() && getenvOrEmpty("http_proxy").empty()) {
      // libcurl reads only the lower-case name for http (see the top of the file).
      ::setenv("http_proxy", s.HttpProxy.c_str(), 1);
    }
    // libcurl would fall back to ALL_PROXY for the scheme without a proxy.
    ::unsetenv("all_proxy");
    ::unsetenv("ALL_PROXY");
  }
  return s;
}

struct ShareLocks {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> Locks;
};

void lockShare(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  auto* l = static_cast<ShareLocks*>(user);
  l->Locks[static_cast<std::size_t>(data) % l->Locks.size()].lock();
}

void unlockShare(CURL*, curl_lock_data data, void* user) {
  auto* l = static_cast<ShareLocks*>(user);
  l->Locks[static_cast<std::size_t>(data) % l->Locks.size()].unlock();
}

// A new share handle with a lock per kind of shared data, safe for use from
// many threads: DNS and TLS sessions always, the connection cache when
// `connections` is set. It is never destroyed (handles attached to it may
// outlive static destruction). Null when libcurl cannot make one.
CURLSH* newLockedShare(bool connections) {
  CURLSH* share = curl_share_init();
  if (share == nullptr) return nullptr;
  auto* locks = new ShareLocks();  // lives as long as the share: for ever
  curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lockShare);
  curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlockShare);
  curl_share_setopt(share, CURLSHOPT_USERDATA, locks);
  if (connections) curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return share;
}

// The TLS settings of every connection: the trust store read once (when
// there is one) and buffers given back while a connection is idle.
//
// libcurl makes a TLS context per connection and, with a certificate
// directory configured (the system's is one), reads the trust store file
// into it each time again: with the system bundle that is most of the CPU
// time of a handshake. The store read once holds the same sources, read the
// same way, and replaces the one libcurl made (empty: it is told to read
// nothing) in each context. When the file cannot be read the connection
// fails as libcurl would fail it (CURLE_SSL_CACERT_BADFILE; TransferCause
// gives libcurl's text).
CURLcode onTlsContext(CURL*, void* sslctx, void* user) {
  auto* ctx = static_cast<SSL_CTX*>(sslctx);
  if (user != nullptr) {
    X509_STORE* store = static_cast<TrustStore*>(user)->Get();
    if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set1_cert_store(ctx, store);
  }
  // A probe connection is idle most of its life; its 50 KiB of record
  // buffers are taken again when there is something to read or write.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  return CURLE_OK;
}

// The path libcurl reads by default for the given option (CURLINFO_CAINFO,
// CURLINFO_CAPATH), or "" for none.
std::string builtInPath(CURLINFO what) {
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return {};
  char* path = nullptr;
  std::string out;
  if (curl_easy_getinfo(easy, what, &path) == CURLE_OK && path != nullptr) out = path;
  curl_easy_cleanup(easy);
  return out;
}

void TrustStore::read() {
  if (file_.empty()) file_ = builtInPath(CURLINFO_CAINFO);
  if (dir_.empty()) dir_ = builtInPath(CURLINFO_CAPATH);
  X509_STORE* store = X509_STORE_new();
  bool ok = store != nullptr;
  if (ok && !file_.empty()) ok = X509_STORE_load_file(store, file_.c_str()) == 1;
  if (ok && !dir_.empty()) ok = X509_STORE_load_path(store, dir_.c_str()) == 1;
  if (!ok) {
    X509_STORE_free(store);
    gBadStore.store(this, std::memory_order_release);
    bad_.store(true, std::memory_order_release);
    return;
  }
  X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
  store_ = store;
}

void initOnce() {
  InitLibcurl();
  auto* t = new Transport();
  t->Env = readEnvironment();
  t->DownloadShare = newLockedShare(true);
  t->ProbeShare = newLockedShare(false);
  gTransport = t;
}

Transport& transport() {
  InitTransport();
  return *gTransport;
}

// The options of every request; see UseProbeProfile in the header.
void applyCommonOptions(Transport& t, CURL* easy, std::chrono::milliseconds timeout,
                        bool insecure) {
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 9L);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  // Insecure: the handshake goes on whatever the certificate; PeerUnverified
  // tells afterwards whether it would have passed.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, insecure ? 0L : 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, insecure ? 0L : 2L);
  // A proxy's CONNECT answer is not the server's answer: keep it away from
  // header callbacks that look for the final status.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // A name lookup runs on a thread of libcurl's; a transfer that ends while
  // its lookup is still under way (its time limit ran out waiting for a name
  // server that does not answer) would otherwise wait for that thread when
  // the handle is removed or reused: up to the resolver's own time-outs
  // (resolv.conf's timeout times attempts, 10 s by default), with every
  // other transfer of the loop stalled behind it. With this the thread is
  // left to end on its own and frees its own data.
  curl_easy_setopt(easy, CURLOPT_QUICK_EXIT, 1L);

  std::lock_guard<std::mutex> g(t.SettingsLock);
  Settings& s = t.Env;
  if (s.HttpProxy == s.HttpsProxy) {
    // "" means no proxy at all, whatever else the environment holds.
    curl_easy_setopt(easy, CURLOPT_PROXY, s.HttpProxy.c_str());
  }
  // "" means no host is exempt from the proxy.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, s.NoProxy.c_str());
  if (!s.TrustMade) {
    s.TrustMade = true;
    // An https proxy's own connection takes the same context callback, but
    // is checked against libcurl's built-in store, not SSL_CERT_FILE: with
    // one, libcurl keeps reading the stores.
    if (!utils::IStartsWith(s.HttpProxy, "https://") &&
        !utils::IStartsWith(s.HttpsProxy, "https://")) {
      t.Stores.push_back(std::make_unique<TrustStore>(s.CaFile, s.CaDir));
      s.Trust = t.Stores.back().get();
    }
  }
  TrustStore* trust = s.Trust != nullptr && !s.Trust->KnownBad() ? s.Trust : nullptr;
  if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, onTlsContext) == CURLE_OK) {
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, trust);
    if (trust != nullptr) {
      // Read nothing: the context gets the store read once.
      curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
      return;
    }
  }
  if (!s.CaFile.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, s.CaFile.c_str());
  if (!s.CaDir.empty()) curl_easy_setopt(easy, CURLOPT_CAPATH, s.CaDir.c_str());
}

}  // namespace

void InitTransport() { std::call_once(gOnce, initOnce); }

void ReloadEnvironmentForTesting() {
  Transport& t = transport();
  Settings s = readEnvironment();
  std::lock_guard<std::mutex> g(t.SettingsLock);
  t.Env = std::move(s);
}

void UseDownloadProfile(CURL* easy, std::chrono::milliseconds timeout, bool insecure) {
  Transport& t = transport();
  applyCommonOptions(t, easy, timeout, insecure);
  if (t.DownloadShare != nullptr) curl_easy_setopt(easy, CURLOPT_SHARE, t.DownloadShare);
  // "": every coding libcurl can decode is offered, and decoded.
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 256L * 1024);
}

void UseProbeProfile(CURL* easy, std::chrono::milliseconds timeout, bool insecure) {
  Transport& t = transport();
  applyCommonOptions(t, easy, timeout, insecure);
  if (t.ProbeShare != nullptr) curl_easy_setopt(easy, CURLOPT_SHARE, t.ProbeShare);
  // A ranged probe asks for raw bytes, never a compressed form of them (no
  // Accept-Encoding is sent, none is decoded).
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, nullptr);
  // The smallest receive buffer curl takes: a probe reads a few hundred
  // header bytes and at most 512 body bytes, and 3000 slots of the default
  // 16 KiB would cost tens of megabytes.
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 1024L);
}

bool PeerUnverified(CURL* easy, const char* url) {
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || info == nullptr ||
      info->backend != CURLSSLBACKEND_OPENSSL || info->internals == nullptr)
    return false;  // no TLS on this connection
  auto* ssl = static_cast<SSL*>(info->internals);
  // The chain as OpenSSL verified it during the handshake (also with
  // verification off, and kept in a resumed session) ...
  if (SSL_get_verify_result(ssl) != X509_V_OK) return true;
  // ... and the name, which libcurl checks itself only when asked to.
  if (url == nullptr && curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK)
    url = nullptr;
  X509* cert = SSL_get1_peer_certificate(ssl);
  CURLU* u = curl_url();
  char* host = nullptr;
  bool matches = false;
  if (cert != nullptr && u != nullptr && url != nullptr &&
      curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr) {
    char* name = host;
    std::size_t n = std::strlen(name);
    if (n > 2 && name[0] == '[' && name[n - 1] == ']') {  // an IPv6 address
      name[n - 1] = '\0';
      ++name;
      if (char* zone = std::strchr(name, '%')) *zone = '\0';
      n = std::strlen(name);
    }
    matches =
        X509_check_ip_asc(cert, name, 0) == 1 || X509_check_host(cert, name, n, 0, nullptr) == 1;
  }
  curl_free(host);
  curl_url_cleanup(u);
  X509_free(cert);
  return !matches;
}

std::string TransferCause(CURL* easy, CURLcode rc, const char* errbuf) {
  std::string cause = errbuf != nullptr && errbuf[0] != '\0' ? std::string(errbuf)
                                                             : std::string(curl_easy_strerror(rc));
  if (rc == CURLE_SSL_CACERT_BADFILE && cause == kCallbackFailed) {
    // The trust store read for the context callback failed (onTlsContext).
    if (const TrustStore* bad = gBadStore.load(std::memory_order_acquire)) cause = bad->Failure();
  }
  while (!cause.empty() && (cause.back() == '\n' || cause.back() == '\r')) cause.pop_back();
  if (rc == CURLE_COULDNT_CONNECT) {
    // libcurl's text does not say why; the system's reason does (refused,
    // unreachable, ...).
    long osErr = 0;
    if (curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErr) == CURLE_OK && osErr != 0) {
      cause += " (";
      cause += std::strerror(static_cast<int>(osErr));
      cause += ")";
    }
  }
  return cause;
}

}  // namespace chanvet::http
