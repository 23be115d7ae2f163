// The settings of a plain probe run (no headers, host limit, retries or
// follow-ups), for the tests that vary only the slots and the time limit.
#pragma once

#include <chrono>
#include <cstddef>

#include "http/probe/api.hpp"

namespace chanvet::testing {

inline http::ProbeSettings PlainProbes(std::size_t routines, std::chrono::milliseconds timeout) {
  http::ProbeSettings s;
  s.Routines = routines;
  s.Timeout = timeout;
  return s;
}

}  // namespace chanvet::testing
