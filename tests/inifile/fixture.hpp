// Helpers shared by the registry and selection tests: a private temporary
// directory and a capture of the logger's lines.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "logger/logger.hpp"

namespace initest {

class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/chanvet-ini-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = std::filesystem::path(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(std::string_view name) const { return (path_ / name).string(); }

  // Writes `content` byte for byte and returns the file's absolute path.
  std::string write(std::string_view name, std::string_view content) const {
    std::string p = file(name);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + p);
    return p;
  }

 private:
  std::filesystem::path path_;
};

// Collects the messages of logged lines (the date-time header removed, the
// final line feed kept) while it lives.
class LogCapture {
 public:
  LogCapture() {
    chanvet::logger::SetSinkForTesting([this](std::string_view line) {
      // "YYYY/MM/DD HH:MM:SS " is 20 bytes
      lines.emplace_back(line.size() >= 20 ? line.substr(20) : line);
    });
  }
  ~LogCapture() { chanvet::logger::SetSinkForTesting({}); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines;
};

}  // namespace initest
