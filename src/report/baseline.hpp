// The baseline (--baseline): an earlier run's results.csv, against which
// changes.csv and summary.md find what broke and what recovered since.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "utils/error.hpp"

namespace chanvet::report {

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

}  // namespace chanvet::report
