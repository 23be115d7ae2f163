// The process-wide HTTP transport on libcurl: one share handle (connections,
// DNS, TLS sessions), configured once and safe for use from many threads, and
// the options every request of the program gets.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <curl/curl.h>

namespace chanvet::http {

inline constexpr const char* kUserAgent = "Mozilla/5.0 WINK/1.31.1 (AndroidTV/9) HlsWinkPlayer";

// Initialises libcurl and the share handle once; later calls are no-ops.
void InitTransport();

// Raises the soft limit of open files to the hard limit (thousands of probe
// sockets do not fit the usual 1024). Returns false when the limit could not
// be changed; the run goes on either way.
bool RaiseOpenFilesLimit();

// Tests only: reads the proxy and trust-store variables of the environment
// again. Call it only while no request is running.
void ReloadEnvironmentForTesting();

// A new share handle with a lock per kind of shared data, safe for use from
// many threads: DNS and TLS sessions always, the connection cache when
// `connections` is set. It is never destroyed (handles attached to it may
// outlive static destruction). Null when libcurl cannot make one.
CURLSH* NewLockedShare(bool connections);

// Applies the common options to a fresh or reset easy handle: share handle,
// http/https only (also on redirects), at most nine redirects followed, no
// cookies, proxies from HTTP_PROXY/HTTPS_PROXY/NO_PROXY (either case), trust
// store from SSL_CERT_FILE/SSL_CERT_DIR when set, the User-Agent, and the
// whole-exchange limit `timeout`.
void ApplyCommonOptions(CURL* easy, std::chrono::milliseconds timeout);

// "Get \"URL\": cause", with a user-info password shown as "***".
std::string RequestError(std::string_view url, std::string_view cause);

// The cause of a failed transfer: libcurl's detailed text (from `errbuf` when
// set), with the system's reason added to a failed connect (refused, ...).
std::string TransferCause(CURL* easy, CURLcode rc, const char* errbuf);

// The URL with a user-info password replaced by "***".
std::string RedactUrl(std::string_view url);

}  // namespace chanvet::http
