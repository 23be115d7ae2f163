// Where playlist text comes from: local files and standard input.
#include "playlist/sources.hpp"

#include <chrono>
#include <string>

#include "playlist/playlist.hpp"
#include "utils/utils.hpp"

namespace chanvet::playlist {

std::int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

MaybeError ReadFromFs(Playlist& pls, std::uint64_t sizeLimit) {
  // The old text goes before the new one is read: the two are never held
  // together. The new one is moved in, not copied.
  pls.Content.clear();
  pls.Content.shrink_to_fit();
  auto [text, err] = utils::ReadFile(pls.Url, sizeLimit);
  pls.Content = std::move(text);
  if (err) {
    pls.Content = err->Message;
    pls.CheckedAt = NowUnix();
  }
  return err;
}

MaybeError ReadFromFsAgain(Playlist& pls, std::string& earlier, std::uint64_t sizeLimit) {
  pls.Content.clear();
  pls.Content.shrink_to_fit();
  bool same = false;
  auto [text, err] = utils::ReadFileAgain(pls.Url, earlier, same, sizeLimit);
  if (err) {
    pls.Content = err->Message;
    pls.CheckedAt = NowUnix();
    return err;
  }
  pls.Content = same ? std::move(earlier) : std::move(text);
  return std::nullopt;
}

Result<Playlist> MakeFromFile(std::string_view filepath, std::uint64_t sizeLimit) {
  auto [abs, err] = utils::ExpandPath(filepath);
  if (err) return {Playlist{}, Error("File read error: " + err->Message)};

  if (auto statErr = utils::StatPath(abs)) {
    return {Playlist{}, Error("File read error: " + statErr->Message)};
  }

  Playlist pls;
  pls.Description = "Playlist from filesystem";
  pls.Url = std::move(abs);
  pls.Source = "-f";
  pls.IsOnline = true;
  MaybeError readErr = ReadFromFs(pls, sizeLimit);
  return {std::move(pls), std::move(readErr)};
}

namespace {
const std::string kStdinName = "-";
}  // namespace

Result<Playlist> MakeFromStdin(std::uint64_t sizeLimit) {
  Playlist pls;
  pls.Description = "Playlist from standard input";
  pls.Url = kStdinName;
  pls.Source = "-f";
  pls.IsOnline = true;
  // Read as a file is (a pipe or a file alike), with the same limits.
  auto [text, err] = utils::ReadFile("/dev/stdin", sizeLimit);
  if (err) {
    pls.Content = err->Message;
    pls.CheckedAt = NowUnix();
    return {std::move(pls), std::move(err)};
  }
  pls.Content = std::move(text);
  return {std::move(pls), std::nullopt};
}

bool IsStdin(const Playlist& pls) { return pls.Source == "-f" && pls.Url == kStdinName; }

Playlist MakeFromUrl(std::string url) {
  Playlist pls;
  pls.Description = "Remote playlist";
  pls.Url = std::move(url);
  pls.Source = "-u";
  pls.IsOnline = true;
  return pls;
}

}  // namespace chanvet::playlist
