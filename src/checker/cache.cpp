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

namespace {

// Calls fn(value) for every key of the database, in KEYS order. A key that
// cannot be read (gone since KEYS, or not a string) gives the empty text.
template <class F>
void forEachCachedValue(F&& fn) {
  if (!app::Cache) return;
  std::vector<std::string> keys;
  if (app::Cache->Keys("*", keys)) keys.clear();  // nothing could be listed
  std::string value;
  for (const auto& key : keys) {
    if (app::Cache->Get(key, value)) value.clear();
    fn(value);
  }
}

}  // namespace

std::unordered_map<std::string, playlist::Playlist> getCachedPlaylists() {
  std::unordered_map<std::string, playlist::Playlist> result;
  forEachCachedValue([&](const std::string& value) {
    playlist::Playlist pls;
    // a value that does not decode leaves the record (partly) empty
    pls = playlist::FromJson(value).Value;
    std::string code = pls.Code;
    result.insert_or_assign(std::move(code), std::move(pls));
  });
  return result;
}

std::unordered_set<std::string> getCachedCodes() {
  std::unordered_set<std::string> codes;
  forEachCachedValue(
      [&](const std::string& value) { codes.insert(playlist::CodeFromJson(value)); });
  return codes;
}

}  // namespace chanvet::checker
