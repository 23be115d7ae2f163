// The URL patterns of --exclude: channels whose URL matches one of them are
// not probed (the list keeps them on purpose: web pages, players).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"

namespace re2 {
class RE2;
}

namespace chanvet::checker {

class UrlExcludes {
 public:
  UrlExcludes() = default;
  ~UrlExcludes();
  UrlExcludes(UrlExcludes&&) noexcept;
  UrlExcludes& operator=(UrlExcludes&&) noexcept;

  // Compiles `patterns` (RE2 syntax). The error names the first pattern
  // that does not compile and what RE2 says of it, as the command line's
  // other invalid values are named; the value is then null.
  static Result<std::shared_ptr<const UrlExcludes>> Compile(
      const std::vector<std::string>& patterns);

  bool Empty() const { return patterns_.empty(); }
  // Whether a pattern matches anywhere in `url`, as it stands in the entry.
  bool Matches(std::string_view url) const;

 private:
  std::vector<std::unique_ptr<re2::RE2>> patterns_;
};

}  // namespace chanvet::checker
