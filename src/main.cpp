#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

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

}  // namespace

int main(int argc, char** argv) {
  if (!openClosedStandardDescriptors()) {
    std::fprintf(stderr, "chanvet: cannot open /dev/null: %s\n", std::strerror(errno));
    return 1;
  }
  return chanvet::cmd::Execute(argc, argv);
}
