// Writing a finished text to a stream at once, then flushing it, so that
// nothing is left in a buffer when the process ends or another writer (the
// logger, a child) goes next.
#pragma once

#include <cstdio>
#include <string_view>

namespace chanvet::cmd {

// Writes `text` to `out` and flushes it; true when every byte was written and
// the flush succeeded. A failure on standard output is recorded for the end
// of the run (logger::StdoutFailure).
bool Emit(FILE* out, std::string_view text);

}  // namespace chanvet::cmd
