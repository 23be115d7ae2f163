// The deep check of one channel (--deep): after the first answer that the
// plain rule calls online, the stream is followed far enough to know that it
// plays. HLS: the whole playlist, one variant's media playlist, one segment
// (the live edge of a live playlist), whose first bytes must be media. DASH:
// the whole MPD, then the first representation's initialization segment,
// which must be MP4. Anything else: the first bytes must be media.
//
// Each step either asks for one more request (a follow-up of the probe loop,
// at most kProbeMaxRequests in all, the first included) or decides the
// verdict. The check holds no lock and makes no request itself.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "checker/reasons.hpp"
#include "http/probe/api.hpp"

namespace chanvet::checker {

// What a deep check learnt of a stream; zero and empty are unknown.
struct StreamFacts {
  std::string_view Kind;       // "hls", "dash", or the media of the bytes ("ts", "mp4", ...)
  std::size_t Variants = 0;    // variants of a master playlist, representations of an MPD
  int Width = 0, Height = 0;   // the highest resolution
  std::int64_t Bandwidth = 0;  // the highest, bits per second
  std::string Codecs;          // of the variant with the highest resolution
  double FrameRate = 0;        // of that variant
  bool Drm = false;
};

// Bytes of a segment that are asked for and sniffed.
inline constexpr std::size_t kDeepSegmentBytes = http::kProbeBodyLimit;

class DeepCheck {
 public:
  // What the next request is to fetch.
  enum class Step : unsigned char { None, Playlist, Variant, Segment, Manifest, Init };

  // `url` is the channel's URL as sent, for resolving references when an
  // answer carries no final URL.
  explicit DeepCheck(std::string_view url) : url_(url) {}

  // The first answer, which the plain rule calls online. True when `next`
  // is to be fetched; false when the verdict is decided.
  bool Start(const http::ProbeAnswer& first, http::ProbeFollowUp& next);
  // The answer to the request asked for last. The same return.
  bool Next(const http::ProbeAnswer& a, http::ProbeFollowUp& next);
  // The request asked for last ended without an answer (a failed send, a
  // URL that does not parse, the time limit).
  void Failed(const http::ProbeAnswer& a);

  bool Decided() const { return step_ == Step::None; }
  bool Online() const { return online_; }
  // Ok or Drm when online; why not otherwise.
  Reason Why() const { return why_; }
  // What failed, with the URL it concerns; empty when online.
  const std::string& Detail() const { return detail_; }
  // Milliseconds all the requests took, their transfers added up.
  std::int64_t Ms() const { return ms_; }
  // Requests made, the first included.
  unsigned Requests() const { return requests_; }
  StreamFacts& Facts() { return facts_; }
  const StreamFacts& Facts() const { return facts_; }

  // The first answer's status and declared type (copied, for the report).
  std::int64_t FirstStatus() const { return firstStatus_; }
  const std::string& FirstType() const { return firstType_; }
  std::int64_t FirstCheckedAt() const { return firstCheckedAt_; }

 private:
  bool hls(std::string_view text, bool whole, std::string_view base, http::ProbeFollowUp& next);
  bool dash(std::string_view text, std::string_view base, http::ProbeFollowUp& next);
  bool media(std::string_view bytes, Reason notMedia, std::string_view url);
  bool ask(Step step, std::string url, http::ProbeFollowUp& next);
  bool decide(bool online, Reason why, std::string detail = {});
  void count(const http::ProbeAnswer& a);
  std::string_view baseOf(const http::ProbeAnswer& a) const;

  std::string url_;
  Step step_ = Step::None;
  std::string asked_;  // the URL of the request asked for last
  unsigned requests_ = 0;
  bool online_ = false;
  Reason why_ = Reason::NotAStream;
  std::string detail_;
  std::int64_t ms_ = 0;
  StreamFacts facts_;
  std::int64_t firstStatus_ = 0;
  std::string firstType_;
  std::int64_t firstCheckedAt_ = 0;
};

}  // namespace chanvet::checker
