// The JSON report (--json): the whole list as one line on standard output
// after each pass.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "playlist/playlist.hpp"

namespace chanvet::report {

// The whole list as one JSON line, written at once and flushed; false when
// it could not be written. On a terminal the line is shielded
// (ShieldJsonForTerminal). Throws OutOfMemory (utils/error.hpp) when the
// line does not fit in memory.
bool WriteReport(FILE* out, const std::vector<playlist::Playlist>& lists);

// A JSON text with the control characters JSON leaves as they are, DEL and
// U+0080 to U+009F, written as \u00HH escapes: the same JSON, but no byte a
// terminal acts on (the others are escaped already).
std::string ShieldJsonForTerminal(std::string_view json);

}  // namespace chanvet::report
