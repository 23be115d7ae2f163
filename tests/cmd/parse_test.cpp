// The command line as users type it: a table of command lines and what the
// check action receives, plus help, usage, errors and suggestions.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "harness.hpp"

namespace chanvet::cmd {
namespace {

using testing::RunTree;
using V = std::vector<std::string>;

// Expected fields; unset ones must keep their defaults.
struct Want {
  // These defaults are spelled out here rather than read from the program, so a changed default
  // fails the rows that leave the field unset. The same paths and the defaults 1 and 5 also stand
  // in kCheckHelp and must change together.
  std::string ini = "./playlists.ini";
  std::string tags = "./channels.json";
  std::uint64_t random = 0, repeat = 1, every = 5;
  bool json = false, quiet = false, verbose = false;
  // Compared as whole vectors, so both the order and the repetitions of the values count.
  V files, urls, codes, positional, excludes;
};

// One row of the table below: the words after the program's name and what they must give.
// CliUnknownCommand declares a local type of the same name, which hides this one there.
struct Case {
  V words;
  Want want;
};

// Starts from the defaults and lets `edit` change them, so a row names just the fields its words
// affect. The parameter is a plain function pointer: a lambda without captures converts to it, one
// with captures would not compile.
Want W(void (*edit)(Want&)) {
  Want w;
  edit(w);
  return w;
}

// Runs each row through RunTree and compares every field of Want, not just those the row sets. An
// option that also disturbed another field would therefore fail its row.
TEST(CliCheckCommandLine, OptionsReachArgsAndLists) {
  const Case cases[] = {
      {{"check"}, Want{}},
      // positional words are ignored, not taken as files
      {{"check", "playlist.m3u"}, W([](Want& w) { w.positional = {"playlist.m3u"}; })},
      {{"check", "--file", "a.m3u,b.m3u", "--file", "c.m3u"}, W([](Want& w) {
         // A comma splits one value into several, and a repeated option adds to the list instead
         // of replacing it, so two options give three files in the order typed.
         w.files = {"a.m3u", "b.m3u", "c.m3u"};
       })},
      {{"check", "--file", "a.m3u, b.m3u"}, W([](Want& w) {
         // The blank after the comma stays in the second name; values are not trimmed.
         w.files = {"a.m3u", " b.m3u"};
       })},
      {{"check", "-f", "\"x,y\",z", "-fq.m3u", "-f=r.m3u", "--file=s.m3u"}, W([](Want& w) {
         // The first value reads "x,y",z once the C++ escapes are gone: the quotes keep their
         // comma from splitting and are then dropped. The other three words show the value
         // attached to the letter, after the letter and an equals sign, and after the long name.
         w.files = {"x,y", "z", "q.m3u", "r.m3u", "s.m3u"};
       })},
      {{"check", "-f", "\"say \"\"hi\"\"\""}, W([](Want& w) { w.files = {"say \"hi\""}; })},
      {{"check", "--file", "", "--file=", "-f", "a", "-f", ""},
       W([](Want& w) { w.files = {"a"}; })},
      {{"check", "-f", "a,a", "-f", "a"}, W([](Want& w) {
         // Duplicates are kept, whether they come from one value or from two options.
         w.files = {"a", "a", "a"};
       })},
      {{"check", "-u", "http://h/p?a=1&b=2", "--url", "https://x/y", "-c", "one,two", "--code",
        "three"},
       W([](Want& w) {
         // The equals signs and the ampersand inside the URL are left alone, and the short and
         // long spellings fill one list in the order typed.
         w.urls = {"http://h/p?a=1&b=2", "https://x/y"};
         w.codes = {"one", "two", "three"};
       })},
      // each --exclude value is one pattern: its commas and quotes are its own
      {{"check", "--exclude", "a{1,3},b", "--exclude=\"c\""}, W([](Want& w) {
         w.excludes = {"a{1,3},b", "\"c\""};
       })},
      // a value-taking option takes the next word, whatever it looks like
      {{"check", "--file", "--json"}, W([](Want& w) { w.files = {"--json"}; })},
      // strings; the last occurrence wins
      {{"check", "--ini", "x.ini", "--tags=t.json", "-i", "y.ini"}, W([](Want& w) {
         // The short -i overrides the earlier --ini because both set the same field.
         w.ini = "y.ini";
         w.tags = "t.json";
       })},
      {{"check", "-ta.json", "-i=b.ini"}, W([](Want& w) {
         w.tags = "a.json";
         w.ini = "b.ini";
       })},
      {{"check", "--ini="}, W([](Want& w) { w.ini = ""; })},
      // unsigned integers in every literal form
      {{"check", "--repeat", "0x10"}, W([](Want& w) { w.repeat = 16; })},
      {{"check", "--repeat=0o17", "--every", "017"}, W([](Want& w) {
         // Both forms are octal: 0o17 and 017 are 1 * 8 + 7 = 15. A leading zero alone is enough,
         // so 017 is not seventeen.
         w.repeat = 15;
         w.every = 15;
       })},
      {{"check", "--every", "0"}, W([](Want& w) { w.every = 0; })},
      {{"check", "--every", "18446744073709551615"}, W([](Want& w) { w.every = UINT64_MAX; })},
      {{"check", "-r", "0b101"}, W([](Want& w) { w.random = 5; })},
      {{"check", "-r1_000"}, W([](Want& w) { w.random = 1000; })},
      {{"check", "-r=0X1F"}, W([](Want& w) { w.random = 31; })},
      {{"check", "--random=3"}, W([](Want& w) { w.random = 3; })},
      // booleans
      {{"check", "--json"}, W([](Want& w) { w.json = true; })},
      {{"check", "--json=false"}, Want{}},
      {{"check", "-j=0"}, Want{}},
      {{"check", "--json", "false"}, W([](Want& w) {
         // A boolean takes a value only after an equals sign. Here --json stands alone and turns
         // on, and the next word becomes positional.
         w.json = true;
         w.positional = {"false"};
       })},
      {{"check", "--json=True", "--quiet=t"}, W([](Want& w) {
         w.json = true;
         w.quiet = true;
       })},
      {{"check", "--json=1", "--json=F"}, Want{}},
      {{"check", "-jq"}, W([](Want& w) {
         // Letters behind one dash are separate options. In the next row, -qj=FALSE, the value
         // belongs to the last letter only, so quiet turns on and json stays off.
         w.json = true;
         w.quiet = true;
       })},
      {{"check", "-qj=FALSE"}, W([](Want& w) { w.quiet = true; })},
      {{"check", "-jr3"}, W([](Want& w) {
         // The boolean j uses up one letter; r needs a value and takes the rest of the word, 3.
         w.json = true;
         w.random = 3;
       })},
      {{"check", "-jvr", "7"}, W([](Want& w) {
         // When the letter that needs a value ends the word, the value is the next word.
         w.json = true;
         w.verbose = true;
         w.random = 7;
       })},
      // the inherited --verbose before or after the command
      {{"-v", "check"}, W([](Want& w) { w.verbose = true; })},
      {{"check", "-v"}, W([](Want& w) { w.verbose = true; })},
      {{"--verbose", "check", "--verbose=false"}, Want{}},
      // "--" ends the options
      {{"check", "--", "--json", "-r", "x"}, W([](Want& w) {
         // Nothing after the first "--" is read as an option, and that "--" itself is not passed
         // on.
         w.positional = {"--json", "-r", "x"};
       })},
      {{"check", "-j", "--", "--", "-"}, W([](Want& w) {
         // Only the first "--" is consumed; a second one is an ordinary word, as is a lone "-".
         w.json = true;
         w.positional = {"--", "-"};
       })},
      // options and positional words in any order
      {{"a", "check", "b", "-j", "c"}, Want{}},  // "a" is no command: see below
      {{"check", "b", "-j", "c", "-"}, W([](Want& w) {
         // Options are still recognised after a positional word, and a lone "-" is a word rather
         // than an option with its letter missing.
         w.json = true;
         w.positional = {"b", "c", "-"};
       })},
  };
  for (const auto& c : cases) {
    // Brackets around each word make empty words and blanks visible in a failure message, which a
    // plain join would hide.
    std::string shown;
    for (const auto& w : c.words) shown += "[" + w + "] ";
    SCOPED_TRACE(shown);
    auto o = RunTree(c.words);
    // This row's Want is never compared: without a command called "a" there is no check to look
    // into, so the loop moves on first. Any other row that is meant to be rejected belongs in
    // ErrorsStopBeforeTheAction, since the assertions below demand status 0.
    if (c.words[0] == "a") {  // the first positional word names the command
      EXPECT_EQ(o.status, 1);
      EXPECT_FALSE(o.check);
      continue;
    }
    // A fatal assertion leaves the whole test, so the rows after a rejected one are not run.
    ASSERT_EQ(o.status, 0) << o.err;
    // Must stay ahead of the comparisons: o.check is dereferenced below and is empty when the
    // action did not run.
    ASSERT_TRUE(o.check);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, "");
    const auto& a = o.check->args;
    EXPECT_EQ(a.IniPath, c.want.ini);
    EXPECT_EQ(a.TagsPath, c.want.tags);
    EXPECT_EQ(a.RandomCount, c.want.random);
    EXPECT_EQ(a.RepeatCount, c.want.repeat);
    EXPECT_EQ(a.RepeatEverySec, c.want.every);
    EXPECT_EQ(a.NeedJson, c.want.json);
    EXPECT_EQ(a.NeedQuiet, c.want.quiet);
    EXPECT_EQ(a.Verbose, c.want.verbose);
    EXPECT_EQ(o.check->files, c.want.files);
    EXPECT_EQ(o.check->urls, c.want.urls);
    EXPECT_EQ(o.check->codes, c.want.codes);
    EXPECT_EQ(o.check->positional, c.want.positional);
    EXPECT_EQ(o.check->excludes, c.want.excludes);
  }
}

// The largest time limit and the paths of the result files reach the action.
TEST(CliCheckCommandLine, LimitsAndPathsAtTheirEdges) {
  // 86400 seconds is 24 * 60 * 60, the largest value taken; the next test has 86401 refused. The
  // help says --baseline needs -o, so both are given.
  auto o = RunTree({"check", "--timeout", "86400", "-o", "out", "--baseline", "then.csv"});
  ASSERT_TRUE(o.check) << o.err;
  EXPECT_EQ(o.check->args.TimeoutSec, 86400u);
  EXPECT_EQ(o.check->args.OutputDir, "out");
  EXPECT_EQ(o.check->args.BaselinePath, "then.csv");
}

// Every rejected command line: status 1, the error naming the option and the
// value, then the command's usage, all on stderr; the action never runs.
TEST(CliCheckCommandLine, ErrorsStopBeforeTheAction) {
  // Each row pairs the words with the exact error line, in which the option appears as it was
  // typed, -r or --random, and the value without its equals sign.
  struct Bad {
    V words;
    std::string message;  // the first line of stderr
  };
  // Several rows sit just past a limit the first test accepts: 18446744073709551616 is one more
  // than UINT64_MAX, and 1__0, _1 and 1_ misplace the underscore that 1_000 may hold.
  // 0x1_0000_0000 is 2^32, which would become 0 if cut to 32 bits, so it shows that the limit
  // applies to the full number. The shorthand rows name a two-byte and a three-byte character
  // whole, while a lead byte without its continuation is named alone.
  const Bad cases[] = {
      {{"check", "--repeat", "-1"},
       "Error: invalid argument \"-1\" for \"--repeat\" option: not an unsigned 64-bit integer"},
      {{"check", "--repeat", "2.5"},
       "Error: invalid argument \"2.5\" for \"--repeat\" option: not an unsigned 64-bit integer"},
      {{"check", "--every=18446744073709551616"},
       "Error: invalid argument \"18446744073709551616\" for \"--every\" option: not an unsigned "
       "64-bit integer"},
      {{"check", "-r", "1__0"},
       "Error: invalid argument \"1__0\" for \"-r\" option: not an unsigned 64-bit integer"},
      {{"check", "-r_1"},
       "Error: invalid argument \"_1\" for \"-r\" option: not an unsigned 64-bit integer"},
      {{"check", "-r=1_"},
       "Error: invalid argument \"1_\" for \"-r\" option: not an unsigned 64-bit integer"},
      {{"check", "--random="},
       "Error: invalid argument \"\" for \"--random\" option: not an unsigned 64-bit integer"},
      {{"check", "--json=yes"},
       "Error: invalid argument \"yes\" for \"--json\" option: not a boolean (1, t, T, TRUE, "
       "true, True, 0, f, F, FALSE, false, False)"},
      {{"check", "-j=", "x"},
       "Error: invalid argument \"\" for \"-j\" option: not a boolean (1, t, T, TRUE, true, "
       "True, 0, f, F, FALSE, false, False)"},
      {{"check", "--file", "a\"b"},
       "Error: invalid argument \"a\"b\" for \"--file\" option: not a comma-separated list "
       "(misplaced double quote)"},
      {{"check", "-c", "\"one"},
       "Error: invalid argument \"\"one\" for \"-c\" option: not a comma-separated list "
       "(misplaced double quote)"},
      // a time limit above a day is refused, not cut to one
      {{"check", "--timeout", "86401"},
       "Error: invalid argument \"86401\" for \"--timeout\" option: at most 86400"},
      {{"check", "--timeout=0x1_0000_0000"},
       "Error: invalid argument \"0x1_0000_0000\" for \"--timeout\" option: at most 86400"},
      // an empty path names no folder or file
      {{"check", "-o", ""},
       "Error: invalid argument \"\" for \"-o\" option: empty, a path is needed"},
      {{"check", "--output-dir="},
       "Error: invalid argument \"\" for \"--output-dir\" option: empty, a path is needed"},
      {{"check", "-o", "out", "--baseline", ""},
       "Error: invalid argument \"\" for \"--baseline\" option: empty, a path is needed"},
      // an empty pattern would match every URL: a mistake, not a wish
      {{"check", "--exclude", "x", "--exclude="},
       "Error: invalid argument \"\" for \"--exclude\" option: empty, a pattern is needed"},
      {{"check", "--random"}, "Error: option needs a value: --random"},
      {{"check", "-j", "-r"}, "Error: option needs a value: 'r' in -r"},
      {{"check", "--bogus"}, "Error: unknown option: --bogus"},
      {{"check", "--bogus=1"}, "Error: unknown option: --bogus"},
      {{"check", "-jx"}, "Error: unknown shorthand option: 'x' in -jx"},
      // a letter beyond ASCII is named whole; a byte that begins no UTF-8
      // character is named alone
      {{"check", "-\xC3\xA9"}, "Error: unknown shorthand option: '\xC3\xA9' in -\xC3\xA9"},
      {{"check", "-j\xE2\x82\xAC"},
       "Error: unknown shorthand option: '\xE2\x82\xAC' in -j\xE2\x82\xAC"},
      {{"check", "-\xC3"}, "Error: unknown shorthand option: '\xC3' in -\xC3"},
      {{"check", "-\xC3x"}, "Error: unknown shorthand option: '\xC3' in -\xC3x"},
      {{"check", "--Json"}, "Error: unknown option: --Json"},  // names are case-sensitive
      {{"check", "---json"}, "Error: bad option syntax: ---json"},
      {{"check", "--version"}, "Error: unknown option: --version"},
      {{"version", "--repeat", "2"}, "Error: unknown option: --repeat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto o = RunTree(c.words);
    EXPECT_EQ(o.status, 1);
    EXPECT_FALSE(o.check);
    EXPECT_EQ(o.out, "");
    // Picks the usage by the first word, and any word other than "check" expects that of version.
    // A row for a third command needs a branch of its own here.
    std::string usage = c.words[0] == "check" ? "Usage:\n  chanvet check [options]\n"
                                              : "Usage:\n  chanvet version [options]\n";
    // The text up to the first line break; without one, find gives npos and substr the whole text.
    EXPECT_EQ(o.err.substr(0, o.err.find('\n')), c.message);
    // Skips the message and its line break. For "Error: unknown option: --bogus", 30 characters
    // long, the usage starts at offset 31. Only its first two lines are compared here; the list of
    // options is pinned by kCheckHelp.
    EXPECT_EQ(o.err.substr(c.message.size() + 1, usage.size()), usage);
  }
}

TEST(CliRootCommandLine, VersionOptionIsUnknown) {
  auto o = RunTree({"--version"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  // rfind with position 0 can match only at the very start, so this asks whether the text begins
  // with the given one, without searching the rest. Further tests below use the same form.
  EXPECT_EQ(o.err.rfind("Error: unknown option: --version\nUsage:\n  chanvet [command]\n", 0), 0u)
      << o.err;
}

TEST(CliVersionCommand, PrintsTheVersionLine) {
  // Each element spells out V because a range-for cannot deduce a type from nested bare braces.
  // The rows show that --verbose on either side of the command and extra words leave the output as
  // it is.
  for (V words : {V{"version"}, V{"version", "--verbose"}, V{"-v", "version"},
                  V{"version", "extra", "words"}}) {
    auto o = RunTree(words);
    EXPECT_EQ(o.status, 0);
    // Compared whole, so a new version number has to be entered here as well.
    EXPECT_EQ(o.out, "chanvet v1.1.2\n");
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(o.check);
  }
}

// The complete help of check, compared byte for byte, so a new option, a reworded description or a
// changed default has to be entered here too. Options are sorted by long name within their
// section. Each section sets its own description column, three blanks past its longest entry, so a
// longer name shifts all lines of that section. The default 536870912 is 512 * 1024 * 1024.
// Adjacent literals are joined, so a sentence split between two of them is still one line of
// output.
const char* const kCheckHelp =
    "Check playlists\n"
    "\n"
    "Usage:\n"
    "  chanvet check [options]\n"
    "\n"
    "Options:\n"
    "  -c, --code strings              code of playlist from ini-file\n"
    "      --deep                      check that each stream plays: an HLS variant and segment, a "
    "DASH init segment, else media bytes\n"
    "      --entry-headers             send the headers each entry asks for (#EXTVLCOPT, "
    "#KODIPROP, #EXTHTTP, URL|Name=value)\n"
    "      --every uint                wait N seconds after every check (default 5)\n"
    "      --exclude regex             do not probe the channels whose URL matches this RE2 "
    "pattern (repeatable); they stay in online.m3u, skipped as excluded\n"
    "  -f, --file strings              path to a local playlist file (m3u/m3u8)\n"
    "  -h, --help                      help for check\n"
    "  -i, --ini string                path to a local ini-file (default \"./playlists.ini\")\n"
    "  -k, --insecure                  accept TLS certificates that fail verification (the result "
    "files mark the entries)\n"
    "  -j, --json                      print results in JSON format in the end\n"
    "      --max-playlist-size uint    largest playlist to read or download, in bytes (default "
    "536870912)\n"
    "      --parallel uint             probe at most N channels at once (0: as many as the count, "
    "up to 3000)\n"
    "      --parallel-playlists uint   probe the channels of up to N playlists of a pass at once "
    "(0: all of them) (default 1)\n"
    "      --per-host uint             probe at most N channels at once on one host and port (0: "
    "no limit)\n"
    "  -q, --quiet                     suppress logs (does not affect on -j)\n"
    "  -r, --random uint               take this count of random playlists to check from ini-file\n"
    "      --repeat uint               repeat same check X times (default 1)\n"
    "      --retries uint              probe a channel again up to N times after a time-out, a "
    "reset connection or a 429, 502, 503 or 504 answer\n"
    "  -t, --tags string               path to a local tagfile (default \"./channels.json\")\n"
    "      --timeout uint              time limit of each probe in seconds (0: 8 down to 1 as the "
    "channel count grows)\n"
    "  -u, --url strings               URL to a remote playlist (http/https)\n"
    "      --user-agent string         User-Agent header of the probes (empty: the built-in one)\n"
    "\n"
    "Result Options:\n"
    "      --baseline string      results.csv of an earlier run to compare with (needs -o)\n"
    "      --fail-under percent   exit with status 3 when less than this share of a pass's "
    "channels is online\n"
    "  -o, --output-dir string    write online.m3u, failed.m3u, results.csv and summary.md here "
    "after each pass\n"
    "      --progress             show progress on standard error (default: on a terminal, without "
    "-q)\n"
    "      --strict               exit with status 2 when a named playlist cannot be read or "
    "nothing is checked\n"
    "\n"
    "Global Options:\n"
    "  -v, --verbose   enable additional output\n"
    "\n"
    "A --file named \"-\" is standard input.\n"
    "\n"
    "Exit Status:\n"
    "  0   the passes ran, or there was nothing to check\n"
    "  1   a command-line error; nothing is checked\n"
    "  2   --strict: a named playlist could not be read, or nothing to check\n"
    "  3   --fail-under: a pass had too few channels online\n"
    "  4   a result file (--output-dir) could not be written\n"
    "  When several apply, 4 wins over 2 and 2 over 3.\n";

TEST(CliHelp, CheckHelpEveryWay) {
  // Help wins over whatever else is given: in -jh the h works from inside a group of letters, and
  // the --file after it changes nothing. It may also stand before the command, and words after the
  // help topic are ignored.
  for (V words : {V{"check", "-h"}, V{"check", "--help"}, V{"help", "check"}, V{"-h", "check"},
                  V{"check", "-jh", "--file", "x"}, V{"help", "check", "extra"}}) {
    auto o = RunTree(words);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, kCheckHelp);
    // Help that was asked for goes to standard output with status 0, unlike the usage after an
    // error, which goes to standard error.
    EXPECT_EQ(o.err, "");
    EXPECT_FALSE(o.check);
  }
}

TEST(CliHelp, RootHelp) {
  const std::string want =
      "Simple utility to check iptv playlists. Part of the chanvet IPTV playlist toolkit.\n"
      "This is free software: you may use, copy, modify and distribute it under the MIT "
      "License.\n"
      "\n"
      "Usage:\n"
      "  chanvet [command]\n"
      "\n"
      "Available Commands:\n"
      "  check       Check playlists\n"
      "  completion  Generate the autocompletion script for the specified shell\n"
      "  help        Help about any command\n"
      "  lint        Find mistakes in playlists\n"
      "  version     Show version\n"
      "\n"
      "Options:\n"
      "  -h, --help      help for chanvet\n"
      "  -v, --verbose   enable additional output\n"
      "\n"
      "Use \"chanvet [command] --help\" for more information about a command.\n";
  // No words at all, or -v without a command, count as asking for help and not as an error.
  for (V words : {V{}, V{"-h"}, V{"--help"}, V{"help"}, V{"-v"}}) {
    auto o = RunTree(words);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, want);
    EXPECT_EQ(o.err, "");
  }
}

TEST(CliHelp, VersionAndCompletionHelp) {
  // Only the beginning and the section of inherited options are checked, so rewording the lines
  // between them does not break this test.
  auto v = RunTree({"help", "version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out.rfind("Show version\n\nUsage:\n  chanvet version [options]\n", 0), 0u) << v.out;
  EXPECT_NE(v.out.find("Global Options:\n  -v, --verbose   enable additional output\n"),
            std::string::npos);

  // completion without a shell shows its help and succeeds, while an unknown shell is an error, as
  // the "bsh" row below shows.
  auto c = RunTree({"completion"});
  EXPECT_EQ(c.status, 0);
  // The searched text stops right after "fish", which pins bash and fish as the first two entries
  // and leaves the remaining ones open.
  EXPECT_NE(c.out.find("Available Commands:\n  bash        Generate the autocompletion script "
                       "for bash\n  fish  "),
            std::string::npos)
      << c.out;

  // A help topic may be a path of several words, here a subcommand of completion.
  auto b = RunTree({"help", "completion", "bash"});
  EXPECT_EQ(b.status, 0);
  EXPECT_NE(b.out.find("      --no-descriptions   disable completion descriptions\n"),
            std::string::npos)
      << b.out;
  // Both routes to the help of a subcommand must give the same text, so only one of them is
  // checked for its content.
  EXPECT_EQ(b.out, RunTree({"completion", "bash", "--help"}).out);
}

TEST(CliHelp, HiddenCommandsStayHidden) {
  auto o = RunTree({});
  // An empty command line prints the root help, whose command list must not show the hidden name.
  EXPECT_EQ(o.out.find("__complete"), std::string::npos);
  // Asking for help on the hidden command is refused as if it did not exist, though it can still
  // be run: the output test below does so.
  auto t = RunTree({"help", "__complete"});
  EXPECT_EQ(t.status, 1);
  EXPECT_EQ(t.err.rfind("Error: unknown help topic \"__complete\"\n", 0), 0u) << t.err;
}

TEST(CliUnknownCommand, NamesTheWordSuggestsAndPointsAtHelp) {
  struct Case {
    V words;
    std::string err;
  };
  // Suggestions come from a shared prefix or a near spelling. "c" begins both check and
  // completion; "hepl" is two changed letters away from help; "playlist.m3u" is near nothing and
  // gets no suggestion block. For "bsh", bash and zsh are one edit away and fish two, yet fish
  // stands between them, so the order is alphabetical and not by closeness.
  const Case cases[] = {
      {{"chek"},
       "Error: unknown command \"chek\" for \"chanvet\"\n\nDid you mean this?\n\tcheck\n\n"
       "Run 'chanvet --help' for usage.\n"},
      {{"CHECK", "--json"},  // exact names only, but the suggestion ignores case
       "Error: unknown command \"CHECK\" for \"chanvet\"\n\nDid you mean this?\n\tcheck\n\n"
       "Run 'chanvet --help' for usage.\n"},
      {{"-v", "ver"},  // a prefix
       "Error: unknown command \"ver\" for \"chanvet\"\n\nDid you mean this?\n\tversion\n\n"
       "Run 'chanvet --help' for usage.\n"},
      {{"c"},
       "Error: unknown command \"c\" for \"chanvet\"\n\nDid you mean "
       "this?\n\tcheck\n\tcompletion\n\n"
       "Run 'chanvet --help' for usage.\n"},
      {{"hepl"},
       "Error: unknown command \"hepl\" for \"chanvet\"\n\nDid you mean this?\n\thelp\n\n"
       "Run 'chanvet --help' for usage.\n"},
      {{"playlist.m3u"},
       "Error: unknown command \"playlist.m3u\" for \"chanvet\"\n\nRun 'chanvet --help' for "
       "usage.\n"},
      {{"completion", "bsh"},
       "Error: unknown command \"bsh\" for \"chanvet completion\"\n\nDid you mean "
       "this?\n\tbash\n\tfish\n\tzsh\n\n"
       "Run 'chanvet completion --help' for usage.\n"},
  };
  for (const auto& c : cases) {
    auto o = RunTree(c.words);
    EXPECT_EQ(o.status, 1);
    // The whole text is compared: an unknown command gets a pointer to --help instead of the usage
    // that option errors print. The pointer names the command that lacked the word, as "chanvet
    // completion" in the last row.
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
    EXPECT_FALSE(o.check);
  }
}

TEST(CliCompletion, ScriptsNameTheRequestCommand) {
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    SCOPED_TRACE(shell);
    auto with = RunTree({"completion", shell});
    EXPECT_EQ(with.status, 0);
    // The blank at the end of the searched text matters: "__complete" is also the beginning of
    // "__completeNoDesc", so without it this check would pass for either command.
    EXPECT_NE(with.out.find("__complete "), std::string::npos);
    EXPECT_EQ(with.out.find("__completeNoDesc"), std::string::npos);
    // This mark must not reach the user in place of a command name.
    EXPECT_EQ(with.out.find("@REQUEST@"), std::string::npos);
    auto without = RunTree({"completion", shell, "--no-descriptions"});
    EXPECT_EQ(without.status, 0);
    // The reverse of the checks above: with --no-descriptions the script must call the other
    // command, and only that one.
    EXPECT_NE(without.out.find("__completeNoDesc "), std::string::npos);
    EXPECT_EQ(without.out.find("__complete "), std::string::npos);
  }
}

// Help, the version line and completion written where nothing can be
// written: the command fails.
TEST(CliOutput, AnOutputThatCannotTakeTheTextFailsTheCommand) {
  // One command line or more for each kind of text written to standard output: root help, command
  // help, the version line, the scripts and the answers to completion requests.
  for (V words : {V{}, V{"--help"}, V{"check", "-h"}, V{"help", "check"}, V{"version"},
                  V{"completion", "bash"}, V{"completion", "fish", "--no-descriptions"},
                  V{"__complete", "check", "--"}, V{"__completeNoDesc", ""}}) {
    SCOPED_TRACE(::testing::PrintToString(words));
    app::Arguments args;
    // The action returns 0, so the status 1 expected below cannot come from it.
    auto root = NewRootCommand(args, [](Command&, const std::vector<std::string>&) { return 0; });
    // Opening /dev/full works on Linux, but writing to it fails as on a full disk.
    FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    testing::MemStream err;
    // stdio buffers a short text such as the version line, and the failure shows only when the
    // buffer is flushed. Run must therefore flush and look at the result before it returns; the
    // fclose below comes too late to change the status.
    EXPECT_EQ(cmd::Run(*root, words, full, err.file()), 1);
    std::fclose(full);
    EXPECT_EQ(err.str(), "");

    // the same to a stream that takes it
    testing::MemStream out, err2;
    // A fresh tree, so that nothing the failed run may have left in the first one affects this
    // run.
    auto again = NewRootCommand(args, [](Command&, const std::vector<std::string>&) { return 0; });
    // The counterpart to the failing run: the same words succeed here, which shows that the status
    // 1 above came from the stream and not from the command line.
    EXPECT_EQ(cmd::Run(*again, words, out.file(), err2.file()), 0);
    EXPECT_NE(out.str(), "");
  }
}

}  // namespace
}  // namespace chanvet::cmd
