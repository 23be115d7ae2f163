// Process-wide state of a run and its start-up.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "cache/cache.hpp"
#include "config/config.hpp"

namespace chanvet::app {

struct Arguments {
  std::string IniPath;
  std::string TagsPath;
  std::uint64_t RandomCount = 0;
  std::uint64_t RepeatCount = 0;
  std::uint64_t RepeatEverySec = 0;
  bool NeedJson = false;
  bool NeedQuiet = false;
  bool Verbose = false;
};

extern Arguments Args;
extern config::Config Config;
extern std::unique_ptr<cache::Client> Cache;

// Start-up of the check command: configuration, logger, cache.
void Init();

}  // namespace chanvet::app
