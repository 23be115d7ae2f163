// Small helpers shared by several modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/error.hpp"

namespace chanvet::utils {

// MD5 digest (RFC 1321) of the bytes of `str` as 32 lowercase hex digits.
std::string Md5str(std::string_view str);

// Writes the 32 hex digits of the MD5 of `str` into `out` (which must hold 32 chars).
void Md5Hex(std::string_view str, char* out);

// Md5Hex of `n` texts: the digest of in[i] goes to out + 32 * i. On a CPU
// with AVX2 they run side by side, about 2.5 times as fast as one by one for
// URL-sized texts.
void Md5HexMany(const std::string_view* in, std::size_t n, char* out);

// Replaces the first "~" by the home directory (looked up only when there is a "~"),
// makes the path absolute against the working directory and cleans it lexically.
Result<std::string> ExpandPath(std::string_view path);

// "<op> <path>: <cause>", the form of every file-system error of the program.
std::string OsError(const char* op, const std::string& path, int err);

// Status of the file at `path` (symbolic links followed); the error of a failed
// query ("stat <path>: <cause>").
MaybeError StatPath(const std::string& path);

// The whole content of the file, read straight into the string handed back
// (move it on; it is not copied again). Errors read "open <path>: <cause>" or
// "read <path>: <cause>", the cause "out of memory" when the text does not
// fit; the text is then empty. A file of more than `limit` bytes is not read
// whole: "read <path>: file exceeds the size limit of 512 MiB". A regular
// file is judged by its size before anything is read; from anything else (a
// pipe, a device) at most `limit` + 1 bytes are read.
Result<std::string> ReadFile(const std::string& path, std::uint64_t limit);

// ReadFile for a caller that holds the text an earlier read of the file gave
// (`known`): the file is read whole again, but while its bytes agree with
// `known` nothing is allocated, and when it holds exactly `known` the text
// handed back is empty and `same` is set, so that the caller keeps its own
// and the file is never held twice; the file is held to `limit` as ReadFile
// holds it, also while it is compared. Otherwise as ReadFile.
Result<std::string> ReadFileAgain(const std::string& path, std::string_view known, bool& same,
                                  std::uint64_t limit);

// The distinct values of `arr` in the order of their first occurrence.
std::vector<std::string> ArrayUnique(const std::vector<std::string>& arr);

}  // namespace chanvet::utils
