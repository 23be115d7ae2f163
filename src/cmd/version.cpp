#include "cmd/version.hpp"

#include <string>
#include <vector>

#include "cmd/emit.hpp"
#include "cmd/version_line.hpp"

namespace chanvet::cmd {

std::unique_ptr<Command> NewVersionCommand() {
  auto c = std::make_unique<Command>("version", "Show version");
  // Written directly: the version line is never silenced and carries no time stamp.
  c->Action = [](Command& self, const std::vector<std::string>&) {
    return Emit(self.Out(), kVersionLine) ? 0 : 1;
  };
  return c;
}

}  // namespace chanvet::cmd
