/*
 * Builds run.json as one line of JSON, appended piece by piece to a string, and writes it through
 * an AtomicFile. ManifestJson sets the order of the keys and places the commas; the append helpers
 * write only a key and its value. Words of the command line go through MaskedWord, which masks
 * each URL in them, before they are escaped as JSON strings.
 */
#include "report/run_manifest.hpp"

#include <ctime>

#include "http/url.hpp"
#include "logger/output.hpp"
#include "playlist/json_write.hpp"
#include "utils/atomic_file.hpp"

namespace chanvet::report {
namespace {

bool schemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// Where the scheme before the "://" at `sep` begins.
std::size_t schemeStart(std::string_view word, std::size_t sep) {
  std::size_t at = sep;
  while (at > 0 && schemeChar(word[at - 1])) --at;
  return at;
}

// The key is written unescaped, here and in the two helpers below, so it must need no JSON
// escaping.
void appendTime(std::string& out, const char* key, const WallTime* t) {
  out.push_back('"');
  out.append(key);
  out.append("\":");
  if (t == nullptr) {
    out.append("null");
    return;
  }
  out.push_back('"');
  out.append(Rfc3339Utc(*t));
  out.push_back('"');
}

void appendNumber(std::string& out, const char* key, std::int64_t n) {
  out.push_back('"');
  out.append(key);
  out.append("\":");
  out.append(std::to_string(n));
}

void appendBool(std::string& out, const char* key, bool b) {
  out.push_back('"');
  out.append(key);
  out.append("\":");
  out.append(b ? "true" : "false");
}

}  // namespace

std::string MaskedWord(std::string_view word) {
  // Each URL in the word (a list holds several) is masked by itself: it
  // runs from its scheme to the scheme of the next one.
  std::vector<std::size_t> starts;
  for (std::size_t sep = word.find("://"); sep != std::string_view::npos;
       sep = word.find("://", sep + 3))
    starts.push_back(starts.empty() ? 0 : schemeStart(word, sep));
  if (starts.empty() || word.find('@') == std::string_view::npos) return std::string(word);
  std::string out;
  out.reserve(word.size());
  for (std::size_t i = 0; i < starts.size(); ++i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : word.size();
    out.append(http::RedactUrl(word.substr(starts[i], end - starts[i])));
  }
  return out;
}

std::string Rfc3339Utc(WallTime t) {
  // Fractions of a second are dropped, not rounded: 12:00:59.999 is shown as 12:00:59.
  const std::time_t secs =
      std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::seconds>(t));
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  char buf[32];
  // The Z is literal text, true because gmtime_r gives UTC.
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

std::string ManifestJson(const RunManifest& m) {
  std::string out = "{\"version\":";
  playlist::AppendJsonString(out, m.Version);
  out.append(",\"commandLine\":[");
  for (std::size_t i = 0; i < m.CommandLine.size(); ++i) {
    if (i > 0) out.push_back(',');
    // Masked before escaping, so RedactUrl sees the URL as it was typed.
    playlist::AppendJsonString(out, MaskedWord(m.CommandLine[i]));
  }
  out.append("],");
  appendTime(out, "startedAt", &m.StartedAt);
  out.push_back(',');
  // Until Ended is set this writes null, whatever EndedAt holds.
  appendTime(out, "endedAt", m.Ended ? &m.EndedAt : nullptr);
  out.append(",\"passes\":[");
  // The comma goes before each pass but the first, so a run without passes gives an empty array.
  for (std::size_t i = 0; i < m.Passes.size(); ++i) {
    const RunManifest::Pass& p = m.Passes[i];
    out.append(i > 0 ? ",{" : "{");
    appendTime(out, "startedAt", &p.StartedAt);
    out.push_back(',');
    appendTime(out, "endedAt", &p.EndedAt);
    out.push_back(',');
    appendNumber(out, "playlists", p.Playlists);
    out.push_back(',');
    appendNumber(out, "playlistsRead", p.Read);
    out.push_back(',');
    appendNumber(out, "channelsOnline", p.ChannelsOnline);
    out.push_back(',');
    appendNumber(out, "channelsOffline", p.ChannelsOffline);
    out.push_back(',');
    appendBool(out, "filesWritten", p.FilesWritten);
    out.push_back('}');
  }
  out.append("],");
  appendBool(out, "complete", m.Complete);
  out.append("}\n");
  return out;
}

bool WriteManifest(const std::string& dir, const RunManifest& m, FILE* err) {
  const std::string path = dir + "/run.json";
  utils::AtomicFile f;
  MaybeError e = f.Open(path);
  if (!e) {
    f.Write(ManifestJson(m));
    e = f.Commit();
  }
  // An error of Open and one of Commit end alike, in one line on `err` and false.
  if (!e) return true;
  logger::WriteAndFlush(err, "Error: cannot write the result files: " + e->Message + "\n");
  return false;
}

}  // namespace chanvet::report
