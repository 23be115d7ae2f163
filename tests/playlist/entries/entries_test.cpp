// The entry records of a parse with entries: one per #EXTINF line, with its
// place in the text, what it made and its texts; and the playlist itself the
// same as a plain parse makes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "playlist/entries.hpp"
#include "playlist/playlist.hpp"

namespace {

using chanvet::playlist::Entry;
using chanvet::playlist::EntryKind;
using chanvet::playlist::EntryTable;
using chanvet::playlist::ParseWithEntries;
using chanvet::playlist::Playlist;

// Turns the kind into a word so that a failed comparison reads as text. The switch has no default,
// which lets a compiler warn when an enumerator is added without a name here; the return after it
// serves values outside the enumeration.
const char* kindName(EntryKind k) {
  switch (k) {
    case EntryKind::Channel: return "channel";
    case EntryKind::Repeat: return "repeat";
    case EntryKind::NoUrl: return "no-url";
    case EntryKind::UnsupportedScheme: return "unsupported-scheme";
    case EntryKind::NotAUrl: return "not-a-url";
  }
  return "?";
}

// An entry as the test writes it down.
struct Want {
  std::uint32_t line;
  std::string kind;
  std::string span;
  std::string title;
  std::string group;
  std::string url;
  // Position in the playlist's channel map. For the other kinds it is not compared, so those cases
  // leave it out and the default stands.
  std::uint32_t channel = 0;   // channel and repeat
  // Not a channel position: the repeat case expects channel 0 and 1 here, for the same first
  // entry.
  std::uint32_t repeatOf = 0;  // repeat
};

struct Case {
  const char* name;
  std::string text;
  std::vector<Want> entries;
};

// Parses one text and compares the records one by one with the expected ones. An ASSERT that fails
// in here returns from this helper alone, so the caller goes on with its next case, and the trace
// names the case that failed.
void expectEntries(const Case& c) {
  SCOPED_TRACE(c.name);
  Playlist pls;
  pls.Content = c.text;
  EntryTable table;
  ParseWithEntries(pls, table);
  // Entries are turned into text by handing the table the playlist's content again, so this view
  // has to be of the same content that was parsed, and pls must stay alive while it is used.
  const std::string_view text = pls.Content;
  // Has to stop the case on a mismatch, since the loop below indexes both lists by the same
  // number.
  ASSERT_EQ(table.Entries.size(), c.entries.size());
  for (std::size_t i = 0; i < c.entries.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const Entry& e = table.Entries[i];
    const Want& w = c.entries[i];
    EXPECT_EQ(e.Line, w.line);
    EXPECT_STREQ(kindName(e.Kind), w.kind.c_str());
    EXPECT_EQ(table.Span(e, text), w.span);
    EXPECT_EQ(table.Text(e.Title, text), w.title);
    EXPECT_EQ(table.Text(e.Group, text), w.group);
    EXPECT_EQ(table.Text(e.Url, text), w.url);
    // The other three kinds made no channel, so there is no position to check and no channel to
    // look up for them.
    if (e.Kind == EntryKind::Channel || e.Kind == EntryKind::Repeat) {
      EXPECT_EQ(e.ChannelIndex, w.channel);
      // Guards the valueAt call below, which would otherwise be given a position past the end of
      // the map.
      ASSERT_LT(e.ChannelIndex, pls.Channels->size());
      // Holds for a repeat as well: it points at the channel that the earlier entry with the same
      // URL made, so the stored URL equals its own.
      EXPECT_EQ(pls.Channels->valueAt(e.ChannelIndex).URL, w.url);
    }
    if (e.Kind == EntryKind::Repeat) {
      EXPECT_EQ(e.RepeatOf, w.repeatOf);
    }
  }
}

TEST(ParseWithEntries, EveryEntryWithWhereItStandsAndWhatItMade) {
  // Some literals are split in two because a hex escape takes in as many hex digits as follow it:
  // "\xBF" directly before "1" would be read as one longer escape.
  const std::vector<Case> cases = {
      {"lines between the tag and the URL belong to the entry",
       "#EXTM3U\n#EXTINF:-1 group-title=\"News\",One\n#EXTVLCOPT:a=b\nhttp://h/1\n",
       {{2, "channel", "#EXTINF:-1 group-title=\"News\",One\n#EXTVLCOPT:a=b\nhttp://h/1\n", "One",
         "News", "http://h/1", 0}}},
      {"the last line without a line break",
       "#EXTINF:0,One\nhttp://h/1",
       {{1, "channel", "#EXTINF:0,One\nhttp://h/1", "One", "", "http://h/1", 0}}},
      {"CRLF kept in the span, trimmed from the texts",
       "#EXTM3U\r\n#EXTINF:-1,One \r\n  http://h/1  \r\n\r\n",
       {{2, "channel", "#EXTINF:-1,One \r\n  http://h/1  \r\n", "One", "", "http://h/1", 0}}},
      {"#EXTGRP names the group of the pending entry",
       "#EXTINF:-1 group-title=\"A\",One\n#EXTGRP:B:more\nhttp://h/1\n",
       {{1, "channel", "#EXTINF:-1 group-title=\"A\",One\n#EXTGRP:B:more\nhttp://h/1\n", "One", "B",
         "http://h/1", 0}}},
      {"a repeated URL maps to the first entry's channel",
       "#EXTINF:-1,One\nhttp://h/1\n#EXTINF:-1,Two\nhttp://h/2\n#EXTINF:-1,Again\nhttp://h/1\n",
       {{1, "channel", "#EXTINF:-1,One\nhttp://h/1\n", "One", "", "http://h/1", 0},
        {3, "channel", "#EXTINF:-1,Two\nhttp://h/2\n", "Two", "", "http://h/2", 1},
        {5, "repeat", "#EXTINF:-1,Again\nhttp://h/1\n", "Again", "", "http://h/1", 0, 1}}},
      {"no URL line before the next entry: its lines up to the last that is not blank",
       "#EXTINF:-1,Lost\n#KODIPROP:x=y\n\n#EXTINF:-1,Kept\nhttp://h/1\n",
       {{1, "no-url", "#EXTINF:-1,Lost\n#KODIPROP:x=y\n", "Lost", "", ""},
        {4, "channel", "#EXTINF:-1,Kept\nhttp://h/1\n", "Kept", "", "http://h/1", 0}}},
      {"no URL line before the end",
       "#EXTINF:-1,Last\n\n",
       {{1, "no-url", "#EXTINF:-1,Last\n", "Last", "", ""}}},
      {"another scheme, then no http line: skipped with the other line as its URL",
       "#EXTINF:-1,Radio\nrtmp://h/live\n#EXTINF:-1,Udp\nudp://@239.0.0.1:1234\n",
       {{1, "unsupported-scheme", "#EXTINF:-1,Radio\nrtmp://h/live\n", "Radio", "",
         "rtmp://h/live"},
        {3, "unsupported-scheme", "#EXTINF:-1,Udp\nudp://@239.0.0.1:1234\n", "Udp", "",
         "udp://@239.0.0.1:1234"}}},
      {"a line that is no URL",
       "#EXTINF:-1,Dark\n[NO PUBLIC STREAM]\n",
       {{1, "not-a-url", "#EXTINF:-1,Dark\n[NO PUBLIC STREAM]\n", "Dark", "",
         "[NO PUBLIC STREAM]"}}},
      {"an http line after another line still makes the channel, as the parse does",
       "#EXTINF:-1,Both\nrtmp://h/a\nhttp://h/b\n",
       {{1, "channel", "#EXTINF:-1,Both\nrtmp://h/a\nhttp://h/b\n", "Both", "", "http://h/b", 0}}},
      {"a title made up from the tvg-id (after the comma only a no-break space)",
       "#EXTINF:-1 tvg-id=\"x.tv\",\u00A0\nhttp://h/1\n",
       {{1, "channel", "#EXTINF:-1 tvg-id=\"x.tv\",\u00A0\nhttp://h/1\n",
         "(канал без названия, tvg-id=x.tv)", "", "http://h/1", 0}}},
      {"a byte order mark in a line: texts without it, the span as it stands",
       "#EXTINF:-1,\xEF\xBB\xBFOne\nhttp://h/\xEF\xBB\xBF"
       "1\n",
       {{1, "channel",
         "#EXTINF:-1,\xEF\xBB\xBFOne\nhttp://h/\xEF\xBB\xBF"
         "1\n",
         "One", "", "http://h/1", 0}}},
      {"URL lines without an entry make none",
       "#EXTM3U\nhttp://h/0\n#EXTINF:-1,One\nhttp://h/1\n",
       {{3, "channel", "#EXTINF:-1,One\nhttp://h/1\n", "One", "", "http://h/1", 0}}},
  };
  for (const auto& c : cases) expectEntries(c);
}

// With entries or without, the playlist records come out the same.
TEST(ParseWithEntries, ThePlaylistIsThatOfAPlainParse) {
  // Between them the texts hold no lines at all, a repeated URL with another group, an entry with
  // another scheme, a final #EXTINF with neither comma nor URL, a byte order mark, CRLF line ends
  // and a last line without a break.
  const std::string texts[] = {
      "",
      "#EXTM3U x-tvg-url=\"a\"\n#EXTINF:-1 tvg-id=\"i\" group-title=\"G\",T\nhttp://h/1\n"
      "#EXTINF:-1,Dup\n#EXTGRP:Other\nhttp://h/1\n#EXTINF:-1,Lost\nrtmp://x\n#EXTINF:-1\n",
      "#EXTINF:-1,\xEF\xBB\xBF"
      "A\r\nhttp://h/a\r\n#EXTINF:-1 group-title=\"B\",B\r\nhttps://h/b",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text);
    Playlist plain;
    plain.Content = text;
    // The plain parse of the same text is the yardstick, so this test needs no expected values
    // written out by hand.
    plain.ParseInPlace();
    Playlist tracked;
    tracked.Content = text;
    EntryTable table;
    ParseWithEntries(tracked, table);
    // Compares whole records, so recording entries may not change the playlist in passing.
    EXPECT_EQ(tracked, plain);
    // channel order is the same too: positions are what the facts go by
    ASSERT_EQ(tracked.Channels->size(), plain.Channels->size());
    for (std::size_t i = 0; i < plain.Channels->size(); ++i)
      EXPECT_EQ(tracked.Channels->keyAt(i), plain.Channels->keyAt(i));
  }
}

// Parses two playlists into one table with no clearing in between, so it is ParseWithEntries
// itself that has to drop the records of the first.
TEST(ParseWithEntries, ATableIsReusedWithoutLeftovers) {
  EntryTable table;
  Playlist a;
  // The first title is just a no-break space, so a title is made up for it. That text does not
  // occur in the content and has to be kept in the table's own Texts; the title B can be taken
  // from the content, which is why one text is expected for two entries.
  a.Content = "#EXTINF:-1,\u00A0\nhttp://h/1\n#EXTINF:-1,B\nhttp://h/2\n";
  ParseWithEntries(a, table);
  ASSERT_EQ(table.Entries.size(), 2u);
  ASSERT_EQ(table.Texts.size(), 1u);
  Playlist b;
  b.Content = "#EXTINF:-1,C\nhttp://h/3\n";
  ParseWithEntries(b, table);
  ASSERT_EQ(table.Entries.size(), 1u);
  // A made-up title left from the first playlist would show up here, as the second one needs none.
  EXPECT_TRUE(table.Texts.empty());
  // The title has to be resolved against the second playlist's content, because that is the text
  // the table now describes.
  EXPECT_EQ(table.Text(table.Entries[0].Title, b.Content), "C");
}

}  // namespace
