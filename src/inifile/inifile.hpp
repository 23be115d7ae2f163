// The INI registry of named playlists.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "playlist/playlist.hpp"
#include "utils/error.hpp"

namespace chanvet::inifile {

struct Section {
  std::string Name;
  std::vector<std::pair<std::string, std::string>> Keys;  // first-appearance order
  const std::string* find(std::string_view key) const;
};

struct Document {
  std::vector<Section> Sections;  // in order of first appearance; "DEFAULT" first
};

// Parses INI text; errors carry the texts of the syntax rules.
Result<Document> ParseIni(std::string_view text);

struct IniFile {
  std::shared_ptr<Document> File;
  std::optional<std::unordered_map<std::string, playlist::Playlist>> Lists;
};

// Loads the registry at `path`; on error (also "out of memory" when it does
// not fit) the IniFile is empty.
Result<IniFile> Init(std::string_view path);

}  // namespace chanvet::inifile
