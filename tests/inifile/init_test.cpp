// Loading the registry file: records, warnings, log lines and failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <string>
#include <unistd.h>
#include <vector>

#include "inifile/inifile.hpp"
#include "inifile/inifile_internal.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"

using chanvet::inifile::Init;
using chanvet::inifile::Section;
using chanvet::inifile::detail::getName;
using chanvet::inifile::detail::getValue;
using chanvet::playlist::Playlist;
using chanvet::testing::LogCapture;
using chanvet::testing::TempDir;

namespace {

// Each test gets its own directory and a log capture that is already running when its body starts,
// so the tests can compare the complete log of a load.
class IniInit : public ::testing::Test {
 protected:
  TempDir dir;
  LogCapture log{LogCapture::LineFeed::Keep};

  // Loads `content` from a file and expects success.
  std::unordered_map<std::string, Playlist> load(const std::string& content,
                                                 const std::string& name = "playlists.ini") {
    // Writes the text, loads it and copies the records into a plain map, which callers can compare
    // with == and keep after the Init result is gone. The checks are EXPECT because ASSERT can't
    // be used in a function that returns a value. After a failed load the map comes back empty.
    std::string path = dir.write(name, content);
    auto [ini, err] = Init(path);
    EXPECT_FALSE(err) << err->Message;
    EXPECT_TRUE(ini.File);
    EXPECT_TRUE(ini.Lists);
    std::unordered_map<std::string, Playlist> lists;
    if (ini.Lists)
      for (const auto& [code, pls] : *ini.Lists) lists.emplace(code, pls);
    return lists;
  }
};

TEST_F(IniInit, RecordsFromSections) {
  // "owner" stands before any header and so lands in the default section. "other" is a key no
  // record uses; the full log comparison at the end shows that it causes no warning.
  std::string path = dir.write("playlists.ini",
                               "; registry\n"
                               "owner = me\n"
                               "[news]\n"
                               "name = \" News HD \"\n"
                               "desc = \t Daily news \t\n"
                               "src  = -f\n"
                               "pls  = examples/news.m3u\n"
                               "other = ignored\n"
                               "[sport]\n"
                               "pls = `http://h/s.m3u#frag`\n"
                               "[movies]\n"
                               "pls = http://h/m.m3u#frag\n");
  auto [ini, err] = Init(path);
  ASSERT_FALSE(err) << err->Message;
  ASSERT_TRUE(ini.Lists);
  const auto& lists = *ini.Lists;
  ASSERT_EQ(lists.size(), 3u);

  Playlist news;
  news.Code = "news";
  news.Name = "News HD";  // quotes stripped by the reader, blanks by the trim
  news.Description = "Daily news";
  news.Url = "examples/news.m3u";
  news.Source = "-f";
  EXPECT_EQ(lists.at("news"), news);
  EXPECT_FALSE(lists.at("news").IsOnline);
  EXPECT_FALSE(lists.at("news").Attributes);
  EXPECT_FALSE(lists.at("news").Groups);
  EXPECT_FALSE(lists.at("news").Channels);

  const Playlist& sport = lists.at("sport");
  // Without a "name" key the name is built from the code: "sport" gives "Playlist #sport".
  EXPECT_EQ(sport.Name, "Playlist #sport");
  EXPECT_EQ(sport.Description, "");
  EXPECT_EQ(sport.Source, "");
  EXPECT_EQ(sport.Url, "http://h/s.m3u#frag");
  EXPECT_EQ(lists.at("movies").Url, "http://h/m.m3u");

  // the parsed document is part of the result, default section first
  ASSERT_EQ(ini.File->Sections.size(), 4u);
  EXPECT_EQ(ini.File->Sections[0].Name, "DEFAULT");
  EXPECT_EQ(getValue("owner", ini.File->Sections[0]), "me");

  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{"Loading playlists from ini-file: " + path + "\n",
                                      "Loaded 3 playlists\n"}));
}

TEST_F(IniInit, BadPlsWarnsAndSkips) {
  // Four ways to have no usable pls: an empty value, quoted blanks, no key at all, and a value
  // that is only a comment. One good section after them shows that a skip doesn't stop the load.
  std::string path = dir.write("playlists.ini",
                               "[empty]\npls =\n"
                               "[blanks]\npls = \"  \t \"\n"
                               "[missing]\nname = x\n"
                               "[comment]\npls = # nothing\n"
                               "[good]\npls = \" http://h/x \"\n");
  auto [ini, err] = Init(path);
  ASSERT_FALSE(err);
  ASSERT_EQ(ini.Lists->size(), 1u);
  // the trimmed value decides, the stored Url keeps the blanks inside the quotes
  EXPECT_EQ(ini.Lists->at("good").Url, " http://h/x ");
  // The warnings come in the order of the sections in the file, and the final count covers only
  // the lists that were kept.
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{"Loading playlists from ini-file: " + path + "\n",
                                      "Warning: playlist [empty] has incorrect 'pls', skipping\n",
                                      "Warning: playlist [blanks] has incorrect 'pls', skipping\n",
                                      "Warning: playlist [missing] has incorrect 'pls', skipping\n",
                                      "Warning: playlist [comment] has incorrect 'pls', skipping\n",
                                      "Loaded 1 playlists\n"}));
}

TEST_F(IniInit, OnlyDefaultSectionGivesNoPlaylists) {
  // Keys before any header, keys under an explicit [DEFAULT] and an empty file.
  for (const std::string content : {"pls = http://h/x\n", "[DEFAULT]\npls = http://h/x\n", ""}) {
    SCOPED_TRACE(content);
    // The capture lives as long as the test, so without this the second round would see four
    // lines, not two.
    log.Clear();
    EXPECT_TRUE(load(content).empty());
    ASSERT_EQ(log.Lines().size(), 2u);
    // Exactly two lines also means that the default section is passed over without a "pls"
    // warning.
    EXPECT_EQ(log.Lines()[1], "Loaded 0 playlists\n");
  }
  // a section called "default" is an ordinary one
  EXPECT_EQ(load("[default]\npls = http://h/x\n").count("default"), 1u);
}

TEST_F(IniInit, RepeatedHeadersMergeAndCodesKeepBlanks) {
  // Five headers give four lists. The second [a] adds desc, replaces pls and leaves the name from
  // the first. Codes are not trimmed or case-folded, so " c " and "C" are separate entries.
  auto lists = load(
      "[a]\nname = first\npls = http://h/1\n"
      "[b]\npls = http://h/b\n"
      "[a]\ndesc = d\npls = http://h/2\n"
      "[ c ]\npls = http://h/c\n"
      "[C]\npls = http://h/C\n");
  ASSERT_EQ(lists.size(), 4u);
  EXPECT_EQ(lists.at("a").Name, "first");
  EXPECT_EQ(lists.at("a").Description, "d");
  EXPECT_EQ(lists.at("a").Url, "http://h/2");
  EXPECT_EQ(lists.count("c"), 0u);
  EXPECT_EQ(lists.at(" c ").Code, " c ");
  EXPECT_EQ(lists.at("C").Url, "http://h/C");
}

TEST_F(IniInit, ContinuationAndCrlf) {
  // A backslash at the end of a line joins the next one without its indentation: "Long \" and "
  // name" become "Long name", with the blank before the backslash kept.
  const std::string lf =
      "[x]\n"
      "name = Long \\\n"
      "   name\n"
      "pls = http://h/\\\n"
      "  list.m3u  \n"
      "src = remote ; comment\n"
      "[y]\r\n"  // a stray CRLF line in an LF file changes nothing
      "pls: 'http://h/y'\n";
  std::string crlf;
  for (char ch : lf) {
    // Adds '\r' only where the line feed has none yet, so the stray "[y]\r\n" doesn't turn into
    // "\r\r\n".
    if (ch == '\n' && (crlf.empty() || crlf.back() != '\r')) crlf += '\r';
    crlf += ch;
  }
  auto a = load(lf, "lf.ini");
  auto b = load(crlf, "crlf.ini");
  EXPECT_EQ(a, b);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a.at("x").Name, "Long name");
  EXPECT_EQ(a.at("x").Url, "http://h/list.m3u");
  EXPECT_EQ(a.at("x").Source, "remote");
  EXPECT_EQ(a.at("y").Url, "http://h/y");
}

TEST_F(IniInit, SyntaxErrorLoadsNothing) {
  // [a] is complete before the bad line in [b], yet it must not be returned: a syntax error fails
  // the whole file.
  std::string path =
      dir.write("playlists.ini", "[a]\npls = http://h/a\n[b]\nflag\npls = http://h/b\n");
  auto [ini, err] = Init(path);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message, "key-value delimiter not found: flag\n");
  EXPECT_FALSE(ini.File);
  EXPECT_FALSE(ini.Lists);
  // Even the "Loading playlists" line is absent, so it is logged only once the file has parsed.
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(IniInit, FileSystemFailures) {
  std::string missing = dir.file("nope.ini");
  auto [ini, err] = Init(missing);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Message, "stat " + missing + ": No such file or directory");
  EXPECT_FALSE(ini.Lists);

  // a directory passes the status query and fails in the read
  auto [dini, derr] = Init(dir.path().string());
  ASSERT_TRUE(derr);
  EXPECT_EQ(derr->Message, "read " + dir.path().string() + ": Is a directory");
  EXPECT_FALSE(dini.Lists);

  // The length is given because the text starts with a NUL byte. Without it the string would be
  // empty, and an empty file loads without error.
  std::string binary = dir.write("garbage.ini", std::string("\x00\xff\xfe[\x01\x02", 6));
  auto [bini, berr] = Init(binary);
  ASSERT_TRUE(berr);
  // Compares the start only, as the rest of the message depends on the raw bytes.
  EXPECT_EQ(berr->Message.rfind("key-value delimiter not found: ", 0), 0u);

  if (geteuid() != 0) {  // root reads anything
    std::string locked = dir.write("locked.ini", "[a]\npls=x\n");
    // Taking the permissions off the file leaves its status readable, so the failure comes from
    // "open", not "stat".
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    auto [lini, lerr] = Init(locked);
    ASSERT_TRUE(lerr);
    EXPECT_EQ(lerr->Message, "open " + locked + ": Permission denied");
  }
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(IniInit, PathIsExpanded) {
  dir.write("rel.ini", "[r]\npls = http://h/r\n");
  char* cwd = getcwd(nullptr, 0);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // No "sub" directory is created, so the ".." has to be resolved in the path text before the file
  // system sees it.
  auto [ini, err] = Init("./sub/../rel.ini");
  // The working directory belongs to the whole process, so it is put back before any check on the
  // result can end the test.
  ASSERT_EQ(chdir(cwd), 0);
  std::free(cwd);
  ASSERT_FALSE(err) << err->Message;
  EXPECT_EQ(ini.Lists->size(), 1u);
  ASSERT_FALSE(log.Lines().empty());
  EXPECT_EQ(log.Lines()[0], "Loading playlists from ini-file: " + dir.file("rel.ini") + "\n");
}

// Under a scheduler HOME may be unset: a path without "~" still loads.
TEST_F(IniInit, NoHomeNeededWithoutTilde) {
  std::string path = dir.write("playlists.ini", "[a]\npls = http://h/a\n");
  const char* home = std::getenv("HOME");
  // Copied because the pointer from getenv may not outlive the unsetenv below.
  std::optional<std::string> saved = home ? std::optional<std::string>(home) : std::nullopt;
  unsetenv("HOME");
  auto [ini, err] = Init(path);
  // Restored before the ASSERT, which would otherwise leave later tests without HOME.
  if (saved) setenv("HOME", saved->c_str(), 1);
  ASSERT_FALSE(err) << err->Message;
  EXPECT_EQ(ini.Lists->size(), 1u);
}

// The registry goes through its codes as a hash map of them does, which is
// the order a whole-registry selection has always checked them in.
TEST_F(IniInit, IteratesAsAHashMapOfItsCodes) {
  std::string text = "owner = me\n[no-pls]\nname = x\n";
  std::unordered_map<std::string, int> codes;
  for (int i = 0; i < 500; ++i) {
    // Mixes the order without repeats: i = 1 gives p919, i = 2 gives p838. 7919 and 1000 share no
    // factor, so the 500 codes differ.
    const std::string code = "p" + std::to_string(i * 7919 % 1000);
    text += "[" + code + "]\npls = http://h/" + code + "\n";
    // Filled in file order and without a reserve, since the iteration order of a hash map can
    // depend on both insertion order and growth.
    codes.insert_or_assign(code, i);
  }
  auto [ini, err] = Init(dir.write("order.ini", text));
  ASSERT_FALSE(err) << err->Message;
  std::vector<std::string> want, got;
  for (const auto& [code, i] : codes) want.push_back(code);
  for (const auto& [code, pls] : *ini.Lists) {
    got.push_back(code);
    EXPECT_EQ(pls.Code, code);
    EXPECT_EQ(pls.Url, "http://h/" + code);
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(ini.Lists->size(), codes.size());
  EXPECT_EQ(ini.Lists->find("no-pls"), ini.Lists->end());
  EXPECT_EQ(ini.Lists->find("DEFAULT"), ini.Lists->end());
  EXPECT_THROW(ini.Lists->at("absent"), std::out_of_range);
}

TEST(IniValues, GetValueTrimsExactlyNewlineTabBlank) {
  // "name" has to stay the last key, because the test changes it later through Keys.back().
  Section s{"sec", {{"a", "\n\t a b \t\n"}, {"b", "\r x \r"}, {"c", " \t\n"}, {"name", " \n"}}};
  EXPECT_EQ(getValue("a", s), "a b");
  EXPECT_EQ(getValue("b", s), "\r x \r");
  EXPECT_EQ(getValue("c", s), "");
  EXPECT_EQ(getValue("absent", s), "");
  // A name of blanks only counts as missing, so the one built from the section is used.
  EXPECT_EQ(getName(s), "Playlist #sec");
  s.Keys.back().second = "\tShown\n";
  EXPECT_EQ(getName(s), "Shown");
  // find returns the stored value untrimmed, matches keys by exact case and gives null for an
  // unknown key.
  ASSERT_TRUE(s.find("b"));
  EXPECT_EQ(*s.find("b"), "\r x \r");
  EXPECT_EQ(s.find("B"), nullptr);
}

}  // namespace

// The bundled example registry loads whole.
TEST(IniExample, BundledRegistryLoads) {
  LogCapture log{LogCapture::LineFeed::Keep};
  auto [ini, err] = Init(std::string(CHANVET_SOURCE_DIR) + "/examples/playlists.ini");
  ASSERT_FALSE(err) << err->Message;
  const auto& lists = *ini.Lists;
  ASSERT_EQ(lists.size(), 3u);
  EXPECT_EQ(lists.at("sample").Source, "-f");
  // A relative path is stored as written, not resolved against the registry's directory.
  EXPECT_EQ(lists.at("sample").Url, "examples/sample.m3u");
  EXPECT_EQ(lists.at("sample-copy").Name, "Playlist #sample-copy");
  // The value must arrive with both comment characters, ';' and '#', still in it.
  EXPECT_EQ(lists.at("remote").Url, "http://127.0.0.1:9/lists/tv.m3u?region=eu;hd=1#main");
  EXPECT_EQ(log.Lines().back(), "Loaded 3 playlists\n");
}
