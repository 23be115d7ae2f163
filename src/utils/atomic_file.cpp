/*
 * Builds a file under a temporary name and renames it over the target at the end. Open creates the
 * temporary, Write and Flushed collect text in one buffer that writeAll empties, and Commit drains
 * the rest, closes and renames. The first error stops later writes and is kept until Commit
 * returns it.
 */
#include "utils/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "utils/utils.hpp"

namespace chanvet::utils {
namespace {

constexpr std::size_t kBufferSize = 1 << 16;

// "DIR/.NAME.tmp-PID-N": hidden, and unique among the writers of this
// process and of any other.
std::string tempNameFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return dir + "." + name + ".tmp-" + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

}  // namespace

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  // A non-empty temp_ means the temporary is still ours to remove.
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

MaybeError AtomicFile::Open(const std::string& path) {
  discard();
  path_ = path;
  error_ = 0;
  failedOp_ = nullptr;
  buf_.clear();
  buf_.reserve(kBufferSize);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = tempNameFor(path);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      temp_ = std::move(temp);
      return std::nullopt;
    }
    // The name is taken, perhaps by a leftover of an earlier process with the same id; the next
    // attempt draws a new counter value.
    if (errno != EEXIST) return Error(OsError("create", path, errno));
  }
  return Error(OsError("create", path, EEXIST));
}

void AtomicFile::writeAll(std::string_view bytes) {
  std::size_t done = 0;
  while (error_ == 0 && done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      failedOp_ = "write";
      break;
    }
    // write may take only part of the bytes, so the loop goes on from there.
    done += static_cast<std::size_t>(n);
  }
}

void AtomicFile::Write(std::string_view bytes) {
  if (fd_ < 0 || error_ != 0) return;
  // Buffered bytes go out first to keep the order: 65,000 held plus 600 new exceeds 65,536, so the
  // 65,000 are written and the 600 start the emptied buffer.
  if (buf_.size() + bytes.size() > kBufferSize) {
    writeAll(buf_);
    buf_.clear();
    // a big piece goes out at once, not through the buffer
    if (bytes.size() >= kBufferSize) {
      writeAll(bytes);
      return;
    }
  }
  buf_.append(bytes);
}

void AtomicFile::Flushed() {
  if (buf_.size() < kBufferSize) return;
  if (fd_ >= 0 && error_ == 0) writeAll(buf_);
  buf_.clear();
}

MaybeError AtomicFile::Commit() {
  if (fd_ < 0) return Error(OsError("write", path_, EBADF));
  writeAll(buf_);
  buf_.clear();
  if (::close(fd_) != 0 && error_ == 0) {
    error_ = errno;
    failedOp_ = "close";
  }
  // Reset even when close failed, so that discard does not close the descriptor twice.
  fd_ = -1;
  if (error_ == 0 && ::rename(temp_.c_str(), path_.c_str()) != 0) {
    error_ = errno;
    failedOp_ = "rename";
  }
  if (error_ != 0) {
    const int err = error_;
    const char* op = failedOp_ ? failedOp_ : "write";
    discard();
    return Error(OsError(op, path_, err));
  }
  // The temporary now bears the target's name; clearing temp_ keeps the destructor from unlinking
  // it.
  temp_.clear();
  return std::nullopt;
}

}  // namespace chanvet::utils
