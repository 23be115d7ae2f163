// Which text of a channel a rule looks at: the rule's tvg-id pattern when it
// has one, else its tvg-name pattern, else its title pattern. Shared by the
// rule-by-rule evaluation and the compiled rules, which must agree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "playlist/playlist.hpp"
#include "tagfile/tagfile.hpp"

namespace chanvet::tagfile::detail {

enum Source : std::uint8_t { kTvgId = 0, kTvgName = 1, kTitle = 2, kSources = 3 };

struct RulePattern {
  Source source = kSources;
  const std::string* pattern = nullptr;  // null: the rule has no pattern
};

inline RulePattern patternOf(const TagBlock& b) {
  if (!b.TvgId.empty()) return {kTvgId, &b.TvgId};
  if (!b.TvgName.empty()) return {kTvgName, &b.TvgName};
  if (!b.Title.empty()) return {kTitle, &b.Title};
  return {};
}

// The text of `ch` that a pattern of `source` is matched against: nothing when
// the channel lacks the attribute or it is empty; the title even when empty.
inline std::optional<std::string_view> textOf(Source source, const playlist::Channel& ch) {
  if (source == kTitle) return std::string_view(ch.Title);
  if (!ch.Attributes) return std::nullopt;
  auto value = ch.Attributes->find(source == kTvgId ? "tvg-id" : "tvg-name");
  if (!value || value->empty()) return std::nullopt;
  return value;
}

}  // namespace chanvet::tagfile::detail
