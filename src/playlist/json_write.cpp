// Writing the JSON form of the records.
//
// Writing appends into one caller-owned buffer, sized once from an estimate:
// texts are copied in blocks up to the next byte that needs care, and maps are
// sorted through scratch vectors reused for the whole call.
#include "playlist/json_write.hpp"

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

#include "utils/text.hpp"

namespace chanvet::playlist {

namespace {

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
// is 0x80 or above), or 0 when that byte begins none.
inline std::size_t utf8SeqLen(const unsigned char* p, const unsigned char* end) {
  const std::string_view rest(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
  return utils::utf8::SequenceLength(rest, 0);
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
        const std::size_t n = utf8SeqLen(p, end);
        if (n == 0) {
          d = put6(d, "\\ufffd");
          ++p;
        } else if (n == 3 && c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
          d = put6(d, p[2] == 0xA8 ? "\\u2028" : "\\u2029");
          p += 3;
        } else {
          std::memcpy(d, p, n);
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

}  // namespace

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

}  // namespace chanvet::playlist
