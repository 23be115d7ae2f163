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

// The character an entity body ("amp", "#38", "#x26") stands for.
std::optional<std::uint32_t> entity(std::string_view e) {
  if (e == "amp") return '&';
  if (e == "lt") return '<';
  if (e == "gt") return '>';
  if (e == "quot") return '"';
  if (e == "apos") return '\'';
  // The shortest numeric form is a '#' and one digit; a bare "#" and an unlisted name both give
  // nothing, and the caller then keeps the text as written.
  if (e.size() < 2 || e[0] != '#') return std::nullopt;
  const bool hex = e[1] == 'x' || e[1] == 'X';
  // "#38" leaves the digits "38" in base 10, "#x26" leaves "26" in base 16; both come to 38, '&'.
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
    // Checked after each digit, so cp is at most 0x10FFFF before the next multiplication and the
    // 32-bit value can't wrap, however many digits there are.
    if (cp > 0x10FFFF) return std::nullopt;
  }
  // Zero and the surrogates D800 to DFFF are not characters that UTF-8 may encode, so a reference
  // to one counts as unknown.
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
    if (semi != std::string_view::npos) cp = entity(raw.substr(amp + 1, semi));
    if (cp) {
      utils::utf8::Append(out, static_cast<char32_t>(*cp));
      // `semi` counts from the byte after '&', so the step covers the '&', the body and the ';':
      // for "&amp;" semi is 3 and i moves on by 5.
      i = amp + semi + 2;
    } else {
      out += '&';
      // Only the '&' is consumed, so what follows it is scanned afresh: "&&lt;" gives "&<".
      i = amp + 1;
    }
  }
}

std::string decoded(std::string_view raw) {
  std::string out;
  appendDecoded(out, raw);
  return out;
}

// The name after its last ':', so elements and attributes match whatever namespace prefix the
// manifest uses: "cenc:ContentProtection" gives "ContentProtection". The result is a view into the
// argument's text.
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

// A pull scanner: each Next() moves past one piece of the text and says what it was, and the
// accessors describe that piece. Names, texts and raw values are views into the XML, which must
// outlive the scanner and whatever keeps them. The attributes and SelfClosing() are set by start
// tags alone, so they are to be read right after a Start. Broken markup raises no error: an
// unclosed construct runs to the end of the input.
class Scanner {
 public:
  enum class Event { Start, End, Text, CData, Done };

  explicit Scanner(std::string_view xml) : xml_(xml) {}

  // Each turn of the loop either returns an event or moves pos_ forward, which is what ends it on
  // any input. Comments, processing instructions and declarations give no event.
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
      if (rest.starts_with("<!--")) {
        // The search starts behind the four bytes of "<!--", so the opening dashes can't serve as
        // part of the closing "-->".
        skipPast("-->", 4);
      } else if (rest.starts_with("<![CDATA[")) {
        std::size_t end = xml_.find("]]>", pos_ + 9);
        if (end == std::string_view::npos) end = xml_.size();
        text_ = xml_.substr(pos_ + 9, end - pos_ - 9);
        // Without a "]]>" `end` is the size of the input, and end + 3 would put pos_ beyond it;
        // the next substr would then throw.
        pos_ = std::min(xml_.size(), end + 3);
        return Event::CData;
      } else if (rest.starts_with("<?")) {
        skipPast("?>", 2);
      } else if (rest.starts_with("<!")) {
        // DOCTYPE and the like; an internal subset in brackets may hold '>'
        std::size_t gt = xml_.find_first_of(">[", pos_ + 2);
        // With a '[' before the first '>', the declaration ends at the first '>' after the closing
        // ']', so the '>' of an entity declared in the subset doesn't end it early.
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
        // "</>" has no name to close, so it is passed over without an event.
        if (!name_.empty()) return Event::End;
      } else {
        // A '<' that opens no name is handed out as text: "a < b" gives the three Text events "a
        // ", "<" and " b".
        return startTag() ? Event::Start : Event::Text;
      }
    }
    return Event::Done;
  }

  std::string_view Name() const { return name_; }
  bool SelfClosing() const { return selfClosing_; }
  std::string_view Text() const { return text_; }

  // The first attribute of that local name wins when it is repeated or occurs under two prefixes.
  // Nothing means the attribute is absent; an attribute given without a value is present with an
  // empty one.
  std::optional<std::string_view> Raw(std::string_view name) const {
    for (const Attribute& a : attrs_)
      if (a.Name == name) return a.Raw;
    return std::nullopt;
  }
  std::optional<std::string> Value(std::string_view name) const {
    auto raw = Raw(name);
    if (!raw) return std::nullopt;
    return decoded(*raw);
  }

 private:
  // `from` is the length of the opening mark at pos_, so that the mark itself isn't searched.
  // Without `end` the rest of the input is skipped.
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
    // pos_ has to move even here, or Next() would meet the same '<' again.
    if (i == start) {
      text_ = xml_.substr(pos_, 1);
      ++pos_;
      return false;
    }
    name_ = localName(xml_.substr(start, i - start));
    attrs_.clear();
    // Reset for each tag, since the last one's value would otherwise make the reader close this
    // element at once.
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
        if (i + 1 < n && xml_[i + 1] == '>') {
          selfClosing_ = true;
          i += 2;
          break;
        }
        // A '/' not followed by '>' is ignored and the tag goes on.
        ++i;
        continue;
      }
      std::size_t a = i;
      while (i < n && !nameEnd(xml_[i])) ++i;
      // Blank, '/' and '>' were dealt with above, so only '=' can leave the name empty; it must be
      // stepped over or the loop would not advance.
      if (i == a) {  // a stray '='
        ++i;
        continue;
      }
      Attribute attr{localName(xml_.substr(a, i - a)), {}};
      while (i < n && IsBlank(xml_[i])) ++i;
      if (i < n && xml_[i] == '=') {
        ++i;
        while (i < n && IsBlank(xml_[i])) ++i;
        if (i < n && (xml_[i] == '"' || xml_[i] == '\'')) {
          // A quoted value ends at the same kind of quote it began with, so it may hold '>' and
          // the other quote.
          std::size_t close = xml_.find(xml_[i], i + 1);
          if (close == std::string_view::npos) close = n;
          attr.Raw = xml_.substr(i + 1, close - i - 1);
          i = std::min(n, close + 1);
        } else {
          std::size_t v = i;
          while (i < n && !IsBlank(xml_[i]) && xml_[i] != '>') ++i;
          // An unquoted value runs to a blank or '>', so that a '/' inside it, as in a path, is
          // kept.
          attr.Raw = xml_.substr(v, i - v);
        }
      }
      attrs_.push_back(attr);
    }
    // A tag cut off by the end of the input is still reported as a start, with the attributes read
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
  // The comparison is case-sensitive. Elements of other names still go on the reader's stack,
  // where they keep an element nested in them from being taken for a child of a known level.
  return Kind::Other;
}

// What one of MPD, Period, AdaptationSet and Representation says.
struct Level {
  std::optional<std::string> BaseUrl;       // its first BaseURL
  std::optional<std::string> TemplateInit;  // SegmentTemplate@initialization
  bool HasInitElement = false;              // an Initialization of its Segment* element
  std::optional<std::string> InitSource;    // its @sourceURL
  std::string InitRange;                    // its @range
};

// "25" or "30000/1001"
double frameRate(std::string_view s) {
  s = TrimSpaceTabCrLf(s);
  std::size_t slash = s.find('/');
  auto num = ParseDecimal(s.substr(0, slash));
  if (!num) return 0;
  if (slash == std::string_view::npos) return *num;
  auto den = ParseDecimal(s.substr(slash + 1));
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
  std::string out;
  std::size_t i = 0;
  while (i < tpl.size()) {
    // Checked on each round as well as at the end, because a long id repeated by many
    // $RepresentationID$ could otherwise build a huge string before the final test.
    if (out.size() > kMaxTemplateUrl) return std::nullopt;
    std::size_t dollar = tpl.find('$', i);
    if (dollar == std::string_view::npos) {
      out.append(tpl.substr(i));
      break;
    }
    out.append(tpl.substr(i, dollar - i));
    std::size_t close = tpl.find('$', dollar + 1);
    // A '$' without a partner is no identifier, so the rest is copied unchanged.
    if (close == std::string_view::npos) {
      out.append(tpl.substr(dollar));
      break;
    }
    std::string_view ident = tpl.substr(dollar + 1, close - dollar - 1);
    std::string_view format;
    // "Bandwidth%08d" is split into "Bandwidth" and "%08d"; the width is then the text between
    // "%0" and "d", here 8.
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
      std::string digits = std::to_string(bandwidth);
      // The width is a minimum: 500000 with width 8 gives "00500000", with width 4 it stays
      // "500000". A width over 32 leaves the identifier as written.
      if (width && digits.size() < static_cast<std::size_t>(*width))
        out.append(static_cast<std::size_t>(*width) - digits.size(), '0');
      out += digits;
    } else {
      // Copied with both its dollar signs, so "$Number$" comes out as "$Number$".
      out.append(tpl.substr(dollar, close - dollar + 1));
    }
    i = close + 1;
  }
  if (out.size() > kMaxTemplateUrl) return std::nullopt;
  return out;
}

// The first Representation of an AdaptationSet, as it was when that set ended.
struct Candidate {
  // Copies, because the reader goes on to overwrite its own levels with the next set and
  // Representation.
  Level Mpd, Period, Set, Rep;
  std::string Id;
  std::int64_t Bandwidth = 0;
  // Position in the manifest's Representations, which becomes Picked if this candidate is chosen.
  std::size_t Index = 0;
};

// Works out the address of the initialization data in two passes over the levels: outermost to
// innermost to build the base URL, then innermost to outermost to find who describes the
// initialization. The nearest level that does so decides alone, and within one level a template
// goes before an Initialization element.
void resolveInit(const Candidate& c, std::string_view base, DashManifest& m) {
  std::string url(base);
  bool anyBase = false;
  for (const Level* l : {&c.Mpd, &c.Period, &c.Set, &c.Rep})
    if (l->BaseUrl) {
      url = ResolveUri(url, TrimSpaceTabCrLf(*l->BaseUrl));
      anyBase = true;
    }
  for (const Level* l : {&c.Rep, &c.Set, &c.Period}) {
    if (l->TemplateInit) {
      auto init = substitute(TrimSpaceTabCrLf(*l->TemplateInit), c.Id, c.Bandwidth);
      if (init) m.InitUrl = ResolveUri(url, *init);
      // Returns even when the substituted form was too long: InitUrl then stays empty and no outer
      // level is asked.
      return;
    }
    if (l->HasInitElement) {
      if (l->InitSource) {
        m.InitUrl = ResolveUri(url, TrimSpaceTabCrLf(*l->InitSource));
      } else if (anyBase) {
        m.InitUrl = url;
      }
      if (!m.InitUrl.empty()) m.InitRange = l->InitRange;
      return;
    }
  }
  // No level describes an initialization, so the file named by BaseURL itself is given, without a
  // range.
  if (anyBase) m.InitUrl = url;
}

struct Frame {
  Kind K;
  std::string_view Name;
};

// The manifest, read from the scanner's events: a stack of the open elements,
// and what the levels of the first Period say, each kept until the element
// that says it ends. Read once: Read() hands the manifest over.
class MpdReader {
 public:
  explicit MpdReader(std::string_view xml) : scan_(xml) {}

  DashManifest Read(std::string_view base) && {
    for (Scanner::Event e = scan_.Next(); e != Scanner::Event::Done; e = scan_.Next()) {
      switch (e) {
        case Scanner::Event::Start: {
          const Kind k = kindOf(scan_.Name());
          if (!m_.Valid) {
            // The first start tag must be the MPD; anything else returns the manifest with Valid
            // still false.
            if (k != Kind::Mpd) return std::move(m_);
            m_.Valid = true;
            auto type = scan_.Value("type");
            m_.Live = type && TrimSpaceTabCrLf(*type) == "dynamic";
          }
          push(k, scan_.Name());
          // The scanner sends no End for a self-closing tag, so the element is closed here and
          // end() still runs for it.
          if (scan_.SelfClosing()) pop();
          break;
        }
        case Scanner::Event::End: {
          auto it = open_.find(scan_.Name());
          // The loop below pops until it meets the name, so the name has to be on the stack;
          // without this test a stray end tag would empty the stack and read past its bottom. For
          // an open name, the unclosed elements inside it are closed first, each through end().
          if (it == open_.end() || it->second == 0) break;  // a stray end tag
          while (stack_.back().Name != scan_.Name()) pop();
          pop();
          break;
        }
        case Scanner::Event::Text:
          // A comment or CDATA section splits the content of a BaseURL into several events, so the
          // parts are joined. Entities are replaced in plain text but not in CDATA, where '&' is
          // literal.
          if (inBaseUrl()) appendDecoded(baseText_, scan_.Text());
          break;
        case Scanner::Event::CData:
          if (inBaseUrl()) baseText_.append(scan_.Text());
          break;
        case Scanner::Event::Done: break;
      }
      // Everything after the root element is done with.
      if (m_.Valid && stack_.empty()) break;
    }
    while (!stack_.empty()) pop();

    // The pops above ran end() for elements the input left open, so a manifest cut off inside its
    // first set can still have a candidate. A video set is preferred wherever it stands; otherwise
    // the first set that had a Representation is taken.
    const std::optional<Candidate>& pick = video_ ? video_ : fallback_;
    if (pick) {
      m_.Picked = pick->Index;
      resolveInit(*pick, base, m_);
    }
    return std::move(m_);
  }

 private:
  // The AdaptationSet being read: what it says, what its Representations
  // inherit from it, and its first Representation.
  struct OpenSet {
    Level Says;
    bool IsVideo = false;
    std::string Mime, Codecs;
    int Width = 0, Height = 0;
    double FrameRate = 0;
    std::optional<Candidate> First;
  };

  // Both counts are needed: periods_ stays 1 after the first Period has closed, and periodsOpen_
  // alone can't tell the first from a later one.
  bool inFirstPeriod() const { return periodsOpen_ > 0 && periods_ == 1; }
  bool inBaseUrl() const { return !stack_.empty() && stack_.back().K == Kind::BaseUrl; }

  // The level an element whose parent is `parent` speaks for.
  Level* levelOf(Kind parent) {
    switch (parent) {
      case Kind::Mpd: return &mpd_;
      case Kind::Period: return periods_ == 1 ? &period_ : nullptr;
      case Kind::AdaptationSet: return inFirstPeriod() ? &set_.Says : nullptr;
      case Kind::Representation: return inFirstPeriod() ? &rep_ : nullptr;
      default: return nullptr;
    }
  }
  // The kind `up` frames below the top of the stack, 0 being the top itself; Other when the stack
  // isn't that deep.
  Kind parentKind(std::size_t up) const {
    return stack_.size() > up ? stack_[stack_.size() - 1 - up].K : Kind::Other;
  }

  // start() runs before the frame is pushed and, in pop(), end() runs after it is removed, so in
  // both parentKind(0) is the element's parent. The stack, open_ and periodsOpen_ must change
  // together, which is why nothing else should touch them.
  void push(Kind k, std::string_view name) {
    start(k);
    stack_.push_back({k, name});
    ++open_[name];
    if (k == Kind::Period) ++periodsOpen_;
  }
  void pop() {
    Frame f = stack_.back();
    stack_.pop_back();
    --open_[f.Name];
    if (f.K == Kind::Period) --periodsOpen_;
    end(f);
  }

  // An element of kind `k` starts; `stack_` does not hold it yet.
  void start(Kind k) {
    // Tested by name at any depth and in any Period, so protection declared only in a later Period
    // also sets Drm.
    if (scan_.Name() == "ContentProtection") m_.Drm = true;
    const Kind parent = parentKind(0);
    switch (k) {
      case Kind::Period:
        if (parent == Kind::Mpd) ++periods_;
        break;
      case Kind::AdaptationSet:
        if (parent == Kind::Period && periods_ == 1) startSet();
        break;
      case Kind::Representation:
        if (parent == Kind::AdaptationSet && inFirstPeriod()) startRepresentation();
        break;
      case Kind::SegmentTemplate:
        // A later SegmentTemplate of the same level replaces the initialization only if it has one
        // of its own.
        if (Level* l = levelOf(parent))
          if (auto init = scan_.Value("initialization")) l->TemplateInit = std::move(init);
        break;
      case Kind::Initialization:
        // The parent is the Segment* element; the level concerned is one further up, hence
        // parentKind(1).
        if (parent == Kind::SegmentBase || parent == Kind::SegmentList ||
            parent == Kind::SegmentTemplate)
          startInitialization(levelOf(parentKind(1)));
        break;
      case Kind::BaseUrl: baseText_.clear(); break;
      default: break;
    }
  }

  void startSet() {
    set_ = OpenSet{};
    set_.Mime = scan_.Value("mimeType").value_or("");
    set_.IsVideo =
        scan_.Value("contentType").value_or("") == "video" || set_.Mime.starts_with("video/");
    set_.Codecs = TrimSpaceTabCrLf(scan_.Value("codecs").value_or(""));
    // Dropped rather than cut: a long value copied to thousands of Representations would multiply
    // the size of the input, and a cut one would be wrong.
    if (set_.Codecs.size() > kMaxInheritedCodecs) set_.Codecs.clear();
    set_.Width = ParseInt(TrimSpaceTabCrLf(scan_.Value("width").value_or(""))).value_or(0);
    set_.Height = ParseInt(TrimSpaceTabCrLf(scan_.Value("height").value_or(""))).value_or(0);
    set_.FrameRate = frameRate(scan_.Value("frameRate").value_or(""));
  }

  void startRepresentation() {
    rep_ = Level{};
    DashRepresentation r;
    r.Id = scan_.Value("id").value_or("");
    r.Bandwidth =
        ParseUnsigned(TrimSpaceTabCrLf(scan_.Value("bandwidth").value_or(""))).value_or(0);
    auto width = ParseInt(TrimSpaceTabCrLf(scan_.Value("width").value_or("")));
    auto height = ParseInt(TrimSpaceTabCrLf(scan_.Value("height").value_or("")));
    // A width or height that is absent or can't be read is taken from the set. Codecs and
    // frameRate go by presence instead: an empty codecs stays empty, and an unreadable frameRate
    // gives 0, not the set's rate.
    r.Width = width.value_or(set_.Width);
    r.Height = height.value_or(set_.Height);
    auto codecs = scan_.Value("codecs");
    r.Codecs = codecs ? std::string(TrimSpaceTabCrLf(*codecs)) : set_.Codecs;
    auto rate = scan_.Value("frameRate");
    r.FrameRate = rate ? frameRate(*rate) : set_.FrameRate;
    const std::string mime = scan_.Value("mimeType").value_or(set_.Mime);
    if (!set_.First) {
      set_.First.emplace();
      set_.First->Id = r.Id;
      set_.First->Bandwidth = r.Bandwidth;
      // Taken before the push_back below, so the current size is the index this Representation is
      // about to get.
      set_.First->Index = m_.Representations.size();
      // Covers a set that gives its type only on its Representations; the first one's decides.
      if (mime.starts_with("video/")) set_.IsVideo = true;
    }
    m_.Representations.push_back(std::move(r));
  }

  // An Initialization of a Segment* element, for the level `l` that element
  // speaks for (none: not read).
  void startInitialization(Level* l) {
    // The first Initialization of a level wins. `l` is null outside the first Period and under
    // parents that are no level.
    if (!l || l->HasInitElement) return;
    l->HasInitElement = true;
    l->InitSource = scan_.Value("sourceURL");
    l->InitRange = byteRange(scan_.Value("range").value_or(""));
  }

  // `f` ends; `stack_` no longer holds it: its parent is on top.
  void end(const Frame& f) {
    const Kind parent = parentKind(0);
    switch (f.K) {
      case Kind::BaseUrl:
        // Later BaseURLs of a level are alternatives and are ignored. The moved-from baseText_ is
        // cleared when the next BaseURL starts.
        if (Level* l = levelOf(parent); l && !l->BaseUrl) l->BaseUrl = std::move(baseText_);
        break;
      case Kind::Representation:
        // True only while the set's first Representation is the last one listed: with Index 2 the
        // list has 3 entries when the first ends, and 4 when the second does. rep_ is copied only
        // now because its child elements had to be read first.
        if (parent == Kind::AdaptationSet && inFirstPeriod() && set_.First &&
            set_.First->Index + 1 == m_.Representations.size())
          set_.First->Rep = rep_;
        break;
      case Kind::AdaptationSet:
        if (parent != Kind::Period || periods_ != 1 || !set_.First) break;
        // One candidate of each sort is kept, the earliest. After a video set nothing can change
        // the choice, so later sets are passed over.
        if (video_ || (!set_.IsVideo && fallback_)) break;
        set_.First->Mpd = mpd_;
        set_.First->Period = period_;
        set_.First->Set = set_.Says;
        (set_.IsVideo ? video_ : fallback_) = std::move(set_.First);
        set_.First.reset();
        break;
      default: break;
    }
  }

  Scanner scan_;
  DashManifest m_;
  std::vector<Frame> stack_;
  // The keys are views into the XML, like the names in the frames. The count answers whether an
  // end tag has a match without a walk down the stack.
  std::unordered_map<std::string_view, std::size_t> open_;  // frames open by name
  std::size_t periods_ = 0;                                 // Periods under the MPD so far
  std::size_t periodsOpen_ = 0;  // Period elements open, wherever they are
  Level mpd_, period_, rep_;
  OpenSet set_;
  std::string baseText_;  // of the BaseURL being read
  std::optional<Candidate> video_, fallback_;
};

}  // namespace

DashManifest ParseMpd(std::string_view xml, std::string_view base) {
  return MpdReader(xml).Read(base);
}

}  // namespace chanvet::stream
