// The point list of the drive-time hull: sorted by angle alone, with the
// hull flag set and cleared through the list.
#include <gtest/gtest.h>

#include <vector>

#include "routing/kovra_convexlist.h"

using namespace kovra;

TEST(ConvexList, SortsByAngleAndCountsIncluded) {
  TConvexList l;
  const double angles[] = {3, 1, 2, 1, 0.5};
  for (int32_t i = 0; i < 5; ++i) l.Add({{double(i), double(-i)}, angles[i], double(10 - i), false});
  EXPECT_FALSE(l.Sorted());
  l.Sort();
  std::vector<double> got;
  for (int32_t i = 0; i < l.Count(); ++i) got.push_back(l.GetItem(i).angle);
  EXPECT_EQ(got, (std::vector<double>{0.5, 1, 1, 2, 3}));
  // Equal angles are equal items, whatever else differs.
  EXPECT_TRUE(l.Equal(l.GetItem(1), l.GetItem(2)));
  EXPECT_EQ(l.GetItem(0).P.x, 4);
  EXPECT_EQ(l.GetItem(4).P.x, 0);

  EXPECT_EQ(l.CountIncluded(), 0);
  l.include(0);
  l.include(3);
  l.include(3);
  EXPECT_EQ(l.CountIncluded(), 2);
  EXPECT_TRUE(l.GetItem(3).incl);
  l.exclude(3);
  l.exclude(1);
  EXPECT_EQ(l.CountIncluded(), 1);
  EXPECT_TRUE(l.GetItem(0).incl);
  EXPECT_EQ(l.GetItem(0).dist, 6);
  // Setting the flag leaves the order and the sorted state alone.
  EXPECT_TRUE(l.Sorted());
  l.Clear();
  EXPECT_EQ(l.CountIncluded(), 0);
}
