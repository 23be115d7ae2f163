// Reading tag files: which texts are usable, what they decode to, and the
// warning that an unusable file produces.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "logger/logger.hpp"
#include "tagfile/tagfile.hpp"
#include "tagfile/support.hpp"

namespace {

using chanvet::tagfile::Decode;
using chanvet::tagfile::TagBlock;
using tagtest::Tags;

// Texts from a table go straight to Decode and come back as rules or an error, while a fixture
// writes files into a temporary directory, hands their paths to Init and looks at the returned
// rules and the captured log. Expected rules use the struct below and are compared by index with
// the decoded blocks, so order counts. The fixture's log sink fills a list that the tests read
// through messages(). One test ties both halves together: what Init logs for bad content must be
// the message Decode returns for the same content. The last test decodes the example file of the
// source tree.
struct Rule {
  std::string tvgId, tvgName, title;
  Tags tags;
};

// One row of the table. The name also becomes the test's name, so it must be unique and keep to
// letters, digits and underscores. Unusable rows leave the rules empty, since the test returns
// before it reads them.
struct DecodeCase {
  const char* name;
  std::string content;
  bool usable;
  std::vector<Rule> rules;  // when usable
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// DecodeCase. Without it a failure would print the row as raw bytes instead of its name.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTable, AcceptsExactlyTheFormat) {
  const auto& c = GetParam();
  auto [blocks, err] = Decode(c.content);
  if (!c.usable) {
    ASSERT_TRUE(err.has_value()) << "accepted";
    EXPECT_FALSE(err->Message.empty());
    // Nothing may leak out from before the error: in number_as_title the first rule is well
    // formed, yet the bad second one voids it too.
    EXPECT_TRUE(blocks.empty()) << "an unusable file yields no rules at all";
    return;
  }
  ASSERT_FALSE(err.has_value()) << err->Message;
  // Has to be an ASSERT: the loop indexes both lists with the same i, and a shorter expected list
  // would be read past its end.
  ASSERT_EQ(blocks.size(), c.rules.size());
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    EXPECT_EQ(blocks[i].TvgId, c.rules[i].tvgId) << "rule " << i;
    EXPECT_EQ(blocks[i].TvgName, c.rules[i].tvgName) << "rule " << i;
    EXPECT_EQ(blocks[i].Title, c.rules[i].title) << "rule " << i;
    EXPECT_EQ(blocks[i].Tags, c.rules[i].tags) << "rule " << i;
  }
}

// The UTF-8 bytes of U+FFFD, the replacement character.
const std::string kFffd = "\xEF\xBF\xBD";

// Repeated "tags" members reuse slots. In null_tag_keeps_earlier_value_of_its_slot, a,b,c is
// followed by x, which takes slot 0; four nulls then uncover x, b and c again and add one empty
// text. A null for the whole member clears the list instead, while a null title leaves the earlier
// text. Bad UTF-8 inside a string costs one replacement per byte: E9 gives one, the cut-off E2 82
// gives two. The same kind of byte outside a string makes the file unusable.
INSTANTIATE_TEST_SUITE_P(
    Files, DecodeTable,
    ::testing::Values(
        // usable
        DecodeCase{"full_rule",
                   R"([{"tvg-id":"^ntv","tvg-name":"n","title":"t","tags":["news","hd"]}])",
                   true,
                   {{"^ntv", "n", "t", {"news", "hd"}}}},
        DecodeCase{"rules_in_file_order",
                   R"([{"title":"a"},{"title":"b"},{"title":"c"}])",
                   true,
                   {{"", "", "a", {}}, {"", "", "b", {}}, {"", "", "c", {}}}},
        DecodeCase{"empty_array", "[]", true, {}}, DecodeCase{"null_file", "null", true, {}},
        DecodeCase{"null_with_blanks", " \n\tnull\r\n", true, {}},
        DecodeCase{"trailing_whitespace", "[{\"title\":\"x\"}]\n\n\t ", true, {{"", "", "x", {}}}},
        DecodeCase{"upper_case_key",
                   R"([{"TVG-ID":"^ntv","TAGS":["a"]}])",
                   true,
                   {{"^ntv", "", "", {"a"}}}},
        DecodeCase{"mixed_case_keys",
                   R"([{"Tvg-Name":"n","TiTlE":"t","Tags":["x"]}])",
                   true,
                   {{"", "n", "t", {"x"}}}},
        DecodeCase{"unicode_case_folding_of_keys",
                   "[{\"tag\xC5\xBF\":[\"x\"],\"t\xC4\xB1tle\":\"y\"}]",  // long s, dotless i
                   true,
                   {{"", "", "y", {"x"}}}},
        DecodeCase{"other_keys_ignored",
                   R"([{"name":"x","tvg_id":"no","extra":{"deep":[1,2,{"a":null}]},"title":"t"}])",
                   true,
                   {{"", "", "t", {}}}},
        DecodeCase{"huge_numbers_in_ignored_keys",
                   R"([{"n":123456789012345678901234567890,"m":[1e400,-0.5E-7],"title":"t"}])",
                   true,
                   {{"", "", "t", {}}}},
        DecodeCase{
            "deeply_nested_ignored_value",
            "[{\"x\":" + std::string(5000, '[') + std::string(5000, ']') + ",\"title\":\"t\"}]",
            true,
            {{"", "", "t", {}}}},
        DecodeCase{"null_fields_stay_empty",
                   R"([{"tvg-id":null,"tvg-name":null,"title":null,"tags":null}])",
                   true,
                   {{"", "", "", {}}}},
        DecodeCase{"null_rule_is_an_empty_rule",
                   R"([null,{"title":"t"}])",
                   true,
                   {{"", "", "", {}}, {"", "", "t", {}}}},
        DecodeCase{"later_member_wins",
                   R"([{"title":"a","Title":"b","tags":["x"],"tags":["y"]}])",
                   true,
                   {{"", "", "b", {"y"}}}},
        DecodeCase{"null_does_not_clear_text",
                   R"([{"title":"a","title":null}])",
                   true,
                   {{"", "", "a", {}}}},
        DecodeCase{"null_clears_tags", R"([{"tags":["a"],"tags":null}])", true, {{"", "", "", {}}}},
        DecodeCase{
            "null_tag_is_empty_text", R"([{"tags":["a",null]}])", true, {{"", "", "", {"a", ""}}}},
        DecodeCase{"null_tag_keeps_earlier_value_of_its_slot",
                   R"([{"tags":["a","b","c"],"tags":["x"],"tags":[null,null,null,null]}])",
                   true,
                   {{"", "", "", {"x", "b", "c", ""}}}},
        DecodeCase{"escapes_decoded",
                   R"([{"title":"\u041f\u0435\u0440\u0432\u044b\u0439 \"1\"\\"}])",
                   true,
                   {{"", "", "\xD0\x9F\xD0\xB5\xD1\x80\xD0\xB2\xD1\x8B\xD0\xB9 \"1\"\\", {}}}},
        DecodeCase{"surrogate_pair",
                   R"([{"title":"\ud83d\ude00"}])",
                   true,
                   {{"", "", "\xF0\x9F\x98\x80", {}}}},
        DecodeCase{"lone_surrogates_become_replacement",
                   R"([{"title":"\ud800x\udc00","tags":["\udbff\u0041"]}])",
                   true,
                   {{"", "", kFffd + "x" + kFffd, {kFffd + "A"}}}},
        DecodeCase{"malformed_utf8_becomes_replacement",
                   "[{\"title\":\"caf\xE9 \xE2\x82\"}]",
                   true,
                   {{"", "", "caf" + kFffd + " " + kFffd + kFffd, {}}}},
        // unusable
        DecodeCase{"object_at_top", R"({"title":"a","tags":["x"]})", false, {}},
        DecodeCase{"empty_file", "", false, {}}, DecodeCase{"blank_file", " \n ", false, {}},
        DecodeCase{"trailing_text", R"([{"title":"a"}] x)", false, {}},
        DecodeCase{"second_array", "[][]", false, {}},
        DecodeCase{"byte_order_mark", "\xEF\xBB\xBF[{\"title\":\"a\"}]", false, {}},
        DecodeCase{"string_at_top", R"("[]")", false, {}},
        DecodeCase{"number_at_top", "5", false, {}},
        DecodeCase{"number_as_title", R"([{"title":"ok","tags":["a"]},{"title":5}])", false, {}},
        DecodeCase{"boolean_as_tvg_id", R"([{"tvg-id":true}])", false, {}},
        DecodeCase{"object_as_tvg_name", R"([{"tvg-name":{}}])", false, {}},
        DecodeCase{"string_as_tags", R"([{"tags":"news"}])", false, {}},
        DecodeCase{"number_in_tags", R"([{"tags":["a",1]}])", false, {}},
        DecodeCase{"object_in_tags", R"([{"tags":["a",{}]}])", false, {}},
        DecodeCase{"number_as_rule", "[5]", false, {}},
        DecodeCase{"string_as_rule", R"(["title"])", false, {}},
        DecodeCase{"array_as_rule", "[[]]", false, {}},
        DecodeCase{"cut_off", R"([{"title":"a")", false, {}},
        DecodeCase{"missing_comma", R"([{"title":"a" "tags":[]}])", false, {}},
        DecodeCase{"trailing_comma", R"([{"title":"a"},])", false, {}},
        DecodeCase{"bad_number_in_ignored_key", R"([{"n":1.5.3}])", false, {}},
        DecodeCase{"leading_zero_number", R"([{"n":01}])", false, {}},
        DecodeCase{"lone_minus", R"([{"n":-}])", false, {}},
        DecodeCase{"bad_escape", R"([{"title":"\q"}])", false, {}},
        DecodeCase{"raw_control_character", "[{\"title\":\"a\tb\"}]", false, {}},
        DecodeCase{"malformed_utf8_outside_strings", "[\xE9]", false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Init: the file on disk and the warning line

class TagFileInit : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X's in place.
    char tmpl[] = "/tmp/chanvet-tagfile-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    chanvet::logger::Init(false);
    // The sink captures this fixture, so it must be taken out again before the fixture dies. It
    // copies each line, as a string_view does not own its text.
    chanvet::logger::SetSinkForTesting([this](std::string_view line) {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
    });
  }
  void TearDown() override {
    // Goes first, so that nothing logged from here on reaches a fixture about to be destroyed.
    chanvet::logger::SetSinkForTesting({});
    std::filesystem::remove_all(dir);
  }
  std::string write(const std::string& name, const std::string& content) {
    std::string path = dir + "/" + name;
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the path is returned. An existing file of that name is replaced, which lets one test write
    // several contents in turn.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // The messages logged so far, without the date and time header.
  std::vector<std::string> messages() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    // The header is taken to be exactly 20 characters; substr throws on a shorter line. The
    // newline at the end stays, so expected messages must include it.
    for (const auto& l : lines) out.push_back(l.substr(20));
    return out;
  }

  std::string dir;
  std::mutex mu;
  std::vector<std::string> lines;
};

// What every warning here starts with; the cause and a newline follow.
const std::string kWarning = "Warning: all channels will be untagged due to error: ";

TEST_F(TagFileInit, MissingFileWarnsOncePerCall) {
  std::string path = dir + "/channels.json";
  EXPECT_TRUE(chanvet::tagfile::Init(path).empty());
  // The second call must warn again: an earlier failure for the same path does not silence it.
  EXPECT_TRUE(chanvet::tagfile::Init(path).empty());
  auto m = messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0], kWarning + "stat " + path + ": No such file or directory\n");
  EXPECT_EQ(m[1], m[0]);
}

TEST_F(TagFileInit, DirectoryWarns) {
  std::string path = dir + "/rules";
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  EXPECT_TRUE(chanvet::tagfile::Init(path).empty());
  auto m = messages();
  ASSERT_EQ(m.size(), 1u);
  // The cause begins with "read" here but with "stat" for a missing file: a directory exists, so
  // the failure shows only when its content is wanted.
  EXPECT_EQ(m[0], kWarning + "read " + path + ": Is a directory\n");
}

TEST_F(TagFileInit, UnusableContentWarnsWithTheDecodeError) {
  for (const char* content : {"{}", "", "[] []", "\xEF\xBB\xBF[]", "[{\"title\":1}]"}) {
    // Starts each content with an empty log, so that the count of one below belongs to this
    // content alone.
    lines.clear();
    std::string path = write("channels.json", content);
    EXPECT_TRUE(chanvet::tagfile::Init(path).empty()) << content;
    auto m = messages();
    ASSERT_EQ(m.size(), 1u) << content;
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(m[0].rfind(kWarning, 0), 0u) << m[0];
    auto [blocks, err] = Decode(content);
    ASSERT_TRUE(err);
    EXPECT_EQ(m[0], kWarning + err->Message + "\n");
  }
}

// An empty result alone does not tell a file without rules from an unusable one; the silent log
// does.
TEST_F(TagFileInit, NullFileGivesNoRulesAndNoWarning) {
  EXPECT_TRUE(chanvet::tagfile::Init(write("channels.json", "null\n")).empty());
  EXPECT_TRUE(messages().empty());
}

TEST_F(TagFileInit, LoadsRulesSilently) {
  auto blocks = chanvet::tagfile::Init(
      write("channels.json", R"([{"title":"news","tags":["news"]},{"tvg-id":"x","tags":[]}])"));
  // The second rule has an empty tag list and still counts: Init does not drop rules that add no
  // tags.
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].Title, "news");
  EXPECT_EQ(blocks[0].Tags, Tags{"news"});
  EXPECT_EQ(blocks[1].TvgId, "x");
  EXPECT_TRUE(messages().empty());
}

TEST_F(TagFileInit, RelativePathIsTakenFromTheWorkingDirectory) {
  write("channels.json", R"([{"title":"a","tags":["t"]}])");
  auto old = std::filesystem::current_path();
  // The working directory belongs to the whole process. It is put back before the assertions,
  // because a failing ASSERT returns at once and would leave later tests in a directory that
  // TearDown removes.
  std::filesystem::current_path(dir);
  auto blocks = chanvet::tagfile::Init("./channels.json");
  std::filesystem::current_path(old);
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].Tags, Tags{"t"});
}

TEST(ExampleTagFile, IsUsable) {
  std::ifstream in(std::string(CHANVET_SOURCE_DIR) + "/examples/channels.json");
  // Stops here when the file cannot be opened; otherwise the content would be empty and the
  // failure would look like a decode error.
  ASSERT_TRUE(in) << "examples/channels.json missing";
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration. The iterators take every character, whitespace included.
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto [blocks, err] = Decode(content);
  ASSERT_FALSE(err) << err->Message;
  // Being usable is not enough, since "[]" and "null" decode without error to no rules.
  EXPECT_FALSE(blocks.empty());
}

}  // namespace
