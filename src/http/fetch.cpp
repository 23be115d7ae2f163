#include "http/fetch.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include "http/header_block.hpp"
#include "http/transport.hpp"
#include "http/url.hpp"
#include "utils/text.hpp"

namespace chanvet::http {
namespace {

// Bodies are reserved up front from Content-Length up to this size (only
// address space: pages are used as the body fills them); past it, or when the
// length is unknown or the answer is compressed, they grow.
constexpr curl_off_t kMaxReserve = curl_off_t{1} << 30;

struct Exchange {
  CURL* Easy = nullptr;
  std::uint64_t Limit = 0;  // the most body bytes taken
  std::chrono::steady_clock::time_point Start, Deadline;
  std::string Body;
  HeaderBlocks Blocks;
  bool Final200 = false;     // the final response is a 200 and its body is being read
  bool Rejected = false;     // the final response is not a 200; the transfer was stopped
  bool OutOfMemory = false;  // the body did not fit in memory
  bool HeaderFlood = false;  // a hop's headers passed kDownloadHeaderLimit
  bool TooLarge = false;     // the body passed Limit; the transfer was stopped
  bool TimedOut = false;     // Deadline passed while decoding; the transfer was stopped
  // The Content-Length of the answer being read (its first value), and the
  // one that differs from it: the transfer was stopped.
  std::string Length;
  std::string OtherLength;
};

// A Content-Length value without its leading zeros ("007" is 7).
std::string_view lengthDigits(std::string_view v) {
  while (v.size() > 1 && v.front() == '0') v.remove_prefix(1);
  return v;
}

// Takes the values of one Content-Length field (a list when a proxy joined
// repeated fields: "5, 5"); false when one differs from an earlier value of
// the same answer. An answer so framed has no body one can trust (RFC 9112,
// 6.3), and libcurl takes whichever came last.
bool sameLength(Exchange& x, std::string_view line) {
  constexpr std::string_view kName = "content-length:";
  if (!utils::IStartsWith(line, kName)) return true;
  std::string_view values = line.substr(kName.size());
  while (!values.empty()) {
    const std::size_t comma = values.find(',');
    const std::string_view v = lengthDigits(utils::TrimSpaceTabCrLf(values.substr(0, comma)));
    values = comma == std::string_view::npos ? std::string_view() : values.substr(comma + 1);
    if (v.empty()) continue;
    if (x.Length.empty()) {
      x.Length.assign(v);
    } else if (v != x.Length) {
      x.OtherLength.assign(v);
      return false;
    }
  }
  return true;
}

// Decides at the end of each response's headers whether it is the final
// answer: redirects carrying a Location are followed by libcurl, 1xx answers
// are followed by the real one, a 200 is read, anything else stops the
// transfer before its body is read.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  const HeaderBlocks::Line kind = x->Blocks.Feed(line);
  if (x->Blocks.HopBytes() > kDownloadHeaderLimit) {
    x->HeaderFlood = true;
    return 0;
  }
  if (kind == HeaderBlocks::Line::Status) x->Length.clear();
  try {
    if (kind == HeaderBlocks::Line::Field && !sameLength(*x, line)) return 0;
  } catch (const std::bad_alloc&) {
    x->OutOfMemory = true;
    return 0;  // no exception may cross libcurl
  }
  if (x->Final200) return n;  // trailers
  if (kind != HeaderBlocks::Line::End) return n;
  // Only a bare line end ends the headers here: after any other blank line,
  // a body that follows is refused (onBody).
  if (line != "\r\n" && line != "\n") return n;

  const Block& b = x->Blocks.Current();
  if (b.Status >= 100 && b.Status < 200) return n;
  // Any Location counts, even one without a value (which libcurl does not
  // follow: its body is then refused as the answer).
  if (IsFollowedRedirect(b.Status) && b.AnyLocation) return n;
  if (b.Status == 200) {
    x->Final200 = true;
    curl_off_t length = -1;
    if (curl_easy_getinfo(x->Easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0) {
      try {
        const auto want =
            std::min(static_cast<std::uint64_t>(std::min(length, kMaxReserve)), x->Limit);
        x->Body.reserve(static_cast<std::size_t>(want));
      } catch (const std::bad_alloc&) {
        // grow as the body comes instead
      }
    }
    return n;
  }
  x->Rejected = true;
  return 0;  // stops the transfer: the body is not read
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const std::size_t n = size * count;
  if (!x->Final200) {
    x->Rejected = true;
    return 0;
  }
  // libcurl looks at the clock only between reads from the socket, and one
  // read of a compressed body may decode to gigabytes: the time limit is kept
  // here as well.
  if (std::chrono::steady_clock::now() >= x->Deadline) {
    x->TimedOut = true;
    return 0;
  }
  // libcurl hands on decoded bytes: a compressed bomb is stopped here as soon
  // as what it unpacks to passes the limit.
  if (n > x->Limit - x->Body.size()) {
    x->TooLarge = true;
    std::string().swap(x->Body);
    return 0;
  }
  try {
    // Grown by doubling as usual, but never past the limit.
    if (x->Body.capacity() - x->Body.size() < n) {
      const std::uint64_t want =
          std::max<std::uint64_t>(x->Body.size() + n, 2 * x->Body.capacity());
      x->Body.reserve(static_cast<std::size_t>(std::min(want, x->Limit)));
    }
    x->Body.append(data, n);
  } catch (const std::exception&) {
    x->OutOfMemory = true;
    return 0;  // no exception may cross libcurl
  }
  return n;
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};

std::string statusError(long code) { return "HTTP status " + std::to_string(code); }

using UrlHandle = std::unique_ptr<CURLU, void (*)(CURLU*)>;

}  // namespace

Result<std::string> Fetch(const std::string& url, std::chrono::milliseconds timeout,
                          std::uint64_t sizeLimit, bool insecure) {
  Result<std::string> out;
  InitTransport();  // libcurl's allocator is set before its first block
  UrlHandle u(curl_url(), curl_url_cleanup);
  if (!u) {
    out.Err = Error(RequestError(url, "cannot create a request"));
    return out;
  }
  if (UrlCheck bad = CheckUrl(u.get(), url, UrlUse::Download); bad.Fault != UrlFault::None) {
    out.Err = Error(std::move(bad.Error));
    return out;
  }

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) {
    out.Err = Error(RequestError(url, "cannot create a request"));
    return out;
  }
  Exchange x;
  x.Easy = easy.get();
  x.Limit = sizeLimit;
  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = '\0';

  UseDownloadProfile(easy.get(), timeout, insecure);
  curl_easy_setopt(easy.get(), CURLOPT_CURLU, u.get());
  curl_easy_setopt(easy.get(), CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &x);

  x.Start = std::chrono::steady_clock::now();
  x.Deadline = x.Start + timeout;
  const CURLcode rc = curl_easy_perform(easy.get());

  if (x.Rejected) {
    out.Err = Error(statusError(x.Blocks.Current().Status));
    return out;
  }
  if (x.TooLarge) {
    out.Err = Error("playlist exceeds the size limit of " + utils::SizeText(sizeLimit));
    return out;
  }
  if (rc != CURLE_OK) {
    std::string cause = TransferCause(easy.get(), rc, errbuf);
    if (x.OutOfMemory) cause = "out of memory reading the body";
    if (x.HeaderFlood) cause = HeaderLimitCause(kDownloadHeaderLimit);
    if (!x.OtherLength.empty()) {
      cause = "the answer has two different Content-Length values, " + x.Length + " and " +
              x.OtherLength;
    }
    if (x.TimedOut) {
      // libcurl's words for its own time-out
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - x.Start);
      cause = "Operation timed out after " + std::to_string(elapsed.count()) +
              " milliseconds with " + std::to_string(x.Body.size()) + " bytes received";
    }
    if (x.Final200) {
      // The answer was a 200 and its body broke off: the read error alone,
      // with the bytes that did arrive.
      out.Value = std::move(x.Body);
      out.Err = Error(std::move(cause));
      return out;
    }
    long redirects = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_REDIRECT_COUNT, &redirects);
    const char* last = nullptr;
    curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &last);
    const std::string failed = (redirects > 0 && last != nullptr) ? std::string(last) : url;
    if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
      // A redirect to file://, ftp://, ...: the same words as for a first URL.
      UrlHandle target(curl_url(), curl_url_cleanup);
      if (target) {
        UrlCheck c = CheckUrl(target.get(), failed, UrlUse::Download);
        if (c.Fault == UrlFault::Scheme) cause = std::move(c.Cause);
      }
    }
    out.Err = Error(RequestError(failed, cause));
    return out;
  }
  long code = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
  if (code != 200 || !x.Final200) {
    out.Err = Error(statusError(code));
    return out;
  }
  // A Content-Length that promised more than came keeps no idle reservation.
  if (x.Body.capacity() > x.Body.size() + x.Body.size() / 8 + 4096) x.Body.shrink_to_fit();
  out.Value = std::move(x.Body);
  return out;
}

}  // namespace chanvet::http
