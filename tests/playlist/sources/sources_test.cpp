// Playlist sources on a real file system: ExpandPath, MakeFromFile,
// ReadFromFs, and MakeFromUrl, which makes no request (the download is
// tests/checker/download).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "playlist/playlist.hpp"
#include "playlist/sources.hpp"
#include "support/env.hpp"
#include "support/http_server.hpp"
#include "utils/utils.hpp"

namespace {

namespace fs = std::filesystem;
using chanvet::playlist::MakeFromFile;
using chanvet::playlist::MakeFromUrl;
using chanvet::playlist::NowUnix;
using chanvet::playlist::Playlist;
using chanvet::playlist::ReadFromFs;
using chanvet::playlist::ReadFromFsAgain;
using chanvet::testing::LoopbackPort;
using chanvet::testing::ScopedEnv;
using chanvet::utils::ExpandPath;

// A private temp dir as the working directory, with a home directory inside.
class SourcesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = fs::temp_directory_path().string() + "/chanvet-sources-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    home_ = dir_ + "/home";
    fs::create_directories(home_ + "/lists");
    oldCwd_ = fs::current_path();
    fs::current_path(dir_);
    env_.Set("HOME", home_);
  }
  void TearDown() override {
    fs::current_path(oldCwd_);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  static void write(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  static Playlist fileRecord(const std::string& abs) {
    Playlist p;
    p.Description = "Playlist from filesystem";
    p.Url = abs;
    p.Source = "-f";
    p.IsOnline = true;
    return p;
  }

  ScopedEnv env_;
  std::string dir_, home_;
  fs::path oldCwd_;
};

TEST_F(SourcesTest, ExpandPathMakesAbsoluteCleanPaths) {
  const std::string cwd = fs::current_path().string();
  const std::string parent = fs::current_path().parent_path().string();
  const std::pair<std::string, std::string> cases[] = {
      {"~/lists/tv.m3u", home_ + "/lists/tv.m3u"},
      {"~", home_},
      {"~/x/~/y", home_ + "/x/~/y"},           // only the first "~"
      {"a/~/b~", cwd + "/a" + home_ + "/b~"},  // the first "~" wherever it stands
      {"lists/../tv.m3u", cwd + "/tv.m3u"},
      {"tv.m3u", cwd + "/tv.m3u"},
      {"./a//b/./c/", cwd + "/a/b/c"},
      {"../up.m3u", parent + "/up.m3u"},
      {"", cwd},
      {".", cwd},
      {"/", "/"},
      {"//a//b/./c/..", "/a/b"},
      {"/../../x", "/x"},
      {"/a/b/../../..", "/"},
      {"/tmp/...", "/tmp/..."},
  };
  for (const auto& [in, want] : cases) {
    SCOPED_TRACE(in);
    auto [got, err] = ExpandPath(in);
    ASSERT_FALSE(err) << err->Message;
    EXPECT_EQ(got, want);
  }
  env_.Set("HOME", home_ + "/");
  EXPECT_EQ(ExpandPath("~/a").Value, home_ + "/a");
}

// HOME is needed only to expand a "~": runs without one keep every other path.
TEST_F(SourcesTest, WithoutHomeOnlyTildePathsFail) {
  write(dir_ + "/tv.m3u", "#EXTM3U\n");
  for (const bool empty : {false, true}) {
    SCOPED_TRACE(empty ? "HOME empty" : "HOME unset");
    ScopedEnv env;
    if (empty) {
      env.Set("HOME", "");
    } else {
      env.Unset("HOME");
    }
    auto [abs, err] = ExpandPath("tv.m3u");
    ASSERT_FALSE(err) << err->Message;
    EXPECT_EQ(abs, dir_ + "/tv.m3u");
    EXPECT_EQ(ExpandPath("/etc/../tv.m3u").Value, "/tv.m3u");

    auto [none, herr] = ExpandPath("~/tv.m3u");
    ASSERT_TRUE(herr);
    EXPECT_EQ(herr->Message, "$HOME is not defined");
    EXPECT_EQ(none, "");

    auto [pls, ferr] = MakeFromFile("tv.m3u");
    ASSERT_FALSE(ferr) << ferr->Message;
    EXPECT_EQ(pls.Content, "#EXTM3U\n");

    auto [empty_pls, terr] = MakeFromFile("~/tv.m3u");
    ASSERT_TRUE(terr);
    EXPECT_EQ(terr->Message, "File read error: $HOME is not defined");
    EXPECT_EQ(empty_pls, Playlist{});
  }
}

// A working directory that was removed cannot anchor a relative path; an
// absolute one does not need it.
TEST_F(SourcesTest, LostWorkingDirectoryFailsRelativePathsOnly) {
  fs::create_directory(dir_ + "/gone");
  fs::current_path(dir_ + "/gone");
  fs::remove(dir_ + "/gone");
  auto [abs, err] = ExpandPath("tv.m3u");
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message, "getwd: No such file or directory");
  EXPECT_EQ(abs, "");
  auto [pls, ferr] = MakeFromFile("tv.m3u");
  ASSERT_TRUE(ferr);
  EXPECT_EQ(ferr->Message, "File read error: getwd: No such file or directory");
  EXPECT_EQ(pls, Playlist{});
  EXPECT_EQ(ExpandPath("~/tv.m3u").Value, home_ + "/tv.m3u");
}

TEST_F(SourcesTest, FileIsReadExactly) {
  std::string binary;
  for (int i = 0; i < 256; ++i) binary.push_back(static_cast<char>(i));
  binary += std::string("\0\0#EXTM3U\r\n\xff\xfe\xc3(\n", 16);
  const std::string big(3 << 20, '\0');  // more than one read of the kernel
  const std::pair<std::string, std::string> cases[] = {
      {"empty.m3u", ""},
      {"crlf.m3u", "#EXTM3U\r\n#EXTINF:-1,A\r\nhttp://a/1\r\n"},
      {"binary.m3u", binary},
      {"nul.m3u", big + "tail"},
      {"home/lists/tv.m3u", "#EXTM3U tvg-shift=\"1\"\n"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    write(dir_ + "/" + name, bytes);
    const std::string typed = name.rfind("home/", 0) == 0 ? "~/" + name.substr(5) : name;
    auto [pls, err] = MakeFromFile(typed);
    ASSERT_FALSE(err) << err->Message;
    Playlist want = fileRecord(dir_ + "/" + name);
    want.Content = bytes;
    EXPECT_TRUE(pls == want) << "Url " << pls.Url << " size " << pls.Content.size();
  }
}

TEST_F(SourcesTest, MissingFileGivesAnEmptyRecord) {
  for (const std::string typed : {"missing.m3u", "lists/../missing.m3u", "nodir/x.m3u"}) {
    SCOPED_TRACE(typed);
    auto [pls, err] = MakeFromFile(typed);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Message,
              "File read error: stat " + ExpandPath(typed).Value + ": No such file or directory");
    EXPECT_EQ(pls, Playlist{});
  }
  auto [pls, err] = MakeFromFile(std::string("bad\0name.m3u", 12));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message.rfind("File read error: stat " + dir_ + "/bad", 0), 0u) << err->Message;
  EXPECT_NE(err->Message.find(": Invalid argument"), std::string::npos) << err->Message;
  EXPECT_EQ(pls, Playlist{});
}

// A directory passes the status query and fails in the read: the file record
// with the read error in Content and the time in CheckedAt, the error without
// the "File read error: " prefix.
TEST_F(SourcesTest, DirectoryFailsInTheRead) {
  const std::int64_t before = NowUnix();
  auto [pls, err] = MakeFromFile("~/lists/");
  const std::int64_t after = NowUnix();
  const std::string abs = home_ + "/lists";
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message, "read " + abs + ": Is a directory");
  Playlist want = fileRecord(abs);
  want.Content = err->Message;
  want.CheckedAt = pls.CheckedAt;
  EXPECT_EQ(pls, want);
  EXPECT_GE(pls.CheckedAt, before);
  EXPECT_LE(pls.CheckedAt, after);
}

TEST_F(SourcesTest, ReadFromFsUsesUrlAsStoredAndKeepsOtherFields) {
  write(home_ + "/x.m3u", "#EXTM3U\n");
  Playlist p;
  p.Code = "tv";
  p.Name = "TV";
  p.Description = "registry entry";
  p.Source = "-f";
  p.Url = "~/x.m3u";  // no expansion: there is no "~" directory here
  p.Content = "old content";
  p.OnlineCount = 7;
  auto err = ReadFromFs(p);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message, "open ~/x.m3u: No such file or directory");
  EXPECT_EQ(p.Content, err->Message);
  EXPECT_GT(p.CheckedAt, 0);

  p.Url = home_ + "/x.m3u";
  p.CheckedAt = 42;
  ASSERT_FALSE(ReadFromFs(p));
  EXPECT_EQ(p.Content, "#EXTM3U\n");
  EXPECT_EQ(p.CheckedAt, 42);  // untouched on success
  EXPECT_EQ(p.Code, "tv");
  EXPECT_EQ(p.Name, "TV");
  EXPECT_EQ(p.Description, "registry entry");
  EXPECT_EQ(p.OnlineCount, 7);
  EXPECT_FALSE(p.IsOnline);  // left as it was

  // A file standing where a directory should be: the open fails (as root too).
  p.Url = home_ + "/x.m3u/inner.m3u";
  err = ReadFromFs(p);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message, "open " + p.Url + ": Not a directory");
  EXPECT_EQ(p.Content, err->Message);
}

// A pipe (as `-f <(cmd)` gives) is read to its end; the limit holds for it
// as for a file, and for a device that never ends.
TEST_F(SourcesTest, MakeFromFileReadsAPipeWithinTheLimit) {
  const std::string fifo = dir_ + "/list.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string text = "#EXTM3U\n#EXTINF:-1,One\nhttp://127.0.0.1:1/a\n";
  std::thread writer([&] { write(fifo, text); });
  auto [pls, err] = MakeFromFile("list.fifo", 1000);
  writer.join();
  ASSERT_FALSE(err) << err->Message;
  EXPECT_EQ(pls.Content, text);

  auto [zero, zerr] = MakeFromFile("/dev/zero", 4096);
  ASSERT_TRUE(zerr);
  EXPECT_EQ(zerr->Message, "read /dev/zero: file exceeds the size limit of 4 KiB");
  EXPECT_EQ(zero.Content, zerr->Message);
}

// Reading a file again beside the text of an earlier read: the same bytes
// are taken over from that text, any other bytes (a change anywhere, a file
// longer or shorter, a pipe) are read whole, and a failure leaves the earlier
// text alone.
TEST_F(SourcesTest, ReadFromFsAgainTakesOverOnlyTheSameBytes) {
  const std::string big(3 << 20, 'x');  // several reads and compared blocks
  std::string bigChanged = big;
  bigChanged[(2 << 20) + 5] = 'y';
  struct Case {
    const char* name;
    std::string earlier, file;
  };
  const Case cases[] = {
      {"same", "#EXTM3U\n#EXTINF:-1,A\nhttp://a/1\n", "#EXTM3U\n#EXTINF:-1,A\nhttp://a/1\n"},
      {"same big", big, big},
      {"both empty", "", ""},
      {"changed in the middle", big, bigChanged},
      {"changed in the first byte", "#EXTM3U\n", "$EXTM3U\n"},
      {"longer", "#EXTM3U\n", "#EXTM3U\nmore\n"},
      {"shorter", big, big.substr(0, 100000)},
      {"emptied", "#EXTM3U\n", ""},
      {"nothing earlier", "", "#EXTM3U\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(dir_ + "/p.m3u", c.file);
    Playlist p = fileRecord(dir_ + "/p.m3u");
    p.CheckedAt = 42;
    std::string earlier = c.earlier;
    const char* before = earlier.data();
    ASSERT_FALSE(ReadFromFsAgain(p, earlier));
    EXPECT_TRUE(p.Content == c.file) << "size " << p.Content.size();
    EXPECT_EQ(p.CheckedAt, 42);
    if (c.earlier == c.file && c.earlier.size() > 15) {
      EXPECT_EQ(p.Content.data(), before) << "the same bytes were copied";
    } else if (c.earlier != c.file) {
      EXPECT_TRUE(earlier == c.earlier) << "the earlier text was changed";
    }
  }

  // what a pipe gives is compared the same way, as it comes
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string sent : {"#EXTM3U\n", "#EXTM3U\nmore\n", ""}) {
    SCOPED_TRACE("pipe of " + std::to_string(sent.size()) + " bytes");
    std::thread writer([&] { write(fifo, sent); });
    Playlist piped = fileRecord(fifo);
    std::string earlier = "#EXTM3U\n";
    const auto err = ReadFromFsAgain(piped, earlier);
    writer.join();
    ASSERT_FALSE(err) << err->Message;
    EXPECT_EQ(piped.Content, sent);
    if (sent != "#EXTM3U\n") {
      EXPECT_EQ(earlier, "#EXTM3U\n");  // not taken over
    }
  }
  std::string earlier;

  // a failed read keeps the earlier text and records the failure
  Playlist gone = fileRecord(dir_ + "/gone.m3u");
  earlier = "#EXTM3U\n";
  auto err = ReadFromFsAgain(gone, earlier);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message, "open " + dir_ + "/gone.m3u: No such file or directory");
  EXPECT_EQ(gone.Content, err->Message);
  EXPECT_GT(gone.CheckedAt, 0);
  EXPECT_EQ(earlier, "#EXTM3U\n");
  Playlist folder = fileRecord(home_);
  err = ReadFromFsAgain(folder, earlier);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message, "read " + home_ + ": Is a directory");
  EXPECT_EQ(earlier, "#EXTM3U\n");
}

// The size limit holds while a file is compared with the earlier text too: a
// file (or a pipe) that holds the same text as before, but more than the
// limit, is too large, and the earlier text stays.
TEST_F(SourcesTest, ReadFromFsAgainKeepsTheLimitWhileComparing) {
  const std::string text(8192, 'x');
  write(dir_ + "/p.m3u", text);
  Playlist p = fileRecord(dir_ + "/p.m3u");
  std::string earlier = text;
  auto err = ReadFromFsAgain(p, earlier, 4096);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message, "read " + dir_ + "/p.m3u: file exceeds the size limit of 4 KiB");
  EXPECT_EQ(p.Content, err->Message);
  EXPECT_TRUE(earlier == text);

  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::size_t size : {std::size_t{8192}, std::size_t{4097}}) {
    SCOPED_TRACE("pipe of " + std::to_string(size) + " bytes");
    const std::string sent(size, 'x');
    std::thread writer([&] { write(fifo, sent); });
    Playlist piped = fileRecord(fifo);
    std::string known = sent;
    err = ReadFromFsAgain(piped, known, 4096);
    writer.join();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Message, "read " + fifo + ": file exceeds the size limit of 4 KiB");
    EXPECT_TRUE(known == sent);
  }

  // at the limit exactly, the same text is taken over
  const std::string most(4096, 'x');
  write(dir_ + "/p.m3u", most);
  earlier = most;
  ASSERT_FALSE(ReadFromFsAgain(p, earlier, 4096));
  EXPECT_TRUE(p.Content == most);
}

TEST(Sources, MakeFromUrlStoresTheTextAndFetchesNothing) {
  LoopbackPort listening;
  listening.Listen();
  const std::string url = "  " + listening.Base() + "/list.m3u \t";
  Playlist want;
  want.Description = "Remote playlist";
  want.Url = url;
  want.Source = "-u";
  want.IsOnline = true;
  EXPECT_EQ(MakeFromUrl(url), want);
  EXPECT_EQ(MakeFromUrl("not a url").Url, "not a url");
  EXPECT_FALSE(listening.HasPendingConnection(50));
}

TEST(Sources, NowUnixIsTheWallClock) {
  const std::int64_t t0 = static_cast<std::int64_t>(std::time(nullptr));
  const std::int64_t n = NowUnix();
  const std::int64_t t1 = static_cast<std::int64_t>(std::time(nullptr));
  EXPECT_GE(n, t0);
  // glibc's time() reads the coarse clock, up to a tick behind the one
  // system_clock reads: across a second's turn NowUnix may be one ahead.
  EXPECT_LE(n, t1 + 1);
}

}  // namespace
