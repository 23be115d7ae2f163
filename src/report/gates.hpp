// The online share of a pass, as summary.md shows it and --fail-under
// compares it, and the gates of a run (--fail-under, --strict) with their
// results, as summary.md and standard error tell them.
#pragma once

#include <cstdint>
#include <string>

namespace chanvet::report {

// `Online` of `Probed` channels, a repeated URL once. Shown rounded to two
// decimals (as printf's "%.2f" rounds), except that a share below 100 is
// never shown as 100.00% nor one above 0 as 0.00%: 99.99% and 0.01% then.
// --fail-under compares the shown value.
class Share {
 public:
  Share() = default;
  Share(std::int64_t online, std::int64_t probed);

  std::int64_t Online() const { return online_; }
  std::int64_t Probed() const { return probed_; }
  // No channel probed: no share.
  bool None() const { return probed_ <= 0; }
  // "76.74%", or "-" without a share.
  std::string Text() const;
  // Whether the shown share is below `percent` (false without a share, or
  // with `percent` 0: off).
  bool Below(double percent) const;

 private:
  std::int64_t online_ = 0;
  std::int64_t probed_ = 0;
  std::int64_t hundredths_ = 0;  // of a percent, as shown
};

// A threshold as the messages name it: "80%", "92.5%".
std::string PercentText(double percent);

// The line standard error gets when a pass's share trips --fail-under.
std::string FailUnderLine(double percent, const Share& share);

// The gates of a run and how they stand after a pass.
struct Gates {
  double FailUnder = 0;  // --fail-under; 0: off
  Share Pass;            // the pass's online share
  bool Strict = false;   // --strict
  // named playlists that could not be used, by the selection and the passes
  // so far
  std::int64_t Unusable = 0;
  bool NothingChecked = false;  // no playlist, or the pass had no channel

  bool Any() const { return FailUnder > 0 || Strict; }
};

}  // namespace chanvet::report
