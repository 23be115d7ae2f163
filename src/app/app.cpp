/*
 * Fills the run's shared instances in the order they depend on each other: configuration, logger,
 * cache client, then claims. Args is only read here, so it must be set before Init runs.
 */
#include "app/app.hpp"

#include "cache/redis_claims.hpp"
#include "cache/redis_client.hpp"
#include "logger/logger.hpp"
#include "logger/output.hpp"

namespace chanvet::app {

Arguments Args;
config::Config Config;
std::unique_ptr<cache::Client> Cache;
std::unique_ptr<cache::Claims> Claims;

void Init() {
  Config = config::Init();
  logger::Init(Args.NeedQuiet);
  // Loading the configuration comes before the logger is set up, so its warnings wait in
  // Config.Warnings until here.
  for (const std::string& w : Config.Warnings) logger::WriteAndFlush(stderr, w);
  if (Config.Cache.IsEnabled) {
    Cache = cache::Init(Config.Cache);
    Config.Cache.IsActive = Cache->Active();
    // Claims go with the cache: an unreachable one has said so already.
    if (Config.Cache.Claims && Config.Cache.IsActive) Claims = cache::StartClaims(Config.Cache);
  } else if (Config.Cache.Claims) {
    logger::Println("Warning: CACHE_CLAIMS needs CACHE_ENABLED, going on without claims");
  }
}

}  // namespace chanvet::app
