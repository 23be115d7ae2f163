// The writers of the result files, one a file: each writes what it shows of
// a pass whose outcomes are known. WriteResults (result_files.hpp) opens the
// files and calls them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "report/baseline.hpp"
#include "report/gates.hpp"
#include "report/outcome.hpp"
#include "utils/atomic_file.hpp"

namespace chanvet::report::detail {

// online.m3u (`online`) or failed.m3u: "#EXTM3U" with the header attributes
// of the first playlist read, then the lines of the entries of that verdict
// as they stand, an offline or skipped one after a comment that says why.
// online.m3u also keeps the entries --exclude left out of the probing, as
// they stand.
void WriteM3u(utils::AtomicFile& f, const PassOutcomes& pass, bool online);

// results.csv: a row per entry of every playlist read.
void WriteResultsCsv(utils::AtomicFile& f, const PassOutcomes& pass);

// An entry whose verdict changed since the baseline, or whose URL it lacks.
struct Change {
  enum class Kind {
    Broken,     // online then, not now
    Recovered,  // not online then, online now
    New,        // a URL the baseline has no row of
  };
  Kind What = Kind::Broken;
  const PlaylistOutcomes* P = nullptr;
  const playlist::Entry* E = nullptr;
  std::optional<Baseline::Row> Was;  // none for a new one
  const EntryOutcome* Now = nullptr;
};

// The word of changes.csv's `change` column.
const char* ChangeWord(Change::Kind k);

// The changes in source order, one per URL (the first entry that carries it).
std::vector<Change> ChangesOf(const PassOutcomes& pass, const Baseline& against);

// changes.csv: a row per change.
void WriteChangesCsv(utils::AtomicFile& f, const std::vector<Change>& changes);

// summary.md; `changes` null without a baseline. At most `listed` entries
// in each list. With `gates` that are on, a section on them comes first.
std::string SummaryMarkdown(const PassOutcomes& pass, const std::vector<Change>* changes,
                            std::size_t listed, const Gates* gates = nullptr);

}  // namespace chanvet::report::detail
