// DASH manifests: a tolerant XML scanner (no DTD, no validation) and, on its
// events, the levels MPD > Period > AdaptationSet > Representation with what
// each says about BaseURL and segments. Only the first Period is read.
#include "stream/dash.hpp"

#include <cstdint>
#include <unordered_map>
#include <utility>

#include "stream/numbers.hpp"
#include "stream/uri.hpp"
#include "utils/text.hpp"

namespace chanvet::stream {
namespace {

using detail::IsBlank;
using detail::ParseDecimal;
using detail::ParseInt;
using detail::ParseUnsigned;
using utils::TrimSpaceTabCrLf;

// ---------------------------------------------------------------------------
// Text

void appendUtf8(std::string& out, std::uint32_t cp) {
  // The size of `cp` decides the length: the lead byte carries the top bits and each following
  // byte six more. U+00E9 splits into 3 and 0x29 and gives 0xC3 0xA9. entity() has already turned
  // away surrogates and values above 0x10FFFF, so four bytes are enough.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The character an entity body ("amp", "#38", "#x26") stands for.
std::optional<std::uint32_t> entity(std::string_view e) {
  if (e == "amp") return '&';
  if (e == "lt") return '<';
  if (e == "gt") return '>';
  if (e == "quot") return '"';
  if (e == "apos") return '\'';
  // Turns away "" and a lone "#", so e[1] below exists.
  if (e.size() < 2 || e[0] != '#') return std::nullopt;
  const bool hex = e[1] == 'x' || e[1] == 'X';
  std::string_view digits = e.substr(hex ? 2 : 1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t cp = 0;
  for (char c : digits) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return std::nullopt;
    cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
    // Tested after each digit, not at the end: `cp` is at most 0x10FFFF before it is multiplied,
    // so 32 bits hold the product however many digits follow.
    if (cp > 0x10FFFF) return std::nullopt;
  }
  // Zero and the surrogates are not characters in XML; such an entity stays in the text as
  // written.
  if (cp == 0 || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  return cp;
}

// `raw` with its entities replaced; one that is not known stays as written.
void appendDecoded(std::string& out, std::string_view raw) {
  std::size_t i = 0;
  while (i < raw.size()) {
    std::size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(raw.substr(i));
      return;
    }
    out.append(raw.substr(i, amp - i));
    // the longest entity known: "#x10FFFF" or "#1114111"
    std::size_t semi = raw.substr(amp + 1, 10).find(';');
    std::optional<std::uint32_t> cp;
    // `semi` counts from the byte after '&', so it is also the length of the entity body.
    if (semi != std::string_view::npos) cp = entity(raw.substr(amp + 1, semi));
    if (cp) {
      appendUtf8(out, *cp);
      // Steps over '&', the body and ';'. In "a&lt;b", amp is 1 and semi is 2, so reading goes on
      // at 5, the 'b'. The output is not read again: "&amp;lt;" becomes "&lt;" and no more.
      i = amp + semi + 2;
    } else {
      // Only the '&' is used up, so an entity that starts right behind it is still found: "&&amp;"
      // gives "&&".
      out += '&';
      i = amp + 1;
    }
  }
}

std::string decoded(std::string_view raw) {
  std::string out;
  appendDecoded(out, raw);
  return out;
}

// Cuts at the last colon, so "cenc:pssh" becomes "pssh". A name that ends in a colon becomes
// empty.
std::string_view localName(std::string_view name) {
  std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// ---------------------------------------------------------------------------
// Scanner

struct Attribute {
  std::string_view Name;  // without its prefix
  std::string_view Raw;   // entities not yet replaced
};

// A pull scanner: each Next() moves `pos_` forward and leaves its result in the accessors until a
// later call overwrites it. Names, texts and raw values are views into the input, which must
// outlive them; only Value() makes a copy.
class Scanner {
 public:
  // Text and CData are separate events because entities are replaced in the first and left alone
  // in the second.
  enum class Event { Start, End, Text, CData, Done };

  explicit Scanner(std::string_view xml) : xml_(xml) {}

  // Markup that yields no event is skipped inside the loop. Whatever branch is taken uses up at
  // least one byte, so broken input still comes to Done.
  Event Next() {
    while (pos_ < xml_.size()) {
      if (xml_[pos_] != '<') {
        std::size_t lt = xml_.find('<', pos_);
        if (lt == std::string_view::npos) lt = xml_.size();
        text_ = xml_.substr(pos_, lt - pos_);
        pos_ = lt;
        return Event::Text;
      }
      std::string_view rest = xml_.substr(pos_);
      // The order of these tests matters: comments and CDATA sections also start with "<!", and
      // the DOCTYPE branch would end them at the first '>' or look for brackets in them.
      if (rest.starts_with("<!--")) {
        skipPast("-->", 4);
      } else if (rest.starts_with("<![CDATA[")) {
        std::size_t end = xml_.find("]]>", pos_ + 9);
        if (end == std::string_view::npos) end = xml_.size();
        text_ = xml_.substr(pos_ + 9, end - pos_ - 9);
        // With "]]>" missing, `end` is already the input's size and end + 3 would lie beyond it.
        pos_ = std::min(xml_.size(), end + 3);
        return Event::CData;
      } else if (rest.starts_with("<?")) {
        skipPast("?>", 2);
      } else if (rest.starts_with("<!")) {
        // DOCTYPE and the like; an internal subset in brackets may hold '>'
        std::size_t gt = xml_.find_first_of(">[", pos_ + 2);
        // In <!DOCTYPE MPD [<!ENTITY a "b">]> the '[' comes before any '>', so the search moves on
        // to ']' and takes the '>' after it. Without this the declaration would end inside the
        // subset. If either is missing, the rest of the input is skipped.
        if (gt != std::string_view::npos && xml_[gt] == '[') {
          std::size_t close = xml_.find(']', gt);
          gt = close == std::string_view::npos ? close : xml_.find('>', close);
        }
        pos_ = gt == std::string_view::npos ? xml_.size() : gt + 1;
      } else if (rest.starts_with("</")) {
        std::size_t i = pos_ + 2;
        std::size_t start = i;
        while (i < xml_.size() && !IsBlank(xml_[i]) && xml_[i] != '>') ++i;
        name_ = localName(xml_.substr(start, i - start));
        std::size_t gt = xml_.find('>', i);
        pos_ = gt == std::string_view::npos ? xml_.size() : gt + 1;
        // An end tag without a name, "</>", is dropped and the loop goes on.
        if (!name_.empty()) return Event::End;
      } else {
        // A '<' that opens no tag comes back as a text of one byte, which startTag() has already
        // set.
        return startTag() ? Event::Start : Event::Text;
      }
    }
    return Event::Done;
  }

  // The name of the latest start or end tag. Attributes and SelfClosing() belong to the latest
  // start tag and are not reset by an end tag.
  std::string_view Name() const { return name_; }
  bool SelfClosing() const { return selfClosing_; }
  std::string_view Text() const { return text_; }

  // The first of several attributes with the same local name wins. The case of the name counts.
  std::optional<std::string_view> Raw(std::string_view name) const {
    for (const Attribute& a : attrs_)
      if (a.Name == name) return a.Raw;
    return std::nullopt;
  }
  // Nothing when the attribute is absent, but an empty string when it is there without a value;
  // callers that inherit values rely on the difference.
  std::optional<std::string> Value(std::string_view name) const {
    auto raw = Raw(name);
    if (!raw) return std::nullopt;
    return decoded(*raw);
  }

 private:
  // `from` is the length of the opening mark, so that its own bytes cannot serve as the end:
  // "<!-->" does not close itself. Without an end the rest of the input is skipped.
  void skipPast(std::string_view end, std::size_t from) {
    std::size_t at = xml_.find(end, pos_ + from);
    pos_ = at == std::string_view::npos ? xml_.size() : at + end.size();
  }

  // At '<': a start tag with its attributes, or (no name) one byte of text.
  bool startTag() {
    const std::size_t n = xml_.size();
    std::size_t i = pos_ + 1;
    auto nameEnd = [&](char c) { return IsBlank(c) || c == '/' || c == '>' || c == '='; };
    std::size_t start = i;
    while (i < n && !nameEnd(xml_[i]) && xml_[i] != '<') ++i;
    // Happens for '<' before a blank, '>', '=', another '<' or the end of the input. Using up the
    // one byte keeps Next() from meeting the same '<' again.
    if (i == start) {
      text_ = xml_.substr(pos_, 1);
      ++pos_;
      return false;
    }
    name_ = localName(xml_.substr(start, i - start));
    attrs_.clear();
    selfClosing_ = false;
    while (i < n) {
      if (IsBlank(xml_[i])) {
        ++i;
        continue;
      }
      if (xml_[i] == '>') {
        ++i;
        break;
      }
      if (xml_[i] == '/') {
        // A '/' closes the tag only when '>' follows at once; elsewhere between attributes it is
        // passed over.
        if (i + 1 < n && xml_[i + 1] == '>') {
          selfClosing_ = true;
          i += 2;
          break;
        }
        ++i;
        continue;
      }
      std::size_t a = i;
      while (i < n && !nameEnd(xml_[i])) ++i;
      // Nothing was read, so without this step `i` would stand still and the loop would never end.
      if (i == a) {  // a stray '='
        ++i;
        continue;
      }
      Attribute attr{localName(xml_.substr(a, i - a)), {}};
      while (i < n && IsBlank(xml_[i])) ++i;
      // A name without '=' is kept as an attribute whose Raw is empty.
      if (i < n && xml_[i] == '=') {
        ++i;
        while (i < n && IsBlank(xml_[i])) ++i;
        if (i < n && (xml_[i] == '"' || xml_[i] == '\'')) {
          // The value ends at the same kind of quote that opened it, so it may hold '>' and the
          // other quote. Without a closing quote it takes the rest of the input.
          std::size_t close = xml_.find(xml_[i], i + 1);
          if (close == std::string_view::npos) close = n;
          attr.Raw = xml_.substr(i + 1, close - i - 1);
          i = std::min(n, close + 1);
        } else {
          // Without quotes only a blank or '>' ends the value; a '/' is part of it, as in a URL.
          std::size_t v = i;
          while (i < n && !IsBlank(xml_[i]) && xml_[i] != '>') ++i;
          attr.Raw = xml_.substr(v, i - v);
        }
      }
      attrs_.push_back(attr);
    }
    // A tag cut off by the end of the input still counts as a start tag, with the attributes read
    // so far.
    pos_ = i;
    return true;
  }

  std::string_view xml_;
  std::size_t pos_ = 0;
  std::string_view name_, text_;
  bool selfClosing_ = false;
  std::vector<Attribute> attrs_;
};

// ---------------------------------------------------------------------------
// Manifest

enum class Kind {
  // Elements of this kind still go on the stack in ParseMpd, so an AdaptationSet inside an unknown
  // element is not taken for a child of the Period.
  Other,
  Mpd,
  Period,
  AdaptationSet,
  Representation,
  SegmentTemplate,
  SegmentBase,
  SegmentList,
  Initialization,
  BaseUrl,
};

// Expects the local name, without prefix, and compares it with its case.
Kind kindOf(std::string_view name) {
  static const std::pair<std::string_view, Kind> kNames[] = {
      {"MPD", Kind::Mpd},
      {"Period", Kind::Period},
      {"AdaptationSet", Kind::AdaptationSet},
      {"Representation", Kind::Representation},
      {"SegmentTemplate", Kind::SegmentTemplate},
      {"SegmentBase", Kind::SegmentBase},
      {"SegmentList", Kind::SegmentList},
      {"Initialization", Kind::Initialization},
      {"BaseURL", Kind::BaseUrl},
  };
  for (const auto& [n, k] : kNames)
    if (n == name) return k;
  return Kind::Other;
}

// What one of MPD, Period, AdaptationSet and Representation says.
struct Level {
  std::optional<std::string> BaseUrl;       // its first BaseURL
  std::optional<std::string> TemplateInit;  // SegmentTemplate@initialization
  // Kept apart from InitSource because an Initialization without @sourceURL still says something:
  // the segment lies in the file the BaseURL names.
  bool HasInitElement = false;              // an Initialization of its Segment* element
  std::optional<std::string> InitSource;    // its @sourceURL
  std::string InitRange;                    // its @range
};

// "25" or "30000/1001"
double frameRate(std::string_view s) {
  s = TrimSpaceTabCrLf(s);
  std::size_t slash = s.find('/');
  // Without a slash, substr(0, npos) is the whole text. "30000/1001" gives about 29.97.
  auto num = ParseDecimal(s.substr(0, slash));
  if (!num) return 0;
  if (slash == std::string_view::npos) return *num;
  auto den = ParseDecimal(s.substr(slash + 1));
  // 0 is the value for an unknown rate, so a bad denominator gives that and not a division by
  // zero.
  if (!den || *den == 0) return 0;
  return *num / *den;
}

// "a-b" with a <= b, else empty.
std::string byteRange(std::string_view s) {
  s = TrimSpaceTabCrLf(s);
  std::size_t dash = s.find('-');
  if (dash == std::string_view::npos) return {};
  auto a = ParseUnsigned(s.substr(0, dash));
  auto b = ParseUnsigned(s.substr(dash + 1));
  // A range that runs backwards, such as "9-5", is dropped; a good one is returned as it was
  // written, only trimmed.
  if (!a || !b || *a > *b) return {};
  return std::string(s);
}

// An initialization template's longest substituted form; longer ones give no URL.
constexpr std::size_t kMaxTemplateUrl = 64 * 1024;
// Codecs longer than this are not copied down to each Representation.
constexpr std::size_t kMaxInheritedCodecs = 256;

// $RepresentationID$, $Bandwidth$ (with an optional %0Nd) and $$ replaced;
// other identifiers stay as written. Nothing when the result is too long.
std::optional<std::string> substitute(std::string_view tpl, std::string_view id,
                                      std::int64_t bandwidth) {
  // With id "a" and bandwidth 500000, "v/$RepresentationID$/$Bandwidth%08d$.mp4" becomes
  // "v/a/00500000.mp4".
  std::string out;
  std::size_t i = 0;
  while (i < tpl.size()) {
    // Checked in each round because a short template can name a long id many times; the output
    // passes the limit by one round's additions at most before the loop gives up.
    if (out.size() > kMaxTemplateUrl) return std::nullopt;
    std::size_t dollar = tpl.find('$', i);
    if (dollar == std::string_view::npos) {
      out.append(tpl.substr(i));
      break;
    }
    out.append(tpl.substr(i, dollar - i));
    std::size_t close = tpl.find('$', dollar + 1);
    // A '$' without a partner is no identifier, so the rest is copied as it stands.
    if (close == std::string_view::npos) {
      out.append(tpl.substr(dollar));
      break;
    }
    std::string_view ident = tpl.substr(dollar + 1, close - dollar - 1);
    std::string_view format;
    // Splits "Bandwidth%08d" into the identifier "Bandwidth" and the format "%08d".
    if (std::size_t pct = ident.find('%'); pct != std::string_view::npos) {
      format = ident.substr(pct);
      ident = ident.substr(0, pct);
    }
    std::optional<int> width;
    if (format.size() >= 3 && format.starts_with("%0") && format.back() == 'd')
      width = ParseInt(format.substr(2, format.size() - 3));
    if (ident.empty() && format.empty()) {
      out += '$';
    } else if (ident == "RepresentationID" && format.empty()) {
      out.append(id);
    } else if (ident == "Bandwidth" && (format.empty() || (width && *width <= 32))) {
      // Zeros are added on the left and digits are never cut: 500000 with width 8 becomes
      // 00500000, with width 3 it stays 500000. A format that does not parse or asks for more than
      // 32 does not come here and is copied unchanged.
      std::string digits = std::to_string(bandwidth);
      if (width && digits.size() < static_cast<std::size_t>(*width))
        out.append(static_cast<std::size_t>(*width) - digits.size(), '0');
      out += digits;
    } else {
      out.append(tpl.substr(dollar, close - dollar + 1));
    }
    i = close + 1;
  }
  // The last piece is added after the check in the loop, so the finished text has to be measured
  // too.
  if (out.size() > kMaxTemplateUrl) return std::nullopt;
  return out;
}

// The first Representation of an AdaptationSet, as it was when that set ended.
struct Candidate {
  // Copies, because ParseMpd clears and refills its `set` and `rep` for the elements that follow.
  Level Mpd, Period, Set, Rep;
  std::string Id;
  std::int64_t Bandwidth = 0;
  std::size_t Index = 0;
};

// Walks the levels twice: inward to build the BaseURL, then outward to find who names the
// initialization segment. The first level that says anything settles it, even if InitUrl stays
// empty because its template grew too long.
void resolveInit(const Candidate& c, std::string_view base, DashManifest& m) {
  std::string url(base);
  bool anyBase = false;
  // Outermost first, since each BaseURL is resolved against the result so far: "a/" on the MPD and
  // "b/" on the AdaptationSet lead to a/b/ below `base`.
  for (const Level* l : {&c.Mpd, &c.Period, &c.Set, &c.Rep})
    if (l->BaseUrl) {
      url = ResolveUri(url, TrimSpaceTabCrLf(*l->BaseUrl));
      anyBase = true;
    }
  // Innermost first, so a Representation overrides its AdaptationSet. Within one level a
  // template's @initialization goes before an Initialization element.
  for (const Level* l : {&c.Rep, &c.Set, &c.Period}) {
    if (l->TemplateInit) {
      auto init = substitute(TrimSpaceTabCrLf(*l->TemplateInit), c.Id, c.Bandwidth);
      if (init) m.InitUrl = ResolveUri(url, *init);
      return;
    }
    if (l->HasInitElement) {
      if (l->InitSource) {
        m.InitUrl = ResolveUri(url, TrimSpaceTabCrLf(*l->InitSource));
      } else if (anyBase) {
        // Without @sourceURL the segment is part of the BaseURL's file. If no level has a BaseURL
        // there is no such file, and `base` alone is not offered in its place.
        m.InitUrl = url;
      }
      // A range means nothing without a URL to apply it to, so both stay empty together.
      if (!m.InitUrl.empty()) m.InitRange = l->InitRange;
      return;
    }
  }
  // No level names a segment, so the file at the end of the BaseURL chain is taken itself.
  if (anyBase) m.InitUrl = url;
}

// Both parts are needed: K tells what an element means to its children, Name matches it with its
// end tag, since many names share Kind::Other.
struct Frame {
  Kind K;
  std::string_view Name;
};

}  // namespace

// Turns scanner events into push and pop on a stack of open elements. start() collects attributes
// and end() stores what is complete only once the children are read; the initialization URL is
// worked out last, for one chosen Representation.
DashManifest ParseMpd(std::string_view xml, std::string_view base) {
  DashManifest m;
  Scanner scan(xml);
  std::vector<Frame> stack;
  // Shows at once whether an end tag has an open element, without a search of the stack. The keys
  // are views into `xml`, which stays in place for the whole call.
  std::unordered_map<std::string_view, std::size_t> open;  // frames open by name

  Level mpd, period, set, rep;
  std::size_t periods = 0;
  std::string baseText;  // of the BaseURL being read

  // The AdaptationSet being read.
  bool setIsVideo = false;
  std::string setMime, setCodecs;
  int setWidth = 0, setHeight = 0;
  double setFrameRate = 0;
  std::optional<Candidate> setFirst;
  std::string repMime;
  std::optional<Candidate> video, fallback;

  // `periods` stays 1 after the first Period has closed, so the number of open ones is needed as
  // well to tell whether reading is still inside it.
  std::size_t periodsOpen = 0;
  auto inFirstPeriod = [&] { return periodsOpen > 0 && periods == 1; };
  // The level an element whose parent is `parent` speaks for.
  auto levelOf = [&](Kind parent) -> Level* {
    // A null result means that what the element says is to be dropped, as for anything in a later
    // Period or under a parent that is no level.
    switch (parent) {
      case Kind::Mpd: return &mpd;
      case Kind::Period: return periods == 1 ? &period : nullptr;
      case Kind::AdaptationSet: return inFirstPeriod() ? &set : nullptr;
      case Kind::Representation: return inFirstPeriod() ? &rep : nullptr;
      default: return nullptr;
    }
  };
  // 0 is the top of the stack and 1 the element around it. The size is tested first, as the
  // unsigned subtraction would wrap on a short stack.
  auto parentKind = [&](std::size_t up) {
    return stack.size() > up ? stack[stack.size() - 1 - up].K : Kind::Other;
  };

  // Runs before the element is pushed, so the top of the stack is its parent, and before the next
  // scan.Next(), which may replace the attributes.
  auto start = [&](Kind k) {
    // Tested by name, at whatever depth and in whichever Period it appears.
    if (scan.Name() == "ContentProtection") m.Drm = true;
    const Kind parent = parentKind(0);
    switch (k) {
      case Kind::Period:
        // From the second Period on the count is no longer 1, which switches off all the
        // collecting below.
        if (parent == Kind::Mpd) ++periods;
        break;
      case Kind::AdaptationSet: {
        if (parent != Kind::Period || periods != 1) break;
        set = Level{};
        setFirst.reset();
        setMime = scan.Value("mimeType").value_or("");
        // Not final: the mimeType of the first Representation can still make this a video set.
        setIsVideo =
            scan.Value("contentType").value_or("") == "video" || setMime.starts_with("video/");
        setCodecs = TrimSpaceTabCrLf(scan.Value("codecs").value_or(""));
        if (setCodecs.size() > kMaxInheritedCodecs) setCodecs.clear();
        setWidth = ParseInt(TrimSpaceTabCrLf(scan.Value("width").value_or(""))).value_or(0);
        setHeight = ParseInt(TrimSpaceTabCrLf(scan.Value("height").value_or(""))).value_or(0);
        setFrameRate = frameRate(scan.Value("frameRate").value_or(""));
        break;
      }
      case Kind::Representation: {
        if (parent != Kind::AdaptationSet || !inFirstPeriod()) break;
        rep = Level{};
        DashRepresentation r;
        r.Id = scan.Value("id").value_or("");
        r.Bandwidth =
            ParseUnsigned(TrimSpaceTabCrLf(scan.Value("bandwidth").value_or(""))).value_or(0);
        auto width = ParseInt(TrimSpaceTabCrLf(scan.Value("width").value_or("")));
        auto height = ParseInt(TrimSpaceTabCrLf(scan.Value("height").value_or("")));
        // A size that is absent or does not parse comes from the AdaptationSet. Codecs and frame
        // rate are inherited only when the attribute is absent, so a frameRate that cannot be read
        // gives 0.
        r.Width = width.value_or(setWidth);
        r.Height = height.value_or(setHeight);
        auto codecs = scan.Value("codecs");
        r.Codecs = codecs ? std::string(TrimSpaceTabCrLf(*codecs)) : setCodecs;
        auto rate = scan.Value("frameRate");
        r.FrameRate = rate ? frameRate(*rate) : setFrameRate;
        repMime = scan.Value("mimeType").value_or(setMime);
        // Id and bandwidth are copied before `r` is moved away, and the index is taken before
        // push_back, when the list's size is the place `r` will get.
        if (!setFirst) {
          setFirst.emplace();
          setFirst->Id = r.Id;
          setFirst->Bandwidth = r.Bandwidth;
          setFirst->Index = m.Representations.size();
          if (repMime.starts_with("video/")) setIsVideo = true;
        }
        m.Representations.push_back(std::move(r));
        break;
      }
      case Kind::SegmentTemplate:
        // Without @initialization nothing is stored, so the value of an outer level stays in
        // effect.
        if (Level* l = levelOf(parent))
          if (auto init = scan.Value("initialization")) l->TemplateInit = std::move(init);
        break;
      case Kind::Initialization: {
        const Kind owner = parent;
        if (owner != Kind::SegmentBase && owner != Kind::SegmentList &&
            owner != Kind::SegmentTemplate)
          break;
        // The level is the grandparent: in AdaptationSet > SegmentBase > Initialization the parent
        // is only the Segment element. The first Initialization of a level wins.
        if (Level* l = levelOf(parentKind(1))) {
          if (l->HasInitElement) break;
          l->HasInitElement = true;
          l->InitSource = scan.Value("sourceURL");
          l->InitRange = byteRange(scan.Value("range").value_or(""));
        }
        break;
      }
      // Cleared here because the text arrives in pieces, as Text and CData events, and is stored
      // when the element ends.
      case Kind::BaseUrl: baseText.clear(); break;
      default: break;
    }
  };

  auto end = [&](const Frame& f) {
    // `stack` no longer holds `f`: its parent is on top.
    const Kind parent = parentKind(0);
    switch (f.K) {
      case Kind::BaseUrl:
        // Only the first BaseURL of a level is kept; further ones are alternatives to it.
        if (Level* l = levelOf(parent); l && !l->BaseUrl) l->BaseUrl = std::move(baseText);
        break;
      case Kind::Representation:
        // The index test holds only while the set's first Representation is also the newest: index
        // 4 with five in the list. `rep` is copied at the end tag because its children fill it.
        if (parent == Kind::AdaptationSet && inFirstPeriod() && setFirst &&
            setFirst->Index + 1 == m.Representations.size())
          setFirst->Rep = rep;
        break;
      case Kind::AdaptationSet:
        if (parent != Kind::Period || periods != 1 || !setFirst) break;
        // The first video set is final, and another set counts only while there is no fallback.
        // Sets without a Representation were dropped above.
        if (video || (!setIsVideo && fallback)) break;
        setFirst->Mpd = mpd;
        setFirst->Period = period;
        setFirst->Set = set;
        (setIsVideo ? video : fallback) = std::move(setFirst);
        // A moved-from optional still holds a value, so it has to be emptied by hand.
        setFirst.reset();
        break;
      default: break;
    }
  };

  // start() has to come first, because it expects the parent on top of the stack.
  auto push = [&](Kind k, std::string_view name) {
    start(k);
    stack.push_back({k, name});
    ++open[name];
    if (k == Kind::Period) ++periodsOpen;
  };
  // The frame is taken off before end() runs, for the same reason. The frame is copied, as
  // pop_back() destroys the original.
  auto pop = [&] {
    Frame f = stack.back();
    stack.pop_back();
    --open[f.Name];
    if (f.K == Kind::Period) --periodsOpen;
    end(f);
  };

  for (Scanner::Event e = scan.Next(); e != Scanner::Event::Done; e = scan.Next()) {
    switch (e) {
      case Scanner::Event::Start: {
        const Kind k = kindOf(scan.Name());
        if (!m.Valid) {
          // The first start tag is the root; if it is no MPD, the result goes back with Valid
          // still false.
          if (k != Kind::Mpd) return m;
          m.Valid = true;
          auto type = scan.Value("type");
          m.Live = type && TrimSpaceTabCrLf(*type) == "dynamic";
        }
        push(k, scan.Name());
        // No end event follows a self-closing tag.
        if (scan.SelfClosing()) pop();
        break;
      }
      case Scanner::Event::End: {
        auto it = open.find(scan.Name());
        // Past this test the name is surely on the stack, so the loop below stops before the stack
        // runs empty. It closes what was left open inside: </Period> also ends an open
        // Representation and its AdaptationSet.
        if (it == open.end() || it->second == 0) break;  // a stray end tag
        while (stack.back().Name != scan.Name()) pop();
        pop();
        break;
      }
      case Scanner::Event::Text:
        // Only text directly inside a BaseURL counts; text in an element nested in it is ignored.
        if (!stack.empty() && stack.back().K == Kind::BaseUrl) appendDecoded(baseText, scan.Text());
        break;
      case Scanner::Event::CData:
        if (!stack.empty() && stack.back().K == Kind::BaseUrl) baseText.append(scan.Text());
        break;
      case Scanner::Event::Done: break;
    }
    // Everything after the root element is done with.
    if (m.Valid && stack.empty()) break;
  }
  while (!stack.empty()) pop();

  const std::optional<Candidate>& pick = video ? video : fallback;
  if (pick) {
    // Picked and InitUrl come from the same candidate and so describe the same Representation.
    m.Picked = pick->Index;
    resolveInit(*pick, base, m);
  }
  return m;
}

}  // namespace chanvet::stream
