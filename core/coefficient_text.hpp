#pragma once
// The reading rules of coefficient files, free of Python: one term name and
// its value in arcseconds per line, "#" starting a comment, "=", "," and
// runs of white space separating the fields. Lenient about separators,
// strict about numbers (numbertext.hpp).

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace core {

enum class CoefficientFault {
  none,
  cannot_read,   // a non-empty line with fewer than two fields
  not_a_number,  // the second field is no number
  no_coefficients,
};

struct CoefficientText {
  // Name and value, in the order of each name's first line; a repeated name
  // holds its last value. The names are views into the text read.
  std::vector<std::pair<std::string_view, double>> coefficients;
  CoefficientFault fault = CoefficientFault::none;
  std::size_t line = 0;  // 1-based line of the fault, every physical line counted
  // What the fault's message quotes (as core::capped cuts it): the line after
  // cutting, stripping and separators (cannot_read), or the second field.
  std::string text;
};

// Reads valid UTF-8 text; the first faulty line ends the reading. White
// space is what the interpreter's str.split() splits at, so the byte-order
// mark (U+FEFF) is not white space and stays part of its field. Nothing of
// the text is copied beyond what a message quotes, so a file of one huge
// line costs no more than the file itself.
CoefficientText parse_coefficients(std::string_view utf8);

}  // namespace core
