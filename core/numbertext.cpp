#include "core/numbertext.hpp"

#include <cstddef>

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

}  // namespace

bool is_decimal_text(std::string_view s) {
  std::size_t i = 0;
  skip_sign(s, i);
  std::size_t mantissa = skip_digits(s, i);
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa += skip_digits(s, i);
  }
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

}  // namespace core
