/*
 * Writes and flushes through the logger's output function, turning its zero for success into true.
 */
#include "cmd/emit.hpp"

#include "logger/output.hpp"

namespace chanvet::cmd {

bool Emit(FILE* out, std::string_view text) { return logger::WriteAndFlush(out, text) == 0; }

}  // namespace chanvet::cmd
