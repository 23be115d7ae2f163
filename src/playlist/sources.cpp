// Where playlist text comes from: local files and HTTP.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "playlist/playlist.hpp"
#include "utils/utils.hpp"

namespace chanvet::playlist {
namespace {

std::string osError(const char* op, const std::string& path, int err) {
  std::string out(op);
  out.push_back(' ');
  out.append(path);
  out.append(": ");
  out.append(std::strerror(err));
  return out;
}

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

// Reads the whole file into `out` (whose old content is dropped first, so the
// old and the new text are never held together). The bytes land in `out`
// directly: the file is not copied a second time.
MaybeError readWholeFile(const std::string& path, std::string& out) {
  out.clear();
  out.shrink_to_fit();
  if (path.find('\0') != std::string::npos) return Error(osError("open", path, EINVAL));
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return Error(osError("open", path, errno));

  struct stat st {};
  std::size_t expected = 0;
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    expected = static_cast<std::size_t>(st.st_size);
  }
  // One byte more than the size, so the end of file shows without a resize.
  out.resize(expected + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == out.size()) out.resize(out.size() < 4096 ? 4096 : out.size() * 2);
    const ssize_t n = ::read(fd.get(), out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      out.clear();
      out.shrink_to_fit();
      return Error(osError("read", path, err));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  out.resize(have);
  if (out.capacity() > have + have / 8 + 4096) out.shrink_to_fit();
  return std::nullopt;
}

}  // namespace

std::int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

MaybeError Playlist::ReadFromFs() {
  MaybeError err = readWholeFile(Url, Content);
  if (err) {
    Content = err->Message;
    CheckedAt = NowUnix();
  }
  return err;
}

MaybeError Playlist::Download(std::chrono::milliseconds timeout) {
  // The previous content is not needed for the request; drop it before the
  // new body arrives.
  Content.clear();
  Content.shrink_to_fit();
  utils::FetchResult r = utils::Fetch(Url, timeout);
  if (r.Err) {
    Content = r.Err->Message;
    CheckedAt = NowUnix();
    return r.Err;
  }
  Content = std::move(r.Body);
  return std::nullopt;
}

std::pair<Playlist, MaybeError> MakeFromFile(std::string_view filepath) {
  auto [abs, err] = utils::ExpandPath(filepath);
  if (err) return {Playlist{}, Error("File read error: " + err->Message)};

  struct stat st {};
  if (abs.find('\0') != std::string::npos) {
    return {Playlist{}, Error("File read error: " + osError("stat", abs, EINVAL))};
  }
  if (::stat(abs.c_str(), &st) != 0) {
    return {Playlist{}, Error("File read error: " + osError("stat", abs, errno))};
  }

  Playlist pls;
  pls.Description = "Playlist from filesystem";
  pls.Url = std::move(abs);
  pls.Source = "-f";
  pls.IsOnline = true;
  MaybeError readErr = pls.ReadFromFs();
  return {std::move(pls), std::move(readErr)};
}

Playlist MakeFromUrl(std::string url) {
  Playlist pls;
  pls.Description = "Remote playlist";
  pls.Url = std::move(url);
  pls.Source = "-u";
  pls.IsOnline = true;
  return pls;
}

}  // namespace chanvet::playlist
