/*
 * Reads coefficient lines in one pass: cut the comment, strip, turn separators into spaces, split,
 * then parse the second field. White space is recognised on the UTF-8 bytes by one helper that
 * both stripping and splitting use. A map from name to vector index keeps first-seen order while
 * later values overwrite earlier ones. The first fault returns at once, with the coefficients read
 * so far still in the result.
 */
#include "core/coefficient_text.hpp"

#include "core/numbertext.hpp"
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

// The fields are views into s, so the text behind s must outlive them.
std::vector<std::string_view> split_fields(std::string_view s) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = space_at(s, i);
    if (n > 0) {
      i += n;
      continue;
    }
    // Stepping by single bytes is enough here: a continuation byte matches none of the patterns in
    // space_at.
    const std::size_t begin = i;
    while (i < s.size() && space_at(s, i) == 0) ++i;
    fields.push_back(s.substr(begin, i - begin));
  }
  return fields;
}

}  // namespace

CoefficientText parse_coefficients(std::string_view utf8) {
  CoefficientText result;
  std::unordered_map<std::string, std::size_t> position;
  const std::vector<std::string_view> lines = split_lines(utf8);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    // Without a "#", find gives npos and substr keeps the whole line.
    line = strip(line.substr(0, line.find('#')));
    std::string text(line);
    for (char& c : text) {
      if (c == '=' || c == ',') c = ' ';
    }
    // A line holding only "=" has become a space by now, so it is not empty and ends as
    // cannot_read with no fields.
    if (text.empty()) continue;
    const std::vector<std::string_view> fields = split_fields(text);
    if (fields.size() < 2) {
      result.fault = CoefficientFault::cannot_read;
      result.line = i + 1;
      result.text = std::move(text);
      return result;
    }
    // Fields after the second are ignored: "CA = 12.5 x" gives 12.5.
    const std::optional<double> value = parse_float_text(fields[1]);
    if (!value) {
      result.fault = CoefficientFault::not_a_number;
      result.line = i + 1;
      result.text = std::string(fields[1]);
      return result;
    }
    std::string name(fields[0]);
    // Stores an index, not a pointer, since the vector may reallocate as it grows. CA 1, NP 2, CA
    // 3 ends as CA 3, NP 2.
    const auto [it, added] = position.emplace(name, result.coefficients.size());
    if (added) {
      result.coefficients.emplace_back(std::move(name), *value);
    } else {
      result.coefficients[it->second].second = *value;
    }
  }
  if (result.coefficients.empty()) result.fault = CoefficientFault::no_coefficients;
  return result;
}

}  // namespace core
