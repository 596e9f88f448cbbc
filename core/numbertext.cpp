/*
 * Scans number texts from left to right with an index that small helpers move past a sign or a run
 * of digits; a plain number passes only if the index ends exactly at the end of the text. The
 * three yes-or-no checks work on the view alone and copy nothing. The conversion to double gathers
 * a copy without leading sign and underscores, has from_chars convert it, and applies the sign
 * last.
 */
#include "core/numbertext.hpp"

#include <charconv>
#include <cstddef>
#include <limits>
#include <string>

namespace core {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Advances i over a run of digits; returns how many there were.
std::size_t skip_digits(std::string_view s, std::size_t& i) {
  const std::size_t start = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  return i - start;
}

void skip_sign(std::string_view s, std::size_t& i) {
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
}

// Only ASCII letters of s are folded, so lower_word must already be in lower case.
bool equals_ignoring_case(std::string_view s, std::string_view lower_word) {
  if (s.size() != lower_word.size()) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = (s[i] >= 'A' && s[i] <= 'Z') ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
    if (c != lower_word[i]) return false;
  }
  return true;
}

// Copies a run of digits with single underscores between them (none at
// either end) from s[i] into out; returns how many digits there were, or
// -1 for a misplaced underscore.
int take_digits(std::string_view s, std::size_t& i, std::string& out) {
  int count = 0;
  while (i < s.size()) {
    if (is_digit(s[i])) {
      out.push_back(s[i++]);
      // An underscore is skipped only between two digits: "1_000" gives "1000", while "1__0" and
      // "_1" stop at an underscore and end in -1.
      ++count;
    } else if (s[i] == '_' && count > 0 && i + 1 < s.size() && is_digit(s[i + 1])) {
      ++i;
    } else {
      break;
    }
  }
  if (i < s.size() && s[i] == '_') return -1;
  return count;
}

// from_chars reports a value beyond the double range without giving it;
// float() makes such a value infinite when large and zero when small. The
// decimal exponent of the leading non-zero digit tells which.
double out_of_range_value(const std::string& digits, bool negative) {
  std::size_t point = digits.find('.');
  const std::size_t exp_at = digits.find_first_of("eE");
  const std::string_view mantissa = std::string_view(digits).substr(0, exp_at);
  if (point == std::string::npos || point > mantissa.size()) point = mantissa.size();
  const std::size_t first = mantissa.find_first_not_of("0.");
  long long magnitude = static_cast<long long>(point) - static_cast<long long>(first);
  // The magnitude is the power of ten when the mantissa is written as 0.d...: "12e400" gives 2 +
  // 400 = 402. Behind the point, the point's own index must not count: "0.001e-400" has point 1
  // and first 4, so 1 - 4 + 1 = -2, then -402.
  if (first > point) magnitude += 1;
  if (exp_at != std::string::npos) {
    long long e = 0;
    std::string_view rest = std::string_view(digits).substr(exp_at + 1);
    const bool neg_exp = !rest.empty() && rest[0] == '-';
    if (!rest.empty() && (rest[0] == '-' || rest[0] == '+')) rest.remove_prefix(1);
    for (char c : rest) {
      // Further digits are ignored once e has nine of them, so an exponent of any length cannot
      // overflow.
      if (e < 100000000) e = e * 10 + (c - '0');
    }
    magnitude += neg_exp ? -e : e;
  }
  const double value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return negative ? -value : value;
}

}  // namespace

bool is_decimal_text(std::string_view s) {
  std::size_t i = 0;
  skip_sign(s, i);
  std::size_t mantissa = skip_digits(s, i);
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa += skip_digits(s, i);
  }
  // Digits on both sides of the point count together, so ".5" and "5." pass but "." does not.
  if (mantissa == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    skip_sign(s, i);
    if (skip_digits(s, i) == 0) return false;
  }
  return i == s.size();
}

bool is_whole_text(std::string_view s) {
  std::size_t i = 0;
  skip_sign(s, i);
  return skip_digits(s, i) > 0 && i == s.size();
}

bool is_digit_text(std::string_view s) {
  std::size_t i = 0;
  return skip_digits(s, i) > 0 && i == s.size();
}

std::optional<double> parse_float_text(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  // The sign is taken off here because from_chars accepts no leading plus.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const std::string_view body = text.substr(i);
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_case(body, "nan")) {
    return negative ? -std::numeric_limits<double>::quiet_NaN() : std::numeric_limits<double>::quiet_NaN();
  }

  std::string digits;               // the text without sign and underscores
  digits.reserve(text.size() - i);  // one block, however long the text
  const int whole = take_digits(text, i, digits);
  if (whole < 0) return std::nullopt;
  int fraction = 0;
  if (i < text.size() && text[i] == '.') {
    digits.push_back(text[i++]);
    fraction = take_digits(text, i, digits);
    if (fraction < 0) return std::nullopt;
  }
  // Rejects an empty text, a lone sign or point, and words other than those above.
  if (whole + fraction == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    digits.push_back(text[i++]);
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) digits.push_back(text[i++]);
    // Covers both a missing exponent ("2e") and a misplaced underscore ("2e1_").
    if (take_digits(text, i, digits) <= 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;

  double value = 0.0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec == std::errc::result_out_of_range) return out_of_range_value(digits, negative);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  // Negating the finished value keeps the sign of zero: "-0" gives -0.0.
  return negative ? -value : value;
}

}  // namespace core
