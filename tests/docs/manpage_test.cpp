// The manual page made from the command tree: its markup escapes and the
// commands and options it must show.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/app.hpp"
#include "cmd/completion.hpp"
#include "cmd/root.hpp"
#include "cmd/manpage.hpp"
#include "cmd/command.hpp"
#include "lint/lint.hpp"

namespace chanvet::cmd {
namespace {

// A name as the page writes it: minus signs escaped.
std::string esc(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

TEST(ManPageText, Markup) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"", ""},
      {"plain words", "plain words\n"},
      {"plain words\n", "plain words\n"},
      // minus signs stay minus signs, backslashes print
      {"--file a-b", "\\-\\-file a\\-b\n"},
      {"C:\\dir", "C:\\edir\n"},
      // a leading dot or quote would be read as a request
      {".hidden\n'quoted", "\\&.hidden\n\\&'quoted\n"},
      {"a.b 'c'", "a.b 'c'\n"},
      // blank lines break paragraphs; none is left at the end
      {"one\n\ntwo\n\n", "one\n.PP\ntwo\n"},
      // tab-led lines are a literal block, closed before the next paragraph
      {"Run:\n\n\tsource x\n\tdone\n\nThen.",
       "Run:\n.PP\n.RS 4\n.nf\nsource x\ndone\n.fi\n.RE\n.PP\nThen.\n"},
      {"\tonly code\n", ".RS 4\n.nf\nonly code\n.fi\n.RE\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(RoffText(c.in), c.want) << "input: " << c.in;
}

class ManPageOfTree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = NewRootCommand(args_, [](Command&, const std::vector<std::string>&) { return 0; });
    page_ = ManPage(*root_, {"9.8.7", "2001-02-03"});
  }
  // The text of section `name` (".SH name" up to the next ".SH").
  std::string section(const std::string& name) const {
    std::size_t from = page_.find("\n.SH " + name + "\n");
    if (from == std::string::npos) return {};
    std::size_t to = page_.find("\n.SH ", from + 1);
    return page_.substr(from, to == std::string::npos ? to : to + 1 - from);
  }
  app::Arguments args_;
  std::unique_ptr<Command> root_;
  std::string page_;
};

// The lint command's section names every rule with its severity, and the
// synopsis shows what it reads.
TEST_F(ManPageOfTree, LintListsEveryRule) {
  std::string commands = section("COMMANDS");
  EXPECT_NE(commands.find(".SS \"chanvet lint FILE|URL|\\-...\""), std::string::npos) << commands;
  for (const lint::Rule& r : lint::Rules())
    EXPECT_NE(commands.find(esc(std::string(r.Id)) + " (" +
                            std::string(lint::SeverityName(r.Level)) + ")"),
              std::string::npos)
        << r.Id;
  EXPECT_NE(section("SYNOPSIS").find("lint"), std::string::npos);
}

TEST_F(ManPageOfTree, HeaderAndSections) {
  EXPECT_EQ(page_.find(".TH CHANVET 1 \"2001-02-03\" \"chanvet 9.8.7\""), page_.find(".TH"));
  std::size_t last = 0;
  for (const char* name : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "OPTIONS", "OUTPUT",
                           "FILES", "ENVIRONMENT", "EXIT STATUS", "EXAMPLES", "SEE ALSO"}) {
    std::size_t at = page_.find("\n.SH " + std::string(name) + "\n");
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_GT(at, last) << name << " out of order";
    last = at;
  }
  EXPECT_NE(section("NAME").find("chanvet \\- "), std::string::npos);
}

// Each visible command has its subsection with its description, and each of
// its options its entry with the help text; the help option, common to all,
// comes once under OPTIONS with --verbose.
TEST_F(ManPageOfTree, EveryCommandAndOption) {
  std::string commands = section("COMMANDS");
  std::string synopsis = section("SYNOPSIS");
  std::function<void(Command&)> visit = [&](Command& c) {
    for (const auto& child : c.Children()) {
      SCOPED_TRACE(child->Path());
      if (child->Hidden) {
        EXPECT_EQ(page_.find(child->Name), std::string::npos) << "a hidden command is shown";
        continue;
      }
      std::size_t at = commands.find(".SS \"" + child->Path());
      ASSERT_NE(at, std::string::npos) << "no subsection";
      std::size_t next = commands.find("\n.SS ", at + 1);
      std::string sub = commands.substr(at, next == std::string::npos ? next : next - at);
      std::string desc = child->Description.empty() ? child->Summary : child->Description;
      std::string firstLine = desc.substr(0, desc.find('\n'));
      EXPECT_NE(sub.find(RoffText(firstLine)), std::string::npos) << "description";
      if (child->Action && child->Children().empty()) {
        EXPECT_NE(synopsis.find("\\fB" + child->Path() + "\\fR"), std::string::npos)
            << "not in the synopsis";
      }
      for (Option* o : child->LocalOptions()) {
        if (o->Name == "help") continue;
        SCOPED_TRACE(o->Name);
        std::string tag = "\\fB\\-\\-" + esc(o->Name) + "\\fR";
        std::size_t entry = sub.find(tag);
        ASSERT_NE(entry, std::string::npos) << "option missing";
        std::string body = RoffText(o->Usage);
        body.pop_back();  // the line break; a default may follow
        EXPECT_NE(sub.find(body, entry), std::string::npos) << "help text missing";
        if (!o->DefaultText.empty()) {
          EXPECT_NE(sub.find("(default " + o->DefaultText + ")", entry), std::string::npos);
        }
        if (o->Short) {
          EXPECT_NE(sub.find(std::string("\\fB\\-") + o->Short + "\\fR, " + tag),
                    std::string::npos);
        }
      }
      visit(*child);
    }
  };
  visit(*root_);

  std::string options = section("OPTIONS");
  for (Option* o : root_->LocalOptions()) {
    EXPECT_NE(options.find("\\fB\\-\\-" + esc(o->Name) + "\\fR"), std::string::npos) << o->Name;
    EXPECT_NE(options.find(RoffText(o->Usage)), std::string::npos) << o->Name;
  }
}

}  // namespace
}  // namespace chanvet::cmd
