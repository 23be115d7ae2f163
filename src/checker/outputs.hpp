// The result files of a pass (--output-dir): online.m3u and failed.m3u with
// the entries' own lines, results.csv with a row per entry, summary.md for a
// CI job's summary, and with --baseline the changes since an earlier run in
// changes.csv.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "checker/reasons.hpp"
#include "playlist/entries.hpp"
#include "playlist/playlist.hpp"
#include "utils/error.hpp"

namespace chanvet::checker {

// The verdicts of an earlier run, read from its results.csv, by URL (as that
// file writes it: password masked).
class Baseline {
 public:
  struct Row {
    bool Online = false;
    std::string Verdict;
    std::string Reason;
  };

  // Reads the file; an error names it and what is wrong.
  static Result<Baseline> Load(const std::string& path);
  // The same from its text; `name` is for the error.
  static Result<Baseline> Parse(std::string_view text, const std::string& name);

  const Row* Find(std::string_view url) const;
  std::size_t Size() const { return rows_.size(); }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_map<std::string, Row, Hash, std::equal_to<>> rows_;
};

// Where the files go and what they compare with.
struct ResultFiles {
  std::string Dir;
  const Baseline* Against = nullptr;  // --baseline; null: none
};

// One playlist of a pass as the files see it.
struct CheckedPlaylist {
  std::string Label;                        // code, path or URL, password masked
  const playlist::Playlist* Pls = nullptr;  // checked, content kept; null: unreadable
  std::string Error;                        // why it could not be read
  playlist::EntryTable Entries;
  std::vector<ProbeFact> Facts;  // by channel position
};

struct PassRecord {
  std::vector<CheckedPlaylist> Playlists;
};

// The playlist as the files name it: its code, else its path or URL with the
// password masked.
std::string PlaylistLabel(const playlist::Playlist& pls);

// Makes the folder, and the folders above it, when missing.
MaybeError MakeResultDir(const std::string& dir);

// Writes every file into files.Dir. Each failure is reported on `err` as an
// "Error: ..." line and the other files are still written; true when all
// were.
bool WriteResults(const ResultFiles& files, const PassRecord& pass, FILE* err);

namespace detail {
// The Markdown of summary.md; at most `listed` entries in each list.
std::string SummaryText(const PassRecord& pass, const Baseline* against, std::size_t listed);
}  // namespace detail

}  // namespace chanvet::checker
