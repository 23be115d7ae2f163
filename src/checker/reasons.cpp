// The reason vocabulary and the probe engine's failures mapped onto it.
#include "checker/reasons.hpp"

namespace chanvet::checker {

// The switch has no default, so a compiler that warns of unhandled enumerators points at a Reason
// added without its word. The words are string literals, so the returned view never dangles. They
// are written out by hand and need not follow the enumerator: GeoMarked gives
// "geo-blocked-marked".
std::string_view ReasonName(Reason r) {
  switch (r) {
    case Reason::Ok: return "ok";
    case Reason::HttpStatus: return "http-status";
    case Reason::GeoBlocked: return "geo-blocked";
    case Reason::GeoMarked: return "geo-blocked-marked";
    case Reason::Timeout: return "timeout";
    case Reason::Refused: return "refused";
    case Reason::Unreachable: return "unreachable";
    case Reason::Dns: return "dns";
    case Reason::Tls: return "tls";
    case Reason::TooManyRedirects: return "too-many-redirects";
    case Reason::Reset: return "reset";
    case Reason::ProxyRefused: return "proxy-refused";
    case Reason::ProxyAuth: return "proxy-auth";
    case Reason::BadAnswer: return "bad-answer";
    case Reason::BadUrl: return "bad-url";
    case Reason::UnsupportedScheme: return "unsupported-scheme";
    case Reason::NotAUrl: return "not-a-url";
    case Reason::NoUrl: return "no-url";
    case Reason::Excluded: return "excluded";
    case Reason::SendFailed: return "send-failed";
    case Reason::NotAStream: return "not-a-stream";
    case Reason::NoData: return "no-data";
    case Reason::PlaylistUnreachable: return "playlist-unreachable";
    case Reason::VariantUnreachable: return "variant-unreachable";
    case Reason::SegmentUnreachable: return "segment-unreachable";
    case Reason::SegmentNotMedia: return "segment-not-media";
    case Reason::EmptyPlaylist: return "empty-playlist";
    case Reason::TooDeep: return "too-deep";
    case Reason::Drm: return "drm";
    case Reason::Interrupted: return "interrupted";
    case Reason::NoMemory: return "no-memory";
  }
  // Reached only by a value that is no enumerator, such as one cast from a number; it reads like
  // SendFailed.
  return "send-failed";
}

// Keeps the cause where the vocabulary has a word for it and folds the rest into SendFailed.
Reason ReasonOfFailedSend(http::Failure failure) {
  switch (failure) {
    case http::Failure::Timeout: return Reason::Timeout;
    case http::Failure::Refused: return Reason::Refused;
    case http::Failure::Unreachable: return Reason::Unreachable;
    case http::Failure::Dns: return Reason::Dns;
    case http::Failure::Tls: return Reason::Tls;
    case http::Failure::Redirects: return Reason::TooManyRedirects;
    case http::Failure::Reset: return Reason::Reset;
    case http::Failure::ProxyRefused: return Reason::ProxyRefused;
    case http::Failure::ProxyAuth: return Reason::ProxyAuth;
    case http::Failure::BadAnswer: return Reason::BadAnswer;
    case http::Failure::BadUrl: return Reason::BadUrl;
    case http::Failure::Scheme: return Reason::UnsupportedScheme;
    // A stopped send says nothing about the channel, so it maps to the reason for entries that
    // were not checked.
    case http::Failure::Stopped: return Reason::Interrupted;
    // These share the general reason. OutOfMemory does not become Reason::NoMemory here, so a
    // caller that needs that distinction has to look at the failure itself.
    case http::Failure::None:
    case http::Failure::OutOfMemory:
    case http::Failure::NoBudget:
    case http::Failure::Other: break;
  }
  return Reason::SendFailed;
}

}  // namespace chanvet::checker
