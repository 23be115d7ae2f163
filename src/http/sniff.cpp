// Content sniffing for a resource without a declared type, after the WHATWG
// MIME Sniffing Standard ("rules for identifying an unknown MIME type" with
// scriptable types allowed), extended with font and WebAssembly signatures
// and without the rule for MP3 data lacking an ID3 tag.
#include "http/sniff.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace chanvet::http {
namespace {

constexpr std::size_t kSniffLen = 512;

using Bytes = std::string_view;

bool isWhitespace(unsigned char b) {
  return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

bool isTagTerminating(unsigned char b) { return b == 0x20 || b == 0x3E; }

bool isBinaryDataByte(unsigned char b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

unsigned char at(Bytes d, std::size_t i) { return static_cast<unsigned char>(d[i]); }

bool startsWith(Bytes d, Bytes prefix) { return d.substr(0, prefix.size()) == prefix; }

// An HTML signature: the letters compared without case, then a tag-terminating byte.
bool matchHtml(Bytes d, Bytes sig) {
  if (d.size() < sig.size() + 1) return false;
  for (std::size_t i = 0; i < sig.size(); ++i) {
    unsigned char s = static_cast<unsigned char>(sig[i]);
    unsigned char b = at(d, i);
    if (s >= 'A' && s <= 'Z') b &= 0xDF;
    if (b != s) return false;
  }
  return isTagTerminating(at(d, sig.size()));
}

constexpr std::array<Bytes, 17> kHtmlSignatures = {"<!DOCTYPE HTML",
                                                   "<HTML",
                                                   "<HEAD",
                                                   "<SCRIPT",
                                                   "<IFRAME",
                                                   "<H1",
                                                   "<DIV",
                                                   "<FONT",
                                                   "<TABLE",
                                                   "<A",
                                                   "<STYLE",
                                                   "<TITLE",
                                                   "<B",
                                                   "<BODY",
                                                   "<BR",
                                                   "<P",
                                                   "<!--"};

// "RIFF", four bytes of any value, then `form`.
bool matchRiff(Bytes d, Bytes form) {
  return d.size() >= 8 + form.size() && startsWith(d, "RIFF") && d.substr(8, form.size()) == form;
}

// ISO base media file: an "ftyp" box naming an "mp4" brand.
bool matchMp4(Bytes d) {
  std::size_t length = d.size();
  if (length < 12) return false;
  std::uint32_t boxSize = (std::uint32_t{at(d, 0)} << 24) | (std::uint32_t{at(d, 1)} << 16) |
                          (std::uint32_t{at(d, 2)} << 8) | std::uint32_t{at(d, 3)};
  if (length < boxSize || boxSize % 4 != 0) return false;
  if (d.substr(4, 4) != "ftyp") return false;
  if (d.substr(8, 3) == "mp4") return true;
  // Compatible brands follow the major brand and its version.
  for (std::size_t read = 16; read < boxSize; read += 4)
    if (d.substr(read, 3) == "mp4") return true;
  return false;
}

// Length in bytes of the EBML variable-size integer starting at `iter`.
std::size_t vintSize(Bytes d, std::size_t iter) {
  constexpr std::size_t kMaxVintLength = 8;
  unsigned mask = 128;
  std::size_t numberSize = 1;
  while (numberSize < kMaxVintLength && numberSize < d.size()) {
    if ((at(d, iter) & mask) != 0) break;
    mask >>= 1;
    ++numberSize;
  }
  return numberSize;
}

// `pattern` at `offset`, after any number of leading zero bytes.
bool matchPadded(Bytes d, std::size_t offset, Bytes pattern) {
  while (offset < d.size() && at(d, offset) == 0x00) ++offset;
  return d.substr(offset, pattern.size()) == pattern;
}

// An EBML header whose DocType element says "webm".
bool matchWebm(Bytes d) {
  std::size_t length = d.size();
  if (length < 4) return false;
  if (d.substr(0, 4) != "\x1A\x45\xDF\xA3") return false;
  std::size_t iter = 4;
  while (iter < length && iter < 38) {
    if (iter + 1 < length && at(d, iter) == 0x42 && at(d, iter + 1) == 0x82) {
      iter += 2;
      if (iter >= length) return false;
      iter += vintSize(d, iter);
      if (iter + 4 >= length) return false;
      if (matchPadded(d, iter, "webm")) return true;
    }
    ++iter;
  }
  return false;
}

using namespace std::string_view_literals;

struct Exact {
  Bytes Pattern;
  std::string_view Type;
};

constexpr std::array kImages = {
    Exact{"\x00\x00\x01\x00"sv, "image/x-icon"},
    Exact{"\x00\x00\x02\x00"sv, "image/x-icon"},
    Exact{"BM"sv, "image/bmp"},
    Exact{"GIF87a"sv, "image/gif"},
    Exact{"GIF89a"sv, "image/gif"},
};

constexpr std::array kFonts = {
    Exact{"\x00\x01\x00\x00"sv, "font/ttf"}, Exact{"OTTO"sv, "font/otf"},
    Exact{"ttcf"sv, "font/collection"},      Exact{"wOFF"sv, "font/woff"},
    Exact{"wOF2"sv, "font/woff2"},
};

constexpr std::array kArchives = {
    Exact{"\x1F\x8B\x08"sv, "application/x-gzip"},
    Exact{"PK\x03\x04"sv, "application/zip"},
    Exact{"Rar \x1A\x07\x00"sv, "application/x-rar-compressed"},
    Exact{"\x00\x61\x73\x6D"sv, "application/wasm"},
};

std::string_view firstExact(Bytes d, const auto& table) {
  for (const auto& e : table)
    if (startsWith(d, e.Pattern)) return e.Type;
  return {};
}

}  // namespace

std::string_view SniffMime(std::string_view body) {
  Bytes d = body.substr(0, kSniffLen);

  // Scriptable types: leading whitespace bytes are ignored.
  std::size_t ws = 0;
  while (ws < d.size() && isWhitespace(at(d, ws))) ++ws;
  Bytes trimmed = d.substr(ws);
  for (Bytes sig : kHtmlSignatures)
    if (matchHtml(trimmed, sig)) return "text/html; charset=utf-8";
  if (startsWith(trimmed, "<?xml")) return "text/xml; charset=utf-8";
  if (startsWith(d, "%PDF-")) return "application/pdf";

  if (startsWith(d, "%!PS-Adobe-")) return "application/postscript";
  if (startsWith(d, "\xFE\xFF")) return "text/plain; charset=utf-16be";
  if (startsWith(d, "\xFF\xFE")) return "text/plain; charset=utf-16le";
  if (startsWith(d, "\xEF\xBB\xBF")) return "text/plain; charset=utf-8";

  if (auto t = firstExact(d, kImages); !t.empty()) return t;
  if (matchRiff(d, "WEBPVP")) return "image/webp";
  if (startsWith(d, "\x89PNG\x0D\x0A\x1A\x0A")) return "image/png";
  if (startsWith(d, "\xFF\xD8\xFF")) return "image/jpeg";

  if (d.size() >= 12 && startsWith(d, "FORM") && d.substr(8, 4) == "AIFF") return "audio/aiff";
  if (startsWith(d, "ID3")) return "audio/mpeg";
  if (startsWith(d, "OggS\x00"sv)) return "application/ogg";
  if (startsWith(d, "MThd\x00\x00\x00\x06"sv)) return "audio/midi";
  if (matchRiff(d, "AVI ")) return "video/avi";
  if (matchRiff(d, "WAVE")) return "audio/wave";
  if (matchMp4(d)) return "video/mp4";
  if (matchWebm(d)) return "video/webm";

  // Embedded OpenType: 34 bytes of any value, then "LP".
  if (d.size() >= 36 && d.substr(34, 2) == "LP") return "application/vnd.ms-fontobject";
  if (auto t = firstExact(d, kFonts); !t.empty()) return t;
  if (auto t = firstExact(d, kArchives); !t.empty()) return t;

  for (unsigned char b : d)
    if (isBinaryDataByte(b)) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

}  // namespace chanvet::http
