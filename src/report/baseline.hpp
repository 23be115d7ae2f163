// The baseline (--baseline): an earlier run's results.csv, against which
// changes.csv and summary.md find what broke and what recovered since.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/error.hpp"

namespace chanvet::report {

// The verdicts of an earlier run, read from its results.csv, by URL (as that
// file writes it: password masked). A URL found twice counts as found first.
//
// A baseline may hold millions of rows, so they are packed: the URLs one
// after the other in one string, each row two numbers, the verdict and
// reason words held once for all the rows that share them, and the index a
// table of row numbers.
class Baseline {
 public:
  // A row as found; its views last as long as the baseline.
  struct Row {
    std::string_view Url;
    bool Online = false;
    std::string_view Verdict;
    std::string_view Reason;
    std::size_t First = 0;  // the first row of its URL (its own number for most)
    // Of a baseline written with --deep: offline by what only a deep check
    // looks at (a follow-up request or what it read), after a first answer
    // that a check without --deep calls online.
    bool DeepDecided = false;
  };

  Baseline() = default;
  // Moved, never copied, like the big value it is.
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

  std::optional<Row> Find(std::string_view url) const;
  // URLs there are.
  std::size_t Size() const { return urls_; }
  // Whether the file was written by a check with --deep (its stream facts'
  // columns are there).
  bool Deep() const { return deep_; }

  // Finds URLs in the order of a later run over the same playlists cheaply:
  // the row after the one found last is tried before the index, so a
  // playlist much as it was is read in order instead of hashed at random.
  class Cursor {
   public:
    explicit Cursor(const Baseline& b) : b_(b) {}
    std::optional<Row> Find(std::string_view url);

   private:
    const Baseline& b_;
    std::size_t next_ = 0;
  };

 private:
  // A row: where its URL starts in text_ (it ends where the next one
  // starts), and its words, the first row's for a repeat.
  struct Packed {
    std::uint32_t Url = 0;
    std::uint32_t Words = 0;  // an index of words_, and the flags below
  };
  static constexpr std::uint32_t kRepeat = std::uint32_t{1} << 31;       // a repeat of a URL
  static constexpr std::uint32_t kDeepDecided = std::uint32_t{1} << 30;  // Row::DeepDecided
  static constexpr std::uint32_t kFlags = kRepeat | kDeepDecided;
  // A verdict and a reason: the verdict at At in words, then the reason.
  struct Words {
    std::uint32_t At = 0;
    std::uint32_t VerdictSize = 0;
    std::uint32_t ReasonSize = 0;
  };

  std::string_view urlOf(std::size_t row) const;
  Row rowAt(std::size_t row, std::size_t first) const;
  // the first row of `url`, or rows_.size()
  std::size_t firstOf(std::string_view url) const;
  void index();

  std::string text_;          // every row's URL, in the file's order
  std::vector<Packed> rows_;  // every row with a URL, in the file's order
  std::string wordsText_;
  std::vector<Words> words_;
  // open addressing: a row number plus one, 0 for a free slot; a power of two
  std::vector<std::uint32_t> slots_;
  std::size_t urls_ = 0;
  bool deep_ = false;
};

}  // namespace chanvet::report
