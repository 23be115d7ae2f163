// Runs every cases/NAME.case against the built program: one test per file,
// named after it. The format is described in cases/README.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "case_file.hpp"
#include "support/canned_server.hpp"
#include "support/program.hpp"
#include "support/sockets.hpp"
#include "support/temp_dir.hpp"

namespace chanvet::e2e {
namespace {

namespace fs = std::filesystem;

// Lists the case files of one directory and makes each a parameterised test. A test reads its
// case, readies a canned server, a scratch directory and an environment, runs the program there,
// then compares stdout, stderr, exit status and the targets asked for. Ports and directory are
// known only at run time, so they travel in a Values that is filled before the first Expand of the
// case's texts. A separate plain test checks the listing itself.
const fs::path kCaseDir = fs::path(CHANVET_SOURCE_DIR) / "tests" / "e2e" / "cases";

struct CaseRef {
  std::string name;  // a test name: the file name without ".case"
  std::string path;
};

// gtest finds this by argument-dependent lookup, so it must stay in CaseRef's namespace; without
// it a parameter is printed as raw bytes.
void PrintTo(const CaseRef& c, std::ostream* os) { *os << c.path; }

// A missing directory sets ec instead of throwing and gives an empty list, which
// AreThereAndNamedForTests reports.
std::vector<CaseRef> FindCases() {
  std::vector<CaseRef> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(kCaseDir, ec)) {
    if (e.path().extension() == ".case")
      out.push_back({e.path().stem().string(), e.path().string()});
  }
  // Directory iteration has no specified order; sorting keeps the order of the tests stable.
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

bool IsTestName(const std::string& s) {
  // all_of is true for an empty string, hence the separate test.
  return !s.empty() && std::all_of(s.begin(), s.end(),
                                   [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

class Case : public ::testing::TestWithParam<CaseRef> {};

TEST_P(Case, Run) {
  const CaseRef& ref = GetParam();
  std::string error;
  const auto c = ReadCase(ref.path, ref.name, error);
  ASSERT_TRUE(c.has_value()) << error;

  testing::TempDir dir;
  Values v;
  v.dir = dir.path().string();
  v.refused = testing::refusedPort();
  testing::CannedServer server;
  v.port = server.Port();
  std::set<std::string> answered;
  for (const auto& [target, bytes] : c->replies) {
    server.Answer(Expand(target, v), Expand(bytes, v));
    answered.insert(Expand(target, v));
  }

  for (const auto& [name, content] : c->files) {
    const std::string file = Expand(name, v);
    // A file name may hold directories: "sub/a.m3u" needs "sub" made first.
    fs::create_directories((dir.path() / file).parent_path());
    dir.write(file, Expand(content, v));
  }
  std::map<std::string, std::string> env;
  for (const auto& [name, value] : c->env) env[name] = Expand(value, v);
  // Expansion comes before splitting, so expanded values are subject to word splitting and quoting
  // too.
  const auto words = SplitWords(Expand(c->command, v));
  ASSERT_TRUE(words.has_value()) << ref.path << ": unbalanced quote in [command]";

  const auto r = testing::RunChanvet(*words, v.dir, env);
  ASSERT_TRUE(r.failure.empty()) << r.Describe();

  const std::string values = "(this run: %PORT=" + std::to_string(v.port) +
                             " %REFUSED=" + std::to_string(v.refused) + " %DIR=" + v.dir + ")";
  // Only the actual output is masked, so a case must state its expected text in masked form.
  const std::string out = Mask(r.out), err = Mask(r.err);
  // ADD_FAILURE does not return, so stderr, exit status and targets are still checked after a
  // difference here.
  if (const std::string d = Compare(Expand(c->out, v), out); !d.empty()) {
    ADD_FAILURE() << ref.path << ": stdout differs (- expected, + actual) " << values << "\n"
                  << d << "--- the actual stdout, as case text:\n"
                  << Unexpand(out, v);
  }
  if (const std::string d = Compare(Expand(c->err, v), err); !d.empty()) {
    ADD_FAILURE() << ref.path << ": stderr differs (- expected, + actual) " << values << "\n"
                  << d << "--- the actual stderr, as case text:\n"
                  << Unexpand(err, v);
  }
  EXPECT_TRUE(r.Exited() && r.status == c->exit)
      << ref.path << ": expected exit status " << c->exit << ", got: " << r.Describe();

  // A set, so a target asked for repeatedly is reported once.
  std::set<std::string> unknown;
  for (const auto& t : server.Targets())
    if (answered.count(t) == 0) unknown.insert(t);
  for (const auto& t : unknown)
    ADD_FAILURE() << ref.path << ": the program asked for " << t << ", which has no [reply]";
}

INSTANTIATE_TEST_SUITE_P(, Case, ::testing::ValuesIn(FindCases()),
                         [](const ::testing::TestParamInfo<CaseRef>& info) {
                           std::string name = info.param.name;
                           // gtest accepts only letters, digits and '_' here: "no-group" would
                           // become "no_group".
                           for (char& ch : name)
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

// A case whose file name cannot be a test name would be lost.
TEST(CaseFiles, AreThereAndNamedForTests) {
  const auto cases = FindCases();
  EXPECT_FALSE(cases.empty()) << "no case files in " << kCaseDir;
  for (const auto& c : cases) {
    EXPECT_TRUE(IsTestName(c.name)) << c.path << ": use letters, digits and '_' in a case name";
  }
}

}  // namespace
}  // namespace chanvet::e2e
