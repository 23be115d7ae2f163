// The whole command line on any words (the input cut at NUL bytes), through
// the real command tree with check and lint actions that only record their
// call (the real ones read the files and URLs the words name), and the
// completion candidates for the same words.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "check.hpp"
#include "cmd/completion.hpp"
#include "cmd/parse.hpp"
#include "cmd/root.hpp"
#include "cmd/command.hpp"
#include "cmd/values.hpp"

namespace {

// A FILE* that writes into memory.
struct MemFile {
  char* buf = nullptr;
  std::size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  ~MemFile() {
    std::fclose(f);
    std::free(buf);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace chanvet;
  std::vector<std::string> words;
  if (size) words = fuzz::split(fuzz::asText(data, size), '\0');

  app::Arguments args;
  bool checked = false;
  auto root = cmd::NewRootCommand(args, [&](cmd::Command&, const std::vector<std::string>&) {
    checked = true;
    return 0;
  });
  // The real action stays alive inside the stub: it owns what lint's options
  // write into.
  if (cmd::Command* lint = root->Child("lint"))
    lint->Action = [&checked, real = std::move(lint->Action)](cmd::Command&,
                                                              const std::vector<std::string>&) {
      (void)real;
      checked = true;
      return 0;
    };
  MemFile out, err;
  const int status = cmd::Run(*root, words, out.f, err.f);
  FUZZ_CHECK(status == 0 || status == 1);
  FUZZ_CHECK(!checked || status == 0);
  std::fflush(err.f);
  if (status == 1) FUZZ_CHECK(err.len > 0);  // a failure always says why

  if (words.empty()) words.emplace_back();
  for (bool descriptions : {true, false}) {
    const std::string c = cmd::CompletionCandidates(*root, words, descriptions);
    FUZZ_CHECK(c.ends_with(":files\n") || c.ends_with(":none\n"));
  }
  return 0;
}
