// HLS playlists on any text: every variant's URI and the picked segment's
// URI are lines of the input; the map's URI is in the input; the fields agree
// with each other (a master playlist has no segments, drm is encrypted, a
// pick exactly when there are segments); reading is repeatable.
#include <set>
#include <string>

#include "check.hpp"
#include "stream/hls.hpp"

namespace {

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool same(const chanvet::stream::HlsPlaylist& a, const chanvet::stream::HlsPlaylist& b) {
  if (a.Variants.size() != b.Variants.size()) return false;
  for (std::size_t i = 0; i < a.Variants.size(); ++i)
    if (a.Variants[i].Uri != b.Variants[i].Uri ||
        a.Variants[i].Bandwidth != b.Variants[i].Bandwidth)
      return false;
  return a.Valid == b.Valid && a.Master == b.Master && a.Live == b.Live &&
         a.SegmentCount == b.SegmentCount && a.Drm == b.Drm && a.Encrypted == b.Encrypted &&
         a.Pick.has_value() == b.Pick.has_value() && (!a.Pick || a.Pick->Uri == b.Pick->Uri);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz::asText(data, size));
  const auto p = chanvet::stream::ParseHls(text);

  std::set<std::string_view> lines;
  for (std::string_view rest = text; !rest.empty();) {
    std::size_t nl = rest.find('\n');
    lines.insert(trim(rest.substr(0, nl)));
    rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
  }

  if (!p.Valid) {
    FUZZ_CHECK(!p.Master && p.Variants.empty() && p.SegmentCount == 0 && !p.Pick && !p.Map);
    FUZZ_CHECK(!p.Drm && !p.Encrypted && !p.Live);
  }
  for (const auto& v : p.Variants) {
    FUZZ_CHECK(!v.Uri.empty() && v.Uri[0] != '#');
    FUZZ_CHECK(lines.count(v.Uri) == 1);
    FUZZ_CHECK(v.Bandwidth >= 0 && v.Width >= 0 && v.Height >= 0 && v.FrameRate >= 0);
  }
  if (p.Master) FUZZ_CHECK(p.SegmentCount == 0 && !p.Pick && !p.Map && !p.Live);
  if (!p.Master) FUZZ_CHECK(p.Variants.empty());
  FUZZ_CHECK(p.Pick.has_value() == (p.SegmentCount > 0));
  if (p.Pick) {
    FUZZ_CHECK(lines.count(p.Pick->Uri) == 1);
    FUZZ_CHECK((p.Pick->RangeLength < 0) == (p.Pick->RangeOffset < 0));
  }
  if (p.Map) {
    FUZZ_CHECK(p.Pick);
    FUZZ_CHECK(!p.Map->Uri.empty() && text.find(p.Map->Uri) != std::string::npos);
  }
  if (p.Drm) FUZZ_CHECK(p.Encrypted);
  FUZZ_CHECK(chanvet::stream::PickVariant(p) <= p.Variants.size());
  FUZZ_CHECK(same(p, chanvet::stream::ParseHls(text)));
  return 0;
}
