// The process-wide HTTP transport on libcurl: the share handles, configured
// once and safe for use from many threads, and the options of each kind of
// request of the program.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <curl/curl.h>

namespace chanvet::http {

inline constexpr const char* kUserAgent = "Mozilla/5.0 WINK/1.31.1 (AndroidTV/9) HlsWinkPlayer";

// Initialises libcurl and the download share handle once; later calls are
// no-ops.
void InitTransport();

// Tests only: reads the proxy and trust-store variables of the environment
// again. Call it only while no request is running.
void ReloadEnvironmentForTesting();

// The options of a playlist download, on a fresh easy handle: the common
// options (below), the process-wide share handle (connections, DNS, TLS
// sessions), every content coding libcurl can decode, and a 256 KiB receive
// buffer for bodies of hundreds of megabytes.
void UseDownloadProfile(CURL* easy, std::chrono::milliseconds timeout, bool insecure = false);

// The options of a stream probe, on a fresh easy handle: the common options
// (below), the probes' own share handle (DNS and TLS sessions, no
// connections: each probe loop keeps its own), no content coding (a ranged
// probe asks for raw bytes), and the smallest receive buffer, 1 KiB.
//
// Common to both: http/https only (also on redirects), at most nine redirects
// followed, no cookies, proxies from HTTP_PROXY/HTTPS_PROXY/NO_PROXY (either
// case), trust store from SSL_CERT_FILE/SSL_CERT_DIR when set, peer and host
// verified, no CONNECT headers to the header callback, no signals, the
// User-Agent, and the whole-exchange limit `timeout`. With `insecure` (-k),
// peer and host are not verified: a certificate that fails verification
// is accepted, and PeerUnverified says so.
void UseProbeProfile(CURL* easy, std::chrono::milliseconds timeout, bool insecure = false);

// Whether the TLS connection `easy` is using right now has a certificate that
// fails verification: its chain against the trust store, or the host of
// `url`, the URL being fetched (null: libcurl's effective URL, right only on
// a handle that fetched nothing before). False without TLS. Call it during
// the transfer (from a header callback): libcurl lets go of the connection
// when the transfer ends, and of a connection it reuses it keeps no result
// on the handle.
bool PeerUnverified(CURL* easy, const char* url = nullptr);

// The cause of a failed transfer: libcurl's detailed text (from `errbuf` when
// set), with the system's reason added to a failed connect (refused, ...).
std::string TransferCause(CURL* easy, CURLcode rc, const char* errbuf);

}  // namespace chanvet::http
