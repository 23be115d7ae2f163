// HLS playlists: tags and attribute lists (RFC 8216 4.2) read line by line in
// one pass; of the segments only the count, the first and the last are kept.
#include "stream/hls.hpp"

#include <cstdint>
#include <utility>

#include "stream/numbers.hpp"
#include "utils/text.hpp"

namespace chanvet::stream {
namespace {

using detail::ParseDecimal;
using detail::ParseInt;
using detail::ParseUnsigned;
using utils::TrimSpaceTabCrLf;

// An attribute list: NAME=value pairs separated by commas; a value is a
// quoted string (without its quotes) or runs to the next comma.
class Attributes {
 public:
  // Splits the list once into views, so the text must outlive this object. In
  // BANDWIDTH=1280000,CODECS="avc1,mp4a" the second comma lies inside quotes and does not split.
  explicit Attributes(std::string_view list) {
    std::size_t i = 0;
    while (i < list.size()) {
      while (i < list.size() && (list[i] == ' ' || list[i] == '\t' || list[i] == ',')) ++i;
      std::size_t eq = i;
      while (eq < list.size() && list[eq] != '=' && list[eq] != ',') ++eq;
      std::string_view name = TrimSpaceTabCrLf(list.substr(i, eq - i));
      if (eq >= list.size() || list[eq] == ',') {
        // `i` stops at the comma, which the next round skips, or at the end of the list, which
        // ends the loop.
        i = eq;
        continue;  // a name without a value
      }
      std::size_t v = eq + 1;
      while (v < list.size() && (list[v] == ' ' || list[v] == '\t')) ++v;
      std::string_view value;
      if (v < list.size() && list[v] == '"') {
        std::size_t close = list.find('"', v + 1);
        if (close == std::string_view::npos) close = list.size();
        value = list.substr(v + 1, close - v - 1);
        // After an unclosed quote this is one past the end; the loops compare with '<', so they
        // stop there too.
        i = close + 1;
        while (i < list.size() && list[i] != ',') ++i;  // junk after the quote
      } else {
        std::size_t comma = list.find(',', v);
        if (comma == std::string_view::npos) comma = list.size();
        value = TrimSpaceTabCrLf(list.substr(v, comma - v));
        i = comma;
      }
      if (!name.empty()) pairs_.emplace_back(name, value);
    }
  }

  // The first value of `name` (names compare without case).
  std::optional<std::string_view> Get(std::string_view name) const {
    for (const auto& [n, v] : pairs_)
      if (utils::IEquals(n, name)) return v;
    return std::nullopt;
  }

 private:
  std::vector<std::pair<std::string_view, std::string_view>> pairs_;
};

// "n" or "n@o"; the offset is -1 when omitted; nothing when it does not parse.
std::optional<std::pair<std::int64_t, std::int64_t>> parseRange(std::string_view s) {
  s = TrimSpaceTabCrLf(s);
  std::size_t at = s.find('@');
  // "1000@200" gives 1000 and 200, "1000" gives 1000 and -1. A bad offset spoils the whole range
  // and is not treated as omitted.
  auto length = ParseUnsigned(TrimSpaceTabCrLf(s.substr(0, at)));
  if (!length) return std::nullopt;
  if (at == std::string_view::npos) return std::pair{*length, std::int64_t{-1}};
  auto offset = ParseUnsigned(TrimSpaceTabCrLf(s.substr(at + 1)));
  if (!offset) return std::nullopt;
  return std::pair{*length, *offset};
}

HlsVariant readVariant(const Attributes& a) {
  HlsVariant v;
  // A missing or unreadable number stays 0, here and for the frame rate.
  if (auto b = a.Get("BANDWIDTH")) v.Bandwidth = ParseUnsigned(*b).value_or(0);
  if (auto r = a.Get("RESOLUTION")) {
    std::size_t x = r->find_first_of("xX");
    if (x != std::string_view::npos) {
      auto w = ParseInt(r->substr(0, x));
      auto h = ParseInt(r->substr(x + 1));
      // Both or neither: a resolution with one unreadable half leaves width and height at 0.
      if (w && h) {
        v.Width = *w;
        v.Height = *h;
      }
    }
  }
  if (auto c = a.Get("CODECS")) v.Codecs = TrimSpaceTabCrLf(*c);
  if (auto f = a.Get("FRAME-RATE")) v.FrameRate = ParseDecimal(*f).value_or(0);
  return v;
}

// The value after "TAG:" when `line` is that tag ("#EXT-X-ENDLIST" has none).
std::optional<std::string_view> tagValue(std::string_view line, std::string_view tag) {
  // The prefix alone is not enough: "#EXT-X-MEDIA-SEQUENCE:5" also starts with "#EXT-X-MEDIA", but
  // the '-' after it shows a longer name.
  if (!line.starts_with(tag)) return std::nullopt;
  std::string_view rest = line.substr(tag.size());
  if (rest.empty()) return rest;
  if (rest[0] == ':') return rest.substr(1);
  if (rest[0] == ' ' || rest[0] == '\t') return TrimSpaceTabCrLf(rest);
  return std::nullopt;  // a longer tag name
}

}  // namespace

HlsPlaylist ParseHls(std::string_view text) {
  HlsPlaylist p;
  // A UTF-8 byte order mark would otherwise hide "#EXTM3U" on the first line.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  {
    std::size_t eol = text.find('\n');
    std::string_view first = TrimSpaceTabCrLf(text.substr(0, eol));
    if (!tagValue(first, "#EXTM3U")) return p;
    p.Valid = true;
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
  }

  // Set by EXT-X-STREAM-INF and used up by the next URI line; other tags may stand between. A URI
  // with nothing pending is a segment.
  std::optional<HlsVariant> pendingVariant;
  // EXT-X-BYTERANGE for the next segment: no length when -1, no offset when -1
  std::int64_t pendingLength = -1, pendingOffset = -1;
  // Every EXT-X-MAP once; a segment names the one in effect by its index.
  std::vector<HlsSegment> maps;
  // Indexes into `maps`, empty while no EXT-X-MAP is in effect. The map is noted with the first
  // and the last segment, as it can change between them.
  std::optional<std::size_t> map, firstMap, lastMap;
  std::optional<HlsSegment> first, last;
  // Where the previous segment's byte range ended and in which resource, for a range that omits
  // its offset.
  std::string prevRangeUri;
  std::int64_t prevRangeEnd = -1;
  std::size_t segments = 0;
  bool endList = false, vod = false;

  // Used for both media and session keys. The flags are only ever set, so a later METHOD=NONE does
  // not take back an earlier key. A missing METHOD counts as NONE.
  auto key = [&p](std::string_view attrs) {
    Attributes a(attrs);
    std::string_view method = TrimSpaceTabCrLf(a.Get("METHOD").value_or("NONE"));
    if (utils::IEquals(method, "NONE")) return;
    p.Encrypted = true;
    if (utils::IEquals(method, "SAMPLE-AES") || utils::IEquals(method, "SAMPLE-AES-CTR"))
      p.Drm = true;
    // "identity" means the plain key itself is delivered; another format points to a key system.
    if (auto format = a.Get("KEYFORMAT");
        format && !utils::IEquals(TrimSpaceTabCrLf(*format), "identity"))
      p.Drm = true;
  };

  while (!text.empty()) {
    std::size_t eol = text.find('\n');
    std::string_view line = TrimSpaceTabCrLf(text.substr(0, eol));
    text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
    if (line.empty()) continue;
    if (line[0] != '#') {
      if (pendingVariant) {
        pendingVariant->Uri = line;
        p.Variants.push_back(std::move(*pendingVariant));
        pendingVariant.reset();
        continue;
      }
      HlsSegment s;
      s.Uri = line;
      if (pendingLength >= 0) {
        s.RangeLength = pendingLength;
        s.RangeOffset = pendingOffset;
        // An omitted offset continues the previous range of the same URI, else starts at 0: after
        // 1000@0, a length of 500 starts at 1000 and the next at 1500.
        if (s.RangeOffset < 0) s.RangeOffset = prevRangeUri == s.Uri ? prevRangeEnd : 0;
        prevRangeUri = s.Uri;
        // an end past int64 makes the next omitted offset start over
        prevRangeEnd =
            s.RangeOffset <= INT64_MAX - s.RangeLength ? s.RangeOffset + s.RangeLength : 0;
        pendingLength = pendingOffset = -1;
      } else {
        // A segment without a range breaks the chain, so the next omitted offset starts at 0.
        prevRangeUri.clear();
        prevRangeEnd = -1;
      }
      ++segments;
      if (!first) {
        first = s;
        firstMap = map;
      }
      last = std::move(s);
      lastMap = map;
      continue;
    }
    if (auto v = tagValue(line, "#EXT-X-STREAM-INF")) {
      p.Master = true;
      pendingVariant = readVariant(Attributes(*v));
    } else if (tagValue(line, "#EXT-X-I-FRAME-STREAM-INF") || tagValue(line, "#EXT-X-MEDIA")) {
      p.Master = true;
    } else if (auto v = tagValue(line, "#EXT-X-BYTERANGE")) {
      auto range = parseRange(*v);
      // A range that does not parse acts like none, and also cancels an earlier one still pending.
      pendingLength = range ? range->first : -1;
      pendingOffset = range ? range->second : -1;
    } else if (auto v = tagValue(line, "#EXT-X-MAP")) {
      Attributes a(*v);
      if (auto uri = a.Get("URI"); uri && !TrimSpaceTabCrLf(*uri).empty()) {
        HlsSegment m;
        m.Uri = TrimSpaceTabCrLf(*uri);
        if (auto r = a.Get("BYTERANGE"); r)
          if (auto range = parseRange(*r)) {
            m.RangeLength = range->first;
            // A map does not take part in the chain of ranges; its omitted offset is 0.
            m.RangeOffset = range->second < 0 ? 0 : range->second;
          }
        maps.push_back(std::move(m));
        map = maps.size() - 1;
      } else {
        // A map without a URI ends the effect of the earlier one.
        map.reset();
      }
    } else if (auto v = tagValue(line, "#EXT-X-KEY")) {
      key(*v);
    } else if (auto v = tagValue(line, "#EXT-X-SESSION-KEY")) {
      key(*v);
    } else if (tagValue(line, "#EXT-X-ENDLIST")) {
      endList = true;
    } else if (auto v = tagValue(line, "#EXT-X-PLAYLIST-TYPE")) {
      vod = utils::IEquals(TrimSpaceTabCrLf(*v), "VOD");
    } else if (auto v = tagValue(line, "#EXT-X-TARGETDURATION")) {
      if (auto d = ParseUnsigned(TrimSpaceTabCrLf(*v))) p.TargetDuration = *d;
    }
  }

  // A master playlist describes variants, so segment facts and Live keep their defaults.
  if (p.Master) return p;
  p.SegmentCount = segments;
  // Either an end tag or the type VOD marks the list as complete.
  p.Live = !endList && !vod;
  // A live list drops its oldest segments, so the newest is picked; a complete one gives its
  // first. Map and segment must come from the same end.
  const std::optional<std::size_t> pickMap = p.Live ? lastMap : firstMap;
  p.Pick = p.Live ? std::move(last) : std::move(first);
  if (pickMap) p.Map = std::move(maps[*pickMap]);
  return p;
}

std::size_t PickVariant(const HlsPlaylist& playlist) {
  // An empty list also gives 0, its size, which is no valid index there; callers have to test for
  // empty first.
  if (playlist.Variants.empty()) return playlist.Variants.size();
  return 0;
}

}  // namespace chanvet::stream
