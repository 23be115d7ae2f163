// The CPUs the probe loops are counted from: the affinity mask and the cgroup
// CPU quota of the process, not the machine's CPUs.
#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "http/probe/cpus.hpp"
#include "http/probe/run.hpp"
#include "support/probe_settings.hpp"

namespace chanvet::http::detail {
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CgroupDir. Without it a failed comparison would not show the directories in this readable form.
void PrintTo(const CgroupDir& d, std::ostream* os) { *os << (d.V2 ? "v2 " : "v1 ") << d.Path; }
}  // namespace chanvet::http::detail

namespace {

using chanvet::http::detail::CgroupDir;
using chanvet::http::detail::CpuCgroupDirs;
using chanvet::http::detail::CpusOfCpuMax;
using chanvet::http::detail::CpusOfQuota;

// The text is a quota and a period in microseconds, and the result is their quotient rounded up:
// 300000 over 100000 is 3, and a single microsecond more gives 4. A tiny quota such as 1000 still
// gives 1, so a limit never turns into zero CPUs. A zero or negative number, a missing or extra
// field, or trailing characters give no limit rather than an error.
TEST(CpuQuota, CpuMaxTextGivesWholeCpusRoundedUp) {
  const std::pair<const char*, std::optional<std::size_t>> cases[] = {
      {"max 100000\n", std::nullopt},
      {"max\n", std::nullopt},
      {"100000 100000\n", 1},
      {"150000 100000\n", 2},
      {"300000 100000\n", 3},
      {"300001 100000\n", 4},
      {"1000 100000\n", 1},
      {"50000 100000", 1},
      {"9223372036854775807 1\n", 9223372036854775807ULL},
      {"0 100000\n", std::nullopt},
      {"100000 0\n", std::nullopt},
      {"-1 100000\n", std::nullopt},
      {"", std::nullopt},
      {"100000\n", std::nullopt},
      {"100000 100000 1\n", std::nullopt},
      {"1e5 100000\n", std::nullopt},
      {"100000 100000x\n", std::nullopt},
  };
  for (const auto& [text, cpus] : cases) EXPECT_EQ(CpusOfCpuMax(text), cpus) << '"' << text << '"';
  // cgroup v1: cpu.cfs_quota_us of -1 is no quota
  EXPECT_EQ(CpusOfQuota(-1, 100000), std::nullopt);
  // 2.5 CPUs round up to 3, the same rule as for the v2 text.
  EXPECT_EQ(CpusOfQuota(250000, 100000), 3u);
}

// Directories are expected from the process's own cgroup up to the mount point, and since whole
// vectors are compared, their order counts. The mount's root is taken off the cgroup path before
// the rest is appended: root /a/b and cgroup /a/b/c leave /c, hence /sys/fs/cgroup/c and then
// /sys/fs/cgroup. A path outside that root, or one climbing with "..", leaves just the mount
// point.
TEST(CpuQuota, CgroupDirectoriesFromMountinfoAndCgroup) {
  struct Case {
    const char* Name;
    // In each line the fourth field is the mount's root within its file system and the fifth the
    // mount point; the type and the super options follow the lone dash. Spaces in paths are
    // written as octal \040.
    std::string Mountinfo;
    // Lines read "id:controllers:path". The v2 hierarchy has id 0 and an empty controller list,
    // while a v1 line counts here only if its list has cpu itself, not cpuset or cpuacct alone.
    std::string Cgroup;
    std::vector<CgroupDir> Dirs;
  } cases[] = {
      {"v2 only, nested",
       "24 1 0:22 / /proc rw - proc proc rw\n"
       "30 23 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n",
       "0::/user.slice/app.scope\n",
       {{"/sys/fs/cgroup/user.slice/app.scope", true},
        {"/sys/fs/cgroup/user.slice", true},
        {"/sys/fs/cgroup", true}}},
      {"v2 in a cgroup namespace",
       "30 23 0:26 / /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
       "0::/\n",
       {{"/sys/fs/cgroup", true}}},
      {"v2 whose cgroup is outside the mount",
       "30 23 0:26 /a/b /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
       "0::/x/y\n",
       {{"/sys/fs/cgroup", true}}},
      {"v2 mounted at a cgroup below the root",
       "30 23 0:26 /a/b /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
       "0::/a/b/c\n",
       {{"/sys/fs/cgroup/c", true}, {"/sys/fs/cgroup", true}}},
      {"v2 path climbing out",
       "30 23 0:26 / /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n",
       "0::/../..\n",
       {{"/sys/fs/cgroup", true}}},
      {"v1 cpu hierarchy",
       "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
       "35 32 0:32 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n",
       "3:cpuset:/\n2:cpu,cpuacct:/docker/abc\n1:name=systemd:/x\n",
       {{"/sys/fs/cgroup/cpu,cpuacct/docker/abc", false},
        {"/sys/fs/cgroup/cpu,cpuacct/docker", false},
        {"/sys/fs/cgroup/cpu,cpuacct", false}}},
      {"hybrid: v1 cpu and an empty v2",
       "33 32 0:30 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
       "34 32 0:31 / /sys/fs/cgroup/cpuacct rw,relatime - cgroup cgroup rw,cpuacct\n"
       "42 32 0:39 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n",
       "2:cpuacct:/\n1:cpu:/\n0::/\n",
       {{"/sys/fs/cgroup/cpu", false}, {"/sys/fs/cgroup/unified", true}}},
      {"escaped mount point",
       "30 23 0:26 / /mnt/my\\040cgroups rw - cgroup2 cgroup2 rw\n",
       "0::/a\n",
       {{"/mnt/my cgroups/a", true}, {"/mnt/my cgroups", true}}},
      {"no cgroup mounted", "24 1 0:22 / /proc rw - proc proc rw\n", "0::/a\n", {}},
      {"not a cgroup file",
       "30 23 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n",
       "garbage\n0:x\n",
       {}},
      {"cut mountinfo lines", "30 23 0:26 / /sys/fs/cgroup rw - cgroup2\n30 23\n\n", "0::/\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(CpuCgroupDirs(c.Mountinfo, c.Cgroup), c.Dirs);
  }
}

// Sets the calling thread's affinity mask for the life of the object.
class PinnedTo {
 public:
  // The old mask is read before the new one is set, since the destructor restores it. If the read
  // fails, the && skips the change. A pid of 0 means the calling thread.
  explicit PinnedTo(const std::vector<int>& cpus) {
    CPU_ZERO(&old_);
    ok_ = ::sched_getaffinity(0, sizeof old_, &old_) == 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    ok_ = ok_ && ::sched_setaffinity(0, sizeof set, &set) == 0;
  }
  ~PinnedTo() { ::sched_setaffinity(0, sizeof old_, &old_); }
  bool Ok() const { return ok_; }

 private:
  cpu_set_t old_;
  bool ok_ = false;
};

// The first `n` CPUs the thread may use now.
std::vector<int> allowedCpus(std::size_t n) {
  // CPU numbers may have gaps, so the mask is scanned upwards: with CPUs 2, 5 and 7 allowed, n of
  // 2 gives {2, 5}. If the mask cannot be read the result is empty, which makes the test below
  // skip.
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> out;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return out;
  for (int c = 0; c < CPU_SETSIZE && out.size() < n; ++c)
    if (CPU_ISSET(c, &set)) out.push_back(c);
  return out;
}

struct Ignore final : chanvet::http::ProbeHandler {
  std::string url = "http://[::1";  // ends at once: it does not parse
  // Hands out a reference to the member, so the handler has to outlive the run; the test declares
  // it first for that reason.
  const std::string& Url(std::size_t) override { return url; }
  void Done(std::size_t, const chanvet::http::ProbeAnswer&) override {}
};

TEST(UsableCpus, FollowTheAffinityMask) {
  // Taken before any pinning, as a pinned thread would see only its narrowed mask.
  const std::vector<int> cpus = allowedCpus(3);
  if (cpus.size() < 2) GTEST_SKIP() << "needs two CPUs";
  // Without a quota the number of CPUs found stands in, which can never lower the minimum taken
  // below.
  const std::size_t quota = chanvet::http::CgroupCpuLimit().value_or(cpus.size());
  for (std::size_t n = 1; n <= cpus.size(); ++n) {
    SCOPED_TRACE(n);
    const std::vector<int> pinned(cpus.begin(), cpus.begin() + static_cast<long>(n));
    // Lives for one pass of the loop, so the full mask is back before the next, wider pin. The run
    // is created while it holds, because new threads inherit the mask of the thread that starts
    // them.
    PinnedTo pin(pinned);
    ASSERT_TRUE(pin.Ok());
    // The tighter of the two limits wins: with three CPUs and a quota of 2, the passes expect 1, 2
    // and 2.
    const std::size_t want = std::min(n, quota);
    EXPECT_EQ(chanvet::http::UsableCpuCount(), want);
    // 100 slots would make 7 loops on 7 CPUs
    Ignore handler;
    chanvet::http::ProbeRun run(100, chanvet::testing::PlainProbes(100, std::chrono::seconds(1)),
                                handler);
    run.Join();
    EXPECT_EQ(run.Loops(), want);
  }
}

}  // namespace
