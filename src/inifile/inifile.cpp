#include "inifile/inifile.hpp"

#include <new>
#include <string>

#include "inifile/inifile_internal.hpp"

#include "logger/logger.hpp"
#include "utils/text.hpp"
#include "utils/utils.hpp"

namespace chanvet::inifile {

const std::string* Section::find(std::string_view key) const {
  for (const auto& kv : Keys)
    if (kv.first == key) return &kv.second;
  return nullptr;
}

namespace detail {

std::string getValue(std::string_view key, const Section& section) {
  const std::string* v = section.find(key);
  return v ? std::string(utils::TrimLfTabSpace(*v)) : std::string();
}

std::string getName(const Section& section) {
  std::string name = getValue("name", section);
  if (name.empty()) name = "Playlist #" + section.Name;
  return name;
}

}  // namespace detail

namespace {

Result<IniFile> load(std::string_view path) {
  auto [expanded, expandErr] = utils::ExpandPath(path);
  if (expandErr) return {IniFile{}, std::move(expandErr)};

  if (auto err = utils::StatPath(expanded)) return {IniFile{}, std::move(err)};

  auto [data, readErr] = utils::ReadFile(expanded);
  if (readErr) return {IniFile{}, std::move(readErr)};
  auto [doc, parseErr] = ParseIni(data);
  if (parseErr) return {IniFile{}, std::move(parseErr)};
  std::string().swap(data);

  logger::Println("Loading playlists from ini-file:", expanded);

  IniFile ini;
  ini.File = std::make_shared<Document>(std::move(doc));
  auto& lists = ini.Lists.emplace();
  for (const Section& section : ini.File->Sections) {
    if (section.Name == "DEFAULT") continue;
    std::string name = detail::getName(section);
    std::string description = detail::getValue("desc", section);
    std::string source = detail::getValue("src", section);
    std::string url = detail::getValue("pls", section);
    if (url.empty()) {
      logger::Write("Warning: playlist [" + section.Name + "] has incorrect 'pls', skipping");
      continue;
    }
    playlist::Playlist pls;
    pls.Code = section.Name;
    pls.Name = std::move(name);
    pls.Description = std::move(description);
    pls.Url = *section.find("pls");
    pls.Source = std::move(source);
    lists.insert_or_assign(section.Name, std::move(pls));
  }
  logger::Write("Loaded " + std::to_string(lists.size()) + " playlists\n");
  return {std::move(ini), std::nullopt};
}

}  // namespace

Result<IniFile> Init(std::string_view path) {
  try {
    return load(path);
  } catch (const std::bad_alloc&) {
    // what was read and built is gone by now
    return {IniFile{}, Error("out of memory")};
  }
}

}  // namespace chanvet::inifile
