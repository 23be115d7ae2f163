// The tag rules of the current pass and the tags of one channel.
#include <atomic>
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

std::atomic<std::shared_ptr<const Compiled>> current;
std::mutex rebuildMu;

bool sameRules(const std::vector<tagfile::TagBlock>& a, const std::vector<tagfile::TagBlock>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].TvgId != b[i].TvgId || a[i].TvgName != b[i].TvgName || a[i].Title != b[i].Title ||
        a[i].Tags != b[i].Tags)
      return false;
  return true;
}

std::shared_ptr<const Compiled> compiledForCurrentRules() {
  auto c = current.load(std::memory_order_acquire);
  if (c && sameRules(c->from, tagBlocks)) return c;
  std::lock_guard lock(rebuildMu);
  c = current.load(std::memory_order_acquire);
  if (c && sameRules(c->from, tagBlocks)) return c;
  c = std::make_shared<const Compiled>(tagBlocks);
  current.store(c, std::memory_order_release);
  return c;
}

}  // namespace

void compileTagBlocks() {
  std::lock_guard lock(rebuildMu);
  current.store(std::make_shared<const Compiled>(tagBlocks), std::memory_order_release);
}

std::vector<std::string> getTagsForChannel(const playlist::Channel& tvChannel) {
  return compiledForCurrentRules()->tags.TagsFor(tvChannel);
}

}  // namespace chanvet::checker
