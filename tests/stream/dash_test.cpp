// DASH manifests: the initialization segment of the first representation by
// each way an MPD gives it (SegmentTemplate with substitutions and
// inheritance, SegmentBase, SegmentList, BaseURL alone), the BaseURL chain,
// protection, namespaces, entities and the XML a scanner must step over.
#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"
#include "stream/dash.hpp"

namespace {

using chanvet::stream::DashManifest;
using chanvet::stream::ParseMpd;

constexpr const char* kBase = "https://origin.test/live/ch1/manifest.mpd?tok=9";

TEST(DashFixtures, OnDemandWithSegmentBase) {
  const DashManifest m = ParseMpd(streamtest::Fixture("ondemand.mpd"), kBase);
  ASSERT_TRUE(m.Valid);
  EXPECT_FALSE(m.Live);
  EXPECT_FALSE(m.Drm);
  // the Representation inside the comment does not count
  ASSERT_EQ(m.Representations.size(), 3u);
  // The size assertion above ends the test on a mismatch, so indexes 0 to 2 are in range from here
  // on.
  EXPECT_EQ(m.Representations[0].Id, "a1");
  EXPECT_EQ(m.Representations[0].Codecs, "mp4a.40.2");
  // the video set's codecs and frame rate are inherited, unless the Representation has its own
  EXPECT_EQ(m.Representations[1].Id, "v1080");
  EXPECT_EQ(m.Representations[1].Codecs, "avc1.640028");
  EXPECT_EQ(m.Representations[1].Width, 1920);
  EXPECT_EQ(m.Representations[1].Height, 1080);
  // The tolerance admits a rate computed from a fraction: 24000/1001 is 23.97602 and passes, while
  // a rate rounded to 24 is off by 0.024 and fails.
  EXPECT_NEAR(m.Representations[1].FrameRate, 23.976, 0.001);
  EXPECT_EQ(m.Representations[1].Bandwidth, 4800000);
  EXPECT_EQ(m.Representations[2].Codecs, "avc1.4d401f");
  // the first video set's first Representation, not the audio set listed before it
  ASSERT_TRUE(m.Picked);
  // Picked is a zero-based index into Representations, which runs across all adaptation sets: the
  // audio entry is 0, so v1080 is 1.
  EXPECT_EQ(*m.Picked, 1u);
  // The host is not the one in kBase, so an absolute URL given by the manifest has to win over the
  // manifest's own address.
  EXPECT_EQ(m.InitUrl, "https://vod.test/films/title-42/video_1080.mp4");
  // Both ends of the range are inclusive, so this names the first 856 bytes of the file.
  EXPECT_EQ(m.InitRange, "0-855");
}

TEST(DashFixtures, LiveWithTemplateAndProtection) {
  const DashManifest m = ParseMpd(streamtest::Fixture("live.mpd"), kBase);
  ASSERT_TRUE(m.Valid);
  EXPECT_TRUE(m.Live);
  EXPECT_TRUE(m.Drm);
  ASSERT_EQ(m.Representations.size(), 3u);
  EXPECT_EQ(m.Representations[0].Id, "video=3000000");
  EXPECT_DOUBLE_EQ(m.Representations[0].FrameRate, 25.0);
  ASSERT_TRUE(m.Picked);
  EXPECT_EQ(*m.Picked, 0u);
  // The "=" of the substituted id stays as it is; no percent-encoding is applied.
  EXPECT_EQ(m.InitUrl, "https://origin.test/live/ch1/video=3000000/init.mp4");
  // An empty range means the whole resource at InitUrl is the initialization segment.
  EXPECT_EQ(m.InitRange, "");
}

// One manifest and the initialization segment expected from it. An empty `url` means that the
// manifest gives nothing to fetch. Cases without a byte range leave out `range`, and its default
// then asserts that none is reported.
struct InitCase {
  const char* name;
  std::string xml;
  std::string url;
  std::string range = "";
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// InitCase. Without it a failure would show the parameter as raw bytes; the generated test names
// carry only an index, so this is where the case name appears.
void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

// Needs no state of its own; it ties the parameter type to the three suites below, whose prefixes
// must differ.
class DashInit : public ::testing::TestWithParam<InitCase> {};

// Each case has to be a valid manifest, even the truncated one and the one with nothing to fetch.
// Documents that must be rejected belong in DashInvalid.
TEST_P(DashInit, Finds) {
  const auto& c = GetParam();
  const DashManifest m = ParseMpd(c.xml, kBase);
  ASSERT_TRUE(m.Valid);
  EXPECT_EQ(m.InitUrl, c.url);
  EXPECT_EQ(m.InitRange, c.range);
}

// An MPD of one Period around `inner`.
std::string mpd(const std::string& inner, const std::string& attrs = "") {
  // `attrs` lands right behind the closing quote of xmlns, so it has to begin with a space. Cases
  // that need a BaseURL directly under MPD, a prefix or broken markup write out the whole document
  // instead.
  return "<?xml version=\"1.0\"?>\n<MPD xmlns=\"urn:mpeg:dash:schema:mpd:2011\"" + attrs +
         ">\n<Period>\n" + inner + "\n</Period>\n</MPD>\n";
}

// In the first case "$$" yields one "$", so "$$x$$" becomes "$x$", and the space in the id "v 1"
// is kept. "%08d" pads 96000 to 00096000; $Number$ and $Time%05d$ have no value in an
// initialization URL and stay as written, as does the oversized width, which must not produce a
// string of 999999 digits. Inheritance works per attribute: a Representation's template that has
// only `media` still takes "set.mp4" from its set, while its own `initialization` replaces the
// inherited one. With two Representations, the first supplies the id.
INSTANTIATE_TEST_SUITE_P(
    Templates, DashInit,
    ::testing::Values(
        InitCase{"substitutions",
                 mpd("<AdaptationSet contentType=\"video\"><Representation id=\"v 1\" "
                     "bandwidth=\"2500000\"><SegmentTemplate "
                     "initialization=\"i/$RepresentationID$/$Bandwidth$/$$x$$.mp4\"/>"
                     "</Representation></AdaptationSet>"),
                 "https://origin.test/live/ch1/i/v 1/2500000/$x$.mp4"},
        InitCase{
            "bandwidth_width_and_unknown_identifiers",
            mpd("<AdaptationSet><SegmentTemplate "
                "initialization=\"$Bandwidth%08d$-$Number$-$Time%05d$-$Bandwidth%0999999d$.mp4\"/>"
                "<Representation id=\"a\" bandwidth=\"96000\"/></AdaptationSet>"),
            "https://origin.test/live/ch1/00096000-$Number$-$Time%05d$-$Bandwidth%0999999d$.mp4"},
        InitCase{"inherited_from_the_adaptation_set",
                 mpd("<AdaptationSet mimeType=\"video/mp4\"><SegmentTemplate "
                     "initialization=\"$RepresentationID$_init.mp4\" media=\"$Number$.m4s\"/>"
                     "<Representation id=\"hd\" bandwidth=\"1\"/><Representation id=\"sd\" "
                     "bandwidth=\"2\"/></AdaptationSet>"),
                 "https://origin.test/live/ch1/hd_init.mp4"},
        InitCase{"inherited_from_the_period",
                 mpd("<SegmentTemplate initialization=\"p/$RepresentationID$.mp4\"/>"
                     "<AdaptationSet><Representation id=\"r\"/></AdaptationSet>"),
                 "https://origin.test/live/ch1/p/r.mp4"},
        InitCase{"representation_template_overrides",
                 mpd("<AdaptationSet><SegmentTemplate initialization=\"set.mp4\"/>"
                     "<Representation id=\"r\"><SegmentTemplate initialization=\"own.mp4\"/>"
                     "</Representation></AdaptationSet>"),
                 "https://origin.test/live/ch1/own.mp4"},
        InitCase{"representation_template_without_initialization_inherits",
                 mpd("<AdaptationSet><SegmentTemplate initialization=\"set.mp4\"/>"
                     "<Representation id=\"r\"><SegmentTemplate media=\"$Number$.m4s\"/>"
                     "</Representation></AdaptationSet>"),
                 "https://origin.test/live/ch1/set.mp4"},
        InitCase{"template_initialization_element",
                 mpd("<AdaptationSet><Representation id=\"r\"><SegmentTemplate "
                     "media=\"$Number$.m4s\"><Initialization sourceURL=\"tinit.mp4\"/>"
                     "</SegmentTemplate></Representation></AdaptationSet>"),
                 "https://origin.test/live/ch1/tinit.mp4"}));

// The chain case goes step by step: root/ plus p1/ gives root/p1/, "../video/" leads to
// root/video/, "720/" to root/video/720/, and "./init.mp4" is resolved there. An absolute BaseURL
// discards all that came before it, and "/top/init.mp4" then keeps only its scheme and host. Range
// text is trimmed, so " 0-899 " becomes "0-899"; the reversed "9-1" is dropped while the URL
// survives. The indexRange must not be mistaken for the initialization range. With no BaseURL or
// segment information the URL is empty, not the manifest's own address.
INSTANTIATE_TEST_SUITE_P(
    BaseAndLists, DashInit,
    ::testing::Values(
        InitCase{"segment_base_source_and_range",
                 mpd("<AdaptationSet><Representation id=\"r\"><SegmentBase>"
                     "<Initialization sourceURL=\"init.mp4\" range=\"0-999\"/></SegmentBase>"
                     "</Representation></AdaptationSet>"),
                 "https://origin.test/live/ch1/init.mp4", "0-999"},
        InitCase{"segment_base_range_of_the_base_url",
                 mpd("<AdaptationSet><Representation id=\"r\"><BaseURL>movie.mp4</BaseURL>"
                     "<SegmentBase indexRange=\"900-1999\"><Initialization range=\" 0-899 \"/>"
                     "</SegmentBase></Representation></AdaptationSet>"),
                 "https://origin.test/live/ch1/movie.mp4", "0-899"},
        InitCase{"bad_range_is_dropped",
                 mpd("<AdaptationSet><Representation id=\"r\"><BaseURL>m.mp4</BaseURL>"
                     "<SegmentBase><Initialization range=\"9-1\"/></SegmentBase>"
                     "</Representation></AdaptationSet>"),
                 "https://origin.test/live/ch1/m.mp4", ""},
        InitCase{"segment_list",
                 mpd("<AdaptationSet><Representation id=\"r\"><SegmentList duration=\"10\">"
                     "<Initialization sourceURL=\"list/init.mp4\"/><SegmentURL media=\"s1.m4s\"/>"
                     "</SegmentList></Representation></AdaptationSet>"),
                 "https://origin.test/live/ch1/list/init.mp4"},
        InitCase{"base_url_only",
                 mpd("<AdaptationSet><Representation id=\"r\"><BaseURL>"
                     "http://127.0.0.1:9/whole.mp4</BaseURL></Representation></AdaptationSet>"),
                 "http://127.0.0.1:9/whole.mp4"},
        InitCase{"nothing_to_fetch",
                 mpd("<AdaptationSet><Representation id=\"r\"/></AdaptationSet>"), ""},
        InitCase{"relative_base_url_chain",
                 "<MPD><BaseURL>http://cdn.test/root/</BaseURL><Period><BaseURL>p1/</BaseURL>"
                 "<AdaptationSet><BaseURL>../video/</BaseURL><Representation id=\"720\">"
                 "<BaseURL>720/</BaseURL><SegmentTemplate initialization=\"./init.mp4\"/>"
                 "</Representation></AdaptationSet></Period></MPD>",
                 "http://cdn.test/root/video/720/init.mp4"},
        InitCase{"absolute_base_url_inside_the_chain",
                 "<MPD><BaseURL>http://cdn.test/root/</BaseURL><Period><AdaptationSet>"
                 "<BaseURL>https://other.test/v/</BaseURL><Representation id=\"r\">"
                 "<SegmentTemplate initialization=\"/top/init.mp4\"/></Representation>"
                 "</AdaptationSet></Period></MPD>",
                 "https://other.test/top/init.mp4"},
        InitCase{"first_of_several_base_urls",
                 mpd("<AdaptationSet><Representation id=\"r\"><BaseURL>a/</BaseURL>"
                     "<BaseURL>b/</BaseURL><SegmentTemplate initialization=\"i.mp4\"/>"
                     "</Representation></AdaptationSet>"),
                 "https://origin.test/live/ch1/a/i.mp4"}));

// Entities decode in place: "&#50;&#x33;" gives "23", while the unknown "&bogus;" and a lone "&"
// stay literal. Code points come out as UTF-8, so 0xE9 becomes C3 A9 and 128512 becomes four
// bytes. The ">" inside the DOCTYPE's quoted entity must not end the DOCTYPE, tags in comments and
// processing instructions open nothing, and "<c>" in CDATA is text. A Representation cut off
// before its ">" still counts and inherits the set's template. End tags that match no open element
// must not close the ones that are open.
INSTANTIATE_TEST_SUITE_P(
    Xml, DashInit,
    ::testing::Values(
        InitCase{"namespace_prefixes",
                 "<?xml version=\"1.0\"?><mpd:MPD xmlns:mpd=\"urn:mpeg:dash:schema:mpd:2011\" "
                 "mpd:type=\"static\"><mpd:Period><mpd:AdaptationSet><mpd:Representation "
                 "mpd:id=\"n\"><mpd:SegmentTemplate mpd:initialization=\"$RepresentationID$.mp4\"/>"
                 "</mpd:Representation></mpd:AdaptationSet></mpd:Period></mpd:MPD>",
                 "https://origin.test/live/ch1/n.mp4"},
        InitCase{"entities",
                 mpd("<AdaptationSet><Representation id=\"a&amp;b\"><SegmentTemplate "
                     "initialization=\"i.mp4?x=1&amp;y=&#50;&#x33;&lt;&gt;&quot;&apos;&bogus;&\"/>"
                     "</Representation></AdaptationSet>"),
                 "https://origin.test/live/ch1/i.mp4?x=1&y=23<>\"'&bogus;&"},
        InitCase{"numeric_entity_utf8",
                 mpd("<AdaptationSet><Representation id=\"r\"><BaseURL>caf&#xE9;/&#x20AC;/"
                     "&#128512;/</BaseURL><SegmentTemplate initialization=\"i\"/>"
                     "</Representation></AdaptationSet>"),
                 "https://origin.test/live/ch1/caf\xC3\xA9/\xE2\x82\xAC/\xF0\x9F\x98\x80/i"},
        InitCase{"cdata_comments_and_instructions",
                 "<?xml version='1.0'?><!DOCTYPE MPD [ <!ENTITY x \"<y>\"> ]>"
                 "<!-- <MPD type=\"dynamic\"> --><MPD><?pi <Period>?><Period>"
                 "<AdaptationSet><!-- <Representation id='ghost'/> -->"
                 "<Representation id='r'><BaseURL><![CDATA[a&b<c>/]]></BaseURL>"
                 "<SegmentTemplate initialization='i.mp4'/></Representation></AdaptationSet>"
                 "</Period></MPD>",
                 "https://origin.test/live/ch1/a&b<c>/i.mp4"},
        InitCase{
            "single_quotes_and_spaces",
            "<MPD ><Period ><AdaptationSet ><Representation id = 'r' ><SegmentTemplate "
            "initialization = 'x y.mp4' / ></Representation ></AdaptationSet ></Period ></MPD >",
            "https://origin.test/live/ch1/x y.mp4"},
        InitCase{"truncated_manifest",
                 "<MPD><Period><AdaptationSet><SegmentTemplate initialization=\"t.mp4\"/>"
                 "<Representation id=\"r\" bandwidth=\"5\"",
                 "https://origin.test/live/ch1/t.mp4"},
        InitCase{"stray_end_tags",
                 "<MPD><Period></Nothing></AdaptationSet><AdaptationSet><Representation id=\"r\">"
                 "</BaseURL><SegmentTemplate initialization=\"s.mp4\"/></Representation>"
                 "</AdaptationSet></Period></MPD>",
                 "https://origin.test/live/ch1/s.mp4"}));

// Neither set is video, so the choice falls back to index 0 instead of leaving Picked empty.
TEST(DashChoice, NoVideoSetTakesTheFirstSet) {
  const DashManifest m = ParseMpd(
      mpd("<AdaptationSet mimeType=\"audio/mp4\"><Representation id=\"en\">"
          "<SegmentTemplate initialization=\"en.mp4\"/></Representation></AdaptationSet>"
          "<AdaptationSet mimeType=\"text/vtt\"><Representation id=\"sub\">"
          "<SegmentTemplate initialization=\"sub.mp4\"/></Representation></AdaptationSet>"),
      kBase);
  ASSERT_TRUE(m.Picked);
  EXPECT_EQ(*m.Picked, 0u);
  EXPECT_EQ(m.InitUrl, "https://origin.test/live/ch1/en.mp4");
}

// The sets carry no type themselves, so the choice has to look at the Representations' mimeType.
// The audio one comes first in the document, which tells this apart from the fallback to the first
// set.
TEST(DashChoice, VideoByTheRepresentationsMimeType) {
  const DashManifest m =
      ParseMpd(mpd("<AdaptationSet><Representation id=\"a\" mimeType=\"audio/mp4\">"
                   "<SegmentTemplate initialization=\"a.mp4\"/></Representation></AdaptationSet>"
                   "<AdaptationSet><Representation id=\"v\" mimeType=\"video/mp4\">"
                   "<SegmentTemplate initialization=\"v.mp4\"/></Representation></AdaptationSet>"),
               kBase);
  ASSERT_TRUE(m.Picked);
  EXPECT_EQ(*m.Picked, 1u);
  EXPECT_EQ(m.InitUrl, "https://origin.test/live/ch1/v.mp4");
}

// The two periods are treated differently: p2 must not be listed, although it is larger, yet the
// ContentProtection beside it still sets Drm. A scan that stopped at the end of the first period
// would miss it.
TEST(DashChoice, OnlyTheFirstPeriod) {
  const DashManifest m = ParseMpd(
      "<MPD type=\"dynamic\"><Period><AdaptationSet contentType=\"video\">"
      "<Representation id=\"p1\" width=\"640\" height=\"360\"/></AdaptationSet></Period>"
      "<Period><AdaptationSet contentType=\"video\"><ContentProtection/>"
      "<Representation id=\"p2\" width=\"3840\" height=\"2160\"/></AdaptationSet></Period></MPD>",
      kBase);
  EXPECT_TRUE(m.Live);
  ASSERT_EQ(m.Representations.size(), 1u);
  EXPECT_EQ(m.Representations[0].Id, "p1");
  // protection anywhere counts
  EXPECT_TRUE(m.Drm);
}

// The "dash" prefix is never declared here, so the element has to be recognised by its local name
// alone.
TEST(DashChoice, ProtectionUnderAPrefix) {
  const DashManifest m = ParseMpd(
      "<MPD><Period><AdaptationSet><dash:ContentProtection "
      "schemeIdUri=\"urn:uuid:9a04f079-9840-4286-ab92-e65be0885f95\"/><Representation id=\"r\"/>"
      "</AdaptationSet></Period></MPD>",
      kBase);
  EXPECT_TRUE(m.Drm);
  // The counterpart without the element shows that Drm is not simply always set.
  EXPECT_FALSE(
      ParseMpd(mpd("<AdaptationSet><Representation id=\"r\"/></AdaptationSet>"), kBase).Drm);
}

// The root element decides: an MPD nested in HTML or named only inside a comment does not count.
// The empty string and the lone "<" check that the scanner copes with input that ends at once.
TEST(DashInvalid, NotAManifest) {
  for (const char* xml : {"", "<html><body><MPD></MPD></body></html>", "#EXTM3U\n",
                          "<?xml version=\"1.0\"?><feed/>", "just text", "<", "<!-- <MPD> -->"}) {
    const DashManifest m = ParseMpd(xml, kBase);
    // Streaming `xml` names the failing input, and EXPECT rather than ASSERT lets the remaining
    // inputs run.
    EXPECT_FALSE(m.Valid) << xml;
    EXPECT_TRUE(m.Representations.empty()) << xml;
    // A rejected document must not fall back to kBase as something to fetch.
    EXPECT_EQ(m.InitUrl, "") << xml;
    EXPECT_FALSE(m.Picked) << xml;
  }
}

}  // namespace
