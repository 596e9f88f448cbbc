/*
 * Checks that a whole number keeps its ".0" as text.
 */
#include "core/pyformat.hpp"

#include <gtest/gtest.h>

TEST(FloatRepr, Smoke) { EXPECT_EQ(core::float_repr(37.0), "37.0"); }
