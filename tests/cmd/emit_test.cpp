// Emit: the text arrives whole and already flushed, and a stream that cannot
// take it is reported, whether the write or only the flush fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cmd/emit.hpp"

namespace chanvet::cmd {
namespace {

TEST(CliEmit, TextIsOutOfTheBufferOnReturn) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  FILE* w = fdopen(fds[1], "w");  // a pipe is fully buffered
  ASSERT_NE(w, nullptr);

  const std::string text = "{\"a\":1}\nsecond line\n";
  EXPECT_TRUE(Emit(w, text));
  EXPECT_TRUE(Emit(w, ""));
  char buf[256];
  ssize_t n = read(fds[0], buf, sizeof buf);  // would fail with EAGAIN if still buffered
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<std::size_t>(n) : 0), text);
  std::fclose(w);
  close(fds[0]);
}

TEST(CliEmit, ReportsAStreamThatCannotTakeTheText) {
  // /dev/full takes the bytes into the buffer and fails the flush.
  FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_FALSE(Emit(full, "chanvet v1.1.2\n"));
  std::fclose(full);

  // A stream open for reading fails the write itself.
  std::string path = (std::filesystem::temp_directory_path() / "chanvet-emit-XXXXXX").string();
  int fd = mkstemp(path.data());
  ASSERT_GE(fd, 0);
  close(fd);
  FILE* readOnly = std::fopen(path.c_str(), "r");
  ASSERT_NE(readOnly, nullptr);
  EXPECT_FALSE(Emit(readOnly, "text"));
  std::fclose(readOnly);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace chanvet::cmd
