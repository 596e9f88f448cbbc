#include "core/coefficient_text.hpp"

#include "core/numbertext.hpp"
#include "core/quote.hpp"
#include "core/textlines.hpp"

#include <optional>
#include <unordered_map>

namespace core {
namespace {

// Byte length of the white-space character at s[i] in the interpreter's
// sense (str.isspace), 0 when there is none there.
std::size_t space_at(std::string_view s, std::size_t i) {
  // Bytes past the end read as 0, which matches no pattern, so a truncated sequence is not taken
  // for a space.
  const auto b = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  const unsigned c = b(0);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return 1;
  if (c == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;  // U+0085, U+00A0
  if (c == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;    // U+1680
  if (c == 0xE2 && b(1) == 0x80) {
    const unsigned t = b(2);
    if ((t >= 0x80 && t <= 0x8A) || t == 0xA8 || t == 0xA9 || t == 0xAF) return 3;  // U+2000-200A, 2028, 2029, 202F
  }
  if (c == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;  // U+3000
  return 0;
}

// Lead byte of a UTF-8 sequence: the start of the next character.
bool starts_character(unsigned char c) { return (c & 0xC0) != 0x80; }

std::string_view strip(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const std::size_t n = space_at(s, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Walks back to the lead byte, because space_at recognises a character only from its start.
    // For a trailing C2 A0 it stops at C2 and removes both bytes.
    std::size_t start = end - 1;
    while (start > begin && !starts_character(static_cast<unsigned char>(s[start]))) --start;
    if (space_at(s, start) != end - start) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// "=" and "," count as blanks between fields: the rules replace them by
// blanks once the line is stripped, and as single ASCII bytes they never
// join or split a character of several bytes.
std::size_t separator_at(std::string_view s, std::size_t i) { return s[i] == '=' || s[i] == ',' ? 1 : space_at(s, i); }

// The first `most` fields of a stripped line.
std::vector<std::string_view> first_fields(std::string_view s, std::size_t most) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < s.size() && fields.size() < most) {
    const std::size_t n = separator_at(s, i);
    if (n > 0) {
      i += n;
      continue;
    }
    const std::size_t begin = i;
    while (i < s.size() && separator_at(s, i) == 0) ++i;
    fields.push_back(s.substr(begin, i - begin));
  }
  return fields;
}

// What a message quotes of a stripped line: its beginning, "=" and ","
// shown as the blanks they become.
std::string shown_line(std::string_view stripped) {
  std::string text = capped(stripped);
  for (char& c : text) {
    if (c == '=' || c == ',') c = ' ';
  }
  return text;
}

}  // namespace

CoefficientText parse_coefficients(std::string_view utf8) {
  CoefficientText result;
  std::unordered_map<std::string_view, std::size_t> position;
  std::size_t pos = 0, number = 0;
  std::string_view line;
  while (next_line(utf8, pos, line)) {
    ++number;
    line = strip(line.substr(0, line.find('#')));
    if (line.empty()) continue;
    const std::vector<std::string_view> fields = first_fields(line, 2);
    if (fields.size() < 2) {
      result.fault = CoefficientFault::cannot_read;
      result.line = number;
      result.text = shown_line(line);
      return result;
    }
    const std::optional<double> value = parse_float_text(fields[1]);
    if (!value) {
      result.fault = CoefficientFault::not_a_number;
      result.line = number;
      result.text = capped(fields[1]);
      return result;
    }
    const auto [it, added] = position.emplace(fields[0], result.coefficients.size());
    if (added) {
      result.coefficients.emplace_back(fields[0], *value);
    } else {
      result.coefficients[it->second].second = *value;
    }
  }
  if (result.coefficients.empty()) result.fault = CoefficientFault::no_coefficients;
  return result;
}

}  // namespace core
