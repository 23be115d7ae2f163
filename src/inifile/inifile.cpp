/*
 * Loads playlists from an ini file and serves them by section name. Init runs load, which expands,
 * checks, reads and parses in turn and returns the first error. The parsed document is then
 * shared, and Registry holds just section indexes into it, building a Playlist anew on each
 * request.
 */
#include "inifile/inifile.hpp"

#include <new>
#include <stdexcept>
#include <string>

#include "inifile/inifile_internal.hpp"

#include "logger/logger.hpp"
#include "utils/text.hpp"
#include "utils/size_limits.hpp"
#include "utils/utils.hpp"

namespace chanvet::inifile {

// A linear scan: with duplicate keys the first one wins. The pointer leads into Keys, so it is
// valid only while the section is.
const std::string* Section::find(std::string_view key) const {
  for (const auto& kv : Keys)
    if (kv.first == key) return &kv.second;
  return nullptr;
}

namespace detail {

// A missing key and a blank value both give "".
std::string getValue(std::string_view key, const Section& section) {
  const std::string* v = section.find(key);
  return v ? std::string(utils::TrimLfTabSpace(*v)) : std::string();
}

// A section [7] without a name becomes "Playlist #7".
std::string getName(const Section& section) {
  std::string name = getValue("name", section);
  if (name.empty()) name = "Playlist #" + section.Name;
  return name;
}

}  // namespace detail

// When two sections share a name the later index wins: with [a] at 2 and 5, "a" leads to 5.
Registry::Registry(std::shared_ptr<const Document> doc, const std::vector<std::size_t>& sections)
    : doc_(std::move(doc)) {
  for (std::size_t i : sections) index_.insert_or_assign(doc_->Sections[i].Name, i);
}

// The section must have a "pls" key, since find's result is dereferenced unchecked; load passes on
// only such sections.
Registry::Entry Registry::entry(std::size_t section) const {
  const Section& s = doc_->Sections[section];
  playlist::Playlist pls;
  pls.Code = s.Name;
  pls.Name = detail::getName(s);
  pls.Description = detail::getValue("desc", s);
  pls.Url = *s.find("pls");
  pls.Source = detail::getValue("src", s);
  return {s.Name, std::move(pls)};
}

playlist::Playlist Registry::at(std::string_view code) const {
  auto it = index_.find(code);
  if (it == index_.end()) throw std::out_of_range("no playlist under this code");
  return entry(it->second).second;
}

namespace {

Result<IniFile> load(std::string_view path) {
  auto [expanded, expandErr] = utils::ExpandPath(path);
  if (expandErr) return {IniFile{}, std::move(expandErr)};

  if (auto err = utils::StatPath(expanded)) return {IniFile{}, std::move(err)};

  auto [data, readErr] = utils::ReadFile(expanded, utils::kDefaultMaxPlaylistSize);
  if (readErr) return {IniFile{}, std::move(readErr)};
  auto [doc, parseErr] = ParseIni(data);
  if (parseErr) return {IniFile{}, std::move(parseErr)};
  // Swapping frees the file's text now, where clear() could keep its capacity beside the parsed
  // document.
  std::string().swap(data);

  logger::Println("Loading playlists from ini-file:", expanded);

  auto file = std::make_shared<const Document>(std::move(doc));
  std::vector<std::size_t> usable;
  for (std::size_t i = 0; i < file->Sections.size(); ++i) {
    const Section& section = file->Sections[i];
    if (section.Name == "DEFAULT") continue;
    // A bad section costs a warning, not the load: a file without usable sections still succeeds.
    if (detail::getValue("pls", section).empty()) {
      logger::Write("Warning: playlist [" + section.Name + "] has incorrect 'pls', skipping");
      continue;
    }
    usable.push_back(i);
  }
  IniFile ini;
  // Copied before the next line moves `file` away.
  ini.File = file;
  ini.Lists.emplace(std::move(file), usable);
  logger::Write("Loaded " + std::to_string(ini.Lists->size()) + " playlists\n");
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
