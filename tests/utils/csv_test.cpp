// CSV fields as RFC 4180 quotes them, and records read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "utils/csv.hpp"

namespace {

using chanvet::utils::AppendCsvField;
using chanvet::utils::AppendCsvRecord;
using chanvet::utils::ReadCsv;
using chanvet::utils::ReadCsvRecord;

// Checks the CSV writer and the two readers against each other and against fixed text. The field
// helper gives the written form of a single value, and the read helper collects the rows that
// ReadCsv hands to its callback. ReadCsvRecord is tested apart, because it takes the whole text as
// one record and is stricter about quotes.
std::string field(std::string_view s) {
  std::string out;
  AppendCsvField(out, s);
  return out;
}

TEST(CsvField, QuotedOnlyWhenItMustBe) {
  struct Case {
    std::string in, want;
  };
  // A comma, a quote, a line feed or a carriage return calls for quotes; blanks and non-ASCII
  // letters do not. A quote inside is doubled, so a value of one quote becomes four: the opening
  // one, the pair and the closing one.
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {" blanks kept ", " blanks kept "},
      {"Новости, HD", "\"Новости, HD\""},
      {"Новости", "Новости"},
      // bytes that are no UTF-8 become U+FFFD, quoted or not
      {"bad\xFFtext", "bad\xEF\xBF\xBDtext"},
      {"\xC3", "\xEF\xBF\xBD"},
      {"q\"\xE2\x82", "\"q\"\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(field(c.in), c.want) << c.in;
}

// Rows read before an error are still returned, and the message is empty when there was none.
std::vector<std::vector<std::string>> read(std::string_view text, std::string* error = nullptr) {
  std::vector<std::vector<std::string>> rows;
  auto err = ReadCsv(text, [&](const std::vector<std::string>& f) {
    rows.push_back(f);
    return true;
  });
  if (error) *error = err ? err->Message : "";
  return rows;
}

TEST(CsvRead, WhatIsWrittenReadsBack) {
  // Includes a line break inside a field, a record of one empty field, which must come back as a
  // row, and an empty last field.
  const std::vector<std::vector<std::string>> rows = {
      {"a", "b,c", "", "say \"hi\""}, {"two\r\nlines", "x"}, {""}, {"last", ""}};
  std::string text;
  for (const auto& r : rows) AppendCsvRecord(text, {r.begin(), r.end()});
  EXPECT_EQ(read(text), rows);
}

TEST(CsvRead, LineEndsAndTheEnd) {
  using Rows = std::vector<std::vector<std::string>>;
  EXPECT_EQ(read("a,b\nc,d"), (Rows{{"a", "b"}, {"c", "d"}}));
  EXPECT_EQ(read("a,b\r\nc,d\r\n"), (Rows{{"a", "b"}, {"c", "d"}}));
  EXPECT_EQ(read("a,\n"), (Rows{{"a", ""}}));
  // A carriage return without a line feed is ordinary text and does not end the record.
  EXPECT_EQ(read("a\rb\n"), (Rows{{"a\rb"}}));
  EXPECT_EQ(read(""), Rows{});
}

TEST(CsvRead, MalformedQuotesNameTheirLine) {
  std::string error;
  read("a,b\n\"open,\nstill open", &error);
  EXPECT_EQ(error, "line 2: a quoted field is not closed");
  read("a\n\"x\"y,z\n", &error);
  EXPECT_EQ(error, "line 2: text after a closing quote");
}

// One record, as a command-line value holds it: where ReadCsv would end a
// record at a line break or take a stray quote as text, it does neither.
TEST(CsvRecord, TheWholeTextIsOneRecord) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    V fields = {};
    std::string error = {};
  };
  // Empty text has no fields, while a single comma has two empty ones. Line breaks inside a field
  // still count for the line number in an error.
  const Case cases[] = {
      {.text = "", .fields = {}},
      {.text = ",", .fields = {"", ""}},
      {.text = "a\nb,c\r\n", .fields = {"a\nb", "c\r\n"}},
      {.text = "\"x\ny\",\"say \"\"hi\"\"\"", .fields = {"x\ny", "say \"hi\""}},
      {.text = "a\nb\"c", .error = "line 2: a quote inside an unquoted field"},
      {.text = "\"a\"\n", .error = "line 1: text after a closing quote"},
      {.text = "a\n,\"b", .error = "line 2: a quoted field is not closed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    const auto [fields, err] = ReadCsvRecord(c.text);
    EXPECT_EQ(err ? err->Message : "", c.error);
    if (!err) {
      EXPECT_EQ(fields, c.fields);
    }
  }
}

TEST(CsvRead, TheCallerCanStop) {
  int seen = 0;
  // The callback returns true for the first row and false for the second, so "c" is never
  // delivered; stopping early is not an error.
  auto err = ReadCsv("a\nb\nc\n", [&](const std::vector<std::string>&) { return ++seen < 2; });
  EXPECT_FALSE(err);
  EXPECT_EQ(seen, 2);
}

}  // namespace
