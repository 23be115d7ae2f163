/*
 * Turns the lines and URL suffix of one playlist entry into request headers, and stores the result
 * per channel in compact form. The collector's parsers for options, lists and JSON all pass
 * through add, which filters and merges names; Lines then renders what was kept. EntryHeaders
 * appends that text to one shared string and finds it again by binary search over items sorted by
 * channel index. For each entry the collector has to be cleared first and given the URL after the
 * other lines, so that the suffix wins.
 */
#include "playlist/entry_headers.hpp"

#include <simdjson.h>

#include <algorithm>
#include <limits>

#include "utils/text.hpp"

namespace chanvet::playlist {

namespace detail {

// Decodes in a single pass, so "%2541" becomes "%41" and is not decoded again. A cut-off "%4" at
// the end is copied as it is. The result may hold any byte: "%0A" gives a line feed, which add
// rejects in a value.
std::string percentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = utils::HexValue(s[i + 1]);
      const int lo = utils::HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace detail

namespace {

// The bytes RFC 9110 allows in a field name.
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
  }
}

bool isToken(std::string_view s) {
  // all_of is true for an empty range, so the empty name needs its own test.
  return !s.empty() && std::all_of(s.begin(), s.end(), isTokenChar);
}

// Tab and every byte from the blank up, but DEL.
bool isFieldValue(std::string_view s) {
  for (char c : s) {
    // Where char is signed, bytes from 0x80 up would compare as negative and be refused as
    // controls; unsigned, they pass.
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7f) return false;
  }
  return true;
}

// Headers the probe sets itself or that change how the answer is framed or
// encoded: an entry cannot replace them.
bool isReserved(std::string_view name) {
  static constexpr std::string_view kReserved[] = {
      "range",      "host",           "accept-encoding",   "connection",
      "keep-alive", "content-length", "transfer-encoding", "te",
      "upgrade",    "expect",         "proxy-connection",  "proxy-authorization",
      "trailer",
  };
  for (std::string_view r : kReserved)
    if (utils::IEquals(name, r)) return true;
  return false;
}

std::string_view unquote(std::string_view v) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') return v.substr(1, v.size() - 2);
  return v;
}

// "#NAME:rest" -> rest when `line` starts with `tag` followed by ':'.
bool afterTag(std::string_view line, std::string_view tag, std::string_view& rest) {
  // The size test comes first so that line[tag.size()] exists: a bare "#EXTHTTP" is no match.
  if (line.size() <= tag.size() || !utils::IStartsWith(line, tag) || line[tag.size()] != ':')
    return false;
  rest = utils::TrimSpaceTab(line.substr(tag.size() + 1));
  return true;
}

// Lines longer than this ask for nothing (a header line of a real entry is
// far shorter; a JSON parser is not grown for one).
constexpr std::size_t kMaxLine = 64 * 1024;

}  // namespace

EntryHeaders::Request EntryHeaders::At(std::size_t index) const {
  // An index beyond 32 bits is turned away before the cast, which would otherwise wrap it onto
  // another channel's number.
  if (items_.empty() || index > std::numeric_limits<std::uint32_t>::max()) return {};
  const auto key = static_cast<std::uint32_t>(index);
  auto it = std::lower_bound(items_.begin(), items_.end(), key,
                             [](const Item& a, std::uint32_t k) { return a.Index < k; });
  if (it == items_.end() || it->Index != key) return {};
  Request r;
  // This view points into text_, so it holds only until the next Set or clear.
  r.Lines = std::string_view(text_).substr(it->Offset, it->Length);
  if (it->UrlLength != kWholeUrl) r.UrlLength = it->UrlLength;
  return r;
}

void EntryHeaders::clear() {
  items_.clear();
  text_.clear();
}

void EntryHeaders::Set(std::size_t index, std::string_view lines, std::size_t urlLength) {
  constexpr std::size_t kMax = std::numeric_limits<std::uint32_t>::max();
  // The largest 32-bit value is kWholeUrl, the mark for the whole URL, so a length that reaches it
  // is stored as that mark.
  const bool wholeUrl = urlLength == std::string_view::npos || urlLength >= kMax;
  if (index >= kMax) return;
  const auto key = static_cast<std::uint32_t>(index);
  auto it = std::lower_bound(items_.begin(), items_.end(), key,
                             [](const Item& a, std::uint32_t k) { return a.Index < k; });
  const bool present = it != items_.end() && it->Index == key;
  // A channel that asks for nothing gets no item, and loses the one it had; size() and empty()
  // rely on this.
  if (lines.empty() && wholeUrl) {
    if (present) items_.erase(it);
    return;
  }
  // Text of the whole playlist far beyond 4 GiB: the entries that do not fit
  // ask for nothing.
  if (text_.size() + lines.size() > kMax) {
    if (present) items_.erase(it);
    return;
  }
  // The offset is the end of text_ before the append, so the item is built first.
  Item item{key, static_cast<std::uint32_t>(text_.size()), static_cast<std::uint32_t>(lines.size()),
            wholeUrl ? kWholeUrl : static_cast<std::uint32_t>(urlLength)};
  text_.append(lines);
  // Replacing changes only the item; the earlier lines stay in text_, unreferenced, until clear().
  if (present) {
    *it = item;
  } else {
    // Inserting at the lower bound keeps items_ sorted, which both searches need. Channels set in
    // rising order go at the end and move nothing.
    items_.insert(it, item);
  }
}

void EntryHeaderCollector::add(std::string_view name, std::string value) {
  name = utils::TrimSpaceTab(name);
  const std::string_view v = utils::TrimSpaceTab(value);
  if (!isToken(name) || v.empty() || !isFieldValue(v) || isReserved(name)) return;
  // A repeated name takes the new value but keeps its place and first spelling. A refused value
  // has already returned above, so it leaves the earlier one standing.
  for (auto& [n, old] : headers_) {
    if (utils::IEquals(n, name)) {
      old.assign(v);
      return;
    }
  }
  headers_.emplace_back(std::string(name), std::string(v));
}

// "Name=value&Name2=value2", values percent-decoded. Names starting with '!'
// are a player's own options, not headers.
void EntryHeaderCollector::addList(std::string_view list) {
  // The list is split before anything is decoded, so an escaped separator stays in its value:
  // "A=1%26B&C=2" gives A the value "1&B" and C the value "2".
  while (!list.empty()) {
    const std::size_t amp = list.find('&');
    const std::string_view part = list.substr(0, amp);
    list = amp == std::string_view::npos ? std::string_view() : list.substr(amp + 1);
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view name = utils::TrimSpaceTab(part.substr(0, eq));
    if (name.empty() || name.front() == '!') continue;
    add(detail::percentDecode(name), detail::percentDecode(part.substr(eq + 1)));
  }
}

// {"Name": "value", ...}: string members only.
void EntryHeaderCollector::addJson(std::string_view json) {
  // One parser per thread reuses its buffers between calls. The parsed strings live in it until
  // the next parse, and add copies what it keeps.
  thread_local simdjson::dom::parser parser;
  simdjson::dom::element root;
  // The last argument lets simdjson copy the text into a padded buffer when needed, as a view into
  // a larger text promises no padding.
  if (parser.parse(json.data(), json.size(), true).get(root) != simdjson::SUCCESS) return;
  simdjson::dom::object obj;
  if (root.get_object().get(obj) != simdjson::SUCCESS) return;
  for (auto field : obj) {
    std::string_view value;
    if (field.value.get_string().get(value) != simdjson::SUCCESS) continue;
    add(field.key, std::string(value));
  }
}

void EntryHeaderCollector::Line(std::string_view line) {
  if (line.size() > kMaxLine) return;
  std::string_view rest;
  if (afterTag(line, "#EXTVLCOPT", rest)) {
    const std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view opt = utils::TrimSpaceTab(rest.substr(0, eq));
    const std::string_view value = unquote(utils::TrimSpaceTab(rest.substr(eq + 1)));
    if (utils::IEquals(opt, "http-user-agent")) {
      add("User-Agent", std::string(value));
    } else if (utils::IEquals(opt, "http-referrer") || utils::IEquals(opt, "http-referer")) {
      add("Referer", std::string(value));
    } else if (utils::IEquals(opt, "http-origin")) {
      add("Origin", std::string(value));
    }
  } else if (afterTag(line, "#KODIPROP", rest)) {
    const std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view prop = utils::TrimSpaceTab(rest.substr(0, eq));
    if (utils::IEquals(prop, "inputstream.adaptive.stream_headers") ||
        utils::IEquals(prop, "inputstream.adaptive.manifest_headers")) {
      // Only the first "=" was used up by the property name; the rest is passed on still encoded,
      // for addList to split.
      addList(rest.substr(eq + 1));
    }
  } else if (afterTag(line, "#EXTHTTP", rest)) {
    addJson(rest);
  }
}

std::size_t EntryHeaderCollector::Url(std::string_view url) {
  const std::size_t bar = url.find('|');
  if (bar == std::string_view::npos) return std::string_view::npos;
  addList(url.substr(bar + 1));
  return utils::TrimSpaceTab(url.substr(0, bar)).size();
}

std::string_view EntryHeaderCollector::Lines() {
  lines_.clear();
  for (const auto& [name, value] : headers_) {
    const std::size_t need = name.size() + 2 + value.size() + 1;
    // A header that would pass the limit is skipped whole, and a shorter one after it may still
    // fit. "Referer" with a 5-byte value needs 7 + 2 + 5 + 1 = 15 bytes.
    if (lines_.size() + need > kMaxEntryHeaderBytes) continue;
    lines_.append(name).append(": ").append(value).push_back('\n');
  }
  // The view is into lines_, which the next call overwrites.
  return lines_;
}

}  // namespace chanvet::playlist
