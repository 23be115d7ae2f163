// Why an entry ended as it did: one word from a fixed vocabulary, for the
// result files (results.csv, failed.m3u, summary.md).
#pragma once

#include <cstdint>
#include <string_view>

#include "http/probe/api.hpp"

namespace chanvet::checker {

enum class Reason : std::uint8_t {
  Ok,           // online
  HttpStatus,   // answered with a status of 400 or more and no stream in the body
  GeoBlocked,   // answered that the content is fenced by location (stream/geo_signs.hpp)
  GeoMarked,    // failed, and its title marks it as fenced by location ("[Geo-blocked]", "Ⓖ")
  Timeout,      // no answer within the time limit
  Refused,      // the connection was refused
  Unreachable,  // the connection failed otherwise (no route, network down, ...)
  Dns,          // the host name (or the proxy's) does not resolve
  Tls,          // the TLS handshake or the certificate check failed
  TooManyRedirects,   // more redirects than are followed
  Reset,              // the connection broke, or closed without an answer
  ProxyRefused,       // the proxy refused the tunnel to the host (its CONNECT answer)
  ProxyAuth,          // the proxy asked for authentication (407) before the tunnel
  BadAnswer,          // the server's answer was no valid HTTP
  BadUrl,             // the URL does not parse, so nothing was sent
  UnsupportedScheme,  // a scheme other than http and https
  NotAUrl,            // the entry's URL line is no URL (skipped)
  NoUrl,              // the entry has no URL line (skipped)
  Excluded,           // its URL matches an --exclude pattern, so it is not probed (skipped)
  SendFailed,         // any other failure of the send
  // of --deep (checker/deep.hpp)
  NotAStream,           // the answer is neither media nor a playlist or manifest
  NoData,               // the answer brought no body (none before the time limit)
  PlaylistUnreachable,  // the whole playlist or manifest could not be read
  VariantUnreachable,   // the variant's media playlist could not be read
  SegmentUnreachable,   // the segment (or initialization segment) could not be read
  SegmentNotMedia,      // the segment's first bytes are no media
  EmptyPlaylist,        // no variant, or no segment, to follow
  TooDeep,              // playlists nested past what the requests of one channel reach
  Drm,                  // online, and encrypted with a DRM scheme
  // of a run stopped by SIGINT or SIGTERM: the entry was not checked
  Interrupted,
  // of --deep: memory ran out here for the channel's check (not-checked)
  NoMemory,
};

// Reasons there are (the last one's value plus one).
inline constexpr std::size_t kReasonCount = static_cast<std::size_t>(Reason::NoMemory) + 1;

// The word of a reason, e.g. "too-many-redirects".
std::string_view ReasonName(Reason r);

// The reason of a probe that got no answer, from how its send failed.
Reason ReasonOfFailedSend(http::Failure failure);

}  // namespace chanvet::checker
