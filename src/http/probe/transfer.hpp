// One request slot of a probe loop (loop.hpp): the reused easy handle and URL
// handle, the small fixed buffers of the transfer in it, and everything that
// sets that transfer up, feeds it and reads its answer.
//
// A transfer never ends its request. Arming it says whether it is ready for
// the loop's multi handle or ended before any transfer (and with what
// answer); reading it gives the answer. The loop alone calls
// ProbeHandler::Done, so this file knows nothing of the loop.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/header_block.hpp"
#include "http/probe/api.hpp"

namespace chanvet::http::detail {

// The cause of a probe that memory ran out for, and its text when not even
// the request's own could be made.
inline constexpr std::string_view kOutOfMemory = "out of memory";

// What the transfers of one loop share.
struct TransferShared {
  const ProbeSettings& Settings;
  ProbeHandler& Handler;
  // The header list of every first request (Transfer::NewRangeHeader), made
  // when the loop opens.
  curl_slist* RangeHeader = nullptr;
};

// What arming a transfer came to: ready for the multi handle, or not (the
// request then ended before any transfer, with Answer, whose views live in
// the transfer until it is armed again).
struct Arming {
  bool Ready = false;
  ProbeAnswer Answer;
};

class Transfer {
 public:
  explicit Transfer(const TransferShared& shared) : shared_(shared) {}
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // The transfer an easy handle of a loop belongs to.
  static Transfer& Of(CURL* easy);
  // The Range line of every first request as a header list; null when out
  // of memory.
  static curl_slist* NewRangeHeader();
  // The answer of request `url` that memory ran out for, for a request that
  // holds no slot: a failed send, with the request's own words when there is
  // room for them (in `message`).
  static ProbeAnswer LostAnswer(const std::string& url, std::string& message);

  // The loop's record of the request in this slot.
  std::size_t Index = 0;
  unsigned Attempt = 0;      // the retry this transfer is (0: the first try)
  bool HostPlace = false;    // counted in flight to its host (HostLimits)
  bool Busy = false;         // request Index is taken and not yet ended
  bool InMulti = false;      // the easy handle is in the loop's multi handle
  bool FollowUpDue = false;  // NextFollowUp() goes once this transfer is out of the multi handle
  std::optional<std::uint64_t> StartTicket;  // counted in the loop's StartBudget as this

  // Takes try `attempt` of request `index` into the slot.
  void Take(std::size_t index, unsigned attempt, bool hostPlace);
  // Readies the first request of Index: its URL and extras from the
  // handler, the URL gate, the easy handle (made by the slot's first
  // request), its own headers. Everything but the multi handle.
  Arming ArmFirst();
  // Readies the follow-up the handler asked for (NextFollowUp) on the same
  // handle, with the time left of the index's limit.
  Arming ArmFollowUp();

  // The answer of the transfer that libcurl ended with `rc`.
  ProbeAnswer Read(CURLcode rc);
  // The answer of the request in the slot when memory ran out for it.
  ProbeAnswer Lost();
  // The answer of a request that ended before any transfer, with `message`
  // (checkedAt is set only when a request was built: a failed send).
  ProbeAnswer Unsent(ProbeAnswer::Kind kind, std::string message, Failure failure);

  // The final answer's status, 0 when none arrived (for a tunnel the proxy
  // refused, the proxy's answer to the CONNECT); and its Retry-After in
  // seconds, -1 for none.
  long FinalStatus(CURLcode rc) const;
  long RetryAfter() const;
  // A callback of the transfer could not allocate.
  bool OutOfMemory() const { return outOfMemory_; }
  // The request of its index this is (1 for the first).
  unsigned RequestNumber() const { return requestNumber_; }
  // Where the handler puts the follow-up it asks for (runs with follow-ups).
  ProbeFollowUp& NextFollowUp() { return follow_->Next; }
  // The URL being sent, when the request has got that far.
  const std::string* Sent() const { return sent_; }
  CURL* Easy() const { return easy_; }

  // The request's own header list goes and the handle is back to the
  // loop's, unless the handle is still in a multi handle (see ~Loop).
  void DropOwnHeaders();
  // The body of a follow-up that kept more than a probe goes, memory and all.
  void DropFollowBody();

 private:
  // Scheme, host and port of a URL, as libcurl compares them to decide
  // whether credentials may go there (the port filled in from the scheme).
  struct Origin {
    std::string Scheme, Host, Port;
  };

  // What a slot of a run with follow-ups holds besides (made with the slot's
  // first request): when the index's time runs out, the follow-up asked for,
  // its URL, and the body of one that keeps more than Transfer::body_ holds;
  // with entry headers, the origin of the entry's URL.
  struct FollowState {
    std::chrono::steady_clock::time_point Deadline;
    Origin Entry;
    ProbeFollowUp Next;
    std::string Url;
    std::string Body;
    std::size_t Keep = kProbeBodyLimit;
    std::size_t Share = 0;  // bytes of the follow-up budget Body holds (body_budget.hpp)
  };

  static std::size_t onBody(char* data, std::size_t size, std::size_t nmemb, void* user);
  static std::size_t onFollowBody(char* data, std::size_t size, std::size_t nmemb, void* user);
  static std::size_t onHeader(char* data, std::size_t size, std::size_t nmemb, void* user);
  bool growShare(std::size_t need);
  void noteRetryAfter(std::string_view line);
  // Ready for the next transfer.
  void clear();
  // The easy handle with every option that is the same for all probes.
  bool prepare();
  // The handle back to the options of a first request.
  void unfollow();
  // Insecure runs: notes whether the certificate of this answer's
  // connection failed verification.
  void noteTls();
  // The origin of the URL in url_ (empty parts where it has none).
  Origin originOf() const;

  const TransferShared& shared_;
  CURL* easy_ = nullptr;
  CURLU* url_ = nullptr;
  bool readRetryAfter_ = false;
  long retryAfter_ = -1;               // seconds the final answer's Retry-After asks; -1: none
  const std::string* sent_ = nullptr;  // the URL sent
  std::string shortUrl_;               // the URL less its suffix, when it has one
  curl_slist* ownHeaders_ = nullptr;   // the request's own header list, when it has extras

  char body_[kProbeBodyLimit];
  std::size_t bodyLength_ = 0;
  HeaderBlocks blocks_;
  // The field lines of the block being read when its status is 400 or more
  // (bounded by kProbeHeaderLimit as the block is)
  std::string failHeaders_;
  bool headerFlood_ = false;  // the transfer was ended for passing kProbeHeaderLimit
  // Insecure runs: a certificate of this index's requests failed verification.
  bool tlsUnverified_ = false;

  char errorBuffer_[CURL_ERROR_SIZE];
  std::string message_;
  bool outOfMemory_ = false;
  bool noBudget_ = false;  // with outOfMemory_: the follow-up bodies' budget had no room

  // Follow-ups (ProbeSettings::FollowUps): the request of its index this
  // is, and the rest, made only for a run with them.
  unsigned requestNumber_ = 1;
  bool followUpOptions_ = false;  // the easy handle carries a follow-up's options
  bool intoFollowBody_ = false;   // this transfer's body goes to follow_->Body
  std::unique_ptr<FollowState> follow_;
};

}  // namespace chanvet::http::detail
