// Paths as users type them, made absolute.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "utils/utils.hpp"

namespace chanvet::utils {
namespace {

// Lexical cleaning of an absolute path: repeated separators collapsed, "."
// dropped, ".." removing the element before it (and nothing at the root),
// no trailing separator except for the root. Links are not looked at.
std::string cleanAbsolute(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    const std::string_view elem = path.substr(i, j - i);
    i = j;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(elem);
  }
  if (parts.empty()) return "/";
  std::string out;
  out.reserve(path.size());
  for (const std::string_view p : parts) {
    out.push_back('/');
    out.append(p);
  }
  return out;
}

Result<std::string> workingDirectory() {
  std::vector<char> buf(4096);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return {std::string(buf.data()), std::nullopt};
    if (errno != ERANGE)
      return {std::string(), Error(std::string("getwd: ") + std::strerror(errno))};
    buf.resize(buf.size() * 2);
  }
}

}  // namespace

Result<std::string> ExpandPath(std::string_view path) {
  std::string p(path);
  const std::size_t tilde = p.find('~');
  if (tilde != std::string::npos) {
    // The home directory is needed only here: without a "~" a missing HOME
    // does not matter (runs from a scheduler often have none).
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') return {std::string(), Error("$HOME is not defined")};
    p.replace(tilde, 1, home);
  }
  if (!p.empty() && p.front() == '/') return {cleanAbsolute(p), std::nullopt};
  auto [wd, err] = workingDirectory();
  if (err) return {std::string(), std::move(err)};
  wd.push_back('/');
  wd.append(p);
  return {cleanAbsolute(wd), std::nullopt};
}

}  // namespace chanvet::utils
