// The instances of a run that the command line and the start-up fill, and the
// start-up itself. Only cmd reads them: everything below gets them handed
// down (checker::RunContext).
#pragma once

#include <memory>

#include "app/arguments.hpp"
#include "cache/claims.hpp"
#include "cache/client.hpp"
#include "config/config.hpp"

namespace chanvet::app {

extern Arguments Args;
extern config::Config Config;
extern std::unique_ptr<cache::Client> Cache;
// the playlist claims; null unless CACHE_CLAIMS is set and they could start
extern std::unique_ptr<cache::Claims> Claims;

// Start-up of the check command: reads the configuration into Config, points
// the logger at standard output (or nowhere with Args.NeedQuiet), and, when
// the cache is enabled, makes the cache client Cache and sets
// Config.Cache.IsActive from whether its server answered; then, with
// CACHE_CLAIMS set and the cache active, starts the playlist claims.
void Init();

}  // namespace chanvet::app
