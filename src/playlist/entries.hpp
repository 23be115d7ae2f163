// The entries of a parsed playlist as they stand in its text: one record per
// "#EXTINF" line, in source order, with where its lines are, what the parser
// made of it (a channel, a repeat of an earlier channel's URL, or nothing and
// why) and its title, group and URL.
//
// Parsing with entries is asked for on its own (ParseWithEntries); a plain
// parse records nothing. The records hold offsets into the playlist's Content,
// not copies: they are read against that same text, which must stay as it was
// parsed for as long as the table is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "playlist/playlist.hpp"

namespace chanvet::playlist {

// A piece of text: bytes of the content, or, for the few texts that are not
// in it as they stand (a title the parser makes up, a line cleaned of a byte
// order mark), a string kept in the table.
// Sixteen bytes, the flag in the top bit of the offset: every entry holds
// three of them.
struct TextRef {
  std::size_t Offset : 63 = 0;  // in the content, or the index of EntryTable::Texts
  bool Kept : 1 = false;        // in EntryTable::Texts
  std::size_t Size = 0;
};
static_assert(sizeof(TextRef) == 16);

enum class EntryKind : std::uint8_t {
  Channel,            // it made channel ChannelIndex
  Repeat,             // its URL repeats an earlier entry's: same channel
  NoUrl,              // no URL line before the next "#EXTINF" or the end
  UnsupportedScheme,  // its URL line names another scheme (rtmp://, udp://, ...)
  NotAUrl,            // its URL line is no URL at all
};

struct Entry {
  std::uint32_t Line = 0;  // of the "#EXTINF" line, counted from 1
  EntryKind Kind = EntryKind::NoUrl;
  // Channel and Repeat: the channel's position in Channels.
  std::uint32_t ChannelIndex = 0;
  // Repeat: the line of the entry that made the channel.
  std::uint32_t RepeatOf = 0;
  // The bytes of its lines in the content, from the start of the "#EXTINF"
  // line through the line break of its URL line (for an entry without one,
  // of its last line that is not blank). The last line may lack a break when
  // it ends the content.
  std::size_t SpanBegin = 0;
  std::size_t SpanEnd = 0;
  TextRef Title;  // as the channel's title
  TextRef Group;  // the group name; empty without a group
  TextRef Url;    // the URL line, trimmed; empty for NoUrl
};

struct EntryTable {
  std::vector<Entry> Entries;
  std::vector<std::string> Texts;

  std::string_view Text(const TextRef& r, std::string_view content) const {
    if (r.Kept) return Texts[r.Offset];
    return content.substr(r.Offset, r.Size);
  }
  std::string_view Span(const Entry& e, std::string_view content) const {
    return content.substr(e.SpanBegin, e.SpanEnd - e.SpanBegin);
  }
};

class EntryHeaders;

// Parses pls.Content exactly as Playlist::ParseInPlace does and records its
// entries into `out` (cleared first); with `headers`, also what each
// channel's entry asks to be sent, as ParseInPlace(headers) does.
void ParseWithEntries(Playlist& pls, EntryTable& out, EntryHeaders* headers = nullptr);

}  // namespace chanvet::playlist
