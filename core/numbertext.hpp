#pragma once
// The number texts of the user's files.
//
// A settings value takes only plain ASCII notation: no digit-group
// underscores, no words for infinity or not-a-number (a NaN would pass
// every range test), no digits of other scripts.
//
// A coefficient file's value is read as the interpreter's float() reads a
// text: single underscores between digits and the words inf, infinity and
// nan (any letter case) too. Digits are ASCII only there as well (float()
// would also take the decimal digits of other scripts); hexadecimal forms
// and a decimal comma are not numbers.

#include <optional>
#include <string_view>

namespace core {

// An optional sign, digits with an optional fraction (".5" and "5." too),
// then an optional exponent: "-1.5", "2e3", "+.25E-2".
bool is_decimal_text(std::string_view s);

// An optional sign and one or more digits: "50", "+7", "-0", "007".
bool is_whole_text(std::string_view s);

// One or more digits and nothing else.
bool is_digit_text(std::string_view s);

// The value that float(text) gives, correctly rounded (out-of-range
// magnitudes become infinity or zero, as there), or nothing when the text
// is not a number in the coefficient file's sense. The text holds no white
// space.
std::optional<double> parse_float_text(std::string_view text);

}  // namespace core
