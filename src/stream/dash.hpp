// DASH manifests (MPD, ISO/IEC 23009-1): the representations of the first
// period and where the first representation's initialization segment is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chanvet::stream {

// Width, height, codecs and frame rate are inherited from the AdaptationSet
// when the Representation does not give them; what is missing stays 0 or empty.
struct DashRepresentation {
  std::string Id;
  std::int64_t Bandwidth = 0;
  int Width = 0, Height = 0;
  std::string Codecs;
  double FrameRate = 0;  // "25" or "30000/1001"
};

struct DashManifest {
  bool Valid = false;                               // the root element is an MPD
  std::vector<DashRepresentation> Representations;  // all of the first Period, in order
  // The index in Representations of the one InitUrl is for: the first
  // Representation of the first video AdaptationSet (contentType "video", or
  // a mimeType "video/..." on it or its first Representation), else of the
  // first AdaptationSet that has one.
  std::optional<std::size_t> Picked;
  // Its initialization segment, resolved against `base` and the BaseURL chain
  // (MPD > Period > AdaptationSet > Representation). Taken from the innermost
  // level that says: SegmentTemplate@initialization (attributes inherited
  // from outer SegmentTemplates; $RepresentationID$, $Bandwidth$ with an
  // optional %0Nd width, and $$ substituted), an Initialization element of
  // SegmentBase, SegmentList or SegmentTemplate (@sourceURL, else the BaseURL
  // with @range), or else the BaseURL chain itself when it has any BaseURL.
  // Empty when none of that is there.
  std::string InitUrl;
  std::string InitRange;  // "a-b" when the MPD gives its byte range, else empty
  bool Drm = false;       // any ContentProtection element
  bool Live = false;      // MPD@type="dynamic"
};

// Reads a manifest with a tolerant scanner: namespace prefixes are dropped
// from element and attribute names, attribute values and BaseURL texts have
// their entities (&amp; &lt; &gt; &quot; &apos; &#N; &#xH;) replaced, CDATA
// is text, and comments, processing instructions and DOCTYPE are skipped.
// Unclosed elements end where the input does; stray end tags are ignored.
DashManifest ParseMpd(std::string_view xml, std::string_view base);

}  // namespace chanvet::stream
