#pragma once
// Text made safe for an HTML page, free of Python.

#include <string>
#include <string_view>

namespace core {

// html.escape(text) of the interpreter: "&" first, then "<", ">", the double
// quote and the apostrophe, as "&amp;", "&lt;", "&gt;", "&quot;", "&#x27;".
// Every other byte, UTF-8 sequences included, is kept as it is.
std::string html_escape(std::string_view text);

}  // namespace core
