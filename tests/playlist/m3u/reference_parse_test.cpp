// The parser against a plain reference that does every step literally:
// replace CRLF, then remove every byte order mark, split at LF, trim, and
// apply the line rules with RE2 for the attributes and the title. Random
// playlists from a small set of lines, line ends and stray marks exercise the
// parser's shortcuts (no normalised copy, marks cut per line).
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "playlist/m3u/reference.hpp"
#include "playlist/playlist.hpp"
#include "utils/utils.hpp"

using chanvet::playlist::Playlist;
using chanvet::utils::Md5str;

namespace {

// Goes through the text once, so bytes brought together by a replacement are not searched again:
// EF EF BB BF BB BF without its inner mark leaves EF BB BF. The search text must not be empty, or
// the loop would never advance.
std::string replaceAll(const std::string& s, const std::string& from, const std::string& to) {
  std::string out;
  std::size_t i = 0;
  for (;;) {
    std::size_t j = s.find(from, i);
    if (j == std::string::npos) break;
    out += s.substr(i, j - i) + to;
    i = j + from.size();
  }
  return out + s.substr(i);
}

// Always returns one piece more than there are separators, so "#EXTGRP:" gives two pieces, the
// second one empty, and "#EXTGRP" gives one.
std::vector<std::string> splitAll(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::size_t i = 0;
  for (;;) {
    std::size_t j = s.find(sep, i);
    if (j == std::string::npos) break;
    out.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  out.push_back(s.substr(i));
  return out;
}

std::string trimSet(const std::string& s, const std::string& set) {
  std::size_t b = s.find_first_not_of(set);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(set) - b + 1);
}

struct RefChannel {
  std::string title, groupId;
  std::map<std::string, std::string> attrs;
  bool operator==(const RefChannel&) const = default;
};

struct RefResult {
  std::map<std::string, std::string> header;
  // Groups are stored as soon as they are named, so this also holds groups of entries that never
  // reached a URL.
  std::map<std::string, std::string> groups;   // id -> name
  std::map<std::string, RefChannel> channels;  // url -> channel
  bool operator==(const RefResult&) const = default;
};

RefResult referenceParse(const std::string& content) {
  RefResult r;
  // CRLF is replaced first and the marks go second. A CR, mark, LF sequence therefore leaves a CR
  // before the LF, which the trimming of each line takes off.
  std::string text = replaceAll(replaceAll(content, "\r\n", "\n"), "\xEF\xBB\xBF", "");
  bool pending = false;
  RefChannel ch;
  for (const std::string& raw : splitAll(text, '\n')) {
    // The set has no form feed, so a line ending in ",\f" keeps it and reaches the title rule with
    // text after the comma.
    std::string line = trimSet(raw, " \t\r\n");
    auto begins = [&](const char* p) { return line.rfind(p, 0) == 0; };
    // A bare header line is skipped and keeps the attributes found earlier, while one with any
    // further text replaces the map, even with an empty one.
    if (line.empty() || line == "#EXTM3U") continue;
    if (begins("#EXTM3U")) {
      r.header = m3utest::re2Attributes(line, true);
    } else if (begins("#EXTINF")) {
      // A new entry line overwrites one that is still pending, so neither its title nor its group
      // carries over. The test is on the prefix only, which makes "#EXTINFO" an entry line too.
      ch = RefChannel{};
      ch.attrs = m3utest::re2Attributes(line, true);
      ch.title = m3utest::re2Title(line, true);
      if (ch.title.empty()) {
        auto id = ch.attrs.find("tvg-id");
        ch.title = id != ch.attrs.end() ? "(канал без названия, tvg-id=" + id->second + ")"
                                        : "(канал без названия, tvg-id неизвестен)";
      }
      auto g = ch.attrs.find("group-title");
      if (g != ch.attrs.end()) {
        ch.groupId = Md5str(g->second);
        r.groups[ch.groupId] = g->second;
      }
      pending = true;
    } else if (pending && begins("#EXTGRP")) {
      std::vector<std::string> pieces = splitAll(line, ':');
      // Without a colon there is no name, and the entry keeps the group it had.
      if (pieces.size() < 2) continue;
      std::string name = trimSet(pieces[1], " ");
      ch.groupId = Md5str(name);
      r.groups[ch.groupId] = name;
    } else if (pending && begins("http")) {
      // The last entry for a URL wins. After it nothing is pending, so further URL and group lines
      // are passed over until the next entry line.
      r.channels[line] = ch;
      ch = RefChannel{};
      pending = false;
    }
  }
  return r;
}

// Brings the parser's result into the reference's shape. Channels are keyed by URL here, so the
// hashed key is checked on the way, as it would otherwise be lost.
RefResult fromParser(const Playlist& p) {
  RefResult r;
  for (const auto& [k, v] : *p.Attributes) r.header[std::string(k)] = std::string(v);
  for (const auto& [id, g] : *p.Groups) r.groups[id] = g.Name;
  for (const auto& [id, ch] : *p.Channels) {
    EXPECT_EQ(id, Md5str(ch.URL));
    RefChannel c{ch.Title, ch.GroupId, {}};
    for (const auto& [k, v] : *ch.Attributes) c.attrs[std::string(k)] = std::string(v);
    r.channels[ch.URL] = c;
  }
  return r;
}

TEST(ReferenceParse, RandomPlaylistsAgree) {
  static const std::vector<std::string> lines = {
      "#EXTM3U",
      "#EXTM3U url-tvg=\"http://e/g.xml\"",
      "#EXTM3U a=\"1\" a=\"2\"",
      "#EXTINF:-1 tvg-id=\"1\" group-title=\"News\",News One",
      "#EXTINF:-1 tvg-id=\"2\" tvg-name=\"A, B\",Two",
      "#EXTINF:-1 tvg-id=\"3\",\f",
      "#EXTINF:-1 group-title=\" Sport\",",
      "#EXTINF:-1",
      "#EXTINF:-1 group-title=\"\",'quoted' tail",
      "#EXTINFO x=\"y\"",
      "#EXTGRP:Movies:Action",
      "#EXTGRP: Sport",
      "#EXTGRP",
      "#EXTGRP:",
      "http://a/1",
      "http://a/2?x=1&y=2",
      "https://b/1",
      "HTTP://c/1",
      "rtmp://d/1",
      "# comment",
      "",
      "  \t ",
      "\xEF\xBB\xBF",
  };
  // Repeated items raise the odds of the common endings. A lone "\r" ends no line, so it glues two
  // of the picked lines into one.
  static const std::vector<std::string> ends = {
      "\n",   "\n", "\n", "\r\n", "\r\n", "\r", "\r\r\n", "\r\xEF\xBB\xBF\n", "\xEF\xBB\xBF\n",
      " \t\n"};
  std::mt19937 rng(424242);
  auto pick = [&](std::size_t n) {
    // Gives 0 to n - 1, so n must be at least 1.
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng);
  };
  int channels = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string content;
    // Between 0 and 13 lines, so the empty playlist is covered as well.
    const std::size_t n = pick(14);
    for (std::size_t i = 0; i < n; ++i) {
      std::string line = lines[pick(lines.size())];
      // now and then a mark (or half of one) inside the line, or blanks around it
      if (!line.empty() && pick(6) == 0) {
        const char* marks[] = {"\xEF\xBB\xBF", "\xEF\xBB", "\xEF\xEF\xBB\xBF\xBB\xBF"};
        // The position may also be the very end of the line. The third mark is nested, so removing
        // the inner one leaves a whole mark that has to stay.
        line.insert(pick(line.size() + 1), marks[pick(3)]);
      }
      if (pick(8) == 0) line = " \t" + line;
      // Every line but the last gets an ending; the last gets one about half the time, so texts
      // that stop without a line end are tried too.
      content += line + (i + 1 < n || pick(2) ? ends[pick(ends.size())] : "");
    }
    Playlist p;
    p.Content = content;
    p.ParseInPlace();
    RefResult want = referenceParse(content);
    channels += static_cast<int>(want.channels.size());
    // Stops at the first difference and prints the content with its control bytes as hex, ready to
    // be turned into a table row.
    ASSERT_EQ(fromParser(p), want) << "content: " << m3utest::show(content);
  }
  EXPECT_GT(channels, 800);  // the rounds commit channels, not only drop entries
}

}  // namespace
