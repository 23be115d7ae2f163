#include "tagfile/tagfile.hpp"

#include <new>
#include <optional>

#include <re2/re2.h>
#include <simdjson.h>
#include <utf8proc.h>

#include "logger/logger.hpp"
#include "tagfile/matching.hpp"
#include "tagfile/rule_source.hpp"
#include "utils/json_mend.hpp"
#include "utils/text.hpp"
#include "utils/size_limits.hpp"
#include "utils/utils.hpp"

namespace chanvet::tagfile {
namespace {

enum class Field { None, TvgId, TvgName, Title, Tags };

// Member names match without regard to case: both sides are folded by mapping
// every letter to lower and then to upper case (Unicode simple mappings;
// malformed bytes become U+FFFD).
std::string foldUpperOfLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : static_cast<char>(c));
      ++i;
      continue;
    }
    const utils::utf8::Rune r = utils::utf8::Decode(s, i);
    auto folded = utf8proc_toupper(utf8proc_tolower(static_cast<utf8proc_int32_t>(r.cp)));
    utils::utf8::Append(out, static_cast<char32_t>(folded));
    i += r.len;
  }
  return out;
}

Field fieldOf(std::string_view key) {
  // Exact names first, then the folded comparison.
  if (key == "tvg-id") return Field::TvgId;
  if (key == "tvg-name") return Field::TvgName;
  if (key == "title") return Field::Title;
  if (key == "tags") return Field::Tags;
  std::string f = foldUpperOfLower(key);
  if (f == "TVG-ID") return Field::TvgId;
  if (f == "TVG-NAME") return Field::TvgName;
  if (f == "TITLE") return Field::Title;
  if (f == "TAGS") return Field::Tags;
  return Field::None;
}

// The kind of a JSON value with its article, as the tag file's messages
// name it ("an array", "null").
const char* kindWithArticle(simdjson::dom::element e) {
  switch (e.type()) {
    case simdjson::dom::element_type::ARRAY: return "an array";
    case simdjson::dom::element_type::OBJECT: return "an object";
    case simdjson::dom::element_type::INT64:
    case simdjson::dom::element_type::UINT64:
    case simdjson::dom::element_type::DOUBLE: return "a number";
    case simdjson::dom::element_type::STRING: return "a string";
    case simdjson::dom::element_type::BOOL: return "a boolean";
    case simdjson::dom::element_type::NULL_VALUE: return "null";
  }
  return "a value";
}

std::string ruleName(std::size_t index) { return "rule " + std::to_string(index + 1); }

// One rule object. "tags" keeps its earlier elements where a later array
// has null in their place, as when decoding into the same storage again.
Result<TagBlock> decodeRule(simdjson::dom::object obj, std::size_t index) {
  auto fail = [](std::string message) { return Result<TagBlock>{{}, Error(std::move(message))}; };
  TagBlock block;
  std::vector<std::string> tagStore;
  std::size_t tagLen = 0;
  for (auto [key, value] : obj) {
    Field f = fieldOf(key);
    if (f == Field::None) continue;
    if (f == Field::Tags) {
      if (value.is_null()) {
        tagStore.clear();
        tagLen = 0;
        continue;
      }
      if (!value.is_array())
        return fail(ruleName(index) + ": \"tags\" must be an array of strings, not " +
                    kindWithArticle(value));
      std::size_t n = 0;
      simdjson::dom::array items = value.get_array().value_unsafe();
      for (auto item : items) {
        if (item.is_string()) {
          std::string_view s = item.get_string().value_unsafe();
          if (n < tagStore.size())
            tagStore[n].assign(s);
          else
            tagStore.emplace_back(s);
        } else if (item.is_null()) {
          if (n >= tagStore.size()) tagStore.emplace_back();
        } else {
          return fail(ruleName(index) + ": \"tags\" must hold only strings, found " +
                      kindWithArticle(item));
        }
        ++n;
      }
      tagLen = n;
      if (n == 0) tagStore.clear();
      continue;
    }
    if (value.is_null()) continue;  // leaves the field as it was
    if (!value.is_string())
      return fail(ruleName(index) + ": \"" + std::string(key) + "\" must be a string, not " +
                  kindWithArticle(value));
    std::string_view s = value.get_string().value_unsafe();  // a view into the document
    switch (f) {
      case Field::TvgId: block.TvgId.assign(s); break;
      case Field::TvgName: block.TvgName.assign(s); break;
      case Field::Title: block.Title.assign(s); break;
      default: break;
    }
  }
  tagStore.resize(tagLen);
  block.Tags = std::move(tagStore);
  return {std::move(block), std::nullopt};
}

}  // namespace

Result<std::vector<TagBlock>> Decode(std::string_view content) {
  if (content.substr(0, 3) == "\xEF\xBB\xBF")
    return {{}, Error("invalid JSON: the text begins with a byte-order mark")};
  // The reader is strict where the tag file format is lenient: inside strings
  // a malformed UTF-8 byte and an unpaired surrogate escape each stand for
  // U+FFFD, and a number of any size is valid where it is ignored.
  simdjson::padded_string json(utils::MendJson(content, utils::JsonNumbers::AllAsZero));
  simdjson::dom::parser parser;
  // Rules are shallow, but an ignored member may nest deeply.
  if (auto err = parser.allocate(std::max<std::size_t>(json.size(), 64), 10000); err)
    return {{}, Error(std::string("invalid JSON: ") + simdjson::error_message(err))};
  simdjson::dom::element root;
  if (auto err = parser.parse(json).get(root); err) {
    if (err == simdjson::EMPTY) return {{}, Error("unexpected end of JSON input")};
    return {{}, Error(std::string("invalid JSON: ") + simdjson::error_message(err))};
  }
  if (root.is_null()) return {{}, std::nullopt};
  if (!root.is_array())
    return {{},
            Error(std::string("the tag file must hold an array of rules, not ") +
                  kindWithArticle(root))};
  std::vector<TagBlock> blocks;
  simdjson::dom::array arr = root.get_array().value_unsafe();
  blocks.reserve(arr.size());
  std::size_t index = 0;
  for (auto item : arr) {
    if (item.is_object()) {
      auto [block, err] = decodeRule(item.get_object().value_unsafe(), index);
      if (err) return {{}, std::move(err)};
      blocks.push_back(std::move(block));
    } else if (item.is_null()) {
      blocks.emplace_back();
    } else {
      return {{}, Error(ruleName(index) + " must be an object, not " + kindWithArticle(item))};
    }
    ++index;
  }
  return {std::move(blocks), std::nullopt};
}

void WarnUnusable(const std::string& message) {
  logger::Println("Warning: all channels will be untagged due to error:", message);
}

namespace {

std::vector<TagBlock> load(std::string_view path) {
  const auto warn = WarnUnusable;
  auto [normalized, expandErr] = utils::ExpandPath(path);
  // A failed expansion is not reported by itself: the empty path fails below.
  if (expandErr) normalized.clear();

  if (auto err = utils::StatPath(normalized)) {
    warn(err->Message);
    return {};
  }
  auto [content, readErr] = utils::ReadFile(normalized, utils::kDefaultMaxPlaylistSize);
  if (readErr) {
    warn(readErr->Message);
    return {};
  }
  auto [blocks, err] = Decode(content);
  if (err) {
    warn(err->Message);
    return {};
  }
  return std::move(blocks);
}

}  // namespace

std::vector<TagBlock> Init(std::string_view path) {
  try {
    return load(path);
  } catch (const std::bad_alloc&) {
    // the text, the document and the rules read so far are gone by now
    WarnUnusable("out of memory");
    return {};
  }
}

std::vector<std::string> TagBlock::GetTags(const playlist::Channel& ch) const {
  const auto [source, pattern] = detail::patternOf(*this);
  if (!pattern) return {};

  RE2 regex(*pattern, matching::PatternOptions());
  if (!regex.ok()) return {};

  const auto checkString = detail::textOf(source, ch);
  if (!checkString) return {};

  std::string lowered = matching::Lower(*checkString);
  if (RE2::PartialMatch(lowered, regex)) return Tags;
  return {};
}

}  // namespace chanvet::tagfile
