#include <cstdio>

#include "cmd/commands.hpp"

namespace chanvet::cmd {

std::unique_ptr<Command> NewVersionCommand() {
  auto c = std::make_unique<Command>("version", "Show version");
  // Written directly: the version line is never silenced and carries no time stamp.
  c->Run = [](Command& self, const std::vector<std::string>&) {
    std::fwrite(kVersionLine.data(), 1, kVersionLine.size(), self.Out());
    std::fflush(self.Out());
    return 0;
  };
  return c;
}

}  // namespace chanvet::cmd
