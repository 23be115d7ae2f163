// Tag rules: a JSON array of {"tvg-id","tvg-name","title","tags"} objects.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "playlist/playlist.hpp"
#include "utils/error.hpp"

namespace chanvet::tagfile {

struct TagBlock {
  std::string TvgId;
  std::string TvgName;
  std::string Title;
  std::vector<std::string> Tags;

  // The rule's Tags when it matches `ch`, otherwise nothing. Compiles its
  // pattern on every call; CompiledTags below is the fast form.
  std::vector<std::string> GetTags(const playlist::Channel& ch) const;
};

// Decodes tag-file text; an error makes the whole file unusable.
Result<std::vector<TagBlock>> Decode(std::string_view content);

// Loads the rules at `path`; logs "Warning: all channels will be untagged due
// to error: ..." and returns nothing when the file cannot be used (also when
// it does not fit in memory: "out of memory").
std::vector<TagBlock> Init(std::string_view path);
// Logs that warning with `message`.
void WarnUnusable(const std::string& message);

// The rules of one pass with each distinct pattern compiled once; read-only
// and safe to share among threads.
class CompiledTags {
 public:
  CompiledTags();
  explicit CompiledTags(const std::vector<TagBlock>& blocks);
  ~CompiledTags();
  CompiledTags(CompiledTags&&) noexcept;
  CompiledTags& operator=(CompiledTags&&) noexcept;

  // Tags of the channel from all rules, de-duplicated; {"untagged"} when none.
  playlist::TagList TagsFor(const playlist::Channel& ch) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace chanvet::tagfile
