// File-system helpers shared by the playlist sources, the registry and the tag file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "utils/size_limits.hpp"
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
    if (len == 0 || len > known.size() - have || std::memcmp(block, known.data() + have, len) != 0)
      return n;
    have += len;
  }
}

// The bytes land in the string handed back directly: the file is not copied a
// second time. With `same` given, the bytes are first compared with `known`
// as they come, and only where they part from it is anything allocated: a
// file that holds exactly `known` gives the empty text and sets *same. The
// limit holds in both phases: no more than `limit` bytes are compared or kept.
Result<std::string> readWhole(const std::string& path, std::uint64_t limit,
                              std::string_view known = {}, bool* same = nullptr) {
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
  auto tooLarge = [&] {
    out.clear();
    out.shrink_to_fit();
    result.Err = Error("read " + path + ": file exceeds the size limit of " + SizeText(limit));
    return result;
  };

  struct stat st {};
  std::size_t expected = 0;
  bool regular = false;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) {
    regular = true;
    if (st.st_size > 0) {
      if (static_cast<std::uint64_t>(st.st_size) > limit) return tooLarge();
      expected = static_cast<std::size_t>(st.st_size);
    }
  }
  std::size_t have = 0;
  // A regular file of another size cannot hold `known`: read as if it were not there.
  if (same != nullptr && !(regular && expected != known.size())) {
    // Past the limit the file is too large whatever it holds, so no more of
    // `known` is compared.
    const std::string_view within =
        known.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(known.size(), limit)));
    char block[64 * 1024];
    const ssize_t n = readAlike(fd.get(), within, block, sizeof block, have);
    if (n < 0) {
      result.Err = Error(OsError("read", path, errno));
      return result;
    }
    if (n == 0 && have == known.size()) {
      *same = true;
      return result;
    }
    if (have + static_cast<std::size_t>(n) > limit) return tooLarge();
    // They part here: what came so far is `known`'s start, then the block.
    out.reserve(std::max(expected, have + static_cast<std::size_t>(n)) + 1);
    out.assign(known.substr(0, have));
    out.append(block, static_cast<std::size_t>(n));
    have = out.size();
    if (n == 0) return result;  // the file is `known`'s start
  }
  // The buffer never grows past the limit: once it holds that much, one byte
  // read into `probe` tells whether there is more.
  const auto most = static_cast<std::size_t>(std::min<std::uint64_t>(limit, out.max_size()));
  // One byte more than the size, so the end of file shows without a resize.
  out.resize(std::min(std::max(expected, have) + 1, most));
  for (;;) {
    if (have == out.size() && have < most)
      out.resize(std::min(out.size() < 4096 ? std::size_t{4096} : out.size() * 2, most));
    char probe = 0;
    const bool full = have == out.size();
    const ssize_t n =
        full ? ::read(fd.get(), &probe, 1) : ::read(fd.get(), out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      out.clear();
      out.shrink_to_fit();
      result.Err = Error(OsError("read", path, err));
      return result;
    }
    if (n == 0) break;
    if (full) return tooLarge();
    have += static_cast<std::size_t>(n);
  }
  out.resize(have);
  if (out.capacity() > have + have / 8 + 4096) out.shrink_to_fit();
  return result;
}

}  // namespace

Result<std::string> ReadFile(const std::string& path, std::uint64_t limit) {
  try {
    return readWhole(path, limit);
  } catch (const std::bad_alloc&) {
    // What was read is gone with the unwinding, so the message finds room.
    return {std::string(), Error("read " + path + ": out of memory")};
  }
}

Result<std::string> ReadFileAgain(const std::string& path, std::string_view known, bool& same,
                                  std::uint64_t limit) {
  same = false;
  try {
    return readWhole(path, limit, known, &same);
  } catch (const std::bad_alloc&) {
    return {std::string(), Error("read " + path + ": out of memory")};
  }
}

}  // namespace chanvet::utils
