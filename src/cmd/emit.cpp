#include "cmd/emit.hpp"

namespace chanvet::cmd {

bool Emit(FILE* out, std::string_view text) {
  bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  bool flushed = std::fflush(out) == 0;
  return written && flushed;
}

}  // namespace chanvet::cmd
