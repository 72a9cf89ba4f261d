// SPDX-License-Identifier: GPL-3.0-or-later
// Boundaries: their form, their range and that each draw is new.
#include "service/multipart_body.h"

#include "tests/service/boundary_form.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(NewBoundary, HasTheFormAndRange) {
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    std::string b = zuk::NewBoundary();
    ASSERT_TRUE(isBoundary(b)) << b;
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
