// The attribute maps of the playlist records.
//
// AttrMap keeps all name/value pairs of one attribute map in a single string
// ([varint len][name][varint len][value]...), so a channel's attributes cost one
// allocation instead of one node and two strings per attribute.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace chanvet::playlist {

class AttrMap {
 public:
  using Entry = std::pair<std::string_view, std::string_view>;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Entry;
    using difference_type = std::ptrdiff_t;
    using pointer = const Entry*;
    using reference = const Entry&;

    const_iterator() = default;
    const_iterator(const char* pos, const char* end) : pos_(pos), end_(end) { load(); }
    reference operator*() const { return cur_; }
    pointer operator->() const { return &cur_; }
    const_iterator& operator++() {
      pos_ = next_;
      load();
      return *this;
    }
    const_iterator operator++(int) {
      auto tmp = *this;
      ++*this;
      return tmp;
    }
    bool operator==(const const_iterator& o) const { return pos_ == o.pos_; }

   private:
    void load() {
      if (pos_ == end_) return;
      const char* p = pos_;
      std::size_t kl = readLen(p);
      std::string_view k(p, kl);
      p += kl;
      std::size_t vl = readLen(p);
      cur_ = Entry(k, std::string_view(p, vl));
      next_ = p + vl;
    }
    const char* pos_ = nullptr;
    const char* end_ = nullptr;
    const char* next_ = nullptr;
    Entry cur_;
  };

  AttrMap() = default;
  AttrMap(const AttrMap&) = default;
  AttrMap& operator=(const AttrMap&) = default;
  // A moved-from map is empty, its count included.
  AttrMap(AttrMap&& o) noexcept : data_(std::move(o.data_)), count_(std::exchange(o.count_, 0)) {
    o.data_.clear();
  }
  AttrMap& operator=(AttrMap&& o) noexcept {
    data_ = std::move(o.data_);
    o.data_.clear();
    count_ = std::exchange(o.count_, 0);
    return *this;
  }

  const_iterator begin() const { return {data_.data(), data_.data() + data_.size()}; }
  const_iterator end() const { return {data_.data() + data_.size(), data_.data() + data_.size()}; }
  std::size_t size() const noexcept { return count_; }
  bool empty() const noexcept { return count_ == 0; }
  void clear() noexcept {
    data_.clear();
    count_ = 0;
  }

  std::optional<std::string_view> find(std::string_view key) const {
    for (const auto& [k, v] : *this)
      if (k == key) return v;
    return std::nullopt;
  }
  bool contains(std::string_view key) const { return find(key).has_value(); }

  // Adds or replaces the value of `key`.
  void set(std::string_view key, std::string_view value) {
    if (find(key)) erase(key);
    appendUnique(key, value);
  }

  // Appends a pair whose key is not in the map yet (the caller makes sure of
  // it): no lookup, so building a map of n distinct names stays linear.
  void appendUnique(std::string_view key, std::string_view value) {
    const std::size_t at = data_.size();
    data_.resize(at + PairBytes(key.size(), value.size()));
    put(put(data_.data() + at, key), value);
    ++count_;
  }

  // Replaces the map with `pairs` (a range of elements with string_view
  // members `name` and `value`), whose names are distinct (the caller makes
  // sure of it): the text is allocated once, to fit, and written in place.
  template <class Pairs>
  void assignUnique(const Pairs& pairs) {
    std::size_t bytes = 0;
    std::uint32_t n = 0;
    for (const auto& p : pairs) {
      bytes += PairBytes(p.name.size(), p.value.size());
      ++n;
    }
    std::string text(bytes, '\0');
    char* o = text.data();
    for (const auto& p : pairs) {
      o = put(o, p.name);
      o = put(o, p.value);
    }
    data_ = std::move(text);
    count_ = n;
  }

  void erase(std::string_view key) {
    AttrMap tmp;
    tmp.data_.reserve(data_.size());
    for (const auto& [k, v] : *this)
      if (k != key) tmp.appendUnique(k, v);
    *this = std::move(tmp);
  }

  // Equal as maps: same names with the same values, in any order.
  bool operator==(const AttrMap& o) const {
    if (count_ != o.count_) return false;
    for (const auto& [k, v] : *this) {
      auto ov = o.find(k);
      if (!ov || *ov != v) return false;
    }
    return true;
  }

  std::size_t bytes() const noexcept { return data_.capacity(); }

  // The bytes one pair takes in the map's text.
  static constexpr std::size_t PairBytes(std::size_t keySize, std::size_t valueSize) {
    return lenBytes(keySize) + keySize + lenBytes(valueSize) + valueSize;
  }

 private:
  static std::size_t readLen(const char*& p) {
    std::size_t n = 0;
    int shift = 0;
    for (;;) {
      auto b = static_cast<unsigned char>(*p++);
      n |= static_cast<std::size_t>(b & 0x7f) << shift;
      if (!(b & 0x80)) return n;
      shift += 7;
    }
  }
  static constexpr std::size_t lenBytes(std::size_t n) {
    std::size_t b = 1;
    for (; n >= 0x80; n >>= 7) ++b;
    return b;
  }
  // Writes `s` at `o`, its length (as readLen reads it) first; returns its end.
  static char* put(char* o, std::string_view s) {
    std::size_t n = s.size();
    for (; n >= 0x80; n >>= 7) *o++ = static_cast<char>((n & 0x7f) | 0x80);
    *o++ = static_cast<char>(n);
    if (!s.empty()) std::memcpy(o, s.data(), s.size());
    return o + s.size();
  }

  std::string data_;
  std::uint32_t count_ = 0;
};

}  // namespace chanvet::playlist
