#include "logger/output.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

TEST(WriteAndFlush, GivesTheCauseOfAFailure) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* mem = open_memstream(&buf, &len);
  EXPECT_EQ(chanvet::logger::WriteAndFlush(mem, "line\n"), 0);
  EXPECT_EQ(std::string(buf, len), "line\n");
  std::fclose(mem);
  std::free(buf);

  FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(chanvet::logger::WriteAndFlush(full, "line\n"), ENOSPC);
  std::fclose(full);
  // only standard output's failures are the run's
  EXPECT_EQ(chanvet::logger::StdoutFailure(), 0);
}

}  // namespace
