/*
 * Compiles the exclusion patterns with RE2, then tests a URL against them in order until one
 * matches.
 */
#include "checker/exclude.hpp"

#include <re2/re2.h>

namespace chanvet::checker {

// The header only forward-declares RE2; destroying the unique_ptrs needs the complete type, which
// is included here.
UrlExcludes::~UrlExcludes() = default;
UrlExcludes::UrlExcludes(UrlExcludes&&) noexcept = default;
UrlExcludes& UrlExcludes::operator=(UrlExcludes&&) noexcept = default;

Result<std::shared_ptr<const UrlExcludes>> UrlExcludes::Compile(
    const std::vector<std::string>& patterns) {
  auto out = std::make_shared<UrlExcludes>();
  RE2::Options options;
  // A bad pattern is reported through the returned Error, so RE2 need not log it too.
  options.set_log_errors(false);
  for (const std::string& p : patterns) {
    auto re = std::make_unique<RE2>(p, options);
    if (!re->ok())
      return {nullptr,
              Error("invalid argument \"" + p + "\" for \"--exclude\" option: " + re->error())};
    out->patterns_.push_back(std::move(re));
  }
  return {std::move(out), std::nullopt};
}

bool UrlExcludes::Matches(std::string_view url) const {
  for (const auto& re : patterns_)
    if (RE2::PartialMatch(url, *re)) return true;
  return false;
}

}  // namespace chanvet::checker
