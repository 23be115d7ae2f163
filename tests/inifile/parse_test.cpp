// The INI reader's grammar: text in, sections and keys (or an error text) out.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "inifile/inifile.hpp"

using namespace std::string_literals;
using chanvet::inifile::Document;
using chanvet::inifile::ParseIni;

namespace {

using Keys = std::vector<std::pair<std::string, std::string>>;
// A section as plain data, so that a table can spell out a wanted document in braces. Keys is a
// vector of pairs and not a map: the order of keys and a key listed twice both count in a
// comparison.
struct Sec {
  std::string name;
  Keys keys;
};

std::vector<Sec> dump(const Document& doc) {
  std::vector<Sec> out;
  for (const auto& s : doc.Sections) out.push_back({s.Name, s.Keys});
  return out;
}

bool operator==(const Sec& a, const Sec& b) { return a.name == b.name && a.keys == b.keys; }

// GoogleTest prints a Sec through this when a comparison fails. PrintToString shows a NUL, a CR or
// a stray byte as an escape, where a plain stream would hide it in the failure text.
std::ostream& operator<<(std::ostream& os, const Sec& s) {
  os << "[" << ::testing::PrintToString(s.name) << "]{";
  for (const auto& [k, v] : s.keys)
    os << ::testing::PrintToString(k) << "=" << ::testing::PrintToString(v) << " ";
  return os << "}";
}

// The default section as the reader gives it: first in the document and present even for an empty
// text. That is why each wanted list in okCases starts with D().
Sec D(Keys keys = {}) { return {"DEFAULT", std::move(keys)}; }

// One accepted text. It is a std::string because a case may hold a NUL byte: "k=v\0w\n"s keeps all
// six bytes, while the bare literal would end after k=v.
struct OkCase {
  const char* label;
  std::string text;
  std::vector<Sec> want;
};

// The table is built on the first call and shared by Grammar and CrlfReadsLikeLf, so a new case
// runs in both unless the second skips it. The cases also pin the order of steps for a value:
// "x#y" with its quotes is first cut at the #, which leaves "x, and the lone quote then stays
// because no partner closes it.
const std::vector<OkCase>& okCases() {
  // A mark's bytes and the letter after it are separate literals, since a hex escape takes every
  // hex digit that follows: "\xBFa" would read as the one escape BFa, not as BF and then a.
  static const std::vector<OkCase> cases = {
      {"empty text", "", {D()}},
      {"last line without line break", "a=1", {D({{"a", "1"}})}},
      {"UTF-8 byte-order mark",
       "\xEF\xBB\xBF"
       "a=1\n",
       {D({{"a", "1"}})}},
      {"FE FF mark",
       "\xFE\xFF"
       "a=1\n",
       {D({{"a", "1"}})}},
      {"FF FE mark",
       "\xFF\xFE"
       "a=1\n",
       {D({{"a", "1"}})}},
      {"cut UTF-8 mark stays",
       "\xEF\xBB"
       "a=1\n",
       {D({{"\xEF\xBB"
            "a",
            "1"}})}},
      {"mark only at the very start",
       "a=1\n\xEF\xBB\xBF"
       "b=2\n",
       {D({{"a", "1"},
           {"\xEF\xBB\xBF"
            "b",
            "2"}})}},
      {"leading and trailing blanks", "  \t a = 1 \t\n", {D({{"a", "1"}})}},
      {"Unicode white space", "\u3000k\u00a0=\u2003v\u00a0\u2029\n", {D({{"k", "v"}})}},
      {"invalid UTF-8 is not white space", "\xA0k=\xC2 v\xC2\n", {D({{"\xA0k", "\xC2 v\xC2"}})}},
      {"comments", "# c\n; c\n \t# indented\na=1\n", {D({{"a", "1"}})}},
      {"blank lines and lone CRs", "\r\n\r\n  \n\ta=1\r\n", {D({{"a", "1"}})}},
      {"CR inside a line is no line end", "a=1\rb=2\n", {D({{"a", "1\rb=2"}})}},
      {"section", "[s]\nk=v\n", {D(), {"s", {{"k", "v"}}}}},
      {"section name verbatim, text after last ] ignored",
       "[ S x ]tail\n[a]b]\n",
       {D(), {" S x ", {}}, {"a]b", {}}}},
      {"section names are case-sensitive", "[S]\n[s]\n", {D(), {"S", {}}, {"s", {}}}},
      {"repeated header continues the first",
       "[a]\nx=1\n[b]\ny=2\n[a]\nx=3\nz=4\n",
       {D(), {"a", {{"x", "3"}, {"z", "4"}}}, {"b", {{"y", "2"}}}}},
      {"explicit DEFAULT continues the default section",
       "k=1\n[s]\n[DEFAULT]\nj=2\n",
       {D({{"k", "1"}, {"j", "2"}}), {"s", {}}}},
      {"lower-case default is an ordinary section", "[default]\n", {D(), {"default", {}}}},
      {"section name with a NUL byte", "[a\0b]\nk=v"s, {D(), {"a\0b"s, {{"k", "v"}}}}},
      {"colon delimiter", "k: v\n", {D({{"k", "v"}})}},
      {"first delimiter splits", "k = a=b:c\nx:y=z\n", {D({{"k", "a=b:c"}, {"x", "y=z"}})}},
      {"repeated key keeps its place, takes the later value",
       "a=1\nb=2\na=3\n",
       {D({{"a", "3"}, {"b", "2"}})}},
      {"keys are case-sensitive", "k=1\nK=2\n", {D({{"k", "1"}, {"K", "2"}})}},
      {"double-quoted key", "\"a=b\" = c\n\" k \"=v\n", {D({{"a=b", "c"}, {"k", "v"}})}},
      {"backtick key", "`a:b`: c\n", {D({{"a:b", "c"}})}},
      {"triple-quoted key", "\"\"\"a\"b\"\"\" = c\n", {D({{"a\"b", "c"}})}},
      {"text between key quote and delimiter dropped", "\"k\"x=v\n", {D({{"k", "v"}})}},
      {"empty value", "k =\nj = \t \n", {D({{"k", ""}, {"j", ""}})}},
      {"backtick value verbatim", "k = `a # b ; c `  tail\n", {D({{"k", "a # b ; c "}})}},
      {"backtick value up to the last backtick", "k = `a`b`\n", {D({{"k", "a`b"}})}},
      {"triple-quoted value", "k = \"\"\" x \"\"\" # c\n", {D({{"k", " x "}})}},
      {"three quotes alone at the end are a plain value", "k = \"\"\"", {D({{"k", "\"\"\""}})}},
      {"backtick value over lines",
       "k = `line1\nline2\n  line3` tail\nj=2\n",
       {D({{"k", "line1\nline2\n  line3"}, {"j", "2"}})}},
      {"multi-line value ends at the last quote of the closing line",
       "k=`a\nb`c`d\n",
       {D({{"k", "a\nb`c"}})}},
      {"triple-quoted value over lines keeps CRLF",
       "k=\"\"\"a\r\nb\"\"\"\r\n",
       {D({{"k", "a\r\nb"}})}},
      {"continuation without blank", "k = abc\\\n  def  \n", {D({{"k", "abcdef"}})}},
      {"continuation keeps the blank before the backslash",
       "k = abc \\\n def\n",
       {D({{"k", "abc def"}})}},
      {"continuation repeats", "k=a\\\nb\\\nc\nj=1\n", {D({{"k", "abc"}, {"j", "1"}})}},
      {"blank line ends a continuation", "k=a\\\n \t\nj=1\n", {D({{"k", "a"}, {"j", "1"}})}},
      {"continued line is not a comment", "k=a\\\n# b\n", {D({{"k", "a# b"}})}},
      {"continued value skips comment and quote steps",
       "k = \"a # b\\\nc\"\n",
       {D({{"k", "\"a # bc\""}})}},
      {"continuation at end of text", "k=a\\", {D({{"k", "a"}})}},
      {"inline comment", "k = v # c\nj = v;c\n", {D({{"k", "v"}, {"j", "v"}})}},
      {"URL fragment lost unquoted", "k = http://h/p#frag\n", {D({{"k", "http://h/p"}})}},
      {"only a comment", "k = # c\n", {D({{"k", ""}})}},
      {"surrounding quotes stripped, inside untrimmed",
       "a = \"v\"\nb = 'v'\nc = \" v \"\n",
       {D({{"a", "v"}, {"b", "v"}, {"c", " v "}})}},
      {"quotes stay when the quote recurs",
       "a = \"x\"y\"\nb = 'x\"\nc = \"\nd = \"\"\n",
       {D({{"a", "\"x\"y\""}, {"b", "'x\""}, {"c", "\""}, {"d", ""}})}},
      {"comment removed before quote stripping",
       "a = \"v\" # c\nb = \"x#y\"\n",
       {D({{"a", "v"}, {"b", "\"x"}})}},
      {"backslash is an ordinary character",
       "k = a\\nb\\tc\nj = %(k)s\n",
       {D({{"k", "a\\nb\\tc"}, {"j", "%(k)s"}})}},
      {"NUL bytes in values", "k=v\0w\n"s, {D({{"k", "v\0w"s}})}},
      {"only brackets, closed", "[[[[]]]]\n[][][]\n", {D(), {"[[[]]]", {}}, {"][][", {}}}},
  };
  return cases;
}

// Compares whole documents, so an additional section or key fails a case just as a missing one
// does.
TEST(ParseIni, Grammar) {
  for (const auto& c : okCases()) {
    SCOPED_TRACE(c.label);
    auto [doc, err] = ParseIni(c.text);
    ASSERT_FALSE(err) << err->Message;
    EXPECT_EQ(dump(doc), c.want);
  }
}

// Turns each LF of a case into CRLF and wants the same document as from the LF text. Texts that
// hold a CR already are left out too, as their "\r\n" would become "\r\r\n", a different input.
TEST(ParseIni, CrlfReadsLikeLf) {
  for (const auto& c : okCases()) {
    // Values quoted over several lines keep their line breaks verbatim.
    if (c.text.find('`') != std::string::npos || c.text.find("\"\"\"") != std::string::npos ||
        c.text.find('\r') != std::string::npos)
      continue;
    SCOPED_TRACE(c.label);
    std::string crlf;
    for (char ch : c.text) {
      if (ch == '\n') crlf += '\r';
      crlf += ch;
    }
    auto [lf, lfErr] = ParseIni(c.text);
    auto [cr, crErr] = ParseIni(crlf);
    ASSERT_FALSE(crErr) << crErr->Message;
    EXPECT_EQ(dump(cr), dump(lf));
  }
}

// One refused text with its complete message. A message that repeats the offending line repeats
// its line break too, so a last line without LF gives a message without LF.
struct ErrCase {
  const char* label;
  std::string text;
  std::string want;
};

TEST(ParseIni, Errors) {
  const std::vector<ErrCase> cases = {
      {"unclosed section", "[abc\nk=v\n", "unclosed section: [abc\n"},
      {"unclosed section at the end, indented", " \t[abc", "unclosed section: [abc"},
      {"unclosed section keeps CR", "[abc\r\n", "unclosed section: [abc\r\n"},
      {"lone bracket", "[", "unclosed section: ["},
      {"empty section name", "[]\n", "empty section name"},
      {"empty section name, text after", "[]x]\n[]\n", "empty section name"},
      {"word without delimiter", "[s]\nword\n", "key-value delimiter not found: word\n"},
      {"word at the end, indented", "\t word", "key-value delimiter not found: word"},
      {"brackets the wrong way", "]]][[[\n", "key-value delimiter not found: ]]][[[\n"},
      {"NUL bytes only", "\0\0\0"s, "key-value delimiter not found: \0\0\0"s},
      {"line starting with =", "=v\n", "empty key name: =v\n"},
      {"line starting with :", "  : v\r\n", "empty key name: : v\r\n"},
      {"quoted key not closed", "\"k=v\n", "missing closing key quote: \"k=v\n"},
      {"quoted key without delimiter", "\"k\" v\n", "key-value delimiter not found: \"k\" v\n"},
      {"empty quoted key", "\"\"=v\n", "error creating new key: empty key name"},
      {"backtick value not closed, text ends with LF", "k=`abc\n",
       R"(missing closing key quote from "`abc\n" to "")"},
      {"backtick value not closed, last line without LF", "k = `abc\n\tmore\nla\"st",
       R"(missing closing key quote from "`abc\n" to "la\"st")"},
      {"triple quote not closed", "k = \"\"\"x\r\n",
       R"(missing closing key quote from "\"\"\"x\r\n" to "")"},
      {"lone backtick at the end", "k=`", R"(missing closing key quote from "`" to "")"},
      {"error after good sections", "[a]\npls=x\nbad\n[b]\npls=y\n",
       "key-value delimiter not found: bad\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto [doc, err] = ParseIni(c.text);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Message, c.want);
    // A failed parse hands out nothing, not even the sections read before the error: in the last
    // case [a] with pls=x was complete when the word bad stopped the reader, and still Sections is
    // empty, without a DEFAULT.
    EXPECT_TRUE(doc.Sections.empty());
  }
}

// Random bytes, and random mixes of the grammar's own characters, never crash
// the reader; every failure is one of its own texts.
TEST(ParseIni, GarbageGivesResultOrKnownError) {
  // Only the beginnings of the messages, since the rest depends on the random text. A new error
  // text in the reader needs an entry here, or a round that meets it fails.
  const std::vector<std::string> known = {
      "unclosed section: ", "empty section name",        "key-value delimiter not found: ",
      "empty key name: ",   "missing closing key quote", "error creating new key: empty key name"};
  // The s suffix keeps the NUL in the middle; without it the alphabet would stop there. The bytes
  // EF BB BF and C2 A0 are in the set so that a byte-order mark or a no-break space can turn up,
  // whole or cut.
  const std::string alphabet = "[]=:#;\"'`\\ \t\r\n\0ab\xEF\xBB\xBF\xC2\xA0\xFF"s;
  // A fixed seed makes a failing round come back on the next run with the same standard library.
  std::mt19937 gen(12345);
  int ok = 0, failed = 0;
  for (int round = 0; round < 4000; ++round) {
    std::size_t len = std::uniform_int_distribution<std::size_t>(0, 200)(gen);
    std::string text(len, '\0');
    bool fromAlphabet = round % 2 == 0;
    for (auto& ch : text) {
      // The upper bound is included, hence size() - 1. The byte is drawn as an int and cast,
      // because the standard does not define this distribution for char.
      ch = fromAlphabet
               ? alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(gen)]
               : static_cast<char>(std::uniform_int_distribution<int>(0, 255)(gen));
    }
    auto [doc, err] = ParseIni(text);
    if (!err) {
      ++ok;
      ASSERT_FALSE(doc.Sections.empty());
      EXPECT_EQ(doc.Sections[0].Name, "DEFAULT");
      continue;
    }
    ++failed;
    bool matched = false;
    // rfind with position 0 can match at the start only, so this is a prefix test that does not
    // search the rest of the message.
    for (const auto& k : known) matched |= err->Message.rfind(k, 0) == 0;
    EXPECT_TRUE(matched) << ::testing::PrintToString(err->Message);
  }
  // both outcomes occur, so both paths were exercised
  EXPECT_GT(ok, 0);
  EXPECT_GT(failed, 0);
}

// Keys given again, in sections of every size (around the point where a
// section's keys get an index of their own) and in a section continued after
// another: the later value wins, the key keeps its first place.
TEST(ParseIni, KeysGivenAgainInSectionsOfEverySize) {
  for (const int n : {1, 2, 15, 16, 17, 40}) {
    SCOPED_TRACE(std::to_string(n) + " keys");
    std::string text = "[a]\n";
    for (int i = 0; i < n; ++i) text += "k" + std::to_string(i) + " = first\n";
    text += "[b]\nx = 1\n[a]\n";
    // The second round of keys runs backwards. A reader that moved a repeated key to the end would
    // give k1, new, k0 for n = 2 in place of k0, k1, new.
    for (int i = n - 1; i >= 0; --i) text += "k" + std::to_string(i) + " = again\n";
    text += "new = 1\nk0 = last\n";
    Keys want;
    for (int i = 0; i < n; ++i) want.emplace_back("k" + std::to_string(i), "again");
    want[0].second = "last";
    want.emplace_back("new", "1");
    auto [doc, err] = ParseIni(text);
    ASSERT_FALSE(err) << err->Message;
    // [a] comes before [b] though it was continued after it. The extra parentheses keep the macro
    // from splitting its argument at the commas inside the braces.
    EXPECT_EQ(dump(doc), (std::vector<Sec>{D(), {"a", want}, {"b", {{"x", "1"}}}}));
  }
}

// Big inputs: every lookup during the parse is hashed, so many sections and
// many keys in one section read in linear time; a long line is one value.
TEST(ParseIni, LargeInputs) {
  constexpr int kSections = 200000;
  std::string many;
  for (int i = 0; i < kSections; ++i)
    many += "[s" + std::to_string(i) + "]\npls = http://h/" + std::to_string(i) + "\n";
  // No header comes before these keys, so they all go to the section opened last, s199999. With
  // its pls that makes 200001 keys, the kSections + 1 checked below.
  for (int i = 0; i < kSections; ++i) many += "k" + std::to_string(i) + "=v\n";
  many += "[s7]\nname = seven\n";
  auto [doc, err] = ParseIni(many);
  ASSERT_FALSE(err);
  ASSERT_EQ(doc.Sections.size(), static_cast<std::size_t>(kSections) + 1);
  // DEFAULT is at index 0, so section s7 is at 8.
  EXPECT_EQ(doc.Sections[8].Name, "s7");
  EXPECT_EQ(doc.Sections[8].Keys, (Keys{{"pls", "http://h/7"}, {"name", "seven"}}));
  // The last section in the list is still s199999, although the text ended inside [s7]: reopening
  // a section does not move it.
  ASSERT_EQ(doc.Sections.back().Keys.size(), static_cast<std::size_t>(kSections) + 1);
  EXPECT_EQ(doc.Sections.back().Keys.back().first, "k" + std::to_string(kSections - 1));

  // 32u << 20 is 33554432 bytes of x. The # before the closing backtick must survive, as in an
  // unquoted value it would start a comment, so the wanted size is one more: 33554433.
  std::string longLine = "[big]\npls = `" + std::string(32u << 20, 'x') + "#`\n";
  auto [big, bigErr] = ParseIni(longLine);
  ASSERT_FALSE(bigErr);
  ASSERT_EQ(big.Sections.size(), 2u);
  ASSERT_EQ(big.Sections[1].Keys.size(), 1u);
  EXPECT_EQ(big.Sections[1].Keys[0].second.size(), (32u << 20) + 1);
}

}  // namespace
