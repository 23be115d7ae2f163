// Small helpers shared by several modules.
#pragma once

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

// Replaces the first "~" by the home directory (looked up only when there is a "~"),
// makes the path absolute against the working directory and cleans it lexically.
std::pair<std::string, MaybeError> ExpandPath(std::string_view path);

// "<op> <path>: <cause>", the form of every file-system error of the program.
std::string OsError(const char* op, const std::string& path, int err);

// Status of the file at `path` (symbolic links followed); the error of a failed
// query ("stat <path>: <cause>").
MaybeError StatPath(const std::string& path);

// Reads the whole file into `out`, whose old content is dropped first. Errors
// read "open <path>: <cause>" or "read <path>: <cause>"; `out` is then empty.
MaybeError ReadFile(const std::string& path, std::string& out);

// The distinct values of `arr` in the order of their first occurrence.
std::vector<std::string> ArrayUnique(const std::vector<std::string>& arr);

}  // namespace chanvet::utils
