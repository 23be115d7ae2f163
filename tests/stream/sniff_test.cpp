// Content sniffing of probe bodies: every signature family, the leading
// whitespace rule, the text/binary decision and the 512-byte window; and the
// manifest markers of both rules.
#include <gtest/gtest.h>

#include <string>

#include "stream/sniff.hpp"

namespace {

using namespace std::string_literals;

// The name becomes part of the test's name, so it must be unique and use only letters, digits and
// underscores. The body is a std::string because many signatures contain zero bytes.
struct SniffCase {
  const char* name;
  std::string body;
  std::string want;
};

// GoogleTest finds this overload by the type of its argument and uses it to print the parameter.
// Without it, a failure would show the raw bytes of the struct.
void PrintTo(const SniffCase& c, std::ostream* os) { *os << c.name; }

class SniffTable : public ::testing::TestWithParam<SniffCase> {};

TEST_P(SniffTable, Detects) {
  const auto& c = GetParam();
  EXPECT_EQ(chanvet::stream::SniffMime(c.body), c.want);
}

// The last two are also the answers for a body without a signature: text by default, binary as
// soon as a binary control byte such as 0x08 turns up in the part looked at.
const std::string kHtml = "text/html; charset=utf-8";
const std::string kText = "text/plain; charset=utf-8";
const std::string kBinary = "application/octet-stream";

// One MPEG transport stream packet: sync byte, PID 0 (PAT), stuffing.
std::string tsPacket() {
  // The s suffix keeps the zero bytes. A plain literal would be cut at the first one, leaving two
  // bytes of the seventeen.
  std::string p = "\x47\x40\x00\x10\x00\x00\xB0\x0D\x00\x01\xC1\x00\x00\x00\x01\xF0\x00"s;
  // A packet is 188 bytes long, so two of them make 376 and still lie within the 512 bytes that
  // are looked at.
  p.resize(188, '\xFF');
  return p;
}

// An "ftyp" box of `size` bytes with the given major and compatible brands.
std::string ftyp(std::uint32_t size, const std::string& major, const std::string& compatible) {
  std::string b;
  // The size goes first, highest byte first: 24 is written as 00 00 00 18. Each cast keeps only
  // the low eight bits.
  b.push_back(static_cast<char>(size >> 24));
  b.push_back(static_cast<char>(size >> 16));
  b.push_back(static_cast<char>(size >> 8));
  b.push_back(static_cast<char>(size));
  // The four bytes after the major brand are the version. They sit between the brands but are not
  // one, which the mp4_version_is_no_brand case checks by putting "mp4 " there.
  b += "ftyp" + major + "\x00\x00\x02\x00"s + compatible;
  // Size, type, major brand, version and one compatible brand take 20 bytes, so a box of 24 gets
  // four zeros. Taking the larger of the two lengths means that a size set too small never cuts
  // off a brand.
  b.resize(std::max<std::size_t>(b.size(), size), '\0');
  return b + "\x00\x00\x00\x08mdat"s;
}

// An EBML header with the given DocType.
std::string ebml(const std::string& docType) {
  std::string body =
      "\x42\x86\x81\x01"s
      "\x42\xF7\x81\x01"s
      "\x42\x82"s;
  // EBML marks a one-byte length by its top bit: 4 for "webm" is written 0x84, 8 for "matroska"
  // 0x88. That leaves seven bits, with all of them set meaning an unknown size, so this works for
  // up to 126 bytes.
  body.push_back(static_cast<char>(0x80 | docType.size()));
  body += docType +
          "\x42\x87\x81\x04"s
          "\x42\x85\x81\x02"s;
  // The length of the whole header is written the same way. With "webm" the body has 23 bytes,
  // which gives 0x97.
  return "\x1A\x45\xDF\xA3"s + static_cast<char>(0x80 | body.size()) + body + "\x18\x53\x80\x67"s;
}

// Literals are split where a letter after a \x escape would be read as a hex digit, as in "AVI" or
// "AIFF". Several cases sit on a limit: ftyp_box_larger_than_data declares 24 bytes and has 20,
// ftyp_box_size_not_multiple_of_4 declares 0x15, or 21, and ebml_cut_off announces four bytes of
// DocType and has two. In html_after_long_whitespace, 510 blanks leave room for "<p" only, so the
// closing ">" lies outside the window, the tag has no terminator, and the answer is text.
INSTANTIATE_TEST_SUITE_P(
    Signatures, SniffTable,
    ::testing::Values(
        // scriptable: html with every tag, case-insensitive, then a tag-terminating byte
        SniffCase{"doctype", "<!DOCTYPE html><html>", kHtml},
        SniffCase{"doctype_lower", "<!doctype HTML>", kHtml}, SniffCase{"html", "<HTML>", kHtml},
        SniffCase{"html_blank", "<html lang=en>", kHtml}, SniffCase{"head", "<head>", kHtml},
        SniffCase{"script", "<script>x</script>", kHtml},
        SniffCase{"iframe", "<iframe src=x>", kHtml}, SniffCase{"h1", "<h1>Error</h1>", kHtml},
        SniffCase{"div", "<DiV>", kHtml}, SniffCase{"font", "<font>", kHtml},
        SniffCase{"table", "<table>", kHtml}, SniffCase{"a", "<a href=x>", kHtml},
        SniffCase{"style", "<style>", kHtml}, SniffCase{"title", "<title>404</title>", kHtml},
        SniffCase{"b", "<b>", kHtml}, SniffCase{"body", "<body>", kHtml},
        SniffCase{"br", "<br>", kHtml}, SniffCase{"p", "<p>", kHtml},
        SniffCase{"comment", "<!-- x -->", kHtml},
        SniffCase{"leading_whitespace_html", "\t\n\x0C\r <html>", kHtml},
        SniffCase{"tag_needs_terminator", "<htmlx>", kText},
        SniffCase{"tag_at_end_needs_terminator", "<html", kText},
        SniffCase{"tag_slash_is_no_terminator", "<br/>", kText},
        SniffCase{"vertical_tab_is_no_whitespace", "\x0B<html>", kBinary},
        SniffCase{"xml", "<?xml version=\"1.0\"?><MPD>", "text/xml; charset=utf-8"},
        SniffCase{"xml_after_whitespace", "\r\n  <?xml version=\"1.0\"?>",
                  "text/xml; charset=utf-8"},
        SniffCase{"xml_is_case_sensitive", "<?XML version=\"1.0\"?>", kText},
        SniffCase{"pdf", "%PDF-1.7\n", "application/pdf"},
        SniffCase{"pdf_whitespace_not_skipped", " %PDF-1.7\n", kText},
        // non-scriptable
        SniffCase{"postscript", "%!PS-Adobe-3.0\n", "application/postscript"},
        SniffCase{"utf16be_bom", "\xFE\xFF\x00h\x00i"s, "text/plain; charset=utf-16be"},
        SniffCase{"utf16le_bom", "\xFF\xFEh\x00i\x00"s, "text/plain; charset=utf-16le"},
        SniffCase{"utf8_bom", "\xEF\xBB\xBF#EXTM3U\n", kText},
        // images
        SniffCase{"ico", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
        SniffCase{"cur", "\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
        SniffCase{"bmp", "BM\x36\x00\x00\x00"s, "image/bmp"},
        SniffCase{"gif87a", "GIF87a\x01\x00"s, "image/gif"},
        SniffCase{"gif89a", "GIF89a\x01\x00"s, "image/gif"},
        SniffCase{"webp", "RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
        SniffCase{"png", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, "image/png"},
        SniffCase{"jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
        // audio and video
        SniffCase{"aiff",
                  "FORM\x00\x00\x10\x00"
                  "AIFFCOMM"s,
                  "audio/aiff"},
        SniffCase{"mp3_id3", "ID3\x04\x00\x00\x00\x00\x00\x00"s, "audio/mpeg"},
        SniffCase{"mp3_without_id3_is_not_audio", "\xFF\xFB\x90\x64\x00\x00\x00\x00"s, kBinary},
        SniffCase{"ogg", "OggS\x00\x02\x00\x00"s, "application/ogg"},
        SniffCase{"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
        SniffCase{"avi",
                  "RIFF\x00\x10\x00\x00"
                  "AVI LIST"s,
                  "video/avi"},
        SniffCase{"wave", "RIFF\x00\x10\x00\x00WAVEfmt "s, "audio/wave"},
        SniffCase{"riff_other", "RIFF\x00\x10\x00\x00XXXX"s, kBinary},
        SniffCase{"mp4_major_brand", ftyp(24, "mp42", "isom"), "video/mp4"},
        SniffCase{"mp4_compatible_brand", ftyp(32, "isom", "iso2avc1mp41"), "video/mp4"},
        SniffCase{"mp4_version_is_no_brand",
                  "\x00\x00\x00\x14"
                  "ftypisommp4 "s
                  "avc1\x00\x00\x00\x00"s,
                  kBinary},
        SniffCase{"ftyp_without_mp4_brand", ftyp(24, "qt  ", "qt  "), kBinary},
        SniffCase{"ftyp_box_larger_than_data", ftyp(24, "mp42", "isom").substr(0, 20), kBinary},
        SniffCase{"ftyp_box_size_not_multiple_of_4",
                  "\x00\x00\x00\x15"
                  "ftypmp42\x00\x00\x00\x00isomX\x00\x00\x00"s,
                  kBinary},
        SniffCase{"webm", ebml("webm"), "video/webm"},
        SniffCase{"matroska_is_not_webm", ebml("matroska"), kBinary},
        SniffCase{"ebml_cut_off", "\x1A\x45\xDF\xA3\x9F\x42\x82\x84we"s, kBinary},
        // fonts
        SniffCase{"eot", std::string(34, '\x01') + "LP\x00\x00"s, "application/vnd.ms-fontobject"},
        SniffCase{"ttf", "\x00\x01\x00\x00\x00\x0E\x00\x80"s, "font/ttf"},
        SniffCase{"otf", "OTTO\x00\x0A\x00\x80"s, "font/otf"},
        SniffCase{"ttc", "ttcf\x00\x01\x00\x00"s, "font/collection"},
        SniffCase{"woff", "wOFF\x00\x01\x00\x00"s, "font/woff"},
        SniffCase{"woff2", "wOF2\x00\x01\x00\x00"s, "font/woff2"},
        // archives and WebAssembly
        SniffCase{"gzip", "\x1F\x8B\x08\x00\x00\x00\x00\x00"s, "application/x-gzip"},
        SniffCase{"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
        SniffCase{"rar", "Rar \x1A\x07\x00\xCF\x90"s, "application/x-rar-compressed"},
        SniffCase{"wasm", "\x00\x61\x73\x6D\x01\x00\x00\x00"s, "application/wasm"},
        // text or binary
        SniffCase{"empty", "", kText},
        SniffCase{"playlist", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:6\n", kText},
        SniffCase{"mpd_without_declaration", "<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\">",
                  kText},
        SniffCase{"latin1_text", "Caf\xE9 \xFF\x80", kText},
        SniffCase{"escape_byte_is_text", "a\x1B[0m", kText},
        SniffCase{"mpeg_ts", tsPacket() + tsPacket(), kBinary},
        SniffCase{"each_binary_byte", "abc\x08"s, kBinary},
        SniffCase{"vertical_tab", "abc\x0B", kBinary}, SniffCase{"shift_out", "abc\x0E", kBinary},
        SniffCase{"unit_separator", "abc\x1F", kBinary}, SniffCase{"nul", "abc\x00"s, kBinary},
        // only the first 512 bytes count
        SniffCase{"binary_after_512_bytes", std::string(512, 'a') + "\x00"s, kText},
        SniffCase{"binary_at_512th_byte", std::string(511, 'a') + "\x00"s, kBinary},
        SniffCase{"html_after_long_whitespace", std::string(510, ' ') + "<p>", kText}),
    [](const auto& info) { return std::string(info.param.name); });

// The prober only asks whether a body is unrecognised binary or video.
TEST(Sniff, StreamLikeBodies) {
  // The type is searched for a part of its name, so every video/ type counts without being listed,
  // and so does anything binary that no signature claims.
  auto isStreamLike = [](std::string_view body) {
    auto t = chanvet::stream::SniffMime(body);
    return t.find("octet-stream") != std::string_view::npos ||
           t.find("video/") != std::string_view::npos;
  };
  // A transport stream has no signature of its own. It counts because its zero bytes make it
  // octet-stream, whereas the next three are recognised as video.
  EXPECT_TRUE(isStreamLike(tsPacket()));
  EXPECT_TRUE(isStreamLike(ftyp(24, "mp42", "isom")));
  EXPECT_TRUE(isStreamLike(ebml("webm")));
  EXPECT_TRUE(
      isStreamLike("RIFF\x00\x10\x00\x00"
                   "AVI LIST"s));
  EXPECT_FALSE(isStreamLike("#EXTM3U\n"));
  EXPECT_FALSE(isStreamLike("<html><body>Forbidden</body></html>"));
  // An empty body sniffs as plain text, so a server that sends nothing is not taken for a stream.
  EXPECT_FALSE(isStreamLike(""));
  // The ID3 signature gives audio/mpeg, which contains neither part, although the zero bytes alone
  // would have made the body binary.
  EXPECT_FALSE(isStreamLike("ID3\x04\x00\x00\x00\x00\x00\x00"s));
}

// The two manifest rules side by side: where they agree, and each case
// where one takes a body the other does not.
TEST(LooksLikeManifest, EachRuleHasItsMarkers) {
  using chanvet::stream::LooksLikeManifest;
  using chanvet::stream::Manifest;
  using chanvet::stream::ManifestRule;
  // Each body has one expected result per rule, so a row with two different values marks a place
  // where the rules part.
  struct Case {
    const char* Name;
    std::string Body;
    Manifest Follow;
    Manifest Marker;
  };
  // Follow needs #EXTM3U for HLS, or an MPD element for DASH, which may be closed at once or carry
  // a namespace prefix. Marker also takes a single inner tag such as #EXT-X-TARGETDURATION,
  // <SegmentTemplate or <AdaptationSet, but neither "<MPD>" nor the prefixed form. Both match
  // anywhere in the body, both respect case, so "#extm3u" is nothing, and both answer HLS when the
  // markers of both formats are present. The bare letters MPD in running text satisfy neither.
  const Case cases[] = {
      {.Name = "hls",
       .Body = "#EXTM3U\n#EXT-X-VERSION:3\n",
       .Follow = Manifest::Hls,
       .Marker = Manifest::Hls},
      {.Name = "hls_inside",
       .Body = "junk #EXTM3U",
       .Follow = Manifest::Hls,
       .Marker = Manifest::Hls},
      {.Name = "hls_tag_alone",
       .Body = "junk #EXT-X-TARGETDURATION:5",
       .Follow = Manifest::None,
       .Marker = Manifest::Hls},
      {.Name = "hls_lower_case",
       .Body = "#extm3u",
       .Follow = Manifest::None,
       .Marker = Manifest::None},
      {.Name = "hls_before_mpd",
       .Body = "#EXTM3U <MPD a=1>",
       .Follow = Manifest::Hls,
       .Marker = Manifest::Hls},
      {.Name = "mpd",
       .Body = "<?xml?><MPD a=1>",
       .Follow = Manifest::Dash,
       .Marker = Manifest::Dash},
      {.Name = "mpd_closed_at_once",
       .Body = "<MPD>",
       .Follow = Manifest::Dash,
       .Marker = Manifest::None},
      {.Name = "mpd_prefixed",
       .Body = "<mpd:MPD xmlns:mpd=\"x\">",
       .Follow = Manifest::Dash,
       .Marker = Manifest::None},
      {.Name = "mpd_at_the_start",
       .Body = "MPD ",
       .Follow = Manifest::None,
       .Marker = Manifest::None},
      {.Name = "mpd_in_text",
       .Body = "an MPD file",
       .Follow = Manifest::None,
       .Marker = Manifest::None},
      {.Name = "segment_template",
       .Body = "<x><SegmentTemplate media=\"a\"/>",
       .Follow = Manifest::None,
       .Marker = Manifest::Dash},
      {.Name = "adaptation_set",
       .Body = "<x><AdaptationSet id=\"1\">",
       .Follow = Manifest::None,
       .Marker = Manifest::Dash},
      {.Name = "html",
       .Body = "<html>not found</html>",
       .Follow = Manifest::None,
       .Marker = Manifest::None},
      {.Name = "empty", .Body = "", .Follow = Manifest::None, .Marker = Manifest::None},
  };
  // EXPECT rather than ASSERT lets the remaining bodies run after a mismatch, and the name tells
  // which one failed.
  for (const Case& c : cases) {
    EXPECT_EQ(LooksLikeManifest(c.Body, ManifestRule::Follow), c.Follow) << c.Name;
    EXPECT_EQ(LooksLikeManifest(c.Body, ManifestRule::Marker), c.Marker) << c.Name;
  }
}

}  // namespace
