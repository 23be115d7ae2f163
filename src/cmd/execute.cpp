// Execute: the real tree with the real check action.
#include <cstdio>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "checker/checker.hpp"
#include "cmd/check.hpp"
#include "cmd/execute.hpp"
#include "cmd/parse.hpp"
#include "cmd/root.hpp"
#include "http/transport.hpp"

namespace chanvet::cmd {
namespace {

int runCheck(Command& self, const std::vector<std::string>& /*positional: ignored*/) {
  http::RaiseOpenFilesLimit();
  app::Init();
  std::vector<playlist::Playlist> lists = checker::PrepareListsToCheck(
      self.StringList("file"), self.StringList("url"), self.StringList("code"));
  RunPasses(lists, app::Args, [](std::vector<playlist::Playlist>& l) {
    return checker::CheckPlaylists(l);
  });
  return 0;
}

}  // namespace

int Execute(int argc, char** argv) {
  auto root = NewRootCommand(app::Args, runCheck);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return Run(*root, args, stdout, stderr);
}

}  // namespace chanvet::cmd
