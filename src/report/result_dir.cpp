// The result folder before a run: what an earlier run left that this one
// would not replace, and the temporary files of runs that were killed.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "logger/output.hpp"
#include "report/result_files.hpp"
#include "utils/utils.hpp"

namespace chanvet::report {
namespace {

// Digits only, at least one, and at most `max`.
bool parseNumber(std::string_view s, long max, long& value) {
  if (s.empty()) return false;
  long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const int d = c - '0';
    if (v > (max - d) / 10) return false;
    v = v * 10 + d;
  }
  value = v;
  return true;
}

// Whether a process of that id runs (one of another user's answers EPERM).
bool processRuns(long pid) {
  if (pid == static_cast<long>(::getpid())) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// A regular file, or a symbolic link (removed itself, never what it names).
bool removable(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) || S_ISLNK(st.st_mode);
}

}  // namespace

bool IsResultTempName(std::string_view name, long& pid) {
  if (!name.starts_with('.')) return false;
  name.remove_prefix(1);
  for (std::string_view result : kResultNames) {
    if (!name.starts_with(result)) continue;
    std::string_view rest = name.substr(result.size());
    if (!rest.starts_with(".tmp-")) continue;
    rest.remove_prefix(5);
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return false;
    long p = 0, n = 0;
    if (!parseNumber(rest.substr(0, dash), INT_MAX, p) || p == 0) return false;
    if (!parseNumber(rest.substr(dash + 1), LONG_MAX, n)) return false;
    pid = p;
    return true;
  }
  return false;
}

bool TidyResultDir(const ResultFiles& files, FILE* err) {
  bool ok = true;
  const std::string& dir = files.Dir;
  for (std::string_view name : kResultNames) {
    const bool written = name != "changes.csv" || files.Against != nullptr;
    if (written) continue;
    const std::string path = dir + "/" + std::string(name);
    if (!removable(path)) continue;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      logger::WriteAndFlush(err, "Error: cannot write the result files: " +
                                     utils::OsError("remove", path, errno) + "\n");
      ok = false;
    }
  }

  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return ok;
  std::vector<std::string> stale;
  while (const dirent* e = ::readdir(d)) {
    long pid = 0;
    if (IsResultTempName(e->d_name, pid) && !processRuns(pid)) stale.emplace_back(e->d_name);
  }
  ::closedir(d);
  for (const std::string& name : stale) {
    const std::string path = dir + "/" + name;
    if (!removable(path)) continue;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      logger::WriteAndFlush(err, "Warning: cannot remove a stale temporary file: " +
                                     utils::OsError("remove", path, errno) + "\n");
  }
  return ok;
}

}  // namespace chanvet::report
