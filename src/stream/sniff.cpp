// Content sniffing for a resource without a declared type, after the WHATWG
// MIME Sniffing Standard ("rules for identifying an unknown MIME type" with
// scriptable types allowed), extended with font and WebAssembly signatures
// and without the rule for MP3 data lacking an ID3 tag.
#include "stream/sniff.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

#include "stream/signatures.hpp"

namespace chanvet::stream {
namespace {

// Bounds the search for control bytes too: a zero byte at offset 512 or later does not make a body
// binary.
constexpr std::size_t kSniffLen = 512;

using Bytes = std::string_view;

bool isWhitespace(unsigned char b) {
  return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

bool isTagTerminating(unsigned char b) { return b == 0x20 || b == 0x3E; }

// Tab, LF, FF, CR and ESC (0x1B) are left out because text uses them. Bytes from 0x20 up are not
// binary either, so UTF-8 and other 8-bit text passes.
bool isBinaryDataByte(unsigned char b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

using signatures::At;

// substr clamps its count, so a `d` shorter than `prefix` yields a shorter view that compares
// unequal; no length check is needed.
bool startsWith(Bytes d, Bytes prefix) { return d.substr(0, prefix.size()) == prefix; }

// An HTML signature: the letters compared without case, then a tag-terminating byte.
bool matchHtml(Bytes d, Bytes sig) {
  // The extra byte is the terminator read at the end, so a body that stops right after "<html"
  // does not match.
  if (d.size() < sig.size() + 1) return false;
  for (std::size_t i = 0; i < sig.size(); ++i) {
    unsigned char s = static_cast<unsigned char>(sig[i]);
    unsigned char b = At(d, i);
    // Clearing bit 0x20 turns 'h' (0x68) into 'H' (0x48). It is done only where the signature has
    // a letter, since it would also turn the '1' of "<H1" (0x31) into 0x11.
    if (s >= 'A' && s <= 'Z') b &= 0xDF;
    if (b != s) return false;
  }
  // The terminator keeps "<B" from matching "<body>" or "<br>", so the order of the signatures
  // does not matter.
  return isTagTerminating(At(d, sig.size()));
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
  // The size test must come first: substr(8) throws on a view shorter than eight bytes.
  return d.size() >= 8 + form.size() && startsWith(d, "RIFF") && d.substr(8, form.size()) == form;
}

// Length in bytes of the EBML variable-size integer starting at `iter`.
std::size_t vintSize(Bytes d, std::size_t iter) {
  constexpr std::size_t kMaxVintLength = 8;
  // The zero bits before the first set bit give the length: 0x84 has none and is one byte long,
  // 0x42 has one and is two. The caller must ensure that `iter` is inside `d`.
  unsigned mask = 128;
  std::size_t numberSize = 1;
  while (numberSize < kMaxVintLength && numberSize < d.size()) {
    if ((At(d, iter) & mask) != 0) break;
    mask >>= 1;
    ++numberSize;
  }
  return numberSize;
}

// `pattern` at `offset`, after any number of leading zero bytes.
bool matchPadded(Bytes d, std::size_t offset, Bytes pattern) {
  while (offset < d.size() && At(d, offset) == 0x00) ++offset;
  // After a run of zeros to the end, `offset` equals the size; substr then gives an empty view and
  // the match fails without throwing.
  return d.substr(offset, pattern.size()) == pattern;
}

// An EBML header whose DocType element says "webm".
bool matchWebm(Bytes d) {
  std::size_t length = d.size();
  if (length < 4) return false;
  if (!d.starts_with(signatures::kEbml)) return false;
  std::size_t iter = 4;
  // Only offsets 4 to 37 are tried as the start of the DocType element, whose ID is the byte pair
  // 42 82.
  while (iter < length && iter < 38) {
    if (iter + 1 < length && At(d, iter) == 0x42 && At(d, iter + 1) == 0x82) {
      iter += 2;
      if (iter >= length) return false;
      // Steps over the size field to the name. In 42 82 84 'w' 'e' 'b' 'm' the size 0x84 takes one
      // byte, which leaves `iter` at the 'w'.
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
  // A pattern with a zero byte needs the sv suffix. Built from a plain literal, the view would end
  // at the first zero, and the icon patterns would become empty and match every body.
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
  // The first hit wins, but no pattern within a table is a prefix of another, so entries may be
  // reordered. An empty result means no match, so an entry's Type must not be empty.
  for (const auto& e : table)
    if (startsWith(d, e.Pattern)) return e.Type;
  return {};
}

}  // namespace

// The first matching check decides, so the order of the groups matters. The returned view refers
// to a string literal and outlives `body`.
std::string_view SniffMime(std::string_view body) {
  Bytes d = body.substr(0, kSniffLen);

  // Scriptable types: leading whitespace bytes are ignored.
  std::size_t ws = 0;
  while (ws < d.size() && isWhitespace(At(d, ws))) ++ws;
  Bytes trimmed = d.substr(ws);
  for (Bytes sig : kHtmlSignatures)
    if (matchHtml(trimmed, sig)) return "text/html; charset=utf-8";
  if (startsWith(trimmed, "<?xml")) return "text/xml; charset=utf-8";
  // From here on signatures must start at byte 0 of the body: a "%PDF-" after a newline is not
  // recognized.
  if (startsWith(d, "%PDF-")) return "application/pdf";

  if (startsWith(d, "%!PS-Adobe-")) return "application/postscript";
  // The byte-order marks must be tested before the search for control bytes, because ASCII
  // characters in UTF-16 carry a zero byte each and would make the text binary.
  if (startsWith(d, "\xFE\xFF")) return "text/plain; charset=utf-16be";
  if (startsWith(d, "\xFF\xFE")) return "text/plain; charset=utf-16le";
  if (startsWith(d, "\xEF\xBB\xBF")) return "text/plain; charset=utf-8";

  if (auto t = firstExact(d, kImages); !t.empty()) return t;
  if (matchRiff(d, "WEBPVP")) return "image/webp";
  if (startsWith(d, "\x89PNG\x0D\x0A\x1A\x0A")) return "image/png";
  if (startsWith(d, "\xFF\xD8\xFF")) return "image/jpeg";

  if (d.size() >= 12 && startsWith(d, "FORM") && d.substr(8, 4) == "AIFF") return "audio/aiff";
  if (startsWith(d, signatures::kId3)) return "audio/mpeg";
  if (startsWith(d, signatures::kOgg) && d.size() > 4 && At(d, 4) == 0) return "application/ogg";
  if (startsWith(d, "MThd\x00\x00\x00\x06"sv)) return "audio/midi";
  if (matchRiff(d, "AVI ")) return "video/avi";
  if (matchRiff(d, "WAVE")) return "audio/wave";
  // `d` is already cut to 512 bytes, so an "ftyp" box with a larger declared size fails here even
  // if the body holds all of it.
  if (signatures::MatchMp4Brand(d)) return "video/mp4";
  if (matchWebm(d)) return "video/webm";

  // Embedded OpenType: 34 bytes of any value, then "LP".
  if (d.size() >= 36 && d.substr(34, 2) == "LP") return "application/vnd.ms-fontobject";
  if (auto t = firstExact(d, kFonts); !t.empty()) return t;
  if (auto t = firstExact(d, kArchives); !t.empty()) return t;

  // No signature matched: a single control byte in the examined part is enough for the binary
  // type.
  for (unsigned char b : d)
    if (isBinaryDataByte(b)) return "application/octet-stream";
  // An empty body ends here as well, as does one of whitespace alone.
  return "text/plain; charset=utf-8";
}

// Searches the whole body, not just the sniffed part, and case-sensitively. HLS is tested first,
// so a body with markers of both kinds is Hls.
Manifest LooksLikeManifest(std::string_view body, ManifestRule rule) {
  const auto has = [body](std::string_view marker) {
    return body.find(marker) != std::string_view::npos;
  };
  switch (rule) {
    case ManifestRule::Follow:
      if (has("#EXTM3U")) return Manifest::Hls;
      // Every occurrence has to be tried: in "<!--MPD--><MPD>" the first follows a '-' and only
      // the second a '<'. A closing "</MPD>" does not count, as a '/' precedes it.
      for (std::size_t at = body.find("MPD"); at != std::string_view::npos;
           at = body.find("MPD", at + 1)) {
        if (at > 0 && (body[at - 1] == '<' || body[at - 1] == ':')) return Manifest::Dash;
      }
      return Manifest::None;
    case ManifestRule::Marker:
      if (has("#EXTM3U") || has("#EXT-X-")) return Manifest::Hls;
      if (has("<MPD ") || has("<SegmentTemplate ") || has("<AdaptationSet ")) return Manifest::Dash;
      return Manifest::None;
  }
  // Reached only with a `rule` value outside the two enumerators.
  return Manifest::None;
}

}  // namespace chanvet::stream
