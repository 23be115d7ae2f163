// The text of a channel's id and group id.
//
// The parser's ids are MD5 digests in hex, 32 bytes: one more than a
// std::string keeps without an allocation of its own. IdString keeps up to 32
// bytes inline, so a channel's two ids cost no heap blocks (96 bytes and two
// allocations less per channel); a longer text (possible only in JSON written
// elsewhere) goes to the heap. It reads like a std::string_view and converts
// to std::string where one is wanted.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace chanvet::playlist {

class IdString {
 public:
  static constexpr std::size_t kInline = 32;

  IdString() noexcept = default;
  IdString(std::string_view s) { assign(s); }
  IdString(const std::string& s) { assign(s); }
  IdString(const char* s) { assign(std::string_view(s)); }
  IdString(const IdString& o) { assign(o.view()); }
  IdString(IdString&& o) noexcept { take(o); }
  ~IdString() { release(); }

  IdString& operator=(const IdString& o) {
    if (this != &o) assign(o.view());
    return *this;
  }
  IdString& operator=(IdString&& o) noexcept {
    if (this != &o) {
      release();
      take(o);
    }
    return *this;
  }
  IdString& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  IdString& operator=(const std::string& s) {
    assign(s);
    return *this;
  }
  IdString& operator=(const char* s) {
    assign(std::string_view(s));
    return *this;
  }

  void assign(std::string_view s) { assign(s.data(), s.size()); }
  void assign(const char* p, std::size_t n) {
    if (n <= kInline) {
      // `p` may point into this string's own heap text
      char tmp[kInline];
      if (n > 0) std::memcpy(tmp, p, n);
      release();
      if (n > 0) std::memcpy(u_.inline_, tmp, n);
    } else if (heap_ && n <= u_.heap.cap) {
      std::memmove(u_.heap.ptr, p, n);
    } else {
      char* fresh = new char[n];
      std::memcpy(fresh, p, n);
      release();
      u_.heap.ptr = fresh;
      u_.heap.cap = n;
      heap_ = true;
    }
    size_ = static_cast<std::uint32_t>(n);
  }
  void clear() noexcept {
    release();
    size_ = 0;
  }

  const char* data() const noexcept { return heap_ ? u_.heap.ptr : u_.inline_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::string_view view() const noexcept { return {data(), size_}; }

  operator std::string_view() const noexcept { return view(); }
  operator std::string() const { return std::string(view()); }

  friend bool operator==(const IdString& a, const IdString& b) noexcept {
    return a.view() == b.view();
  }
  friend bool operator==(const IdString& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const IdString& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const IdString& a, const char* b) noexcept {
    return a.view() == std::string_view(b);
  }
  friend std::strong_ordering operator<=>(const IdString& a, const IdString& b) noexcept {
    return a.view() <=> b.view();
  }
  friend std::strong_ordering operator<=>(const IdString& a, std::string_view b) noexcept {
    return a.view() <=> b;
  }
  friend std::ostream& operator<<(std::ostream& os, const IdString& s) { return os << s.view(); }

 private:
  void release() noexcept {
    if (heap_) {
      delete[] u_.heap.ptr;
      heap_ = false;
    }
  }
  void take(IdString& o) noexcept {
    if (o.heap_) {
      u_.heap = o.u_.heap;
      heap_ = true;
      o.heap_ = false;
    } else {
      std::memcpy(u_.inline_, o.u_.inline_, kInline);  // all of it: a fixed-size copy is cheaper
    }
    size_ = o.size_;
    o.size_ = 0;
  }

  union {
    char inline_[kInline];
    struct {
      char* ptr;
      std::size_t cap;
    } heap;
  } u_{};
  std::uint32_t size_ = 0;
  bool heap_ = false;
};

}  // namespace chanvet::playlist
