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

#include "checker/pass_record.hpp"
#include "playlist/playlist.hpp"
#include "utils/error.hpp"

namespace chanvet::checker {

// The verdicts of an earlier run, read from its results.csv, by URL (as that
// file writes it: password masked). A URL found twice counts as found first.
class Baseline {
 public:
  struct Row {
    std::string Url;
    bool Online = false;
    std::string Verdict;
    std::string Reason;
    std::size_t First = 0;  // the first row of its URL (its own number for most)
  };

  Baseline() = default;
  // Moved, never copied: the index holds views of the rows' URLs.
  Baseline(Baseline&&) = default;
  Baseline& operator=(Baseline&&) = default;
  Baseline(const Baseline&) = delete;
  Baseline& operator=(const Baseline&) = delete;

  // Rows there are, repeats of a URL included.
  std::size_t Rows() const { return rows_.size(); }

  // Reads the file; an error names it and what is wrong.
  static Result<Baseline> Load(const std::string& path);
  // The same from its text; `name` is for the error.
  static Result<Baseline> Parse(std::string_view text, const std::string& name);

  const Row* Find(std::string_view url) const;
  std::size_t Size() const { return index_.size(); }

  // Finds URLs in the order of a later run over the same playlists cheaply:
  // the row after the one found last is tried before the index, so a
  // playlist much as it was is read in order instead of hashed at random.
  class Cursor {
   public:
    explicit Cursor(const Baseline& b) : b_(b) {}
    const Row* Find(std::string_view url);

   private:
    const Baseline& b_;
    std::size_t next_ = 0;
  };

 private:
  void index();

  // every row with a URL, in the file's order; a repeat carries the verdict of
  // the first row of its URL
  std::vector<Row> rows_;
  std::unordered_map<std::string_view, std::size_t> index_;  // URL -> its first row
};

// Where the files go and what they compare with.
struct ResultFiles {
  std::string Dir;
  const Baseline* Against = nullptr;  // --baseline; null: none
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
