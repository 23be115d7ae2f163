#include "app/app.hpp"

#include "cache/redis_client.hpp"
#include "logger/logger.hpp"

namespace chanvet::app {

Arguments Args;
config::Config Config;
std::unique_ptr<cache::Client> Cache;

void Init() {
  Config = config::Init();
  logger::Init(Args.NeedQuiet);
  if (Config.Cache.IsEnabled) {
    Cache = cache::Init(Config.Cache);
    Config.Cache.IsActive = Cache->Active();
  }
}

}  // namespace chanvet::app
