// Shell completion: the candidates of the hidden request commands, and the
// bash script run for real against the built binary.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.hpp"
#include "support/program.hpp"

namespace chanvet::cmd {
namespace {

using testing::RunTree;
using V = std::vector<std::string>;

// Asks the command tree in-process for the candidates of the last word in `words`; an empty last
// word asks for everything that fits there. The request must end with status 0 and leave standard
// error empty, even when nothing matches.
std::string Complete(V words, bool desc = true) {
  // The request command goes in front of the words being completed. `words` is a copy, so the
  // caller's list stays as it was.
  words.insert(words.begin(), desc ? "__complete" : "__completeNoDesc");
  auto o = RunTree(words);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, "");
  return o.out;
}

// An answer has one candidate per line, a tab before its description, and then a closing line that
// starts with a colon: ":files" where a file name is expected, ":none" otherwise. The closing line
// is there even without candidates, so {"x"} gives just ":none".
TEST(CliCompletionRequest, Candidates) {
  struct Case {
    V words;
    std::string want;
  };
  // The words before the last one set the context. With {"check", "--ini", ""} the empty word is
  // the value of --ini and the answer is ":files"; with {"check", "--ini", "x.ini", ""} that value
  // is already taken and the answer is ":none".
  const Case cases[] = {
      {{"ch"}, "check\tCheck playlists\n:none\n"},
      {{""},
       "check\tCheck playlists\n"
       "completion\tGenerate the autocompletion script for the specified shell\n"
       "help\tHelp about any command\n"
       "lint\tFind mistakes in playlists\n"
       "version\tShow version\n:none\n"},
      {{"-v", "v"}, "version\tShow version\n:none\n"},
      {{"x"}, ":none\n"},
      {{"check", "--js"}, "--json\tprint results in JSON format in the end\n:none\n"},
      {{"check", "--r"},
       "--random\ttake this count of random playlists to check from ini-file\n"
       "--repeat\trepeat same check X times\n"
       "--retries\tprobe a channel again up to N times after a time-out, a reset connection or a "
       "429, 502, 503 or 504 answer\n:none\n"},
      {{"check", "-j"}, "-j\tprint results in JSON format in the end\n:none\n"},
      {{"--v"}, "--verbose\tenable additional output\n:none\n"},
      // a boolean already given is not offered again; a list is
      {{"check", "--json", "--j"}, ":none\n"},
      {{"check", "-jq", "--q"}, ":none\n"},
      {{"check", "-f", "a.m3u", "--fi"},
       "--file\tpath to a local playlist file (m3u/m3u8)\n:none\n"},
      {{"check", "-v", "--verb"}, ":none\n"},
      // values
      {{"check", "--ini", ""}, ":files\n"},
      {{"check", "-t", "ex"}, ":files\n"},
      {{"check", "--file=ex"}, ":files\n"},
      {{"check", "-f", "a", "-f", ""}, ":files\n"},
      {{"check", "--repeat", ""}, ":none\n"},
      {{"check", "--url", "ht"}, ":none\n"},
      {{
           "check",
           "--json=",
       },
       "false\ntrue\n:none\n"},
      {{"check", "--json=t"}, "true\n:none\n"},
      // after a value or a positional word of check nothing more is offered
      {{"check", "--ini", "x.ini", ""}, ":none\n"},
      {{"check", "--", "--j"}, ":none\n"},
      {{"completion", ""},
       "bash\tGenerate the autocompletion script for bash\n"
       "fish\tGenerate the autocompletion script for fish\n"
       "powershell\tGenerate the autocompletion script for powershell\n"
       "zsh\tGenerate the autocompletion script for zsh\n:none\n"},
      {{"completion", "bash", "--no"},
       "--no-descriptions\tdisable completion descriptions\n:none\n"},
      {{"help", "ve"}, "version\tShow version\n:none\n"},
      {{"help", "completion", "z"}, "zsh\tGenerate the autocompletion script for zsh\n:none\n"},
  };
  for (const auto& c : cases) {
    std::string shown;
    // The brackets keep an empty word visible in a failure message, as [].
    for (const auto& w : c.words) shown += "[" + w + "] ";
    EXPECT_EQ(Complete(c.words), c.want) << shown;
  }
  // Without descriptions the tab goes too, leaving the bare names; the closing line stays.
  EXPECT_EQ(Complete({"c"}, false), "check\ncompletion\n:none\n");
  EXPECT_EQ(Complete({"check", "--js"}, false), "--json\n:none\n");
}

// --- bash, for real

std::string Quote(const std::string& s) {
  // Inside single quotes bash takes every character literally, so only the quote itself needs
  // care: it closes the string, adds an escaped quote and opens the string again. For example, a'b
  // becomes 'a'\''b'.
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out.push_back(c);
  }
  return out + "'";
}

// Writes a bash script that loads the generated completion, sets the variables bash would set,
// calls the completion function and prints what it left in COMPREPLY. Each test gets its own
// temporary directory.
class CliBashCompletion : public ::testing::Test {
 protected:
  std::filesystem::path dir;

  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(CHANVET_BINARY))
        << "the chanvet program is not built: " << CHANVET_BINARY;
    // mkdtemp replaces the six X characters in place, so it needs a writable string and not a
    // constant.
    std::string tmpl = (std::filesystem::temp_directory_path() / "chanvet-bash-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    // `work` holds just the two files created below, so the file candidates are known exactly. The
    // script is written one level up, where it cannot appear among them.
    std::filesystem::create_directory(dir / "work");
    std::ofstream(dir / "work" / "mylist.ini") << "[a]\n";
    std::ofstream(dir / "work" / "tags.json") << "[]\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // COMPREPLY after calling the completion function with these COMP_WORDS.
  V Reply(const V& compWords, int cword, const std::string& extra = "",
          const std::string& scriptArgs = "") {
    // The directory of the built binary goes first in PATH, because both the script and the
    // completion function call `chanvet` by its bare name.
    std::string bin = std::filesystem::path(CHANVET_BINARY).parent_path().string();
    // Each step leaves with its own status, so a failure shows where it happened: 9 for the
    // directory, 8 for loading the completion, 7 for the function itself.
    std::string s = "cd " + Quote((dir / "work").string()) + " || exit 9\n";
    s += "PATH=" + Quote(bin) + ":\"$PATH\"\n";
    s += "source <(chanvet completion bash " + scriptArgs + ") || exit 8\n";
    s += "COMP_WORDS=(";
    // Each word is quoted separately, so an empty word is still an element of COMP_WORDS and the
    // indexes in `cword` stay right.
    for (const auto& w : compWords) s += Quote(w) + " ";
    // `extra` runs as plain shell text after the words are set and before the function is called,
    // which is where COMP_TYPE has to be set.
    s += ")\nCOMP_CWORD=" + std::to_string(cword) + "\n" + extra + "\n";
    s += "__chanvet_complete || exit 7\n";
    // printf would print one blank line for an empty array, so the count is tested first. That
    // test fails when there are no candidates, and the closing `exit 0` keeps this from becoming
    // the script's status.
    s += "((${#COMPREPLY[@]})) && printf '%s\\n' \"${COMPREPLY[@]}\"\nexit 0\n";
    std::ofstream(dir / "script.sh") << s;
    chanvet::testing::Program bash;
    // Without its startup files bash does not pick up settings or completions of the user who runs
    // the tests.
    bash.argv = {"bash", "--norc", "--noprofile", (dir / "script.sh").string()};
    const auto run = chanvet::testing::RunProgram(bash);
    EXPECT_EQ(run.status, 0) << run.Describe() << "\n" << s << run.err;
    const std::string& out = run.out;
    V lines;
    // Splits at line feeds without adding an empty entry after the last one: "a\nb\n" gives two
    // lines. If the last line has no line feed, substr stops at the end of the text and `at` is
    // moved there to end the loop.
    for (size_t at = 0; at < out.size();) {
      size_t nl = out.find('\n', at);
      lines.push_back(out.substr(at, nl - at));
      at = nl == std::string::npos ? out.size() : nl + 1;
    }
    return lines;
  }
};

// The second argument is the index of the word under the cursor, counted from the program name at
// 0.
TEST_F(CliBashCompletion, CompletesCommandsOptionsAndValues) {
  EXPECT_EQ(Reply({"chanvet", "ch"}, 1), V{"check"});
  EXPECT_EQ(Reply({"chanvet", "check", "--js"}, 2), V{"--json"});
  EXPECT_EQ(Reply({"chanvet", "-v", "ver"}, 2), V{"version"});
  EXPECT_EQ(Reply({"chanvet", ""}, 1), (V{"check", "completion", "help", "lint", "version"}));
  EXPECT_EQ(Reply({"chanvet", "completion", "p"}, 2), V{"powershell"});
  // Two different reasons give no candidates: --every takes a value that cannot be suggested, and
  // check offers nothing for an empty positional word.
  EXPECT_EQ(Reply({"chanvet", "check", "--every", ""}, 3), V{});
  EXPECT_EQ(Reply({"chanvet", "check", ""}, 2), V{});
  // file names for --ini, also in the "--ini=" form that bash splits at "="
  EXPECT_EQ(Reply({"chanvet", "check", "--ini", "my"}, 3), V{"mylist.ini"});
  // Here "=" is a word of its own, so the value is at index 4 and not 3.
  EXPECT_EQ(Reply({"chanvet", "check", "--ini", "=", "my"}, 4), V{"mylist.ini"});
  EXPECT_EQ(Reply({"chanvet", "check", "-t", "=", ""}, 4), (V{"mylist.ini", "tags.json"}));
  EXPECT_EQ(Reply({"chanvet", "check", "--json", "=", "f"}, 4), V{"false"});
  // the cursor after a blank: bash gives no empty last word here
  EXPECT_EQ(Reply({"chanvet", "check", "-f"}, 3), (V{"mylist.ini", "tags.json"}));
}

TEST_F(CliBashCompletion, DescriptionsOnlyInTheListing) {
  // COMP_TYPE 63 is the code of "?", which bash sets when it lists the candidates. Descriptions
  // then line up in a column: "completion" has 10 letters and two blanks after it, so "check" is
  // padded with seven.
  EXPECT_EQ(Reply({"chanvet", "c"}, 1, "COMP_TYPE=63"),
            (V{"check       (Check playlists)",
               "completion  (Generate the autocompletion script for the specified shell)"}));
  // a single candidate is inserted as it is
  EXPECT_EQ(Reply({"chanvet", "ch"}, 1, "COMP_TYPE=63"), V{"check"});
  // The switch belongs to the command that generates the script, so it changes what the loaded
  // function shows even in a listing.
  EXPECT_EQ(Reply({"chanvet", "c"}, 1, "COMP_TYPE=63", "--no-descriptions"),
            (V{"check", "completion"}));
}

}  // namespace
}  // namespace chanvet::cmd
