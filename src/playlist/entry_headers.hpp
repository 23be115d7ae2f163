// The request headers a playlist entry asks for, read only when a check sends
// them (--entry-headers): the lines between an entry's "#EXTINF" and its URL
// and the URL's own "|Header=value&..." suffix.
//
//   #EXTVLCOPT:http-user-agent=VALUE     User-Agent
//   #EXTVLCOPT:http-referrer=VALUE       Referer (http-referer too)
//   #EXTVLCOPT:http-origin=VALUE         Origin
//   #KODIPROP:inputstream.adaptive.stream_headers=Name=value&Name2=value2
//   #KODIPROP:inputstream.adaptive.manifest_headers=Name=value&...
//   #EXTHTTP:{"Name":"value",...}
//   http://host/path|Name=value&Name2=value2
//
// The values of the "&" lists (the #KODIPROP ones and the URL suffix) are
// percent-decoded ("+" stays a plus). When several lines name the same header
// (names compared without case), the later one wins; the URL suffix comes
// last. A header is left out when its name is no HTTP token, when its value
// is empty or holds a control byte other than tab (CR and LF included, also
// once decoded), and when the probe sets it itself (Range, Host,
// Accept-Encoding, Connection and the other framing headers). At most
// kMaxEntryHeaderBytes of header text are kept per entry.
//
// The channel keeps its URL as written, suffix and all (its id is the MD5 of
// that text); what is sent is the part before the first "|", without the
// blanks before it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace chanvet::playlist {

inline constexpr std::size_t kMaxEntryHeaderBytes = 8192;

// The headers of the channels of one parse, by entry number of the channel
// map (its insertion order). Only channels that ask for something are kept.
class EntryHeaders {
 public:
  struct Request {
    // "Name: value" lines, each ending in '\n'; empty when none
    std::string_view Lines;
    // how many bytes of the channel's URL are sent (npos: all of it)
    std::size_t UrlLength = std::string_view::npos;
  };

  // What channel `index` asks for (nothing for a channel not stored).
  Request At(std::size_t index) const;
  // Number of channels that ask for something.
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void clear();

  // The parser: channel `index` asks for `lines` and sends `urlLength` bytes
  // of its URL (npos: all), replacing what was recorded for it before.
  void Set(std::size_t index, std::string_view lines, std::size_t urlLength);

 private:
  struct Item {
    std::uint32_t Index;
    std::uint32_t Offset;
    std::uint32_t Length;
    std::uint32_t UrlLength;  // kWholeUrl: all of it
  };
  static constexpr std::uint32_t kWholeUrl = 0xffffffffu;
  std::vector<Item> items_;  // sorted by Index
  std::string text_;         // the lines of every item
};

// Collects the headers of the entry being parsed, line by line.
class EntryHeaderCollector {
 public:
  // Forgets the pending entry's headers.
  void Clear() { headers_.clear(); }
  // Takes one trimmed line of the pending entry; lines that ask for no
  // header are ignored.
  void Line(std::string_view line);
  // Takes the entry's URL line: applies its "|..." suffix and returns how
  // many bytes of the URL are sent (npos: all).
  std::size_t Url(std::string_view url);
  // The collected headers as "Name: value\n" lines, in order of first
  // appearance; empty when none.
  std::string_view Lines();

 private:
  void add(std::string_view name, std::string value);
  void addList(std::string_view list);
  void addJson(std::string_view json);

  std::vector<std::pair<std::string, std::string>> headers_;
  std::string lines_;
};

namespace detail {
// Percent-decodes `s` (a '%' not followed by two hex digits stays as it is).
std::string percentDecode(std::string_view s);
}  // namespace detail

}  // namespace chanvet::playlist
