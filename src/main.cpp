#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include "cmd/execute.hpp"

namespace {

// Opens /dev/null on each of descriptors 0, 1 and 2 that was closed when the
// process started. Otherwise the first file or socket opened (the cache's
// connection, say) would get the number, and what is meant for standard
// output would go there. False, with errno set, when /dev/null cannot be
// opened.
bool openClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number: `fd`, the lower ones being open by now
    if (open("/dev/null", O_RDWR) != fd) return false;
  }
  return true;
}

// glibc gives each thread that allocates an arena of its own, up to eight per
// CPU, and reserves 64 MiB of address space for each: the probe loops would
// take a gigabyte of it on a large machine for a few megabytes used. Four
// arenas, whatever the number of CPUs, keep the probes as fast now that
// libcurl allocates from per-thread caches (http/thread_cache.hpp): measured
// over 100,000 channels on 15 CPUs, the same wall and CPU time as sixteen
// arenas and 4 MB less peak memory. A setting made in the environment
// (MALLOC_ARENA_MAX, or the arena_max tunable) is left as it is.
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
  if (!openClosedStandardDescriptors()) {
    std::fprintf(stderr, "chanvet: cannot open /dev/null: %s\n", std::strerror(errno));
    return 1;
  }
  limitMallocArenas();
  return chanvet::cmd::Execute(argc, argv);
}
