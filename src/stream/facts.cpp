// Resolution words of channel titles.
#include "stream/facts.hpp"

#include <algorithm>

#include "utils/text.hpp"

namespace chanvet::stream {
namespace {

bool isWordByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The height one word promises, 0 for none.
int promised(std::string_view w) {
  using utils::IEquals;
  if (IEquals(w, "4K") || IEquals(w, "UHD")) return 2160;
  if (IEquals(w, "FHD") || IEquals(w, "FULLHD")) return 1080;
  if (IEquals(w, "HD")) return 720;
  // 720, 1080 or 2160, then optionally 'p' or 'i' and a rate ("1080i", "720p50")
  std::size_t digits = 0;
  while (digits < w.size() && w[digits] >= '0' && w[digits] <= '9') ++digits;
  // "720p50" splits into "720" and "p50". Digits are required after the letter, so "1080px"
  // promises nothing.
  std::string_view number = w.substr(0, digits);
  std::string_view rest = w.substr(digits);
  if (!rest.empty()) {
    const char scan = utils::AsciiLower(rest[0]);
    if (scan != 'p' && scan != 'i') return 0;
    for (char c : rest.substr(1))
      if (c < '0' || c > '9') return 0;
  }
  // Compared as text, so a long run of digits cannot overflow and "0720" does not match.
  if (number == "720") return 720;
  if (number == "1080") return 1080;
  if (number == "2160") return 2160;
  return 0;
}

}  // namespace

int PromisedHeight(std::string_view title) {
  int best = 0;
  std::size_t i = 0;
  while (i < title.size()) {
    while (i < title.size() && !isWordByte(title[i])) ++i;
    std::size_t start = i;
    while (i < title.size() && isWordByte(title[i])) ++i;
    // The range is empty only when separators end the title. "HD 4K" gives 720, then 2160, and
    // keeps 2160.
    if (i > start) best = std::max(best, promised(title.substr(start, i - start)));
  }
  return best;
}

bool Mislabelled(std::string_view title, int highestHeight) {
  if (highestHeight <= 0) return false;
  // Only a shortfall counts: "FHD" at 720 is mislabelled, "HD" at 1080 is not, and a title without
  // a promise gives 0 and never is.
  return highestHeight < PromisedHeight(title);
}

}  // namespace chanvet::stream
