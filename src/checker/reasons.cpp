// The reason vocabulary and libcurl's failures mapped onto it.
#include "checker/reasons.hpp"

#include <curl/curl.h>

#include <cerrno>

#include "checker/pass_record.hpp"

namespace chanvet::checker {

std::string_view ReasonName(Reason r) {
  switch (r) {
    case Reason::Ok: return "ok";
    case Reason::HttpStatus: return "http-status";
    case Reason::Timeout: return "timeout";
    case Reason::Refused: return "refused";
    case Reason::Unreachable: return "unreachable";
    case Reason::Dns: return "dns";
    case Reason::Tls: return "tls";
    case Reason::TooManyRedirects: return "too-many-redirects";
    case Reason::Reset: return "reset";
    case Reason::BadAnswer: return "bad-answer";
    case Reason::BadUrl: return "bad-url";
    case Reason::UnsupportedScheme: return "unsupported-scheme";
    case Reason::NotAUrl: return "not-a-url";
    case Reason::NoUrl: return "no-url";
    case Reason::SendFailed: return "send-failed";
    case Reason::NotAStream: return "not-a-stream";
    case Reason::PlaylistUnreachable: return "playlist-unreachable";
    case Reason::VariantUnreachable: return "variant-unreachable";
    case Reason::SegmentUnreachable: return "segment-unreachable";
    case Reason::SegmentNotMedia: return "segment-not-media";
    case Reason::EmptyPlaylist: return "empty-playlist";
    case Reason::TooDeep: return "too-deep";
    case Reason::Drm: return "drm";
  }
  return "send-failed";
}

Reason ReasonOfFailedSend(int curlCode, int osErrno) {
  switch (static_cast<CURLcode>(curlCode)) {
    case CURLE_OPERATION_TIMEDOUT: return Reason::Timeout;
    case CURLE_COULDNT_CONNECT:
      return osErrno == ECONNREFUSED ? Reason::Refused : Reason::Unreachable;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return Reason::Dns;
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
    case CURLE_USE_SSL_FAILED: return Reason::Tls;
    case CURLE_TOO_MANY_REDIRECTS: return Reason::TooManyRedirects;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return Reason::Reset;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_BAD_CONTENT_ENCODING: return Reason::BadAnswer;
    case CURLE_URL_MALFORMAT: return Reason::BadUrl;
    case CURLE_UNSUPPORTED_PROTOCOL: return Reason::UnsupportedScheme;
    default: return Reason::SendFailed;
  }
}

ProbeFact FactOf(const http::ProbeAnswer& a, bool online) {
  ProbeFact f;
  f.Ms = a.elapsedMs;
  switch (a.kind) {
    case http::ProbeAnswer::Kind::Answered:
      f.Answered = true;
      f.Why = online ? Reason::Ok : Reason::HttpStatus;
      break;
    case http::ProbeAnswer::Kind::SendFailed:
      f.Why = ReasonOfFailedSend(a.curlCode, a.osErrno);
      break;
    case http::ProbeAnswer::Kind::NotBuilt:
      f.Why = Reason::BadUrl;
      f.Ms = -1;
      break;
  }
  return f;
}

}  // namespace chanvet::checker
