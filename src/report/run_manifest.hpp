// run.json, the manifest of a result folder: which chanvet ran with which
// command line, when, the passes whose files it wrote, and whether the run
// got to its end with every file written. It is written at the start of a
// run (complete: false) and again after each pass, so that a folder whose
// run was stopped says so.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace chanvet::report {

using WallTime = std::chrono::system_clock::time_point;

struct RunManifest {
  struct Pass {
    WallTime StartedAt{};
    WallTime EndedAt{};
    std::int64_t Playlists = 0;  // in the pass's list
    std::int64_t Read = 0;       // of them read
    std::int64_t ChannelsOnline = 0, ChannelsOffline = 0;
    bool FilesWritten = false;  // every result file of the pass was written
  };

  std::string Version;                   // "1.2.0"
  std::vector<std::string> CommandLine;  // the words as given, program name first
  WallTime StartedAt{};
  bool Ended = false;  // EndedAt is set
  WallTime EndedAt{};
  std::vector<Pass> Passes;
  // The run got to its end and every pass's files were written.
  bool Complete = false;
};

// The manifest as JSON (a newline at the end): every string through the
// writer of the JSON report, so any bytes give valid JSON, and every word of
// the command line masked (MaskedWord).
std::string ManifestJson(const RunManifest& m);

// Writes DIR/run.json whole or not at all; a failure is an "Error: ..."
// line on `err`. True when written.
bool WriteManifest(const std::string& dir, const RunManifest& m, FILE* err);

// A word of a command line with the password of each URL in it shown as
// "***", as the log shows URLs: "-uhttp://me:secret@h/x,https://a:b@h2"
// gives "-uhttp://me:***@h/x,https://a:***@h2".
std::string MaskedWord(std::string_view word);

// A time as RFC 3339 in UTC, to the second: "2026-05-01T12:00:00Z".
std::string Rfc3339Utc(WallTime t);

}  // namespace chanvet::report
