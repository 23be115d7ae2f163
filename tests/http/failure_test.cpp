// FailureOf: how each end libcurl gives a transfer reads in the probe
// engine's own terms, the only ones its callers see.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "http/probe/failure.hpp"

namespace {

using chanvet::http::Failure;
using chanvet::http::FailureOf;
using chanvet::http::LookupFailureOf;
using chanvet::http::TunnelFailureOf;

TEST(FailureOf, EachLibcurlCodeHasItsFailure) {
  struct Case {
    CURLcode Code;
    int OsErrno;
    Failure Want;
  };
  const Case cases[] = {
      {.Code = CURLE_OK, .OsErrno = 0, .Want = Failure::None},
      {.Code = CURLE_OPERATION_TIMEDOUT, .OsErrno = 0, .Want = Failure::Timeout},
      // only a failed connect looks at the system's error
      {.Code = CURLE_OPERATION_TIMEDOUT, .OsErrno = ECONNREFUSED, .Want = Failure::Timeout},
      {.Code = CURLE_COULDNT_CONNECT, .OsErrno = ECONNREFUSED, .Want = Failure::Refused},
      {.Code = CURLE_COULDNT_CONNECT, .OsErrno = EHOSTUNREACH, .Want = Failure::Unreachable},
      {.Code = CURLE_COULDNT_CONNECT, .OsErrno = ENETUNREACH, .Want = Failure::Unreachable},
      {.Code = CURLE_COULDNT_CONNECT, .OsErrno = 0, .Want = Failure::Unreachable},
      {.Code = CURLE_COULDNT_RESOLVE_HOST, .OsErrno = 0, .Want = Failure::Dns},
      {.Code = CURLE_COULDNT_RESOLVE_PROXY, .OsErrno = 0, .Want = Failure::Dns},
      {.Code = CURLE_SSL_CONNECT_ERROR, .OsErrno = 0, .Want = Failure::Tls},
      {.Code = CURLE_PEER_FAILED_VERIFICATION, .OsErrno = 0, .Want = Failure::Tls},
      {.Code = CURLE_SSL_CERTPROBLEM, .OsErrno = 0, .Want = Failure::Tls},
      {.Code = CURLE_SSL_CIPHER, .OsErrno = 0, .Want = Failure::Tls},
      {.Code = CURLE_SSL_CACERT_BADFILE, .OsErrno = 0, .Want = Failure::Tls},
      {.Code = CURLE_SSL_ENGINE_NOTFOUND, .OsErrno = 0, .Want = Failure::Tls},
      {.Code = CURLE_SSL_ENGINE_SETFAILED, .OsErrno = 0, .Want = Failure::Tls},
      {.Code = CURLE_SSL_ENGINE_INITFAILED, .OsErrno = 0, .Want = Failure::Tls},
      {.Code = CURLE_SSL_SHUTDOWN_FAILED, .OsErrno = 0, .Want = Failure::Tls},
      {.Code = CURLE_SSL_CRL_BADFILE, .OsErrno = 0, .Want = Failure::Tls},
      {.Code = CURLE_SSL_ISSUER_ERROR, .OsErrno = 0, .Want = Failure::Tls},
      {.Code = CURLE_SSL_PINNEDPUBKEYNOTMATCH, .OsErrno = 0, .Want = Failure::Tls},
      {.Code = CURLE_SSL_INVALIDCERTSTATUS, .OsErrno = 0, .Want = Failure::Tls},
      {.Code = CURLE_SSL_CLIENTCERT, .OsErrno = 0, .Want = Failure::Tls},
      {.Code = CURLE_USE_SSL_FAILED, .OsErrno = 0, .Want = Failure::Tls},
      {.Code = CURLE_TOO_MANY_REDIRECTS, .OsErrno = 0, .Want = Failure::Redirects},
      {.Code = CURLE_RECV_ERROR, .OsErrno = 0, .Want = Failure::Reset},
      {.Code = CURLE_SEND_ERROR, .OsErrno = 0, .Want = Failure::Reset},
      {.Code = CURLE_GOT_NOTHING, .OsErrno = 0, .Want = Failure::Reset},
      {.Code = CURLE_PARTIAL_FILE, .OsErrno = 0, .Want = Failure::Reset},
      {.Code = CURLE_WEIRD_SERVER_REPLY, .OsErrno = 0, .Want = Failure::BadAnswer},
      {.Code = CURLE_HTTP2, .OsErrno = 0, .Want = Failure::BadAnswer},
      {.Code = CURLE_HTTP2_STREAM, .OsErrno = 0, .Want = Failure::BadAnswer},
      {.Code = CURLE_HTTP3, .OsErrno = 0, .Want = Failure::BadAnswer},
      {.Code = CURLE_BAD_CONTENT_ENCODING, .OsErrno = 0, .Want = Failure::BadAnswer},
      {.Code = CURLE_URL_MALFORMAT, .OsErrno = 0, .Want = Failure::BadUrl},
      {.Code = CURLE_UNSUPPORTED_PROTOCOL, .OsErrno = 0, .Want = Failure::Scheme},
      {.Code = CURLE_OUT_OF_MEMORY, .OsErrno = 0, .Want = Failure::OutOfMemory},
      // no transfer could be made, a body cut off at the bytes kept, ...
      {.Code = CURLE_FAILED_INIT, .OsErrno = 0, .Want = Failure::Other},
      {.Code = CURLE_WRITE_ERROR, .OsErrno = 0, .Want = Failure::Other},
      {.Code = CURLE_ABORTED_BY_CALLBACK, .OsErrno = 0, .Want = Failure::Other},
      {.Code = CURLE_RANGE_ERROR, .OsErrno = 0, .Want = Failure::Other},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(FailureOf(c.Code, c.OsErrno)), static_cast<int>(c.Want))
        << curl_easy_strerror(c.Code) << ", errno " << c.OsErrno;
  }
}

// libcurl's code of an unsupported scheme names one only for a URL whose
// scheme is no http or https; for those it is an answer that was no HTTP.
TEST(FailureOf, UnsupportedSchemeOfAnHttpUrlIsABadAnswer) {
  struct Case {
    const char* Scheme;
    Failure Want;
  };
  const Case cases[] = {
      {.Scheme = "http", .Want = Failure::BadAnswer},
      {.Scheme = "https", .Want = Failure::BadAnswer},
      {.Scheme = "HTTP", .Want = Failure::BadAnswer},
      {.Scheme = "HttpS", .Want = Failure::BadAnswer},
      {.Scheme = "ftp", .Want = Failure::Scheme},
      {.Scheme = "httpx", .Want = Failure::Scheme},
      {.Scheme = "http ", .Want = Failure::Scheme},
      {.Scheme = "", .Want = Failure::Scheme},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(FailureOf(CURLE_UNSUPPORTED_PROTOCOL, 0, c.Scheme)),
              static_cast<int>(c.Want))
        << c.Scheme;
  }
  // every other code reads as without the URL
  EXPECT_EQ(static_cast<int>(FailureOf(CURLE_COULDNT_CONNECT, ECONNREFUSED, "ftp")),
            static_cast<int>(Failure::Refused));
  EXPECT_EQ(static_cast<int>(FailureOf(CURLE_OK, 0, "http")), static_cast<int>(Failure::None));
}

// A time limit that ran out while libcurl was still resolving the name (its
// words for that state) is the name's failure; one that ran out later, or any
// other failure, stays as it was.
TEST(LookupFailureOf, ATimeLimitRunOutWhileResolvingIsTheNames) {
  struct Case {
    Failure From;
    CURLcode Code;
    const char* Cause;
    Failure Want;
  };
  const Case cases[] = {
      {.From = Failure::Timeout,
       .Code = CURLE_OPERATION_TIMEDOUT,
       .Cause = "Resolving timed out after 2000 milliseconds",
       .Want = Failure::Dns},
      {.From = Failure::Timeout,
       .Code = CURLE_OPERATION_TIMEDOUT,
       .Cause = "Connection timed out after 2001 milliseconds",
       .Want = Failure::Timeout},
      {.From = Failure::Timeout,
       .Code = CURLE_OPERATION_TIMEDOUT,
       .Cause = "Operation timed out after 2000 milliseconds with 0 bytes received",
       .Want = Failure::Timeout},
      {.From = Failure::Timeout,
       .Code = CURLE_OPERATION_TIMEDOUT,
       .Cause = "",
       .Want = Failure::Timeout},
      {.From = Failure::Dns,
       .Code = CURLE_COULDNT_RESOLVE_HOST,
       .Cause = "Could not resolve host: gone.example",
       .Want = Failure::Dns},
      // the words alone are not enough
      {.From = Failure::Reset,
       .Code = CURLE_RECV_ERROR,
       .Cause = "Resolving timed out after 5 milliseconds",
       .Want = Failure::Reset},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(LookupFailureOf(c.From, c.Code, c.Cause)), static_cast<int>(c.Want))
        << c.Cause;
  }
}

// A proxy's answer to the CONNECT of a tunnel: a refusal names the proxy,
// whatever libcurl's code; a tunnel that opened leaves the failure as it was.
TEST(TunnelFailureOf, ARefusedTunnelIsTheProxys) {
  struct Case {
    Failure From;
    long ConnectCode;
    Failure Want;
  };
  const Case cases[] = {
      {.From = Failure::Reset, .ConnectCode = 0, .Want = Failure::Reset},
      {.From = Failure::Reset, .ConnectCode = 200, .Want = Failure::Reset},
      {.From = Failure::Tls, .ConnectCode = 200, .Want = Failure::Tls},
      {.From = Failure::Reset, .ConnectCode = 403, .Want = Failure::ProxyRefused},
      {.From = Failure::Reset, .ConnectCode = 501, .Want = Failure::ProxyRefused},
      {.From = Failure::Reset, .ConnectCode = 502, .Want = Failure::ProxyRefused},
      {.From = Failure::Reset, .ConnectCode = 301, .Want = Failure::ProxyRefused},
      {.From = Failure::Reset, .ConnectCode = 407, .Want = Failure::ProxyAuth},
      {.From = Failure::Other, .ConnectCode = 407, .Want = Failure::ProxyAuth},
      {.From = Failure::None, .ConnectCode = 407, .Want = Failure::None},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(static_cast<int>(TunnelFailureOf(c.From, c.ConnectCode)), static_cast<int>(c.Want))
        << c.ConnectCode;
  }
}

}  // namespace
