/*
 * Checks that Format writes numbers just as the C library does and puts strings in whole, where
 * printf would stop at a NUL. The number tests send one call through both Format and viaSnprintf
 * and compare; the text tests state the wanted string, since a C variadic call cannot take a
 * std::string. One test follows a text through Printf into a sink, which is state of the logger
 * and has to be taken out again. The static_asserts at the end run during compilation: CheckFor
 * gets the argument types and a format, and the Fault it returns is compared.
 */
#include "logger/format.hpp"

#include <gtest/gtest.h>

#include <cinttypes>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "logger/logger.hpp"

namespace {

using chanvet::logger::Format;
using chanvet::logger::detail::CheckFor;
using chanvet::logger::detail::Fault;

using namespace std::string_literals;

// Declared apart from its body because GCC does not take the attribute in this place on a
// definition. With it the compiler checks the reference calls themselves: the format is parameter
// 1, the arguments start at 2.
std::string viaSnprintf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string viaSnprintf(const char* fmt, ...) {
  va_list ap, again;
  va_start(ap, fmt);
  // The first vsnprintf uses ap up, so the second pass needs a copy made before it.
  va_copy(again, ap);
  // With no buffer and size 0 nothing is written, and the result is the length needed, or negative
  // on an error.
  const int n = std::vsnprintf(nullptr, 0, fmt, ap);
  std::string out(n < 0 ? 0 : static_cast<std::size_t>(n), '\0');
  // The size counts the closing NUL, which lands on the string's own terminator: a text of 3 bytes
  // gets size 4 and out stays 3 long.
  std::vsnprintf(out.data(), out.size() + 1, fmt, again);
  va_end(again);
  va_end(ap);
  return n < 0 ? std::string("<error>") : out;
}

// The same format and arguments through both.
#define EXPECT_AS_PRINTF(...) EXPECT_EQ(Format(__VA_ARGS__), viaSnprintf(__VA_ARGS__))

TEST(Format, NumbersComeOutAsPrintfWritesThem) {
  // the conversions chanvet's log lines use, at their edges
  for (long long v : {0LL, 7LL, -5LL, 999LL, 1000LL, LLONG_MIN, LLONG_MAX}) {
    SCOPED_TRACE(v);
    EXPECT_AS_PRINTF("[%.3lld/%.3lld] Playlist from filesystem\n", v, v);
    EXPECT_AS_PRINTF("%lld playlists will be checked\n", v);
    EXPECT_AS_PRINTF("count=%lld timeout=%.2fs routines=%lld\n", v, static_cast<double>(v) / 7, v);
    EXPECT_AS_PRINTF("%.200lld|", v);  // longer than a first guess of the length
  }
  for (std::size_t v : {std::size_t{0}, std::size_t{42}, std::size_t{1000}, SIZE_MAX}) {
    SCOPED_TRACE(v);
    EXPECT_AS_PRINTF("[%.3zu/%.3zu] x\n", v, v);
    EXPECT_AS_PRINTF("Parsed, checking channels (%zu)...\n", v);
  }
  for (std::int64_t v : {std::int64_t{0}, std::int64_t{-1}, INT64_MIN, INT64_MAX}) {
    SCOPED_TRACE(v);
    EXPECT_AS_PRINTF("current=%" PRId64 " count=%" PRIu64 "\n", v, static_cast<std::uint64_t>(v));
  }
  // 1e300 needs 301 digits before the point under %f, 1.0 / 0.0 is infinity, and 0.005 and 1.995
  // have no exact double, so their rounding to two places depends on the stored value.
  for (double d : {0.0, 0.004, 0.005, 1.995, 2.5, -3.25, 1e300, 1.0 / 0.0}) {
    SCOPED_TRACE(d);
    EXPECT_AS_PRINTF("elapsedTime=%.2fs", d);
    EXPECT_AS_PRINTF("%f %e %g %10.3f %-10.1f| %+.0f %a", d, d, d, d, d, d, d);
  }
  EXPECT_AS_PRINTF("%d %i %u %x %X %o %#x %05d %-5d| %+d % d", -12, 7, 3000000000u, 255u, 255u, 8u,
                   255u, 42, 42, 42, 42);
  // The length modifiers cut the value down: 300 prints as 44 and 70000 as 4464.
  EXPECT_AS_PRINTF("%hhd %hd %c%c", 300, 70000, 'o', 'k');
  EXPECT_AS_PRINTF("%lu %ld %llu %zd %jd %td", ULONG_MAX, LONG_MIN, ULLONG_MAX,
                   static_cast<ssize_t>(-1), INTMAX_MIN, static_cast<std::ptrdiff_t>(-9));
  EXPECT_AS_PRINTF("100%% done, %s%%", "all");
  // the longest conversion taken: 31 bytes
  EXPECT_AS_PRINTF("[%-40.00000000000000000000045lld]", -12LL);
  EXPECT_AS_PRINTF("no conversions at all");
  EXPECT_EQ(Format(""), "");
}

TEST(Format, IntegersOfAnotherSignednessReadAsPrintfReadsThem) {
  // printf reads the bits as the type of the conversion
  EXPECT_EQ(Format("%d", 4294967295u), "-1");
  EXPECT_EQ(Format("%u", -1), "4294967295");
  EXPECT_EQ(Format("%zu", static_cast<long>(-2)), std::to_string(SIZE_MAX - 1));
  // Widened to int by value, so the result is 200 and not -56.
  EXPECT_EQ(Format("%d", static_cast<unsigned char>(200)), "200");
  EXPECT_EQ(Format("%d %d", true, static_cast<short>(-3)), "1 -3");
}

TEST(Format, TextsGoInWhole) {
  const std::string withNul = "Ab\0cd"s;
  EXPECT_EQ(Format("ERROR '%s'\n", withNul), "ERROR 'Ab\0cd'\n"s);
  // The view is given its length, as built from the literal alone it would end after x.
  EXPECT_EQ(Format("[%s]|%s|", std::string_view("x\0\0y", 4), std::string()), "[x\0\0y]||"s);
  EXPECT_EQ(Format("%s: %s", "parse", "\x1b[2J\r"s), "parse: \x1b[2J\r");
  // a C string has no length of its own: it ends at its NUL
  const char* cstr = "Ab\0cd";
  EXPECT_EQ(Format("'%s'", cstr), "'Ab'");
  const char* none = nullptr;
  // A null for %s is undefined in printf, so the wanted text is written out here and not taken
  // from viaSnprintf.
  EXPECT_EQ(Format("[%s]", none), "[(null)]");
  char array[] = "arr";
  EXPECT_EQ(Format("%s%s", array, static_cast<char*>(array)), "arrarr");
  // a text that looks like a format is only text
  EXPECT_EQ(Format("%s %d", "%s%n%d"s, 5), "%s%n%d 5");
  // a class that converts to a string view: its text, whole
  struct Named {
    std::string_view text;
    operator std::string_view() const { return text; }
  };
  EXPECT_EQ(Format("<%s>", Named{std::string_view("i\0d", 3)}), "<i\0d>"s);
}

TEST(Format, PrintfLogsTheWholeText) {
  std::vector<std::string> lines;
  chanvet::logger::Init(false);
  chanvet::logger::SetSinkForTesting([&](std::string_view l) { lines.emplace_back(l); });
  chanvet::logger::Printf("Cannot read playlist [%s]: %s\n", "a\0b"s, "parse \"x\0y\": bad"s);
  // The sink refers to the local lines, so it has to go before lines does.
  chanvet::logger::SetSinkForTesting({});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(20), "Cannot read playlist [a\0b]: parse \"x\0y\": bad\n"s);
}

// The check that makes a bad format fail to compile.
static_assert(CheckFor<long long, long long>("[%.3lld/%.3lld] Playlist [%s]\n") ==
              Fault::TooFewArgs);
static_assert(CheckFor<long long, long long, std::string>("[%.3lld/%.3lld] Playlist [%s]\n") ==
              Fault::None);
static_assert(CheckFor<const char*, std::string_view, char[3]>("%s%s%s") == Fault::None);
static_assert(CheckFor<int>("%lld") == Fault::ArgMismatch);      // narrower than read
static_assert(CheckFor<long long>("%d") == Fault::ArgMismatch);  // wider than read
static_assert(CheckFor<std::string>("%d") == Fault::ArgMismatch);
static_assert(CheckFor<int>("%s") == Fault::ArgMismatch);
static_assert(CheckFor<int>("%.2f") == Fault::ArgMismatch);
static_assert(CheckFor<double>("%d") == Fault::ArgMismatch);
static_assert(CheckFor<const void*>("%d") == Fault::ArgMismatch);
static_assert(CheckFor<int, int>("%d") == Fault::TooManyArgs);
static_assert(CheckFor<int>("%") == Fault::BadConversion);
static_assert(CheckFor<int>("%*d") == Fault::BadConversion);
static_assert(CheckFor<const void*>("%p") == Fault::BadConversion);
static_assert(CheckFor<int*>("%n") == Fault::BadConversion);
static_assert(CheckFor<long double>("%Lf") == Fault::BadConversion);
static_assert(CheckFor<>("%5%") == Fault::DecoratedString);
static_assert(CheckFor<std::string>("%.3s") == Fault::DecoratedString);
static_assert(CheckFor<>("100%%") == Fault::None);
static_assert(CheckFor<long long>("%-40.00000000000000000000045lld") == Fault::None);
// One more zero than above takes the conversion past the longest length accepted.
static_assert(CheckFor<long long>("%-40.000000000000000000000045lld") == Fault::BadConversion);
static_assert(CheckFor<std::size_t, float, char>("%zu %.2f %c") == Fault::None);

}  // namespace
