// HLS playlists (RFC 8216): what following a channel's master playlist to one
// of its segments needs, and the facts a master playlist tells.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chanvet::stream {

// One EXT-X-STREAM-INF and the URI line after it. Attributes that are missing
// or do not parse stay 0 (or empty).
struct HlsVariant {
  std::int64_t Bandwidth = 0;
  int Width = 0, Height = 0;
  std::string Codecs;
  double FrameRate = 0;
  std::string Uri;  // the URI line as written (trimmed), not resolved
};

// A media segment or an EXT-X-MAP initialization section. RangeLength and
// RangeOffset are -1 when the whole resource is meant.
struct HlsSegment {
  std::string Uri;  // as written (trimmed), not resolved
  std::int64_t RangeLength = -1, RangeOffset = -1;
};

struct HlsPlaylist {
  bool Valid = false;   // the first line is #EXTM3U (after an optional UTF-8 BOM)
  bool Master = false;  // has EXT-X-STREAM-INF, EXT-X-I-FRAME-STREAM-INF or EXT-X-MEDIA
  std::vector<HlsVariant> Variants;  // every EXT-X-STREAM-INF that has a URI line, in order
  bool Live = false;  // a media playlist without EXT-X-ENDLIST and not PLAYLIST-TYPE VOD
  std::int64_t TargetDuration = -1;  // EXT-X-TARGETDURATION, -1 when absent
  std::size_t SegmentCount = 0;      // media segments (0 for a master playlist)
  // The segment to fetch: the last one of a live playlist (the live edge), the
  // first one otherwise.
  std::optional<HlsSegment> Pick;
  std::optional<HlsSegment> Map;  // the EXT-X-MAP in effect for Pick
  // An EXT-X-KEY or EXT-X-SESSION-KEY with METHOD=SAMPLE-AES or
  // SAMPLE-AES-CTR, or with a KEYFORMAT other than "identity" (and a METHOD
  // other than NONE).
  bool Drm = false;
  bool Encrypted = false;  // any key METHOD other than NONE (AES-128 plays: not drm)
};

// Reads a playlist. Lines end in LF or CRLF; lines that are neither tags nor
// URIs are skipped. A URI line in a master playlist that follows no
// EXT-X-STREAM-INF is ignored; a playlist that has both variants and segments
// is a master playlist. EXT-X-BYTERANGE:n[@o] without o follows the previous
// segment's range when that segment has the same URI, and starts at 0
// otherwise. An input that is not Valid leaves every other field as it is.
HlsPlaylist ParseHls(std::string_view text);

// The variant to follow: the first listed, the one players start with.
// Variants.size() when there are none.
std::size_t PickVariant(const HlsPlaylist& playlist);

}  // namespace chanvet::stream
