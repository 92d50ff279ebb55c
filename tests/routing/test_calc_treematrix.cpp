// Tree-based cost matrices: the cells against the Boost Graph oracle's trees
// from nodes and locations in both modes, the edge cases of the three paths
// on the hand-made matrix network, and the refusals before any result or
// thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "network/kovra_network.h"
#include "routing/kovra_calc.h"
#include "routing/matrix_fixture.h"
#include "routing/support/bgl_oracle.h"
#include "routing/support/determinism.h"
#include "routing/support/netgen.h"
#include "routing/support/netgen_test.h"
#include "routing/support/search_case.h"
#include "support/test_raises.h"

using namespace kovra;
using namespace kovra::testsupport;

namespace {

bool NearCost(float ours, float theirs) {
  if (!(theirs < cInfinity)) return ours == theirs;
  return std::fabs(double(ours) - double(theirs)) <= 1e-5 * std::max(1.0, std::fabs(double(theirs)));
}

// A location list made in place, like Nodes.
struct Locations {
  Locations(std::initializer_list<TLocation> ls) {
    for (const TLocation& l : ls) L.Add1(l);
  }
  operator const TLocationList&() const { return L; }
  TLocationList L;
};

// --- Against the oracle --------------------------------------------------------

class TreeMatrixOracleTest : public TGenNetworkTest {
protected:
  void SetUp() override {
    TNetGenOptions o;
    o.Seed = 142;
    o.Nodes = 500;
    o.Restrictions2 = 80;
    o.Areas = 3;
    o.LimitShare = 0.15;
    Generate(o);
    skip = EveryNth(nw.LinkCount(), 2, 11);
    uint64_t x = 99;
    auto next = [&x] {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      return x >> 33;
    };
    for (int32_t i = 0; i < 5; ++i) NL1.Add(1 + int32_t(next() % uint64_t(nw.NodeCount())));
    for (int32_t i = 0; i < 12; ++i) NL2.Add(1 + int32_t(next() % uint64_t(nw.NodeCount())));
    NL2.Add(NL1.GetItem(0));
    for (int32_t i = 0; i < 5; ++i)
      LL1.Add2(1 + int32_t(next() % uint64_t(nw.LinkCount())), double(next() % 1001) / 1000);
    for (int32_t i = 0; i < 12; ++i)
      LL2.Add2(1 + int32_t(next() % uint64_t(nw.LinkCount())), double(next() % 1001) / 1000);
  }

  // The oracle of a tree whose origin lies in area.
  TOracleOptions Options(TCalc& c, const TSearchCase& t, int32_t area) {
    TOracleOptions o = ApplySearchCase(c, t, c.Turnmode(), skip.get());
    if (t.noDriveThrough) {
      o.NdtMode = 2;
      o.AllowedArea = area;
    }
    return o;
  }
  bool Leaves(int32_t node, int32_t L) const {
    for (const int32_t e : nw.Adjacent(node))
      if (e == L) return true;
    return false;
  }

  std::unique_ptr<TBitArray> skip;
  TIntegerList NL1, NL2;
  TLocationList LL1, LL2;
};

// Every cell of Matrix2 and MatrixDyn2 equals the oracle's tree from its
// origin, in node mode and in turn mode with turn restrictions, under a
// spread of criteria and filters, on one thread and pooled.
TEST_F(TreeMatrixOracleTest, CellsEqualTheOracle) {
  const std::vector<TSearchCase> all = FilterCases(false, 5);
  int32_t caseNo = 0, reached = 0;
  for (size_t ci = 0; ci < all.size(); ci += 4) {
    const TSearchCase& t = all[ci];
    for (const bool turnmode : {false, true}) {
      SCOPED_TRACE(Describe(t) + (turnmode ? ", turn mode" : ", node mode"));
      TCalc c(nw, turnmode);
      c.SetThreads(++caseNo % 2 == 0 ? 3 : 1);
      Options(c, t, 0);
      const TMatrix M = c.Matrix2(NL1, NL2);
      const TMatrix D = c.MatrixDyn2(LL1, LL2);
      for (int32_t i = 0; i < NL1.Count(); ++i) {
        const int32_t s = NL1.GetItem(i);
        const TBglOracle oracle(nw, Options(c, t, nw.NodeArea(s)));
        const std::vector<float> d = turnmode ? oracle.StateTree(s) : oracle.NodeTree(s);
        for (int32_t j = 0; j < NL2.Count(); ++j) {
          const int32_t n = NL2.GetItem(j);
          float expected = d.size() > size_t(n) && !turnmode ? d[size_t(n)] : cInfinity;
          if (turnmode) {
            // The cheapest arrival at n; the origin itself costs 0.
            for (int32_t L = 1; L <= nw.LinkCount(); ++L) {
              if (nw.Tonodes()[size_t(L)] == n) expected = std::min(expected, d[size_t(2 * L)]);
              if (nw.Fromnodes()[size_t(L)] == n) expected = std::min(expected, d[size_t(2 * L + 1)]);
            }
            if (n == s) expected = 0;
          }
          ASSERT_TRUE(NearCost(M[size_t(i)][size_t(j)], expected))
              << "origin " << s << " to " << n << ": " << M[size_t(i)][size_t(j)] << " against " << expected;
          reached += expected < cInfinity;
        }
      }
      for (int32_t i = 0; i < LL1.Count(); ++i) {
        const TLocation s = LL1.GetItem(i).loc;
        const TBglOracle oracle(nw, Options(c, t, nw.AreaList().GetArea(s.link)));
        const bool fwd = t.ignoreOneway || Leaves(nw.Fromnodes()[size_t(s.link)], s.link);
        const bool bwd = t.ignoreOneway || Leaves(nw.Tonodes()[size_t(s.link)], s.link);
        const std::vector<float> d =
            turnmode ? oracle.StateTreeFromLocation(s, fwd, bwd) : oracle.NodeTreeFromLocation(s);
        for (int32_t j = 0; j < LL2.Count(); ++j) {
          const TLocation q = LL2.GetItem(j).loc;
          if (q.link == s.link) continue;  // along the origin link: not a tree cost
          const float expected = turnmode ? oracle.StateCostToLocation(d, q) : oracle.NodeCostToLocation(d, q);
          ASSERT_TRUE(NearCost(D[size_t(i)][size_t(j)], expected))
              << "origin " << s.link << "@" << s.percent << " to " << q.link << "@" << q.percent << ": "
              << D[size_t(i)][size_t(j)] << " against " << expected;
        }
      }
    }
  }
  EXPECT_GT(reached, 0);
}

// --- Edge cases ------------------------------------------------------------------

class TreeMatrixTest : public MatrixFixture {};

TEST_F(TreeMatrixTest, EdgeCases) {
  const float X = cInfinity;
  for (const bool turnmode : {false, true}) {
    for (const int32_t threads : {1, 4}) {
      SCOPED_TRACE(std::string(turnmode ? "turn mode" : "node mode") + ", Threads " + std::to_string(threads));
      TCalc c(nw, turnmode);
      c.SetThreads(threads);
      const bool pooled = threads > 1;
      // extra: one more row and column of 0.
      EXPECT_EQ(c.Matrix(Nodes({A, B, C}), true, false),
                (TMatrix{{0, 1, 2, 0}, {1, 0, 1, 0}, {2, 1, 0, 0}, {0, 0, 0, 0}}));
      EXPECT_EQ(c.Matrix(Nodes({A, B, C}), false, true), (TMatrix{{0, 1, 2}, {1, 0, 1}, {2, 1, 0}}));
      EXPECT_EQ(c.Matrix(Nodes({A, C, A}), false, true), (TMatrix{{0, 2, 0}, {2, 0, 2}, {0, 2, 0}}));
      // Unreachable: 1e38.
      EXPECT_EQ(c.Matrix2(Nodes({A, P}), Nodes({C, S})), (TMatrix{{2, X}, {X, 11}}));
      // One node, symmetric: [[0]], with extra 2 x 2 zeros.
      EXPECT_EQ(c.Matrix(Nodes({Z}), false, true), (TMatrix{{0}}));
      EXPECT_EQ(c.Matrix(Nodes({Z}), true, true), (TMatrix{{0, 0}, {0, 0}}));
      EXPECT_EQ(c.MatrixDyn(Locations({{7, 0.5}}), false, true), (TMatrix{{0}}));
      // symmetric over the one-way link D -> E: mirrored on one thread, the
      // true reverse cost pooled.
      EXPECT_EQ(c.Matrix(Nodes({D, E}), false, true), (TMatrix{{0, 1}, {pooled ? X : 1, 0}}));
      EXPECT_EQ(c.MatrixDyn(Locations({{3, 0.5}, {8, 0.5}}), false, true),
                (TMatrix{{0, 1}, {pooled ? X : 1, 0}}));
      EXPECT_EQ(c.Matrix(Nodes({D, E}), false, false), (TMatrix{{0, 1}, {X, 0}}));
      // Locations, one listed twice: equal rows.
      const Locations LL({{1, 0.25}, {6, 0.5}, {1, 0.25}, {2, 0.5}});
      const TMatrix L = c.MatrixDyn2(LL, Locations({{3, 0.5}, {5, 0.5}, {1, 0.75}}));
      EXPECT_EQ(L[0], L[2]);
      EXPECT_EQ(L[0], (TCostArray{2.25f, X, 0.5f}));
      EXPECT_EQ(L[1], (TCostArray{X, 3.0f, X}));
      EXPECT_EQ(c.MatrixDyn(LL, true, false)[2], (TCostArray{0, X, 0, 1.25f, 0}));
      // The window of MatrixBuffer is gone after each call.
      c.SetMatrixBuffer(0.5);
      EXPECT_EQ(c.Matrix2(Nodes({A}), Nodes({C, D})), (TMatrix{{2, 3}}));
      EXPECT_EQ(c.IncludeNodes(), nullptr);
      c.MatrixDyn(LL, false, true);
      EXPECT_EQ(c.IncludeNodes(), nullptr);
      c.SetMatrixBuffer(0);
    }
  }
}

// A cancel during the second row leaves it and every later row 0 on one
// thread (no exception); the pooled path reads no cancel flag.
TEST_F(TreeMatrixTest, CancelInTheSecondRow) {
  for (const bool turnmode : {false, true}) {
    SCOPED_TRACE(turnmode ? "turn mode" : "node mode");
    const TMatrix full{{0, 1, 2}, {1, 0, 1}, {2, 1, 0}};
    const TMatrix cut{{0, 1, 2}, {0, 0, 0}, {0, 0, 0}};
    const TCostArray locRow0{0, 1, 2};
    for (const int32_t kind : {0, 1, 2}) {
      TCalc c(nw, turnmode);
      std::vector<int32_t> seen;
      c.SetOnProgress([&](TObject*, int32_t p, bool& cancel) {
        seen.push_back(p);
        if (p > 0) cancel = true;
      });
      if (kind == 0) {
        EXPECT_EQ(c.Matrix2(Nodes({A, B, C}), Nodes({A, B, C})), cut);
      } else if (kind == 1) {
        // The symmetric path: row 0 and its mirror only.
        EXPECT_EQ(c.Matrix(Nodes({A, B, C}), false, true), (TMatrix{{0, 1, 2}, {1, 0, 0}, {2, 0, 0}}));
      } else {
        const TMatrix M = c.MatrixDyn2(Locations({{1, 0}, {1, 1}, {2, 1}}), Locations({{1, 0}, {1, 1}, {2, 1}}));
        EXPECT_EQ(M[0], locRow0);
        EXPECT_EQ(M[1], (TCostArray{0, 0, 0}));
        EXPECT_EQ(M[2], (TCostArray{0, 0, 0}));
      }
      EXPECT_TRUE(c.Cancelled());
      ASSERT_GE(seen.size(), 2u);
      EXPECT_EQ(seen.front(), 0);
      EXPECT_EQ(seen.back(), 0);  // progress 0 at the end
      c.SetThreads(2);
      EXPECT_EQ(c.Matrix2(Nodes({A, B, C}), Nodes({A, B, C})), full);
    }
  }
}

// Refusals come on the caller's thread before any result is sized or any
// item starts, with the network's own messages.
TEST_F(TreeMatrixTest, Refusals) {
  TIntegerList empty, bad;
  bad.Add(A), bad.Add(nw.NodeCount() + 1);
  TLocationList noLocations, badLocations, badPercent;
  badLocations.Add2(1, 0.5), badLocations.Add2(nw.LinkCount() + 1, 0.5);
  badPercent.Add2(1, 1.5);
  const std::string emptyNodes = MessageOf([&] { nw.CheckNodeList(empty); });
  const std::string badNode = MessageOf([&] { nw.CheckNodeList(bad); });
  const std::string emptyLocations = MessageOf([&] { nw.CheckLocationList(noLocations); });
  const std::string badLink = MessageOf([&] { nw.CheckLocationList(badLocations); });
  const std::string badPct = MessageOf([&] { nw.CheckLocationList(badPercent); });
  EXPECT_EQ(emptyNodes, "Nodelist is empty");
  EXPECT_EQ(badNode, "Node at index 1 in list, " + std::to_string(nw.NodeCount() + 1) + ", must be between 1 and " +
                         std::to_string(nw.NodeCount()));
  EXPECT_EQ(emptyLocations, "Locationlist is empty");
  EXPECT_NE(badLink, "");
  EXPECT_NE(badPct, "");
  for (const int32_t threads : {1, 4}) {
    SCOPED_TRACE("Threads " + std::to_string(threads));
    TCalc c(nw, false);
    c.SetThreads(threads);
    std::atomic<int32_t> items{0};
    c.SetBatchItemHookForTest([&](int32_t) { ++items; });
    const Nodes good({A, B});
    EXPECT_EQ(MessageOf([&] { c.Matrix(empty, true, true); }), emptyNodes);
    EXPECT_EQ(MessageOf([&] { c.Matrix2(good, bad); }), badNode);
    EXPECT_EQ(MessageOf([&] { c.Matrix2(bad, good); }), badNode);
    EXPECT_EQ(MessageOf([&] { c.MatrixDyn(noLocations, false, false); }), emptyLocations);
    EXPECT_EQ(MessageOf([&] { c.MatrixDyn2(Locations({{1, 0.5}}), badLocations); }), badLink);
    EXPECT_EQ(MessageOf([&] { c.MatrixDyn2(badPercent, Locations({{1, 0.5}})); }), badPct);
    EXPECT_EQ(items.load(), 0);
    nw.Close();
    EXPECT_EQ(MessageOf([&] { c.Matrix2(good, good); }), "Network is not open");
    EXPECT_EQ(MessageOf([&] { c.MatrixDyn(Locations({{1, 0.5}}), false, false); }), "Network is not open");
    EXPECT_EQ(items.load(), 0);
    nw.Open(true, false, true, 0);
    nw.CreateArrayTime(1);
  }
}

}  // namespace
