// HLS playlists: master playlists and their variants' attributes, media
// playlists live and on demand (which segment is fetched), byte ranges,
// initialization sections, keys, and texts that are no playlist.
#include <gtest/gtest.h>

#include <string>

#include "stream/hls.hpp"
#include "fixture.hpp"

namespace {

using chanvet::stream::HlsPlaylist;
using chanvet::stream::HlsSegment;
using chanvet::stream::ParseHls;
using chanvet::stream::PickVariant;

// Runs a whole master playlist from disk through ParseHls. Variants keep the order of the text and
// their URIs stay as written, relative or absolute, with the query intact. A master has no
// segments, so there is no Pick and Live stays false.
TEST(HlsMaster, VariantsOfARealPlaylistWithCrlf) {
  const std::string text = streamtest::Fixture("master.m3u8");
  // Guards the fixture itself: if its line endings were ever converted to plain newlines, the test
  // would go on passing without covering CRLF.
  ASSERT_NE(text.find("\r\n"), std::string::npos);
  const HlsPlaylist p = ParseHls(text);
  EXPECT_TRUE(p.Valid);
  EXPECT_TRUE(p.Master);
  EXPECT_FALSE(p.Live);
  EXPECT_EQ(p.SegmentCount, 0u);
  EXPECT_FALSE(p.Pick);
  // ASSERT rather than EXPECT, because the lines below index Variants and must not run when there
  // are fewer entries.
  ASSERT_EQ(p.Variants.size(), 3u);
  EXPECT_EQ(p.Variants[0].Bandwidth, 5640800);
  EXPECT_EQ(p.Variants[0].Width, 1920);
  EXPECT_EQ(p.Variants[0].Height, 1080);
  EXPECT_EQ(p.Variants[0].Codecs, "avc1.640028,mp4a.40.2");
  EXPECT_DOUBLE_EQ(p.Variants[0].FrameRate, 50.0);
  EXPECT_EQ(p.Variants[0].Uri, "video/1080p/index.m3u8");
  EXPECT_EQ(p.Variants[1].Uri, "video/720p/index.m3u8?token=abc");
  EXPECT_DOUBLE_EQ(p.Variants[1].FrameRate, 25.0);
  EXPECT_EQ(p.Variants[2].Uri, "https://edge.test/video/360p/index.m3u8");
  EXPECT_EQ(p.Variants[2].Height, 360);
  EXPECT_DOUBLE_EQ(p.Variants[2].FrameRate, 0.0);
  // PickVariant returns an index into Variants, not a variant.
  EXPECT_EQ(PickVariant(p), 0u);
}

// Packs many spellings into one text: a byte order mark before the header, blank and comment lines
// between a tag and its URI, spaces around values, and values that do not parse. None of these may
// make the playlist invalid or shift a URI to another tag.
TEST(HlsMaster, AttributeForms) {
  const HlsPlaylist p = ParseHls(
      "\xEF\xBB\xBF#EXTM3U\n"
      "#EXT-X-STREAM-INF:CODECS=\"mp4a.40.2,avc1.4d401e\",BANDWIDTH=800000,RESOLUTION=640x360\n"
      "\n"
      "# a comment between the tag and its URI\n"
      "  low.m3u8  \n"
      "#EXT-X-STREAM-INF:PROGRAM-ID=1, BANDWIDTH=1500000 ,RESOLUTION=1280X720,FRAME-RATE=29.970\n"
      "mid.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=x,RESOLUTION=wide,FRAME-RATE=-1,CODECS=\"unterminated\n"
      "bad.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=9000000\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=3000000\n"
      "high.m3u8\n"
      "stray.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=1\n");
  ASSERT_TRUE(p.Valid);
  ASSERT_TRUE(p.Master);
  // Six STREAM-INF tags yield four variants. The one with 9000000 is followed by another tag
  // before any URI, and the last one meets the end of the text.
  ASSERT_EQ(p.Variants.size(), 4u);
  // The comma inside the quotes belongs to the value. Splitting at every comma would cut Codecs
  // short.
  EXPECT_EQ(p.Variants[0].Codecs, "mp4a.40.2,avc1.4d401e");
  EXPECT_EQ(p.Variants[0].Bandwidth, 800000);
  EXPECT_EQ(p.Variants[0].Uri, "low.m3u8");
  // The spaces before the name and after the number are dropped, and the capital X in 1280X720
  // separates width from height just as a small one does.
  EXPECT_EQ(p.Variants[1].Bandwidth, 1500000);
  EXPECT_EQ(p.Variants[1].Width, 1280);
  EXPECT_EQ(p.Variants[1].Height, 720);
  EXPECT_DOUBLE_EQ(p.Variants[1].FrameRate, 29.97);
  // values that do not parse stay unknown
  EXPECT_EQ(p.Variants[2].Bandwidth, 0);
  EXPECT_EQ(p.Variants[2].Width, 0);
  EXPECT_DOUBLE_EQ(p.Variants[2].FrameRate, 0.0);
  // A quote that is never closed takes the rest of the line as its value, without the opening
  // quote.
  EXPECT_EQ(p.Variants[2].Codecs, "unterminated");
  EXPECT_EQ(p.Variants[2].Uri, "bad.m3u8");
  // a STREAM-INF without a URI line is dropped; a URI line without one is ignored
  EXPECT_EQ(p.Variants[3].Bandwidth, 3000000);
  EXPECT_EQ(p.Variants[3].Uri, "high.m3u8");
  // stray.m3u8 has no tag of its own, and in a master playlist it must not be counted as a segment
  // either.
  EXPECT_EQ(p.SegmentCount, 0u);
}

// A playlist can be a master without offering any variant. PickVariant then returns
// Variants.size(), here 0, so a caller has to compare the result with the size before using it as
// an index.
TEST(HlsMaster, OnlyRenditionsOrIFramesIsMaster) {
  for (const char* text :
       {"#EXTM3U\n#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"a\",NAME=\"x\",URI=\"a.m3u8\"\n",
        "#EXTM3U\n#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=1,URI=\"i.m3u8\"\n"}) {
    const HlsPlaylist p = ParseHls(text);
    EXPECT_TRUE(p.Master) << text;
    EXPECT_TRUE(p.Variants.empty()) << text;
    EXPECT_EQ(PickVariant(p), p.Variants.size()) << text;
  }
  // EXT-X-MEDIA-SEQUENCE is a media playlist's tag, not EXT-X-MEDIA
  EXPECT_FALSE(ParseHls("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:7\n#EXTINF:6,\na.ts\n").Master);
}

// A live playlist is sampled at its newest end, so Pick is the last of the four segments, and Map
// is the initialization section that goes with it.
TEST(HlsMedia, LiveFetchesTheLastSegmentWithItsMap) {
  const HlsPlaylist p = ParseHls(streamtest::Fixture("live_fmp4.m3u8"));
  ASSERT_TRUE(p.Valid);
  EXPECT_FALSE(p.Master);
  EXPECT_TRUE(p.Live);
  EXPECT_EQ(p.TargetDuration, 4);
  EXPECT_EQ(p.SegmentCount, 4u);
  ASSERT_TRUE(p.Pick);
  EXPECT_EQ(p.Pick->Uri, "seg-18348.m4s");
  // A length of -1 stands for the whole resource, with no byte range to request.
  EXPECT_EQ(p.Pick->RangeLength, -1);
  ASSERT_TRUE(p.Map);
  EXPECT_EQ(p.Map->Uri, "init-v2.mp4");
  EXPECT_EQ(p.Map->RangeLength, 720);
  EXPECT_EQ(p.Map->RangeOffset, 0);
  EXPECT_FALSE(p.Encrypted);
}

// With an ended playlist the first segment is taken instead. Its URI comes back unresolved, "../"
// included, so resolving it against the playlist's address is a separate step. The key here sets
// Encrypted without Drm.
TEST(HlsMedia, OnDemandFetchesTheFirstSegment) {
  const HlsPlaylist p = ParseHls(streamtest::Fixture("vod_ts.m3u8"));
  EXPECT_FALSE(p.Live);
  EXPECT_EQ(p.SegmentCount, 3u);
  ASSERT_TRUE(p.Pick);
  EXPECT_EQ(p.Pick->Uri, "../media/part0.ts");
  EXPECT_FALSE(p.Map);
  EXPECT_TRUE(p.Encrypted);
  EXPECT_FALSE(p.Drm);
}

// One media playlist with the expected Live flag and the URI of the segment to fetch. The two go
// together: live rows expect the last segment, the others the first.
struct LiveCase {
  const char* name;
  const char* text;
  bool live;
  const char* pick;
};

void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.name; }

class HlsLive : public ::testing::TestWithParam<LiveCase> {};

// Valid and Pick are asserted first, since Pick is optional and is dereferenced in the last line.
TEST_P(HlsLive, PicksByKind) {
  const auto& c = GetParam();
  const HlsPlaylist p = ParseHls(c.text);
  ASSERT_TRUE(p.Valid);
  EXPECT_EQ(p.Live, c.live);
  ASSERT_TRUE(p.Pick);
  EXPECT_EQ(p.Pick->Uri, c.pick);
}

constexpr const char* kThree = "#EXTINF:6,\na.ts\n#EXTINF:6,\nb.ts\n#EXTINF:6,\nc.ts\n";

// Without a playlist type, only the ENDLIST tag ends a playlist; type VOD ends it even without
// that tag, while EVENT leaves it live. Unknown tags between EXTINF and the URI are skipped, and
// the last URI counts even when no newline follows it, as in the junk_lines row.
INSTANTIATE_TEST_SUITE_P(
    Kinds, HlsLive,
    ::testing::Values(
        LiveCase{"sliding_window", "#EXTM3U\n#EXTINF:6,\na.ts\n#EXTINF:6,\nb.ts\n", true, "b.ts"},
        LiveCase{"endlist", "#EXTM3U\n#EXTINF:6,\na.ts\n#EXTINF:6,\nb.ts\n#EXT-X-ENDLIST\n", false,
                 "a.ts"},
        LiveCase{"vod_without_endlist", "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:6,\na.ts\n",
                 false, "a.ts"},
        LiveCase{"event_is_live",
                 "#EXTM3U\n#EXT-X-PLAYLIST-TYPE:EVENT\n#EXTINF:6,\na.ts\n#EXTINF:6,\nb.ts\n", true,
                 "b.ts"},
        LiveCase{"crlf_and_blanks",
                 "#EXTM3U\r\n\r\n#EXTINF:6,\r\n  a.ts \r\n#EXTINF:6,\r\nb.ts\r\n", true, "b.ts"},
        LiveCase{"junk_lines", "#EXTM3U\n#EXTINF:6,\na.ts\n#SOMETHING-ELSE\n#EXT-X-NOPE:1\nb.ts",
                 true, "b.ts"}));

// Live depends on the tags, not on there being segments: an empty playlist without ENDLIST is
// still live. Pick must then be empty, so callers have to test it before use.
TEST(HlsMedia, EmptyPlaylistHasNoPick) {
  const HlsPlaylist live = ParseHls("#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXT-X-MEDIA-SEQUENCE:1\n");
  EXPECT_TRUE(live.Valid);
  EXPECT_FALSE(live.Master);
  EXPECT_TRUE(live.Live);
  EXPECT_EQ(live.SegmentCount, 0u);
  EXPECT_FALSE(live.Pick);
  EXPECT_FALSE(live.Map);
  const HlsPlaylist ended = ParseHls("#EXTM3U\n#EXT-X-ENDLIST\n");
  EXPECT_FALSE(ended.Live);
  EXPECT_EQ(ended.SegmentCount, 0u);
  EXPECT_FALSE(ended.Pick);
}

// The text leaves out the #EXTM3U line, which the test puts in front. The expected segment is
// written as URI, length, offset, so {"all.ts", 1000, 500} means 1000 bytes starting at byte 500.
struct RangeCase {
  const char* name;
  std::string text;
  HlsSegment want;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class HlsRanges : public ::testing::TestWithParam<RangeCase> {};

TEST_P(HlsRanges, Pick) {
  const auto& c = GetParam();
  const HlsPlaylist p = ParseHls("#EXTM3U\n" + c.text);
  ASSERT_TRUE(p.Pick);
  EXPECT_EQ(p.Pick->Uri, c.want.Uri);
  EXPECT_EQ(p.Pick->RangeLength, c.want.RangeLength);
  EXPECT_EQ(p.Pick->RangeOffset, c.want.RangeOffset);
}

// A range without an offset starts where the previous one of the same URI ended: 1000@0 ends at
// 1000, 700 more end at 1700, so the last 300 start at 1700. A different URI, or a segment without
// a range in between, resets the start to 0. A length that is no number, or has too many digits
// for int64, leaves both fields at -1. Rows without EXTINF show that a bare URI line also makes a
// segment.
INSTANTIATE_TEST_SUITE_P(
    Ranges, HlsRanges,
    ::testing::Values(
        RangeCase{"explicit",
                  "#EXT-X-BYTERANGE:1000@500\n#EXTINF:6,\nall.ts\n#EXT-X-ENDLIST\n",
                  {"all.ts", 1000, 500}},
        RangeCase{"follows_the_previous_range_of_the_same_uri",
                  "#EXTINF:6,\n#EXT-X-BYTERANGE:1000@0\nall.ts\n#EXTINF:6,\n#EXT-X-BYTERANGE:700\n"
                  "all.ts\n#EXTINF:6,\n#EXT-X-BYTERANGE:300\nall.ts\n",
                  {"all.ts", 300, 1700}},
        RangeCase{"another_uri_starts_at_zero",
                  "#EXT-X-BYTERANGE:1000@0\na.ts\n#EXT-X-BYTERANGE:700\nb.ts\n",
                  {"b.ts", 700, 0}},
        RangeCase{"a_segment_without_range_between",
                  "#EXT-X-BYTERANGE:1000@0\na.ts\na.ts\n#EXT-X-BYTERANGE:700\na.ts\n",
                  {"a.ts", 700, 0}},
        RangeCase{"range_applies_to_one_segment",
                  "#EXT-X-BYTERANGE:10@0\na.ts\nb.ts\n",
                  {"b.ts", -1, -1}},
        RangeCase{"unparsable_range_is_whole", "#EXT-X-BYTERANGE:ten@0\na.ts\n", {"a.ts", -1, -1}},
        RangeCase{"range_past_int64",
                  "#EXT-X-BYTERANGE:99999999999999999999@0\na.ts\n",
                  {"a.ts", -1, -1}}));

// A MAP tag holds for the segments after it until the next one. The live text picks s2.m4s and so
// gets init2.mp4, whose BYTERANGE "500" has no offset and starts at 0.
TEST(HlsMedia, MapInEffectForThePick) {
  const std::string body =
      "#EXTM3U\n#EXT-X-MAP:URI=\"init1.mp4\"\n#EXTINF:4,\ns1.m4s\n"
      "#EXT-X-MAP:URI=\"init2.mp4\",BYTERANGE=\"500\"\n#EXTINF:4,\ns2.m4s\n";
  const HlsPlaylist live = ParseHls(body);
  ASSERT_TRUE(live.Map);
  EXPECT_EQ(live.Map->Uri, "init2.mp4");
  EXPECT_EQ(live.Map->RangeLength, 500);
  EXPECT_EQ(live.Map->RangeOffset, 0);
  // Only ENDLIST is added, yet the pick moves to s1.m4s, and the map has to move back with it to
  // init1.mp4.
  const HlsPlaylist vod = ParseHls(body + "#EXT-X-ENDLIST\n");
  ASSERT_TRUE(vod.Map);
  EXPECT_EQ(vod.Map->Uri, "init1.mp4");
  EXPECT_EQ(vod.Map->RangeLength, -1);
  // a map after the last segment is in effect for none
  const HlsPlaylist late = ParseHls("#EXTM3U\n#EXTINF:4,\ns1.m4s\n#EXT-X-MAP:URI=\"init.mp4\"\n");
  EXPECT_FALSE(late.Map);
}

// The tags are placed between the header and a single segment, so every row describes keys
// declared before the segment that is picked.
struct KeyCase {
  const char* name;
  const char* tags;
  bool encrypted;
  bool drm;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class HlsKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(HlsKeys, Classifies) {
  const auto& c = GetParam();
  const HlsPlaylist p = ParseHls(std::string("#EXTM3U\n") + c.tags + "#EXTINF:6,\na.ts\n");
  EXPECT_EQ(p.Encrypted, c.encrypted);
  EXPECT_EQ(p.Drm, c.drm);
}

// The SAMPLE-AES methods set Drm by themselves, and so does a KEYFORMAT other than "identity",
// even with AES-128. A session key counts like a segment key. In key_then_none, Encrypted stays
// true although METHOD=NONE comes last: the flag describes the whole playlist, not the picked
// segment.
INSTANTIATE_TEST_SUITE_P(
    Keys, HlsKeys,
    ::testing::Values(
        KeyCase{"none", "#EXT-X-KEY:METHOD=NONE\n", false, false},
        KeyCase{"no_key", "", false, false},
        KeyCase{"aes128", "#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\"\n", true, false},
        KeyCase{"aes128_identity",
                "#EXT-X-KEY:METHOD=AES-128,URI=\"k.bin\",KEYFORMAT=\"identity\"\n", true, false},
        KeyCase{"sample_aes", "#EXT-X-KEY:METHOD=SAMPLE-AES,URI=\"skd://key\"\n", true, true},
        KeyCase{"sample_aes_ctr", "#EXT-X-KEY:METHOD=SAMPLE-AES-CTR,URI=\"data:x\"\n", true, true},
        KeyCase{
            "widevine_keyformat",
            "#EXT-X-KEY:METHOD=AES-128,URI=\"data:text/plain;base64,AAAA\","
            "KEYFORMAT=\"urn:uuid:edef8ba9-79d6-4ace-a3c8-27dcd51d21ed\",KEYFORMATVERSIONS=\"1\"\n",
            true, true},
        KeyCase{"session_key_fairplay",
                "#EXT-X-SESSION-KEY:METHOD=SAMPLE-AES,URI=\"skd://k\","
                "KEYFORMAT=\"com.apple.streamingkeydelivery\"\n",
                true, true},
        KeyCase{"key_then_none", "#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXT-X-KEY:METHOD=NONE\n",
                true, false}));

// The header must be the very first line and a complete word, so a leading newline, "#EXTM3UX" and
// a header buried in HTML all fail. The segment lines after a bad header must not be read, which
// is why SegmentCount stays 0.
TEST(HlsInvalid, NotAPlaylist) {
  for (const char* text : {"", "<html><body>#EXTM3U</body></html>", "#EXTM3UX\nseg.ts\n",
                           "\n#EXTM3U\nseg.ts\n", "{\"url\":\"a.m3u8\"}", "#EXTINF:6,\na.ts\n"}) {
    const HlsPlaylist p = ParseHls(text);
    EXPECT_FALSE(p.Valid) << text;
    EXPECT_FALSE(p.Master) << text;
    EXPECT_EQ(p.SegmentCount, 0u) << text;
    EXPECT_FALSE(p.Pick) << text;
  }
  // Attributes after a space are allowed on the header line, and the header alone is valid even
  // without a newline.
  EXPECT_TRUE(ParseHls("#EXTM3U x-tvg-url=\"a\"\n").Valid);
  EXPECT_TRUE(ParseHls("#EXTM3U").Valid);
}

}  // namespace
