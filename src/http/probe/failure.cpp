/*
 * Maps the result of a libcurl transfer to a Failure, without keeping any state. The two FailureOf
 * overloads choose the class from the code, and the longer one also looks at the scheme.
 * LookupFailureOf and TunnelFailureOf take a class already chosen and replace it only when the
 * error text or the proxy's status names a more exact cause.
 */
#include "http/probe/failure.hpp"

#include <cerrno>

#include "utils/text.hpp"

namespace chanvet::http {

Failure FailureOf(CURLcode rc, int osErrno) {
  switch (rc) {
    case CURLE_OK: return Failure::None;
    case CURLE_OPERATION_TIMEDOUT: return Failure::Timeout;
    case CURLE_COULDNT_CONNECT:
      // libcurl has one code for every failed connect, so only the system's error tells a refusal
      // from the rest.
      return osErrno == ECONNREFUSED ? Failure::Refused : Failure::Unreachable;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return Failure::Dns;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: return Failure::Tls;
    case CURLE_TOO_MANY_REDIRECTS: return Failure::Redirects;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return Failure::Reset;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_BAD_CONTENT_ENCODING: return Failure::BadAnswer;
    case CURLE_URL_MALFORMAT: return Failure::BadUrl;
    case CURLE_UNSUPPORTED_PROTOCOL: return Failure::Scheme;
    case CURLE_OUT_OF_MEMORY: return Failure::OutOfMemory;
    default: return Failure::Other;
  }
}

Failure FailureOf(CURLcode rc, int osErrno, std::string_view scheme) {
  const Failure f = FailureOf(rc, osErrno);
  // Only Scheme is in doubt. With "HTTPS" it becomes BadAnswer, with "ftp" it stays.
  if (f != Failure::Scheme) return f;
  // libcurl takes a scheme in any case
  const bool http = utils::IEquals(scheme, "http") || utils::IEquals(scheme, "https");
  return http ? Failure::BadAnswer : Failure::Scheme;
}

Failure LookupFailureOf(Failure f, CURLcode rc, std::string_view cause) {
  // libcurl's words for a transfer whose limit ran out in its resolving state
  constexpr std::string_view kResolving = "Resolving timed out";
  // The code is compared as well as the text, so other failures keep their class. A cause shorter
  // than the prefix simply does not match.
  if (rc != CURLE_OPERATION_TIMEDOUT || cause.substr(0, kResolving.size()) != kResolving) return f;
  return Failure::Dns;
}

Failure TunnelFailureOf(Failure f, long connectCode) {
  // A 2xx status means the tunnel was made, so a later failure keeps its own class. 407 gives
  // ProxyAuth, 502 ProxyRefused.
  if (f == Failure::None || connectCode == 0 || connectCode / 100 == 2) return f;
  return connectCode == 407 ? Failure::ProxyAuth : Failure::ProxyRefused;
}

}  // namespace chanvet::http
