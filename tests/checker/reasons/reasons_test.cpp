// The reason vocabulary: its words, and the reason of each way a probe's
// send can fail, from libcurl's code through the probe engine's failure.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "checker/reasons.hpp"
#include "http/probe/failure.hpp"

namespace {

namespace checker = chanvet::checker;
using chanvet::http::Failure;
using checker::Reason;

// Hands Failure values straight to ReasonOfFailedSend, so a wrong word here comes from that
// mapping or from ReasonName, and not from the translation of libcurl codes, which the next test
// adds in front.
TEST(Reasons, FailuresMapOntoReasons) {
  struct Case {
    Failure From;
    // Inside the struct this field hides the Reason type, so a field of that type would have to be
    // written with checker::Reason.
    const char* Reason;
  };
  // Three rows share "send-failed": OutOfMemory, Other and None. None has a row too, so a send
  // reported as failed without a recorded cause still gets a word. Designated initializers must
  // keep the order of the fields.
  const Case cases[] = {
      {.From = Failure::Timeout, .Reason = "timeout"},
      {.From = Failure::Refused, .Reason = "refused"},
      {.From = Failure::Unreachable, .Reason = "unreachable"},
      {.From = Failure::Dns, .Reason = "dns"},
      {.From = Failure::Tls, .Reason = "tls"},
      {.From = Failure::Redirects, .Reason = "too-many-redirects"},
      {.From = Failure::Reset, .Reason = "reset"},
      {.From = Failure::ProxyRefused, .Reason = "proxy-refused"},
      {.From = Failure::ProxyAuth, .Reason = "proxy-auth"},
      {.From = Failure::BadAnswer, .Reason = "bad-answer"},
      {.From = Failure::BadUrl, .Reason = "bad-url"},
      {.From = Failure::Scheme, .Reason = "unsupported-scheme"},
      {.From = Failure::OutOfMemory, .Reason = "send-failed"},
      {.From = Failure::Other, .Reason = "send-failed"},
      {.From = Failure::None, .Reason = "send-failed"},
  };
  for (const Case& c : cases) {
    // Compares text only while ReasonName returns a string class; with a plain const char* on both
    // sides EXPECT_EQ would compare addresses. The row is reported by its number in the enum.
    EXPECT_EQ(checker::ReasonName(checker::ReasonOfFailedSend(c.From)), c.Reason)
        << static_cast<int>(c.From);
  }
}

// Runs both steps in a row: FailureOf turns a libcurl code and an errno into a Failure, and
// ReasonOfFailedSend turns that into the Reason.
TEST(Reasons, LibcurlFailuresMapByTheirCode) {
  struct Case {
    CURLcode Code;
    // Matters only in the CURLE_COULDNT_CONNECT rows: ECONNREFUSED gives "refused", while
    // EHOSTUNREACH and 0 both give "unreachable". The other rows pass 0.
    int OsErrno;
    const char* Reason;
  };
  // No row here yields "proxy-refused" or "proxy-auth"; those two words are covered by the table
  // of Failure values above. CURLE_OK is listed because it too must end in "send-failed".
  const Case cases[] = {
      {.Code = CURLE_OPERATION_TIMEDOUT, .OsErrno = 0, .Reason = "timeout"},
      {.Code = CURLE_COULDNT_CONNECT, .OsErrno = ECONNREFUSED, .Reason = "refused"},
      {.Code = CURLE_COULDNT_CONNECT, .OsErrno = EHOSTUNREACH, .Reason = "unreachable"},
      {.Code = CURLE_COULDNT_CONNECT, .OsErrno = 0, .Reason = "unreachable"},
      {.Code = CURLE_COULDNT_RESOLVE_HOST, .OsErrno = 0, .Reason = "dns"},
      {.Code = CURLE_COULDNT_RESOLVE_PROXY, .OsErrno = 0, .Reason = "dns"},
      {.Code = CURLE_PEER_FAILED_VERIFICATION, .OsErrno = 0, .Reason = "tls"},
      {.Code = CURLE_SSL_CONNECT_ERROR, .OsErrno = 0, .Reason = "tls"},
      {.Code = CURLE_SSL_CACERT_BADFILE, .OsErrno = 0, .Reason = "tls"},
      {.Code = CURLE_SSL_CERTPROBLEM, .OsErrno = 0, .Reason = "tls"},
      {.Code = CURLE_SSL_CIPHER, .OsErrno = 0, .Reason = "tls"},
      {.Code = CURLE_SSL_ENGINE_NOTFOUND, .OsErrno = 0, .Reason = "tls"},
      {.Code = CURLE_SSL_ENGINE_SETFAILED, .OsErrno = 0, .Reason = "tls"},
      {.Code = CURLE_SSL_ENGINE_INITFAILED, .OsErrno = 0, .Reason = "tls"},
      {.Code = CURLE_SSL_SHUTDOWN_FAILED, .OsErrno = 0, .Reason = "tls"},
      {.Code = CURLE_SSL_CRL_BADFILE, .OsErrno = 0, .Reason = "tls"},
      {.Code = CURLE_SSL_ISSUER_ERROR, .OsErrno = 0, .Reason = "tls"},
      {.Code = CURLE_SSL_PINNEDPUBKEYNOTMATCH, .OsErrno = 0, .Reason = "tls"},
      {.Code = CURLE_SSL_INVALIDCERTSTATUS, .OsErrno = 0, .Reason = "tls"},
      {.Code = CURLE_SSL_CLIENTCERT, .OsErrno = 0, .Reason = "tls"},
      {.Code = CURLE_USE_SSL_FAILED, .OsErrno = 0, .Reason = "tls"},
      {.Code = CURLE_TOO_MANY_REDIRECTS, .OsErrno = 0, .Reason = "too-many-redirects"},
      {.Code = CURLE_RECV_ERROR, .OsErrno = 0, .Reason = "reset"},
      {.Code = CURLE_SEND_ERROR, .OsErrno = 0, .Reason = "reset"},
      {.Code = CURLE_GOT_NOTHING, .OsErrno = 0, .Reason = "reset"},
      {.Code = CURLE_PARTIAL_FILE, .OsErrno = 0, .Reason = "reset"},
      {.Code = CURLE_WEIRD_SERVER_REPLY, .OsErrno = 0, .Reason = "bad-answer"},
      {.Code = CURLE_HTTP2, .OsErrno = 0, .Reason = "bad-answer"},
      {.Code = CURLE_HTTP2_STREAM, .OsErrno = 0, .Reason = "bad-answer"},
      {.Code = CURLE_HTTP3, .OsErrno = 0, .Reason = "bad-answer"},
      {.Code = CURLE_BAD_CONTENT_ENCODING, .OsErrno = 0, .Reason = "bad-answer"},
      {.Code = CURLE_URL_MALFORMAT, .OsErrno = 0, .Reason = "bad-url"},
      {.Code = CURLE_UNSUPPORTED_PROTOCOL, .OsErrno = 0, .Reason = "unsupported-scheme"},
      {.Code = CURLE_OUT_OF_MEMORY, .OsErrno = 0, .Reason = "send-failed"},
      {.Code = CURLE_FAILED_INIT, .OsErrno = 0, .Reason = "send-failed"},
      {.Code = CURLE_WRITE_ERROR, .OsErrno = 0, .Reason = "send-failed"},
      {.Code = CURLE_OK, .OsErrno = 0, .Reason = "send-failed"},
  };
  for (const Case& c : cases) {
    const Reason r = checker::ReasonOfFailedSend(chanvet::http::FailureOf(c.Code, c.OsErrno));
    EXPECT_EQ(checker::ReasonName(r), c.Reason) << curl_easy_strerror(c.Code);
  }
}

TEST(Reasons, EveryReasonHasItsOwnWord) {
  std::vector<std::string> seen;
  // Casting each index relies on the enum's values running from 0 to kReasonCount - 1 without
  // gaps. A new reason is then checked without a change here, provided kReasonCount grows with it.
  for (std::size_t r = 0; r < checker::kReasonCount; ++r) {
    const std::string word(checker::ReasonName(static_cast<Reason>(r)));
    // Looks only at the words of earlier reasons, so a duplicate is reported at its second owner:
    // if 2 and 5 shared a word, r = 5 would fail.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), word), 0) << word;
    EXPECT_EQ(word.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string::npos) << word;
    // Has to come after the count, or each word would find itself.
    seen.push_back(word);
  }
}

}  // namespace
