// A file written whole or not at all: the bytes go to a new file beside the
// target, which replaces the target only once everything was written. Readers
// see the old file or the new one, never a part; a failed write leaves the
// old file as it was and removes the new one.
//
// The new file is not synced before the rename: that would cost more than the
// rest of the write for big files, and file systems that delay allocation
// (ext4, XFS, btrfs) already write a file renamed over another before the
// rename lasts. A crash of the system can still lose the latest version.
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
  // less the umask). Errors of Open and Commit name `path`: "create PATH:
  // ...", "write PATH: ...", "rename PATH: ...".
  MaybeError Open(const std::string& path);
  // Buffered; the first failure is kept and reported by Commit.
  void Write(std::string_view bytes);
  // The buffer itself, for a writer that builds its text in place; call
  // Flushed() after appending to it.
  std::string& Buffer() { return buf_; }
  void Flushed();
  // Writes what is buffered and renames the file over the target.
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
