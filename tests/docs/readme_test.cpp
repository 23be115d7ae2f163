// The README's tables against the program: the options of `check` (names,
// letters, defaults) as the command tree declares them, and the environment
// variables as the manual page lists them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "cmd/completion.hpp"
#include "cmd/root.hpp"
#include "cmd/manpage.hpp"
#include "cmd/command.hpp"

namespace chanvet::cmd {
namespace {

// A missing file records a failure but does not stop here: the unopened stream yields an empty
// string, and each caller then stops at its own ASSERT for the table or heading it looks for.
std::string readme() {
  std::ifstream in(std::string(CHANVET_SOURCE_DIR) + "/README.md");
  EXPECT_TRUE(in) << "README.md missing";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The rows of the first table after the heading line `heading`, each as its
// cells with the blanks around them removed (header and rule rows left out).
std::vector<std::vector<std::string>> tableAfter(const std::string& text,
                                                 const std::string& heading) {
  std::vector<std::vector<std::string>> rows;
  // The line feeds on both sides make the heading fill a whole line, so a longer or deeper heading
  // containing the same words does not match.
  std::size_t at = text.find("\n" + heading + "\n");
  if (at == std::string::npos) return rows;
  // The 2 counts both line feeds of the search string, which puts pos at the start of the line
  // below the heading.
  std::size_t pos = at + heading.size() + 2;
  bool inTable = false;
  int seen = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    // rfind with position 0 only tests whether the line starts with the bar. Text between heading
    // and table is skipped, while the first such line after the table ends it.
    if (line.rfind("|", 0) != 0) {
      if (inTable) break;
      if (line.rfind("#", 0) == 0) break;  // the next section: no table here
      continue;
    }
    inTable = true;
    if (++seen <= 2) continue;  // header and rule
    std::vector<std::string> cells;
    std::size_t c = 1;
    while (c < line.size()) {
      // A cell ends at a blank followed by a bar. In "| a | b |" the search from 1 finds 3 and
      // gives "a", then the search from 5 finds 7 and gives "b"; c becomes 9, the line's length,
      // and the loop ends.
      std::size_t bar = line.find(" |", c);
      if (bar == std::string::npos) break;
      std::string cell = line.substr(c, bar - c);
      while (!cell.empty() && cell.front() == ' ') cell.erase(0, 1);
      cells.push_back(cell);
      c = bar + 2;
    }
    rows.push_back(cells);
  }
  return rows;
}

// "`-f`, `--file`" -> {"-f", "--file"}
std::vector<std::string> codeSpans(const std::string& cell) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  // Each round consumes a pair of backticks and goes on behind the closing one, so that one is
  // never taken as an opener. A backtick without a partner ends the scan.
  while ((pos = cell.find('`', pos)) != std::string::npos) {
    std::size_t end = cell.find('`', pos + 1);
    if (end == std::string::npos) break;
    out.push_back(cell.substr(pos + 1, end - pos - 1));
    pos = end + 1;
  }
  return out;
}

// One option in the form the README comparison needs. A zero shorthand means there is no short
// letter. The strings are copies, so they stay valid after the command tree is gone.
struct Declared {
  char shorthand;
  std::string typeWord;
  std::string defaultText;  // without the quotes help puts around strings
};

std::map<std::string, Declared> checkOptions() {
  app::Arguments args;
  auto root = NewRootCommand(args, [](Command&, const std::vector<std::string>&) { return 0; });
  Command* check = root->Child("check");
  // ASSERT macros need a function returning void, so this one records the failure and returns an
  // empty map below instead of dereferencing null.
  EXPECT_NE(check, nullptr);
  std::map<std::string, Declared> out;
  if (!check) return out;
  std::vector<Option*> opts = check->LocalOptions();
  for (Option* o : check->InheritedOptions()) opts.push_back(o);
  for (Option* o : opts) {
    std::string def = o->DefaultText;
    // The size test keeps a lone quote, which is both front and back, from being cut. A default of
    // "" in quotes becomes empty and so counts as no default later.
    if (def.size() >= 2 && def.front() == '"' && def.back() == '"')
      def = def.substr(1, def.size() - 2);
    out["--" + o->Name] = {o->Short, o->TypeWord(), def};
  }
  return out;
}

// Checks both directions: each README row must match a declared option, and afterwards each
// declared option must have had a row.
TEST(ReadmeOptions, TableMatchesTheCheckCommand) {
  auto rows = tableAfter(readme(), "### Options of `check`");
  ASSERT_FALSE(rows.empty()) << "no option table under \"### Options of `check`\"";
  auto declared = checkOptions();

  std::set<std::string> documented;
  for (const auto& row : rows) {
    ASSERT_GE(row.size(), 3u) << "short row in the option table";
    std::vector<std::string> names = codeSpans(row[0]);
    ASSERT_FALSE(names.empty()) << row[0];
    // The long name comes last in the cell, so a row with or without a short letter is keyed the
    // same way as the declared map, dashes included.
    std::string longName = names.back();
    SCOPED_TRACE(longName);
    EXPECT_TRUE(documented.insert(longName).second) << "listed twice";
    auto it = declared.find(longName);
    ASSERT_NE(it, declared.end()) << "the README lists an option check does not have";
    const Declared& d = it->second;

    std::string wantShort = d.shorthand ? std::string("-") + d.shorthand : "";
    // With three or more names the short one is left empty, and the size check below reports the
    // row.
    std::string gotShort = names.size() == 2 ? names[0] : "";
    EXPECT_EQ(gotShort, wantShort) << "short letter";
    EXPECT_LE(names.size(), 2u);

    // Only the first code span counts as the default; words outside backticks are not compared.
    std::vector<std::string> def = codeSpans(row[1]);
    std::string readmeDefault = def.empty() ? "" : def[0];
    if (d.defaultText.empty()) {
      // help leaves out zero, false and empty defaults; the README may spell them
      std::string zero = d.typeWord == "uint" ? "0" : d.typeWord.empty() ? "false" : "";
      EXPECT_TRUE(readmeDefault.empty() || readmeDefault == zero)
          << "README default \"" << readmeDefault << "\", none declared";
    } else {
      EXPECT_EQ(readmeDefault, d.defaultText) << "default";
    }
  }
  for (const auto& [name, d] : declared)
    EXPECT_TRUE(documented.count(name)) << name << " is missing from the README's option table";
}

TEST(ReadmeUsage, NamesEveryCommand) {
  std::string text = readme();
  std::size_t usage = text.find("\n## Usage\n");
  ASSERT_NE(usage, std::string::npos);
  std::size_t end = text.find("\n## ", usage + 1);
  // Subsections stay in the section, since "### " does not match the search for "## " at a line
  // start. If no section follows, end is npos and substr clamps the huge count to the end of the
  // text.
  std::string section = text.substr(usage, end - usage);
  app::Arguments args;
  auto root = NewRootCommand(args, [](Command&, const std::vector<std::string>&) { return 0; });
  for (const auto& c : root->Children()) {
    if (c->Hidden) continue;
    EXPECT_NE(section.find("chanvet " + c->Name), std::string::npos)
        << "the README's usage does not show \"chanvet " << c->Name << "\"";
  }
}

// Every variable of the README's environment table is in the manual page's
// ENVIRONMENT section, with the same default.
TEST(ReadmeEnvironment, ManPageListsTheSameVariables) {
  auto rows = tableAfter(readme(), "### Environment");
  ASSERT_FALSE(rows.empty()) << "no table under \"### Environment\"";
  app::Arguments args;
  auto root = NewRootCommand(args, [](Command&, const std::vector<std::string>&) { return 0; });
  std::string page = ManPage(*root, {"1.0", "2000-01-01"});
  std::size_t from = page.find("\n.SH ENVIRONMENT\n");
  ASSERT_NE(from, std::string::npos);
  std::size_t to = page.find("\n.SH ", from + 1);
  std::string env = page.substr(from, to - from);

  for (const auto& row : rows) {
    ASSERT_GE(row.size(), 2u);
    std::vector<std::string> names = codeSpans(row[0]);
    ASSERT_FALSE(names.empty()) << row[0];
    std::string joined;
    // Variables sharing a row must share one manual entry: spans A and B are looked up as the
    // single tag "A, B".
    for (const auto& n : names) joined += (joined.empty() ? "" : ", ") + n;
    SCOPED_TRACE(joined);
    // the man page escapes nothing in these names but "-", which they lack
    std::size_t entry = env.find("\\fB" + joined + "\\fR\n");
    ASSERT_NE(entry, std::string::npos) << "missing from the manual page";
    // The body stops at the next entry, or at the section's end for the last one, so a neighbour's
    // default cannot satisfy or break the check.
    std::size_t next = env.find("\n.TP\n", entry);
    std::string body = env.substr(entry, next == std::string::npos ? next : next - entry);
    std::vector<std::string> def = codeSpans(row[1]);
    // The full stop in the searched text ends the value, so a README default of 1 does not match
    // "Default 10."
    if (!def.empty())
      EXPECT_NE(body.find("Default " + def[0] + "."), std::string::npos)
          << "the manual page gives another default than " << def[0];
    else
      EXPECT_EQ(body.find("Default "), std::string::npos) << "the README gives no default";
  }
}

}  // namespace
}  // namespace chanvet::cmd
