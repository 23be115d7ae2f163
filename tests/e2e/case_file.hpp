// The end-to-end case files (see cases/README.md): reading one, filling in
// its placeholders, masking what changes from run to run in the program's
// output, and comparing that output with the expected text.
#pragma once

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <re2/re2.h>

#include "utils/utils.hpp"

namespace chanvet::e2e {

struct CaseFile {
  std::string name;  // the file name without ".case"
  std::string path;
  std::vector<std::pair<std::string, std::string>> files;    // name, content
  std::vector<std::pair<std::string, std::string>> replies;  // request target, bytes
  std::vector<std::pair<std::string, std::string>> env;      // name, value
  std::string command;                                       // the arguments' line
  std::string out, err;                                      // expected, as written
  int exit = 0;
};

// The values the placeholders stand for in one run.
struct Values {
  int port = 0;     // %PORT: the canned server
  int refused = 0;  // %REFUSED: a port nothing listens on
  std::string dir;  // %DIR: the working directory
};

namespace detail {

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

inline std::string joinLines(const std::vector<std::string>& lines, std::string_view eol = "\n") {
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += eol;
  }
  return out;
}

inline int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The lines of a "raw" section put together without line breaks, with \r,
// \n, \t, \\ and \xHH decoded. Empty on a bad escape, with `error` set.
inline std::string decodeRaw(const std::vector<std::string>& lines, std::string& error) {
  std::string out;
  for (const auto& l : lines) {
    for (std::size_t i = 0; i < l.size(); ++i) {
      if (l[i] != '\\') {
        out.push_back(l[i]);
        continue;
      }
      const char e = i + 1 < l.size() ? l[i + 1] : '\0';
      ++i;
      if (e == 'r')
        out.push_back('\r');
      else if (e == 'n')
        out.push_back('\n');
      else if (e == 't')
        out.push_back('\t');
      else if (e == '\\')
        out.push_back('\\');
      else if (e == 'x' && i + 2 < l.size() && hexDigit(l[i + 1]) >= 0 && hexDigit(l[i + 2]) >= 0) {
        out.push_back(static_cast<char>(hexDigit(l[i + 1]) * 16 + hexDigit(l[i + 2])));
        i += 2;
      } else {
        error = "bad escape in \"" + l + "\"";
        return {};
      }
    }
  }
  return out;
}

// An HTTP answer written as text: the lines up to the first empty one are
// the head, sent with CRLF line ends and ended by an empty line; the rest is
// the body, as written.
inline std::string replyBytes(const std::vector<std::string>& lines) {
  std::size_t blank = 0;
  while (blank < lines.size() && !lines[blank].empty()) ++blank;
  std::string out;
  for (std::size_t i = 0; i < blank; ++i) out += lines[i] + "\r\n";
  out += "\r\n";
  for (std::size_t i = blank + 1; i < lines.size(); ++i) out += lines[i] + "\n";
  return out;
}

}  // namespace detail

// Reads a case file; on failure returns nullopt with `error` set to
// "path:line: what".
inline std::optional<CaseFile> ReadCase(const std::string& path, const std::string& name,
                                        std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot read";
    return std::nullopt;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  const std::vector<std::string> lines = detail::splitLines(ss.str());

  static const RE2 header(
      R"(\[(file|playlist|reply|env|command|stdout|stderr|exit)(?: ([^\] ]+))?(?: (raw))?\])");
  const auto isHeader = [](const std::string& l) { return RE2::FullMatch(l, header); };
  CaseFile c;
  c.name = name;
  c.path = path;
  bool haveCommand = false;
  std::size_t i = 0;
  while (i < lines.size() && !isHeader(lines[i])) ++i;  // the description
  while (i < lines.size()) {
    std::string kind, arg, rawWord;
    RE2::FullMatch(lines[i], header, &kind, &arg, &rawWord);
    const bool raw = !rawWord.empty();
    const std::size_t headerLine = i + 1;
    std::vector<std::string> body;
    for (++i; i < lines.size() && !isHeader(lines[i]); ++i) body.push_back(lines[i]);
    while (!body.empty() && body.back().empty()) body.pop_back();
    const auto fail = [&](const std::string& what) {
      error = path + ":" + std::to_string(headerLine) + ": " + what;
      return std::nullopt;
    };
    const bool needsArg = kind == "file" || kind == "reply";
    if (!needsArg && (raw || arg == "raw")) return fail("only [file] and [reply] can be raw");
    if (needsArg != !arg.empty()) {
      return fail(needsArg ? "[" + kind + "] needs a name" : "[" + kind + "] takes no name");
    }
    std::string content;
    if (raw) {
      std::string bad;
      content = detail::decodeRaw(body, bad);
      if (!bad.empty()) return fail(bad);
    }
    if (kind == "file" || kind == "playlist") {
      c.files.emplace_back(kind == "playlist" ? "playlist.m3u" : arg,
                           raw ? content : detail::joinLines(body));
    } else if (kind == "reply") {
      c.replies.emplace_back(arg, raw ? content : detail::replyBytes(body));
    } else if (kind == "env") {
      for (const auto& l : body) {
        const std::size_t eq = l.find('=');
        if (eq == std::string::npos || eq == 0) return fail("not NAME=value: \"" + l + "\"");
        c.env.emplace_back(l.substr(0, eq), l.substr(eq + 1));
      }
    } else if (kind == "command") {
      if (body.size() > 1) return fail("[command] is one line");
      c.command = body.empty() ? "" : body[0];
      haveCommand = true;
    } else if (kind == "stdout") {
      c.out = detail::joinLines(body);
    } else if (kind == "stderr") {
      c.err = detail::joinLines(body);
    } else if (kind == "exit") {
      if (body.size() != 1 || !RE2::FullMatch(body[0], "[0-9]{1,3}")) {
        return fail("[exit] is one number");
      }
      c.exit = std::stoi(body[0]);
    }
  }
  if (!haveCommand) {
    error = path + ": no [command]";
    return std::nullopt;
  }
  return c;
}

// Splits the [command] line into words at blanks; '...' and "..." quote
// (blanks included, no escapes), and quoted parts join the word they touch.
inline std::optional<std::vector<std::string>> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char ch = line[i];
    if (ch == ' ' || ch == '\t') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else if (ch == '\'' || ch == '"') {
      const std::size_t close = line.find(ch, i + 1);
      if (close == std::string::npos) return std::nullopt;
      word += line.substr(i + 1, close - i - 1);
      inWord = true;
      i = close;
    } else {
      word.push_back(ch);
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

// Fills in %PORT, %REFUSED, %DIR and %MD5(text) (the MD5 of the text after
// its own placeholders are filled in; the text runs to the first ')').
inline std::string Expand(const std::string& text, const Values& v) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const std::string_view rest = std::string_view(text).substr(i);
    if (rest.substr(0, 5) == "%PORT") {
      out += std::to_string(v.port);
      i += 5;
    } else if (rest.substr(0, 8) == "%REFUSED") {
      out += std::to_string(v.refused);
      i += 8;
    } else if (rest.substr(0, 4) == "%DIR") {
      out += v.dir;
      i += 4;
    } else if (rest.substr(0, 5) == "%MD5(" && rest.find(')') != std::string_view::npos) {
      const std::size_t close = rest.find(')');
      out += utils::Md5str(Expand(std::string(rest.substr(5, close - 5)), v));
      i += close + 1;
    } else {
      out.push_back(text[i]);
      ++i;
    }
  }
  return out;
}

// Replaces what changes from run to run in the program's output: the time
// at the start of a logged line (%TIME), elapsed times (elapsedTime=%ELAPSED),
// check times in reports ("checkedAt":%EPOCH, but not a zero one) and the
// connect time in libcurl's messages (after %MS ms).
inline std::string Mask(const std::string& text) {
  static const RE2 time(R"(^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} )");
  static const RE2 elapsed(R"(elapsedTime=[0-9]+\.[0-9]{2}s)");
  static const RE2 epoch(R"("checkedAt":[1-9][0-9]*)");
  static const RE2 connect(R"( after [0-9]+ ms)");
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    const bool ended = nl != std::string::npos;
    if (!ended) nl = text.size();
    std::string line = text.substr(at, nl - at);
    RE2::Replace(&line, time, "%TIME ");
    RE2::GlobalReplace(&line, elapsed, "elapsedTime=%ELAPSED");
    RE2::GlobalReplace(&line, epoch, "\"checkedAt\":%EPOCH");
    RE2::GlobalReplace(&line, connect, " after %MS ms");
    out += line;
    if (ended) out.push_back('\n');
    at = nl + 1;
  }
  return out;
}

// Gives back the placeholders for the values of this run, so that an output
// can be pasted into a case file.
inline std::string Unexpand(std::string text, const Values& v) {
  if (!v.dir.empty()) {
    for (std::size_t at = text.find(v.dir); at != std::string::npos; at = text.find(v.dir, at)) {
      text.replace(at, v.dir.size(), "%DIR");
    }
  }
  // ":PORT" and " port PORT" (libcurl's wording), not followed by a digit
  const auto port = [&](int number, const std::string& name) {
    for (const std::string lead : {":", " port "}) {
      const std::string from = lead + std::to_string(number);
      for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
        const std::size_t end = at + from.size();
        if (end < text.size() && text[end] >= '0' && text[end] <= '9') {
          at = end;
          continue;
        }
        text.replace(at, from.size(), lead + name);
        at += lead.size() + name.size();
      }
    }
  };
  port(v.port, "%PORT");
  port(v.refused, "%REFUSED");
  return text;
}

namespace detail {

inline std::string position(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3zu", n);
  return buf;
}

inline std::string withPosition(const std::string& line, std::size_t n) {
  std::string out = line;
  for (std::size_t at = out.find("%N"); at != std::string::npos; at = out.find("%N", at)) {
    out.replace(at, 2, position(n));
  }
  return out;
}

// A line diff of `want` against `got`: "  " same, "- " only wanted,
// "+ " only got.
inline std::string diff(const std::vector<std::string>& want, const std::vector<std::string>& got) {
  const std::size_t n = want.size(), m = got.size();
  if (n * m > 4'000'000) {
    return "(too long for a diff)\n--- expected\n" + joinLines(want) + "--- actual\n" +
           joinLines(got);
  }
  // lcs[i][j]: longest common subsequence of want[i..] and got[j..]
  std::vector<std::vector<std::size_t>> lcs(n + 1, std::vector<std::size_t>(m + 1, 0));
  for (std::size_t i = n; i-- > 0;)
    for (std::size_t j = m; j-- > 0;)
      lcs[i][j] =
          want[i] == got[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
  std::string out;
  std::size_t i = 0, j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && want[i] == got[j]) {
      out += "  " + want[i++] + "\n";
      ++j;
    } else if (i < n && (j == m || lcs[i + 1][j] >= lcs[i][j + 1])) {
      out += "- " + want[i++] + "\n";
    } else {
      out += "+ " + got[j++] + "\n";
    }
  }
  return out;
}

}  // namespace detail

// Compares an output (already masked) with the expected text (already
// expanded). In the expected text a stretch between a line "%ANYORDER n" and
// a line "%END" is made of groups of n lines that may come in any order; in a
// group, %N stands for its place in the output, printed as 001, 002, ...
// Returns "" when they agree, else a diff.
inline std::string Compare(const std::string& want, const std::string& got) {
  const std::vector<std::string> wantLines = detail::splitLines(want);
  const std::vector<std::string> gotLines = detail::splitLines(got);
  static const RE2 anyOrder(R"(%ANYORDER ([1-9][0-9]*))");
  std::vector<std::string> flat;  // the expected lines, put in the order of the output
  for (std::size_t i = 0; i < wantLines.size(); ++i) {
    std::size_t size = 0;
    if (!RE2::FullMatch(wantLines[i], anyOrder, &size)) {
      flat.push_back(wantLines[i]);
      continue;
    }
    std::vector<std::vector<std::string>> groups;
    std::size_t j = i + 1;
    for (; j < wantLines.size() && wantLines[j] != "%END"; j += size) {
      if (j + size > wantLines.size()) return "the expected text has a broken %ANYORDER stretch\n";
      groups.emplace_back(wantLines.begin() + static_cast<std::ptrdiff_t>(j),
                          wantLines.begin() + static_cast<std::ptrdiff_t>(j + size));
    }
    if (j >= wantLines.size()) return "the expected text has %ANYORDER without %END\n";
    // The output's groups at this place, each matched to an expected group.
    std::vector<bool> used(groups.size(), false);
    std::vector<std::optional<std::size_t>> match(groups.size());
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const std::size_t from = flat.size() + g * size;
      for (std::size_t k = 0; k < groups.size() && from + size <= gotLines.size(); ++k) {
        if (used[k]) continue;
        bool same = true;
        for (std::size_t l = 0; l < size && same; ++l) {
          same = detail::withPosition(groups[k][l], g + 1) == gotLines[from + l];
        }
        if (same) {
          used[k] = true;
          match[g] = k;
          break;
        }
      }
    }
    // Unmatched places take the unmatched groups in their written order.
    std::size_t next = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      if (!match[g]) {
        while (used[next]) ++next;
        used[next] = true;
        match[g] = next;
      }
    }
    for (std::size_t g = 0; g < groups.size(); ++g) {
      for (const auto& l : groups[*match[g]]) flat.push_back(detail::withPosition(l, g + 1));
    }
    i = j;  // the %END line
  }
  std::string expected = detail::joinLines(flat);
  if (expected == got) return "";
  std::string out = detail::diff(flat, gotLines);
  if (!got.empty() && got.back() != '\n') out += "(the output does not end with a line feed)\n";
  return out;
}

}  // namespace chanvet::e2e
