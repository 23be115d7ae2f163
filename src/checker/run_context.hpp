// The context a check runs in, handed down as one value: cmd fills it once
// after start-up with what the check is asked to do, the services it uses
// and how it shows itself. What the check finds comes back in its results
// (selection.hpp, driver.hpp), never through the context.
#pragma once

#include <atomic>
#include <memory>

#include "cache/claims.hpp"
#include "cache/client.hpp"
#include "checker/options.hpp"
#include "checker/progress.hpp"
#include "config/config.hpp"
#include "tagfile/tagfile.hpp"

namespace chanvet::checker {

struct RunContext {
  // what the check is asked to do (--ini, --tags, --parallel, --verbose, ...)
  const CheckOptions& Options;

  // the cache settings; IsActive once the server answered at start-up
  const config::CacheConfig& CacheSettings;
  // the cache client; null when the cache is not enabled
  cache::Client* CacheClient = nullptr;
  // the playlist claims; null when they are not in use
  cache::Claims* Claims = nullptr;

  ProgressStyle Progress = ProgressStyle::Off;
  // --strict: the warnings about the inputs also go to standard error
  bool EchoWarnings = false;
  // --strict: a named playlist that cannot be used ends the selection, with
  // no fallback to the whole registry
  bool Strict = false;
  // --file, --url or --code was given: a named playlist that cannot be used
  // counts against the run
  bool Named = false;
  // each pass hands back its record for the result files (--output-dir)
  bool KeepRecord = false;
  // --repeat other than 1: the pass list serves more than one pass
  bool Repeats = false;
  // set (not 0) when the run is to stop (SIGINT, SIGTERM): the pass takes no
  // further playlist or channel and ends those in hand; null: never
  const std::atomic<int>* Stop = nullptr;
};

// The context of one pass: the run's, and the tag rules the driver compiled
// for the pass.
struct PassContext : RunContext {
  // read by the probe threads; null is no rules, so every channel is
  // "untagged"
  std::shared_ptr<const tagfile::CompiledTags> Tags;
};

}  // namespace chanvet::checker
