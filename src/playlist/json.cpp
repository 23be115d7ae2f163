// The JSON form of the records.
//
// Writing appends into one caller-owned buffer, sized once from an estimate:
// texts are copied in blocks up to the next byte that needs care, and maps are
// sorted through scratch vectors reused for the whole call.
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

// Output window over the caller's string: the string is grown ahead of the
// writer (resize) and cut to the bytes written at the end, so single bytes and
// short pieces are stored without a capacity check of std::string each time.
class Buf {
 public:
  explicit Buf(std::string& s, std::size_t expect) : s_(s), base_(s.size()) {
    s_.resize(base_ + expect + kSlack);
    p_ = s_.data() + base_;
    end_ = s_.data() + s_.size();
  }
  ~Buf() { s_.resize(static_cast<std::size_t>(p_ - s_.data())); }
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;

  // Room for `n` more bytes after the write position.
  void ensure(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
  }
  char*& pos() { return p_; }

  void put(char c) {
    ensure(1);
    *p_++ = c;
  }
  void put(const char* s, std::size_t n) {
    ensure(n);
    std::memcpy(p_, s, n);
    p_ += n;
  }
  template <std::size_t N>
  void lit(const char (&s)[N]) {
    put(s, N - 1);
  }
  void integer(std::int64_t v) {
    ensure(24);
    p_ = std::to_chars(p_, p_ + 24, v).ptr;
  }
  void boolean(bool v) {
    if (v)
      lit("true");
    else
      lit("false");
  }

  static constexpr std::size_t kSlack = 64;

 private:
  void grow(std::size_t n) {
    const auto used = static_cast<std::size_t>(p_ - s_.data());
    s_.resize(std::max(s_.size() * 2, used + n + kSlack));
    p_ = s_.data() + used;
    end_ = s_.data() + s_.size();
  }

  std::string& s_;
  std::size_t base_;
  char* p_ = nullptr;
  char* end_ = nullptr;
};

// True for the ASCII bytes that are written escaped.
constexpr bool needsEscape(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&';
}

struct CareTable {
  // 1 for every byte a plain run stops at: escaped ASCII and every byte of
  // 0x80 and above (checked as UTF-8).
  unsigned char stop[256] = {};
  constexpr CareTable() {
    for (int c = 0; c < 256; ++c)
      stop[c] = (c >= 0x80 || needsEscape(static_cast<unsigned char>(c))) ? 1 : 0;
  }
};
constexpr CareTable kCare;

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

// Writes the escape of an ASCII byte that needs one; at most 6 bytes.
inline char* escapeAscii(char* d, unsigned char c) {
  d[0] = '\\';
  switch (c) {
    case '"': d[1] = '"'; return d + 2;
    case '\\': d[1] = '\\'; return d + 2;
    case '\b': d[1] = 'b'; return d + 2;
    case '\t': d[1] = 't'; return d + 2;
    case '\n': d[1] = 'n'; return d + 2;
    case '\f': d[1] = 'f'; return d + 2;
    case '\r': d[1] = 'r'; return d + 2;
    default:
      d[1] = 'u';
      d[2] = '0';
      d[3] = '0';
      d[4] = kHex[c >> 4];
      d[5] = kHex[c & 0x0f];
      return d + 6;
  }
}

inline char* put6(char* d, const char* s) {
  std::memcpy(d, s, 6);
  return d + 6;
}

// Bit i set for each of the (up to) 16 bytes at `v` that is not plain ASCII.
#if defined(__SSE2__)
inline unsigned careMask(__m128i v) {
  // Signed compare: bytes of 0x80 and above are negative, so they are caught
  // together with the control bytes.
  __m128i m = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
  m = _mm_or_si128(m, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
  return static_cast<unsigned>(_mm_movemask_epi8(m));
}
#endif

// The quoted, escaped text. Plain bytes go out sixteen at a time: each block is
// stored whole and the write position advanced past its plain prefix, which is
// why the buffer keeps Buf::kSlack bytes of room beyond what the text needs.
void writeString(Buf& b, std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  b.ensure(s.size() + 2 + 16);
  char* d = b.pos();
  *d++ = '"';
  while (p < end) {
    const auto left = static_cast<std::size_t>(end - p);
#if defined(__SSE2__)
    __m128i v;
    if (left >= 16) {
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    } else {
      unsigned char tmp[16];
      std::memset(tmp, 'a', sizeof tmp);
      std::memcpy(tmp, p, left);
      v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tmp));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
    unsigned mask = careMask(v);
    if (left < 16) mask &= (1u << left) - 1;
    if (mask == 0) {
      const std::size_t k = left < 16 ? left : 16;
      p += k;
      d += k;
      continue;
    }
    const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
    p += k;
    d += k;
#else
    while (p < end && !kCare.stop[*p]) *d++ = static_cast<char>(*p++);
    if (p == end) break;
#endif
    // Bytes that need care, and valid multi-byte characters next to each other.
    while (p < end && kCare.stop[*p]) {
      const unsigned char c = *p;
      if (c < 0x80) {
        d = escapeAscii(d, c);
        ++p;
      } else {
        const int n = utf8SeqLen(p, end);
        if (n == 0) {
          d = put6(d, "\\ufffd");
          ++p;
        } else if (n == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
          d = put6(d, p[2] == 0xA8 ? "\\u2028" : "\\u2029");
          p += 3;
        } else {
          std::memcpy(d, p, static_cast<std::size_t>(n));
          d += n;
          p += n;
          continue;
        }
      }
      // An escape grew the text by up to five bytes: keep room for the rest.
      b.pos() = d;
      b.ensure(static_cast<std::size_t>(end - p) + 2 + 16);
      d = b.pos();
    }
  }
  *d++ = '"';
  b.pos() = d;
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

template <class Map>
void sortByKey(const Map& m, std::vector<std::pair<std::uint64_t, std::uint32_t>>& v) {
  std::sort(v.begin(), v.end(), [&m](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return m.keyAt(a.second) < m.keyAt(b.second);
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

std::size_t estimate(const Group& g) {
  return 40 + g.Id.size() + g.Name.size() + estimate(g.Attributes);
}

std::size_t estimate(const Playlist& p) {
  std::size_t n = 200 + p.Code.size() + p.Name.size() + p.Description.size() + p.Url.size() +
                  p.Source.size() + p.Content.size() + p.Content.size() / 16 +
                  estimate(p.Attributes);
  if (p.Groups)
    for (const auto& [k, g] : *p.Groups) n += k.size() + 4 + estimate(g);
  if (p.Channels)
    for (const auto& [k, c] : *p.Channels) n += k.size() + 4 + estimate(c);
  return n;
}

class Writer {
 public:
  explicit Writer(Buf& b) : b_(b) {}

  void attrs(const std::optional<AttrMap>& m) {
    if (!m) {
      b_.lit("null");
      return;
    }
    scratch_.clear();
    for (const auto& e : *m) scratch_.push_back(e);
    if (!std::is_sorted(scratch_.begin(), scratch_.end(), byName))
      std::sort(scratch_.begin(), scratch_.end(), byName);
    b_.put('{');
    bool first = true;
    for (const auto& [k, v] : scratch_) {
      if (!first) b_.put(',');
      first = false;
      writeString(b_, k);
      b_.put(':');
      writeString(b_, v);
    }
    b_.put('}');
  }

  void channel(const Channel& c) {
    b_.lit("{\"id\":");
    writeString(b_, c.Id);
    b_.lit(",\"title\":");
    writeString(b_, c.Title);
    b_.lit(",\"url\":");
    writeString(b_, c.URL);
    b_.lit(",\"groupId\":");
    writeString(b_, c.GroupId);
    b_.lit(",\"attributes\":");
    attrs(c.Attributes);
    b_.lit(",\"status\":");
    b_.integer(c.Status);
    b_.lit(",\"isOnline\":");
    b_.boolean(c.IsOnline);
    b_.lit(",\"error\":");
    writeString(b_, c.Error);
    b_.lit(",\"contentType\":");
    writeString(b_, c.ContentType);
    b_.lit(",\"tags\":");
    if (!c.Tags) {
      b_.lit("null");
    } else {
      b_.put('[');
      bool first = true;
      for (const auto& t : *c.Tags) {
        if (!first) b_.put(',');
        first = false;
        writeString(b_, t);
      }
      b_.put(']');
    }
    b_.lit(",\"checkedAt\":");
    b_.integer(c.CheckedAt);
    b_.put('}');
  }

  void group(const Group& g) {
    b_.lit("{\"id\":");
    writeString(b_, g.Id);
    b_.lit(",\"name\":");
    writeString(b_, g.Name);
    b_.lit(",\"attributes\":");
    attrs(g.Attributes);
    b_.put('}');
  }

  void playlist(const Playlist& p) {
    b_.lit("{\"code\":");
    writeString(b_, p.Code);
    b_.lit(",\"name\":");
    writeString(b_, p.Name);
    b_.lit(",\"description\":");
    writeString(b_, p.Description);
    b_.lit(",\"url\":");
    writeString(b_, p.Url);
    b_.lit(",\"source\":");
    writeString(b_, p.Source);
    b_.lit(",\"content\":");
    writeString(b_, p.Content);
    b_.lit(",\"isOnline\":");
    b_.boolean(p.IsOnline);
    b_.lit(",\"attributes\":");
    attrs(p.Attributes);
    b_.lit(",\"groups\":");
    idMap(p.Groups, groups_, [this](const Group& g) { group(g); });
    b_.lit(",\"channels\":");
    idMap(p.Channels, channels_, [this](const Channel& c) { channel(c); });
    b_.lit(",\"onlineCount\":");
    b_.integer(p.OnlineCount);
    b_.lit(",\"offlineCount\":");
    b_.integer(p.OfflineCount);
    b_.lit(",\"checkedAt\":");
    b_.integer(p.CheckedAt);
    b_.put('}');
  }

 private:
  static bool byName(const AttrMap::Entry& a, const AttrMap::Entry& b) { return a.first < b.first; }

  template <class T>
  static void prefetch(const T& rec) {
    const char* p = reinterpret_cast<const char*>(&rec);
    for (std::size_t off = 0; off < sizeof(T); off += 64) __builtin_prefetch(p + off);
  }
  static void prefetchData(const Group& g) { __builtin_prefetch(g.Name.data()); }
  static void prefetchData(const Channel& c) {
    __builtin_prefetch(c.Title.data());
    __builtin_prefetch(c.URL.data());
    __builtin_prefetch(c.Id.data());
  }

  template <class T, class F>
  void idMap(const std::optional<RecordMap<T>>& m,
             std::vector<std::pair<std::uint64_t, std::uint32_t>>& order, F&& writeValue) {
    if (!m) {
      b_.lit("null");
      return;
    }
    order.clear();
    order.reserve(m->size());
    for (std::size_t i = 0; i < m->size(); ++i)
      order.emplace_back(keyPrefix(m->keyAt(i)), static_cast<std::uint32_t>(i));
    sortByKey(*m, order);
    b_.put('{');
    // Sorted order visits the records out of memory order: fetch ahead.
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i + kAhead < order.size()) prefetch(m->valueAt(order[i + kAhead].second));
      if (i + kAhead / 2 < order.size()) prefetchData(m->valueAt(order[i + kAhead / 2].second));
      const std::uint32_t e = order[i].second;
      if (i) b_.put(',');
      writeString(b_, m->keyAt(e));
      b_.put(':');
      writeValue(m->valueAt(e));
    }
    b_.put('}');
  }

  Buf& b_;
  std::vector<AttrMap::Entry> scratch_;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> channels_;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> groups_;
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
        replace =
            std::from_chars(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(q), v)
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
    "code",       "name",   "description", "url",         "source",       "content",  "isOnline",
    "attributes", "groups", "channels",    "onlineCount", "offlineCount", "checkedAt"};
constexpr std::string_view kChannelKeys[] = {"id",          "title",  "url",      "groupId",
                                             "attributes",  "status", "isOnline", "error",
                                             "contentType", "tags",   "checkedAt"};
constexpr std::string_view kGroupKeys[] = {"id", "name", "attributes"};

class Reader {
 public:
  using Element = simdjson::dom::element;
  using Type = simdjson::dom::element_type;

  MaybeError err;
  bool codeOnly = false;  // decode the "code" member alone

  void playlist(Element e, Playlist& p) {
    if (e.type() == Type::NULL_VALUE) return;
    if (e.type() != Type::OBJECT) {
      wrongKind(e, "Playlist", "");
      return;
    }
    simdjson::dom::object obj = e.get_object().value_unsafe();
    for (auto [name, v] : obj) {
      const int key = matchKey(name, kPlaylistKeys);
      if (codeOnly && key != 0) continue;
      switch (key) {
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
      else if (x.type() == Type::NULL_VALUE)
        dst->set(name, "");  // one entry per member; null leaves its text empty
      else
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
  void idMap(Element v, std::optional<RecordMap<T>>& dst, const char* field, F&& decode) {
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
      } else if (x.type() == Type::NULL_VALUE) {
        dst->insert_or_assign(name, T{});  // one entry per member, left empty
      } else {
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
  Buf b(out, s.size() + 2);
  writeString(b, s);
}

void AppendJson(std::string& out, const Channel& ch) {
  Buf b(out, estimate(ch));
  Writer(b).channel(ch);
}

void AppendJson(std::string& out, const Group& g) {
  Buf b(out, estimate(g));
  Writer(b).group(g);
}

void AppendJson(std::string& out, const Playlist& pls) {
  Buf b(out, estimate(pls));
  Writer(b).playlist(pls);
}

void AppendJson(std::string& out, const std::vector<Playlist>& lists) {
  std::size_t n = 2;
  for (const auto& p : lists) n += estimate(p) + 1;
  Buf b(out, n);
  Writer w(b);
  b.put('[');
  bool first = true;
  for (const auto& p : lists) {
    if (!first) b.put(',');
    first = false;
    w.playlist(p);
  }
  b.put(']');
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

namespace {

MaybeError decode(std::string_view text, Playlist& out, bool codeOnly) {
  // A parser keeps the memory of the largest text it has read: keep one per
  // thread for the usual cache values, and take a fresh one for large texts.
  constexpr std::size_t kReuseLimit = std::size_t{4} << 20;
  // Nesting as deep as common JSON decoders take; the parser's own default
  // (1024) would turn deeper, well-formed text into "not JSON".
  constexpr std::size_t kMaxDepth = 10000;
  thread_local simdjson::dom::parser reused = [] {
    simdjson::dom::parser p;
    // A failed allocation here is retried by the first parse.
    [[maybe_unused]] auto ec = p.allocate(std::size_t{1} << 16, kMaxDepth);
    return p;
  }();
  std::optional<simdjson::dom::parser> large;
  if (text.size() > kReuseLimit) {
    [[maybe_unused]] auto ec = large.emplace().allocate(text.size(), kMaxDepth);
  }
  simdjson::dom::parser& parser = large ? *large : reused;
  simdjson::dom::element root;
  auto ec = parser.parse(text.data(), text.size(), true).get(root);
  if (ec == simdjson::NUMBER_ERROR || ec == simdjson::STRING_ERROR || ec == simdjson::UTF8_ERROR) {
    std::string mended = mendForParser(text);
    // Text that still fails is reported with the first failure.
    if (parser.parse(mended.data(), mended.size(), true).get(root) == simdjson::SUCCESS)
      ec = simdjson::SUCCESS;
  }
  if (ec) return Error(std::string("json: ") + simdjson::error_message(ec));
  Reader r;
  r.codeOnly = codeOnly;
  r.playlist(root, out);
  return std::move(r.err);
}

}  // namespace

MaybeError FromJson(std::string_view text, Playlist& out) { return decode(text, out, false); }

std::string CodeFromJson(std::string_view text) {
  Playlist p;
  (void)decode(text, p, true);
  return std::move(p.Code);
}

}  // namespace chanvet::playlist
