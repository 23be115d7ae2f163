// What a check is asked to do, made by cmd from the command line once: the
// inputs it reads and how it probes. The rest of the command line (passes,
// the report, the result files, the exit status) is cmd's own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "checker/exclude.hpp"

#include "utils/size_limits.hpp"

namespace chanvet::checker {

// Where the playlists and the tag rules come from.
struct InputOptions {
  std::string IniPath;            // --ini: the registry
  std::string TagsPath;           // --tags: read again at every pass
  std::uint64_t RandomCount = 0;  // --random: a sample of the registry; 0: all of it
  // the most one playlist may occupy, in bytes (--max-playlist-size)
  std::uint64_t MaxPlaylistSize = utils::kDefaultMaxPlaylistSize;
};

// How channels are probed; 0 leaves each to the check's own rule.
struct ProbeOptions {
  std::uint64_t Parallel = 0;    // probes in flight at most (0: min(channels, 3000))
  std::uint64_t PerHost = 0;     // probes in flight to one host and port (0: no limit)
  std::uint64_t TimeoutSec = 0;  // time limit of each probe (0: from the channel count)
  std::uint64_t Retries = 0;     // further tries of a probe that failed in passing
  std::string UserAgent;         // empty: the built-in one
  bool EntryHeaders = false;     // send the headers each entry asks for
  bool Deep = false;             // follow each stream far enough to know that it plays
  // -k: accept TLS certificates that fail verification, in probes and
  // playlist downloads
  bool Insecure = false;
  // --parallel-playlists: the playlists of a pass whose channels are probed
  // at once, in one pool under the caps above (0: all of them; 1: one after
  // another)
  std::uint64_t ParallelPlaylists = 1;
  // --exclude: channels whose URL matches are not probed; null: none
  std::shared_ptr<const UrlExcludes> Exclude;
};

struct CheckOptions {
  InputOptions Inputs;
  ProbeOptions Probe;
  bool Verbose = false;  // --verbose: the lines of every channel probed
};

}  // namespace chanvet::checker
