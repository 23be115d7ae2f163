// A file written whole or not at all: the bytes go to a new file beside the
// target, which replaces the target only once everything was written and
// synced. Readers see the old file or the new one, never a part; a failed
// write leaves the old file as it was and removes the new one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "utils/error.hpp"

namespace chanvet::utils {

class AtomicFile {
 public:
  AtomicFile() = default;
  // Removes the new file unless Commit succeeded.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Starts the new file for `path` (in the same folder, so the rename never
  // crosses file systems). It gets the permissions a new file gets (0666
  // less the umask).
  MaybeError Open(const std::string& path);
  // Buffered; the first failure is kept and reported by Commit.
  void Write(std::string_view bytes);
  // Writes what is buffered, syncs the file and renames it over the target.
  MaybeError Commit();

 private:
  void writeAll(std::string_view bytes);
  void discard();

  std::string path_;
  std::string temp_;
  int fd_ = -1;
  std::string buf_;
  int error_ = 0;  // errno of the first failure
  const char* failedOp_ = nullptr;
};

}  // namespace chanvet::utils
