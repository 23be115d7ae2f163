// Matching rules against channels: one rule, all rules of a pass, the
// compiled form and the lower-casing of the checked text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "checker/tags.hpp"
#include "logger/logger.hpp"
#include "tagfile/matching.hpp"
#include "tagfile/tagfile.hpp"
#include "tagfile/support.hpp"

namespace {

using chanvet::checker::detail::getTagsForChannel;
using chanvet::checker::detail::loadTagRules;
using chanvet::playlist::Channel;
using chanvet::tagfile::CompiledTags;
using chanvet::tagfile::TagBlock;
using tagtest::channel;
using tagtest::referenceTags;
using tagtest::rule;
using tagtest::Tags;

// Checks how tag rules turn a channel's attributes or title into tags, from lower-casing the text
// up to one rule list shared by several threads. Tables of single cases pin down
// TagBlock::GetTags. CompiledTags is then compared with referenceTags, which runs GetTags rule by
// rule, so those comparisons show agreement between the two forms, while the expected values
// written out by hand show what is correct. The later tests cover how long compiled rules live and
// which channels share one tag list.
const std::string kFffd = "\xEF\xBF\xBD";

// --- lower-casing

TEST(Lower, MapsEveryCodePoint) {
  // Malformed input gives one U+FFFD for each byte, not one for each sequence: the cut-off E2 82
  // gives two, the surrogate ED A0 80 three. The length in bytes can change either way, as C4 B0
  // shrinks to a single i and a stray FF grows to three bytes. The literal with the stray byte is
  // split before B because a hex escape takes in every hex digit that follows it.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"NTV.RU Hd", "ntv.ru hd"},
      {"\xD0\x9F\xD0\x95\xD0\xA0\xD0\x92\xD0\xAB\xD0\x99 \xD0\x81",  // ПЕРВЫЙ Ё
       "\xD0\xBF\xD0\xB5\xD1\x80\xD0\xB2\xD1\x8B\xD0\xB9 \xD1\x91"},
      {"\xCE\xA3\xCE\x91\xCE\xA3",
       "\xCF\x83\xCE\xB1\xCF\x83"},              // ΣΑΣ: simple mapping, no final sigma
      {"\xC4\xB0", "i"},                         // İ
      {"\xE1\xBA\x9E", "\xC3\x9F"},              // ẞ
      {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret, four bytes
      {"ß\xEF\xBF\xBD", "ß\xEF\xBF\xBD"},        // well-formed U+FFFD stays
      {"A\xFF"
       "B",
       "a" + kFffd + "b"},                                  // stray byte
      {"\xE2\x82", kFffd + kFffd},                          // cut-off sequence
      {"\xC0\x80", kFffd + kFffd},                          // overlong
      {"\xED\xA0\x80", kFffd + kFffd + kFffd},              // surrogate
      {"\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},  // above U+10FFFF
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(chanvet::tagfile::matching::Lower(c.in), c.out) << c.in;
}

// --- one rule against one channel

struct GetTagsCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  TagBlock rule;
  Channel ch;
  Tags want;
};

// GoogleTest finds this through the namespace of GetTagsCase and prints the name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const GetTagsCase& c, std::ostream* os) { *os << c.name; }

class GetTagsTable : public ::testing::TestWithParam<GetTagsCase> {};

TEST_P(GetTagsTable, Matches) {
  const auto& c = GetParam();
  EXPECT_EQ(c.rule.GetTags(c.ch), c.want);
}

// Serves both as the tags of a rule and as the expected result, so a case that wants kT says that
// the rule matched, and one that wants {} that it did not.
const Tags kT{"t"};

// The first pattern that is not empty, in the order tvg-id, tvg-name, title, decides alone. With
// "^ntv" for the id and "sport" for the title, a channel titled Sport without a tvg-id gets
// nothing, although its title would match. An attribute that is missing or empty gives nothing
// even for ".*", whereas an empty title is still examined. Only the channel's text is lowered: the
// pattern NTV can't match ntv.ru, but (?i)NTV does.
INSTANTIATE_TEST_SUITE_P(
    Rules, GetTagsTable,
    ::testing::Values(
        GetTagsCase{"attribute_is_lowered", rule("^ntv", "", "", kT),
                    channel("x", {{"tvg-id", "NTV.ru"}}), kT},
        GetTagsCase{"pattern_is_not_lowered",
                    rule("NTV", "", "", kT),
                    channel("x", {{"tvg-id", "NTV.ru"}}),
                    {}},
        GetTagsCase{"case_insensitive_group", rule("(?i)NTV", "", "", kT),
                    channel("x", {{"tvg-id", "NTV.ru"}}), kT},
        GetTagsCase{"unanchored", rule("", "", "news", kT), channel("World NEWS 24"), kT},
        GetTagsCase{"anchored_end", rule("", "", "hd$", kT), channel("Sport HD"), kT},
        GetTagsCase{"anchored_end_misses", rule("", "", "hd$", kT), channel("HD Sport"), {}},
        GetTagsCase{"tvg_id_decides_alone",
                    rule("^ntv", "", "sport", kT),
                    channel("Sport", {{"tvg-name", "ntv"}}),
                    {}},
        GetTagsCase{"tvg_id_decides_even_if_title_misses", rule("^ntv", "", "zzz", kT),
                    channel("Sport", {{"tvg-id", "ntv"}}), kT},
        GetTagsCase{"tvg_name_before_title",
                    rule("", "first", "sport", kT),
                    channel("Sport", {{"tvg-name", "Second"}}),
                    {}},
        GetTagsCase{"tvg_name_matches", rule("", "^first$", "", kT),
                    channel("x", {{"tvg-name", "FIRST"}}), kT},
        GetTagsCase{"empty_attribute_gives_nothing",
                    rule(".*", "", "", kT),
                    channel("x", {{"tvg-id", ""}}),
                    {}},
        GetTagsCase{"no_attribute_map", rule(".*", "", "", kT), Channel{}, {}},
        GetTagsCase{"empty_title_is_examined", rule("", "", ".*", kT), channel(""), kT},
        GetTagsCase{"empty_title_anchors", rule("", "", "^$", kT), channel(""), kT},
        GetTagsCase{"lone_parenthesis", rule("", "", "(", kT), channel("("), {}},
        GetTagsCase{
            "back_reference_does_not_compile", rule("", "", "(a)\\1", kT), channel("aa"), {}},
        GetTagsCase{"look_ahead_does_not_compile", rule("", "", "a(?=b)", kT), channel("ab"), {}},
        GetTagsCase{"no_pattern", rule("", "", "", kT), channel("anything"), {}},
        GetTagsCase{"dot_stops_at_line_break", rule("", "", "a.b", kT), channel("a\nb"), {}},
        GetTagsCase{"s_flag", rule("", "", "(?s)a.b", kT), channel("a\nb"), kT},
        GetTagsCase{"m_flag", rule("", "", "(?m)^b$", kT), channel("a\nb\nc"), kT},
        GetTagsCase{"ascii_word_boundary", rule("", "", "\\bhd\\b", kT), channel("Spor HD"), kT},
        GetTagsCase{"ascii_digit_class",
                    rule("", "", "\\d", kT),
                    channel("\xD9\xA3"),
                    {}},  // ARABIC-INDIC DIGIT THREE
        GetTagsCase{"cyrillic_lowered",
                    rule("", "", "^\xD0\xBF\xD0\xB5\xD1\x80\xD0\xB2\xD1\x8B\xD0\xB9", kT),
                    channel("\xD0\x9F\xD0\x95\xD0\xA0\xD0\x92\xD0\xAB\xD0\x99 HD"), kT},
        GetTagsCase{
            "cyrillic_upper_pattern_misses", rule("", "", "\xD0\x9F", kT), channel("\xD0\x9F"), {}},
        GetTagsCase{"greek_lowered", rule("", "", "^\xCF\x83\xCE\xB1\xCF\x83$", kT),
                    channel("\xCE\xA3\xCE\x91\xCE\xA3"), kT},
        GetTagsCase{"malformed_bytes_become_replacement", rule("", "", "^caf\\x{FFFD}$", kT),
                    channel("CAF\xC9"), kT},
        GetTagsCase{"empty_tags", rule("", "", ".*", {}), channel("x"), {}},
        GetTagsCase{"all_tags_in_order",
                    rule("", "", "x", {"b", "a", "b"}),
                    channel("x"),
                    {"b", "a", "b"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A bad pattern must leave no trace in either place a message could go: the logger, watched
// through its sink, and stderr, which is captured for anything written past the logger.
TEST(GetTags, PatternThatDoesNotCompileIsSilent) {
  std::vector<std::string> lines;
  chanvet::logger::Init(false);
  chanvet::logger::SetSinkForTesting([&](std::string_view l) { lines.emplace_back(l); });
  std::vector<TagBlock> rules{rule("", "", "(", {"x"}), rule("(", "", "", {"x"}),
                              rule("", "", "a(?=b)", {"x"})};
  ::testing::internal::CaptureStderr();
  // The channel carries "(" both as title and as tvg-id, so the rule with the broken id pattern
  // also has a value to examine and doesn't stop at a missing attribute.
  for (const auto& r : rules) EXPECT_TRUE(r.GetTags(channel("(", {{"tvg-id", "("}})).empty());
  EXPECT_EQ(CompiledTags(rules).TagsFor(channel("(")), Tags{"untagged"});
  std::string err = ::testing::internal::GetCapturedStderr();
  // The sink's lambda refers to the local vector, so it has to be replaced before the function
  // returns.
  chanvet::logger::SetSinkForTesting({});
  EXPECT_EQ(err, "");
  EXPECT_TRUE(lines.empty());
}

// --- all rules of a pass

class ChannelTags : public ::testing::Test {
 protected:
  // Returns a copy of the strings: the compiled rules and the tag list are temporaries that end
  // with this statement.
  Tags tagsWith(const std::vector<TagBlock>& rules, const Channel& ch) {
    return getTagsForChannel(CompiledTags(rules), ch).Strings();
  }
};

// The title is lowered to "news hd" and both rules match, which gives news, hd, hd, sport; the
// second hd is dropped and the first keeps its place.
TEST_F(ChannelTags, ConcatenatesInRuleOrderWithoutRepeats) {
  EXPECT_EQ(tagsWith({rule("", "", "news", {"news", "hd"}), rule("", "", "hd", {"hd", "sport"})},
                     channel("News HD")),
            (Tags{"news", "hd", "sport"}));
}

// Three ways to end up without tags: no rules at all, a rule that does not match, and rules that
// match but have an empty tag list.
TEST_F(ChannelTags, NoMatchIsUntagged) {
  EXPECT_EQ(tagsWith({}, channel("x")), Tags{"untagged"});
  EXPECT_EQ(tagsWith({rule("", "", "zzz", {"a"})}, channel("x")), Tags{"untagged"});
  EXPECT_EQ(tagsWith({rule("", "", ".*", {}), rule("", "", "x", {})}, channel("x")),
            Tags{"untagged"});
}

// The default Channel{} has neither a title nor an attribute map, and ".*" still matches its empty
// title.
TEST_F(ChannelTags, DotStarTitleTagsEveryChannel) {
  std::vector<TagBlock> rules{rule("", "", ".*", {"all"})};
  for (const auto& ch : {channel(""), channel("Anything"), Channel{}})
    EXPECT_EQ(tagsWith(rules, ch), Tags{"all"});
}

// A rule may give "untagged" itself, and the tag then stands beside others. The two rules give
// untagged, a, a, untagged, and only the first of each stays.
TEST_F(ChannelTags, UntaggedIsAnOrdinaryTag) {
  EXPECT_EQ(tagsWith({rule("", "", "x", {"untagged", "a"}), rule("", "", "x", {"a", "untagged"})},
                     channel("x")),
            (Tags{"untagged", "a"}));
}

// A load that fails still returns usable rules, which match nothing. The second pass shows that
// the warning comes again with each load: two passes, two lines.
TEST_F(ChannelTags, MissingTagFileTagsEverythingUntagged) {
  std::vector<std::string> lines;
  chanvet::logger::Init(false);
  chanvet::logger::SetSinkForTesting([&](std::string_view l) { lines.emplace_back(l); });
  // The directory is missing as well as the file, so nothing left in the temp directory under the
  // file's name alone can make the load succeed.
  auto missing = std::filesystem::temp_directory_path() / "chanvet-no-such-dir" / "channels.json";
  for (int pass = 0; pass < 2; ++pass) {
    const auto rules = loadTagRules(missing.string());
    ASSERT_NE(rules, nullptr);
    EXPECT_EQ(getTagsForChannel(*rules, channel("News", {{"tvg-id", "ntv"}})), Tags{"untagged"});
  }
  chanvet::logger::SetSinkForTesting({});
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines)
    EXPECT_NE(l.find("Warning: all channels will be untagged due to error: stat "),
              std::string::npos);
}

// The compiled rules keep nothing of the list they were built from: it may be
// edited or gone while the probes of the pass still use them.
TEST_F(ChannelTags, CompiledRulesOutliveTheirSource) {
  std::shared_ptr<const CompiledTags> held;
  {
    std::vector<TagBlock> rules{rule("", "", "x", {"first"})};
    held = std::make_shared<const CompiledTags>(rules);
    // The source is edited before it goes out of scope, so a compiled form that still looked at it
    // would show up in either way: "y" would match, or "x" would give "edited".
    rules[0].Title = "y";
    rules[0].Tags = {"edited"};
  }
  EXPECT_EQ(getTagsForChannel(*held, channel("x")), Tags{"first"});
  EXPECT_EQ(getTagsForChannel(*held, channel("y")), Tags{"untagged"});
}

// Each pass loads its own rules; those of the last pass stay as they were.
TEST_F(ChannelTags, RulesOfAPassOutliveTheNextLoad) {
  // The process id keeps test processes that run at the same time from writing over each other's
  // file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("chanvet-rules-" + std::to_string(::getpid()) + ".json");
  // The unnamed stream closes at the end of this statement, so the text is in the file before
  // loadTagRules opens it. The write below replaces the content in the same way.
  std::ofstream(path) << R"([{"title": "x", "tags": ["first"]}])";
  const auto first = loadTagRules(path.string());
  std::ofstream(path) << R"([{"title": "x", "tags": ["second"]}])";
  const auto second = loadTagRules(path.string());
  // The file goes before the rules are used, so both sets must answer from memory.
  std::filesystem::remove(path);
  EXPECT_EQ(getTagsForChannel(*second, channel("x")), Tags{"second"});
  EXPECT_EQ(getTagsForChannel(*first, channel("x")), Tags{"first"});
}

// --- the compiled form gives what evaluating every rule gives

std::vector<TagBlock> ruleTable() {
  // Some rules are here to add nothing: two patterns do not compile, one rule has no pattern, one
  // matches "sport" without having tags, and the one tagged "never" asks for capitals in text that
  // has been lowered. Others overlap on purpose, so that order and repeats matter: "Sport HD"
  // collects hd from two rules' patterns alone.
  std::vector<TagBlock> r = {
      rule("^ntv", "", "", {"ntv"}),
      rule("NTV", "", "", {"never"}),
      rule("(?i)NTV", "", "", {"ntv-i"}),
      rule("^ntv", "", "", {"ntv", "dup"}),  // same pattern again
      rule("", "^first", "", {"first"}),
      rule("", "", "news", {"news", "hd"}),
      rule("", "", "hd", {"hd", "sport"}),
      rule("", "", "\\bhd\\b", {"hd-word"}),
      rule("", "", ".*", {"all"}),
      rule("", "", "^$", {"empty-title"}),
      rule("", "", "(", {"broken"}),
      rule("(a)\\1", "", "", {"broken"}),
      rule("", "", "", {"no-pattern"}),
      rule("", "", "sport", {}),
      rule("x", "", "news", {"id-x"}),
      rule("", "", "^\xD0\xBF\xD0\xB5\xD1\x80\xD0\xB2", {"perviy"}),
      rule("", "", "\xCF\x83", {"sigma"}),
      rule("", "", "\\x{FFFD}", {"bad-bytes"}),
      rule("", "", "(?m)^b$", {"line-b"}),
      rule("", "", "(?s)a.b", {"a-any-b"}),
      rule("", "", "a*", {"empty-match"}),
      rule("", "", "$", {"end"}),
      rule("", "", "\\d{3,}", {"digits"}),
      rule("", "", "[[:upper:]]", {"upper-after-lowering"}),
      rule("", "", "\\pL+\\s\\pN", {"letters-number"}),
      rule("", "", "untagged", {"untagged"}),
      rule("", "name", "", {"name"}),
      rule("", "", "(?i)SPORT|KINO", {"sport-kino"}),
      rule("", "", "ab|abc", {"ab"}),
  };
  // A pattern whose automaton keeps growing along a long text.
  r.push_back(rule("", "", "[ab]*a[ab]{20}x", {"blowup"}));
  return r;
}

std::vector<Channel> channelTable() {
  // channel("", {}) has an attribute map that is empty, while Channel{} has none. The rest are
  // picked to meet the rules: "KINO 1080", for instance, is reached by the digits rule, the
  // letters-number rule and the case-insensitive SPORT|KINO.
  std::vector<Channel> c = {
      channel("", {}),
      Channel{},
      channel("NTV", {{"tvg-id", "NTV.ru"}}),
      channel("NTV HD", {{"tvg-id", "ntvhd"}, {"tvg-name", "First"}}),
      channel("World News HD", {{"tvg-id", ""}}),
      channel("Sport HD", {{"tvg-name", "name"}}),
      channel("Sport", {{"tvg-id", "x"}}),
      channel("KINO 1080"),
      channel("\xD0\x9F\xD0\x95\xD0\xA0\xD0\x92\xD0\xAB\xD0\x99 "
              "\xD0\xBA\xD0\xB0\xD0\xBD\xD0\xB0\xD0\xBB"),
      channel("\xCE\xA3\xCE\x91\xCE\xA3 4"),
      channel("Caf\xE9 \xFF"),
      channel("a\nb\nc"),
      channel("untagged"),
      channel("abc"),
  };
  std::string longText;
  // The index works out as 0, 1, 0 again and again, so the text is "aba" repeated up to 400
  // letters. The letter 21 places before the added x has index 379 and is b, so the long [ab]{20}
  // pattern finds no match in either text.
  for (int i = 0; i < 400; ++i) longText.push_back("ab"[(i * 7 + i / 3) % 2]);
  c.push_back(channel(longText + "x"));
  c.push_back(channel(longText));
  return c;
}

TEST(CompiledTags, SameAsEvaluatingEveryRule) {
  auto rules = ruleTable();
  auto channels = channelTable();
  CompiledTags compiled(rules);
  for (std::size_t i = 0; i < channels.size(); ++i)
    EXPECT_EQ(compiled.TagsFor(channels[i]), referenceTags(rules, channels[i])) << "channel " << i;
  // Every prefix of the rule list, so that each rule is also tried alone and
  // sources with one pattern take the path without a set.
  for (std::size_t n = 0; n <= rules.size(); ++n) {
    // With n at 0 the list is empty and each channel must come out as untagged. The cast gives the
    // iterator the signed offset it works with.
    std::vector<TagBlock> part(rules.begin(), rules.begin() + static_cast<long>(n));
    CompiledTags c(part);
    for (std::size_t i = 0; i < channels.size(); ++i)
      EXPECT_EQ(c.TagsFor(channels[i]), referenceTags(part, channels[i]))
          << n << " rules, channel " << i;
  }
  // In a longer list an earlier rule can hide a tag: the fourth rule's "ntv" is already there from
  // the first, which has the same pattern. Alone, each rule has to show its full result.
  for (const auto& r : rules) {
    CompiledTags c(std::vector<TagBlock>{r});
    for (std::size_t i = 0; i < channels.size(); ++i)
      EXPECT_EQ(c.TagsFor(channels[i]), referenceTags({r}, channels[i]))
          << "rule " << r.TvgId << "|" << r.TvgName << "|" << r.Title << ", channel " << i;
  }
}

TEST(CompiledTags, EmptyAndMovedFrom) {
  CompiledTags none;
  EXPECT_EQ(none.TagsFor(channel("x")), Tags{"untagged"});
  CompiledTags a(std::vector<TagBlock>{rule("", "", "x", {"x"})});
  // A moved-to object must give the same tags as the one it came from. The emptied object is not
  // asked for tags until the assignment below has filled it again.
  CompiledTags b(std::move(a));
  EXPECT_EQ(b.TagsFor(channel("x")), Tags{"x"});
  a = std::move(b);
  EXPECT_EQ(a.TagsFor(channel("x")), Tags{"x"});
}

TEST(CompiledTags, SharedByManyThreads) {
  auto rules = ruleTable();
  auto channels = channelTable();
  // The expected lists are worked out before any thread starts; from then on the threads only read
  // them.
  std::vector<Tags> want;
  for (const auto& ch : channels) want.push_back(referenceTags(rules, ch));

  // one form built for the test, one the way a pass shares it with its probes
  CompiledTags compiled(rules);
  const auto shared = std::make_shared<const CompiledTags>(rules);
  // The threads only count differences, and the one assertion on the total runs after they have
  // all been joined.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 30; ++round)
        for (std::size_t k = 0; k < channels.size(); ++k) {
          // Each thread starts at another channel, so that different channels are looked up in the
          // same object at once. With 16 channels, thread 3 goes from 3 to 15 and then through 0,
          // 1 and 2, so a round still covers them all.
          std::size_t i = (k + static_cast<std::size_t>(t)) % channels.size();
          if (compiled.TagsFor(channels[i]) != want[i]) ++mismatches;
          if (getTagsForChannel(*shared, channels[i]) != want[i]) ++mismatches;
        }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

TEST(ArrayUnique, KeepsFirstOccurrences) {
  using chanvet::utils::ArrayUnique;
  EXPECT_EQ(ArrayUnique({}), Tags{});
  // An empty string is a value like the others and is kept once, in its place.
  EXPECT_EQ(ArrayUnique({"b", "a", "b", "", "a", ""}), (Tags{"b", "a", ""}));
  // Long lists too.
  Tags in, want;
  // 37 and 41 have no common factor, so the first 41 values (0, 37, 33, 29 and on) are all
  // different and the remaining 59 repeat them from the start. That is where the 41 below comes
  // from.
  for (int i = 0; i < 100; ++i) in.push_back(std::to_string((i * 37) % 41));
  // Builds the expected list with a plain linear search, independent of how ArrayUnique does it.
  for (const auto& v : in)
    if (std::find(want.begin(), want.end(), v) == want.end()) want.push_back(v);
  EXPECT_EQ(ArrayUnique(in), want);
  EXPECT_EQ(want.size(), 41u);
}

}  // namespace

// Channels with the same tags from the same source share one list: every
// untagged channel the one {"untagged"}, every channel one rule alone
// matches that rule's (de-duplicated) list; the tags stay what they were.
TEST(CompiledTags, ChannelsShareTheListsTheyHaveInCommon) {
  // The repeated "news" in the first rule checks that the shared list is the one without repeats.
  CompiledTags c(std::vector<TagBlock>{rule("", "", "news", {"news", "hd", "news"}),
                                       rule("", "", "sport", {"sport"})});
  const auto untaggedA = c.TagsFor(channel("weather"));
  const auto untaggedB = c.TagsFor(channel("movies"));
  EXPECT_EQ(untaggedA, Tags{"untagged"});
  // Compares addresses, not content: both results must refer to the same stored vector. Both are
  // still held here, so equal addresses can't come from storage that was freed and used again.
  EXPECT_EQ(&untaggedA.Strings(), &untaggedB.Strings());
  EXPECT_EQ(&untaggedA.Strings(), &chanvet::playlist::TagList::Untagged().Strings());

  const auto newsA = c.TagsFor(channel("news 24"));
  const auto newsB = c.TagsFor(channel("world news"));
  EXPECT_EQ(newsA, (Tags{"news", "hd"}));
  EXPECT_EQ(&newsA.Strings(), &newsB.Strings());

  // Both rules match, so the result belongs to neither of them and needs a list of its own, with
  // hd kept from the first rule.
  const auto both = c.TagsFor(channel("news and sport"));
  EXPECT_EQ(both, (Tags{"news", "hd", "sport"}));
  EXPECT_NE(&both.Strings(), &newsA.Strings());
  // a list made of the same strings elsewhere is equal, whatever its storage
  EXPECT_EQ(chanvet::playlist::TagList(Tags{"untagged"}), untaggedA);
  // A default list is really empty; "untagged" comes from the matching and not from TagList
  // itself.
  EXPECT_EQ(chanvet::playlist::TagList(), Tags{});
}
