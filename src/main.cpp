#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "cmd/execute.hpp"

namespace {

// glibc gives each thread that allocates an arena of its own, up to eight per
// CPU, and reserves 64 MiB of address space for each: the probe loops would
// take a gigabyte of it on a large machine for a few megabytes used. Four
// arenas, whatever the number of CPUs, keep the probes as fast (measured over
// 100,000 channels: the same wall time for a third more CPU time; two cost
// twice the CPU time). A setting made in the environment (MALLOC_ARENA_MAX,
// or the arena_max tunable) is left as it is.
void limitMallocArenas() {
#if defined(__GLIBC__) && defined(M_ARENA_MAX)
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) return;
  if (const char* t = std::getenv("GLIBC_TUNABLES"); t != nullptr && std::strstr(t, "arena_max"))
    return;
  constexpr int kArenas = 4;
  (void)mallopt(M_ARENA_MAX, kArenas);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  limitMallocArenas();
  return chanvet::cmd::Execute(argc, argv);
}
