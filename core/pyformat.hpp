#pragma once
// Text forms that match the hosting interpreter's own, character for
// character: repr() of floats and texts, format() with a format
// specification, round(), and str.format() with positional fields.
// Every user-facing message and console line is built with these, so a
// number prints the same whether Python or our C++ wrote it.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace core {

// repr(float): the shortest text that reads back as v, ".0" kept on whole
// numbers, exponent form below 1e-4 and from 1e16 on; "nan", "inf", "-inf".
std::string float_repr(double v);

// repr(str) of UTF-8 text: single quotes (double when the text holds a single
// quote and no double quote), backslash escapes for the quote, the
// backslash, \t \n \r and every non-printable character (\xNN, \uNNNN,
// \UNNNNNNNN); printable characters beyond ASCII stay as they are.
std::string text_repr(std::string_view utf8);

// True when the code point is printable in the interpreter's sense
// (str.isprintable of that one character).
bool is_printable(char32_t cp);

// format(v, spec) for the float, int and str presentation types of the
// format-specification mini-language: [[fill]align][sign][z][#][0][width]
// [,|_][.precision][type]. Throws std::invalid_argument on a malformed spec.
std::string format_float(double v, std::string_view spec);
std::string format_int(long long v, std::string_view spec);
std::string format_text(std::string_view s, std::string_view spec);

// round(v, ndigits) for a float: the nearest multiple of 10**-ndigits,
// an exact tie going to the even neighbour.
double round_half_even(double v, int ndigits);

// One positional argument of format_message.
class FormatArg {
 public:
  FormatArg(double v) : value_(v) {}
  FormatArg(float v) : value_(static_cast<double>(v)) {}
  FormatArg(bool v) : value_(v) {}
  FormatArg(int v) : value_(static_cast<long long>(v)) {}
  FormatArg(long v) : value_(static_cast<long long>(v)) {}
  FormatArg(long long v) : value_(v) {}
  FormatArg(unsigned v) : value_(static_cast<long long>(v)) {}
  FormatArg(unsigned long v) : value_(static_cast<long long>(v)) {}
  FormatArg(unsigned long long v) : value_(static_cast<long long>(v)) {}
  FormatArg(const char* v) : value_(std::string(v)) {}
  FormatArg(std::string v) : value_(std::move(v)) {}
  FormatArg(std::string_view v) : value_(std::string(v)) {}

  // str(value) / repr(value) / format(value, spec), as Python gives them.
  std::string str() const;
  std::string repr() const;
  std::string format(std::string_view spec) const;

 private:
  std::variant<double, long long, bool, std::string> value_;
};

// str.format(*args) for patterns with numbered fields: "{0}", "{1!r}",
// "{2:.4f}", "{0!r:>10}", and "{{" / "}}" for literal braces.
// Throws std::invalid_argument on a malformed pattern or a missing argument.
std::string format_message(std::string_view pattern, std::initializer_list<FormatArg> args);

template <typename... Args>
std::string format(std::string_view pattern, const Args&... args) {
  return format_message(pattern, {FormatArg(args)...});
}

}  // namespace core
