// Standard output as the logger and the commands share it: writing a text to
// a stream at once, and the first write to standard output that failed.
#pragma once

#include <cstdio>
#include <string_view>

namespace chanvet::logger {

// Writes `text` to `out` and flushes it. Returns 0 when every byte was
// written and the flush succeeded, otherwise the errno of the first failure;
// a failure on standard output is also recorded (StdoutFailure).
int WriteAndFlush(FILE* out, std::string_view text);

// The errno of the first write to standard output that failed, 0 while none
// did.
int StdoutFailure();

}  // namespace chanvet::logger
