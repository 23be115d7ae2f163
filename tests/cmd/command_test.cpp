// The command tree's own bookkeeping: a list option hands back where its
// values go, and asking for a list the command does not have stops the
// program instead of answering with an empty list.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cmd/command.hpp"
#include "cmd/parse.hpp"
#include "harness.hpp"

namespace chanvet::cmd {
namespace {

using testing::MemStream;
using V = std::vector<std::string>;

TEST(CliCommand, ListHandleHoldsTheValuesGiven) {
  Command root("prog", "the program");
  Command& sub = root.Add(std::make_unique<Command>("sub", "a command"));
  const V& files = sub.AddStringList("file", 'f', "files");
  const V& codes = sub.AddStringList("code", 'c', "codes");
  int ran = 0;
  sub.Action = [&](Command&, const V&) { return ++ran, 0; };

  MemStream out, err;
  EXPECT_EQ(cmd::Run(root, {"sub", "-f", "a,b", "--code", "x", "--file=c"}, out.file(), err.file()),
            0)
      << err.str();
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(files, (V{"a", "b", "c"}));
  EXPECT_EQ(codes, V{"x"});
  EXPECT_EQ(&sub.StringList("file"), &files);
  EXPECT_EQ(&sub.StringList("code"), &codes);
}

TEST(CliCommandDeathTest, NoSuchListIsABug) {
  Command c("prog", "the program");
  c.AddStringList("file", 'f', "files");
  bool json = false;
  c.AddBool("json", 'j', "json", &json, false);
  EXPECT_DEATH(c.StringList("fil"), "\"prog\" has no list option \"fil\"");
  EXPECT_DEATH(c.StringList("json"), "\"prog\" has no list option \"json\"");
  EXPECT_DEATH(c.StringList(""), "has no list option \"\"");
}

}  // namespace
}  // namespace chanvet::cmd
