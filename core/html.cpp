#include "core/html.hpp"

namespace core {

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass replacing each special character is the same as html.escape's
  // chain of replacements, because "&" goes first there: no replacement
  // text is itself rewritten.
  for (const char ch : text) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#x27;";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

}  // namespace core
