// The rules of one pass in compiled form.
//
// Each distinct pattern is compiled once per looked-at text (tvg-id, tvg-name,
// title). Where a text has several patterns they are also joined into one
// RE2::Set, which tells in a single scan which of them occur in the text; the
// single patterns remain for the rare case that the set runs out of memory.
// Rules whose pattern does not compile, or that give no tags, are dropped: they
// cannot contribute anything.
#include <array>
#include <unordered_map>

#include <re2/re2.h>
#include <re2/set.h>

#include "tagfile/matching.hpp"
#include "tagfile/rule_source.hpp"
#include "tagfile/tagfile.hpp"
#include "utils/utils.hpp"

namespace chanvet::tagfile {
namespace {

using detail::kSources;
using detail::kTitle;
using detail::Source;

struct Patterns {
  std::vector<std::unique_ptr<RE2>> regexes;
  std::unique_ptr<RE2::Set> set;  // only for two patterns or more
  std::size_t offset = 0;         // of this source's flags in the per-call flag array
};

struct Rule {
  Source source;
  std::uint32_t pattern;
  std::vector<std::string> tags;
  playlist::TagList alone;  // the tags of a channel this rule alone matches
};

}  // namespace

struct CompiledTags::Impl {
  std::array<Patterns, kSources> sources;
  std::vector<Rule> rules;
  std::size_t flagCount = 0;

  explicit Impl(const std::vector<TagBlock>& blocks) {
    std::array<std::unordered_map<std::string, std::int64_t>, kSources> index;
    for (const TagBlock& b : blocks) {
      const auto [src, pattern] = detail::patternOf(b);
      if (!pattern || b.Tags.empty()) continue;
      auto [it, fresh] = index[src].try_emplace(*pattern, -1);
      if (fresh) {
        auto re = std::make_unique<RE2>(*pattern, matching::PatternOptions());
        if (re->ok()) {
          it->second = static_cast<std::int64_t>(sources[src].regexes.size());
          sources[src].regexes.push_back(std::move(re));
        }
      }
      if (it->second < 0) continue;  // does not compile: gives nothing
      rules.push_back(Rule{src, static_cast<std::uint32_t>(it->second), b.Tags,
                           playlist::TagList(utils::ArrayUnique(b.Tags))});
    }
    for (auto& p : sources) {
      p.offset = flagCount;
      flagCount += p.regexes.size();
      if (p.regexes.size() >= 2) buildSet(p);
    }
  }

  static void buildSet(Patterns& p) {
    auto set = std::make_unique<RE2::Set>(matching::PatternOptions(), RE2::UNANCHORED);
    for (std::size_t i = 0; i < p.regexes.size(); ++i) {
      std::string error;
      if (set->Add(p.regexes[i]->pattern(), &error) != static_cast<int>(i)) return;
    }
    if (!set->Compile()) return;
    p.set = std::move(set);
  }

  // Marks in `flags` the patterns of `p` that occur in the lower-cased `text`.
  static void match(const Patterns& p, std::string_view text, std::vector<unsigned char>& flags) {
    if (p.set) {
      std::vector<int> hits;
      RE2::Set::ErrorInfo info{RE2::Set::kNoError};
      if (p.set->Match(text, &hits, &info)) {
        for (int h : hits) flags[p.offset + static_cast<std::size_t>(h)] = 1;
        return;
      }
      if (info.kind == RE2::Set::kNoError) return;  // nothing occurs
    }
    for (std::size_t i = 0; i < p.regexes.size(); ++i)
      if (RE2::PartialMatch(text, *p.regexes[i])) flags[p.offset + i] = 1;
  }

  // Channels that one rule alone matches share that rule's list, untagged
  // ones the one {"untagged"}.
  playlist::TagList tagsFor(const playlist::Channel& ch) const {
    std::vector<std::string> found;
    const Rule* only = nullptr;
    std::size_t matched = 0;
    if (!rules.empty()) {
      std::vector<unsigned char> flags(flagCount, 0);
      std::string lowered;
      for (int s = 0; s < kSources; ++s) {
        const Patterns& p = sources[s];
        if (p.regexes.empty()) continue;
        const auto checkString = detail::textOf(static_cast<Source>(s), ch);
        if (!checkString) continue;
        matching::LowerInto(*checkString, lowered);
        match(p, lowered, flags);
      }
      for (const Rule& r : rules) {
        if (!flags[sources[r.source].offset + r.pattern]) continue;
        ++matched;
        only = &r;
        found.insert(found.end(), r.tags.begin(), r.tags.end());
      }
    }
    if (found.empty()) return playlist::TagList::Untagged();
    if (matched == 1) return only->alone;
    return utils::ArrayUnique(found);
  }
};

CompiledTags::CompiledTags() : impl_(std::make_unique<Impl>(std::vector<TagBlock>{})) {}
CompiledTags::CompiledTags(const std::vector<TagBlock>& blocks)
    : impl_(std::make_unique<Impl>(blocks)) {}
CompiledTags::~CompiledTags() = default;
CompiledTags::CompiledTags(CompiledTags&&) noexcept = default;
CompiledTags& CompiledTags::operator=(CompiledTags&&) noexcept = default;

playlist::TagList CompiledTags::TagsFor(const playlist::Channel& ch) const {
  if (!impl_) return playlist::TagList::Untagged();  // moved-from
  return impl_->tagsFor(ch);
}

}  // namespace chanvet::tagfile
