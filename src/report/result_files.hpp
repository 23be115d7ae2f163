// The result files of a pass (--output-dir): online.m3u and failed.m3u with
// the entries' own lines, results.csv with a row per entry, summary.md for a
// CI job's summary, and with --baseline the changes since an earlier run in
// changes.csv.
#pragma once

#include <array>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "checker/pass_record.hpp"
#include "report/baseline.hpp"
#include "report/gates.hpp"
#include "utils/error.hpp"

namespace chanvet::report {

// Where the files go and what they compare with.
struct ResultFiles {
  std::string Dir;
  const Baseline* Against = nullptr;  // --baseline; null: none
  // the --file playlists the selection left out; null: none
  const std::vector<checker::UnreadInput>* FilesNotRead = nullptr;
};

// The names of the files chanvet writes into a result folder; no other file
// there is ever touched.
inline constexpr std::array<std::string_view, 6> kResultNames = {
    "online.m3u", "failed.m3u", "results.csv", "changes.csv", "summary.md", "run.json"};

// Makes the folder, and the folders above it, when missing.
MaybeError MakeResultDir(const std::string& dir);

// Readies files.Dir for a run, before its first pass: removes the files of
// kResultNames that this run will not write (changes.csv without a
// baseline), so that none of an earlier run is left looking current, and
// the temporary files of those names (".NAME.tmp-PID-N") that a process no
// longer running left behind. A result file that cannot be removed is an
// "Error: ..." line on `err` and makes the result false; a temporary one
// only a warning.
bool TidyResultDir(const ResultFiles& files, FILE* err);

// Whether `name` is one of the temporary files of a result file that a
// process left ("." NAME ".tmp-" PID "-" N, NAME of kResultNames); its PID
// then goes to `pid`.
bool IsResultTempName(std::string_view name, long& pid);

// Writes every file into files.Dir. Each failure is reported on `err` as an
// "Error: ..." line and the other files are still written; true when all
// were. summary.md states `gates` when given.
bool WriteResults(const ResultFiles& files, const checker::PassRecord& record, FILE* err,
                  const Gates* gates = nullptr);

namespace detail {
// The Markdown of summary.md; at most `listed` entries in each list.
std::string SummaryText(const checker::PassRecord& pass, const Baseline* against,
                        std::size_t listed, const Gates* gates = nullptr,
                        const std::vector<checker::UnreadInput>* filesNotRead = nullptr);
}  // namespace detail

}  // namespace chanvet::report
