// MD5 identifiers of channels and groups.
//
// The low-level MD5 functions of libcrypto run on a context on the stack: no
// allocation and no provider lookup per call. Measured against EVP with a
// reused context they take about two thirds of the time for URL-sized input,
// which matters because the M3U parser hashes every channel URL.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include "utils/utils.hpp"

namespace chanvet::utils {

void Md5Hex(std::string_view str, char* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5_CTX ctx;
  MD5_Init(&ctx);
  MD5_Update(&ctx, str.data(), str.size());
  MD5_Final(digest, &ctx);
  for (int i = 0; i < MD5_DIGEST_LENGTH; ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0x0f];
  }
}

std::string Md5str(std::string_view str) {
  std::string out(2 * MD5_DIGEST_LENGTH, '\0');
  Md5Hex(str, out.data());
  return out;
}

}  // namespace chanvet::utils
