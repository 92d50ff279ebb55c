#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "routing/kovra_steplist.h"

using namespace kovra;

namespace {
std::vector<float> Items(const TStepList& s) {
  std::vector<float> v;
  for (int32_t i = 0; i < s.Count(); ++i) v.push_back(s.GetItem(i));
  return v;
}
}  // namespace

// Each Add returns the value's position in the sorted list at that moment;
// a repeated value is not added twice.
TEST(StepList, AddKeepsDistinctAscendingValues) {
  TStepList s;
  EXPECT_EQ(s.Add(5), 0);
  EXPECT_EQ(s.Add(10), 1);
  EXPECT_EQ(s.Add(5), 0);
  EXPECT_EQ(s.Add(2.5f), 0);
  EXPECT_EQ(Items(s), (std::vector<float>{2.5f, 5, 10}));
  EXPECT_EQ(s.Max(), 10);
  EXPECT_EQ(s.Add(7), 2);
  EXPECT_EQ(Items(s), (std::vector<float>{2.5f, 5, 7, 10}));
}

TEST(StepList, RefusesValuesThatAreNotPositive) {
  TStepList s;
  s.Add(3);
  for (float bad : {0.0f, -0.0f, -1.0f, std::nanf("")}) {
    SCOPED_TRACE(bad);
    try {
      s.Add(bad);
      FAIL() << "no exception";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Only values >0 are allowed in TStepList");
    }
    EXPECT_EQ(Items(s), (std::vector<float>{3}));
  }
}
