#include "logger/output.hpp"

#include <atomic>
#include <cerrno>

namespace chanvet::logger {
namespace {

// Constant-initialized and trivially destroyed: readable from exit handlers.
std::atomic<int> stdoutFailure{0};

}  // namespace

int WriteAndFlush(FILE* out, std::string_view text) {
  int err = 0;
  if (std::fwrite(text.data(), 1, text.size(), out) != text.size()) err = errno ? errno : EIO;
  if (std::fflush(out) != 0 && err == 0) err = errno ? errno : EIO;
  if (err != 0 && out == stdout) {
    int none = 0;
    stdoutFailure.compare_exchange_strong(none, err);
  }
  return err;
}

int StdoutFailure() { return stdoutFailure.load(); }

}  // namespace chanvet::logger
