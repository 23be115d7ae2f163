// Writing checked playlists to the result cache and reading them back.
#include <string>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "checker/checker.hpp"
#include "logger/logger.hpp"
#include "playlist/json.hpp"

namespace chanvet::checker {

void cachePlaylist(const playlist::Playlist& pls) {
  if (!app::Config.Cache.IsActive || !app::Cache) return;
  const std::string value = playlist::ToJson(pls);
  if (auto err = app::Cache->Set(pls.Code, value, app::Config.Cache.Ttl)) {
    logger::Write("Error while saving playlist to cache: " + err->Message);
    return;
  }
  logger::Write("Cached sucessfully");
}

std::unordered_map<std::string, playlist::Playlist> getCachedPlaylists() {
  std::unordered_map<std::string, playlist::Playlist> result;
  if (!app::Cache) return result;

  std::vector<std::string> keys;
  if (app::Cache->Keys("*", keys)) keys.clear();  // nothing could be listed
  for (const auto& key : keys) {
    std::string value;
    // gone since KEYS, or not a string: read as the empty text
    if (app::Cache->Get(key, value)) value.clear();
    playlist::Playlist pls;
    // a value that does not decode leaves the record (partly) empty
    (void)playlist::FromJson(value, pls);
    std::string code = pls.Code;
    result.insert_or_assign(std::move(code), std::move(pls));
  }
  return result;
}

}  // namespace chanvet::checker
