// N nearest facilities: the ranking against the tree matrix (facilities to
// origins, then a stable sort per origin by cost and facility position) on a
// generated network in both modes, and its edge cases on the matrix
// network.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "network/kovra_network.h"
#include "routing/kovra_calc.h"
#include "routing/matrix_fixture.h"
#include "routing/support/netgen.h"
#include "routing/support/netgen_test.h"
#include "support/test_raises.h"

using namespace kovra;
using namespace kovra::testsupport;

namespace {

constexpr float X = cInfinity;
constexpr int32_t M = INT32_MAX;

// Opens the ranking to the tests.
class TRankCalc : public TRouteCalc {
public:
  using TRouteCalc::TRouteCalc;
  using TRouteCalc::RankNearestFacilities;
  using TRouteCalc::TNearestTables;

  TNearestTables Rank(const TLocationList& LL1, const TLocationList& LL2, int32_t N) {
    CheckNetwork(true);
    return RankNearestFacilities(LL1, LL2, N);
  }
};

// A location list made in place.
struct Locations {
  Locations(std::initializer_list<TLocation> ls) {
    for (const TLocation& l : ls) L.Add1(l);
  }
  operator const TLocationList&() const { return L; }
  TLocationList L;
};

// The tables the ranking must give, from MatrixDyn2(LL2, LL1): per origin
// the facilities reached (within MaxCost) stably sorted by cost.
TRankCalc::TNearestTables Oracle(TCalc& c, const TLocationList& LL1, const TLocationList& LL2, int32_t N) {
  const TMatrix D = c.MatrixDyn2(LL2, LL1);
  const int32_t origins = LL1.Count(), facilities = LL2.Count();
  TRankCalc::TNearestTables T;
  T.N = N == 0 || N > facilities ? facilities : N;
  T.Cost.assign(size_t(origins) * size_t(T.N), X);
  T.Facility.assign(size_t(origins) * size_t(T.N), M);
  for (int32_t o = 0; o < origins; ++o) {
    std::vector<int32_t> order(static_cast<size_t>(facilities));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return D[size_t(a)][size_t(o)] < D[size_t(b)][size_t(o)]; });
    int32_t r = 0;
    for (const int32_t k : order) {
      const float w = D[size_t(k)][size_t(o)];
      if (r == T.N || !(w < X) || (c.MaxCost() != 0 && w > c.MaxCost())) break;
      T.Cost[size_t(o) * size_t(T.N) + size_t(r)] = w;
      T.Facility[size_t(o) * size_t(T.N) + size_t(r)] = k;
      ++r;
    }
  }
  return T;
}

class NearestRankTest : public TGenNetworkTest {
protected:
  void SetUp() override {
    TNetGenOptions o;
    o.Seed = 144;
    o.Nodes = 500;
    o.Restrictions2 = 60;
    o.Restrictions3 = 10;
    Generate(o);
    uint64_t x = 17;
    auto next = [&x] {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      return x >> 33;
    };
    auto loc = [&] { return TLocation{1 + int32_t(next() % uint64_t(nw.LinkCount())), double(next() % 1001) / 1000}; };
    for (int32_t i = 0; i < 30; ++i) LL1.Add1(loc());
    for (int32_t i = 0; i < 10; ++i) LL2.Add1(loc());
    // A facility listed twice (a tie everywhere) and one at an origin.
    LL2.Add1(LL2.GetItem(3).loc);
    LL2.Add1(LL1.GetItem(4).loc);
  }
  TLocationList LL1, LL2;
};

TEST_F(NearestRankTest, EqualsTheSortedTreeMatrix) {
  int32_t entries = 0;
  for (const bool turnmode : {false, true}) {
    for (const bool fastest : {false, true}) {
      TRankCalc c(nw, turnmode);
      if (fastest) c.SetFastest(turnmode);
      // A limit that leaves some facilities out for most origins.
      const TMatrix D = c.MatrixDyn2(LL2, LL1);
      std::vector<float> reached;
      for (const auto& row : D)
        for (const float v : row)
          if (v < X) reached.push_back(v);
      ASSERT_FALSE(reached.empty());
      std::sort(reached.begin(), reached.end());
      for (const float maxcost : {0.0f, reached[reached.size() / 3]}) {
        c.SetMaxCost(maxcost);
        for (const int32_t N : {0, 1, 3, 12, 50}) {
          SCOPED_TRACE(std::string(turnmode ? "turn mode" : "node mode") + (fastest ? ", time" : ", distance") +
                       ", MaxCost " + std::to_string(maxcost) + ", N " + std::to_string(N));
          const TRankCalc::TNearestTables got = c.Rank(LL1, LL2, N);
          const TRankCalc::TNearestTables want = Oracle(c, LL1, LL2, N);
          EXPECT_EQ(got.N, want.N);
          EXPECT_EQ(got.Facility, want.Facility);
          EXPECT_EQ(got.Cost, want.Cost);
          for (const int32_t f : got.Facility) entries += f != M;
        }
      }
    }
  }
  EXPECT_GT(entries, 1000);
}

// --- Edge cases on the matrix network ------------------------------------------
//
// A -1- B -2- C -3- D -8-> E and P -4- Q -5- R -6- S: 1 km links but
// P..Q and R..S (5 km).

class NearestNTest : public MatrixFixture {};

TEST_F(NearestNTest, RankingEdgeCases) {
  // Origins: x 1.5, a place on the P..S road, x 2.25.
  const Locations origins({{2, 0.5}, {5, 0.5}, {3, 0.25}});
  // Facilities: x 0.5 and x 2.5 lie 1 km from the first origin, the third
  // 3 km from the second (2.5 km to Q on the 5 km link P..Q, then 0.5).
  const Locations facilities({{1, 0.5}, {3, 0.5}, {4, 0.5}});
  struct TCase {
    const char* name;
    const TLocationList* LL1;
    const TLocationList* LL2;
    int32_t N;
    float maxcost;
    TRankCalc::TNearestTables want;
  };
  const Locations one({{1, 0}});
  const TCase cases[] = {
      // The tie at 1 km goes to the earlier facility; the P..S origin has
      // only the facility on its road.
      {"N 0: every facility",
       &origins.L,
       &facilities.L,
       0,
       0,
       {3, {1, 1, X, 3, X, X, 0.25f, 1.75f, X}, {0, 1, M, 2, M, M, 1, 0, M}}},
      {"N above the count", &origins.L, &facilities.L, 7, 0, {3, {1, 1, X, 3, X, X, 0.25f, 1.75f, X}, {0, 1, M, 2, M, M, 1, 0, M}}},
      {"N 1", &origins.L, &facilities.L, 1, 0, {1, {1, 3, 0.25f}, {0, 2, 1}}},
      {"N 2", &origins.L, &facilities.L, 2, 0, {2, {1, 1, 3, X, 0.25f, 1.75f}, {0, 1, 2, M, 1, 0}}},
      // MaxCost 0.5: the first origin keeps nothing (no row), the last one
      // facility.
      {"MaxCost", &origins.L, &facilities.L, 0, 0.5f, {3, {X, X, X, X, X, X, 0.25f, X, X}, {M, M, M, M, M, M, 1, M, M}}},
      {"one facility", &origins.L, &one.L, 0, 0, {1, {1.5f, X, 2.25f}, {0, M, 0}}},
      // The same list: each origin finds itself first, at cost 0.
      {"LL1 = LL2", &origins.L, &origins.L, 0, 0, {3, {0, 0.75f, X, 0, X, X, 0, 0.75f, X}, {0, 2, M, 1, M, M, 2, 0, M}}},
  };
  for (const bool turnmode : {false, true}) {
    for (const TCase& t : cases) {
      SCOPED_TRACE(std::string(turnmode ? "turn mode, " : "node mode, ") + t.name);
      TRankCalc c(nw, turnmode);
      c.SetMaxCost(t.maxcost);
      const TRankCalc::TNearestTables got = c.Rank(*t.LL1, *t.LL2, t.N);
      EXPECT_EQ(got.N, t.want.N);
      EXPECT_EQ(got.Cost, t.want.Cost);
      EXPECT_EQ(got.Facility, t.want.Facility);
      const TRankCalc::TNearestTables oracle = Oracle(c, *t.LL1, *t.LL2, t.N);
      EXPECT_EQ(got.Cost, oracle.Cost);
      EXPECT_EQ(got.Facility, oracle.Facility);
    }
  }
}

}  // namespace
