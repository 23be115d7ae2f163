// Helpers of the command-line tests: captured streams, an in-process run of
// the command tree with a recording check action, and a run of the binary.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "cmd/command.hpp"
#include "cmd/parse.hpp"
#include "cmd/root.hpp"

namespace chanvet::cmd::testing {

// A FILE* writing into memory.
class MemStream {
 public:
  MemStream() : f_(open_memstream(&buf_, &len_)) {}
  ~MemStream() {
    std::fclose(f_);
    std::free(buf_);
  }
  MemStream(const MemStream&) = delete;
  MemStream& operator=(const MemStream&) = delete;
  FILE* file() { return f_; }
  std::string str() {
    std::fflush(f_);
    return std::string(buf_, len_);
  }

 private:
  char* buf_ = nullptr;
  std::size_t len_ = 0;
  FILE* f_;
};

// What the check action saw when it ran.
struct CheckCall {
  app::Arguments args;
  std::vector<std::string> files, urls, codes, positional, excludes;
};

struct Outcome {
  int status = -1;
  std::string out, err;
  std::optional<CheckCall> check;
};

// Runs the tree on `words` (the words after the program name) with a check
// action that only records what it got.
inline Outcome RunTree(const std::vector<std::string>& words) {
  Outcome o;
  app::Arguments args;
  auto root = NewRootCommand(args, [&](Command& self, const std::vector<std::string>& pos) {
    o.check =
        CheckCall{args, self.StringList("file"),   self.StringList("url"), self.StringList("code"),
                  pos,  self.StringList("exclude")};
    return 0;
  });
  MemStream out, err;
  o.status = Run(*root, words, out.file(), err.file());
  o.out = out.str();
  o.err = err.str();
  return o;
}

}  // namespace chanvet::cmd::testing
