// Media signatures on the first bytes of a body: each format, the near misses
// that must not pass for it, ID3 tags before packed audio, and what is no
// media at all (pages, playlists, manifests).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "stream/media.hpp"

namespace {

using namespace std::string_literals;
using chanvet::stream::Media;
using chanvet::stream::MediaName;
using chanvet::stream::SniffMedia;

// A transport stream packet: sync byte 0x47 first, padded with 0xFF to the fixed 188 bytes. The s
// suffix matters throughout these helpers, because a plain literal would end at its first zero
// byte.
std::string tsPacket() {
  std::string p = "\x47\x40\x00\x10\x00\x00\xB0\x0D\x00\x01\xC1\x00\x00\x00\x01\xF0\x00"s;
  p.resize(188, '\xFF');
  return p;
}

// `n` packets of `packetSize` bytes (188, or 192 with a 4-byte time code first),
// cut to `limit` bytes.
std::string ts(int n, std::size_t packetSize, std::size_t limit) {
  // Three packets of 188 bytes make 564, cut to 512, which leaves sync bytes at 0, 188 and 376.
  // With 192-byte packets the time code moves them to 4, 196 and 388.
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (packetSize == 192) out += "\x00\x01\x02\x03"s;
    out += tsPacket();
  }
  return out.substr(0, limit);
}

// Most significant byte first, the order MP4 boxes use; each cast keeps only the low eight bits.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string box(std::uint32_t size, const std::string& type) {
  std::string b = be32(size) + type;
  // The string is always longer than the stated size and holds at least 16 bytes. box(4, "ftyp")
  // must therefore be refused for its size field, not because bytes are lacking.
  b.resize(std::max<std::size_t>(size, 8) + 8, '\0');
  return b;
}

// An ADTS frame of `length` bytes (AAC LC, 48 kHz, stereo, no CRC).
std::string adts(std::size_t length) {
  std::string f = "\xFF\xF1\x4C\x80"s;
  // The 13-bit frame length is spread over three bytes: two bits here, eight in the next, three at
  // the top of the one after. For 200 these are 0, 25 and 0.
  f[3] = static_cast<char>(0x80 | ((length >> 11) & 0x03));
  f += static_cast<char>((length >> 3) & 0xFF);
  f += static_cast<char>(((length & 0x07) << 5) | 0x1F);
  f += '\xFC';
  // At least the 7 header bytes are kept, so adts(5) is a full header that states an impossible
  // length.
  f.resize(std::max<std::size_t>(length, 7), '\x21');
  return f;
}

// An MPEG-1 layer III frame, 128 kbit/s, 44.1 kHz: 417 bytes.
std::string mp3Frame() {
  std::string f = "\xFF\xFB\x90\x64"s;
  // 144 * 128000 / 44100 is 417 after rounding down. The size must match the header, or the second
  // of two joined frames would not start where the first one says.
  f.resize(417, '\x00');
  return f;
}

// An ID3v2.4 tag with `body` bytes after its header (syncsafe size).
std::string id3(std::size_t body) {
  std::string t = "ID3\x04\x00\x00"s;
  // Syncsafe means seven bits per byte with the top bit clear: a body of 4000 is written as 0, 0,
  // 0x1F, 0x20, since 31 * 128 + 32 = 4000.
  t += static_cast<char>((body >> 21) & 0x7F);
  t += static_cast<char>((body >> 14) & 0x7F);
  t += static_cast<char>((body >> 7) & 0x7F);
  t += static_cast<char>(body & 0x7F);
  t.append(body, '\x00');
  return t;
}

// In AC-3, the fifth byte holds a two-bit sample rate code above a six-bit frame size code, and
// bsid fills the top five bits of the sixth, hence the shift by 3.
std::string ac3(unsigned char sizeCode, unsigned char bsid) {
  std::string f = "\x0B\x77\x12\x34"s;
  f += static_cast<char>(sizeCode);
  f += static_cast<char>(bsid << 3);
  f.resize(64, '\x00');
  return f;
}

// The bytes are a std::string rather than a char pointer, so zero bytes inside them survive.
struct MediaCase {
  const char* name;
  std::string bytes;
  Media want;
};

void PrintTo(const MediaCase& c, std::ostream* os) { *os << c.name; }

class MediaTable : public ::testing::TestWithParam<MediaCase> {};

TEST_P(MediaTable, Sniffs) {
  const auto& c = GetParam();
  EXPECT_EQ(SniffMedia(c.bytes), c.want);
}

std::string brokenTs() {
  std::string s = ts(3, 188, 512);
  // Overwrites only the second sync byte. The first and third remain, so a check of the first byte
  // alone would wrongly accept this.
  s[188] = 'x';
  return s;
}

std::string brokenAdtsChain() {
  std::string s = adts(200) + adts(200);
  // Index 200 is the first byte of the second frame, exactly where the length in the first header
  // points.
  s[200] = 'x';
  return s;
}

// Signatures are confirmed by a following header only if the bytes reach that far: the ADTS frame
// of 2000 bytes is cut at 512 and still counts. For MP4 boxes, size 0 means up to the end, and
// size 1 means that a 64-bit size follows the type, here 4096.
INSTANTIATE_TEST_SUITE_P(
    Formats, MediaTable,
    ::testing::Values(
        MediaCase{"ts_512", ts(3, 188, 512), Media::Ts},
        MediaCase{"ts_one_packet", ts(1, 188, 188), Media::Ts},
        MediaCase{"m2ts_512", ts(3, 192, 512), Media::Ts},
        MediaCase{"mp4_ftyp", box(24, "ftyp"), Media::Mp4},
        MediaCase{"mp4_styp", box(24, "styp"), Media::Mp4},
        MediaCase{"mp4_moof", box(100, "moof"), Media::Mp4},
        MediaCase{"mp4_to_end", box(0, "mdat"), Media::Mp4},
        MediaCase{"mp4_large_size", be32(1) + "mdat" + be32(0) + be32(4096), Media::Mp4},
        MediaCase{"adts_two_frames", adts(200) + adts(200), Media::Adts},
        MediaCase{"adts_frame_past_the_bytes", adts(2000).substr(0, 512), Media::Adts},
        MediaCase{"mp3_two_frames", mp3Frame() + mp3Frame(), Media::Mp3},
        MediaCase{"ac3", ac3(0x14, 8), Media::Ac3}, MediaCase{"eac3", ac3(0x00, 16), Media::Ac3},
        MediaCase{"webm", "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01"s, Media::WebM},
        MediaCase{"flv", "FLV\x01\x05\x00\x00\x00\x09"s, Media::Flv},
        MediaCase{"ogg", "OggS\x00\x02\x00\x00"s, Media::Ogg}));

// Tags are skipped, also several in a row, and what follows decides. Id3 is the answer only when
// the tag reaches or passes the end of the bytes: id3(100) is 110 bytes with nothing after it. A
// size byte of 0x80 breaks the seven-bit rule, so that tag is rejected despite the valid ADTS
// frame behind it.
INSTANTIATE_TEST_SUITE_P(
    Id3, MediaTable,
    ::testing::Values(MediaCase{"id3_then_adts", id3(63) + adts(200) + adts(200), Media::Adts},
                      MediaCase{"id3_then_ac3", id3(63) + ac3(0x14, 8), Media::Ac3},
                      MediaCase{"two_tags_then_mp3", id3(10) + id3(20) + mp3Frame(), Media::Mp3},
                      MediaCase{"id3_past_the_bytes", id3(4000).substr(0, 512), Media::Id3},
                      MediaCase{"id3_ends_with_the_bytes", id3(100), Media::Id3},
                      MediaCase{"id3_then_html", id3(20) + "<html><body>", Media::None},
                      MediaCase{"id3_not_syncsafe", "ID3\x04\x00\x00\x00\x00\x80\x00"s + adts(200),
                                Media::None}));

// Each row spoils one thing in an otherwise plausible start. The box sizes 4 and, in the 64-bit
// form, 8 are smaller than their own headers of 8 and 16 bytes.
INSTANTIATE_TEST_SUITE_P(
    NearMisses, MediaTable,
    ::testing::Values(
        MediaCase{"ts_no_second_sync", brokenTs(), Media::None},
        MediaCase{"ts_short_of_a_packet", ts(1, 188, 100), Media::None},
        MediaCase{"g_text", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", Media::None},
        MediaCase{"mp4_box_too_small", box(4, "ftyp"), Media::None},
        MediaCase{"mp4_unknown_type", box(24, "abcd"), Media::None},
        MediaCase{"mp4_large_size_too_small", be32(1) + "mdat" + be32(0) + be32(8), Media::None},
        MediaCase{"adts_bad_second_sync", brokenAdtsChain(), Media::None},
        MediaCase{"adts_length_below_header", adts(5), Media::None},
        MediaCase{"mpeg_audio_bad_bitrate", "\xFF\xFB\xF0\x64\x00\x00\x00\x00"s, Media::None},
        MediaCase{"mpeg_audio_reserved_version", "\xFF\xEB\x90\x64\x00\x00\x00\x00"s, Media::None},
        MediaCase{"ac3_bad_rate_code", ac3(0xC0, 8), Media::None},
        MediaCase{"ac3_bad_size_code", ac3(0x3F, 8), Media::None},
        MediaCase{"flv_version_2", "FLV\x02\x05"s, Media::None},
        MediaCase{"ogg_version_1", "OggS\x01"s, Media::None}));

// A size field of 0 is legal for a box, as mp4_to_end shows, so 512 zero bytes have to be refused
// by their type.
INSTANTIATE_TEST_SUITE_P(
    NotMedia, MediaTable,
    ::testing::Values(
        MediaCase{"empty", "", Media::None},
        MediaCase{"html", "<!DOCTYPE html>\n<html><head><title>Login</title>", Media::None},
        MediaCase{"json", "{\"error\":\"forbidden\"}", Media::None},
        MediaCase{"text", "Service Unavailable\n", Media::None},
        MediaCase{"hls", "#EXTM3U\n#EXT-X-VERSION:3\n#EXTINF:6,\nseg.ts\n", Media::None},
        MediaCase{"mpd", "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\">",
                  Media::None},
        MediaCase{"zeros", std::string(512, '\0'), Media::None}));

TEST(MediaName, NamesEveryFormat) {
  // The list is kept by hand: a format added to Media is not checked here until it gets its own
  // pair.
  const std::pair<Media, const char*> names[] = {
      {Media::None, ""},   {Media::Ts, "ts"},   {Media::Mp4, "mp4"},   {Media::Adts, "adts"},
      {Media::Mp3, "mp3"}, {Media::Ac3, "ac3"}, {Media::WebM, "webm"}, {Media::Flv, "flv"},
      {Media::Ogg, "ogg"}, {Media::Id3, "id3"},
  };
  for (const auto& [m, name] : names) EXPECT_EQ(MediaName(m), name);
}

}  // namespace
