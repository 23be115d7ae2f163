#include "http/thread_cache.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <pthread.h>

namespace chanvet::http::detail {
namespace {

// Sizes up to 1 KiB in steps of 16 bytes, then eight classes per doubling up
// to kMaxCachedBlock: a block wastes at most an eighth of what it holds.
constexpr std::size_t kSmallStep = 16;
constexpr std::size_t kSmallMax = 1024;
constexpr std::size_t kSmallClasses = kSmallMax / kSmallStep;
constexpr std::size_t kPerDoubling = 8;
constexpr std::size_t kClasses = kSmallClasses + 6 * kPerDoubling;  // 2 KiB ... 64 KiB
constexpr std::size_t kLarge = ~std::size_t{0};

// In front of every block; 16 bytes keep the block as aligned as malloc's.
struct alignas(16) Header {
  std::size_t Class;
};
static_assert(sizeof(Header) == 16);

struct Cache {
  void* Head[kClasses];
  std::uint16_t Count[kClasses];
  std::size_t Bytes;
  bool Registered;
  bool Dead;  // the thread is ending (or keeps nothing): blocks go back to malloc
};

constinit thread_local Cache tCache{};

constexpr std::size_t classOf(std::size_t n) {
  if (n == 0) n = 1;
  if (n <= kSmallMax) return (n + kSmallStep - 1) / kSmallStep - 1;
  const std::size_t m = n - 1;
  std::size_t e = 10;  // 2^e < n <= 2^(e+1)
  while ((m >> (e + 1)) != 0) ++e;
  const std::size_t step = (std::size_t{1} << e) / kPerDoubling;
  return kSmallClasses + (e - 10) * kPerDoubling + (m - (std::size_t{1} << e)) / step;
}

constexpr std::size_t classSize(std::size_t c) {
  if (c < kSmallClasses) return (c + 1) * kSmallStep;
  const std::size_t k = c - kSmallClasses;
  const std::size_t e = 10 + k / kPerDoubling;
  const std::size_t step = (std::size_t{1} << e) / kPerDoubling;
  return (std::size_t{1} << e) + (k % kPerDoubling + 1) * step;
}

static_assert(classOf(1) == 0 && classSize(0) == 16);
static_assert(classOf(1024) == kSmallClasses - 1 && classSize(kSmallClasses - 1) == 1024);
static_assert(classOf(1025) == kSmallClasses && classSize(kSmallClasses) == 1152);
static_assert(classOf(2048) == kSmallClasses + 7 && classSize(kSmallClasses + 7) == 2048);
static_assert(classOf(kMaxCachedBlock) == kClasses - 1);
static_assert(classSize(kClasses - 1) == kMaxCachedBlock);

// Blocks of a class one thread keeps: 128 KiB worth, between 2 and 256.
constexpr std::size_t capOf(std::size_t c) {
  return std::clamp<std::size_t>(128 * 1024 / classSize(c), 2, 256);
}

Header* headerOf(void* p) { return static_cast<Header*>(p) - 1; }

void flush(Cache& c) {
  for (std::size_t k = 0; k < kClasses; ++k) {
    void* p = c.Head[k];
    while (p != nullptr) {
      void* next = nullptr;
      std::memcpy(&next, p, sizeof next);
      std::free(headerOf(p));
      p = next;
    }
    c.Head[k] = nullptr;
    c.Count[k] = 0;
  }
  c.Bytes = 0;
}

// Gives a thread's cache back when the thread ends; blocks freed on the
// thread after that go straight back to malloc. A thread-specific key and
// not a thread_local destructor: registering one of those allocates, and
// glibc aborts when it cannot. The main thread's cache is left to the exit.
void giveBack(void* cache) {
  auto* c = static_cast<Cache*>(cache);
  flush(*c);
  c->Dead = true;
}

// Whether blocks freed on this thread may be kept: not when no key could be
// had (the thread then keeps none).
bool registerThread() {
  static pthread_key_t key;
  static const bool haveKey = pthread_key_create(&key, giveBack) == 0;
  if (!haveKey || pthread_setspecific(key, &tCache) != 0) {
    tCache.Dead = true;
    return false;
  }
  tCache.Registered = true;
  return true;
}

void* fresh(std::size_t cls, std::size_t bytes) {
  void* raw = std::malloc(sizeof(Header) + bytes);
  if (raw == nullptr) return nullptr;
  auto* h = static_cast<Header*>(raw);
  h->Class = cls;
  return h + 1;
}

}  // namespace

void* CacheMalloc(std::size_t size) {
  if (size > kMaxCachedBlock) {
    if (size > SIZE_MAX - sizeof(Header)) return nullptr;
    return fresh(kLarge, size);
  }
  const std::size_t c = classOf(size);
  Cache& cache = tCache;
  if (void* p = cache.Head[c]; p != nullptr) {
    std::memcpy(&cache.Head[c], p, sizeof(void*));
    --cache.Count[c];
    cache.Bytes -= classSize(c);
    return p;
  }
  return fresh(c, classSize(c));
}

void CacheFree(void* p) {
  if (p == nullptr) return;
  Header* h = headerOf(p);
  const std::size_t c = h->Class;
  Cache& cache = tCache;
  if (c == kLarge || cache.Dead || cache.Count[c] >= capOf(c) ||
      cache.Bytes + classSize(c) > kMaxCachedBytes || (!cache.Registered && !registerThread())) {
    std::free(h);
    return;
  }
  std::memcpy(p, &cache.Head[c], sizeof(void*));
  cache.Head[c] = p;
  ++cache.Count[c];
  cache.Bytes += classSize(c);
}

void* CacheRealloc(void* p, std::size_t size) {
  if (p == nullptr) return CacheMalloc(size);
  Header* h = headerOf(p);
  if (h->Class == kLarge) {
    if (size > SIZE_MAX - sizeof(Header)) return nullptr;
    void* raw = std::realloc(h, sizeof(Header) + std::max<std::size_t>(size, 1));
    return raw == nullptr ? nullptr : static_cast<Header*>(raw) + 1;
  }
  const std::size_t have = classSize(h->Class);
  if (size <= have) return p;
  void* q = CacheMalloc(size);
  if (q == nullptr) return nullptr;  // p stays valid, as with realloc
  std::memcpy(q, p, have);
  CacheFree(p);
  return q;
}

void* CacheCalloc(std::size_t count, std::size_t size) {
  std::size_t total = 0;
  if (__builtin_mul_overflow(count, size, &total)) return nullptr;
  void* p = CacheMalloc(total);
  if (p != nullptr) std::memset(p, 0, total);
  return p;
}

char* CacheStrdup(const char* s) {
  const std::size_t n = std::strlen(s) + 1;
  auto* p = static_cast<char*>(CacheMalloc(n));
  if (p != nullptr) std::memcpy(p, s, n);
  return p;
}

std::size_t CachedBytes() { return tCache.Bytes; }

std::size_t UsableSize(std::size_t size) {
  return size > kMaxCachedBlock ? size : classSize(classOf(size));
}

}  // namespace chanvet::http::detail
