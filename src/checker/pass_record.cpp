// A probe's fact from the answer the probe loop reported.
#include "checker/pass_record.hpp"

#include "stream/geo_signs.hpp"

namespace chanvet::checker {

ProbeFact FactOf(const http::ProbeAnswer& a, bool online) {
  ProbeFact f;
  f.Ms = a.elapsedMs;
  f.TlsInsecure = a.tlsUnverified;
  switch (a.kind) {
    case http::ProbeAnswer::Kind::Answered:
      f.Answered = true;
      // The online verdict is tested first, so only an answer judged offline is examined for a geo
      // denial; any other offline answer falls to HttpStatus.
      f.Why = online                                             ? Reason::Ok
              : stream::IsGeoDenial(a.status, a.headers, a.body) ? Reason::GeoBlocked
                                                                 : Reason::HttpStatus;
      break;
    case http::ProbeAnswer::Kind::SendFailed: f.Why = ReasonOfFailedSend(a.failure); break;
    case http::ProbeAnswer::Kind::NotBuilt:
      // No transfer ran, so the elapsed time copied above gives way to -1, the mark for none.
      f.Why = Reason::BadUrl;
      f.Ms = -1;
      break;
  }
  return f;
}

}  // namespace chanvet::checker
