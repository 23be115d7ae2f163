// Files written whole or not at all, on a real file system.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_dir.hpp"
#include "utils/atomic_file.hpp"

namespace {

namespace fs = std::filesystem;
using chanvet::testing::TempDir;
using chanvet::utils::AtomicFile;

// Exercises the life of an AtomicFile: Open, then data through Write or through Buffer and
// Flushed, then Commit, which puts the result in place of the target. Open and Commit return an
// error that tests false on success. Each test works in its own temporary folder, so reading the
// target and counting the folder's entries shows what was replaced and whether a temporary file is
// left.
std::string readFile(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The default-built iterator marks the end. Folders count as entries too, but their contents do
// not.
std::size_t filesIn(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), {}));
}

TEST(AtomicFile, ReplacesTheTargetOnlyAtCommit) {
  TempDir dir;
  const std::string path = dir.write("out.txt", "old\n");
  AtomicFile f;
  ASSERT_FALSE(f.Open(path));
  f.Write("new ");
  // pieces around and above the buffer size go out in order
  const std::string big(200000, 'x');
  f.Write(big);
  f.Write(" end\n");
  EXPECT_EQ(readFile(path), "old\n") << "replaced before Commit";
  // The target and the temporary file: the latter lies in the same folder, which keeps the final
  // rename within one file system.
  EXPECT_EQ(filesIn(dir.path()), 2u);
  ASSERT_FALSE(f.Commit());
  EXPECT_EQ(readFile(path), "new " + big + " end\n");
  EXPECT_EQ(filesIn(dir.path()), 1u) << "the temporary file is left";
}

TEST(AtomicFile, BuildsInTheBufferToo) {
  TempDir dir;
  const std::string path = dir.file("rows.csv");
  AtomicFile f;
  ASSERT_FALSE(f.Open(path));
  std::string want;
  for (int i = 0; i < 20000; ++i) {
    const std::string row = "row " + std::to_string(i) + "\r\n";
    // Rows are appended straight to the buffer, and Flushed is called after each one so that it
    // can be emptied as it fills. The rows come to 208890 bytes in all.
    f.Buffer().append(row);
    f.Flushed();
    want += row;
  }
  ASSERT_FALSE(f.Commit());
  EXPECT_EQ(readFile(path), want);
}

// Leaving the scope without Commit destroys the object, which must remove its temporary file.
TEST(AtomicFile, GivenUpLeavesTheTargetAndNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.write("out.txt", "old\n");
  {
    AtomicFile f;
    ASSERT_FALSE(f.Open(path));
    f.Write("never committed");
  }
  EXPECT_EQ(readFile(path), "old\n");
  EXPECT_EQ(filesIn(dir.path()), 1u);
}

TEST(AtomicFile, ANewFileGetsTheUsualPermissions) {
  TempDir dir;
  // The umask belongs to the whole process, so it is fixed for the test and then put back. With
  // 022 the usual 0666 becomes 0644.
  const mode_t old = ::umask(022);
  AtomicFile f;
  ASSERT_FALSE(f.Open(dir.file("new.txt")));
  ASSERT_FALSE(f.Commit());
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST(AtomicFile, FailuresNameTheTarget) {
  TempDir dir;
  AtomicFile f;
  const auto missing = f.Open(dir.file("no/such/dir/out.txt"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->Message,
            "create " + dir.file("no/such/dir/out.txt") + ": No such file or directory");
  // a folder stands where the file should go: the rename fails, the folder stays
  fs::create_directory(dir.path() / "taken");
  // The same object is opened again after a failed Open. The folder in the way does not stop Open;
  // the error comes only at Commit.
  ASSERT_FALSE(f.Open(dir.file("taken")));
  f.Write("x");
  const auto taken = f.Commit();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->Message, "rename " + dir.file("taken") + ": Is a directory");
  EXPECT_TRUE(fs::is_directory(dir.path() / "taken"));
  EXPECT_EQ(filesIn(dir.path()), 1u);
}

}  // namespace
