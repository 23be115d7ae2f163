// What one input may occupy, through the built program: a download that
// decodes to more than --max-playlist-size, a device or a file larger than it,
// and a tag file or registry larger than 512 MiB each fail on their own, with
// the run going on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/canned_server.hpp"
#include "support/compressed.hpp"
#include "support/program.hpp"
#include "support/temp_dir.hpp"

namespace {

// A sparse file of `bytes`: no disk taken, only its size.
void sparse(const std::string& path, off_t bytes) {
  // O_TRUNC empties a leftover file first, so the final size comes from the ftruncate call alone.
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
  // A failed ASSERT returns from this helper only, which is why it returns void; the calling test
  // would carry on and then fail on its own expectations.
  ASSERT_GE(fd, 0) << path;
  // Growing an empty file this way leaves one hole that reads back as zeros, so gigabytes are set
  // up without writing a byte.
  ASSERT_EQ(::ftruncate(fd, bytes), 0);
  ::close(fd);
}

// The log lines without their time stamps ("2006/01/02 15:04:05 ").
std::vector<std::string> messages(const std::string& out) {
  // Splits at each newline and cuts a fixed width from the front of each line, without checking
  // that a time stamp is really there.
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t end = out.find('\n', pos);
    // A last line without its newline still counts: end becomes the text's size, and pos then
    // moves past it and ends the loop.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(pos, end - pos);
    // The stamp is 10 characters of date, a space, 8 of time and a space, 20 in all. The length
    // test matters because substr throws when its start lies beyond the end; shorter lines are
    // kept whole.
    lines.push_back(line.size() >= 20 ? line.substr(20) : line);
    pos = end + 1;
  }
  return lines;
}

TEST(SizeLimits, EachInputPastItsLimitFailsAlone) {
  // 1 GiB once decoded. The Content-Length below counts the compressed bytes sent, so it does not
  // announce the decoded size.
  const std::string bomb = chanvet::testing::GzipZeros(std::uint64_t{1} << 30);
  chanvet::testing::CannedServer server(
      "HTTP/1.1 200 OK\r\nContent-Type: audio/x-mpegurl\r\nContent-Encoding: gzip\r\n"
      "Content-Length: " +
      std::to_string(bomb.size()) + "\r\nConnection: close\r\n\r\n" + bomb);
  chanvet::testing::TempDir dir;
  const std::string d = dir.path().string();
  dir.write("ok.m3u", "#EXTM3U\n");
  // The shift is done in off_t because 2 << 30 is 2^31, one more than a 32-bit int can hold.
  sparse(d + "/big.m3u", off_t{2} << 30);
  // One byte over 512 MiB, the smallest size that has to be turned down.
  sparse(d + "/big.json", (off_t{512} << 20) + 1);
  sparse(d + "/big.ini", off_t{600} << 20);
  const std::string url = server.Url("/bomb.m3u");

  // The flag is given in decimal and in hex: 1048576 is reported as 1 MiB and 0x3000, which is
  // 12288, as 12 KiB. In the tag file case 0x40000000 raises the playlist limit to 1 GiB, yet the
  // 512 MiB message is still expected, so that limit must not follow the flag.
  const struct Case {
    const char* Name;
    std::vector<std::string> Args;
    std::vector<std::string> Lines;  // each logged whole, after its time stamp
  } cases[] = {
      {"a compressed bomb",
       {"check", "-u", url, "--max-playlist-size", "1048576"},
       {"Cannot read playlist [" + url + "]: playlist exceeds the size limit of 1 MiB",
        "Done! count=1 online=0 offline=1 elapsedTime="}},
      {"another limit",
       {"check", "-u", url, "--max-playlist-size=0x3000"},
       {"Cannot read playlist [" + url + "]: playlist exceeds the size limit of 12 KiB"}},
      {"an endless device",
       {"check", "-f", "/dev/zero", "-f", "ok.m3u", "--max-playlist-size", "1048576"},
       {"Warning: read /dev/zero: file exceeds the size limit of 1 MiB, skipping",
        "1 playlists will be checked"}},
      {"a 2 GiB file under the default",
       {"check", "-f", "big.m3u", "-f", "ok.m3u"},
       {"Warning: read " + d + "/big.m3u: file exceeds the size limit of 512 MiB, skipping",
        "1 playlists will be checked"}},
      {"a tag file past 512 MiB",
       {"check", "-f", "ok.m3u", "-t", "big.json", "--max-playlist-size", "0x40000000"},
       {"Warning: all channels will be untagged due to error: read " + d +
            "/big.json: file exceeds the size limit of 512 MiB",
        "Done! count=1 online=1 offline=0 elapsedTime="}},
      {"a registry past 512 MiB",
       {"check", "-c", "news", "-i", "big.ini"},
       {"Warning: read " + d +
            "/big.ini: file exceeds the size limit of 512 MiB, all --code flags will be ignored",
        "There are no playlists to check"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The directory is passed along because the cases name their files relative to it, while the
    // expected messages carry the full path.
    const auto r = chanvet::testing::RunChanvet(c.Args, d);
    ASSERT_TRUE(r.Exited()) << r.Describe() << "\n" << r.err;
    // An input over its limit is a warning or an offline result, so the exit status stays 0.
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> logged = messages(r.out);
    // rfind with position 0 can match only at the start, making this a prefix test. That lets the
    // "elapsedTime=" lines pass whatever time follows, and the order of the log lines is not
    // checked.
    for (const std::string& line : c.Lines) {
      EXPECT_TRUE(std::any_of(logged.begin(), logged.end(),
                              [&](const std::string& m) { return m.rfind(line, 0) == 0; }))
          << "no line starts with: " << line << "\n--- stdout:\n"
          << r.out;
    }
  }
}

}  // namespace
