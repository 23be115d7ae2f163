// Whether a body is a stream by what it holds rather than what it says it is:
// MIME type sniffing of a resource without a supplied type (WHATWG MIME
// Sniffing Standard, restricted as the prober needs it), and the markers of
// HLS playlists and DASH manifests. The stream formats of media bytes are
// media.hpp's.
#pragma once

#include <string_view>

namespace chanvet::stream {

// The sniffed type of `body` (at most the first 512 bytes are examined), e.g.
// "text/html; charset=utf-8", "video/mp4", "application/octet-stream".
std::string_view SniffMime(std::string_view body);

enum class Manifest : unsigned char { None, Hls, Dash };

// The markers LooksLikeManifest looks for, anywhere in the body.
enum class ManifestRule : unsigned char {
  // The deep check's, which decides how a first answer is followed: HLS with
  // "#EXTM3U"; else DASH with "MPD" right after a '<' or a ':' (<MPD ...,
  // <mpd:MPD ...).
  Follow,
  // The plain check's, which keeps an answer of status 400 or more online:
  // HLS with "#EXTM3U" or "#EXT-X-"; else DASH with "<MPD ", "<SegmentTemplate "
  // or "<AdaptationSet ".
  Marker,
};

// Whether `body` looks like an HLS playlist or a DASH manifest by `rule`. The
// rules differ (a lone "#EXT-X-" tag is HLS only to Marker, "<MPD>" DASH only
// to Follow), and each stays as it is: verdicts already given rest on it.
Manifest LooksLikeManifest(std::string_view body, ManifestRule rule);

}  // namespace chanvet::stream
