// The sample playlists and manifests under tests/stream/data.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "utils/utils.hpp"

namespace streamtest {

inline std::string Fixture(const std::string& name) {
  auto [text, err] = chanvet::utils::ReadFile(
      std::string(CHANVET_SOURCE_DIR) + "/tests/stream/data/" + name, 1 << 20);
  EXPECT_FALSE(err) << name << ": " << (err ? err->Message : "");
  return text;
}

}  // namespace streamtest
