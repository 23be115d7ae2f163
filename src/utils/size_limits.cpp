/*
 * Turns a byte count into message text, dividing by 1024 while the division is even, so nothing is
 * rounded: 1536 stays "1536 bytes", 2097152 becomes "2 MiB".
 */
#include "utils/size_limits.hpp"

#include <iterator>

namespace chanvet::utils {

std::string SizeText(std::uint64_t bytes) {
  static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  if (bytes == 0 || bytes % 1024 != 0)
    return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  std::uint64_t n = bytes / 1024;
  std::size_t unit = 0;
  while (n % 1024 == 0 && unit + 1 < std::size(kUnits)) {
    n /= 1024;
    ++unit;
  }
  return std::to_string(n) + " " + kUnits[unit];
}

}  // namespace chanvet::utils
