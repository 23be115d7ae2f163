// Execute: the real tree with the real check action.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "logger/output.hpp"

namespace chanvet::cmd {
namespace {

int runCheck(Command& self, const std::vector<std::string>& /*positional: ignored*/) {
  http::RaiseOpenFilesLimit();
  app::Init();
  const checker::RunContext run{app::Args, app::Config.Cache, app::Cache.get(), nullptr,
                                app::Claims.get()};
  std::vector<playlist::Playlist> lists = checker::PrepareListsToCheck(
      run, self.StringList("file"), self.StringList("url"), self.StringList("code"));
  // An empty list ends the run as a success, like the last pass does.
  RunPasses(lists, app::Args, [&run](std::vector<playlist::Playlist>& l) {
    return checker::CheckPlaylists(run, l);
  });
  return 0;
}

// Runs at exit, whichever way the process ends it (a return from main or
// exit() further down): output lost on standard output makes the run a
// failure, told on standard error.
void failOnLostOutput() {
  int err = logger::StdoutFailure();
  // everything is flushed as it is written; this is only a last look
  if (err == 0 && std::fflush(stdout) != 0) err = errno ? errno : EIO;
  if (err == 0) return;
  std::fprintf(stderr, "chanvet: cannot write to standard output: %s\n", std::strerror(err));
  // exit() must not be called again from an exit handler
  std::_Exit(1);
}

}  // namespace

int Execute(int argc, char** argv) {
  // Registered first, so it runs after the exit handlers registered during the run.
  std::atexit(failOnLostOutput);
  auto root = NewRootCommand(app::Args, runCheck);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  return Run(*root, args, stdout, stderr);
}

}  // namespace chanvet::cmd
