/*
 * Works out how many CPUs the process may use, as the smaller of the affinity count and the
 * tightest cgroup quota. UsableCpuCount asks affinityCount and CgroupCpuLimit; the latter reads
 * two proc files, has CpuCgroupDirs turn their text into directories, and reads the quota in each.
 * The parsers keep no state, and text they cannot read gives no value or no directory, so a failed
 * lookup means no limit instead of an error.
 */
#include "http/probe/cpus.hpp"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <thread>

namespace chanvet::http {
namespace {

// The files read here are a few lines; mountinfo may hold some thousands of
// mounts. Past this the rest is not read.
constexpr std::size_t kMaxSystemFile = std::size_t{4} << 20;

std::string readSystemFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string out;
  char buf[4096];
  // A file that cannot be opened skips the loop and yields an empty string, which the parsers take
  // as no quota. The last read may be short, so gcount says how much of the buffer to keep.
  while (in && out.size() < kMaxSystemFile) {
    in.read(buf, sizeof buf);
    out.append(buf, static_cast<std::size_t>(in.gcount()));
  }
  return out;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t at = s.find(sep);
    out.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return out;
    s.remove_prefix(at + 1);
  }
}

std::string_view trimEnd(std::string_view s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  return s;
}

std::optional<long long> parseInt(std::string_view s) {
  long long v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character that is no digit, so the end is checked too: "12x"
  // gives nothing, while "-1" gives -1.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Whether the comma-separated list holds `name` ("rw,cpu,cpuacct" holds "cpu").
bool listHas(std::string_view list, std::string_view name) {
  for (std::string_view item : split(list, ','))
    if (item == name) return true;
  return false;
}

// mountinfo writes a blank, a tab, a line end and a backslash as \ooo.
std::string unescapeMountPath(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const std::string_view oct = s.substr(i + 1, 3);
      if (std::all_of(oct.begin(), oct.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out.push_back(static_cast<char>((oct[0] - '0') * 64 + (oct[1] - '0') * 8 + (oct[2] - '0')));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

struct Mount {
  std::string Root;   // the cgroup the mount point shows
  std::string Point;  // where it is mounted
};

// The directory of cgroup `path` under `m`, then each ancestor up to the
// mount point. A cgroup outside what the mount shows (another cgroup
// namespace) leaves only the mount point.
void addDirs(const Mount& m, std::string_view path, bool v2, std::vector<detail::CgroupDir>& out) {
  std::string_view rel;
  // With root "/a", path "/a/b" leaves "/b", but "/ab" leaves nothing, because a slash must follow
  // the root. Root "/" needs its own case, as it already holds that slash.
  if (m.Root == "/") {
    rel = path;
  } else if (path.substr(0, m.Root.size()) == m.Root &&
             (path.size() == m.Root.size() || path[m.Root.size()] == '/')) {
    rel = path.substr(m.Root.size());
  }
  while (!rel.empty() && rel.back() == '/') rel.remove_suffix(1);
  const std::vector<std::string_view> parts = split(rel, '/');
  // A path that climbs with ".." cannot be joined to the mount point, so only the mount point
  // stays.
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) rel = {};
  // rel is empty or begins with a slash (CpuCgroupDirs checks path for it), so each cut at the
  // last slash shortens it and the loop ends. "/a/b" gives the mount point plus "/a/b", then plus
  // "/a", then alone.
  for (;;) {
    out.push_back({m.Point + std::string(rel), v2});
    if (rel.empty()) return;
    rel = rel.substr(0, rel.rfind('/'));
  }
}

std::size_t affinityCount() {
  // The kernel refuses a set smaller than its own mask, so the size doubles from 1024 up to
  // 1048576. A result of 0 tells UsableCpuCount to ask hardware_concurrency instead.
  for (int n = 1024; n <= (1 << 20); n *= 2) {
    cpu_set_t* set = CPU_ALLOC(n);
    if (set == nullptr) return 0;
    const std::size_t size = CPU_ALLOC_SIZE(n);
    CPU_ZERO_S(size, set);
    if (::sched_getaffinity(0, size, set) == 0) {
      const int count = CPU_COUNT_S(size, set);
      CPU_FREE(set);
      return static_cast<std::size_t>(count);
    }
    // Saved before CPU_FREE, which may change errno.
    const int err = errno;
    CPU_FREE(set);
    if (err != EINVAL) return 0;  // EINVAL: the mask is larger than this set
  }
  return 0;
}

}  // namespace

namespace detail {

std::optional<std::size_t> CpusOfQuota(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  // Testing the remainder avoids adding period - 1 to the quota, which could overflow. 50000 per
  // 100000 is 0 + 1 = 1.
  const long long cpus = quota / period + (quota % period != 0 ? 1 : 0);
  return static_cast<std::size_t>(std::max(cpus, 1LL));
}

std::optional<std::size_t> CpusOfCpuMax(std::string_view text) {
  const std::vector<std::string_view> f = split(trimEnd(text), ' ');
  if (f.size() != 2 || f[0] == "max") return std::nullopt;
  const auto quota = parseInt(f[0]);
  const auto period = parseInt(f[1]);
  if (!quota || !period) return std::nullopt;
  return CpusOfQuota(*quota, *period);
}

std::vector<CgroupDir> CpuCgroupDirs(std::string_view mountinfo, std::string_view cgroup) {
  std::optional<Mount> v2, v1;
  for (std::string_view line : split(mountinfo, '\n')) {
    const std::vector<std::string_view> f = split(line, ' ');
    // id parent major:minor root mount-point options [optional...] - type source super-options
    std::size_t sep = 6;
    while (sep < f.size() && f[sep] != "-") ++sep;
    // The optional fields vary in number, so the type is found from the "-". Lines with fewer than
    // three fields after it, such as an empty last line, are skipped.
    if (sep + 3 >= f.size()) continue;
    const std::string_view type = f[sep + 1];
    if (type == "cgroup2" && !v2) {
      v2 = Mount{unescapeMountPath(f[3]), unescapeMountPath(f[4])};
    } else if (type == "cgroup" && !v1 && listHas(f[sep + 3], "cpu")) {
      v1 = Mount{unescapeMountPath(f[3]), unescapeMountPath(f[4])};
    }
  }
  std::vector<CgroupDir> out;
  for (std::string_view line : split(cgroup, '\n')) {
    // id:controllers:path (the path may hold ':')
    const std::size_t a = line.find(':');
    const std::size_t b = a == std::string_view::npos ? a : line.find(':', a + 1);
    if (b == std::string_view::npos) continue;
    const std::string_view id = line.substr(0, a);
    const std::string_view controllers = line.substr(a + 1, b - a - 1);
    const std::string_view path = line.substr(b + 1);
    if (path.empty() || path.front() != '/') continue;
    if (id == "0" && controllers.empty()) {
      if (v2) addDirs(*v2, path, true, out);
      // With the mount cleared, a second line of this kind adds nothing.
      v2.reset();
    } else if (listHas(controllers, "cpu")) {
      if (v1) addDirs(*v1, path, false, out);
      v1.reset();
    }
  }
  return out;
}

}  // namespace detail

std::optional<std::size_t> CgroupCpuLimit() {
  const std::vector<detail::CgroupDir> dirs = detail::CpuCgroupDirs(
      readSystemFile("/proc/self/mountinfo"), readSystemFile("/proc/self/cgroup"));
  std::optional<std::size_t> lowest;
  for (const detail::CgroupDir& d : dirs) {
    std::optional<std::size_t> cpus;
    if (d.V2) {
      cpus = detail::CpusOfCpuMax(readSystemFile(d.Path + "/cpu.max"));
    } else {
      const auto quota = parseInt(trimEnd(readSystemFile(d.Path + "/cpu.cfs_quota_us")));
      const auto period = parseInt(trimEnd(readSystemFile(d.Path + "/cpu.cfs_period_us")));
      if (quota && period) cpus = detail::CpusOfQuota(*quota, *period);
    }
    // A parent's quota binds its children too, so the lowest wins: 4 under a parent's 2 gives 2.
    if (cpus && (!lowest || *cpus < *lowest)) lowest = cpus;
  }
  return lowest;
}

std::size_t UsableCpuCount() {
  std::size_t cpus = affinityCount();
  if (cpus == 0) cpus = std::thread::hardware_concurrency();
  if (const auto limit = CgroupCpuLimit()) cpus = std::min(cpus, *limit);
  return std::max<std::size_t>(cpus, 1);
}

}  // namespace chanvet::http
