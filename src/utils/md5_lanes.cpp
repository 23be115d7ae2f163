// MD5 of many texts at once, eight in the 32-bit lanes of each AVX2 register.
//
// MD5 is one long chain of dependent steps, so one digest keeps a core's
// arithmetic units mostly idle; eight independent digests side by side cost
// far less than eight one after the other. The parser hashes every channel URL, which makes
// this worth its code. Each lane runs its own message through the plain
// algorithm of RFC 1321; a lane whose message is done keeps its state while
// the longer ones go on. Two registers of lanes interleave (16 texts), which
// hides the latency of each step. Without AVX2 the texts go through Md5Hex
// one by one.
#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "utils/utils.hpp"

namespace chanvet::utils {

namespace {

constexpr std::uint32_t kK[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Block `b` of the padded form of `s` (RFC 1321, 3.1 and 3.2): the text, a
// 0x80 byte, zeros, and the length in bits in the last eight bytes.
void paddedBlock(std::string_view s, std::size_t b, std::size_t blocks, unsigned char out[64]) {
  const std::size_t at = b * 64;
  std::memset(out, 0, 64);
  if (at < s.size()) std::memcpy(out, s.data() + at, s.size() - at < 64 ? s.size() - at : 64);
  if (s.size() >= at && s.size() - at < 64) out[s.size() - at] = 0x80;
  if (b + 1 == blocks) {
    const std::uint64_t bits = static_cast<std::uint64_t>(s.size()) * 8;
    for (int i = 0; i < 8; ++i) out[56 + i] = static_cast<unsigned char>(bits >> (8 * i));
  }
}

__attribute__((target("avx2"))) inline __m256i rotl(__m256i x, int s) {
  return _mm256_or_si256(_mm256_slli_epi32(x, s), _mm256_srli_epi32(x, 32 - s));
}

// The digests of 8 * G texts: G groups of eight lanes, whose independent
// steps interleave, so that the core has work while a step waits for the one
// before.
template <int G>
__attribute__((target("avx2"))) void lanes(const std::string_view* in, char* out) {
  constexpr int kLanes = 8 * G;
  std::size_t blocks[kLanes], most = 0;
  for (int l = 0; l < kLanes; ++l) {
    blocks[l] = (in[l].size() + 8) / 64 + 1;
    if (blocks[l] > most) most = blocks[l];
  }
  __m256i a[G], b[G], c[G], d[G];
  for (int q = 0; q < G; ++q) {
    a[q] = _mm256_set1_epi32(0x67452301);
    b[q] = _mm256_set1_epi32(static_cast<int>(0xefcdab89));
    c[q] = _mm256_set1_epi32(static_cast<int>(0x98badcfe));
    d[q] = _mm256_set1_epi32(0x10325476);
  }
  // the current block of each lane, read into the registers by word number
  alignas(32) unsigned char block[kLanes][64];
  const __m256i lane = _mm256_setr_epi32(0, 16, 32, 48, 64, 80, 96, 112);
  for (std::size_t blk = 0; blk < most; ++blk) {
    alignas(32) std::int32_t active[kLanes];
    for (int l = 0; l < kLanes; ++l) {
      active[l] = blk < blocks[l] ? -1 : 0;
      if (blk < blocks[l]) {
        paddedBlock(in[l], blk, blocks[l], block[l]);
      } else {
        std::memset(block[l], 0, 64);
      }
    }
    __m256i m[G][16];  // little-endian words, as x86 loads them
    for (int q = 0; q < G; ++q)
      for (int w = 0; w < 16; ++w)
        m[q][w] = _mm256_i32gather_epi32(reinterpret_cast<const int*>(block[8 * q]),
                                         _mm256_add_epi32(lane, _mm256_set1_epi32(w)), 4);
    __m256i a0[G], b0[G], c0[G], d0[G];
    for (int q = 0; q < G; ++q) a0[q] = a[q], b0[q] = b[q], c0[q] = c[q], d0[q] = d[q];
#pragma GCC unroll 64
    for (int i = 0; i < 64; ++i) {
      const __m256i k = _mm256_set1_epi32(static_cast<int>(kK[i]));
      const int s = kShift[i / 16][i % 4];
      const int g = i < 16   ? i
                    : i < 32 ? (5 * i + 1) % 16
                    : i < 48 ? (3 * i + 5) % 16
                             : (7 * i) % 16;
#pragma GCC unroll 4
      for (int q = 0; q < G; ++q) {
        __m256i f;
        if (i < 16) {
          f = _mm256_xor_si256(d[q], _mm256_and_si256(b[q], _mm256_xor_si256(c[q], d[q])));
        } else if (i < 32) {
          f = _mm256_xor_si256(c[q], _mm256_and_si256(d[q], _mm256_xor_si256(b[q], c[q])));
        } else if (i < 48) {
          f = _mm256_xor_si256(_mm256_xor_si256(b[q], c[q]), d[q]);
        } else {
          f = _mm256_xor_si256(
              c[q], _mm256_or_si256(b[q], _mm256_xor_si256(d[q], _mm256_set1_epi32(-1))));
        }
        f = _mm256_add_epi32(_mm256_add_epi32(a[q], f), _mm256_add_epi32(k, m[q][g]));
        a[q] = d[q];
        d[q] = c[q];
        c[q] = b[q];
        b[q] = _mm256_add_epi32(b[q], rotl(f, s));
      }
    }
    // lanes whose message has ended keep their digest
    for (int q = 0; q < G; ++q) {
      const __m256i on = _mm256_load_si256(reinterpret_cast<const __m256i*>(active + 8 * q));
      a[q] = _mm256_blendv_epi8(a0[q], _mm256_add_epi32(a[q], a0[q]), on);
      b[q] = _mm256_blendv_epi8(b0[q], _mm256_add_epi32(b[q], b0[q]), on);
      c[q] = _mm256_blendv_epi8(c0[q], _mm256_add_epi32(c[q], c0[q]), on);
      d[q] = _mm256_blendv_epi8(d0[q], _mm256_add_epi32(d[q], d0[q]), on);
    }
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  for (int q = 0; q < G; ++q) {
    alignas(32) std::uint32_t state[4][8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(state[0]), a[q]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(state[1]), b[q]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(state[2]), c[q]);
    _mm256_store_si256(reinterpret_cast<__m256i*>(state[3]), d[q]);
    for (int l = 0; l < 8; ++l) {
      char* o = out + 32 * (8 * q + l);
      for (int r = 0; r < 4; ++r)
        for (int byte = 0; byte < 4; ++byte) {
          const auto v = static_cast<unsigned char>(state[r][l] >> (8 * byte));
          *o++ = kDigits[v >> 4];
          *o++ = kDigits[v & 0x0f];
        }
    }
  }
}

bool haveAvx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}

}  // namespace

void Md5HexMany(const std::string_view* in, std::size_t n, char* out) {
  std::size_t i = 0;
  if (haveAvx2()) {
    for (; n - i >= 16; i += 16) lanes<2>(in + i, out + 32 * i);
    for (; n - i >= 8; i += 8) lanes<1>(in + i, out + 32 * i);
  }
  for (; i < n; ++i) Md5Hex(in[i], out + 32 * i);
}

}  // namespace chanvet::utils
