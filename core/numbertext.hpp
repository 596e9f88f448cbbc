#pragma once
// The number forms a settings value may take. Only plain ASCII notation is
// accepted: no digit-group underscores, no words for infinity or
// not-a-number (a NaN would pass every range test), no digits of other
// scripts.

#include <string_view>

namespace core {

// An optional sign, digits with an optional fraction (".5" and "5." too),
// then an optional exponent: "-1.5", "2e3", "+.25E-2".
bool is_decimal_text(std::string_view s);

// An optional sign and one or more digits: "50", "+7", "-0", "007".
bool is_whole_text(std::string_view s);

// One or more digits and nothing else.
bool is_digit_text(std::string_view s);

}  // namespace core
