// ReadFile's size limit on a real file system: regular files judged by their
// size, devices and pipes read up to one byte past the limit, and pipes that
// stay within it read whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <thread>

#include "support/temp_dir.hpp"
#include "utils/size_limits.hpp"
#include "utils/utils.hpp"

namespace {

using chanvet::utils::ReadFile;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

std::string tooLarge(const std::string& path, const std::string& limit) {
  return "read " + path + ": file exceeds the size limit of " + limit;
}

TEST(ReadFileLimit, RegularFilesUpToTheLimitAreRead) {
  chanvet::testing::TempDir dir;
  const struct Case {
    std::size_t Size;
    std::uint64_t Limit;
    bool Read;
  } cases[] = {
      {0, 0, true}, {1, 0, false}, {1000, 1000, true}, {1001, 1000, false}, {5000, 4096, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Size) + " bytes, limit " + std::to_string(c.Limit));
    const std::string content(c.Size, 'x');
    const std::string path = dir.write("f", content);
    const auto r = ReadFile(path, c.Limit);
    if (c.Read) {
      ASSERT_FALSE(r.Err) << r.Err->Message;
      EXPECT_EQ(r.Value, content);
    } else {
      ASSERT_TRUE(r.Err);
      EXPECT_EQ(r.Err->Message, tooLarge(path, chanvet::utils::SizeText(c.Limit)));
      EXPECT_TRUE(r.Value.empty());
    }
  }
}

// A sparse file of 2 GiB takes no disk: its size alone refuses it.
TEST(ReadFileLimit, ALargeFileIsRefusedByItsSize) {
  chanvet::testing::TempDir dir;
  const std::string path = dir.file("big.m3u");
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t{2} << 30), 0);
  ::close(fd);
  const auto r = ReadFile(path, chanvet::utils::kDefaultMaxPlaylistSize);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->Message, tooLarge(path, "512 MiB"));
  EXPECT_TRUE(r.Value.empty());
}

TEST(ReadFileLimit, AnEndlessDeviceStopsOnePastTheLimit) {
  const auto r = ReadFile("/dev/zero", kMiB);
  ASSERT_TRUE(r.Err);
  EXPECT_EQ(r.Err->Message, tooLarge("/dev/zero", "1 MiB"));
  EXPECT_TRUE(r.Value.empty());
}

// A writer on its own thread feeds `bytes` into the FIFO at `path` and closes it.
class FifoWriter {
 public:
  FifoWriter(const std::string& path, std::string bytes)
      : thread_([path, bytes = std::move(bytes)] {
          const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
          if (fd < 0) return;
          std::size_t off = 0;
          while (off < bytes.size()) {
            const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
            if (n <= 0) break;  // the reader went away
            off += static_cast<std::size_t>(n);
          }
          ::close(fd);
        }) {}
  ~FifoWriter() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST(ReadFileLimit, APipeIsReadUpToTheLimit) {
  // the writer of a pipe whose reader stopped gets EPIPE instead of the signal
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  chanvet::testing::TempDir dir;
  const std::string path = dir.file("fifo");
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const std::string playlist = "#EXTM3U\n#EXTINF:-1,One\nhttp://127.0.0.1:1/a\n";
  {
    FifoWriter w(path, playlist);
    const auto r = ReadFile(path, chanvet::utils::kDefaultMaxPlaylistSize);
    ASSERT_FALSE(r.Err) << r.Err->Message;
    EXPECT_EQ(r.Value, playlist);
  }
  {
    // more than a pipe holds at once, exactly the limit
    const std::string exact(kMiB, '#');
    FifoWriter w(path, exact);
    const auto r = ReadFile(path, kMiB);
    ASSERT_FALSE(r.Err) << r.Err->Message;
    EXPECT_TRUE(r.Value == exact);
  }
  {
    FifoWriter w(path, std::string(kMiB + 1, '#'));
    const auto r = ReadFile(path, kMiB);
    ASSERT_TRUE(r.Err);
    EXPECT_EQ(r.Err->Message, tooLarge(path, "1 MiB"));
  }
  ::sigaction(SIGPIPE, &old, nullptr);
}

TEST(SizeText, WholeBinaryMultiplesGetTheirUnit) {
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {1000, "1000 bytes"},
      {1024, "1 KiB"},
      {16384, "16 KiB"},
      {1536, "1536 bytes"},
      {kMiB, "1 MiB"},
      {kMiB + 1, "1048577 bytes"},
      {512 * kMiB, "512 MiB"},
      {3 * 1024 * kMiB, "3 GiB"},
      {~std::uint64_t{0}, "18446744073709551615 bytes"},
      {std::uint64_t{1} << 60, "1 EiB"},
      {std::uint64_t{1} << 63, "8 EiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(chanvet::utils::SizeText(bytes), text) << bytes;
}

}  // namespace
