// The tag rules of the current pass and the tags of one channel.
#include <atomic>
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

std::atomic<std::shared_ptr<const Compiled>> current;
std::mutex rebuildMu;

bool sameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

// Runs for every channel, so it is kept tight: sizes first, then bytes.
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

std::shared_ptr<const tagfile::CompiledTags> currentCompiledTags() {
  auto c = compiledForCurrentRules();
  return std::shared_ptr<const tagfile::CompiledTags>(c, &c->tags);
}

}  // namespace chanvet::checker
