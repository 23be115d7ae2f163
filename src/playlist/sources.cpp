// Where playlist text comes from: local files and HTTP.
#include "playlist/sources.hpp"

#include <chrono>
#include <string>

#include "http/fetch.hpp"
#include "playlist/playlist.hpp"
#include "utils/utils.hpp"

namespace chanvet::playlist {

std::int64_t NowUnix() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

MaybeError Playlist::ReadFromFs() {
  // The old text goes before the new one is read: the two are never held
  // together. The new one is moved in, not copied.
  Content.clear();
  Content.shrink_to_fit();
  auto [text, err] = utils::ReadFile(Url);
  Content = std::move(text);
  if (err) {
    Content = err->Message;
    CheckedAt = NowUnix();
  }
  return err;
}

MaybeError Playlist::ReadFromFsAgain(std::string& earlier) {
  Content.clear();
  Content.shrink_to_fit();
  bool same = false;
  auto [text, err] = utils::ReadFileAgain(Url, earlier, same);
  if (err) {
    Content = err->Message;
    CheckedAt = NowUnix();
    return err;
  }
  Content = same ? std::move(earlier) : std::move(text);
  return std::nullopt;
}

MaybeError Playlist::Download(std::chrono::milliseconds timeout) {
  // The previous content is not needed for the request; drop it before the
  // new body arrives.
  Content.clear();
  Content.shrink_to_fit();
  Result<std::string> r = http::Fetch(Url, timeout);
  if (r.Err) {
    Content = r.Err->Message;
    CheckedAt = NowUnix();
    return r.Err;
  }
  Content = std::move(r.Value);
  return std::nullopt;
}

Result<Playlist> MakeFromFile(std::string_view filepath) {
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
  MaybeError readErr = pls.ReadFromFs();
  return {std::move(pls), std::move(readErr)};
}

Playlist MakeFromUrl(std::string url) {
  Playlist pls;
  pls.Description = "Remote playlist";
  pls.Url = std::move(url);
  pls.Source = "-u";
  pls.IsOnline = true;
  return pls;
}

}  // namespace chanvet::playlist
