/*
 * Checks the text of an M3U playlist against a fixed table of rules and reports findings by line.
 * A Linter reads the content once, looking at each line raw, for line ends and bytes, and then as
 * the parser's line reader gives it. An #EXTINF opens a pending entry, which a URL line commits or
 * the next #EXTINF or the end closes. Both can report on earlier lines, so findings are buffered
 * and sorted before they reach the sink. The remaining functions look up rules, normalise URLs for
 * comparison and write findings as text or JSON.
 */
#include "lint/lint.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <deque>
#include <limits>
#include <unordered_map>

#include "playlist/m3u_scan.hpp"
#include "utils/text.hpp"

namespace chanvet::lint {

namespace {

// Must equal the number of rows in table() and of names in RuleIndex: it sizes the on_ array and
// bounds the loop that reads table().
constexpr std::size_t kRuleCount = 16;

// The static vector is built once and not changed after, so the Rule pointers held by findings and
// returned by FindRule stay valid when a Linter is gone.
const std::vector<Rule>& table() {
  static const std::vector<Rule> rules = {
      {"missing-header", Severity::Error, "the first line that is not blank is not #EXTM3U"},
      {"no-extinf", Severity::Warning,
       "a URL line with no #EXTINF before it: the parser skips it, it is no channel"},
      {"extinf-no-url", Severity::Error,
       "an #EXTINF with no URL line before the next #EXTINF or the end: the entry is dropped"},
      {"unbalanced-quote", Severity::Error,
       "an #EXTINF line with an odd count of double quotes: an attribute value runs on or is "
       "lost"},
      {"comma-in-attribute", Severity::Error,
       "the first comma of an #EXTINF line is inside an attribute value: the title starts "
       "there"},
      {"attribute-after-title", Severity::Error,
       "an attribute after the comma that starts the title: it is read as an attribute and is "
       "also part of the title"},
      {"missing-title", Severity::Warning, "an #EXTINF with no title after its comma"},
      {"missing-tvg-id", Severity::Info, "an #EXTINF with no tvg-id, or an empty one"},
      {"missing-group", Severity::Info,
       "an entry with no group-title nor #EXTGRP, or an empty one"},
      {"duplicate-url", Severity::Warning,
       "the URL of an earlier entry again (compared with scheme and host case, the default "
       "port, an empty path and the fragment set aside)"},
      {"duplicate-tvg-id", Severity::Info,
       "the tvg-id of an earlier entry with another URL (an alternative of the same channel)"},
      {"non-http-url", Severity::Warning,
       "an entry's URL line with a scheme other than http and https: the parser takes no such "
       "entry"},
      {"control-byte", Severity::Warning, "a control byte (other than tab) inside a line"},
      {"invalid-utf8", Severity::Warning, "a line that is not valid UTF-8"},
      {"mixed-line-endings", Severity::Warning,
       "lines ended by CR LF and lines ended by LF alone in one playlist"},
      {"guide-url-scheme", Severity::Warning,
       "a guide URL of the #EXTM3U header (url-tvg, x-tvg-url) that is not http or https"},
  };
  return rules;
}

// Positions in table(), so the two must keep the same order; a row added in one place alone makes
// findings name the wrong rule.
enum RuleIndex : std::size_t {
  kMissingHeader,
  kNoExtinf,
  kExtinfNoUrl,
  kUnbalancedQuote,
  kCommaInAttribute,
  kAttributeAfterTitle,
  kMissingTitle,
  kMissingTvgId,
  kMissingGroup,
  kDuplicateUrl,
  kDuplicateTvgId,
  kNonHttpUrl,
  kControlByte,
  kInvalidUtf8,
  kMixedLineEndings,
  kGuideUrlScheme,
};

// Folds ASCII letters only and ignores the locale, so bytes of UTF-8 sequences pass unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `prefix` must be in lower case, since only the bytes of `s` are folded.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (lower(s[i]) != prefix[i]) return false;
  return true;
}

// The length of "scheme" when `line` starts with "scheme://", else 0.
std::size_t schemeLength(std::string_view line) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (line.empty() || !alpha(line[0])) return 0;
  std::size_t i = 1;
  while (i < line.size() && (alpha(line[i]) || (line[i] >= '0' && line[i] <= '9') ||
                             line[i] == '+' || line[i] == '-' || line[i] == '.'))
    ++i;
  return line.substr(i).starts_with("://") ? i : 0;
}

// Takes any letter case, unlike urlLine, where only a lower-case "http" completes an entry.
bool isHttpUrl(std::string_view s) {
  return startsWithNoCase(s, "http://") || startsWithNoCase(s, "https://");
}

// At most this many bytes of a line's text are quoted in a message.
constexpr std::size_t kQuoteMax = 60;

// Control bytes become \xNN, so that a message stays on one line. Bytes from 0x80 up pass as they
// are, valid or not; jsonString deals with the invalid ones.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  std::size_t i = 0;
  for (; i < s.size() && i < kQuoteMax; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  // The text was cut. Trailing continuation bytes go first, then their lead byte, so a multi-byte
  // character at the cut is dropped whole, even if all of it had fitted.
  if (i < s.size()) {
    // not inside a UTF-8 sequence
    while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
    if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    out += "...";
  }
  return out + "\"";
}

// The pending #EXTINF entry, as the parser holds it.
struct Pending {
  bool Open = false;
  // The line of the #EXTINF itself; commit and closePending report against it after later lines
  // have been read.
  std::uint64_t Line = 0;
  std::string_view TvgId;  // in the content or the linter's arena
  // Tells "empty tvg-id" from "no tvg-id" in the message; HasTvgId is true only for a value that
  // is not empty.
  bool TvgIdGiven = false;
  bool HasTvgId = false;
  bool HasGroup = false;
  std::optional<std::uint64_t> OtherLine;  // its first line that is neither a tag nor http
  // Empty when that line had no scheme; closePending picks the rule to report by this.
  std::string OtherScheme;
};

class Linter {
 public:
  Linter(std::string_view content, const RuleSet& rules) : content_(content) {
    // A first size of one URL per 256 bytes, so 1 MiB of content reserves room for 4096; the map
    // still grows if there are more.
    urls_.reserve(content.size() / 256);
    // The rule set is asked once per rule here, so that add() tests a flag instead of searching
    // lists of names for each finding.
    for (std::size_t i = 0; i < kRuleCount; ++i) on_[i] = rules.Enabled(table()[i].Id);
  }

  void run(const FindingSink& sink) {
    sink_ = &sink;
    playlist::m3u::LineReader lines(content_);
    std::string_view line;
    // Runs through the content in step with the line reader, which must give one line per LF.
    // After a last line without LF it stands past the end of the content, where one more substr
    // would throw.
    std::size_t rawPos = 0;
    bool headerSeen = false, firstText = true;
    while (lines.next(line)) {
      ++lineNo_;
      // The same line as it stands in the content, its LF left out.
      const std::size_t lf = content_.find('\n', rawPos);
      const std::size_t rawEnd = lf == std::string_view::npos ? content_.size() : lf;
      const std::string_view raw = content_.substr(rawPos, rawEnd - rawPos);
      rawPos = rawEnd + 1;
      // Runs before blank lines are skipped, so their bytes and line ends are checked too.
      rawChecks(raw, lf != std::string_view::npos);
      // The findings of lines before the pending entry are final.
      if (out_.size() >= kBatch && !firstText) flush(pending_.Open ? pending_.Line : lineNo_ + 1);

      if (line.empty()) continue;
      if (firstText) {
        firstText = false;
        headerSeen = line.starts_with("#EXTM3U");
        if (!headerSeen) add(kMissingHeader, lineNo_, "the playlist does not start with #EXTM3U");
      }
      if (line[0] != '#') {
        urlLine(line);
        continue;
      }
      // Applies to an #EXTM3U line anywhere in the playlist, not just the first, and leaves a
      // pending entry open.
      if (line.starts_with("#EXTM3U")) {
        header(line);
      } else if (line.starts_with("#EXTINF")) {
        // Must come before extinf(), which overwrites the pending entry and would lose the report
        // that it had no URL.
        closePending();
        extinf(line);
      } else if (pending_.Open && line.starts_with("#EXTGRP")) {
        const std::size_t c1 = line.find(':');
        if (c1 != std::string_view::npos) {
          // The group is the text between the first and second colon: "#EXTGRP:News:x" gives
          // "News". The last #EXTGRP decides, so an empty one undoes an earlier group-title.
          std::string_view name = line.substr(c1 + 1);
          name = utils::TrimSpaces(name.substr(0, name.find(':')));
          pending_.HasGroup = !name.empty();
        }
      }
    }
    // The last entry has no next #EXTINF to close it; its findings must be in the buffer before
    // the final flush.
    closePending();
    if (firstText) add(kMissingHeader, 1, "the playlist is empty: it has no #EXTM3U");
    flush(std::numeric_limits<std::uint64_t>::max());
  }

 private:
  std::string_view content_;
  bool on_[kRuleCount] = {};
  std::uint64_t lineNo_ = 0;
  std::vector<Finding> out_;
  const FindingSink* sink_ = nullptr;
  static constexpr std::size_t kBatch = 4096;

  // Hands the findings of the lines before `bound` to the sink, in line order.
  void flush(std::uint64_t bound) {
    // Needed because an entry's findings can be added after those of later lines. The stable sort
    // keeps findings of one line in the order they were added.
    std::stable_sort(out_.begin(), out_.end(),
                     [](const Finding& a, const Finding& b) { return a.Line < b.Line; });
    auto end = std::partition_point(out_.begin(), out_.end(),
                                    [bound](const Finding& f) { return f.Line < bound; });
    // The sink is not called with an empty batch.
    if (end == out_.begin()) return;
    // A vector of its own, which the sink may move from, as Lint does; out_ keeps only the
    // findings not yet final.
    std::vector<Finding> batch(std::make_move_iterator(out_.begin()), std::make_move_iterator(end));
    out_.erase(out_.begin(), end);
    (*sink_)(batch);
  }
  Pending pending_;
  playlist::m3u::AttrCollector attrs_;
  int ending_ = 0;  // of the first line with an end: 1 LF, 2 CR LF
  // Keeps the mixed endings rule to one finding per playlist.
  bool mixedSaid_ = false;
  // Keys are views into the content, or into the arena for the texts the
  // content does not hold as they are (a normalised URL that differs, a line
  // with a byte order mark cut out).
  std::unordered_map<std::string_view, std::uint64_t> urls_;
  // The first entry with a tvg-id: the line of its #EXTINF and its normalised URL. Later entries
  // do not replace it.
  struct IdSeen {
    std::uint64_t Line;
    std::string_view Url;
  };
  std::unordered_map<std::string_view, IdSeen> ids_;
  // A deque, because adding at its end leaves the earlier strings where they are; a vector would
  // move them as it grows and break the views held as map keys.
  std::deque<std::string> arena_;
  // Reused for each URL, so that normalising one need not allocate afresh.
  std::string scratch_;

  // Returns a view that lasts as long as the content and the Linter: `s` itself if it lies within
  // the content, otherwise a view of a copy in the arena.
  std::string_view keep(std::string_view s) {
    if (s.data() >= content_.data() && s.data() + s.size() <= content_.data() + content_.size())
      return s;
    return arena_.emplace_back(s);
  }

  void add(std::size_t rule, std::uint64_t line, std::string message) {
    if (!on_[rule]) return;
    out_.push_back(Finding{line, &table()[rule], std::move(message)});
  }

  // `raw` lacks its LF but may still end in CR. That CR is part of the line end only if an LF
  // followed; on a last line without LF it counts as a control byte and says nothing about line
  // endings.
  void rawChecks(std::string_view raw, bool hasLf) {
    std::string_view body = raw;
    if (hasLf) {
      const bool crlf = !raw.empty() && raw.back() == '\r';
      if (crlf) body.remove_suffix(1);
      const int ending = crlf ? 2 : 1;
      // The first line with an LF sets the ending for the playlist, and the first line that
      // differs is reported.
      if (ending_ == 0) {
        ending_ = ending;
      } else if (ending != ending_ && !mixedSaid_) {
        mixedSaid_ = true;
        add(kMixedLineEndings, lineNo_,
            std::string("this line ends with ") + (crlf ? "CR LF" : "LF alone") +
                ", the lines before it with " + (crlf ? "LF alone" : "CR LF"));
      }
    }
    if (on_[kControlByte]) {
      for (std::size_t i = 0; i < body.size(); ++i) {
        const auto c = static_cast<unsigned char>(body[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
          char msg[64];
          std::snprintf(msg, sizeof msg, "control byte 0x%02X at byte %zu of the line", c, i + 1);
          add(kControlByte, lineNo_, msg);
          // One finding per line is enough: a binary line would otherwise give one for each byte.
          break;
        }
      }
    }
    if (on_[kInvalidUtf8]) {
      for (std::size_t i = 0; i < body.size();) {
        if (static_cast<unsigned char>(body[i]) < 0x80) {
          ++i;
          continue;
        }
        const std::size_t len = utils::utf8::SequenceLength(body, i);
        // A length of 0 means that no valid sequence starts here. Only the first such byte of a
        // line is reported.
        if (len == 0) {
          char msg[80];
          std::snprintf(msg, sizeof msg, "invalid UTF-8 byte 0x%02X at byte %zu of the line",
                        static_cast<unsigned char>(body[i]), i + 1);
          add(kInvalidUtf8, lineNo_, msg);
          break;
        }
        i += len;
      }
    }
  }

  void header(std::string_view line) {
    attrs_.collect(line);
    for (std::string_view name : {"url-tvg", "x-tvg-url"}) {
      auto value = attrs_.find(name);
      if (!value) continue;
      std::string_view rest = *value;
      while (true) {
        const std::size_t comma = rest.find(',');
        std::string_view one = utils::TrimSpaces(rest.substr(0, comma));
        if (!one.empty() && !isHttpUrl(one))
          add(kGuideUrlScheme, lineNo_,
              std::string(name) + " " + quoted(one) + " is not an http or https URL");
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
      }
    }
  }

  void extinf(std::string_view line) {
    pending_ = Pending{};
    pending_.Open = true;
    pending_.Line = lineNo_;

    // Where the attributes the parser takes lie, and which names they have.
    struct Span {
      std::size_t Begin, End;  // the value, between its quotes
      std::string_view Name;
    };
    std::vector<Span> spans;
    attrs_.clear();
    // The values must be views into `line`, since their offsets are worked out by subtracting
    // pointers. The offsets are then compared with the position of the comma.
    playlist::m3u::forEachAttribute(line, [&](std::string_view n, std::string_view v) {
      attrs_.add(n, v);
      const auto b = static_cast<std::size_t>(v.data() - line.data());
      spans.push_back({b, b + v.size(), n});
    });

    const std::size_t quotes = static_cast<std::size_t>(std::count(line.begin(), line.end(), '"'));
    if (quotes % 2 == 1)
      add(kUnbalancedQuote, lineNo_,
          "odd count of double quotes (" + std::to_string(quotes) +
              "): an attribute value is not closed where it seems to be");

    // In `#EXTINF:-1 group-title="A,B",News` the value spans 24 to 27, end excluded, and the first
    // comma is at 25, so it falls inside the value.
    const std::size_t comma = line.find(',');
    bool titleSaid = false;
    if (comma != std::string_view::npos) {
      for (const Span& s : spans) {
        if (comma >= s.Begin && comma < s.End) {
          add(kCommaInAttribute, lineNo_,
              "the comma inside " + std::string(s.Name) +
                  "'s value starts the title: the parser reads the title " +
                  quoted(playlist::m3u::titleOf(line)));
          titleSaid = true;
          break;
        }
      }
      // Skipped after a comma inside a value, so that the attributes behind that comma are not
      // reported as a second fault with the same cause. Otherwise only the first attribute past
      // the comma is named.
      if (!titleSaid) {
        for (const Span& s : spans) {
          if (s.Begin > comma) {
            add(kAttributeAfterTitle, lineNo_,
                "attribute " + std::string(s.Name) +
                    " after the title's comma: it is also part of the title " +
                    quoted(playlist::m3u::titleOf(line)));
            break;
          }
        }
      }
    }
    // The test for no comma is needed: npos + 1 wraps to 0, and the whole line would pass for the
    // title.
    const std::string_view title = comma == std::string_view::npos
                                       ? std::string_view{}
                                       : utils::TrimUnicodeSpace(line.substr(comma + 1));
    if (comma == std::string_view::npos)
      add(kMissingTitle, lineNo_, "no comma, so no title: the parser guesses one from the line");
    else if (title.empty())
      add(kMissingTitle, lineNo_, "empty title");

    if (auto id = attrs_.find("tvg-id")) {
      pending_.TvgIdGiven = true;
      pending_.HasTvgId = !id->empty();
      // The view may not point into the content, and it has to outlive this line, as commit uses
      // it as a key of ids_.
      pending_.TvgId = keep(*id);
    }
    if (auto g = attrs_.find("group-title")) pending_.HasGroup = !g->empty();
  }

  void urlLine(std::string_view line) {
    const std::size_t scheme = schemeLength(line);
    // Without an open entry only text that looks like a URL is reported; other stray text is
    // ignored.
    if (!pending_.Open) {
      if (scheme != 0 || line.starts_with("http"))
        add(kNoExtinf, lineNo_,
            "URL " + quoted(line) + " has no #EXTINF before it: it is not a channel to the parser");
      return;
    }
    if (line.starts_with("http")) {
      commit(line);
      return;
    }
    // Only the first such line is remembered, and the entry stays open: a later http line still
    // commits it, and then this line is not reported.
    if (!pending_.OtherLine) {
      pending_.OtherLine = lineNo_;
      if (scheme != 0) pending_.OtherScheme = std::string(line.substr(0, scheme));
    }
  }

  void commit(std::string_view url) {
    // Taken out and reset first, so that the entry is closed whatever is reported below.
    const Pending p = std::move(pending_);
    pending_ = Pending{};
    if (!p.HasTvgId) add(kMissingTvgId, p.Line, p.TvgIdGiven ? "empty tvg-id" : "no tvg-id");
    if (!p.HasGroup) add(kMissingGroup, p.Line, "no group (group-title or #EXTGRP)");
    // Normalising and storing are skipped when neither rule that needs them is on.
    if (on_[kDuplicateUrl] || on_[kDuplicateTvgId]) {
      scratch_.clear();
      detail::NormaliseInto(scratch_, url);
      // A URL that is already normal costs no copy; one that differs is stored in the arena, as
      // scratch_ is overwritten by the next entry.
      const std::string_view key = scratch_ == url ? keep(url) : arena_.emplace_back(scratch_);
      // Keeps the first line number, so a third copy of a URL also refers to the first. The
      // finding goes on the URL line, while the one for a tvg-id goes on the #EXTINF line.
      auto [it, fresh] = urls_.try_emplace(key, lineNo_);
      if (!fresh) add(kDuplicateUrl, lineNo_, "same URL as line " + std::to_string(it->second));
      if (p.HasTvgId) {
        auto [id, first] = ids_.try_emplace(p.TvgId, IdSeen{p.Line, key});
        // The same tvg-id with the same URL is left to duplicate-url. The comparison is with the
        // first entry of that id only.
        if (!first && id->second.Url != key)
          add(kDuplicateTvgId, p.Line,
              "tvg-id " + quoted(p.TvgId) + " also on line " + std::to_string(id->second.Line) +
                  " with another URL");
      }
    }
  }

  void closePending() {
    if (!pending_.Open) return;
    if (pending_.OtherLine && !pending_.OtherScheme.empty()) {
      std::string scheme = pending_.OtherScheme;
      for (char& c : scheme) c = lower(c);
      // A lower-case "http" would have committed the entry, so an http or https scheme here was
      // written with capitals, and the message says so.
      const bool upper = scheme == "http" || scheme == "https";
      add(kNonHttpUrl, *pending_.OtherLine,
          "a " + pending_.OtherScheme + " URL: the parser takes only URL lines that start with " +
              (upper ? "a lower-case \"http\"" : "http") + ", the entry on line " +
              std::to_string(pending_.Line) + " is dropped");
    } else
      add(kExtinfNoUrl, pending_.Line,
          pending_.OtherLine ? "no URL line, only line " + std::to_string(*pending_.OtherLine) +
                                   " that is not a URL: the entry is dropped"
                             : "no URL line follows: the entry is dropped");
    pending_ = Pending{};
  }
};

void jsonString(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04X", c);
      out += hex;
    } else if (c >= 0x80) {
      const std::size_t len = utils::utf8::SequenceLength(s, i);
      if (len == 0) {
        out += "\\uFFFD";
      } else {
        out.append(s.substr(i, len));
        // One less than the length, because the loop adds the last step itself.
        i += len - 1;
      }
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

}  // namespace

std::string_view SeverityName(Severity s) {
  switch (s) {
    case Severity::Info: return "info";
    case Severity::Warning: return "warning";
    // Leaves the switch for the return below, which also gives a result for a value outside the
    // enum.
    case Severity::Error: break;
  }
  return "error";
}

// The word must match exactly, in lower case; `out` is left untouched when it does not.
bool ParseSeverity(std::string_view word, Severity& out) {
  for (Severity s : {Severity::Info, Severity::Warning, Severity::Error})
    if (word == SeverityName(s)) {
      out = s;
      return true;
    }
  return false;
}

const std::vector<Rule>& Rules() { return table(); }

// Returns null for an unknown id; otherwise a pointer into the static table, which the caller must
// not free.
const Rule* FindRule(std::string_view id) {
  for (const Rule& r : table())
    if (r.Id == id) return &r;
  return nullptr;
}

// Ignore wins over Select, and an empty Select means all rules. An id that no rule has simply
// matches nothing.
bool RuleSet::Enabled(std::string_view id) const {
  if (std::find(Ignore.begin(), Ignore.end(), id) != Ignore.end()) return false;
  return Select.empty() || std::find(Select.begin(), Select.end(), id) != Select.end();
}

// The sink is called during this call, possibly several times, with batches in line order. The
// content must stay unchanged until it returns, as the Linter holds views into it.
void LintTo(std::string_view content, const RuleSet& rules, const FindingSink& sink) {
  Linter(content, rules).run(sink);
}

std::vector<Finding> Lint(std::string_view content, const RuleSet& rules) {
  std::vector<Finding> all;
  // Batches arrive in order, so appending them keeps the whole list sorted by line.
  LintTo(content, rules, [&all](std::vector<Finding>& batch) {
    all.insert(all.end(), std::make_move_iterator(batch.begin()),
               std::make_move_iterator(batch.end()));
  });
  return all;
}

std::string NormalisedUrl(std::string_view url) {
  std::string out;
  detail::NormaliseInto(out, url);
  return out;
}

void detail::NormaliseInto(std::string& out, std::string_view url) {
  url = url.substr(0, url.find('#'));
  const std::size_t scheme = schemeLength(url);
  // Text without a scheme is copied as it stands, apart from the fragment already cut off.
  if (scheme == 0) {
    out.append(url);
    return;
  }
  const std::size_t start = out.size();
  for (std::size_t i = 0; i < scheme; ++i) out += lower(url[i]);
  out += "://";
  const std::size_t authBegin = scheme + 3;
  std::size_t authEnd = url.find_first_of("/?", authBegin);
  if (authEnd == std::string_view::npos) authEnd = url.size();
  std::string_view auth = url.substr(authBegin, authEnd - authBegin);
  // The last '@' ends the user info, so an '@' within a password does not become part of the host.
  const std::size_t at = auth.rfind('@');
  std::string_view user =
      at == std::string_view::npos ? std::string_view{} : auth.substr(0, at + 1);
  std::string_view hostPort = at == std::string_view::npos ? auth : auth.substr(at + 1);
  const std::size_t bracket = hostPort.rfind(']');
  const std::size_t colon = hostPort.rfind(':');
  std::string_view host = hostPort, port;
  // A colon before the last ']' belongs to an IPv6 address: "[::1]" has no port, "[::1]:80" has
  // port 80.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = hostPort.substr(0, colon);
    port = hostPort.substr(colon + 1);
  }
  out += user;
  for (char c : host) out += lower(c);
  // A view into `out`, so it must be used before the next append, which may move the text. `start`
  // skips whatever `out` held before.
  const std::string_view schemeLower = std::string_view(out).substr(start, scheme);
  const bool defaultPort = port.empty() || (schemeLower == "http" && port == "80") ||
                           (schemeLower == "https" && port == "443");
  if (!defaultPort) {
    out += ':';
    out += port;
  }
  std::string_view rest = url.substr(authEnd);
  if (rest.empty() || rest[0] == '?') out += '/';
  out += rest;
}

// One line per finding, such as "a.m3u:3: missing-title: empty title"; no findings give an empty
// string.
std::string TextLines(std::string_view path, const std::vector<Finding>& findings) {
  std::string out;
  for (const Finding& f : findings) {
    out.append(path);
    out += ':';
    out += std::to_string(f.Line);
    out += ": ";
    out += f.Of->Id;
    out += ": ";
    out += f.Message;
    out += '\n';
  }
  return out;
}

// Gives the objects with commas between them but no enclosing brackets, so the caller can join
// several playlists in one array. An empty list gives an empty string, which must not get a comma
// when joined.
std::string JsonObjects(std::string_view path, const std::vector<Finding>& findings) {
  std::string out;
  for (const Finding& f : findings) {
    if (!out.empty()) out += ',';
    out += "{\"path\":";
    jsonString(out, path);
    out += ",\"line\":" + std::to_string(f.Line) + ",\"rule\":";
    jsonString(out, f.Of->Id);
    out += ",\"severity\":";
    jsonString(out, SeverityName(f.Of->Level));
    out += ",\"message\":";
    jsonString(out, f.Message);
    out += '}';
  }
  return out;
}

}  // namespace chanvet::lint
