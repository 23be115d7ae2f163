// Compressed bodies for the download tests, made with zlib: gzip of any bytes,
// and gzip of a run of zeros of any length that costs no time to make (a
// "bomb": a GiB of zeros is about a MB on the wire).
//
//   std::string bomb = chanvet::testing::GzipZeros(std::uint64_t{1} << 30);
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace chanvet::testing {

// Raw deflate of `data` ending in a full flush, from a fresh stream: the
// bytes refer to nothing before them, so copies of them can follow each other.
inline std::string deflateAlone(std::string_view data, int flush) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  char buf[1 << 16];
  int rc = Z_OK;
  do {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = deflate(&z, flush);
    out.append(buf, sizeof buf - z.avail_out);
  } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  deflateEnd(&z);
  return out;
}

inline void putLe32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A gzip member of `total` zero bytes.
inline std::string GzipZeros(std::uint64_t total) {
  constexpr std::size_t kChunk = std::size_t{1} << 20;
  const std::string zeros(kChunk, '\0');
  const std::string block = deflateAlone(zeros, Z_FULL_FLUSH);
  const uLong blockCrc = crc32(0L, reinterpret_cast<const Bytef*>(zeros.data()), kChunk);
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  uLong crc = crc32(0L, Z_NULL, 0);
  std::uint64_t left = total;
  for (; left >= kChunk; left -= kChunk) {
    out += block;
    crc = crc32_combine(crc, blockCrc, static_cast<z_off_t>(kChunk));
  }
  // the rest, and the last block
  const std::string rest(static_cast<std::size_t>(left), '\0');
  out += deflateAlone(rest, Z_FINISH);
  crc = crc32_combine(
      crc, crc32(0L, reinterpret_cast<const Bytef*>(rest.data()), static_cast<uInt>(left)),
      static_cast<z_off_t>(left));
  putLe32(out, static_cast<std::uint32_t>(crc));
  putLe32(out, static_cast<std::uint32_t>(total & 0xffffffffu));
  return out;
}

// `data` as one gzip member.
inline std::string Gzip(std::string_view data) {
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  out += deflateAlone(data, Z_FINISH);
  putLe32(out, static_cast<std::uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(data.data()),
                                                static_cast<uInt>(data.size()))));
  putLe32(out, static_cast<std::uint32_t>(data.size() & 0xffffffffu));
  return out;
}

}  // namespace chanvet::testing
