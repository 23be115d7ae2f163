// Which playlists a run checks: files and URLs from the command line, codes
// looked up in the registry, or the whole registry (less what the cache still
// holds), optionally cut to a random sample.
#include "checker/selection.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "checker/cache_io.hpp"
#include "checker/inputs.hpp"
#include "inifile/inifile.hpp"
#include "logger/logger.hpp"
#include "playlist/sources.hpp"
#include "utils/utils.hpp"

namespace chanvet::checker {
namespace {

using playlist::Playlist;

// A generator seeded afresh from the system's entropy source at every call, so
// no two runs draw the same sample.
std::mt19937_64 freshGenerator() {
  std::random_device rd;
  std::seed_seq seed{rd(), rd(), rd(), rd(), rd(), rd(), rd(), rd()};
  return std::mt19937_64(seed);
}

// Fisher-Yates: for i from the last index down to 1, swap element i with one
// drawn uniformly from 0..i.
void shuffle(std::vector<Playlist>& lists) {
  if (lists.size() < 2) return;
  auto gen = freshGenerator();
  for (std::size_t i = lists.size() - 1; i >= 1; --i) {
    std::uniform_int_distribution<std::size_t> pick(0, i);
    std::size_t j = pick(gen);
    if (j != i) std::swap(lists[i], lists[j]);
  }
}

// The registry's part of the selection: appends to `to` what the codes
// name, or else the whole registry (less what the cache holds, cut to the
// sample).
void addFromRegistry(const RunContext& run, const std::vector<std::string>& codes,
                     ListsToCheck& to) {
  std::vector<Playlist>& lists = to.Lists;
  auto [ini, iniErr] = inifile::Init(run.Options.Inputs.IniPath);
  if (iniErr) {
    to.Unusable +=
        WarnInput(run, "Warning: " + iniErr->Message + ", all --code flags will be ignored\n",
                  codes.empty() ? InputWarning::Context : InputWarning::Unusable);
    return;
  }
  const auto& registry = *ini.Lists;

  if (!codes.empty()) {
    for (const auto& code : codes) {
      auto it = registry.find(code);
      if (it == registry.end() || it->second.Url.empty()) {
        to.Unusable +=
            WarnInput(run, "Warning: playlist [" + code + "] not found in ini-file, skipping\n",
                      InputWarning::Unusable);
        continue;
      }
      lists.push_back(it->second);
    }
    return;
  }

  std::uint64_t n = run.Options.Inputs.RandomCount;
  if (run.CacheSettings.IsActive) {
    const auto cachedCodes = detail::getCachedCodes(run);
    // with claims, what other workers are checking now is left to them
    const auto claimedCodes = detail::getClaimedCodes(run);
    // Over several passes a claim held now may have run out by a later
    // pass (its worker died): the playlist stays in the list, and each pass
    // skips it while someone holds it. A sample is drawn from the free ones.
    const bool keepClaimed = run.Claims != nullptr && run.Repeats && n == 0;
    for (const auto& [code, pls] : registry)
      if (!cachedCodes.contains(code) && (keepClaimed || !claimedCodes.contains(code)))
        lists.push_back(pls);
    logger::Write("Found " + std::to_string(cachedCodes.size()) + " cached playlists\n");
    if (run.Claims != nullptr)
      logger::Write("Found " + std::to_string(claimedCodes.size()) +
                    " playlists claimed by other workers\n");
  } else {
    lists.reserve(registry.size());
    for (const auto& entry : registry) lists.push_back(entry.second);
  }

  if (n >= 1 && n <= lists.size()) {
    shuffle(lists);
    lists.resize(static_cast<std::size_t>(n));
    lists.shrink_to_fit();
  }
}

}  // namespace

ListsToCheck PrepareListsToCheck(const RunContext& run, const std::vector<std::string>& files,
                                 const std::vector<std::string>& urls,
                                 const std::vector<std::string>& codes) {
  ListsToCheck selected;
  std::vector<Playlist>& lists = selected.Lists;

  bool stdinTaken = false;
  for (const auto& path : files) {
    // "-" is standard input, which can be read only once.
    auto [pls, err] = path != "-" ? playlist::MakeFromFile(path, run.Options.Inputs.MaxPlaylistSize)
                      : !stdinTaken ? playlist::MakeFromStdin(run.Options.Inputs.MaxPlaylistSize)
                                    : Result<Playlist>{{}, Error("standard input is named twice")};
    if (path == "-") stdinTaken = true;
    if (err) {
      selected.Unusable +=
          WarnInput(run, "Warning: " + err->Message + ", skipping\n", InputWarning::Unusable);
      std::string label = path;
      if (path != "-") {
        auto [abs, absErr] = utils::ExpandPath(path);
        if (!absErr) label = std::move(abs);
      }
      selected.FilesNotRead.push_back({std::move(label), err->Message});
      continue;
    }
    lists.push_back(std::move(pls));
  }
  for (const auto& url : urls) lists.push_back(playlist::MakeFromUrl(url));

  if (!lists.empty() && codes.empty()) return selected;
  // A named file that failed does not turn a strict run into one of the
  // whole registry.
  if (run.Strict && selected.Unusable > 0 && codes.empty()) return selected;

  // Running out of memory with the registry fails the registry, as a file
  // that cannot be read does: the file and URL playlists stay.
  const std::size_t given = lists.size();
  try {
    addFromRegistry(run, codes, selected);
  } catch (const std::bad_alloc&) {
    lists.erase(lists.begin() + static_cast<std::ptrdiff_t>(given), lists.end());
    selected.Unusable +=
        WarnInput(run, "Warning: out of memory, all --code flags will be ignored\n",
                  codes.empty() ? InputWarning::Context : InputWarning::Unusable);
  }
  return selected;
}

}  // namespace chanvet::checker
