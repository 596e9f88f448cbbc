/*
 * Checks the base64 encoder on each padding length, on the two non-alphanumeric letters of the
 * alphabet and on a long input.
 */
#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string encode(const std::string& s) {
  return core::base64_encode(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

TEST(Base64, Rfc4648Vectors) {
  EXPECT_EQ(encode(""), "");
  EXPECT_EQ(encode("f"), "Zg==");
  EXPECT_EQ(encode("fo"), "Zm8=");
  EXPECT_EQ(encode("foo"), "Zm9v");
  EXPECT_EQ(encode("foob"), "Zm9vYg==");
  EXPECT_EQ(encode("fooba"), "Zm9vYmE=");
  EXPECT_EQ(encode("foobar"), "Zm9vYmFy");
}

TEST(Base64, HighBytesUseBothExtraLettersAndNoLineBreaks) {
  const std::string ff(3, '\xff');
  // 24 one bits make four groups of 63, the letter '/'; fb ef be splits into four groups of 62,
  // '+'.
  EXPECT_EQ(encode(ff), "////");
  EXPECT_EQ(encode(std::string("\xfb\xef\xbe", 3)), "++++");
  // MIME encoders break lines after 76 characters; this one never does.
  const std::string long_input(120, '\x00');
  const std::string out = encode(long_input);
  // 120 bytes are 40 whole triples, so 160 letters and no padding.
  EXPECT_EQ(out, std::string(160, 'A'));
}

}  // namespace
