// The records of a playlist, its channels and its groups.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "playlist/attrmap.hpp"
#include "playlist/id_string.hpp"
#include "playlist/recordmap.hpp"
#include "playlist/tag_list.hpp"

namespace chanvet::playlist {

struct Channel {
  IdString Id;
  std::string Title;
  std::string URL;
  IdString GroupId;
  std::optional<AttrMap> Attributes;
  std::int64_t Status = 0;
  bool IsOnline = false;
  std::string Error;
  std::string ContentType;
  std::optional<TagList> Tags;
  std::int64_t CheckedAt = 0;

  bool operator==(const Channel&) const = default;
};

struct Group {
  std::string Id;
  std::string Name;
  std::optional<AttrMap> Attributes;  // never filled by the parser

  bool operator==(const Group&) const = default;
};

using ChannelMap = RecordMap<Channel>;
class EntryHeaders;
using GroupMap = RecordMap<Group>;

struct Playlist {
  std::string Code;
  std::string Name;
  std::string Description;
  std::string Url;
  std::string Source;
  std::string Content;
  bool IsOnline = false;
  std::optional<AttrMap> Attributes;
  std::optional<GroupMap> Groups;
  std::optional<ChannelMap> Channels;
  std::int64_t OnlineCount = 0;
  std::int64_t OfflineCount = 0;
  std::int64_t CheckedAt = 0;

  bool operator==(const Playlist&) const = default;

  // Parses Content as extended M3U into Attributes, Groups and Channels (each
  // replaced by a new map) and returns a copy of the record.
  Playlist Parse();
  // Parses in place, without the copy; Parse() is this plus the copy.
  void ParseInPlace();
  // Parses in place and, when `headers` is set, fills it (cleared first) with
  // the request headers each channel's entry asks for (entry_headers.hpp).
  void ParseInPlace(EntryHeaders* headers);
};

}  // namespace chanvet::playlist
