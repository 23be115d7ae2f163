/*
 * Writes go out and are flushed at once, and the first error on standard output stays in an atomic
 * that callers can check before writing more. Escaping is a separate step that the caller takes
 * first, since WriteAndFlush passes bytes through unchanged.
 */
#include "logger/output.hpp"

#include <atomic>
#include <cerrno>
#include <unistd.h>

namespace chanvet::logger {
namespace {

// Constant-initialized and trivially destroyed: readable from exit handlers.
std::atomic<int> stdoutFailure{0};

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

int WriteAndFlush(FILE* out, std::string_view text) {
  int err = 0;
  // EIO stands in for an errno of 0, so a short write never returns the 0 that means success.
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) err = errno ? errno : EIO;
  if (std::fflush(out) != 0 && err == 0) err = errno ? errno : EIO;
  if (err != 0 && out == stdout) {
    int none = 0;
    // Swaps only while the value is still 0, so a later error cannot replace the first.
    stdoutFailure.compare_exchange_strong(none, err);
  }
  return err;
}

int StdoutFailure() { return stdoutFailure.load(); }

bool StdoutIsTerminal() {
  static const bool terminal = isatty(STDOUT_FILENO) == 1;
  return terminal;
}

unsigned C1ControlAt(std::string_view text, std::size_t i) {
  // 0xC2 only ever leads a sequence: 0xC2 0x80 to 0xC2 0x9F is U+0080 to U+009F
  if (i + 1 >= text.size() || static_cast<unsigned char>(text[i]) != 0xC2) return 0;
  const auto low = static_cast<unsigned char>(text[i + 1]);
  return low >= 0x80 && low <= 0x9F ? low : 0;
}

void AppendU00Escape(std::string& out, unsigned code) {
  out.append("\\u00").push_back(kHex[(code >> 4) & 0x0f]);
  out.push_back(kHex[code & 0x0f]);
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\r') {
      out.append("\\r");
    } else if (c == '\n') {
      out.append("\\n");
    } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
      out.append("\\x").push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    } else if (const unsigned code = C1ControlAt(text, i)) {
      AppendU00Escape(out, code);
      // Skips the sequence's second byte, which would otherwise be copied raw after its escape.
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace chanvet::logger
