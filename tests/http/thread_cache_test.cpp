#include "http/thread_cache.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <pthread.h>
#include <limits>
#include <thread>
#include <vector>

namespace chanvet::http::detail {
namespace {

bool aligned(const void* p) { return reinterpret_cast<std::uintptr_t>(p) % 16 == 0; }

TEST(ThreadCache, BlocksHoldWhatWasAskedForAcrossEveryClass) {
  const std::size_t sizes[] = {0,    1,    15,    16,    17,    1023,  1024,  1025,  1152,   1153,
                               2047, 2048, 20000, 32767, 32768, 32769, 65536, 65537, 1 << 20};
  std::vector<void*> blocks;
  for (std::size_t n : sizes) {
    SCOPED_TRACE(n);
    EXPECT_GE(UsableSize(n), n);
    if (n <= kMaxCachedBlock && n > 16) {
      EXPECT_LE(UsableSize(n), n + n / 8 + 16);
    }
    void* p = CacheMalloc(n);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(aligned(p));
    std::memset(p, 0xA5, UsableSize(n));  // ASan: the whole usable size is ours
    blocks.push_back(p);
  }
  for (void* p : blocks) CacheFree(p);
  CacheFree(nullptr);
}

TEST(ThreadCache, ReallocKeepsTheBytesWhereverTheBlockMoves) {
  // grows through small classes, the doubling classes and past the cache,
  // then shrinks again
  const std::size_t steps[] = {10, 16, 100, 1024, 1500, 4096, 32768, 40000, 65537, 200000, 50, 8};
  auto* p = static_cast<unsigned char*>(CacheRealloc(nullptr, 1));
  ASSERT_NE(p, nullptr);
  p[0] = 0;
  std::size_t filled = 1;
  for (std::size_t n : steps) {
    SCOPED_TRACE(n);
    p = static_cast<unsigned char*>(CacheRealloc(p, n));
    ASSERT_NE(p, nullptr);
    const std::size_t keep = std::min(filled, n);
    for (std::size_t i = 0; i < keep; ++i) ASSERT_EQ(p[i], static_cast<unsigned char>(i * 7));
    for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(i * 7);
    filled = n;
  }
  CacheFree(p);

  // within its class a block stays where it is
  void* q = CacheMalloc(100);
  EXPECT_EQ(CacheRealloc(q, UsableSize(100)), q);
  CacheFree(q);
}

TEST(ThreadCache, CallocZeroesAReusedBlock) {
  std::thread([] {  // a thread of its own: its cache starts empty
    for (std::size_t n : {24u, 700u, 3000u, 30000u, 60000u}) {
      SCOPED_TRACE(n);
      void* dirty = CacheMalloc(n);
      ASSERT_NE(dirty, nullptr);
      std::memset(dirty, 0xFF, n);
      CacheFree(dirty);
      auto* p = static_cast<unsigned char*>(CacheCalloc(1, n));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(static_cast<void*>(p), dirty);  // the cached block came back
      for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(p[i], 0) << i;
      CacheFree(p);
    }
  })
      .join();
}

TEST(ThreadCache, RefusesSizesThatOverflow) {
  const std::size_t huge = std::numeric_limits<std::size_t>::max();
  EXPECT_EQ(CacheCalloc(huge / 2, 3), nullptr);
  EXPECT_EQ(CacheMalloc(huge - 4), nullptr);
  void* p = CacheMalloc(64);
  EXPECT_EQ(CacheRealloc(p, huge - 4), nullptr);
  CacheFree(p);  // a failed realloc leaves the block as it was
}

TEST(ThreadCache, StrdupCopiesTheString) {
  char* s = CacheStrdup("chanvet");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "chanvet");
  CacheFree(s);
}

TEST(ThreadCache, HoldsNoMoreThanItsBound) {
  std::thread([] {
    // every class, several blocks each: far more than the bound
    std::vector<void*> blocks;
    for (std::size_t n = 16; n <= kMaxCachedBlock; n += 64) {
      for (int k = 0; k < 8; ++k) blocks.push_back(CacheMalloc(n));
    }
    for (void* p : blocks) CacheFree(p);
    EXPECT_GT(CachedBytes(), 0u);
    EXPECT_LE(CachedBytes(), kMaxCachedBytes);
  }).join();
}

// Blocks freed on another thread than their own, and blocks freed after the
// thread's cache was given back: LeakSanitizer (the test builds) reports any
// block the caches lose.
pthread_key_t gLateKey;
void freeLate(void* block) { CacheFree(block); }

TEST(ThreadCache, BlocksMoveBetweenThreadsAndNothingIsLostWhenThreadsEnd) {
  CacheFree(CacheMalloc(32));  // the cache's own key exists from here on
  // a key made later: its destructor runs after the cache's has given the
  // blocks back
  ASSERT_EQ(pthread_key_create(&gLateKey, freeLate), 0);
  std::vector<void*> made(4000);
  std::thread maker([&] {
    for (std::size_t i = 0; i < made.size(); ++i) made[i] = CacheMalloc(16 + i % 3000);
  });
  maker.join();
  std::thread taker([&] {
    for (void* p : made) CacheFree(p);
    for (int i = 0; i < 100; ++i) CacheFree(CacheMalloc(16 + i));
    ASSERT_EQ(pthread_setspecific(gLateKey, CacheMalloc(200)), 0);
  });
  taker.join();
  pthread_key_delete(gLateKey);
}

}  // namespace
}  // namespace chanvet::http::detail
