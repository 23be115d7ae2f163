/*
 * Checks how the cache settings are built from the process environment and a .env file in the
 * working directory. The single-value readers are tested first, then Init and loadDotEnv on real
 * files, and last the parser on a table of texts. Environment and working directory are shared by
 * the whole process, so the fixture saves them before a test changes them and restores them
 * afterwards. A bad value costs only its own setting, which takes its default, while a malformed
 * .env is dropped whole and without a log line. A variable that is already present, even if empty,
 * wins over the file.
 */
#include "config/config.hpp"
#include "config/config_internal.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/log_capture.hpp"

namespace fs = std::filesystem;
using chanvet::config::detail::loadDotEnv;
using chanvet::config::detail::parseDotEnv;
using chanvet::config::detail::readEnv;
using chanvet::config::detail::readEnvBoolean;
using chanvet::config::detail::readEnvInteger;

namespace {

// SetUp clears these so that Init starts from its defaults whatever the shell exports. A test that
// checks another variable must add it here or pass it to track() or set().
const std::vector<std::string> kCacheVars = {"CACHE_ENABLED",  "CACHE_HOST",     "CACHE_PORT",
                                             "CACHE_USERNAME", "CACHE_PASSWORD", "CACHE_DB",
                                             "CACHE_TTL"};

// Saves the named variables, unsets them for the test and puts them back
// afterwards; runs the test in a private working directory.
class ConfigEnvTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& name : kCacheVars) track(name);
    // Scratch names for the tests that call the readers and loadDotEnv directly.
    for (const auto& name : {"CHANVET_T_A", "CHANVET_T_B", "CHANVET_T_C"}) track(name);
    // mkdtemp writes the final name over the six X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/chanvet-config-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Must be read before the move. From then on the relative path ".env" means the file in dir_.
    oldCwd_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    // Leaves the directory before deleting it, or the process would be left in one that no longer
    // exists.
    fs::current_path(oldCwd_);
    fs::remove_all(dir_);
    // Only tracked names are restored. A key that loadDotEnv adds to the environment stays there
    // for later tests unless it was tracked, so keys in a test's .env file need tracking too.
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        // A variable that was absent is removed, not set to "", because readEnv treats a present
        // empty value differently from a missing one.
        unsetenv(name.c_str());
      }
    }
  }

  // Remembers `name` and unsets it until the test ends.
  void track(const std::string& name) {
    // Only the first call saves. A later one would see a value the test itself had set and lose
    // the original.
    if (saved_.count(name) == 0) {
      const char* v = std::getenv(name.c_str());
      // Copied into a string, since the pointer from getenv may not survive a later setenv or
      // unsetenv.
      saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    // Outside the condition on purpose: calling track() again clears a variable that the test or
    // loadDotEnv has set meanwhile.
    unsetenv(name.c_str());
  }
  void set(const std::string& name, const std::string& value) {
    // Lets a test set a name that SetUp does not list and still have it restored.
    track(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void writeDotEnv(const std::string& text) {
    // Replaces any earlier .env. Binary mode keeps line ends and odd bytes as given, and the
    // temporary stream closes at the end of the statement, so the text is on file before a loader
    // opens it.
    std::ofstream(dir_ / ".env", std::ios::binary) << text;
  }
  // Keeps absent (nullopt) apart from present but empty (""), which getenv's pointer alone makes
  // easy to confuse.
  static std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  }

  fs::path dir_;
  fs::path oldCwd_;
  // The value each name had before the test; nullopt if it was not set.
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(ConfigEnvTest, BooleanAcceptsOnlyTheTwelveWords) {
  struct Case {
    std::string value;
    std::optional<bool> parsed;  // nullopt: the default
  };
  const std::vector<Case> cases = {
      {"1", true},
      {"t", true},
      {"T", true},
      {"TRUE", true},
      {"true", true},
      {"True", true},
      {"0", false},
      {"f", false},
      {"F", false},
      {"FALSE", false},
      {"false", false},
      {"False", false},
      {"yes", std::nullopt},
      {"on", std::nullopt},
      {" true", std::nullopt},
      {"true ", std::nullopt},
      {"tRUE", std::nullopt},
      {"", std::nullopt},
      {"2", std::nullopt},
      {"no", std::nullopt},
  };
  for (const auto& c : cases) {
    set("CHANVET_T_A", c.value);
    // Both defaults are tried because one alone could hide a mistake: with default false, a "yes"
    // wrongly read as false would look the same as a refused one.
    for (bool def : {false, true}) {
      EXPECT_EQ(readEnvBoolean("CHANVET_T_A", def), c.parsed.value_or(def))
          << "value [" << c.value << "] default " << def;
    }
  }
  // An absent variable takes the default just as a refused word does.
  unsetenv("CHANVET_T_A");
  EXPECT_TRUE(readEnvBoolean("CHANVET_T_A", true));
  EXPECT_FALSE(readEnvBoolean("CHANVET_T_A", false));
}

TEST_F(ConfigEnvTest, IntegerIsSignedDecimalStoredAsItsBitPattern) {
  // No accepted case below yields this number, so a result of 6379 can only be the fallback.
  constexpr std::uint64_t def = 6379;
  // Held unsigned so that max + 1 below is 2^63; in a signed type the sum would overflow.
  const std::uint64_t max = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::string value;
    std::uint64_t want;
  };
  // The text must fit a signed 64-bit integer, whose bits are then kept: -1 becomes 2^64-1 and
  // -9223372036854775808 becomes 2^63. So 18446744073709551615 falls back to the default although
  // the result type could hold it. Leading zeros stay decimal, and the prefixes and underscores
  // that ParseUint takes are refused.
  const std::vector<Case> cases = {
      {"6380", 6380},
      {"+6380", 6380},
      {"-1", std::numeric_limits<std::uint64_t>::max()},
      {"-0", 0},
      {"007", 7},
      {"9223372036854775807", max},
      {"-9223372036854775808", max + 1},
      {"9223372036854775808", def},
      {"-9223372036854775809", def},
      {"18446744073709551615", def},
      {"abc", def},
      {"", def},
      {"+", def},
      {"-", def},
      {" 1", def},
      {"1 ", def},
      {"0x10", def},
      {"1_000", def},
      {"1e3", def},
      {"12a", def},
      {"++1", def},
  };
  for (const auto& c : cases) {
    set("CHANVET_T_A", c.value);
    EXPECT_EQ(readEnvInteger("CHANVET_T_A", def), c.want) << "value [" << c.value << "]";
  }
  unsetenv("CHANVET_T_A");
  EXPECT_EQ(readEnvInteger("CHANVET_T_A", def), def);
}

TEST_F(ConfigEnvTest, StringIsVerbatimAndPresentEmptyIsNotTheDefault) {
  // The default applies only while the variable is absent; once it is set, the text comes back
  // untrimmed, even when empty.
  EXPECT_EQ(readEnv("CHANVET_T_A", "dflt"), "dflt");
  set("CHANVET_T_A", "");
  EXPECT_EQ(readEnv("CHANVET_T_A", "dflt"), "");
  set("CHANVET_T_A", "  spaced \t");
  EXPECT_EQ(readEnv("CHANVET_T_A", "dflt"), "  spaced \t");
}

TEST_F(ConfigEnvTest, InitWithoutAnythingGivesTheDefaults) {
  // Created before Init so that it sees whatever Init logs. Having no .env file is a normal state
  // and logs nothing.
  chanvet::testing::LogCapture log;
  const auto cfg = chanvet::config::Init();
  EXPECT_FALSE(cfg.DebugMode);
  EXPECT_FALSE(cfg.Cache.IsEnabled);
  EXPECT_EQ(cfg.Cache.Host, "localhost");
  EXPECT_EQ(cfg.Cache.Port, 6379u);
  EXPECT_EQ(cfg.Cache.Username, "");
  EXPECT_EQ(cfg.Cache.Password, "");
  EXPECT_EQ(cfg.Cache.Db, 0u);
  EXPECT_EQ(cfg.Cache.Ttl, 1800u);
  EXPECT_FALSE(cfg.Cache.IsActive);
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ConfigEnvTest, InitReadsEveryVariable) {
  set("CACHE_ENABLED", "t");
  set("CACHE_HOST", "");
  set("CACHE_PORT", "-1");
  set("CACHE_USERNAME", "u");
  set("CACHE_PASSWORD", "p w");
  set("CACHE_DB", "+3");
  set("CACHE_TTL", "0");
  const auto cfg = chanvet::config::Init();
  EXPECT_TRUE(cfg.Cache.IsEnabled);
  EXPECT_EQ(cfg.Cache.Host, "");
  // The same bit pattern that readEnvInteger gives for -1.
  EXPECT_EQ(cfg.Cache.Port, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(cfg.Cache.Username, "u");
  EXPECT_EQ(cfg.Cache.Password, "p w");
  EXPECT_EQ(cfg.Cache.Db, 3u);
  // Zero is a value like any other here and does not bring back the default of 1800.
  EXPECT_EQ(cfg.Cache.Ttl, 0u);
  // IsActive stays false even with the cache enabled: Init does not turn it on.
  EXPECT_FALSE(cfg.Cache.IsActive);

  set("CACHE_ENABLED", "on");
  set("CACHE_PORT", "abc");
  // The second call sees the changed variables, so nothing is kept from the first. Both new values
  // fail to parse, and Init still returns a usable configuration with the defaults false and 6379.
  const auto cfg2 = chanvet::config::Init();
  EXPECT_FALSE(cfg2.Cache.IsEnabled);
  EXPECT_EQ(cfg2.Cache.Port, 6379u);
}

TEST_F(ConfigEnvTest, InitMergesDotEnvAndTheEnvironmentWins) {
  // Covers three statement forms: an export prefix, a colon as separator, and a quoted value
  // followed by a comment. Two of the five keys are also set in the environment below, so the
  // file's 7000 and dotenv-host must not show up.
  writeDotEnv(
      "export CACHE_ENABLED=true\n"
      "CACHE_TTL: 60\n"
      "CACHE_DB=\"2\" # the second database\n"
      "CACHE_PORT=7000\n"
      "CACHE_HOST=dotenv-host\n");
  set("CACHE_PORT", "6390");
  set("CACHE_HOST", "");  // present but empty still wins
  const auto cfg = chanvet::config::Init();
  EXPECT_TRUE(cfg.Cache.IsEnabled);
  EXPECT_EQ(cfg.Cache.Ttl, 60u);
  EXPECT_EQ(cfg.Cache.Db, 2u);
  EXPECT_EQ(cfg.Cache.Port, 6390u);
  EXPECT_EQ(cfg.Cache.Host, "");
  // added variables stay in the environment
  EXPECT_EQ(env("CACHE_TTL"), "60");
  EXPECT_EQ(env("CACHE_HOST"), "");
}

TEST_F(ConfigEnvTest, MalformedDotEnvSetsNothing) {
  // Each text also holds the good line CACHE_ENABLED=1, mostly ahead of the bad spot. A loader
  // that set variables while still parsing would leave it behind, so the whole file has to be
  // parsed before the first setenv.
  const std::vector<std::string> files = {
      "CACHE_ENABLED=1\nCACHE_TTL\nCACHE_DB=2\n",  // a line without separator
      "\xEF\xBB\xBF"
      "CACHE_ENABLED=1\nCACHE_DB=2\n",             // byte-order mark
      "CACHE_ENABLED=1\nCACHE_DB=\"2\n",           // unclosed double quote
      "CACHE_ENABLED=1\nCACHE_DB='2\n",            // unclosed single quote
      "CACHE_ENABLED=1\nCACHE-DB=2\n",             // "-" in a key
      "CACHE_ENABLED=1\nBAD KEY=1\nCACHE_DB=2\n",  // a blank inside a key
  };
  for (const auto& text : files) {
    writeDotEnv(text);
    chanvet::testing::LogCapture log;
    // Called directly for its result, because Init neither returns nor logs the failure.
    EXPECT_FALSE(loadDotEnv(".env")) << text;
    const auto cfg = chanvet::config::Init();
    EXPECT_FALSE(cfg.Cache.IsEnabled) << text;
    EXPECT_EQ(cfg.Cache.Db, 0u) << text;
    EXPECT_FALSE(env("CACHE_ENABLED").has_value()) << text;
    EXPECT_FALSE(env("CACHE_DB").has_value()) << text;
    EXPECT_TRUE(log.Lines().empty()) << text;
  }
}

TEST_F(ConfigEnvTest, LoadDotEnvNeverOverwrites) {
  set("CHANVET_T_A", "from-env");
  set("CHANVET_T_B", "");
  writeDotEnv("CHANVET_T_A=file\nCHANVET_T_B=file\nCHANVET_T_C=file\n");
  // True means the file was read and parsed, not that all its keys were set: two of the three are
  // kept as they were.
  EXPECT_TRUE(loadDotEnv(".env"));
  EXPECT_EQ(env("CHANVET_T_A"), "from-env");
  EXPECT_EQ(env("CHANVET_T_B"), "");
  EXPECT_EQ(env("CHANVET_T_C"), "file");
  // A file that cannot be read gives the same false as a malformed one.
  EXPECT_FALSE(loadDotEnv("missing.env"));
  EXPECT_FALSE(loadDotEnv("."));  // a directory
}

// A .env of more than 1 MiB is not applied, whatever it holds; one linked to
// an endless device is read no further than that.
TEST_F(ConfigEnvTest, DotEnvPastOneMiBIsNotApplied) {
  const std::string line = "CHANVET_T_A=file\n";
  const std::size_t kMiB = std::size_t{1} << 20;
  // The line has 17 bytes, so 1048576 - 17 - 1 hashes and a final line break make exactly 1 MiB.
  // The filler is one long comment, which keeps the text well-formed and leaves size as the only
  // thing tested.
  std::string exact = line + std::string(kMiB - line.size() - 1, '#') + "\n";
  ASSERT_EQ(exact.size(), kMiB);
  writeDotEnv(exact);
  EXPECT_TRUE(loadDotEnv(".env"));
  EXPECT_EQ(env("CHANVET_T_A"), "file");

  // Clears the value the first load put into the environment. As loadDotEnv never overwrites, it
  // would still be there and fail the check below.
  track("CHANVET_T_A");
  // One blank line more is still valid syntax, so only the size of 1048577 bytes can cause the
  // refusal.
  writeDotEnv(exact + "\n");
  EXPECT_FALSE(loadDotEnv(".env"));
  EXPECT_FALSE(env("CHANVET_T_A").has_value());

  // Creating the link fails if the name is still taken.
  fs::remove(dir_ / ".env");
  fs::create_symlink("/dev/zero", dir_ / ".env");
  EXPECT_FALSE(loadDotEnv(".env"));
}

using Vars = std::map<std::string, std::string>;

struct ParseCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::string text;
  std::optional<Vars> want;  // nullopt: malformed
};

// Needs no environment or directory of its own: parseDotEnv gets its text as an argument and
// returns a map.
class DotEnvParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(DotEnvParseTest, Reads) {
  const auto& c = GetParam();
  const auto got = parseDotEnv(c.text);
  // Guards the dereference below. Each case runs as its own test, so stopping here does not skip
  // the others.
  ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
  if (got) {
    EXPECT_EQ(*got, *c.want) << c.text;
  }
}

// Used for expected values and for input. With 2000 references to a value of 1000 characters, a
// file of 5006 bytes asks for 2000000 copied bytes, well past its size plus 1 MiB.
std::string repeated(const std::string& s, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += s;
  return out;
}

// A 16-byte value, then `lines` statements that each double it.
std::string doublingFile(int lines) {
  std::string text = "A=0123456789abcdef\n";
  // After n lines the value has 16*2^n bytes, and all lines together have copied 16*(2^(n+1)-2).
  // For 10 that is a value of 16 KiB and 32736 bytes copied; for 17 it is a value of 2 MiB and
  // just under 4 MiB copied. The bound counts the sum, not the last value.
  for (int i = 0; i < lines; ++i) text += "A=$A$A\n";
  return text;
}

// References are resolved in file order: with A=1, A=2, B=$A, A=3, B is 2, and a name not yet
// defined gives nothing. A name runs as far as it can, so $AB_ asks for AB_ and not for AB. In an
// unquoted value the last blank followed by # starts the comment, so "a #b #c" keeps "a #b". In
// double quotes \n and \r become control characters, while \t just loses its backslash.
const ParseCase kParseCases[] = {
    {"ThreeLineExample", "export CACHE_ENABLED=true\nCACHE_TTL: 60\nCACHE_DB=\"2\" # comment\n",
     Vars{{"CACHE_ENABLED", "true"}, {"CACHE_TTL", "60"}, {"CACHE_DB", "2"}}},
    {"Empty", "", Vars{}},
    {"OnlyCommentsAndBlankLines", "# a\n\n   # b\n\t\n", Vars{}},
    {"CrLf", "A=1\r\nB='x'\r\nC=\"y\"\r\n", Vars{{"A", "1"}, {"B", "x"}, {"C", "y"}}},
    {"LoneCrEndsUnquotedValue", "A=1\rB=2", Vars{{"A", "1"}, {"B", "2"}}},
    {"BlanksAroundKeyAndValue", "  A \t= \t v 1 \t\n", Vars{{"A", "v 1"}}},
    {"KeyCharacters", "a.B_9=1\n", Vars{{"a.B_9", "1"}}},
    {"ExportNeedsABlank", "exportA=1\nexport\tB=2\nexport  C=3\n",
     Vars{{"exportA", "1"}, {"B", "2"}, {"C", "3"}}},
    {"ExportAsKey", "export=1\n", Vars{{"export", "1"}}},
    {"ColonSeparator", "A:1\nB : two\n", Vars{{"A", "1"}, {"B", "two"}}},
    {"FirstSeparatorSplits", "A=b=c:d\nB:c=d\n", Vars{{"A", "b=c:d"}, {"B", "c=d"}}},
    {"EmptyValues", "A=\nB=   \nC:", Vars{{"A", ""}, {"B", ""}, {"C", ""}}},
    {"HashOpeningTheValue", "KEY= #x\n", Vars{{"KEY", "#x"}}},
    {"LastBlankHashStartsComment", "A=a #b #c\n", Vars{{"A", "a #b"}}},
    {"TabHashStartsComment", "A=a\t#b\n", Vars{{"A", "a"}}},
    {"HashWithoutBlankIsValue", "A=a#b\nB=http://x/#frag\n",
     Vars{{"A", "a#b"}, {"B", "http://x/#frag"}}},
    {"UnquotedBackslashesLiteral", "A=a\\nb\\\\c\n", Vars{{"A", "a\\nb\\\\c"}}},
    {"BracedReferenceThenText", "A=1\nB=${A}2\n", Vars{{"A", "1"}, {"B", "12"}}},
    {"ForwardReferenceIsEmpty", "B=x${A}y$A\nA=1\n", Vars{{"A", "1"}, {"B", "xy"}}},
    {"ReferenceUsesLatestEarlierValue", "A=1\nA=2\nB=$A\nA=3\n", Vars{{"A", "3"}, {"B", "2"}}},
    {"LongestNameRun", "AB=x\nA=y\nC=$AB_\nD=$A-$AB\n",
     Vars{{"AB", "x"}, {"A", "y"}, {"C", ""}, {"D", "y-x"}}},
    {"LowerCaseAndBareDollarStay", "a=1\nB=$a ${a} $ ${ ${A $(A)\n",
     Vars{{"a", "1"}, {"B", "$a ${a} $ ${ ${A $(A)"}}},
    {"EnvironmentNotConsulted", "B=$HOME${PATH}\n", Vars{{"B", ""}}},
    {"BackslashDollarUnquoted", "A=1\nB=\\$A \\${A}\n", Vars{{"A", "1"}, {"B", "$A ${A}"}}},
    {"BackslashDollarDoubleQuoted", "A=1\nB=\"\\$A-$A\"\n", Vars{{"A", "1"}, {"B", "$A-1"}}},
    {"DoubleQuotedExpandsInside", "A=1\nB=\"x ${A} y\"\n", Vars{{"A", "1"}, {"B", "x 1 y"}}},
    {"SingleQuotedIsLiteral", "A=1\nB='$A ${A} \\n \\\\ #x'\n",
     Vars{{"A", "1"}, {"B", "$A ${A} \\n \\\\ #x"}}},
    {"SingleQuotedEscapedQuoteStays", "A='it\\'s'\n", Vars{{"A", "it\\'s"}}},
    {"DoubleQuotedEscapes", "A=\"l1\\nl2\\rl3\\t\\\"q\\\"\\\\x\"\n",
     Vars{{"A", "l1\nl2\rl3t\"q\"\\x"}}},
    {"EscapedBackslashBeforeN", "A=\"\\\\n\"\n", Vars{{"A", "\\n"}}},
    // a quote right after an escaped backslash still counts as escaped
    {"QuoteAfterEscapedBackslash", "A=\"x\\\\\"\n", std::nullopt},
    {"MultiLineSingleQuoted", "A='line1\nline2'\nB=2\n", Vars{{"A", "line1\nline2"}, {"B", "2"}}},
    {"MultiLineDoubleQuoted", "A=\"line1\r\nline2\"\n", Vars{{"A", "line1\nline2"}}},
    {"EmptyQuotes", "A=''\nB=\"\"\n", Vars{{"A", ""}, {"B", ""}}},
    {"RestOfLineAfterQuoteIsStatements", "A=\"x\" # note\nB='y' C=3\n",
     Vars{{"A", "x"}, {"B", "y"}, {"C", "3"}}},
    {"HashInsideQuotesIsValue", "A=\"a #b\"\n", Vars{{"A", "a #b"}}},
    {"LastValueWins", "A=1\nA=2\n", Vars{{"A", "2"}}},
    {"LastStatementWithoutSeparatorIgnored", "A=1\nTRAILING", Vars{{"A", "1"}}},
    {"LastStatementWithBlanksIgnored", "A=1\nTRAILING WORDS", Vars{{"A", "1"}}},
    // without a separator nothing of the last statement is a key
    {"LastStatementOfAnyBytesIgnored", "A=1\nTRAIL-ING \xC3\xA9", Vars{{"A", "1"}}},
    {"LastStatementThenLineBreakIsMalformed", "A=1\nTRAILING WORDS\n", std::nullopt},
    {"BlankInsideKeyIsMalformed", "A=1\nBAD KEY=1\n", std::nullopt},
    {"TabInsideKeyIsMalformed", "A=1\nBAD\tKEY:1\n", std::nullopt},
    {"BlankInsideExportedKeyIsMalformed", "export BAD KEY=1\n", std::nullopt},
    {"LineWithoutSeparatorIsMalformed", "A=1\nBROKEN\nB=2\n", std::nullopt},
    {"ByteOrderMark",
     "\xEF\xBB\xBF"
     "A=1\n",
     std::nullopt},
    {"BadKeyCharacter", "A-B=1\n", std::nullopt},
    {"NonAsciiKey", "\xC3\xA9=1\n", std::nullopt},
    {"UnclosedDouble", "A=\"abc\nB=2\n", std::nullopt},
    {"UnclosedSingle", "A='abc", std::nullopt},
    {"EscapedClosingQuoteOnly", "A=\"abc\\\"\n", std::nullopt},
    {"JunkAfterQuote", "A=\"x\" y\nB=1\n", std::nullopt},
    // references copy at most 1 MiB beyond the file's size, all values together
    {"DoublingWithinTheBound", doublingFile(10), Vars{{"A", repeated("0123456789abcdef", 1024)}}},
    // (a 2 MiB value at the end; a few more lines would ask for terabytes)
    {"DoublingPastTheBoundIsMalformed", doublingFile(17), std::nullopt},  // 4 MiB copied
    {"ManyReferencesPastTheBoundAreMalformed",
     "A=" + std::string(1000, 'x') + "\nB=" + repeated("$A", 2000) + "\n", std::nullopt},
};

// Names each test after its case, so a failure reads Cases/DotEnvParseTest.Reads/CrLf instead of
// ending in the index 3, which would shift whenever a case is inserted above it.
INSTANTIATE_TEST_SUITE_P(Cases, DotEnvParseTest, ::testing::ValuesIn(kParseCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
