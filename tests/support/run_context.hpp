// The context of a check for tests: options, cache settings, client, tag
// rules and claims that the test owns and edits, handed to the checker as
// one value.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "cache/claims.hpp"
#include "cache/client.hpp"
#include "checker/options.hpp"
#include "checker/run_context.hpp"
#include "config/config.hpp"
#include "tagfile/tagfile.hpp"

namespace chanvet::testing {

struct TestRun {
  checker::CheckOptions Options;
  config::CacheConfig Cache;
  std::unique_ptr<cache::Client> Client;
  std::shared_ptr<const tagfile::CompiledTags> Tags;  // null: no rules
  std::unique_ptr<cache::Claims> Claims;              // null: no claims

  // A view of the fields as they are now, as the context of a pass; later
  // edits of Options and Cache show through it, a new client or new rules
  // need a new view.
  checker::PassContext Context() const {
    return {{Options, Cache, Client.get(), Claims.get()}, Tags};
  }

  void SetRules(std::vector<tagfile::TagBlock> rules) {
    Tags = std::make_shared<const tagfile::CompiledTags>(std::move(rules));
  }
};

}  // namespace chanvet::testing
