// The extended M3U parser: header attributes, groups and channels from the
// playlist text in one pass over views into the content.
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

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

// One parse. The pending entry lives here, so nothing of one parse can leak
// into the next one.
class Parser {
 public:
  // With `headers`, also records what each channel's entry asks to be sent.
  Parser(Playlist& pls, EntryHeaders* headers) : pls_(pls), headers_(headers) {}

  void run() {
    const std::string_view content = pls_.Content;
    pls_.Channels->reserve(countEntries(content));
    resetPending();
    m3u::LineReader lines(content);
    std::string_view line;
    while (lines.next(line)) {
      if (line.empty()) continue;
      if (line[0] == 'h') {
        if (pending_ && line.starts_with("http")) commit(line);
        continue;
      }
      if (line[0] != '#') continue;
      if (line.starts_with("#EXTM3U")) {
        if (line.size() > 7) {
          attrs_.collect(line);
          attrs_.fill(*pls_.Attributes);
        }
      } else if (line.starts_with("#EXTINF")) {
        entry(line);
      } else if (pending_ && line.starts_with("#EXTGRP")) {
        groupLine(line);
      } else if (headers_ != nullptr && pending_) {
        headerLines_.Line(line);
      }
    }
    // An entry still pending here has no URL line and is dropped.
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
    attrs_.fill(scratch_);
    ch_.Attributes.emplace(scratch_);  // a copy sized to fit

    // Fresh strings are allocated to fit; assign() into an empty one would
    // round short texts up to 30 bytes.
    std::string_view title = m3u::titleOf(line);
    if (!title.empty()) {
      ch_.Title = std::string(title);
    } else if (auto id = attrs_.find("tvg-id")) {
      std::string t;
      t.reserve(kNoNameWithId.size() + id->size() + 1);
      t.append(kNoNameWithId).append(*id).push_back(')');
      ch_.Title = std::move(t);
    } else {
      ch_.Title = std::string(kNoNameNoId);
    }

    // A new entry starts without a group: a group of a dropped entry does not
    // carry over (it stays in Groups, though).
    if (auto name = attrs_.find("group-title"))
      ch_.GroupId = groupId(*name);
    else
      ch_.GroupId.clear();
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
  }

  void commit(std::string_view url) {
    char id[32];
    utils::Md5Hex(url, id);
    ch_.URL = std::string(url);
    ch_.Id.assign(id, sizeof id);
    Channel& stored =
        pls_.Channels->insert_or_assign(std::string_view(id, sizeof id), std::move(ch_));
    if (headers_ != nullptr) {
      const std::size_t urlLength = headerLines_.Url(url);
      const auto index = static_cast<std::size_t>(&stored - &pls_.Channels->valueAt(0));
      headers_->Set(index, headerLines_.Lines(), urlLength);
    }
    resetPending();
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

  Playlist& pls_;
  EntryHeaders* headers_;
  EntryHeaderCollector headerLines_;
  Channel ch_;
  bool pending_ = false;
  m3u::AttrCollector attrs_;
  AttrMap scratch_;
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // group name -> id
  std::unordered_map<std::string, std::string, NameHash, std::equal_to<>> groupIds_;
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
  Parser(*this, headers).run();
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
