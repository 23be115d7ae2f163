#include "cmd/version.hpp"

#include <string>
#include <string_view>
#include <vector>

#include "cmd/emit.hpp"

namespace chanvet::cmd {
namespace {

constexpr std::string_view kVersionLine = "chanvet v1.1.2\n";

}  // namespace

std::unique_ptr<Command> NewVersionCommand() {
  auto c = std::make_unique<Command>("version", "Show version");
  // Written directly: the version line is never silenced and carries no time stamp.
  c->Action = [](Command& self, const std::vector<std::string>&) {
    Emit(self.Out(), kVersionLine);
    return 0;
  };
  return c;
}

}  // namespace chanvet::cmd
