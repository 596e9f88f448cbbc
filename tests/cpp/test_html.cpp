// core::html_escape against the interpreter's html.escape: the expected
// texts below were printed by CPython 3.11's html.escape for the same input.
#include "core/html.hpp"

#include <gtest/gtest.h>

#include <string_view>

using namespace std::string_view_literals;

namespace {

struct EscapeCase {
  std::string_view text;
  std::string_view expected;
};

const EscapeCase kCases[] = {
    {""sv, ""sv},
    {"plain IA_2"sv, "plain IA_2"sv},
    {"A&B"sv, "A&amp;B"sv},
    {"<b>X</b>"sv, "&lt;b&gt;X&lt;/b&gt;"sv},
    {"Q\"1"sv, "Q&quot;1"sv},
    {"O'R"sv, "O&#x27;R"sv},
    // Already escaped text is escaped again: the ampersand goes first.
    {"&amp;"sv, "&amp;amp;"sv},
    {"&lt;&gt;"sv, "&amp;lt;&amp;gt;"sv},
    {"\"'<>&"sv, "&quot;&#x27;&lt;&gt;&amp;"sv},
    // UTF-8 sequences and a NUL byte pass unchanged.
    {"\xc2\xb5\xc2\xb0\xe2\x80\x93\xce\xa9"sv, "\xc2\xb5\xc2\xb0\xe2\x80\x93\xce\xa9"sv},
    {"a\0b"sv, "a\0b"sv},
};

TEST(HtmlEscape, MatchesPythonHtmlEscape) {
  for (const EscapeCase& c : kCases) {
    EXPECT_EQ(core::html_escape(c.text), c.expected) << c.text;
  }
}

}  // namespace
