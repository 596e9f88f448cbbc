/*
 * Checks how numbers and coefficient lists are read from text. The float cases dereference the
 * result where the text must parse, and ask has_value() where it must be refused. The list cases
 * compare the fault first, then the line number and the text reported with it.
 */
#include "core/coefficient_text.hpp"
#include "core/numbertext.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using core::CoefficientFault;

TEST(FloatText, OutOfRangeMagnitudesAsTheInterpreterGivesThem) {
  // from_chars reports these without a value; float() gives inf or 0.
  EXPECT_EQ(*core::parse_float_text("1e400"), std::numeric_limits<double>::infinity());
  // Underscores between digits are dropped, so this reads as -10e309, beyond the largest double.
  EXPECT_EQ(*core::parse_float_text("-1_0e3_09"), -std::numeric_limits<double>::infinity());
  // Just above the midpoint between the largest double and 2^1024, so it rounds up to infinity.
  EXPECT_EQ(*core::parse_float_text("1.7976931348623159e308"), std::numeric_limits<double>::infinity());
  // A zero stays zero whatever its exponent, so the exponent alone must not decide overflow.
  EXPECT_EQ(*core::parse_float_text("0.000e999999999999"), 0.0);
  const double tiny = *core::parse_float_text("-1e-400");
  EXPECT_EQ(tiny, 0.0);
  // -0.0 == 0.0 holds, so only the sign bit shows that the minus survived.
  EXPECT_TRUE(std::signbit(tiny));
  EXPECT_EQ(*core::parse_float_text("123456e-330"), 0.0);
  EXPECT_EQ(*core::parse_float_text("5e-324"), std::numeric_limits<double>::denorm_min());
  // Just below half of the smallest denormal, so it rounds to zero.
  EXPECT_EQ(*core::parse_float_text("2.4703282292062327e-324"), 0.0);
}

TEST(FloatText, WordsSignsAndRejectedForms) {
  EXPECT_TRUE(std::isnan(*core::parse_float_text("-NaN")));
  EXPECT_EQ(*core::parse_float_text("+iNfInItY"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(*core::parse_float_text("-inf"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(*core::parse_float_text("1_0.5"), 10.5);
  EXPECT_EQ(*core::parse_float_text(".5e+1"), 5.0);
  EXPECT_EQ(*core::parse_float_text("5."), 5.0);
  // An underscore needs a digit on both sides; the last entry is a digit outside ASCII.
  for (const char* bad :
       {"",     "+",    ".",    "e5",   "1e",      "1e+",    "0x10", "12,5", "1__0", "_1",  "1_",
        "1_.5", "1._5", "1e_5", "1e5_", "infinit", "nan(1)", "in_f", "1.5f", "++1",  "1 2", "\xd9\xa1"})
    EXPECT_FALSE(core::parse_float_text(bad).has_value()) << bad;
}

TEST(CoefficientText, FirstPositionLastValueAndLineNumbers) {
  // CR, CRLF and LF each end a line. IA keeps its first place but takes the later value, 3.
  const auto r = core::parse_coefficients("# h\rIA 1\r\n\nIE\t=\t2 # c\nIA,3\n");
  ASSERT_EQ(r.fault, CoefficientFault::none);
  ASSERT_EQ(r.coefficients.size(), 2u);
  EXPECT_EQ(r.coefficients[0], std::make_pair(std::string_view("IA"), 3.0));
  EXPECT_EQ(r.coefficients[1], std::make_pair(std::string_view("IE"), 2.0));
}

TEST(CoefficientText, FaultsNameTheLineAndItsText) {
  struct Case {
    const char* text;
    CoefficientFault fault;
    std::size_t line;
    const char* shown;
  };
  const Case cases[] = {
      {"# a\n\n\nIA\n", CoefficientFault::cannot_read, 4, "IA"},
      {"#\r#\rIA =\r", CoefficientFault::cannot_read, 3, "IA  "},
      {"= , =", CoefficientFault::cannot_read, 1, "     "},
      {"IA 12.5as", CoefficientFault::not_a_number, 1, "12.5as"},
      {"\xef\xbb\xbf# comment\nIA 1", CoefficientFault::cannot_read, 1, "\xef\xbb\xbf"},
      {"IA 1\nIE 0x10\nIA\n", CoefficientFault::not_a_number, 2, "0x10"},
      // U+3000 and U+00A0 are white space to the interpreter's split(); U+FEFF is not.
      {"IA\xe3\x80\x80"
       "1\xc2\xa0\n",
       CoefficientFault::none, 0, ""},
      {"", CoefficientFault::no_coefficients, 0, ""},
      {"# only\n\n  # comments\n", CoefficientFault::no_coefficients, 0, ""},
  };
  for (const Case& c : cases) {
    const auto r = core::parse_coefficients(c.text);
    EXPECT_EQ(r.fault, c.fault) << c.text;
    EXPECT_EQ(r.line, c.line) << c.text;
    // The other outcomes point at no line, so their text is not compared.
    if (c.fault == CoefficientFault::cannot_read || c.fault == CoefficientFault::not_a_number) {
      EXPECT_EQ(r.text, c.shown) << c.text;
    }
  }
}

}  // namespace
