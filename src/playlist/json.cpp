// The JSON form of the records.
//
// Writing appends into one caller-owned buffer: texts are copied in runs up to
// the next byte that needs an escape, maps are sorted through scratch vectors
// reused for the whole call, and the buffer is reserved once from an estimate.
//
// Reading parses the whole text with simdjson's DOM first (nothing is decoded
// from text that is not well-formed), then walks the tree into the record.
#include "playlist/json.hpp"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace chanvet::playlist {

namespace {

// ---------------------------------------------------------------------------
// Writing

constexpr char kHex[] = "0123456789abcdef";

// True for the ASCII bytes that are written escaped.
constexpr bool needsEscape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
}

struct CareTable {
  // 1 for every byte the plain-run scan must stop at: escaped ASCII and every
  // byte of 0x80 and above (checked as UTF-8).
  unsigned char stop[256] = {};
  constexpr CareTable() {
    for (int c = 0; c < 256; ++c)
      stop[c] = (c >= 0x80 || needsEscape(static_cast<unsigned char>(c))) ? 1 : 0;
  }
};
constexpr CareTable kCare;

// First position at or after `p` that is not a plain printable ASCII byte.
inline const unsigned char* skipPlain(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i bslash = _mm_set1_epi8('\\');
  const __m128i lt = _mm_set1_epi8('<');
  const __m128i gt = _mm_set1_epi8('>');
  const __m128i amp = _mm_set1_epi8('&');
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compare: bytes of 0x80 and above are negative, so they are caught
    // together with the control bytes.
    __m128i m = _mm_cmplt_epi8(v, space);
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, quote));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, bslash));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, lt));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, gt));
    m = _mm_or_si128(m, _mm_cmpeq_epi8(v, amp));
    int mask = _mm_movemask_epi8(m);
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (p < end && !kCare.stop[*p]) ++p;
  return p;
}

// Length of the well-formed UTF-8 sequence that starts at `p` (whose first byte
// is 0x80 or above), or 0 when that byte begins none: stray continuation bytes,
// overlong forms, surrogates, code points above U+10FFFF and cut-off sequences.
inline int utf8SeqLen(const unsigned char* p, const unsigned char* end) {
  const unsigned c = p[0];
  const auto avail = end - p;
  auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  if (c < 0xC2) return 0;
  if (c < 0xE0) return (avail >= 2 && cont(p[1])) ? 2 : 0;
  if (c < 0xF0) {
    if (avail < 3) return 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (p[1] < lo || p[1] > hi || !cont(p[2])) return 0;
    return 3;
  }
  if (c < 0xF5) {
    if (avail < 4) return 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    if (p[1] < lo || p[1] > hi || !cont(p[2]) || !cont(p[3])) return 0;
    return 4;
  }
  return 0;
}

template <std::size_t N>
inline void lit(std::string& out, const char (&s)[N]) {
  out.append(s, N - 1);
}

inline void appendInt(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

inline void appendBool(std::string& out, bool v) {
  if (v)
    lit(out, "true");
  else
    lit(out, "false");
}

void appendEscapedAscii(std::string& out, unsigned char c) {
  switch (c) {
    case '"': lit(out, "\\\""); return;
    case '\\': lit(out, "\\\\"); return;
    case '\b': lit(out, "\\b"); return;
    case '\t': lit(out, "\\t"); return;
    case '\n': lit(out, "\\n"); return;
    case '\f': lit(out, "\\f"); return;
    case '\r': lit(out, "\\r"); return;
    default: {
      const char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0x0f]};
      out.append(buf, 6);
    }
  }
}

// First eight bytes of a key as a big-endian number (zero-padded), so that
// comparing prefixes orders keys as their bytes do; ties fall back to the keys.
inline std::uint64_t keyPrefix(std::string_view k) {
  unsigned char b[8] = {};
  std::memcpy(b, k.data(), std::min<std::size_t>(8, k.size()));
  std::uint64_t v = 0;
  for (unsigned char x : b) v = (v << 8) | x;
  return v;
}

template <class Entry>
void sortByKey(std::vector<std::pair<std::uint64_t, const Entry*>>& v) {
  std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second->first < b.second->first;
  });
}

std::size_t estimate(const std::optional<AttrMap>& m) {
  return m ? m->bytes() + 8 * m->size() + 2 : 4;
}

std::size_t estimate(const Channel& c) {
  std::size_t n = 120 + 36 + c.Id.size() + c.Title.size() + c.URL.size() + c.GroupId.size() +
                  c.Error.size() + c.ContentType.size() + estimate(c.Attributes);
  if (c.Tags)
    for (const auto& t : *c.Tags) n += t.size() + 3;
  return n;
}

std::size_t estimate(const Playlist& p) {
  std::size_t n = 200 + p.Code.size() + p.Name.size() + p.Description.size() + p.Url.size() +
                  p.Source.size() + p.Content.size() + p.Content.size() / 16 +
                  estimate(p.Attributes);
  if (p.Groups)
    for (const auto& [k, g] : *p.Groups)
      n += 40 + 2 * k.size() + g.Id.size() + g.Name.size() + estimate(g.Attributes);
  if (p.Channels)
    for (const auto& [k, c] : *p.Channels) n += k.size() + 4 + estimate(c);
  return n;
}

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  void attrs(const std::optional<AttrMap>& m) {
    if (!m) {
      lit(out_, "null");
      return;
    }
    scratch_.assign(m->begin(), m->end());
    if (!std::is_sorted(scratch_.begin(), scratch_.end(), byName))
      std::sort(scratch_.begin(), scratch_.end(), byName);
    out_.push_back('{');
    bool first = true;
    for (const auto& [k, v] : scratch_) {
      if (!first) out_.push_back(',');
      first = false;
      AppendJsonString(out_, k);
      out_.push_back(':');
      AppendJsonString(out_, v);
    }
    out_.push_back('}');
  }

  void channel(const Channel& c) {
    lit(out_, "{\"id\":");
    AppendJsonString(out_, c.Id);
    lit(out_, ",\"title\":");
    AppendJsonString(out_, c.Title);
    lit(out_, ",\"url\":");
    AppendJsonString(out_, c.URL);
    lit(out_, ",\"groupId\":");
    AppendJsonString(out_, c.GroupId);
    lit(out_, ",\"attributes\":");
    attrs(c.Attributes);
    lit(out_, ",\"status\":");
    appendInt(out_, c.Status);
    lit(out_, ",\"isOnline\":");
    appendBool(out_, c.IsOnline);
    lit(out_, ",\"error\":");
    AppendJsonString(out_, c.Error);
    lit(out_, ",\"contentType\":");
    AppendJsonString(out_, c.ContentType);
    lit(out_, ",\"tags\":");
    if (!c.Tags) {
      lit(out_, "null");
    } else {
      out_.push_back('[');
      bool first = true;
      for (const auto& t : *c.Tags) {
        if (!first) out_.push_back(',');
        first = false;
        AppendJsonString(out_, t);
      }
      out_.push_back(']');
    }
    lit(out_, ",\"checkedAt\":");
    appendInt(out_, c.CheckedAt);
    out_.push_back('}');
  }

  void group(const Group& g) {
    lit(out_, "{\"id\":");
    AppendJsonString(out_, g.Id);
    lit(out_, ",\"name\":");
    AppendJsonString(out_, g.Name);
    lit(out_, ",\"attributes\":");
    attrs(g.Attributes);
    out_.push_back('}');
  }

  void playlist(const Playlist& p) {
    lit(out_, "{\"code\":");
    AppendJsonString(out_, p.Code);
    lit(out_, ",\"name\":");
    AppendJsonString(out_, p.Name);
    lit(out_, ",\"description\":");
    AppendJsonString(out_, p.Description);
    lit(out_, ",\"url\":");
    AppendJsonString(out_, p.Url);
    lit(out_, ",\"source\":");
    AppendJsonString(out_, p.Source);
    lit(out_, ",\"content\":");
    AppendJsonString(out_, p.Content);
    lit(out_, ",\"isOnline\":");
    appendBool(out_, p.IsOnline);
    lit(out_, ",\"attributes\":");
    attrs(p.Attributes);
    lit(out_, ",\"groups\":");
    idMap(p.Groups, groups_, [this](const Group& g) { group(g); });
    lit(out_, ",\"channels\":");
    idMap(p.Channels, channels_, [this](const Channel& c) { channel(c); });
    lit(out_, ",\"onlineCount\":");
    appendInt(out_, p.OnlineCount);
    lit(out_, ",\"offlineCount\":");
    appendInt(out_, p.OfflineCount);
    lit(out_, ",\"checkedAt\":");
    appendInt(out_, p.CheckedAt);
    out_.push_back('}');
  }

 private:
  static bool byName(const AttrMap::Entry& a, const AttrMap::Entry& b) { return a.first < b.first; }

  template <class T, class F>
  void idMap(const std::optional<IdMap<T>>& m,
             std::vector<std::pair<std::uint64_t, const typename IdMap<T>::value_type*>>& order,
             F&& writeValue) {
    if (!m) {
      lit(out_, "null");
      return;
    }
    order.clear();
    order.reserve(m->size());
    for (const auto& e : *m) order.emplace_back(keyPrefix(e.first), &e);
    sortByKey(order);
    out_.push_back('{');
    bool first = true;
    for (const auto& [prefix, e] : order) {
      if (!first) out_.push_back(',');
      first = false;
      AppendJsonString(out_, e->first);
      out_.push_back(':');
      writeValue(e->second);
    }
    out_.push_back('}');
  }

  std::string& out_;
  std::vector<AttrMap::Entry> scratch_;
  std::vector<std::pair<std::uint64_t, const ChannelMap::value_type*>> channels_;
  std::vector<std::pair<std::uint64_t, const GroupMap::value_type*>> groups_;
};

// ---------------------------------------------------------------------------
// Reading

// simdjson refuses a few texts that are well-formed JSON: numbers beyond the
// range of double or of 64-bit integers, escapes of unpaired surrogates, and
// bytes inside strings that are not UTF-8. This copy replaces those: numbers
// with a fraction or an exponent and integers beyond 64 bits become 0.5 (a
// wrong kind for every member of the records, as the original was), an unpaired
// surrogate escape becomes \ufffd, and each stray byte in a string becomes
// U+FFFD. Everything else, including real syntax errors, is copied unchanged.
std::string mendForParser(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 16);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  auto isDigit = [](unsigned char c) { return c >= '0' && c <= '9'; };
  auto hex4 = [&](const unsigned char* q) -> int {
    if (end - q < 4) return -1;
    int v = 0;
    for (int i = 0; i < 4; ++i) {
      unsigned char c = q[i];
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return -1;
      v = v * 16 + d;
    }
    return v;
  };
  bool inString = false;
  while (p < end) {
    unsigned char c = *p;
    if (inString) {
      if (c == '"') {
        inString = false;
        out.push_back('"');
        ++p;
      } else if (c == '\\' && end - p >= 2 && p[1] == 'u') {
        int u = hex4(p + 2);
        if (u >= 0xD800 && u <= 0xDFFF) {
          int lo = (end - p >= 12 && p[6] == '\\' && p[7] == 'u') ? hex4(p + 8) : -1;
          if (u < 0xDC00 && lo >= 0xDC00 && lo <= 0xDFFF) {
            out.append(reinterpret_cast<const char*>(p), 12);
            p += 12;
          } else {
            out.append("\\ufffd");
            p += 6;
          }
        } else {
          out.append(reinterpret_cast<const char*>(p), 2);
          p += 2;
        }
      } else if (c == '\\' && end - p >= 2) {
        out.append(reinterpret_cast<const char*>(p), 2);
        p += 2;
      } else if (c >= 0x80) {
        int n = utf8SeqLen(p, end);
        if (n == 0) {
          out.append("\xEF\xBF\xBD");
          ++p;
        } else {
          out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
          p += n;
        }
      } else {
        out.push_back(static_cast<char>(c));
        ++p;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
      out.push_back('"');
      ++p;
      continue;
    }
    if (c == '-' || isDigit(c)) {
      // Scan one number by the JSON grammar; anything else is copied as is.
      const unsigned char* q = p;
      if (*q == '-') ++q;
      const unsigned char* digits = q;
      bool ok = q < end && isDigit(*q);
      if (ok && *q == '0')
        ++q;
      else
        while (q < end && isDigit(*q)) ++q;
      std::size_t intDigits = static_cast<std::size_t>(q - digits);
      bool fracOrExp = false;
      if (ok && q < end && *q == '.') {
        ++q;
        fracOrExp = true;
        ok = q < end && isDigit(*q);
        while (q < end && isDigit(*q)) ++q;
      }
      if (ok && q < end && (*q == 'e' || *q == 'E')) {
        ++q;
        fracOrExp = true;
        if (q < end && (*q == '+' || *q == '-')) ++q;
        ok = q < end && isDigit(*q);
        while (q < end && isDigit(*q)) ++q;
      }
      bool replace = ok && fracOrExp;
      if (ok && !fracOrExp && intDigits >= 19) {
        std::int64_t v;
        replace = std::from_chars(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(q), v)
                      .ec != std::errc{};
      }
      if (replace)
        out.append("0.5");
      else
        out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(q - p));
      p = q;
      continue;
    }
    out.push_back(static_cast<char>(c));
    ++p;
  }
  return out;
}

const char* kindName(simdjson::dom::element_type t) {
  using T = simdjson::dom::element_type;
  switch (t) {
    case T::ARRAY: return "array";
    case T::OBJECT: return "object";
    case T::INT64:
    case T::UINT64:
    case T::DOUBLE: return "number";
    case T::STRING: return "string";
    case T::BOOL: return "bool";
    case T::NULL_VALUE: return "null";
  }
  return "value";
}

// Lower-cases ASCII letters and folds the two non-ASCII letters that fold to
// ASCII ones (KELVIN SIGN to k, LATIN SMALL LETTER LONG S to s). Returns false
// for any other non-ASCII byte: such a name matches none of the record keys.
bool foldName(std::string_view in, char* buf, std::size_t cap, std::size_t& len) {
  len = 0;
  for (std::size_t i = 0; i < in.size();) {
    if (len == cap) return false;
    auto c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      buf[len++] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : static_cast<char>(c);
      ++i;
    } else if (in.substr(i, 3) == "\xE2\x84\xAA") {
      buf[len++] = 'k';
      i += 3;
    } else if (in.substr(i, 2) == "\xC5\xBF") {
      buf[len++] = 's';
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

bool equalsIgnoringAsciiCase(std::string_view folded, std::string_view key) {
  if (folded.size() != key.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    char k = key[i];
    if (k >= 'A' && k <= 'Z') k = static_cast<char>(k + 32);
    if (folded[i] != k) return false;
  }
  return true;
}

// Index of the key that names the member `name`: an exact match first, then a
// match ignoring case. -1 when none matches.
template <std::size_t N>
int matchKey(std::string_view name, const std::string_view (&keys)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    if (keys[i] == name) return static_cast<int>(i);
  char buf[32];
  std::size_t len = 0;
  if (!foldName(name, buf, sizeof buf, len)) return -1;
  std::string_view folded(buf, len);
  for (std::size_t i = 0; i < N; ++i)
    if (equalsIgnoringAsciiCase(folded, keys[i])) return static_cast<int>(i);
  return -1;
}

constexpr std::string_view kPlaylistKeys[] = {
    "code",   "name",     "description", "url",         "source",       "content",  "isOnline",
    "attributes", "groups", "channels", "onlineCount", "offlineCount", "checkedAt"};
constexpr std::string_view kChannelKeys[] = {"id",       "title", "url",         "groupId",
                                             "attributes", "status", "isOnline", "error",
                                             "contentType", "tags", "checkedAt"};
constexpr std::string_view kGroupKeys[] = {"id", "name", "attributes"};

class Reader {
 public:
  using Element = simdjson::dom::element;
  using Type = simdjson::dom::element_type;

  MaybeError err;

  void playlist(Element e, Playlist& p) {
    if (e.type() == Type::NULL_VALUE) return;
    if (e.type() != Type::OBJECT) {
      wrongKind(e, "Playlist", "");
      return;
    }
    simdjson::dom::object obj = e.get_object().value_unsafe();
    for (auto [name, v] : obj) {
      switch (matchKey(name, kPlaylistKeys)) {
        case 0: text(v, p.Code, "Playlist.code"); break;
        case 1: text(v, p.Name, "Playlist.name"); break;
        case 2: text(v, p.Description, "Playlist.description"); break;
        case 3: text(v, p.Url, "Playlist.url"); break;
        case 4: text(v, p.Source, "Playlist.source"); break;
        case 5: text(v, p.Content, "Playlist.content"); break;
        case 6: boolean(v, p.IsOnline, "Playlist.isOnline"); break;
        case 7: attrs(v, p.Attributes, "Playlist.attributes"); break;
        case 8:
          idMap(v, p.Groups, "Playlist.groups", [this](Element x, Group& g) { group(x, g); });
          break;
        case 9:
          idMap(v, p.Channels, "Playlist.channels",
                [this](Element x, Channel& c) { channel(x, c); });
          break;
        case 10: integer(v, p.OnlineCount, "Playlist.onlineCount"); break;
        case 11: integer(v, p.OfflineCount, "Playlist.offlineCount"); break;
        case 12: integer(v, p.CheckedAt, "Playlist.checkedAt"); break;
        default: break;
      }
    }
  }

 private:
  void wrongKind(Element v, const char* field, const char* want) {
    if (err) return;
    std::string msg = "json: cannot read ";
    msg += kindName(v.type());
    msg += " into ";
    msg += field;
    if (*want) {
      msg += " of type ";
      msg += want;
    }
    err = Error(std::move(msg));
  }

  void text(Element v, std::string& dst, const char* field) {
    if (v.type() == Type::STRING)
      dst.assign(v.get_string().value_unsafe());
    else if (v.type() != Type::NULL_VALUE)
      wrongKind(v, field, "string");
  }

  void integer(Element v, std::int64_t& dst, const char* field) {
    if (v.type() == Type::INT64)
      dst = v.get_int64().value_unsafe();
    else if (v.type() != Type::NULL_VALUE)
      wrongKind(v, field, "int64");
  }

  void boolean(Element v, bool& dst, const char* field) {
    if (v.type() == Type::BOOL)
      dst = v.get_bool().value_unsafe();
    else if (v.type() != Type::NULL_VALUE)
      wrongKind(v, field, "bool");
  }

  void attrs(Element v, std::optional<AttrMap>& dst, const char* field) {
    if (v.type() == Type::NULL_VALUE) {
      dst.reset();
      return;
    }
    if (v.type() != Type::OBJECT) {
      wrongKind(v, field, "map of strings");
      return;
    }
    if (!dst) dst.emplace();
    simdjson::dom::object obj = v.get_object().value_unsafe();
    for (auto [name, x] : obj) {
      if (x.type() == Type::STRING)
        dst->set(name, x.get_string().value_unsafe());
      else if (x.type() != Type::NULL_VALUE)
        wrongKind(x, field, "string");
    }
  }

  void tags(Element v, std::optional<std::vector<std::string>>& dst, const char* field) {
    if (v.type() == Type::NULL_VALUE) {
      dst.reset();
      return;
    }
    if (v.type() != Type::ARRAY) {
      wrongKind(v, field, "list of strings");
      return;
    }
    auto arr = v.get_array().value_unsafe();
    std::vector<std::string> list;
    list.reserve(arr.size());
    for (Element x : arr) {
      list.emplace_back();
      if (x.type() == Type::STRING)
        list.back().assign(x.get_string().value_unsafe());
      else if (x.type() != Type::NULL_VALUE)
        wrongKind(x, field, "string");
    }
    dst = std::move(list);
  }

  template <class T, class F>
  void idMap(Element v, std::optional<IdMap<T>>& dst, const char* field, F&& decode) {
    if (v.type() == Type::NULL_VALUE) {
      dst.reset();
      return;
    }
    if (v.type() != Type::OBJECT) {
      wrongKind(v, field, "map of objects");
      return;
    }
    auto obj = v.get_object().value_unsafe();
    if (!dst) dst.emplace();
    dst->reserve(dst->size() + obj.size());
    for (auto [name, x] : obj) {
      if (x.type() == Type::OBJECT) {
        T value;
        decode(x, value);
        dst->insert_or_assign(name, std::move(value));
      } else if (x.type() != Type::NULL_VALUE) {
        wrongKind(x, field, "object");
      }
    }
  }

  void channel(Element e, Channel& c) {
    simdjson::dom::object obj = e.get_object().value_unsafe();
    for (auto [name, v] : obj) {
      switch (matchKey(name, kChannelKeys)) {
        case 0: text(v, c.Id, "Channel.id"); break;
        case 1: text(v, c.Title, "Channel.title"); break;
        case 2: text(v, c.URL, "Channel.url"); break;
        case 3: text(v, c.GroupId, "Channel.groupId"); break;
        case 4: attrs(v, c.Attributes, "Channel.attributes"); break;
        case 5: integer(v, c.Status, "Channel.status"); break;
        case 6: boolean(v, c.IsOnline, "Channel.isOnline"); break;
        case 7: text(v, c.Error, "Channel.error"); break;
        case 8: text(v, c.ContentType, "Channel.contentType"); break;
        case 9: tags(v, c.Tags, "Channel.tags"); break;
        case 10: integer(v, c.CheckedAt, "Channel.checkedAt"); break;
        default: break;
      }
    }
  }

  void group(Element e, Group& g) {
    simdjson::dom::object obj = e.get_object().value_unsafe();
    for (auto [name, v] : obj) {
      switch (matchKey(name, kGroupKeys)) {
        case 0: text(v, g.Id, "Group.id"); break;
        case 1: text(v, g.Name, "Group.name"); break;
        case 2: attrs(v, g.Attributes, "Group.attributes"); break;
        default: break;
      }
    }
  }
};

}  // namespace

// ---------------------------------------------------------------------------

void AppendJsonString(std::string& out, std::string_view s) {
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  const auto* run = p;
  auto flush = [&] { out.append(reinterpret_cast<const char*>(run), static_cast<std::size_t>(p - run)); };
  for (;;) {
    p = skipPlain(p, end);
    if (p == end) break;
    const unsigned char c = *p;
    if (c < 0x80) {
      flush();
      appendEscapedAscii(out, c);
      run = ++p;
      continue;
    }
    const int n = utf8SeqLen(p, end);
    if (n == 0) {
      flush();
      lit(out, "\\ufffd");
      run = ++p;
      continue;
    }
    if (n == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
      flush();
      if (p[2] == 0xA8)
        lit(out, "\\u2028");
      else
        lit(out, "\\u2029");
      p += 3;
      run = p;
      continue;
    }
    p += n;
  }
  flush();
  out.push_back('"');
}

void AppendJson(std::string& out, const Channel& ch) {
  out.reserve(out.size() + estimate(ch));
  Writer(out).channel(ch);
}

void AppendJson(std::string& out, const Group& g) {
  Writer(out).group(g);
}

void AppendJson(std::string& out, const Playlist& pls) {
  out.reserve(out.size() + estimate(pls));
  Writer(out).playlist(pls);
}

void AppendJson(std::string& out, const std::vector<Playlist>& lists) {
  std::size_t n = 2;
  for (const auto& p : lists) n += estimate(p) + 1;
  out.reserve(out.size() + n);
  Writer w(out);
  out.push_back('[');
  bool first = true;
  for (const auto& p : lists) {
    if (!first) out.push_back(',');
    first = false;
    w.playlist(p);
  }
  out.push_back(']');
}

std::string ToJson(const Playlist& pls) {
  std::string out;
  AppendJson(out, pls);
  return out;
}

std::string ToJson(const std::vector<Playlist>& lists) {
  std::string out;
  AppendJson(out, lists);
  return out;
}

MaybeError FromJson(std::string_view text, Playlist& out) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  auto ec = parser.parse(text.data(), text.size(), true).get(root);
  if (ec == simdjson::NUMBER_ERROR ||
      ec == simdjson::STRING_ERROR || ec == simdjson::UTF8_ERROR) {
    std::string mended = mendForParser(text);
    // Text that still fails is reported with the first failure.
    if (parser.parse(mended.data(), mended.size(), true).get(root) == simdjson::SUCCESS)
      ec = simdjson::SUCCESS;
  }
  if (ec) return Error(std::string("json: ") + simdjson::error_message(ec));
  Reader r;
  r.playlist(root, out);
  return std::move(r.err);
}

}  // namespace chanvet::playlist
