// The extended M3U parser: header attributes, groups and channels from the
// playlist text in one pass over views into the content.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "playlist/entries.hpp"
#include "playlist/entry_headers.hpp"
#include "playlist/m3u_internal.hpp"
#include "playlist/m3u_scan.hpp"
#include "playlist/playlist.hpp"
#include "utils/text.hpp"
#include "utils/utils.hpp"

namespace chanvet::playlist {

namespace {

constexpr std::string_view kNoNameWithId = "(канал без названия, tvg-id=";
constexpr std::string_view kNoNameNoId = "(канал без названия, tvg-id неизвестен)";

// Upper bound of the number of channels: every committed channel needs its
// own "#EXTINF" line. Only used to size the channel map once.
std::size_t countEntries(std::string_view content) {
  static constexpr std::string_view kTag = "#EXTINF";
  std::size_t n = 0;
  const char* p = content.data();
  const char* end = p + content.size();
  // memchr for '#' then a compare beats memmem here: '#' is rare outside tags.
  // Only a "#EXTINF" at the start of a line (blanks before it allowed) counts,
  // so text made of nothing but the tag cannot reserve dozens of times its size.
  while (p < end) {
    const void* hit = std::memchr(p, '#', static_cast<std::size_t>(end - p));
    if (!hit) break;
    p = static_cast<const char*>(hit);
    if (static_cast<std::size_t>(end - p) < kTag.size()) break;
    if (std::memcmp(p, kTag.data(), kTag.size()) == 0) {
      const char* q = p;
      while (q > content.data() && (q[-1] == ' ' || q[-1] == '\t')) --q;
      if (q == content.data() || q[-1] == '\n' || q[-1] == '\r') ++n;
      p += kTag.size();
    } else {
      ++p;
    }
  }
  return n;
}

// "scheme://" at the start of `line`, the scheme as RFC 3986 spells one.
bool startsWithScheme(std::string_view line) {
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (line.empty() || !alpha(line[0])) return false;
  std::size_t i = 1;
  while (i < line.size() && (alpha(line[i]) || (line[i] >= '0' && line[i] <= '9') ||
                             line[i] == '+' || line[i] == '-' || line[i] == '.'))
    ++i;
  return line.substr(i).starts_with("://");
}

// One parse. The pending entry lives here, so nothing of one parse can leak
// into the next one. With Track, every "#EXTINF" entry is also recorded into
// an EntryTable; without it, the parse does nothing more than it needs.
template <bool Track>
class Parser {
 public:
  // With `headers`, also records what each channel's entry asks to be sent.
  Parser(Playlist& pls, EntryHeaders* headers, EntryTable* out)
      : pls_(pls), headers_(headers), out_(out) {}

  void run() {
    // The channels waiting for their ids get them and are indexed however the
    // parse ends (neither allocates).
    struct StoreBatch {
      Parser& parser;
      ~StoreBatch() { parser.storeBatch(); }
    } store{*this};
    const std::string_view content = pls_.Content;
    const std::size_t entries = countEntries(content);
    pls_.Channels->reserve(entries);
    if constexpr (Track) {
      content_ = content;
      out_->Entries.clear();
      out_->Texts.clear();
      out_->Entries.reserve(entries);
    }
    resetPending();
    m3u::LineReader lines(content);
    std::string_view line;
    while (lines.next(line)) {
      if constexpr (Track) {
        ++lineNo_;
        lineBegin_ = lineEnd_;
        lineEnd_ = lines.position();
      }
      if (line.empty()) continue;
      if (line[0] == 'h') {
        if (pending_ && line.starts_with("http")) {
          commit(line);
        } else if constexpr (Track) {
          if (pending_) otherLine(line);
        }
        continue;
      }
      if (line[0] != '#') {
        if constexpr (Track) {
          if (pending_) otherLine(line);
        }
        continue;
      }
      if (line.starts_with("#EXTM3U")) {
        if (line.size() > 7) {
          attrs_.collect(line);
          attrs_.fill(*pls_.Attributes);
        }
      } else if (line.starts_with("#EXTINF")) {
        if constexpr (Track) {
          if (pending_) dropPending();
          track_ = Tracked{};
          track_.Line = lineNo_;
          track_.Begin = lineBegin_;
        }
        entry(line);
      } else if (pending_ && line.starts_with("#EXTGRP")) {
        groupLine(line);
      } else if (headers_ != nullptr && pending_) {
        headerLines_.Line(line);
      }
      if constexpr (Track) {
        if (pending_) track_.LastEnd = lineEnd_;
      }
    }
    // An entry still pending here has no URL line and is dropped.
    if constexpr (Track) {
      if (pending_) dropPending();
    }
  }

 private:
  // Empties the pending record. Only the fields the parser sets need it: the
  // others are never written, and moving the record out leaves them empty.
  void resetPending() {
    ch_.Id.clear();
    ch_.Title.clear();
    ch_.URL.clear();
    ch_.GroupId.clear();
    ch_.Attributes.emplace();
    pending_ = false;
  }

  void entry(std::string_view line) {
    attrs_.collect(line);
    attrs_.fill(ch_.Attributes.emplace());  // sized to fit

    // Fresh strings are allocated to fit; assign() into an empty one would
    // round short texts up to 30 bytes.
    std::string_view title = m3u::titleOf(line);
    if (!title.empty()) {
      ch_.Title = std::string(title);
      if constexpr (Track) track_.Title = ref(title);
    } else {
      if (auto id = attrs_.find("tvg-id")) {
        std::string t;
        t.reserve(kNoNameWithId.size() + id->size() + 1);
        t.append(kNoNameWithId).append(*id).push_back(')');
        ch_.Title = std::move(t);
      } else {
        ch_.Title = std::string(kNoNameNoId);
      }
      if constexpr (Track) track_.Title = keep(ch_.Title);
    }

    // A new entry starts without a group: a group of a dropped entry does not
    // carry over (it stays in Groups, though).
    if (auto name = attrs_.find("group-title")) {
      ch_.GroupId = groupId(*name);
      if constexpr (Track) track_.Group = ref(*name);
    } else {
      ch_.GroupId.clear();
    }
    if (headers_ != nullptr) headerLines_.Clear();
    pending_ = true;
  }

  // "#EXTGRP:name[:more]". A line without ':' names no group and is skipped.
  void groupLine(std::string_view line) {
    const std::size_t c1 = line.find(':');
    if (c1 == std::string_view::npos) return;
    std::string_view name = line.substr(c1 + 1);
    name = utils::TrimSpaces(name.substr(0, name.find(':')));
    ch_.GroupId = groupId(name);
    if constexpr (Track) track_.Group = ref(name);
  }

  void commit(std::string_view url) {
    ch_.URL = std::string(url);
    if (!Track && headers_ == nullptr) {
      // Nothing needs the record's place: its id is computed along with
      // those of the next few channels, and the index is looked up later.
      pls_.Channels->Append(std::move(ch_));
      if (++batched_ == kBatch) storeBatch();
      resetPending();
      return;
    }
    char id[32];
    utils::Md5Hex(url, id);
    const std::string_view key(id, sizeof id);
    ch_.Id.assign(id, sizeof id);
    [[maybe_unused]] const std::size_t before = pls_.Channels->size();
    Channel& stored = pls_.Channels->insert_or_assign(key, std::move(ch_));
    const auto index = static_cast<std::size_t>(&stored - &pls_.Channels->valueAt(0));
    if (headers_ != nullptr) {
      const std::size_t urlLength = headerLines_.Url(url);
      headers_->Set(index, headerLines_.Lines(), urlLength);
    }
    if constexpr (Track) {
      Entry e = pendingEntry();
      e.ChannelIndex = static_cast<std::uint32_t>(index);
      if (pls_.Channels->size() == before) {
        e.Kind = EntryKind::Repeat;
        e.RepeatOf = firstLines_[index];
      } else {
        e.Kind = EntryKind::Channel;
        firstLines_.push_back(track_.Line);
      }
      e.SpanEnd = lineEnd_;
      e.Url = ref(url);
      out_->Entries.push_back(e);
    }
    resetPending();
  }

  // Gives the channels appended since the last batch their ids and indexes
  // them, in order.
  void storeBatch() {
    ChannelMap& map = *pls_.Channels;
    const std::size_t first = map.size() - batched_;
    std::string_view urls[kBatch];
    char ids[kBatch * 32];
    for (std::size_t i = 0; i < batched_; ++i) urls[i] = map.valueAt(first + i).URL;
    utils::Md5HexMany(urls, batched_, ids);
    for (std::size_t i = 0; i < batched_; ++i) map.valueAt(first + i).Id.assign(ids + 32 * i, 32);
    map.Settle();
    batched_ = 0;
  }

  // The id of a group name, registering the group on first sight; each
  // distinct name is hashed once per parse.
  const std::string& groupId(std::string_view name) {
    if (auto known = groupIds_.find(name); known != groupIds_.end()) return known->second;
    std::string id(32, '\0');
    utils::Md5Hex(name, id.data());
    pls_.Groups->insert_or_assign(id, Group{id, std::string(name), std::nullopt});
    return groupIds_.emplace(std::string(name), std::move(id)).first->second;
  }

  // --- entry records (Track only) ---

  // What is known of the pending entry beyond its channel record.
  struct Tracked {
    std::uint32_t Line = 0;
    std::size_t Begin = 0;
    std::size_t LastEnd = 0;  // end of its last line that is not blank
    TextRef Title, Group;
    // its first line that is neither a tag nor an http URL
    bool HasOther = false;
    EntryKind OtherKind = EntryKind::NotAUrl;
    TextRef Other;
    std::size_t OtherEnd = 0;
  };

  Entry pendingEntry() const {
    Entry e;
    e.Line = track_.Line;
    e.SpanBegin = track_.Begin;
    e.Title = track_.Title;
    e.Group = track_.Group;
    return e;
  }

  // A line that is neither a tag nor an http URL: the first one is taken as
  // the entry's URL line should no http URL follow.
  void otherLine(std::string_view line) {
    track_.LastEnd = lineEnd_;
    if (track_.HasOther) return;
    track_.HasOther = true;
    track_.OtherKind = startsWithScheme(line) ? EntryKind::UnsupportedScheme : EntryKind::NotAUrl;
    track_.Other = ref(line);
    track_.OtherEnd = lineEnd_;
  }

  // The pending entry made no channel: recorded with why.
  void dropPending() {
    Entry e = pendingEntry();
    if (track_.HasOther) {
      e.Kind = track_.OtherKind;
      e.Url = track_.Other;
      e.SpanEnd = track_.OtherEnd;
    } else {
      e.Kind = EntryKind::NoUrl;
      e.SpanEnd = track_.LastEnd;
    }
    out_->Entries.push_back(e);
  }

  // A view handed out while parsing, as a piece of the content; one that is
  // not in it (a line cleaned of a byte order mark) is kept in the table.
  TextRef ref(std::string_view v) {
    const auto at = reinterpret_cast<std::uintptr_t>(v.data());
    const auto base = reinterpret_cast<std::uintptr_t>(content_.data());
    if (at >= base && at + v.size() <= base + content_.size())
      return TextRef{static_cast<std::size_t>(at - base), false, v.size()};
    return keep(v);
  }
  TextRef keep(std::string_view v) {
    out_->Texts.emplace_back(v);
    return TextRef{out_->Texts.size() - 1, true, v.size()};
  }

  Playlist& pls_;
  EntryHeaders* headers_;
  EntryHeaderCollector headerLines_;
  Channel ch_;
  bool pending_ = false;
  // the last channels appended, waiting for their ids (without headers and
  // entries)
  static constexpr std::size_t kBatch = 16;
  std::size_t batched_ = 0;
  m3u::AttrCollector attrs_;
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // group name -> id
  std::unordered_map<std::string, std::string, NameHash, std::equal_to<>> groupIds_;

  EntryTable* out_;
  std::string_view content_;
  std::uint32_t lineNo_ = 0;
  std::size_t lineBegin_ = 0;  // where the current line starts
  std::size_t lineEnd_ = 0;    // where it ends, its line break included
  Tracked track_;
  std::vector<std::uint32_t> firstLines_;  // per channel, the line of its first entry
};

}  // namespace

void Playlist::ParseInPlace() { ParseInPlace(nullptr); }

void Playlist::ParseInPlace(EntryHeaders* headers) {
  // emplace() on a present map destroys it first, so the old records are gone
  // before the new ones are built.
  Attributes.emplace();
  Groups.emplace();
  Channels.emplace();
  if (headers != nullptr) headers->clear();
  Parser<false>(*this, headers, nullptr).run();
}

void ParseWithEntries(Playlist& pls, EntryTable& out, EntryHeaders* headers) {
  pls.Attributes.emplace();
  pls.Groups.emplace();
  pls.Channels.emplace();
  if (headers != nullptr) headers->clear();
  Parser<true>(pls, headers, &out).run();
}

Playlist Playlist::Parse() {
  ParseInPlace();
  return *this;
}

namespace detail {

AttrMap parseAttributes(std::string_view line) {
  m3u::AttrCollector attrs;
  attrs.collect(line);
  AttrMap out;
  attrs.fill(out);
  return out;
}

std::string parseTitle(std::string_view line) { return std::string(m3u::titleOf(line)); }

}  // namespace detail

}  // namespace chanvet::playlist
