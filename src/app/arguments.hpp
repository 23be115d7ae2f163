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
};

}  // namespace chanvet::app
