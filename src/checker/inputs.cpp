#include "checker/inputs.hpp"

#include <cstdio>
#include <string>

#include "logger/logger.hpp"
#include "logger/output.hpp"

namespace chanvet::checker {

void WarnInput(const RunContext& run, std::string_view text, InputWarning kind) {
  logger::Write(text);
  RunNotes* notes = run.Notes;
  if (!notes) return;
  if (kind == InputWarning::Unusable) {
    // Without names the whole registry is checked: a playlist of it that
    // cannot be read is a result, not a mistake of the command line.
    if (!notes->Named) return;
    ++notes->Unusable;
  }
  if (!notes->Echo) return;
  std::string line(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  logger::WriteAndFlush(stderr, line);
}

}  // namespace chanvet::checker
