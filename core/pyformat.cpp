/*
 * Renders floats, integers, bools and UTF-8 text in Python's style and fills numbered message
 * patterns. format_message cuts a pattern into literals and fields, and each field goes through
 * FormatArg to format_float, format_int or format_text. Those three parse the specification into a
 * Spec, build the body without its sign, and leave alignment and fill to pad. Text is measured,
 * cut and escaped in code points rather than bytes, so a multi-byte character counts once and
 * stays whole. Malformed specifications and patterns end in std::invalid_argument, and no mutable
 * state is kept between calls.
 */
#include "core/pyformat.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace core {
namespace {

// Both ends belong to the range.
struct Range {
  char32_t first;
  char32_t last;
};

// is_printable runs a binary search here, so the ranges must ascend and must not overlap.
constexpr Range kPrintable[] = {
#include "core/unicode_printable.inc"
};

// The parsed format specification: [[fill]align][sign][z][#][0][width]
// [grouping][.precision][type].
struct Spec {
  // One code point, not one byte, so a fill such as U'é' pads correctly.
  char32_t fill = U' ';
  // While unset, pad uses the caller's default: right for numbers, left for text.
  char align = '\0';  // '<', '>', '^', '=' or none
  char sign = '-';    // '-', '+' or ' '
  bool z = false;     // negative zero shown as zero
  // Handed to printf as '#', which keeps the decimal point and, for 'g', trailing zeros; the
  // typeless float forms ignore it.
  bool alternate = false;
  int width = 0;
  char grouping = '\0';  // ',' or '_'
  // -1 means not given, which must stay distinct from an explicit ".0".
  int precision = -1;
  char type = '\0';
};

// Writes one to four bytes by the size of the code point. U+00E9 takes the second branch: 0xC0 | 3
// gives 0xC3, then 0x80 | 0x29 gives 0xA9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes UTF-8; a malformed byte is taken as the code point of its value,
// so nothing is lost (our texts come from the interpreter and are valid).
std::vector<char32_t> decode_utf8(std::string_view s) {
  std::vector<char32_t> cps;
  cps.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The high bits of the lead byte tell how many continuation bytes follow; -1 marks a byte that
    // cannot start a character.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    // Also catches a sequence cut off by the end of the text, so the loop below cannot read past
    // it. The added 1 keeps a plain ASCII byte at the very end out of this branch.
    if (extra < 0 || i + static_cast<std::size_t>(extra) >= s.size() + (extra == 0 ? 1 : 0)) {
      cps.push_back(c);
      ++i;
      continue;
    }
    // The mask drops the length bits of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
    // continuation bytes.
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]);
      if ((cc & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok) {
      // Consumes just the lead byte; the bytes after it are decoded afresh, since a valid
      // character may start there.
      cps.push_back(c);
      ++i;
      continue;
    }
    cps.push_back(cp);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return cps;
}

// Counts the bytes that are not continuation bytes (10xxxxxx), which avoids decoding. pad relies
// on it for widths, so "é" fills one place although it has two bytes.
std::size_t count_code_points(std::string_view s) {
  std::size_t n = 0;
  for (char ch : s) {
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
  }
  return n;
}

[[noreturn]] void bad_spec(std::string_view spec, const char* why) {
  throw std::invalid_argument("invalid format specification '" + std::string(spec) + "': " + why);
}

bool is_align(char32_t c) { return c == U'<' || c == U'>' || c == U'^' || c == U'='; }

// One pass from left to right in which each optional part is consumed if present, so the order of
// these blocks is the grammar. "*>+8.2f" gives fill '*', align '>', sign '+', width 8, precision 2
// and type 'f'. Whether the type suits the value is left to the calling formatter.
Spec parse_spec(std::string_view text) {
  Spec spec;
  const std::vector<char32_t> cps = decode_utf8(text);
  std::size_t i = 0;
  // The second character is tested first because the fill may itself be an alignment sign: "<>5"
  // means fill '<', align '>', width 5.
  if (cps.size() >= 2 && is_align(cps[1])) {
    spec.fill = cps[0];
    spec.align = static_cast<char>(cps[1]);
    i = 2;
  } else if (!cps.empty() && is_align(cps[0])) {
    spec.align = static_cast<char>(cps[0]);
    i = 1;
  }
  if (i < cps.size() && (cps[i] == U'+' || cps[i] == U'-' || cps[i] == U' ')) {
    spec.sign = static_cast<char>(cps[i++]);
  }
  if (i < cps.size() && cps[i] == U'z') {
    spec.z = true;
    ++i;
  }
  if (i < cps.size() && cps[i] == U'#') {
    spec.alternate = true;
    ++i;
  }
  // With no alignment given, a leading zero stands for zero fill between sign and digits: "05"
  // turns -3 into "-0003". It must be read before the width, which would otherwise swallow it as a
  // digit.
  if (i < cps.size() && cps[i] == U'0') {
    if (spec.align == '\0') {
      spec.fill = U'0';
      spec.align = '=';
    }
    ++i;
  }
  while (i < cps.size() && cps[i] >= U'0' && cps[i] <= U'9') {
    spec.width = spec.width * 10 + static_cast<int>(cps[i++] - U'0');
  }
  if (i < cps.size() && (cps[i] == U',' || cps[i] == U'_')) {
    spec.grouping = static_cast<char>(cps[i++]);
  }
  if (i < cps.size() && cps[i] == U'.') {
    ++i;
    if (i >= cps.size() || cps[i] < U'0' || cps[i] > U'9') bad_spec(text, "format specifier missing precision");
    // Leaves the "not given" value before digits are added; starting from -1, ".2" would come out
    // as -8.
    spec.precision = 0;
    while (i < cps.size() && cps[i] >= U'0' && cps[i] <= U'9') {
      spec.precision = spec.precision * 10 + static_cast<int>(cps[i++] - U'0');
    }
  }
  if (i < cps.size()) {
    // The type is narrowed to a char below, so a code point beyond ASCII has to be refused first.
    if (cps[i] > 0x7F) bad_spec(text, "unknown format code");
    spec.type = static_cast<char>(cps[i++]);
  }
  // Whatever remains after the type is an error, such as the second letter of "dd".
  if (i != cps.size()) bad_spec(text, "invalid format specifier");
  return spec;
}

// Pads `body` (which may start with a sign) to the width of the spec.
std::string pad(const std::string& sign, const std::string& body, const Spec& spec, char default_align) {
  // Sign and body arrive separately so that '=' can put the fill between them. The width is a
  // minimum: longer text is returned whole.
  const char align = spec.align ? spec.align : default_align;
  const std::size_t len = count_code_points(sign) + count_code_points(body);
  const std::size_t width = static_cast<std::size_t>(spec.width);
  if (len >= width) return sign + body;
  const std::size_t fill_count = width - len;
  std::string fill;
  for (std::size_t k = 0; k < fill_count; ++k) append_utf8(fill, spec.fill);
  switch (align) {
    case '<':
      return sign + body + fill;
    case '^': {
      std::string left, right;
      // An odd fill puts the extra character on the right: "ab" centred in 5 gets one space before
      // and two after.
      for (std::size_t k = 0; k < fill_count / 2; ++k) append_utf8(left, spec.fill);
      for (std::size_t k = 0; k < fill_count - fill_count / 2; ++k) append_utf8(right, spec.fill);
      return left + sign + body + right;
    }
    case '=':
      return sign + fill + body;
    default:
      return fill + sign + body;
  }
}

// Inserts the thousands separator into the integer digits at the start of
// `digits` (up to the first non-digit).
std::string group_digits(const std::string& digits, char sep) {
  if (!sep) return digits;
  std::size_t end = 0;
  while (end < digits.size() && digits[end] >= '0' && digits[end] <= '9') ++end;
  std::string out;
  for (std::size_t k = 0; k < end; ++k) {
    // Counts from the right end of the integer digits. For "1234567.89" end is 7, so separators go
    // in before k = 1 and k = 4, giving "1,234,567.89".
    if (k > 0 && (end - k) % 3 == 0) out += sep;
    out += digits[k];
  }
  return out + digits.substr(end);
}

std::string sign_text(bool negative, const Spec& spec) {
  if (negative) return "-";
  if (spec.sign == '+') return "+";
  if (spec.sign == ' ') return " ";
  return "";
}

// Builds a format such as "%#.*f" and runs it twice: the first call measures, the second fills a
// string of exactly that length, since a large double in 'f' form can need hundreds of digits.
std::string printf_double(const char* conv, int precision, bool alternate, double v) {
  char fmt[16];
  std::snprintf(fmt, sizeof fmt, "%%%s.*%s", alternate ? "#" : "", conv);
  const int n = std::snprintf(nullptr, 0, fmt, precision, v);
  std::string out(static_cast<std::size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, fmt, precision, v);
  return out;
}

// Shortest round-trip digits of |v| (finite, non-zero allowed to be zero)
// with the decimal exponent of the first digit.
void shortest_digits(double v, std::string& digits, int& exponent) {
  // Ample for the shortest scientific form, at most 17 digits plus point, sign and exponent, so
  // the result's error code is not checked.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = s.find('e');
  digits.clear();
  for (char c : s.substr(0, e)) {
    if (c != '.') digits += c;
  }
  exponent = std::atoi(std::string(s.substr(e + 1)).c_str());
}

std::string exponent_suffix(int exponent) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return buf;
}

// The digits of the repr form, without the sign: fixed notation when the
// exponent lies in [-4, 16), with ".0" on whole numbers, else d.ddde+XX.
std::string repr_magnitude(double v) {
  std::string digits;
  int exponent = 0;
  shortest_digits(v, digits, exponent);
  // The exponent is that of the first digit: 1e16 has exponent 16 and is written "1e+16".
  if (exponent < -4 || exponent >= 16) {
    std::string out(1, digits[0]);
    if (digits.size() > 1) out += "." + digits.substr(1);
    return out + exponent_suffix(exponent);
  }
  const int point = exponent + 1;  // digits before the decimal point
  const int nd = static_cast<int>(digits.size());
  // The value is below 1, so zeros fill the gap after the point: 0.00012 has digits "12" and point
  // -3, giving "0.00012".
  if (point <= 0) return "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  // The digits end before the point, so zeros fill up the whole number: 1500 has digits "15" and
  // point 4, giving "1500.0". Zero itself lands here as "0.0".
  if (point >= nd) return digits + std::string(static_cast<std::size_t>(point - nd), '0') + ".0";
  return digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
}

void strip_trailing_zeros(std::string& mantissa) {
  const std::size_t dot = mantissa.find('.');
  // Without a point the zeros are part of the number, and stripping them would turn "100" into
  // "1".
  if (dot == std::string::npos) return;
  std::size_t end = mantissa.find_last_not_of('0');
  // Nothing but zeros followed the point, so the point goes too: "3.00" becomes "3".
  if (end == dot) --end;
  mantissa.erase(end + 1);
}

// The 'g'-like form used when no type is given but a precision is: fixed
// notation while -4 <= exp < precision - 1 (one digit after the point at
// least), exponent form otherwise, trailing zeros removed.
std::string general_no_type(double mag, int precision) {
  const int p = precision == 0 ? 1 : precision;
  // The exponent is read after rounding, because rounding can raise it: 9.99 at precision 2
  // becomes "1.0e+01", so its exponent is 1, not 0, and the result is "1e+01".
  const std::string e = printf_double("e", p - 1, false, mag);
  const int exponent = std::atoi(e.c_str() + e.find('e') + 1);
  if (exponent >= -4 && exponent < p - 1) {
    // The precision counts significant digits, so the integer digits are taken off: 3.14159 at
    // precision 3 has exponent 0 and gets 2 decimals, "3.14". The test above keeps this number at
    // 1 or more.
    std::string fixed = printf_double("f", p - 1 - exponent, false, mag);
    strip_trailing_zeros(fixed);
    if (fixed.find('.') == std::string::npos) fixed += ".0";
    return fixed;
  }
  std::string mantissa = e.substr(0, e.find('e'));
  strip_trailing_zeros(mantissa);
  return mantissa + exponent_suffix(exponent);
}

// Expects the magnitude; format_float holds the sign back and adds it through pad.
std::string float_body(double mag, const Spec& spec, bool upper) {
  if (std::isnan(mag)) return upper ? "NAN" : "nan";
  if (std::isinf(mag)) return upper ? "INF" : "inf";
  const int prec = spec.precision < 0 ? 6 : spec.precision;
  switch (spec.type) {
    case 'f':
    case 'F':
      return printf_double("f", prec, spec.alternate, mag);
    case 'e':
      return printf_double("e", prec, spec.alternate, mag);
    case 'E':
      return printf_double("E", prec, spec.alternate, mag);
    case 'g':
    case 'n':
      return printf_double("g", prec == 0 ? 1 : prec, spec.alternate, mag);
    case 'G':
      return printf_double("G", prec == 0 ? 1 : prec, spec.alternate, mag);
    // Scaling comes before rounding, so the precision applies to the percentage: 0.256 with ".0%"
    // gives "26%".
    case '%':
      return printf_double("f", prec, spec.alternate, mag * 100.0) + "%";
    case '\0':
      return spec.precision < 0 ? repr_magnitude(mag) : general_no_type(mag, spec.precision);
    default:
      throw std::invalid_argument(std::string("Unknown format code '") + spec.type + "' for object of type 'float'");
  }
}

// Pads the hexadecimal value with zeros to the given digits: ('x', 0x1B, 2) gives \x1b. The
// longest form, \U with eight digits, fits the buffer with its terminator.
std::string hex_escape(char prefix, char32_t cp, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\%c%0*x", prefix, digits, static_cast<unsigned>(cp));
  return buf;
}

}  // namespace

// upper_bound finds the first range that starts after cp, so the range before it is the sole
// candidate; none exists when cp lies below the first range.
bool is_printable(char32_t cp) {
  const Range* end = kPrintable + sizeof kPrintable / sizeof kPrintable[0];
  const Range* it = std::upper_bound(kPrintable, end, cp, [](char32_t c, const Range& r) { return c < r.first; });
  return it != kPrintable && cp <= (it - 1)->last;
}

std::string float_repr(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // signbit rather than v < 0, so that negative zero keeps its sign and gives "-0.0".
  return (std::signbit(v) ? "-" : "") + repr_magnitude(v);
}

std::string text_repr(std::string_view utf8) {
  const std::vector<char32_t> cps = decode_utf8(utf8);
  const bool has_single = std::find(cps.begin(), cps.end(), U'\'') != cps.end();
  const bool has_double = std::find(cps.begin(), cps.end(), U'"') != cps.end();
  const char32_t quote = has_single && !has_double ? U'"' : U'\'';
  std::string out;
  append_utf8(out, quote);
  for (char32_t c : cps) {
    // The other kind of quote needs no escape, and the quote choice above avoids escapes where it
    // can: it's is wrapped in double quotes. With both kinds present, single quotes wrap the text
    // and inner ones are escaped.
    if (c == quote || c == U'\\') {
      out += '\\';
      append_utf8(out, c);
    } else if (c == U'\t') {
      out += "\\t";
    } else if (c == U'\n') {
      out += "\\n";
    } else if (c == U'\r') {
      out += "\\r";
    } else if (c < U' ' || c == 0x7F) {
      out += hex_escape('x', c, 2);
    } else if (c < 0x7F || is_printable(c)) {
      append_utf8(out, c);
    } else if (c <= 0xFF) {
      out += hex_escape('x', c, 2);
    } else if (c <= 0xFFFF) {
      out += hex_escape('u', c, 4);
    } else {
      out += hex_escape('U', c, 8);
    }
  }
  append_utf8(out, quote);
  return out;
}

// Formats the magnitude first and decides the sign afterwards, as 'z' needs the rounded digits.
// -3.14159 with "08.2f" has body "3.14" and sign "-", and pad puts three zeros between them:
// "-0003.14".
std::string format_float(double v, std::string_view spec_text) {
  const Spec spec = parse_spec(spec_text);
  const bool upper = spec.type == 'F' || spec.type == 'E' || spec.type == 'G';
  bool negative = !std::isnan(v) && std::signbit(v);
  std::string body = float_body(std::fabs(v), spec, upper);
  if (negative && spec.z && std::isfinite(v)) {
    // 'z': a value that rounds to zero loses its minus sign.
    if (body.find_first_of("123456789") == std::string::npos) negative = false;
  }
  // Grouping precedes padding so that the separators count towards the width; infinities and NaN
  // have no digits to group.
  if (spec.grouping && std::isfinite(v)) body = group_digits(body, spec.grouping);
  return pad(sign_text(negative, spec), body, spec, '>');
}

std::string format_int(long long v, std::string_view spec_text) {
  const Spec spec = parse_spec(spec_text);
  switch (spec.type) {
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case '%':
      // The specification is passed on unparsed and read again there. Integers beyond 2**53 may
      // lose low digits in the conversion to double.
      return format_float(static_cast<double>(v), spec_text);
    case '\0':
    case 'd':
    case 'n':
      break;
    default:
      throw std::invalid_argument(std::string("Unknown format code '") + spec.type + "' for object of type 'int'");
  }
  if (spec.precision >= 0) throw std::invalid_argument("Precision not allowed in integer format specifier");
  const bool negative = v < 0;
  // Magnitude without overflow at the most negative value.
  const unsigned long long mag =
      negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  return pad(sign_text(negative, spec), group_digits(std::to_string(mag), spec.grouping), spec, '>');
}

std::string format_text(std::string_view s, std::string_view spec_text) {
  const Spec spec = parse_spec(spec_text);
  if (spec.type != '\0' && spec.type != 's') {
    throw std::invalid_argument(std::string("Unknown format code '") + spec.type + "' for object of type 'str'");
  }
  if (spec.sign != '-') throw std::invalid_argument("Sign not allowed in string format specifier");
  if (spec.align == '=') throw std::invalid_argument("'=' alignment not allowed in string format specifier");
  std::string body(s);
  if (spec.precision >= 0) {
    // The cut is made on code points, so it cannot split a multi-byte character.
    const std::vector<char32_t> cps = decode_utf8(s);
    if (cps.size() > static_cast<std::size_t>(spec.precision)) {
      body.clear();
      for (int k = 0; k < spec.precision; ++k) append_utf8(body, cps[static_cast<std::size_t>(k)]);
    }
  }
  return pad("", body, spec, '<');
}

double round_half_even(double v, int ndigits) {
  // Infinities and NaN have no decimal text to round, and beyond 300 digits the value is returned
  // as it is.
  if (!std::isfinite(v) || ndigits > 300) return v;
  // printf gives the correctly rounded decimal of the exact binary value,
  // ties to even, as the interpreter's own dtoa does.
  const std::string text = printf_double("f", ndigits < 0 ? 0 : ndigits, false, v);
  double r = std::strtod(text.c_str(), nullptr);
  // A result of zero takes the sign of v: -0.04 at one digit gives -0.0.
  if (r == 0.0) r = std::copysign(0.0, v);
  return r;
}

std::string FormatArg::str() const {
  if (auto d = std::get_if<double>(&value_)) return float_repr(*d);
  if (auto i = std::get_if<long long>(&value_)) return std::to_string(*i);
  if (auto b = std::get_if<bool>(&value_)) return *b ? "True" : "False";
  return std::get<std::string>(value_);
}

std::string FormatArg::repr() const {
  if (auto s = std::get_if<std::string>(&value_)) return text_repr(*s);
  return str();
}

std::string FormatArg::format(std::string_view spec) const {
  if (auto d = std::get_if<double>(&value_)) return format_float(*d, spec);
  if (auto i = std::get_if<long long>(&value_)) return format_int(*i, spec);
  // An empty specification gives "True" or "False"; with any other, the bool is formatted as the
  // integer 1 or 0, as in Python.
  if (auto b = std::get_if<bool>(&value_)) return spec.empty() ? str() : format_int(*b ? 1 : 0, spec);
  return format_text(std::get<std::string>(value_), spec);
}

std::string format_message(std::string_view pattern, std::initializer_list<FormatArg> args) {
  const std::vector<FormatArg> list(args);
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '}') {
      if (i + 1 < pattern.size() && pattern[i + 1] == '}') {
        out += '}';
        ++i;
        continue;
      }
      throw std::invalid_argument("Single '}' encountered in format string");
    }
    if (c != '{') {
      out += c;
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '{') {
      out += '{';
      ++i;
      continue;
    }
    // The field ends at the first closing brace, so a specification cannot contain a nested field.
    const std::size_t close = pattern.find('}', i);
    if (close == std::string_view::npos) throw std::invalid_argument("Single '{' encountered in format string");
    std::string_view field = pattern.substr(i + 1, close - i - 1);
    i = close;
    std::string_view spec;
    // The colon is split off before '!' is looked for, so a '!' inside the specification, as in
    // "{0:!>5}", is fill and not a conversion.
    if (const std::size_t colon = field.find(':'); colon != std::string_view::npos) {
      spec = field.substr(colon + 1);
      field = field.substr(0, colon);
    }
    char conversion = '\0';
    if (const std::size_t bang = field.find('!'); bang != std::string_view::npos) {
      // Exactly one character may follow '!'.
      if (bang + 2 != field.size()) throw std::invalid_argument("expected ':' after conversion specifier");
      conversion = field[bang + 1];
      field = field.substr(0, bang);
    }
    std::size_t index = 0;
    auto res = std::from_chars(field.data(), field.data() + field.size(), index);
    // Requires the whole field to be digits, so "{}" and named fields are refused.
    if (field.empty() || res.ptr != field.data() + field.size()) {
      throw std::invalid_argument("format field needs a number: {" + std::string(field) + "}");
    }
    if (index >= list.size())
      throw std::invalid_argument("Replacement index " + std::to_string(index) + " out of range");
    const FormatArg& arg = list[index];
    if (conversion == 'r') {
      // A converted value is text from here on: it aligns left by default, and a numeric type such
      // as 'f' is rejected.
      out += format_text(arg.repr(), spec);
    } else if (conversion == 's') {
      out += format_text(arg.str(), spec);
    } else if (conversion == '\0') {
      out += arg.format(spec);
    } else {
      throw std::invalid_argument(std::string("Unknown conversion specifier ") + conversion);
    }
  }
  return out;
}

}  // namespace core
