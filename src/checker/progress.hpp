// The progress line of a probe run on standard error: the playlist of a run
// of several, done of total, online so far, probes per second and the time
// left. On a terminal it is one line that rewrites itself and is erased at
// the end; elsewhere (when asked for) a plain line every few seconds.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace chanvet::checker {

// Where and how the line is shown.
enum class ProgressStyle : unsigned char {
  Off,
  Live,   // one line on a terminal that rewrites itself
  Plain,  // a line every few seconds
};

// Which playlist of the pass the probes are of, from 1; shown when the pass
// has more than one.
struct ProgressPlace {
  std::size_t Playlist = 0;
  std::size_t Playlists = 0;
};

// "1234/100000 done, 800 online, 950 probes/s, 1m44s left" after `seconds`,
// "playlist 2/14, " before it for a pass of several playlists. `atMost`, when
// not negative, is a bound of the time left in seconds (every probe left is
// under way and ends within its time limit): "at most 7s left" then stands
// for the estimate from the rate, which knows nothing of time-outs.
std::string ProgressText(std::size_t done, std::size_t total, std::size_t online, double seconds,
                         double atMost = -1, ProgressPlace place = {});

// Driven by the thread that collects the results, so the probes never wait
// for it. Style Off does nothing at all.
class Progress {
 public:
  Progress(ProgressStyle style, std::size_t total, int fd = 2, ProgressPlace place = {});
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool On() const { return style_ != ProgressStyle::Off; }
  // How long the collector may wait for results before it calls Show again.
  std::chrono::milliseconds Period() const;
  // The counts so far; drawn when the line is due. `endsBy`, when not the
  // clock's epoch, is when the last probe under way ends at the latest.
  void Show(std::size_t done, std::size_t online,
            std::chrono::steady_clock::time_point endsBy = {});
  // Erases the live line before other lines are written; the next Show
  // draws it again.
  void Clear();
  // The end of the run: the live line is erased, a plain one written once more.
  void Finish(std::size_t done, std::size_t online);

 private:
  void write(const std::string& text);
  double elapsed() const;
  std::string text(std::size_t done, std::size_t online,
                   std::chrono::steady_clock::time_point endsBy) const;

  ProgressStyle style_;
  std::size_t total_;
  int fd_;
  ProgressPlace place_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_;
  bool shown_ = false;
  bool finished_ = false;
};

}  // namespace chanvet::checker
