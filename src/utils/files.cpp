// File-system helpers shared by the playlist sources, the registry and the tag file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "utils/utils.hpp"

namespace chanvet::utils {

std::string OsError(const char* op, const std::string& path, int err) {
  std::string out(op);
  out.push_back(' ');
  out.append(path);
  out.append(": ");
  out.append(std::strerror(err));
  return out;
}

MaybeError StatPath(const std::string& path) {
  // A name with a NUL byte cannot reach the system; report it as the system would.
  if (path.find('\0') != std::string::npos) return Error(OsError("stat", path, EINVAL));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Error(OsError("stat", path, errno));
  return std::nullopt;
}

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads `fd` on into `block` until a block differs from `known` at the same
// place (or runs past its end) or the file ends; nothing is allocated. Gives
// the bytes read, all of them equal to `known`'s start, and the length of the
// block that differed (0 at the end of the file); -1 and errno on a failed read.
ssize_t readAlike(int fd, std::string_view known, char* block, std::size_t blockSize,
                  std::size_t& have) {
  for (;;) {
    const ssize_t n = ::read(fd, block, blockSize);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    const auto len = static_cast<std::size_t>(n);
    if (len == 0 || len > known.size() - have ||
        std::memcmp(block, known.data() + have, len) != 0)
      return n;
    have += len;
  }
}

// The bytes land in the string handed back directly: the file is not copied a
// second time. With `same` given, the bytes are first compared with `known`
// as they come, and only where they part from it is anything allocated: a
// file that holds exactly `known` gives the empty text and sets *same.
Result<std::string> readWhole(const std::string& path, std::string_view known = {},
                              bool* same = nullptr) {
  Result<std::string> result;
  std::string& out = result.Value;
  if (path.find('\0') != std::string::npos) {
    result.Err = Error(OsError("open", path, EINVAL));
    return result;
  }
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    result.Err = Error(OsError("open", path, errno));
    return result;
  }

  struct stat st {};
  std::size_t expected = 0;
  bool regular = false;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    regular = true;
    if (st.st_size > 0) expected = static_cast<std::size_t>(st.st_size);
  }
  std::size_t have = 0;
  // A regular file of another size cannot hold `known`: read as if it were not there.
  if (same != nullptr && !(regular && expected != known.size())) {
    char block[64 * 1024];
    const ssize_t n = readAlike(fd.get(), known, block, sizeof block, have);
    if (n < 0) {
      result.Err = Error(OsError("read", path, errno));
      return result;
    }
    if (n == 0 && have == known.size()) {
      *same = true;
      return result;
    }
    // They part here: what came so far is `known`'s start, then the block.
    out.reserve(std::max(expected, have + static_cast<std::size_t>(n)) + 1);
    out.assign(known.substr(0, have));
    out.append(block, static_cast<std::size_t>(n));
    have = out.size();
    if (n == 0) return result;  // the file is `known`'s start
  }
  // One byte more than the size, so the end of file shows without a resize.
  out.resize(std::max(expected, have) + 1);
  for (;;) {
    if (have == out.size()) out.resize(out.size() < 4096 ? 4096 : out.size() * 2);
    const ssize_t n = ::read(fd.get(), out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      out.clear();
      out.shrink_to_fit();
      result.Err = Error(OsError("read", path, err));
      return result;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  out.resize(have);
  if (out.capacity() > have + have / 8 + 4096) out.shrink_to_fit();
  return result;
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  try {
    return readWhole(path);
  } catch (const std::bad_alloc&) {
    // What was read is gone with the unwinding, so the message finds room.
    return {std::string(), Error("read " + path + ": out of memory")};
  }
}

Result<std::string> ReadFileAgain(const std::string& path, std::string_view known, bool& same) {
  same = false;
  try {
    return readWhole(path, known, &same);
  } catch (const std::bad_alloc&) {
    return {std::string(), Error("read " + path + ": out of memory")};
  }
}


}  // namespace chanvet::utils
