// Reading the JSON form of the records.
//
// Reading parses the whole text with simdjson's DOM first (nothing is decoded
// from text that is not well-formed), then walks the tree into the record.
#include "playlist/json_read.hpp"

#include <simdjson.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/json_mend.hpp"
#include "utils/text.hpp"

namespace chanvet::playlist {

namespace {

// The kind of a JSON value by its bare name, as the reader's messages give it
// ("array", "bool").
const char* bareKindName(simdjson::dom::element_type t) {
  using T = simdjson::dom::element_type;
  switch (t) {
    case T::ARRAY: return "array";
    case T::OBJECT: return "object";
    case T::INT64:
    case T::UINT64:
    case T::DOUBLE: return "number";
    case T::STRING: return "string";
    case T::BOOL: return "bool";
    case T::NULL_VALUE: return "null";
  }
  return "value";
}

// Folds a member name for matching against the record keys, which are ASCII:
// lower-cases ASCII letters and folds the two non-ASCII letters that fold to
// ASCII ones (KELVIN SIGN to k, LATIN SMALL LETTER LONG S to s). Returns false
// for any other non-ASCII byte: such a name matches none of the record keys.
bool foldToAsciiKey(std::string_view in, char* buf, std::size_t cap, std::size_t& len) {
  len = 0;
  for (std::size_t i = 0; i < in.size();) {
    if (len == cap) return false;
    auto c = static_cast<unsigned char>(in[i]);
    if (c < 0x80) {
      buf[len++] = utils::AsciiLower(static_cast<char>(c));
      ++i;
    } else if (in.substr(i, 3) == "\xE2\x84\xAA") {
      buf[len++] = 'k';
      i += 3;
    } else if (in.substr(i, 2) == "\xC5\xBF") {
      buf[len++] = 's';
      i += 2;
    } else {
      return false;
    }
  }
  return true;
}

// The member names of one record, each in the slot of its key constant, so
// that a name and the case that reads it cannot drift apart.
template <std::size_t N>
struct KeyNames {
  std::array<std::string_view, N> names{};

  consteval KeyNames(std::initializer_list<std::pair<int, std::string_view>> keys) {
    if (keys.size() != N) throw "one name per key";
    for (const auto& [key, name] : keys) {
      if (!names[static_cast<std::size_t>(key)].empty()) throw "a key named twice";
      names[static_cast<std::size_t>(key)] = name;
    }
  }
};

// The key constant of the member `name`: an exact match first, then a match
// ignoring case. -1 when none matches.
template <std::size_t N>
int matchKey(std::string_view name, const KeyNames<N>& keys) {
  for (std::size_t i = 0; i < N; ++i)
    if (keys.names[i] == name) return static_cast<int>(i);
  char buf[32];
  std::size_t len = 0;
  if (!foldToAsciiKey(name, buf, sizeof buf, len)) return -1;
  const std::string_view folded(buf, len);
  for (std::size_t i = 0; i < N; ++i)
    if (utils::IEquals(folded, keys.names[i])) return static_cast<int>(i);
  return -1;
}

struct PlaylistKey {
  enum : int {
    Code,
    Name,
    Description,
    Url,
    Source,
    Content,
    IsOnline,
    Attributes,
    Groups,
    Channels,
    OnlineCount,
    OfflineCount,
    CheckedAt,
    Count
  };
};
constexpr KeyNames<PlaylistKey::Count> kPlaylistKeys{
    {PlaylistKey::Code, "code"},
    {PlaylistKey::Name, "name"},
    {PlaylistKey::Description, "description"},
    {PlaylistKey::Url, "url"},
    {PlaylistKey::Source, "source"},
    {PlaylistKey::Content, "content"},
    {PlaylistKey::IsOnline, "isOnline"},
    {PlaylistKey::Attributes, "attributes"},
    {PlaylistKey::Groups, "groups"},
    {PlaylistKey::Channels, "channels"},
    {PlaylistKey::OnlineCount, "onlineCount"},
    {PlaylistKey::OfflineCount, "offlineCount"},
    {PlaylistKey::CheckedAt, "checkedAt"},
};

struct ChannelKey {
  enum : int {
    Id,
    Title,
    Url,
    GroupId,
    Attributes,
    Status,
    IsOnline,
    Error,
    ContentType,
    Tags,
    CheckedAt,
    Count
  };
};
constexpr KeyNames<ChannelKey::Count> kChannelKeys{
    {ChannelKey::Id, "id"},
    {ChannelKey::Title, "title"},
    {ChannelKey::Url, "url"},
    {ChannelKey::GroupId, "groupId"},
    {ChannelKey::Attributes, "attributes"},
    {ChannelKey::Status, "status"},
    {ChannelKey::IsOnline, "isOnline"},
    {ChannelKey::Error, "error"},
    {ChannelKey::ContentType, "contentType"},
    {ChannelKey::Tags, "tags"},
    {ChannelKey::CheckedAt, "checkedAt"},
};

struct GroupKey {
  enum : int { Id, Name, Attributes, Count };
};
constexpr KeyNames<GroupKey::Count> kGroupKeys{
    {GroupKey::Id, "id"},
    {GroupKey::Name, "name"},
    {GroupKey::Attributes, "attributes"},
};

class Reader {
 public:
  using Element = simdjson::dom::element;
  using Type = simdjson::dom::element_type;

  MaybeError err;
  bool codeOnly = false;  // decode the "code" member alone

  void playlist(Element e, Playlist& p) {
    if (e.type() == Type::NULL_VALUE) return;
    if (e.type() != Type::OBJECT) {
      wrongKind(e, "Playlist", "");
      return;
    }
    simdjson::dom::object obj = e.get_object().value_unsafe();
    for (auto [name, v] : obj) {
      const int key = matchKey(name, kPlaylistKeys);
      if (codeOnly && key != PlaylistKey::Code) continue;
      switch (key) {
        case PlaylistKey::Code: text(v, p.Code, "Playlist.code"); break;
        case PlaylistKey::Name: text(v, p.Name, "Playlist.name"); break;
        case PlaylistKey::Description: text(v, p.Description, "Playlist.description"); break;
        case PlaylistKey::Url: text(v, p.Url, "Playlist.url"); break;
        case PlaylistKey::Source: text(v, p.Source, "Playlist.source"); break;
        case PlaylistKey::Content: text(v, p.Content, "Playlist.content"); break;
        case PlaylistKey::IsOnline: boolean(v, p.IsOnline, "Playlist.isOnline"); break;
        case PlaylistKey::Attributes: attrs(v, p.Attributes, "Playlist.attributes"); break;
        case PlaylistKey::Groups:
          idMap(v, p.Groups, "Playlist.groups", [this](Element x, Group& g) { group(x, g); });
          break;
        case PlaylistKey::Channels:
          idMap(v, p.Channels, "Playlist.channels",
                [this](Element x, Channel& c) { channel(x, c); });
          break;
        case PlaylistKey::OnlineCount: integer(v, p.OnlineCount, "Playlist.onlineCount"); break;
        case PlaylistKey::OfflineCount: integer(v, p.OfflineCount, "Playlist.offlineCount"); break;
        case PlaylistKey::CheckedAt: integer(v, p.CheckedAt, "Playlist.checkedAt"); break;
        default: break;
      }
    }
  }

 private:
  void wrongKind(Element v, const char* field, const char* want) {
    if (err) return;
    std::string msg = "json: cannot read ";
    msg += bareKindName(v.type());
    msg += " into ";
    msg += field;
    if (*want) {
      msg += " of type ";
      msg += want;
    }
    err = Error(std::move(msg));
  }

  template <class Text>
  void text(Element v, Text& dst, const char* field) {
    if (v.type() == Type::STRING)
      dst.assign(v.get_string().value_unsafe());
    else if (v.type() != Type::NULL_VALUE)
      wrongKind(v, field, "string");
  }

  void integer(Element v, std::int64_t& dst, const char* field) {
    if (v.type() == Type::INT64)
      dst = v.get_int64().value_unsafe();
    else if (v.type() != Type::NULL_VALUE)
      wrongKind(v, field, "int64");
  }

  void boolean(Element v, bool& dst, const char* field) {
    if (v.type() == Type::BOOL)
      dst = v.get_bool().value_unsafe();
    else if (v.type() != Type::NULL_VALUE)
      wrongKind(v, field, "bool");
  }

  void attrs(Element v, std::optional<AttrMap>& dst, const char* field) {
    if (v.type() == Type::NULL_VALUE) {
      dst.reset();
      return;
    }
    if (v.type() != Type::OBJECT) {
      wrongKind(v, field, "map of strings");
      return;
    }
    if (!dst) dst.emplace();
    simdjson::dom::object obj = v.get_object().value_unsafe();
    for (auto [name, x] : obj) {
      if (x.type() == Type::STRING)
        dst->set(name, x.get_string().value_unsafe());
      else if (x.type() == Type::NULL_VALUE)
        dst->set(name, "");  // one entry per member; null leaves its text empty
      else
        wrongKind(x, field, "string");
    }
  }

  void tags(Element v, std::optional<TagList>& dst, const char* field) {
    if (v.type() == Type::NULL_VALUE) {
      dst.reset();
      return;
    }
    if (v.type() != Type::ARRAY) {
      wrongKind(v, field, "list of strings");
      return;
    }
    auto arr = v.get_array().value_unsafe();
    std::vector<std::string> list;
    list.reserve(arr.size());
    for (Element x : arr) {
      list.emplace_back();
      if (x.type() == Type::STRING)
        list.back().assign(x.get_string().value_unsafe());
      else if (x.type() != Type::NULL_VALUE)
        wrongKind(x, field, "string");
    }
    dst = TagList(std::move(list));  // a read {"untagged"} is the shared one
  }

  template <class T, class F>
  void idMap(Element v, std::optional<RecordMap<T>>& dst, const char* field, F&& decode) {
    if (v.type() == Type::NULL_VALUE) {
      dst.reset();
      return;
    }
    if (v.type() != Type::OBJECT) {
      wrongKind(v, field, "map of objects");
      return;
    }
    auto obj = v.get_object().value_unsafe();
    if (!dst) dst.emplace();
    dst->reserve(dst->size() + obj.size());
    for (auto [name, x] : obj) {
      if (x.type() == Type::OBJECT) {
        T value;
        decode(x, value);
        dst->insert_or_assign(name, std::move(value));
      } else if (x.type() == Type::NULL_VALUE) {
        dst->insert_or_assign(name, T{});  // one entry per member, left empty
      } else {
        wrongKind(x, field, "object");
      }
    }
  }

  void channel(Element e, Channel& c) {
    simdjson::dom::object obj = e.get_object().value_unsafe();
    for (auto [name, v] : obj) {
      switch (matchKey(name, kChannelKeys)) {
        case ChannelKey::Id: text(v, c.Id, "Channel.id"); break;
        case ChannelKey::Title: text(v, c.Title, "Channel.title"); break;
        case ChannelKey::Url: text(v, c.URL, "Channel.url"); break;
        case ChannelKey::GroupId: text(v, c.GroupId, "Channel.groupId"); break;
        case ChannelKey::Attributes: attrs(v, c.Attributes, "Channel.attributes"); break;
        case ChannelKey::Status: integer(v, c.Status, "Channel.status"); break;
        case ChannelKey::IsOnline: boolean(v, c.IsOnline, "Channel.isOnline"); break;
        case ChannelKey::Error: text(v, c.Error, "Channel.error"); break;
        case ChannelKey::ContentType: text(v, c.ContentType, "Channel.contentType"); break;
        case ChannelKey::Tags: tags(v, c.Tags, "Channel.tags"); break;
        case ChannelKey::CheckedAt: integer(v, c.CheckedAt, "Channel.checkedAt"); break;
        default: break;
      }
    }
  }

  void group(Element e, Group& g) {
    simdjson::dom::object obj = e.get_object().value_unsafe();
    for (auto [name, v] : obj) {
      switch (matchKey(name, kGroupKeys)) {
        case GroupKey::Id: text(v, g.Id, "Group.id"); break;
        case GroupKey::Name: text(v, g.Name, "Group.name"); break;
        case GroupKey::Attributes: attrs(v, g.Attributes, "Group.attributes"); break;
        default: break;
      }
    }
  }
};

Result<Playlist> decode(std::string_view text, bool codeOnly) {
  // A parser keeps the memory of the largest text it has read: keep one per
  // thread for the usual cache values, and take a fresh one for large texts.
  constexpr std::size_t kReuseLimit = std::size_t{4} << 20;
  // Nesting as deep as common JSON decoders take; the parser's own default
  // (1024) would turn deeper, well-formed text into "not JSON".
  constexpr std::size_t kMaxDepth = 10000;
  thread_local simdjson::dom::parser reused = [] {
    simdjson::dom::parser p;
    // A failed allocation here is retried by the first parse.
    [[maybe_unused]] auto ec = p.allocate(std::size_t{1} << 16, kMaxDepth);
    return p;
  }();
  std::optional<simdjson::dom::parser> large;
  if (text.size() > kReuseLimit) {
    [[maybe_unused]] auto ec = large.emplace().allocate(text.size(), kMaxDepth);
  }
  simdjson::dom::parser& parser = large ? *large : reused;
  simdjson::dom::element root;
  auto ec = parser.parse(text.data(), text.size(), true).get(root);
  if (ec == simdjson::NUMBER_ERROR || ec == simdjson::STRING_ERROR || ec == simdjson::UTF8_ERROR) {
    // Numbers are integers in every record field: any other number is the
    // wrong kind for its field, as the original was.
    std::string mended = utils::MendJson(text, utils::JsonNumbers::NonInt64AsHalf);
    // Text that still fails is reported with the first failure.
    if (parser.parse(mended.data(), mended.size(), true).get(root) == simdjson::SUCCESS)
      ec = simdjson::SUCCESS;
  }
  Result<Playlist> out;
  if (ec) {
    out.Err = Error(std::string("json: ") + simdjson::error_message(ec));
    return out;
  }
  Reader r;
  r.codeOnly = codeOnly;
  r.playlist(root, out.Value);
  out.Err = std::move(r.err);
  return out;
}

}  // namespace

Result<Playlist> FromJson(std::string_view text) { return decode(text, false); }

std::string CodeFromJson(std::string_view text) { return std::move(decode(text, true).Value.Code); }

}  // namespace chanvet::playlist
