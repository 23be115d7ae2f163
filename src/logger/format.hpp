// printf-style formatting whose format is checked when the program is
// compiled. Each conversion takes the next argument: %s a std::string,
// std::string_view or C string, appended whole (a NUL inside a std::string or
// std::string_view is kept); the numeric conversions (%d, %zu, %.3lld, %.2f
// and the like) are formatted by snprintf, byte for byte as printf would; %%
// is a percent sign. A format that does not fit its arguments, in number or
// in type, does not compile.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace chanvet::logger {
namespace detail {

enum class Length { None, hh, h, l, ll, z, j, t };

// One conversion, from its '%' up to its letter.
struct Conversion {
  std::size_t end = 0;  // the index after the conversion letter
  char letter = 0;      // 0 when the conversion is not understood
  Length length = Length::None;
  bool decorated = false;  // flags, a width or a precision
};

constexpr bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Conversions longer than this, '%' and letter included, are not accepted
// (each is copied, NUL-terminated, for snprintf).
inline constexpr std::size_t kMaxConversion = 31;

// Reads the conversion whose '%' is at `at`. Supported: the flags "-+ #0",
// a width and a precision in digits, the lengths hh h l ll z j t and the
// conversions d i u o x X c f F e E g G a A s %.
constexpr Conversion ParseConversion(std::string_view fmt, std::size_t at) {
  Conversion s;
  std::size_t i = at + 1;
  while (i < fmt.size() && std::string_view("-+ #0").find(fmt[i]) != std::string_view::npos) {
    s.decorated = true;
    ++i;
  }
  while (i < fmt.size() && isDigit(fmt[i])) {
    s.decorated = true;
    ++i;
  }
  if (i < fmt.size() && fmt[i] == '.') {
    s.decorated = true;
    ++i;
    while (i < fmt.size() && isDigit(fmt[i])) ++i;
  }
  if (i < fmt.size()) {
    const char c = fmt[i];
    const bool doubled = i + 1 < fmt.size() && fmt[i + 1] == c;
    if (c == 'h')
      s.length = doubled ? Length::hh : Length::h;
    else if (c == 'l')
      s.length = doubled ? Length::ll : Length::l;
    else if (c == 'z')
      s.length = Length::z;
    else if (c == 'j')
      s.length = Length::j;
    else if (c == 't')
      s.length = Length::t;
    if (s.length == Length::hh || s.length == Length::ll)
      i += 2;
    else if (s.length != Length::None)
      ++i;
  }
  if (i >= fmt.size() || i + 1 - at > kMaxConversion) return s;
  if (std::string_view("diuoxXcfFeEgGaAs%").find(fmt[i]) == std::string_view::npos) return s;
  s.letter = fmt[i];
  s.end = i + 1;
  return s;
}

// What the formatter needs to know of an argument's type.
enum class Kind { Unsupported, String, Signed, Unsigned, Floating };
struct ArgType {
  Kind kind = Kind::Unsupported;
  std::size_t size = 0;  // of integers, after the integer promotions
};

// A class that converts to std::string_view (and is no std::string): its
// text, as for %s.
template <class T>
constexpr bool kIsTextClass =
    std::is_class_v<T> && !std::is_same_v<T, std::string> && !std::is_same_v<T, std::string_view> &&
    std::is_convertible_v<const T&, std::string_view>;

template <class T>
constexpr bool kIsString = std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                           std::is_same_v<T, const char*> || std::is_same_v<T, char*> ||
                           (std::is_array_v<T> &&
                            std::is_same_v<std::remove_cv_t<std::remove_extent_t<T>>, char>) ||
                           kIsTextClass<T>;

template <class Raw>
consteval ArgType TypeOf() {
  using T = std::remove_cvref_t<Raw>;
  if constexpr (kIsString<T>) {
    return {Kind::String, 0};
  } else if constexpr (std::is_integral_v<T>) {
    // Narrower types reach printf as int.
    if constexpr (sizeof(T) < sizeof(int))
      return {Kind::Signed, sizeof(int)};
    else
      return {std::is_signed_v<T> ? Kind::Signed : Kind::Unsigned, sizeof(T)};
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    return {Kind::Floating, 0};
  } else {
    return {};
  }
}

// The size of the integer printf reads for `length` (after the promotions).
constexpr std::size_t IntegerSize(Length length) {
  switch (length) {
    case Length::None:
    case Length::hh:
    case Length::h: return sizeof(int);
    case Length::l: return sizeof(long);
    case Length::ll: return sizeof(long long);
    case Length::z: return sizeof(std::size_t);
    case Length::j: return sizeof(std::intmax_t);
    case Length::t: return sizeof(std::ptrdiff_t);
  }
  return 0;
}

enum class Fault {
  None,
  BadConversion,   // not a conversion understood here
  TooFewArgs,      // a conversion without an argument
  TooManyArgs,     // an argument without a conversion
  ArgMismatch,     // the argument's type is not the one the conversion reads
  DecoratedString  // flags, width or precision on %s or %%
};

// What is wrong with `fmt` for arguments of these types, Fault::None when
// nothing is.
constexpr Fault Check(std::string_view fmt, const ArgType* args, std::size_t count) {
  std::size_t next = 0;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') continue;
    const Conversion s = ParseConversion(fmt, i);
    if (s.letter == 0) return Fault::BadConversion;
    i = s.end - 1;
    if (s.letter == '%') {
      if (s.decorated || s.length != Length::None) return Fault::DecoratedString;
      continue;
    }
    if (next == count) return Fault::TooFewArgs;
    const ArgType a = args[next++];
    switch (s.letter) {
      case 's':
        if (s.decorated) return Fault::DecoratedString;
        if (s.length != Length::None || a.kind != Kind::String) return Fault::ArgMismatch;
        break;
      case 'c':
        if (s.length != Length::None || a.kind != Kind::Signed || a.size != sizeof(int))
          return Fault::ArgMismatch;
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        if ((s.length != Length::None && s.length != Length::l) || a.kind != Kind::Floating)
          return Fault::ArgMismatch;
        break;
      default:  // d i u o x X
        if ((a.kind != Kind::Signed && a.kind != Kind::Unsigned) || a.size != IntegerSize(s.length))
          return Fault::ArgMismatch;
    }
  }
  return next == count ? Fault::None : Fault::TooManyArgs;
}

template <class... Args>
constexpr Fault CheckFor(std::string_view fmt) {
  constexpr ArgType types[] = {TypeOf<Args>()..., ArgType{}};
  return Check(fmt, types, sizeof...(Args));
}

// Not constexpr: calling one while a format is checked stops the compilation,
// and the compiler's message names it.
void format_conversion_not_supported();
void format_has_more_conversions_than_arguments();
void format_has_more_arguments_than_conversions();
void format_argument_type_does_not_match_its_conversion();
void format_s_or_percent_takes_no_flags_width_or_precision();

// An argument as the formatter keeps it. An integer is kept as the bits of
// its value, converted (modulo 2^64) to unsigned long long; the conversion to
// the type its conversion reads, of the same size, gives that value back.
struct Arg {
  std::string_view text;
  unsigned long long bits = 0;
  double f = 0;
};

template <class T>
Arg MakeArg(const T& v) {
  using U = std::remove_cvref_t<T>;
  Arg a;
  if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
    a.text = v;
  } else if constexpr (kIsTextClass<U>) {
    a.text = std::string_view(v);
  } else if constexpr (kIsString<U>) {
    const char* p = v;
    a.text = p ? std::string_view(p) : std::string_view("(null)");  // as printf has it
  } else if constexpr (std::is_integral_v<U>) {
    a.bits = static_cast<unsigned long long>(v);
  } else {
    a.f = static_cast<double>(v);
  }
  return a;
}

// The text of `fmt` with the arguments put in; `args` holds one Arg for each
// conversion that takes one (Check has passed).
std::string Format(std::string_view fmt, const Arg* args);

}  // namespace detail

// A format checked against the types of the arguments it is used with.
template <class... Args>
class BasicFormatString {
 public:
  template <class S>
  requires std::convertible_to<const S&, std::string_view>
  consteval BasicFormatString(const S& s) : text_(s) {
    switch (detail::CheckFor<Args...>(text_)) {
      case detail::Fault::None: break;
      case detail::Fault::BadConversion: detail::format_conversion_not_supported(); break;
      case detail::Fault::TooFewArgs: detail::format_has_more_conversions_than_arguments(); break;
      case detail::Fault::TooManyArgs: detail::format_has_more_arguments_than_conversions(); break;
      case detail::Fault::ArgMismatch:
        detail::format_argument_type_does_not_match_its_conversion();
        break;
      case detail::Fault::DecoratedString:
        detail::format_s_or_percent_takes_no_flags_width_or_precision();
        break;
    }
  }
  std::string_view get() const { return text_; }

 private:
  std::string_view text_;
};

// The format of arguments of types Args (not deduced from the format itself).
template <class... Args>
using FormatString = BasicFormatString<std::type_identity_t<Args>...>;

// The formatted text.
template <class... Args>
std::string Format(FormatString<Args...> fmt, const Args&... args) {
  const detail::Arg list[] = {detail::MakeArg(args)..., detail::Arg{}};
  return detail::Format(fmt.get(), list);
}

}  // namespace chanvet::logger
