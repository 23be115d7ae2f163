/*
 * Turns the totals and flags a run has gathered into its exit status, testing them by precedence
 * so that the first to apply wins.
 */
#include "cmd/exit_status.hpp"

#include "report/gates.hpp"

namespace chanvet::cmd {

bool ShareBelow(std::int64_t online, std::int64_t probed, double percent) {
  return report::Share(online, probed).Below(percent);
}

int ExitStatusOf(const RunSummary& run, const app::Arguments& args) {
  if (run.ResultsFailed) return kExitResults;
  if (args.Strict && (run.Unusable > 0 || run.NothingChecked)) return kExitStrict;
  if (run.ShareTooLow) return kExitFailUnder;
  return kExitOk;
}

}  // namespace chanvet::cmd
