// The channel and group maps of a playlist record.
//
// RecordMap keeps its records in one vector with an open-addressing index over
// it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace chanvet::playlist {

// The channel and group maps: keyed by each record's own Id, so a key costs
// nothing beyond the record (the parser always stores a record under its Id).
// A record stored under another key (possible only when reading JSON written
// elsewhere) keeps that key on the side. Iteration yields {first: key,
// second: record} in insertion order; a stored record's Id must not change.
template <class T>
class RecordMap {
 public:
  // the type of the records' Id
  using Key = std::remove_cvref_t<decltype(std::declval<T&>().Id)>;
  struct Ref {
    const Key& first;
    T& second;
  };
  struct ConstRef {
    const Key& first;
    const T& second;
  };

  template <bool Const>
  class Iter {
    using Map = std::conditional_t<Const, const RecordMap, RecordMap>;
    using R = std::conditional_t<Const, ConstRef, Ref>;
    struct Arrow {
      R r;
      const R* operator->() const { return &r; }
    };

   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = R;
    using difference_type = std::ptrdiff_t;
    using reference = R;
    using pointer = Arrow;

    Iter() = default;
    Iter(Map* m, std::size_t i) : m_(m), i_(i) {}
    R operator*() const { return R{m_->keyAt(i_), m_->entries_[i_]}; }
    Arrow operator->() const { return Arrow{**this}; }
    R operator[](difference_type n) const { return *(*this + n); }
    Iter& operator++() {
      ++i_;
      return *this;
    }
    Iter operator++(int) {
      Iter t = *this;
      ++i_;
      return t;
    }
    Iter& operator--() {
      --i_;
      return *this;
    }
    Iter operator--(int) {
      Iter t = *this;
      --i_;
      return t;
    }
    Iter& operator+=(difference_type n) {
      i_ = static_cast<std::size_t>(static_cast<difference_type>(i_) + n);
      return *this;
    }
    Iter& operator-=(difference_type n) { return *this += -n; }
    friend Iter operator+(Iter it, difference_type n) { return it += n; }
    friend Iter operator+(difference_type n, Iter it) { return it += n; }
    friend Iter operator-(Iter it, difference_type n) { return it -= n; }
    friend difference_type operator-(const Iter& a, const Iter& b) {
      return static_cast<difference_type>(a.i_) - static_cast<difference_type>(b.i_);
    }
    bool operator==(const Iter& o) const { return i_ == o.i_; }
    auto operator<=>(const Iter& o) const { return i_ <=> o.i_; }

   private:
    Map* m_ = nullptr;
    std::size_t i_ = 0;
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  iterator begin() { return {this, 0}; }
  iterator end() { return {this, entries_.size()}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, entries_.size()}; }
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  void clear() {
    settled_ = 0;
    entries_.clear();
    index_.clear();
    altKeys_.clear();
  }
  void reserve(std::size_t n) {
    Settle();
    entries_.reserve(n);
    if (n * 2 > index_.size()) rehash(n * 2);
  }

  // The key and the record of entry i (insertion order).
  const Key& keyAt(std::size_t i) const {
    if (!altKeys_.empty()) {
      auto it = altKeys_.find(static_cast<std::uint32_t>(i));
      if (it != altKeys_.end()) return it->second;
    }
    return entries_[i].Id;
  }
  T& valueAt(std::size_t i) { return entries_[i]; }
  const T& valueAt(std::size_t i) const { return entries_[i]; }

  T* find(std::string_view key) {
    if (index_.empty()) return nullptr;
    std::uint32_t e = entryAt(lookup(key, hashOf(key)));
    return e ? &entries_[e - 1] : nullptr;
  }
  const T* find(std::string_view key) const { return const_cast<RecordMap*>(this)->find(key); }
  bool contains(std::string_view key) const { return find(key) != nullptr; }

  // Stores `value` under `key`, replacing an entry with the same key.
  T& insert_or_assign(std::string_view key, T&& value) {
    return store(key, Hash(key), std::move(value));
  }
  T& insert_or_assign(std::string_view key, const T& value) {
    return store(key, Hash(key), T(value));
  }

  // The hash a key is indexed by.
  static std::size_t Hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

  // Stores `value` under its own Id as insert_or_assign does, but indexes it
  // only at the next Settle(): until then its Id may still be set (through
  // valueAt(); the parser gives a batch of records their ids at once), and
  // Settle() looks a whole batch up together, fetching the index slots of
  // all of its keys from memory before it waits for the first. Until
  // Settle(), the map must not be used otherwise, and the record's place is
  // not known (a key seen before takes the earlier place).
  void Append(T&& value) {
    if (index_.empty() || (entries_.size() + 1) * 2 > index_.size())
      rehash(index_.empty() ? 16 : index_.size() * 2);
    entries_.push_back(std::move(value));
  }
  // Indexes the records appended since the last Settle(), in order; nothing
  // when there are none. Allocates nothing: Append() sized the index.
  void Settle() {
    std::size_t w = settled_;  // where the next new key goes
    for (std::size_t at = settled_; at < entries_.size();) {
      constexpr std::size_t kAhead = 16;
      const std::size_t n = std::min(kAhead, entries_.size() - at);
      std::size_t hashes[kAhead];
      for (std::size_t i = 0; i < n; ++i) {
        hashes[i] = hashOf(entries_[at + i].Id);
        __builtin_prefetch(&index_[hashes[i] & (index_.size() - 1)]);
      }
      for (std::size_t i = 0; i < n; ++i, ++at) {
        // the keys before `w` are indexed, those from `at` on are not yet
        const std::size_t slot = lookup(entries_[at].Id, hashes[i]);
        if (std::uint32_t e = entryAt(slot)) {
          entries_[e - 1] = std::move(entries_[at]);
          if (!altKeys_.empty()) altKeys_.erase(e - 1);  // now stored under its own Id
        } else {
          if (w != at) entries_[w] = std::move(entries_[at]);
          index_[slot] = makeSlot(hashes[i], w + 1);
          ++w;
        }
      }
    }
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(w), entries_.end());
    settled_ = w;
  }

  // Entry numbers sorted by the bytes of their keys.
  std::vector<std::uint32_t> sortedIndices() const {
    std::vector<std::uint32_t> out(entries_.size());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint32_t>(i);
    std::sort(out.begin(), out.end(),
              [this](std::uint32_t a, std::uint32_t b) { return keyAt(a) < keyAt(b); });
    return out;
  }

  bool operator==(const RecordMap& o) const {
    if (size() != o.size()) return false;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      const T* ov = o.find(keyAt(i));
      if (!ov || !(*ov == entries_[i])) return false;
    }
    return true;
  }

 private:
  // A slot holds the entry number + 1 (0: empty) in its low 32 bits and the
  // high 32 bits of the key's hash above them, so a probe looks at an entry's
  // key only when the hash bits agree.
  static std::size_t hashOf(std::string_view key) { return Hash(key); }
  static std::uint32_t tagOf(std::size_t h) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(h) >> 32);
  }
  static std::uint64_t makeSlot(std::size_t h, std::size_t entryPlusOne) {
    return (static_cast<std::uint64_t>(tagOf(h)) << 32) | static_cast<std::uint32_t>(entryPlusOne);
  }
  std::uint32_t entryAt(std::size_t slot) const { return static_cast<std::uint32_t>(index_[slot]); }

  // The slot of `key`, or the empty slot where it would go; the index must not
  // be empty.
  std::size_t lookup(std::string_view key, std::size_t h) const {
    const std::size_t mask = index_.size() - 1;
    const std::uint32_t tag = tagOf(h);
    std::size_t i = h & mask;
    for (;;) {
      const std::uint64_t s = index_[i];
      const auto e = static_cast<std::uint32_t>(s);
      if (e == 0) return i;
      if (static_cast<std::uint32_t>(s >> 32) == tag && keyAt(e - 1) == key) return i;
      i = (i + 1) & mask;
    }
  }

  T& store(std::string_view key, std::size_t h, T&& value) {
    Settle();
    if (index_.empty() || (entries_.size() + 1) * 2 > index_.size())
      rehash(index_.empty() ? 16 : index_.size() * 2);
    const std::size_t slot = lookup(key, h);
    std::size_t at;
    if (std::uint32_t e = entryAt(slot)) {
      at = e - 1;
      entries_[at] = std::move(value);
    } else {
      entries_.push_back(std::move(value));
      at = entries_.size() - 1;
      settled_ = entries_.size();
      index_[slot] = makeSlot(h, at + 1);
    }
    const auto a32 = static_cast<std::uint32_t>(at);
    if (entries_[at].Id != key) {
      altKeys_[a32] = Key(key);
    } else if (!altKeys_.empty()) {
      altKeys_.erase(a32);
    }
    return entries_[at];
  }
  void rehash(std::size_t want) {
    std::size_t n = 16;
    while (n < want) n <<= 1;
    index_.assign(n, 0);
    std::size_t mask = n - 1;
    for (std::size_t e = 0; e < settled_; ++e) {
      const std::size_t h = hashOf(keyAt(e));
      std::size_t i = h & mask;
      while (index_[i]) i = (i + 1) & mask;
      index_[i] = makeSlot(h, e + 1);
    }
  }

  std::vector<T> entries_;
  std::vector<std::uint64_t> index_;
  std::unordered_map<std::uint32_t, Key> altKeys_;  // entries stored under another key
  std::size_t settled_ = 0;  // entries indexed; those after them are waiting for Settle()
};

}  // namespace chanvet::playlist
