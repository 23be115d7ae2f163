// The context a check runs in, handed down as one value: cmd fills it once
// after start-up, and the driver adds the tag rules of each pass.
#pragma once

#include <memory>

#include "app/arguments.hpp"
#include "cache/claims.hpp"
#include "cache/client.hpp"
#include "config/config.hpp"
#include "tagfile/tagfile.hpp"

namespace chanvet::checker {

struct RunContext {
  // the parsed options (--ini, --tags, --random, --verbose, ...)
  const app::Arguments& Args;
  // the cache settings; IsActive once the server answered at start-up
  const config::CacheConfig& CacheSettings;
  // the cache client; null when the cache is not enabled
  cache::Client* CacheClient = nullptr;
  // the compiled tag rules of the current pass, read by the probe threads;
  // null is no rules, so every channel is "untagged"
  std::shared_ptr<const tagfile::CompiledTags> Tags;
  // the playlist claims; null when they are not in use
  cache::Claims* Claims = nullptr;
};

}  // namespace chanvet::checker
