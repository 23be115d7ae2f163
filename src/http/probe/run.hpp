// One run of the probe engine (api.hpp) over a fixed set of requests.
#pragma once

#include <cstddef>
#include <memory>

#include "http/probe/api.hpp"

namespace chanvet::http {

// Starts the loops at construction and returns at once; Join (or the
// destructor) waits until every request has ended.
class ProbeRun {
 public:
  ProbeRun(std::size_t count, ProbeSettings settings, ProbeHandler& handler);
  ~ProbeRun();
  ProbeRun(const ProbeRun&) = delete;
  ProbeRun& operator=(const ProbeRun&) = delete;

  void Join();
  // Number of event-loop threads started.
  std::size_t Loops() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// How many event loops serve `routines` slots: one per 16 slots, at most
// min(UsableCpuCount(), 16), at least 1.
std::size_t ProbeLoopCount(std::size_t routines);

}  // namespace chanvet::http
