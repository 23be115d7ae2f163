#include "checker/inputs.hpp"

#include <cstdio>
#include <string>

#include "logger/logger.hpp"
#include "logger/output.hpp"

namespace chanvet::checker {

bool WarnInput(const RunContext& run, std::string_view text, InputWarning kind) {
  logger::Write(text);
  const bool counts = kind == InputWarning::Unusable;
  // Without names the whole registry is checked: a playlist of it that
  // cannot be read is a result, not a mistake of the command line.
  if (counts && !run.Named) return false;
  if (run.EchoWarnings) {
    std::string line(text);
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    logger::WriteAndFlush(stderr, line);
  }
  return counts;
}

}  // namespace chanvet::checker
