#pragma once
// The interpreter's float() of a number text, for the texts a user types
// into a file: an optional sign, digits with an optional point, an optional
// exponent, single underscores between digits, and the words inf, infinity
// and nan in any letter case. Digits are ASCII only (float() would also take
// the decimal digits of other scripts); hexadecimal forms and a decimal
// comma are not numbers.

#include <optional>
#include <string_view>

namespace core {

// The value that float(text) gives, correctly rounded (out-of-range
// magnitudes become infinity or zero, as there), or nothing when the text
// is not a number in the sense above. The text holds no white space.
std::optional<double> parse_float_text(std::string_view text);

}  // namespace core
