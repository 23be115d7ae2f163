// Execute: the real tree with the real check action.
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "checker/driver.hpp"
#include "checker/run_context.hpp"
#include "checker/selection.hpp"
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
  const checker::RunContext run{app::Args, app::Config.Cache, app::Cache.get(), nullptr};
  std::vector<playlist::Playlist> lists = checker::PrepareListsToCheck(
      run, self.StringList("file"), self.StringList("url"), self.StringList("code"));
  // An empty list ends the run as a success, like the last pass does.
  RunPasses(lists, app::Args, [&run](std::vector<playlist::Playlist>& l) {
    return checker::CheckPlaylists(run, l);
  });
  return 0;
}

}  // namespace

int Execute(int argc, char** argv) {
  // Memory that runs out where a failure may not go on (a playlist, the tag
  // file or the registry fail by themselves) ends the run here, with no
  // allocation left to make.
  try {
    auto root = NewRootCommand(app::Args, runCheck);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return Run(*root, args, stdout, stderr);
  } catch (const OutOfMemory& e) {
    std::fprintf(stderr, "Error: out of memory %s\n", e.Doing);
  } catch (const std::bad_alloc&) {
    std::fputs("Error: out of memory\n", stderr);
  }
  return 1;
}

}  // namespace chanvet::cmd
