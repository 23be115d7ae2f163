// How many CPUs the process may keep busy: the ones of its affinity mask,
// fewer when a cgroup CPU quota allows less. Event-loop threads are counted
// from it, not from the machine's CPUs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace chanvet::http {

// The CPUs of the calling thread's affinity mask (which a new thread
// inherits), at most the CPUs a cgroup quota of the process allows; at
// least 1.
std::size_t UsableCpuCount();

// The CPUs the cgroup quotas of the process and of its ancestors allow (the
// lowest of them), or nothing when none is set.
std::optional<std::size_t> CgroupCpuLimit();

namespace detail {

// A quota of `quota` microseconds of CPU time per `period`, as whole CPUs
// rounded up (150000 per 100000 is 2). Nothing when there is no quota
// (a negative one) or the numbers are not a quota.
std::optional<std::size_t> CpusOfQuota(long long quota, long long period);

// The text of cgroup v2's cpu.max ("150000 100000", or "max 100000" for no
// quota), read as CpusOfQuota.
std::optional<std::size_t> CpusOfCpuMax(std::string_view text);

struct CgroupDir {
  std::string Path;  // a directory of the CPU controller
  bool V2 = false;   // cpu.max there; else cpu.cfs_quota_us and cpu.cfs_period_us

  bool operator==(const CgroupDir&) const = default;
};

// The directories whose CPU quotas apply to the process: its own cgroup and
// each ancestor up to the root the mount shows, in cgroup v2 and in a cgroup
// v1 hierarchy holding the cpu controller, from the texts of
// /proc/self/mountinfo and /proc/self/cgroup.
std::vector<CgroupDir> CpuCgroupDirs(std::string_view mountinfo, std::string_view cgroup);

}  // namespace detail
}  // namespace chanvet::http
