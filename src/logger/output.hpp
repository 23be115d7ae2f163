// Standard output as the logger and the commands share it: writing a text to
// a stream at once, the first write to standard output that failed, and
// whether standard output is a terminal, which is then shielded from the
// control characters a text may carry.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace chanvet::logger {

// Writes `text` to `out` and flushes it. Returns 0 when every byte was
// written and the flush succeeded, otherwise the errno of the first failure;
// a failure on standard output is also recorded (StdoutFailure).
int WriteAndFlush(FILE* out, std::string_view text);

// The errno of the first write to standard output that failed, 0 while none
// did.
int StdoutFailure();

// Whether standard output is a terminal; decided at the first call and kept
// for the life of the process.
bool StdoutIsTerminal();

// `text` as it is shown on a terminal: a tab as it is, CR and LF as "\r" and
// "\n", the other C0 controls and DEL as "\xHH", the C1 controls (U+0080 to
// U+009F, in UTF-8) as "\u00HH"; every other byte as it is.
std::string EscapeControls(std::string_view text);

// The C1 control (U+0080 to U+009F) whose UTF-8 sequence starts at text[i],
// or 0 when none does. Its sequence is two bytes.
unsigned C1ControlAt(std::string_view text, std::size_t i);

// Appends "\u00HH" (lower-case hex) for `code`, below 0x100.
void AppendU00Escape(std::string& out, unsigned code);

}  // namespace chanvet::logger
