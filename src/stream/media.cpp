// Signatures of the stream formats, each checked on the bytes given only.
#include "stream/media.hpp"

#include <cstddef>
#include <cstdint>

#include "stream/signatures.hpp"

namespace chanvet::stream {
namespace {

using Bytes = std::string_view;
using signatures::At;

// 0x47 at `first`, first + `step`, ... for every start inside the bytes, with
// at least one whole packet.
bool matchTs(Bytes d, std::size_t first, std::size_t step) {
  if (d.size() < first + 188) return false;
  for (std::size_t i = first; i < d.size(); i += step)
    if (At(d, i) != 0x47) return false;
  return true;
}

// The length of the ADTS frame whose header is at `i`, 0 when there is no
// valid header there (or not enough bytes to tell).
std::size_t adtsFrame(Bytes d, std::size_t i) {
  if (d.size() - i < 7) return 0;
  if (At(d, i) != 0xFF || (At(d, i + 1) & 0xF6) != 0xF0) return 0;
  if (((At(d, i + 2) >> 2) & 0x0F) >= 13) return 0;  // sampling frequency index
  const std::size_t length =
      ((At(d, i + 3) & 0x03u) << 11) | (At(d, i + 4) << 3) | (At(d, i + 5) >> 5);
  const std::size_t header = (At(d, i + 1) & 0x01) ? 7 : 9;  // protection_absent
  return length >= header ? length : 0;
}

// A second header where the next frame starts, when the bytes reach it.
template <typename Frame>
bool framesChain(Bytes d, Frame frame, std::size_t headerLen) {
  const std::size_t first = frame(d, 0);
  if (first == 0) return false;
  if (first + headerLen <= d.size()) return frame(d, first) != 0;
  return true;
}

// MPEG audio (layers I-III, MPEG-1, 2 and 2.5): the frame length of the
// header at `i`, 0 for none.
std::size_t mpegAudioFrame(Bytes d, std::size_t i) {
  if (d.size() - i < 4) return 0;
  if (At(d, i) != 0xFF || (At(d, i + 1) & 0xE0) != 0xE0) return 0;
  const unsigned version = (At(d, i + 1) >> 3) & 0x03;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
  const unsigned layer = (At(d, i + 1) >> 1) & 0x03;    // 1: III, 2: II, 3: I
  const unsigned bitrateIndex = At(d, i + 2) >> 4;
  const unsigned rateIndex = (At(d, i + 2) >> 2) & 0x03;
  const unsigned padding = (At(d, i + 2) >> 1) & 0x01;
  if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
    return 0;
  if ((At(d, i + 3) & 0x03) == 2) return 0;  // reserved emphasis
  static constexpr unsigned kBitrates[2][3][15] = {
      // MPEG-1: layer I, II, III
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      // MPEG-2 and 2.5
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static constexpr unsigned kRates[3] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const unsigned layerIndex = 3 - layer;  // 0: I, 1: II, 2: III
  const unsigned kbps = kBitrates[mpeg1 ? 0 : 1][layerIndex][bitrateIndex];
  unsigned rate = kRates[rateIndex];
  if (version == 2) rate /= 2;
  if (version == 0) rate /= 4;
  if (layerIndex == 0) return (12 * kbps * 1000 / rate + padding) * 4;
  const unsigned samples = (layerIndex == 2 && !mpeg1) ? 72 : 144;
  return samples * kbps * 1000 / rate + padding;
}

bool matchAc3(Bytes d) {
  if (d.size() < 2 || At(d, 0) != 0x0B || At(d, 1) != 0x77) return false;
  if (d.size() < 6) return true;
  const unsigned bsid = At(d, 5) >> 3;
  if (bsid <= 10) return (At(d, 4) >> 6) != 3 && (At(d, 4) & 0x3F) < 38;
  return bsid <= 16;  // E-AC-3
}

// The whole size of the ID3v2 tag at the start of `d`, 0 when there is none.
std::size_t id3Size(Bytes d) {
  if (d.size() < 10 || !d.starts_with(signatures::kId3)) return 0;
  if (At(d, 3) == 0xFF || At(d, 4) == 0xFF) return 0;
  std::size_t size = 0;
  for (std::size_t i = 6; i < 10; ++i) {
    if (At(d, i) & 0x80) return 0;  // syncsafe: seven bits a byte
    size = (size << 7) | At(d, i);
  }
  const bool footer = (At(d, 5) & 0x10) != 0;
  return 10 + size + (footer ? 10 : 0);
}

Media sniffPlain(Bytes d) {
  if (matchTs(d, 0, 188)) return Media::Ts;
  if (matchTs(d, 4, 192)) return Media::Ts;
  if (signatures::MatchMp4Box(d)) return Media::Mp4;
  if (d.starts_with(signatures::kEbml)) return Media::WebM;
  if (d.starts_with("FLV\x01")) return Media::Flv;
  if (d.starts_with(signatures::kOgg) && (d.size() == 4 || At(d, 4) == 0)) return Media::Ogg;
  if (framesChain(d, adtsFrame, 7)) return Media::Adts;
  if (framesChain(d, mpegAudioFrame, 4)) return Media::Mp3;
  if (matchAc3(d)) return Media::Ac3;
  return Media::None;
}

}  // namespace

Media SniffMedia(std::string_view firstBytes) {
  Bytes d = firstBytes;
  // Tags may follow each other; each step consumes at least ten bytes.
  while (std::size_t size = id3Size(d)) {
    if (size >= d.size()) return Media::Id3;
    d.remove_prefix(size);
  }
  return sniffPlain(d);
}

std::string_view MediaName(Media m) {
  switch (m) {
    case Media::None: return "";
    case Media::Ts: return "ts";
    case Media::Mp4: return "mp4";
    case Media::Adts: return "adts";
    case Media::Mp3: return "mp3";
    case Media::Ac3: return "ac3";
    case Media::WebM: return "webm";
    case Media::Flv: return "flv";
    case Media::Ogg: return "ogg";
    case Media::Id3: return "id3";
  }
  return "";
}

}  // namespace chanvet::stream
