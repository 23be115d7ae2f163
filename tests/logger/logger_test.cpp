/*
 * Checks the logger through a sink that collects finished lines in place of real output. The
 * fixture installs the sink and switches quiet off before each test, then undoes both, since the
 * logger's state outlives a single test. The tests write through Write, Printf and Println and
 * compare what arrives: a 20-byte date and time header, the message and its closing line feed. The
 * later ones cover quiet mode, many threads at once and lines held back for a later write.
 */
#include "logger/logger.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// "YYYY/MM/DD HH:MM:SS " with plausible field values
bool hasHeader(const std::string& line) {
  if (line.size() < 20) return false;
  const char* shape = "dddd/dd/dd dd:dd:dd ";
  for (int i = 0; i < 20; ++i) {
    char c = line[i];
    // A 'd' in shape stands for any digit; every other character must match itself.
    if (shape[i] == 'd' ? !(c >= '0' && c <= '9') : c != shape[i]) return false;
  }
  // std::stoi cannot throw here, as the loop above has found digits at each of these positions.
  auto num = [&](int at, int len) { return std::stoi(line.substr(at, len)); };
  // Seconds may reach 60 to allow for a leap second.
  return num(5, 2) >= 1 && num(5, 2) <= 12 && num(8, 2) >= 1 && num(8, 2) <= 31 &&
         num(11, 2) <= 23 && num(14, 2) <= 59 && num(17, 2) <= 60;
}

using chanvet::logger::Init;
using chanvet::logger::Printf;
using chanvet::logger::Println;
using chanvet::logger::SetSinkForTesting;
using chanvet::logger::Write;

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Init(false);
    // The sink may be called from several threads, so it appends under mu. The tests read lines
    // without the lock, which is sound only after the writing threads are joined.
    SetSinkForTesting([this](std::string_view line) {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
    });
  }
  // The sink holds this fixture's address and must be gone before the fixture is destroyed.
  void TearDown() override {
    SetSinkForTesting(nullptr);
    Init(false);
  }
  // The message part of line i (after the 20-byte header).
  std::string message(std::size_t i) const { return lines.at(i).substr(20); }

  std::mutex mu;
  std::vector<std::string> lines;
};

TEST_F(LoggerTest, HeaderIsLocalDateAndTime) {
  Write("hello");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(hasHeader(lines[0])) << lines[0];
  EXPECT_EQ(message(0), "hello\n");
}

// An empty message still gives a line, and a message ending in two line feeds keeps both.
TEST_F(LoggerTest, LineFeedAddedOnlyWhenMissing) {
  Write("a");
  Write("b\n");
  Printf("Loaded %d playlists\n", 3);
  Printf("Check %s", "x");
  Write("");
  Write("two\n\n");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(message(0), "a\n");
  EXPECT_EQ(message(1), "b\n");
  EXPECT_EQ(message(2), "Loaded 3 playlists\n");
  EXPECT_EQ(message(3), "Check x\n");
  EXPECT_EQ(message(4), "\n");
  EXPECT_EQ(message(5), "two\n\n");
}

TEST_F(LoggerTest, PrintlnJoinsOperandsWithBlanks) {
  Println("Loading playlists from ini-file:", std::string("/tmp/a.ini"));
  Println("Parsing content...");
  Println("n", 42, "m");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(message(0), "Loading playlists from ini-file: /tmp/a.ini\n");
  EXPECT_EQ(message(1), "Parsing content...\n");
  EXPECT_EQ(message(2), "n 42 m\n");
}

TEST_F(LoggerTest, QuietDropsEverything) {
  Init(true);
  Write("nothing");
  Printf("%s", "nothing");
  Println("nothing");
  EXPECT_TRUE(lines.empty());
  // Lines written under quiet are lost, not postponed: only "back" arrives.
  Init(false);
  Write("back");
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(LoggerTest, LinesFromManyThreadsStayWhole) {
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        Printf("thread=%d line=%d %s", t, i, std::string(100, 'x').c_str());
    });
  for (auto& th : threads) th.join();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  std::vector<int> next(kThreads, 0);
  for (const auto& l : lines) {
    ASSERT_TRUE(hasHeader(l)) << l;
    int t = -1, i = -1;
    ASSERT_EQ(std::sscanf(l.c_str() + 20, "thread=%d line=%d ", &t, &i), 2) << l;
    // Must come before next[t] is used, since t was read from the logged text.
    ASSERT_TRUE(t >= 0 && t < kThreads);
    EXPECT_EQ(i, next[t]++) << "lines of one thread keep their order";
    // The last 101 bytes are the 100 x and the line feed, so a line cut short or mixed with
    // another fails.
    EXPECT_EQ(l.substr(l.size() - 101), std::string(100, 'x') + "\n") << l;
  }
}

// A Hold keeps this thread's lines, headers included, until WriteHeld
// writes them in order; another thread's lines go out meanwhile; the Hold
// before comes back when one ends; under quiet nothing is written.
TEST_F(LoggerTest, HeldLinesWaitForWriteHeld) {
  std::vector<std::string> held;
  std::vector<std::string> inner;
  {
    chanvet::logger::Hold hold(&held);
    Write("first");
    {
      chanvet::logger::Hold nested(&inner);
      Printf("%s", "nested");
    }
    // Joined at once, so its line is in the sink while this thread's Hold is still in force.
    std::thread([] { Write("other thread"); }).join();
    Println("second");
  }
  Write("after");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(message(0), "other thread\n");
  EXPECT_EQ(message(1), "after\n");
  ASSERT_EQ(held.size(), 2u);
  EXPECT_TRUE(hasHeader(held[0])) << held[0];
  EXPECT_EQ(held[0].substr(20), "first\n");
  EXPECT_EQ(held[1].substr(20), "second\n");
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0].substr(20), "nested\n");

  chanvet::logger::WriteHeld(held);
  ASSERT_EQ(lines.size(), 4u);
  // Whole lines are compared: WriteHeld adds no second header and leaves the vector it was given
  // unchanged.
  EXPECT_EQ(lines[2], held[0]);
  EXPECT_EQ(lines[3], held[1]);

  Init(true);
  std::vector<std::string> quiet;
  {
    chanvet::logger::Hold hold(&quiet);
    Write("nothing");
  }
  chanvet::logger::WriteHeld(quiet);
  EXPECT_EQ(lines.size(), 4u);
}

}  // namespace
