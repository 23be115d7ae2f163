#include "report/gates.hpp"

#include <cstdio>

namespace chanvet::report {

Share::Share(std::int64_t online, std::int64_t probed) : online_(online), probed_(probed) {
  if (probed <= 0) return;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f",
                100.0 * static_cast<double>(online) / static_cast<double>(probed));
  // The digits printed are the share compared: "76.74" is 7674 hundredths.
  std::int64_t h = 0;
  for (const char* c = buf; *c != '\0'; ++c)
    if (*c >= '0' && *c <= '9') h = h * 10 + (*c - '0');
  if (online < probed && h >= 10000) h = 9999;
  if (online > 0 && h <= 0) h = 1;
  hundredths_ = h;
}

std::string Share::Text() const {
  if (None()) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%02lld%%", static_cast<long long>(hundredths_ / 100),
                static_cast<long long>(hundredths_ % 100));
  return buf;
}

bool Share::Below(double percent) const {
  // Both sides are the nearest doubles to their decimals, so a threshold
  // written with two decimals compares exactly with the shown share.
  return percent > 0 && !None() && static_cast<double>(hundredths_) / 100.0 < percent;
}

std::string PercentText(double percent) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g%%", percent);
  return buf;
}

std::string FailUnderLine(double percent, const Share& share) {
  return "--fail-under " + PercentText(percent) + ": " + share.Text() +
         " of the probed channels online (" + std::to_string(share.Online()) + " of " +
         std::to_string(share.Probed()) + "), below the threshold\n";
}

}  // namespace chanvet::report
