/*
 * Removes repeated strings, keeping the first of each in its original order.
 */
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "utils/utils.hpp"

namespace chanvet::utils {

std::vector<std::string> ArrayUnique(const std::vector<std::string>& arr) {
  std::vector<std::string> out;
  out.reserve(arr.size());
  // Tag lists are short: a linear scan beats hashing until they grow.
  constexpr std::size_t kLinearLimit = 16;
  if (arr.size() <= kLinearLimit) {
    for (const auto& v : arr) {
      bool seen = false;
      for (const auto& o : out)
        if (o == v) {
          seen = true;
          break;
        }
      if (!seen) out.push_back(v);
    }
    return out;
  }
  // The set holds views into `arr`, which outlives it, so no string is copied for the lookup.
  // insert reports false for a repeat.
  std::unordered_set<std::string_view> seen;
  seen.reserve(arr.size());
  for (const auto& v : arr)
    if (seen.insert(v).second) out.push_back(v);
  return out;
}

}  // namespace chanvet::utils
