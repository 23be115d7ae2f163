// libcurl's end of a transfer in the probe engine's terms (Failure, api.hpp).
#pragma once

#include <curl/curl.h>

#include "http/probe/api.hpp"

namespace chanvet::http {

// The failure of a transfer that libcurl ended with `rc`; `osErrno` is the
// system's error of a failed connect (CURLINFO_OS_ERRNO), else 0. Every TLS
// and certificate code is Tls; codes of no probe's concern are Other.
Failure FailureOf(CURLcode rc, int osErrno);

}  // namespace chanvet::http
