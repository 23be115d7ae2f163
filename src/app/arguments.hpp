// The options of a run as the command line set them.
#pragma once

#include <cstdint>
#include <string>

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
  // the result files and the exit status
  std::string OutputDir;     // --output-dir; empty: no result files
  std::string BaselinePath;  // --baseline
  double FailUnder = 0;      // --fail-under, a percentage; 0: off
  bool Strict = false;
  // --progress; whether it was given at all is the command's to tell
  bool Progress = false;
};

}  // namespace chanvet::app
