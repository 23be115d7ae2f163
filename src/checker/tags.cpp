// The tag rules of the current pass and the tags of one channel.
#include <cstring>
#include <memory>
#include <mutex>

#include "checker/checker.hpp"
#include "tagfile/tagfile.hpp"

namespace chanvet::checker {

std::vector<tagfile::TagBlock> tagBlocks;

namespace {

// The compiled rules together with the rules they were built from, so that a
// caller that changed tagBlocks without compiling still gets its own rules.
struct Compiled {
  std::vector<tagfile::TagBlock> from;
  tagfile::CompiledTags tags;

  explicit Compiled(const std::vector<tagfile::TagBlock>& blocks) : from(blocks), tags(blocks) {}
};

std::mutex mu;
std::shared_ptr<const Compiled> current;  // guarded by mu

bool sameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// Sizes first, then bytes.
bool sameRules(const std::vector<tagfile::TagBlock>& a, const std::vector<tagfile::TagBlock>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto& x = a[i];
    const auto& y = b[i];
    if (x.TvgId.size() != y.TvgId.size() || x.TvgName.size() != y.TvgName.size() ||
        x.Title.size() != y.Title.size() || x.Tags.size() != y.Tags.size())
      return false;
    if (!sameText(x.TvgId, y.TvgId) || !sameText(x.TvgName, y.TvgName) ||
        !sameText(x.Title, y.Title))
      return false;
    for (std::size_t k = 0; k < x.Tags.size(); ++k)
      if (!sameText(x.Tags[k], y.Tags[k])) return false;
  }
  return true;
}

// The prober takes the compiled rules once per playlist (currentCompiledTags),
// so this lock is not on the per-channel path.
std::shared_ptr<const Compiled> compiledForCurrentRules() {
  std::lock_guard lock(mu);
  if (!current || !sameRules(current->from, tagBlocks))
    current = std::make_shared<const Compiled>(tagBlocks);
  return current;
}

}  // namespace

void compileTagBlocks() {
  auto fresh = std::make_shared<const Compiled>(tagBlocks);
  std::lock_guard lock(mu);
  current = std::move(fresh);
}

std::vector<std::string> getTagsForChannel(const playlist::Channel& tvChannel) {
  return compiledForCurrentRules()->tags.TagsFor(tvChannel);
}

std::shared_ptr<const tagfile::CompiledTags> currentCompiledTags() {
  auto c = compiledForCurrentRules();
  return std::shared_ptr<const tagfile::CompiledTags>(c, &c->tags);
}

}  // namespace chanvet::checker
