// The result files of a pass (--output-dir): online.m3u and failed.m3u with
// the entries' own lines, results.csv with a row per entry, summary.md for a
// CI job's summary, and with --baseline the changes since an earlier run in
// changes.csv.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "checker/pass_record.hpp"
#include "report/baseline.hpp"
#include "report/gates.hpp"
#include "utils/error.hpp"

namespace chanvet::report {

// Where the files go and what they compare with.
struct ResultFiles {
  std::string Dir;
  const Baseline* Against = nullptr;  // --baseline; null: none
};

// Makes the folder, and the folders above it, when missing.
MaybeError MakeResultDir(const std::string& dir);

// Writes every file into files.Dir. Each failure is reported on `err` as an
// "Error: ..." line and the other files are still written; true when all
// were. summary.md states `gates` when given.
bool WriteResults(const ResultFiles& files, const checker::PassRecord& record, FILE* err,
                  const Gates* gates = nullptr);

namespace detail {
// The Markdown of summary.md; at most `listed` entries in each list.
std::string SummaryText(const checker::PassRecord& pass, const Baseline* against,
                        std::size_t listed, const Gates* gates = nullptr);
}  // namespace detail

}  // namespace chanvet::report
