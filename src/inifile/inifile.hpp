// The INI registry of named playlists.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "playlist/playlist.hpp"
#include "utils/error.hpp"

namespace chanvet::inifile {

struct Section {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Keys;  // first-appearance order
  const std::string* find(std::string_view key) const;
};

struct Document {
  std::vector<Section> Sections;  // in order of first appearance; "DEFAULT" first
};

// Parses INI text; errors carry the texts of the syntax rules.
Result<Document> ParseIni(std::string_view text);

// The registry's playlists by code: a hash map from each usable section's name
// to its Playlist record. The records are made from the document whenever an
// entry is looked at, not kept, so that a registry of a million sections
// takes little more than its document. Iteration yields {first: code, second:
// record}, the record a fresh value, in the order a std::unordered_map of the
// same codes would give.
class Registry {
 public:
  struct Entry {
    const std::string& first;
    playlist::Playlist second;
  };

  class const_iterator {
    using Base = std::unordered_map<std::string_view, std::size_t>::const_iterator;
    struct Arrow {
      Entry e;
      const Entry* operator->() const { return &e; }
    };

   public:
    using value_type = Entry;
    using reference = Entry;
    using pointer = Arrow;
    using difference_type = std::ptrdiff_t;
    using iterator_category = std::forward_iterator_tag;

    const_iterator() = default;
    const_iterator(const Registry* r, Base it) : r_(r), it_(it) {}
    Entry operator*() const { return r_->entry(it_->second); }
    Arrow operator->() const { return Arrow{**this}; }
    const_iterator& operator++() {
      ++it_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator t = *this;
      ++it_;
      return t;
    }
    bool operator==(const const_iterator& o) const { return it_ == o.it_; }

   private:
    const Registry* r_ = nullptr;
    Base it_;
  };

  Registry() = default;
  // The entries of `doc` at the given section positions, in that order; each
  // section must have a "pls" key, and the document must not change after.
  Registry(std::shared_ptr<const Document> doc, const std::vector<std::size_t>& sections);

  std::size_t size() const { return index_.size(); }
  bool empty() const { return index_.empty(); }
  const_iterator begin() const { return {this, index_.begin()}; }
  const_iterator end() const { return {this, index_.end()}; }
  const_iterator find(std::string_view code) const { return {this, index_.find(code)}; }
  // The record under `code`; throws std::out_of_range when there is none.
  playlist::Playlist at(std::string_view code) const;

 private:
  Entry entry(std::size_t section) const;

  std::shared_ptr<const Document> doc_;
  // the code, a view of its section's name, to the section's position
  std::unordered_map<std::string_view, std::size_t> index_;
};

struct IniFile {
  std::shared_ptr<const Document> File;
  std::optional<Registry> Lists;
};

// Loads the registry at `path`; on error (also "out of memory" when it does
// not fit) the IniFile is empty.
Result<IniFile> Init(std::string_view path);

}  // namespace chanvet::inifile
