// The rows of a CSV text (results.csv, changes.csv), read by chanvet's own
// reader; a text it cannot read fails the test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/csv.hpp"

namespace chanvet::testing {

using CsvRows = std::vector<std::vector<std::string>>;

inline CsvRows csvRows(const std::string& text) {
  CsvRows rows;
  auto err = utils::ReadCsv(text, [&](const std::vector<std::string>& f) {
    rows.push_back(f);
    return true;
  });
  EXPECT_FALSE(err) << err->Message;
  return rows;
}

}  // namespace chanvet::testing
