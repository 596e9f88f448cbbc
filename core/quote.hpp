#pragma once
// How much of a text from the user's files a message quotes. A line or a
// name can be of any length (a coefficient file of one 50 MB line, a term
// name of megabytes); quoted whole it would make a console line of that
// length, so messages show its beginning only.

#include <cstddef>
#include <string>
#include <string_view>

namespace core {

inline constexpr std::size_t kQuoteLimit = 200;                     // characters
inline constexpr std::string_view kQuoteEllipsis = "\xe2\x80\xa6";  // U+2026

// The UTF-8 text itself when it has at most kQuoteLimit characters (code
// points), otherwise its first kQuoteLimit characters followed by "…".
// A {!r} quote is the repr of this text.
std::string capped(std::string_view utf8);

}  // namespace core
