#include <gtest/gtest.h>

#include <cstdint>

// A double stored as Single must come back rounded, also when two
// neighbouring values make the round trip side by side: g++ 12's SLP
// vectorizer removed that pair of conversions (the build turns it off).
namespace {
__attribute__((noinline)) void RoundPairToSingle(double* a) {
  a[0] = double(float(a[0]));
  a[1] = double(float(a[1]));
}
struct TPiece {
  int32_t id;
  double g, s, ft, tf;
};
__attribute__((noinline)) void RoundVolumes(TPiece* p, int n) {
  for (int i = 0; i < n; ++i) {
    p[i].ft = double(float(p[i].ft));
    p[i].tf = double(float(p[i].tf));
  }
}
}  // namespace

TEST(Compiler, SingleRoundTripOfNeighbouringValuesRounds) {
  volatile double x = 0.1, y = 0.3;  // not known to the optimiser
  double a[2] = {x, y};
  RoundPairToSingle(a);
  EXPECT_EQ(a[0], double(0.1f));
  EXPECT_EQ(a[1], double(0.3f));
  TPiece p[2] = {{8, 0, 1, x, 0}, {9, 0, 1, 0, y}};
  RoundVolumes(p, 2);
  EXPECT_EQ(p[0].ft, double(0.1f));
  EXPECT_EQ(p[1].tf, double(0.3f));
}
