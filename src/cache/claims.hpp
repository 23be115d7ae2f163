// Claims on registry playlists, so that several workers checking one registry
// against one cache server share the work: a worker checks a playlist only
// while it holds the playlist's claim, and skips one that another worker holds
// or has checked since the worker's pass began.
//
// In the claims database (CACHE_CLAIMS_DB, apart from the cached playlists so
// that their readers never see a claim), for a playlist of code C:
//   claim:C    the holder's token, set with SET NX PX lease; renewed while
//              the check runs; deleted by its holder alone (compare-and-delete
//              in one script) once the result is cached
//   checked:C  the server's time, in microseconds, at which a worker last
//              released C after caching its result; it expires with the
//              cached record
#pragma once

#include <string>
#include <unordered_set>

namespace chanvet::cache {

class Claims {
 public:
  enum class Outcome : unsigned char {
    Claimed,         // this worker holds the claim now: check, then Release
    HeldByOther,     // skip it
    CheckedByOther,  // skip it: checked and cached since this pass began
    Unclaimed,       // claims are off: check it without a claim
  };

  virtual ~Claims() = default;

  // Whether claims are still made. They stop for the rest of the run at the
  // first failure of the server, which is logged once.
  virtual bool On() const = 0;
  // The token that tells this worker's claims from the others'.
  virtual const std::string& Token() const = 0;
  // The codes whose claims someone holds now.
  virtual std::unordered_set<std::string> Held() = 0;
  // Marks the start of a pass: playlists released by others from now on are
  // skipped (in the first pass, from the start-up on).
  virtual void BeginPass() = 0;
  virtual Outcome Claim(const std::string& code) = 0;
  // Gives up the claim taken by Claim, recording the check as done when its
  // result was cached. A claim this worker no longer holds is left alone.
  virtual void Release(const std::string& code, bool cached) = 0;
};

}  // namespace chanvet::cache
