// The options of a run as the command line set them.
#pragma once

#include <cstdint>
#include <string>

#include "utils/size_limits.hpp"

namespace chanvet::app {

struct Arguments {
  std::string IniPath;
  std::string TagsPath;
  std::uint64_t RandomCount = 0;
  std::uint64_t RepeatCount = 0;
  std::uint64_t RepeatEverySec = 0;
  // the most one playlist may occupy, in bytes (--max-playlist-size)
  std::uint64_t MaxPlaylistSize = utils::kDefaultMaxPlaylistSize;
  bool NeedJson = false;
  bool NeedQuiet = false;
  bool Verbose = false;

  // How channels are probed; 0 leaves each to the check's own rule.
  std::uint64_t Parallel = 0;  // probes in flight at most (0: min(channels, 3000))
  std::uint64_t PerHost = 0;   // probes in flight to one host and port (0: no limit)
  // playlists of a pass probed at once (0: all; 1: one after another)
  std::uint64_t ParallelPlaylists = 1;
  std::uint64_t TimeoutSec = 0;  // time limit of each probe (0: from the channel count)
  std::uint64_t Retries = 0;     // further tries of a probe that failed in passing
  std::string UserAgent;         // empty: the built-in one
  bool EntryHeaders = false;     // send the headers each entry asks for
  bool Deep = false;             // follow each stream far enough to know that it plays
  bool Insecure = false;         // -k: accept certificates that fail verification

  // the result files and the exit status
  std::string OutputDir;     // --output-dir; empty: no result files
  std::string BaselinePath;  // --baseline
  double FailUnder = 0;      // --fail-under, a percentage; 0: off
  bool Strict = false;
  // --progress; whether it was given at all is the command's to tell
  bool Progress = false;
};

}  // namespace chanvet::app
