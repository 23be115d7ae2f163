// The context a check runs in, handed down as one value: cmd fills it once
// after start-up, and the driver adds the tag rules of each pass.
#pragma once

#include <cstdint>
#include <memory>

#include "cache/claims.hpp"
#include "cache/client.hpp"
#include "checker/options.hpp"
#include "config/config.hpp"
#include "tagfile/tagfile.hpp"

namespace chanvet::checker {

// The progress line while channels are probed (checker/progress.hpp).
enum class ProgressStyle : unsigned char {
  Off,
  Live,   // one line on a terminal that rewrites itself
  Plain,  // a line every few seconds
};

// What the selection and the driver note for the exit status of the run.
struct RunNotes {
  // set by the command
  bool Echo = false;   // --strict: the warnings about the inputs also go to standard error
  bool Named = false;  // --file, --url or --code was given
  // over the whole run
  std::int64_t Unusable = 0;  // named playlists that could not be used
  // of the pass that ended last: its channels as the reports count them
  std::int64_t PassOnline = 0;
  std::int64_t PassOffline = 0;
};

struct RunContext {
  // what the check is asked to do (--ini, --tags, --parallel, --verbose, ...)
  const CheckOptions& Options;
  // the cache settings; IsActive once the server answered at start-up
  const config::CacheConfig& CacheSettings;
  // the cache client; null when the cache is not enabled
  cache::Client* CacheClient = nullptr;
  // the compiled tag rules of the current pass, read by the probe threads;
  // null is no rules, so every channel is "untagged"
  std::shared_ptr<const tagfile::CompiledTags> Tags;
  // the playlist claims; null when they are not in use
  cache::Claims* Claims = nullptr;
  // each pass hands back its record for the result files (--output-dir)
  bool KeepRecord = false;
  ProgressStyle Progress = ProgressStyle::Off;
  // where the selection and the driver take notes; null: nowhere (the
  // warnings are only logged)
  RunNotes* Notes = nullptr;
};

}  // namespace chanvet::checker
