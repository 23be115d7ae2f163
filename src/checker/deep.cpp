#include "checker/deep.hpp"

#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

#include "http/url.hpp"
#include "stream/dash.hpp"
#include "stream/hls.hpp"
#include "stream/media.hpp"
#include "stream/sniff.hpp"
#include "stream/uri.hpp"

namespace chanvet::checker {

namespace {

// A URL as a verdict's words show it: its password hidden.
std::string shown(std::string_view url) { return http::RedactUrl(url); }

// Why a step failed when its request got no usable answer.
Reason unreachable(DeepCheck::Step step) {
  switch (step) {
    case DeepCheck::Step::Playlist:
    case DeepCheck::Step::Manifest: return Reason::PlaylistUnreachable;
    case DeepCheck::Step::Variant: return Reason::VariantUnreachable;
    case DeepCheck::Step::Segment:
    case DeepCheck::Step::Init:
    case DeepCheck::Step::None: break;
  }
  return Reason::SegmentUnreachable;
}

// A body cut off at the bytes kept ends with a line that may be cut too: it
// is left out.
std::string_view wholeLines(std::string_view text, bool whole) {
  if (whole) return text;
  const std::size_t nl = text.rfind('\n');
  return nl == std::string_view::npos ? std::string_view() : text.substr(0, nl + 1);
}

// The facts of a list of variants (or representations): the highest
// resolution, and the codecs and frame rate of the variant that has it (of
// the one with the highest bandwidth when none states a resolution).
template <class V>
void record(StreamFacts& f, const std::vector<V>& all) {
  f.Variants = all.size();
  const V* top = nullptr;
  for (const V& v : all) {
    f.Bandwidth = std::max<std::int64_t>(f.Bandwidth, v.Bandwidth);
    if (top == nullptr || v.Height > top->Height ||
        (v.Height == top->Height &&
         (v.Width > top->Width || (v.Width == top->Width && v.Bandwidth > top->Bandwidth)))) {
      top = &v;
    }
  }
  if (top == nullptr) return;
  f.Width = top->Width;
  f.Height = top->Height;
  f.Codecs = top->Codecs;
  f.FrameRate = top->FrameRate;
}

// "a-b" of a byte range; false when it is not one.
bool parseRange(std::string_view r, std::int64_t& from, std::int64_t& to) {
  const std::size_t dash = r.find('-');
  if (dash == std::string_view::npos) return false;
  const char* b = r.data();
  auto x = std::from_chars(b, b + dash, from);
  auto y = std::from_chars(b + dash + 1, b + r.size(), to);
  return x.ec == std::errc() && x.ptr == b + dash && y.ec == std::errc() && y.ptr == b + r.size() &&
         from >= 0 && to >= from;
}

}  // namespace

void DeepCheck::count(const http::ProbeAnswer& a) {
  if (a.elapsedMs > 0) ms_ += a.elapsedMs;
}

std::string_view DeepCheck::baseOf(const http::ProbeAnswer& a) const {
  if (!a.finalUrl.empty()) return a.finalUrl;
  return requests_ <= 1 ? std::string_view(url_) : std::string_view(asked_);
}

bool DeepCheck::decide(bool online, Reason why, std::string detail) {
  step_ = Step::None;
  online_ = online;
  why_ = online ? (facts_.Drm ? Reason::Drm : Reason::Ok) : why;
  detail_ = online ? std::string() : std::move(detail);
  return false;
}

bool DeepCheck::ask(Step step, std::string url, http::ProbeFollowUp& next) {
  if (requests_ >= http::kProbeMaxRequests) {
    return decide(false, Reason::TooDeep,
                  shown(url) + ": not fetched, the check of one channel makes " +
                      std::to_string(http::kProbeMaxRequests) + " requests at most");
  }
  ++requests_;
  step_ = step;
  asked_ = url;
  next = {};
  next.Url = std::move(url);
  if (step == Step::Segment || step == Step::Init) {
    next.Ranged = true;
    next.Keep = kDeepSegmentBytes;
  } else {
    next.Keep = http::kFollowBodyLimit;
  }
  return true;
}

bool DeepCheck::Start(const http::ProbeAnswer& first, http::ProbeFollowUp& next) {
  requests_ = 1;
  count(first);
  firstStatus_ = first.status;
  firstType_.assign(first.contentType);
  firstCheckedAt_ = first.checkedAt;
  const std::string_view base = baseOf(first);
  // Not a byte of the body came (the time limit ran out first, or the body
  // is empty): nothing tells what the stream is, least of all that it is none.
  if (first.body.empty()) {
    return decide(false, Reason::NoData,
                  std::string(base) + (first.failure == http::Failure::Timeout
                                           ? ": no data before the time limit"
                                           : ": the answer has no body"));
  }
  switch (stream::LooksLikeManifest(first.body, stream::ManifestRule::Follow)) {
    case stream::Manifest::Hls:
      facts_.Kind = "hls";
      if (first.whole) return hls(first.body, true, base, next);
      return ask(Step::Playlist, std::string(base), next);
    case stream::Manifest::Dash:
      facts_.Kind = "dash";
      if (first.whole) return dash(first.body, base, next);
      return ask(Step::Manifest, std::string(base), next);
    case stream::Manifest::None: break;
  }
  return media(first.body, Reason::NotAStream, base);
}

bool DeepCheck::Next(const http::ProbeAnswer& a, http::ProbeFollowUp& next) {
  count(a);
  if (a.status < 200 || a.status >= 300) {
    return decide(false, unreachable(step_),
                  shown(asked_) + " answered " + std::to_string(a.status));
  }
  const std::string_view base = baseOf(a);
  switch (step_) {
    case Step::Playlist:
    case Step::Variant: return hls(a.body, a.whole, base, next);
    case Step::Manifest: return dash(wholeLines(a.body, a.whole), base, next);
    case Step::Segment: return media(a.body, Reason::SegmentNotMedia, asked_);
    case Step::Init:
      if (stream::SniffMedia(a.body) != stream::Media::Mp4)
        return decide(false, Reason::SegmentNotMedia,
                      shown(asked_) + ": its first bytes are no MP4");
      return decide(true, Reason::Ok);
    case Step::None: break;
  }
  return false;
}

void DeepCheck::Failed(const http::ProbeAnswer& a) {
  count(a);
  const Reason why = a.failure == http::Failure::Timeout ? Reason::Timeout : unreachable(step_);
  decide(false, why, a.error.empty() ? shown(asked_) : std::string(a.error));
}

bool DeepCheck::hls(std::string_view text, bool whole, std::string_view base,
                    http::ProbeFollowUp& next) {
  const stream::HlsPlaylist p = stream::ParseHls(wholeLines(text, whole));
  if (!p.Valid) return decide(false, Reason::NotAStream, shown(base) + ": no HLS playlist");
  facts_.Drm = facts_.Drm || p.Drm;
  if (p.Master) {
    // the first master read gives the variants; a nested one is only followed
    if (facts_.Variants == 0) record(facts_, p.Variants);
    if (p.Variants.empty())
      return decide(false, Reason::EmptyPlaylist, shown(base) + ": no variant");
    const stream::HlsVariant& v = p.Variants[stream::PickVariant(p)];
    return ask(Step::Variant, stream::ResolveUri(base, v.Uri), next);
  }
  if (p.SegmentCount == 0 || !p.Pick)
    return decide(false, Reason::EmptyPlaylist, shown(base) + ": no segment");
  // An fMP4 segment starts with styp or moof, an MP4 box like its EXT-X-MAP
  // init section: the segment is what is fetched, as it shows that the live
  // edge (or the start of a VOD playlist) is there.
  const stream::HlsSegment& seg = *p.Pick;
  if (!ask(Step::Segment, stream::ResolveUri(base, seg.Uri), next)) return false;
  if (seg.RangeLength >= 0) {
    next.From = seg.RangeOffset > 0 ? seg.RangeOffset : 0;
    // a range past what 64 bits hold asks for the first bytes from its offset
    if (seg.RangeLength > 0 && seg.RangeLength - 1 <= INT64_MAX - next.From)
      next.To = next.From + seg.RangeLength - 1;
  }
  return true;
}

bool DeepCheck::dash(std::string_view text, std::string_view base, http::ProbeFollowUp& next) {
  const stream::DashManifest m = stream::ParseMpd(text, base);
  if (!m.Valid) return decide(false, Reason::NotAStream, shown(base) + ": no MPD");
  facts_.Drm = facts_.Drm || m.Drm;
  record(facts_, m.Representations);
  if (m.InitUrl.empty()) {
    return decide(false, Reason::EmptyPlaylist,
                  shown(base) + ": no representation with an initialization segment");
  }
  std::int64_t from = 0, to = -1;
  const bool ranged = parseRange(m.InitRange, from, to);
  if (!ask(Step::Init, m.InitUrl, next)) return false;
  if (ranged) {
    next.From = from;
    next.To = to;
  }
  return true;
}

bool DeepCheck::media(std::string_view bytes, Reason notMedia, std::string_view url) {
  const stream::Media m = stream::SniffMedia(bytes);
  if (m == stream::Media::None)
    return decide(false, notMedia, shown(url) + ": its first bytes are no media");
  if (facts_.Kind.empty()) facts_.Kind = stream::MediaName(m);
  return decide(true, Reason::Ok);
}

}  // namespace chanvet::checker
