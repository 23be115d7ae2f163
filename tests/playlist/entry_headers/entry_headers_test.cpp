// The headers entries ask for, as the parser records them beside the
// channels: each syntax, the URL suffix, precedence, what is left out, and
// that the channels themselves come out as a plain parse makes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "playlist/entry_headers.hpp"
#include "playlist/playlist.hpp"
#include "utils/utils.hpp"

namespace {

using chanvet::playlist::EntryHeaders;
using chanvet::playlist::Playlist;

struct Parsed {
  Playlist Plain;  // parsed without headers
  Playlist WithHeaders;
  EntryHeaders Headers;
};

Parsed parse(const std::string& text) {
  Parsed p;
  p.Plain.Content = text;
  p.Plain.ParseInPlace();
  p.WithHeaders.Content = text;
  p.WithHeaders.ParseInPlace(&p.Headers);
  return p;
}

// The lines and the URL sent for the channel stored under `url`.
struct Sent {
  std::string Lines;
  std::string Url;
};

Sent sentFor(const Parsed& p, const std::string& url) {
  const auto& map = *p.WithHeaders.Channels;
  for (std::size_t i = 0; i < map.size(); ++i) {
    if (map.valueAt(i).URL != url) continue;
    const EntryHeaders::Request r = p.Headers.At(i);
    return {std::string(r.Lines), url.substr(0, r.UrlLength)};
  }
  ADD_FAILURE() << "no channel " << url;
  return {};
}

struct Case {
  const char* name;
  std::string entry;  // the lines between #EXTINF and the URL
  std::string url;    // the URL line
  std::string lines;  // the header lines recorded
  std::string sent;   // the URL sent
};

TEST(EntryHeaders, EachSyntax) {
  const std::vector<Case> cases = {
      {"vlc options",
       "#EXTVLCOPT:http-user-agent=VLC/3.0.20 LibVLC/3.0.20\n"
       "#EXTVLCOPT:http-referrer=http://ref.example/page\n"
       "#EXTVLCOPT:http-origin=http://origin.example\n",
       "http://a/1",
       "User-Agent: VLC/3.0.20 LibVLC/3.0.20\nReferer: http://ref.example/page\n"
       "Origin: http://origin.example\n",
       "http://a/1"},
      {"vlc referer spelling, quotes, other options",
       "#EXTVLCOPT:http-referer=\"http://r/\"\n"
       "#EXTVLCOPT:network-caching=1000\n",
       "http://a/2", "Referer: http://r/\n", "http://a/2"},
      {"kodi stream headers",
       "#KODIPROP:inputstream.adaptive.stream_headers=User-Agent=Kodi%2F20"
       "&Referer=http%3A%2F%2Fk.example%2F&X-Token=a%26b+c\n",
       "http://a/3", "User-Agent: Kodi/20\nReferer: http://k.example/\nX-Token: a&b+c\n",
       "http://a/3"},
      {"kodi manifest headers, other props",
       "#KODIPROP:inputstream=inputstream.adaptive\n"
       "#KODIPROP:inputstream.adaptive.manifest_headers=Origin=http://o\n",
       "http://a/4", "Origin: http://o\n", "http://a/4"},
      {"exthttp", "#EXTHTTP:{\"User-Agent\":\"Json/1\",\"Cookie\":\"k=v\",\"n\":5}\n", "http://a/5",
       "User-Agent: Json/1\nCookie: k=v\n", "http://a/5"},
      {"exthttp not an object", "#EXTHTTP:[\"User-Agent\"]\n#EXTHTTP:{broken\n", "http://a/6", "",
       "http://a/6"},
      {"pipe suffix", "", "http://a/7.ts|User-Agent=VLC%2F3.0.20&Referer=http://p.example/",
       "User-Agent: VLC/3.0.20\nReferer: http://p.example/\n", "http://a/7.ts"},
      {"pipe suffix, blanks before it, nothing valid", "",
       "http://a/8.ts  |junk&=x&!verifypeer=false", "", "http://a/8.ts"},
      {"later lines win, the suffix last",
       "#EXTVLCOPT:http-user-agent=first\n"
       "#EXTHTTP:{\"user-agent\":\"second\",\"X-A\":\"1\"}\n",
       "http://a/9|User-Agent=third", "User-Agent: third\nX-A: 1\n", "http://a/9"},
      {"injection and reserved names left out",
       "#EXTHTTP:{\"X-Evil\":\"a\\r\\nInjected: yes\",\"Range\":\"bytes=0-\",\"Bad Name\":\"v\"}\n",
       "http://a/10|X-Bad=a%0D%0AInjected:%20yes&Host=evil&accept-encoding=gzip&X-Empty=&X-Ok=1",
       "X-Ok: 1\n", "http://a/10"},
      {"group lines between do not stop it", "#EXTGRP:News\n#EXTVLCOPT:http-origin=http://g\n",
       "http://a/11", "Origin: http://g\n", "http://a/11"},
  };

  std::string text = "#EXTM3U\n";
  for (const auto& c : cases)
    text += "#EXTINF:-1," + std::string(c.name) + "\n" + c.entry + c.url + "\n";
  const Parsed p = parse(text);
  ASSERT_EQ(p.WithHeaders.Channels->size(), cases.size());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Sent s = sentFor(p, c.url);
    EXPECT_EQ(s.Lines, c.lines);
    EXPECT_EQ(s.Url, c.sent);
  }
  // The channels, their ids (the MD5 of the URL with its suffix) and the
  // record as a whole are those of a plain parse.
  EXPECT_EQ(p.WithHeaders, p.Plain);
  const auto& suffixed = *p.WithHeaders.Channels->find(
      chanvet::utils::Md5str("http://a/7.ts|User-Agent=VLC%2F3.0.20&Referer=http://p.example/"));
  EXPECT_EQ(suffixed.URL, "http://a/7.ts|User-Agent=VLC%2F3.0.20&Referer=http://p.example/");
}

// Only the lines between an entry's #EXTINF and its URL count: nothing before
// the #EXTINF, nothing of an entry dropped for want of a URL, and a channel
// stored again under the same URL takes the later entry's headers.
TEST(EntryHeaders, OnlyTheLinesOfTheCommittedEntry) {
  const Parsed p = parse(
      "#EXTM3U\n"
      "#EXTVLCOPT:http-user-agent=before-extinf\n"
      "#EXTINF:-1,one\n"
      "http://h/one\n"
      "#EXTINF:-1,dropped\n"
      "#EXTVLCOPT:http-user-agent=dropped\n"
      "#EXTINF:-1,two\n"
      "http://h/two\n"
      "#EXTVLCOPT:http-user-agent=after-url\n"
      "#EXTINF:-1,dup first\n"
      "#EXTVLCOPT:http-referrer=http://first/\n"
      "http://h/dup\n"
      "#EXTINF:-1,dup second\n"
      "#EXTVLCOPT:http-origin=http://second\n"
      "http://h/dup\n"
      "#EXTINF:-1,dup emptied\n"
      "#EXTVLCOPT:http-origin=http://x\n"
      "http://h/gone|X-A=1\n"
      "#EXTINF:-1,dup emptied again\n"
      "http://h/gone|X-A=1\n"
      "#EXTINF:-1,cleared\n"
      "#EXTVLCOPT:http-origin=http://x\n"
      "http://h/cleared\n"
      "#EXTINF:-1,cleared again\n"
      "http://h/cleared\n");
  EXPECT_EQ(sentFor(p, "http://h/one").Lines, "");
  EXPECT_EQ(sentFor(p, "http://h/two").Lines, "");
  EXPECT_EQ(sentFor(p, "http://h/dup").Lines, "Origin: http://second\n");
  EXPECT_EQ(sentFor(p, "http://h/gone|X-A=1").Lines, "X-A: 1\n");
  EXPECT_EQ(sentFor(p, "http://h/cleared").Lines, "");
  EXPECT_EQ(p.Headers.size(), 2u);
  EXPECT_EQ(p.WithHeaders, p.Plain);
}

TEST(EntryHeaders, TextPerEntryIsBounded) {
  std::string entry;
  for (int i = 0; i < 200; ++i)
    entry += "#EXTHTTP:{\"X-H" + std::to_string(i) + "\":\"" + std::string(100, 'v') + "\"}\n";
  const Parsed p = parse("#EXTM3U\n#EXTINF:-1,big\n" + entry + "http://h/big\n");
  const Sent s = sentFor(p, "http://h/big");
  EXPECT_LE(s.Lines.size(), chanvet::playlist::kMaxEntryHeaderBytes);
  EXPECT_GT(s.Lines.size(), chanvet::playlist::kMaxEntryHeaderBytes / 2);
  EXPECT_EQ(s.Lines.back(), '\n');
}

TEST(EntryHeaders, PercentDecoding) {
  using chanvet::playlist::detail::percentDecode;
  EXPECT_EQ(percentDecode("a%2Fb%2fc"), "a/b/c");
  EXPECT_EQ(percentDecode("100%"), "100%");
  EXPECT_EQ(percentDecode("%4"), "%4");
  EXPECT_EQ(percentDecode("%zz%41"), "%zzA");
  EXPECT_EQ(percentDecode("a+b"), "a+b");
}

}  // namespace
