// Boundaries: their form, their range and that each draw is new.
#include "multipart_body.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

TEST(NewBoundary, HasTheFormAndRange) {
  const std::regex form("[0-7][0-9A-F]{7}_Synapse_boundary");
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    std::string b = zuk::NewBoundary();
    ASSERT_TRUE(std::regex_match(b, form)) << b;
    EXPECT_NE(b.substr(0, 8), "7FFFFFFF") << "2147483647 is out of range";
    seen.insert(b);
  }
  // 500 draws from 2^31 values: a repeat means the generator is reseeded or stuck.
  EXPECT_GE(seen.size(), 499u);
}

TEST(NewBoundary, FirstDigitSpansZeroToSeven) {
  // Values are drawn over the whole range 0..2147483646, not from a narrower one.
  std::set<char> first;
  for (int i = 0; i < 400; ++i) first.insert(zuk::NewBoundary()[0]);
  EXPECT_EQ(first.size(), 8u);
}

}  // namespace
