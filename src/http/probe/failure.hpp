// libcurl's end of a transfer in the probe engine's terms (Failure, api.hpp).
#pragma once

#include <curl/curl.h>

#include <string_view>

#include "http/probe/api.hpp"

namespace chanvet::http {

// The failure of a transfer that libcurl ended with `rc`; `osErrno` is the
// system's error of a failed connect (CURLINFO_OS_ERRNO), else 0. Every TLS
// and certificate code is Tls; codes of no probe's concern are Other.
Failure FailureOf(CURLcode rc, int osErrno);

// The same for a transfer whose last URL (the one a redirect led to, else the
// one sent) has the scheme `scheme`, as libcurl's URL parser reads it.
// libcurl gives an answer that is no HTTP at all (an SSH banner, a page
// without a status line, "HTTP/1.1 abc") the code of an unsupported scheme;
// that code names one only when the scheme is not http or https, and is the
// server's bad answer otherwise.
Failure FailureOf(CURLcode rc, int osErrno, std::string_view scheme);

// The failure `f` of a transfer that libcurl ended with `rc` and the text
// `cause` (its error buffer): a time limit that ran out while the host's (or
// the proxy's) name was still being looked up is the name's failure (a name
// server that does not answer), not the server's.
Failure LookupFailureOf(Failure f, CURLcode rc, std::string_view cause);

// The failure `f` of a transfer whose proxy answered its CONNECT with
// `connectCode` (CURLINFO_HTTP_CONNECTCODE; 0 when no tunnel was asked for):
// a tunnel refused is the proxy's doing, not a broken connection.
Failure TunnelFailureOf(Failure f, long connectCode);

}  // namespace chanvet::http
