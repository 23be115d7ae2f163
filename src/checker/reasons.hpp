// Why an entry ended as it did: one word from a fixed vocabulary, for the
// result files (results.csv, failed.m3u, summary.md), and the facts of each
// channel's probe that the report does not keep.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/probe/api.hpp"

namespace chanvet::checker {

enum class Reason : std::uint8_t {
  Ok,                 // online
  HttpStatus,         // answered with a status of 400 or more and no stream in the body
  Timeout,            // no answer within the time limit
  Refused,            // the connection was refused
  Unreachable,        // the connection failed otherwise (no route, network down, ...)
  Dns,                // the host name (or the proxy's) does not resolve
  Tls,                // the TLS handshake or the certificate check failed
  TooManyRedirects,   // more redirects than are followed
  Reset,              // the connection broke, or closed without an answer
  BadAnswer,          // the server's answer was no valid HTTP
  BadUrl,             // the URL does not parse, so nothing was sent
  UnsupportedScheme,  // a scheme other than http and https
  NotAUrl,            // the entry's URL line is no URL (skipped)
  NoUrl,              // the entry has no URL line (skipped)
  SendFailed,         // any other failure of the send
  // of --deep (checker/deep.hpp)
  NotAStream,           // the answer is neither media nor a playlist or manifest
  PlaylistUnreachable,  // the whole playlist or manifest could not be read
  VariantUnreachable,   // the variant's media playlist could not be read
  SegmentUnreachable,   // the segment (or initialization segment) could not be read
  SegmentNotMedia,      // the segment's first bytes are no media
  EmptyPlaylist,        // no variant, or no segment, to follow
  TooDeep,              // playlists nested past what the requests of one channel reach
  Drm,                  // online, and encrypted with a DRM scheme
};

// Reasons there are (the last one's value plus one).
inline constexpr std::size_t kReasonCount = static_cast<std::size_t>(Reason::Drm) + 1;

// What a deep check learnt of a stream; zero and empty are unknown.
struct StreamFacts {
  std::string_view Kind;       // "hls", "dash", or the media of the bytes ("ts", "mp4", ...)
  std::size_t Variants = 0;    // variants of a master playlist, representations of an MPD
  int Width = 0, Height = 0;   // the highest resolution
  std::int64_t Bandwidth = 0;  // the highest, bits per second
  std::string Codecs;          // of the variant with the highest resolution
  double FrameRate = 0;        // of that variant
  bool Drm = false;
};

// The word of a reason, e.g. "too-many-redirects".
std::string_view ReasonName(Reason r);

// The reason of a probe that got no answer, from how its send failed.
Reason ReasonOfFailedSend(http::Failure failure);

// What the report does not keep of a channel's probe. The status and the
// declared type of an answer are the channel's own Status and ContentType.
struct ProbeFact {
  ProbeFact() = default;
  ProbeFact(Reason why, bool answered, std::int64_t ms) : Why(why), Answered(answered), Ms(ms) {}

  Reason Why = Reason::SendFailed;
  bool Answered = false;  // an HTTP answer arrived
  std::int64_t Ms = -1;   // milliseconds from the start of the transfer to its end; -1: none ran
  // With --deep, for an answer it followed (Ms then covers its requests).
  std::shared_ptr<const StreamFacts> Stream;
};

// The fact of one probe as the probe loop reported it; `online` is the verdict
// the prober gave an answer.
ProbeFact FactOf(const http::ProbeAnswer& a, bool online);

}  // namespace chanvet::checker
