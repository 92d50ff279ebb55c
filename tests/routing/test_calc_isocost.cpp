// TCalc::IsoCostMulti: the merge rule case by case on the hand network of the
// matrix tests, the argument checks, and the costs against a Boost Graph
// Dijkstra from a super-source on generated networks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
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
#include "network/support/network_writer.h"
#include "support/temp_dir_test.h"
#include "support/test_raises.h"

using namespace kovra;
using namespace kovra::testsupport;

namespace {

constexpr uint16_t kNone = 65535;

// Runs of each pooled call at each thread count; the sanitizer builds, there
// for races and memory faults, run two.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int32_t cIsoCostRepeats = 2;
#else
constexpr int32_t cIsoCostRepeats = 20;
#endif

class IsoCostMultiTest : public MatrixFixture {
protected:
  // The costs of one tree from node, node by node (entry 0 unused).
  std::vector<float> Tree(TCalc& c, int32_t node) {
    c.IsoCost(node);
    std::vector<float> v(size_t(nw.NodeCount()) + 1, 0);
    for (int32_t n = 1; n <= nw.NodeCount(); ++n) v[size_t(n)] = c.NodeCost(n);
    return v;
  }
};

TEST_F(IsoCostMultiTest, MergeRule) {
  for (const bool turnmode : {false, true}) {
    SCOPED_TRACE(turnmode ? "turn mode" : "node mode");
    TCalc c(nw, turnmode);
    TCostArray best;
    TWordArray fac;

    // One facility without offsets: its own tree, facility 0 where reached;
    // also under a cost limit.
    for (const float maxcost : {0.0f, 1.5f}) {
      c.SetMaxCost(maxcost);
      c.IsoCostMulti(Nodes{B}, {}, best, fac);
      const std::vector<float> tree = Tree(c, B);
      ASSERT_EQ(best.size(), size_t(nw.NodeCount()) + 1);
      ASSERT_EQ(fac.size(), best.size());
      EXPECT_EQ(best[0], 0);
      EXPECT_EQ(fac[0], 0);
      for (int32_t n = 1; n <= nw.NodeCount(); ++n) {
        EXPECT_EQ(best[size_t(n)], tree[size_t(n)]) << n;
        EXPECT_EQ(fac[size_t(n)], tree[size_t(n)] < cInfinity ? 0 : kNone) << n;
      }
      EXPECT_EQ(best[size_t(A)], 1);
      EXPECT_EQ(best[size_t(E)], maxcost == 0 ? 3.0f : cInfinity);
    }
    c.SetMaxCost(0);

    // Two facilities at one node, offsets 5 and 2: every reached node goes
    // to the second, 2 above the tree.
    c.IsoCostMulti(Nodes{B, B}, {5, 2}, best, fac);
    const std::vector<float> tree = Tree(c, B);
    for (int32_t n = 1; n <= nw.NodeCount(); ++n) {
      if (tree[size_t(n)] >= cInfinity) {
        EXPECT_EQ(best[size_t(n)], cInfinity);
        EXPECT_EQ(fac[size_t(n)], kNone);
      } else {
        EXPECT_EQ(best[size_t(n)], tree[size_t(n)] + 2) << n;
        EXPECT_EQ(fac[size_t(n)], 1) << n;
      }
    }

    // B lies 1 from A and 1 from C: an exact tie keeps the facility earlier
    // in the list, whichever it is.
    c.IsoCostMulti(Nodes{A, C}, {}, best, fac);
    EXPECT_EQ(best[size_t(B)], 1);
    EXPECT_EQ(fac[size_t(B)], 0);
    EXPECT_EQ(fac[size_t(A)], 0);
    EXPECT_EQ(fac[size_t(D)], 1);
    c.IsoCostMulti(Nodes{C, A}, {}, best, fac);
    EXPECT_EQ(fac[size_t(B)], 0);
    EXPECT_EQ(fac[size_t(A)], 1);
    // A tie made of offsets: 1 + 1 from A, 1 + 1 from C, both orders.
    for (const bool swap : {false, true}) {
      c.IsoCostMulti(swap ? Nodes{C, A} : Nodes{A, C}, {1, 1}, best, fac);
      EXPECT_EQ(best[size_t(B)], 2);
      EXPECT_EQ(fac[size_t(B)], 0);
    }
    // Costs are compared as stored: 1 - 1e-9 is below 1 in double but
    // rounds to it, so it ties and the earlier facility keeps B in either
    // order.
    c.IsoCostMulti(Nodes{A, C}, {0, -1e-9f}, best, fac);
    EXPECT_EQ(best[size_t(B)], 1);
    EXPECT_EQ(fac[size_t(B)], 0);
    c.IsoCostMulti(Nodes{C, A}, {-1e-9f, 0}, best, fac);
    EXPECT_EQ(best[size_t(B)], 1);
    EXPECT_EQ(fac[size_t(B)], 0);

    // A node no facility reaches keeps 1e38 and 65535, also when the only
    // facility's offset is far below every cost.
    c.IsoCostMulti(Nodes{Z}, {-1e30f}, best, fac);
    EXPECT_EQ(best[size_t(Z)], -1e30f);
    EXPECT_EQ(fac[size_t(Z)], 0);
    EXPECT_EQ(best[size_t(Z2)], float(1.0 - 1e30));
    for (const int32_t n : {A, B, C, D, E, F, P, Q, R, S}) {
      EXPECT_EQ(best[size_t(n)], cInfinity) << n;
      EXPECT_EQ(fac[size_t(n)], kNone) << n;
    }
    // An offset that lifts a cost to 1e38 or past the Single range leaves
    // the node unreached rather than storing a sentinel or an infinity.
    c.IsoCostMulti(Nodes{Z}, {std::numeric_limits<float>::max()}, best, fac);
    EXPECT_EQ(best[size_t(Z)], cInfinity);
    EXPECT_EQ(fac[size_t(Z)], kNone);
    EXPECT_EQ(best[size_t(Z2)], cInfinity);

    // The offsets may be the result array itself.
    best.assign(1, 2);
    c.IsoCostMulti(Nodes{B}, best, best, fac);
    EXPECT_EQ(best[size_t(A)], 3);
  }
}

// Positions go up to 65534: 65535 facilities are accepted, one more is not.
TEST_F(IsoCostMultiTest, FacilityCount) {
  TCalc c(nw, false);
  TIntegerList NL;
  for (int32_t i = 0; i < 65535; ++i) NL.Add(i % 2 == 0 ? Z : Z2);
  TCostArray best;
  TWordArray fac;
  c.IsoCostMulti(NL, {}, best, fac);
  EXPECT_EQ(best[size_t(Z)], 0);
  EXPECT_EQ(fac[size_t(Z)], 0);
  EXPECT_EQ(fac[size_t(Z2)], 1);
  NL.Add(Z);
  EXPECT_EQ(MessageOf([&] { c.IsoCostMulti(NL, {}, best, fac); }), "No more than 65535 elements are allowed");
  EXPECT_TRUE(best.empty());
  EXPECT_TRUE(fac.empty());
}

// Every refusal comes before the arrays are sized: they are left empty.
TEST_F(IsoCostMultiTest, RefusalsLeaveTheArraysEmpty) {
  TCalc c(nw, false);
  TCostArray best;
  TWordArray fac;
  auto refused = [&](auto&& call) {
    best.assign(5, 1);
    fac.assign(5, 1);
    const std::string m = MessageOf(call);
    EXPECT_TRUE(best.empty());
    EXPECT_TRUE(fac.empty());
    return m;
  };
  EXPECT_EQ(refused([&] { c.IsoCostMulti(TIntegerList(), {}, best, fac); }), "Nodelist is empty");
  EXPECT_EQ(refused([&] { c.IsoCostMulti(Nodes{A, 99}, {}, best, fac); }),
            "Node at index 1 in list, 99, must be between 1 and 12");
  EXPECT_EQ(refused([&] { c.IsoCostMulti(Nodes{A, B}, {1}, best, fac); }),
            "NL and Offset need to have same amount of elements");
  for (const float bad : {std::nanf(""), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()}) {
    best.assign(5, 1);
    fac.assign(5, 1);
    EXPECT_EQ(MessageOf<EInvalidOp>([&] { c.IsoCostMulti(Nodes{A, B}, {0, bad}, best, fac); }),
              "Invalid floating point operation");
    EXPECT_TRUE(best.empty());
    EXPECT_TRUE(fac.empty());
  }
  // A failure half-way (here the progress handler) empties them too.
  int32_t calls = 0;
  c.SetOnProgress([&](TObject*, int32_t, bool&) {
    if (++calls == 2) throw Exception("stop");
  });
  EXPECT_EQ(refused([&] { c.IsoCostMulti(Nodes{A, B, C}, {}, best, fac); }), "stop");
  nw.Close();
  EXPECT_EQ(refused([&] { c.IsoCostMulti(Nodes{A}, {}, best, fac); }), "Network is not open");
}

// --- Against the oracle -------------------------------------------------------

class IsoCostMultiOracleTest : public TGenNetworkTest {
protected:
  void SetUp() override {
    TNetGenOptions o;
    o.Seed = 62;
    o.Nodes = 700 * RoutingScale();
    o.Restrictions2 = 40;
    Generate(o);
    skip = EveryNth(nw.LinkCount(), 5, 37);
  }
  std::unique_ptr<TBitArray> skip;
};

// MaxCost 0 and offsets >= 0: BestCost is a Dijkstra from a super-source
// with an arc of weight Offset[i] to each facility (node graph in node mode,
// the link-state graph in turn mode), up to the rounding of the offset's
// addition; and each node's facility gives that cost with its own tree.
TEST_F(IsoCostMultiOracleTest, SuperSourceDijkstra) {
  TIntegerList NL;
  TCostArray offsets;
  for (int32_t k = 0; k < 12; ++k) {
    NL.Add(1 + (k * 211 + 17) % nw.NodeCount());
    offsets.push_back(float(k % 4) * 0.37f);
  }
  NL.Add(NL.GetItem(3));  // one node twice, with another offset
  offsets.push_back(0.1f);
  const TSearchCase cases[] = {{.rc = rcDist}, {.rc = rcTime, .skipLinks = true, .limits = true},
                               {.rc = rcCost, .ignoreOneway = true}};
  for (const bool turnmode : {false, true})
    for (const TSearchCase& t : cases) {
      SCOPED_TRACE(Describe(t) + (turnmode ? " turn mode" : " node mode"));
      TCalc c(nw, turnmode);
      const TOracleOptions o = ApplySearchCase(c, t, turnmode, skip.get());
      const TBglOracle oracle(nw, o);
      const int32_t N = nw.NodeCount();
      std::vector<float> want(size_t(N) + 1, cInfinity);
      std::vector<TOracleArc> arcs;
      if (!turnmode) {
        for (int32_t n = 1; n <= N; ++n) {
          auto a = oracle.NodeArcs(n);
          arcs.insert(arcs.end(), a.begin(), a.end());
        }
        for (int32_t i = 0; i < NL.Count(); ++i) arcs.push_back({N + 1, NL.GetItem(i), 0, 0, {0, offsets[size_t(i)]}});
        const auto d = TBglOracle::Dijkstra(N + 2, arcs, N + 1);
        for (int32_t n = 1; n <= N; ++n) want[size_t(n)] = d[size_t(n)];
      } else {
        // Vertex 0 (the unused state of link 0) is the super-source; a
        // facility's departures carry its offset as their turn value.
        const int32_t V = 2 * (nw.LinkCount() + 1);
        for (int32_t L = 1; L <= nw.LinkCount(); ++L)
          for (const bool f : {true, false}) {
            auto a = oracle.StateArcs(L, f);
            arcs.insert(arcs.end(), a.begin(), a.end());
          }
        for (int32_t i = 0; i < NL.Count(); ++i)
          for (TOracleArc a : oracle.SourceArcs(NL.GetItem(i))) {
            a.weight.t += offsets[size_t(i)];
            arcs.push_back(a);
          }
        const auto d = TBglOracle::Dijkstra(V, arcs, 0);
        for (int32_t L = 1; L <= nw.LinkCount(); ++L) {
          const size_t to = size_t(nw.Tonodes()[size_t(L)]), from = size_t(nw.Fromnodes()[size_t(L)]);
          want[to] = std::min(want[to], d[size_t(2 * L)]);
          want[from] = std::min(want[from], d[size_t(2 * L + 1)]);
        }
        for (int32_t i = 0; i < NL.Count(); ++i)
          want[size_t(NL.GetItem(i))] = std::min(want[size_t(NL.GetItem(i))], offsets[size_t(i)]);
      }
      TCostArray best;
      TWordArray fac;
      c.IsoCostMulti(NL, offsets, best, fac);
      int32_t reached = 0;
      for (int32_t n = 1; n <= N; ++n) {
        const float w = want[size_t(n)], b = best[size_t(n)];
        ASSERT_EQ(b < cInfinity, w < cInfinity) << "node " << n;
        if (w >= cInfinity) {
          ASSERT_EQ(fac[size_t(n)], kNone);
          continue;
        }
        ++reached;
        ASSERT_NEAR(b, w, 1e-5 * std::max(1.0f, w)) << "node " << n;
        ASSERT_LT(fac[size_t(n)], NL.Count());
      }
      EXPECT_GT(reached, N / 2);
      // The facility of a node reaches it at the stored cost; no facility
      // before it does so as cheaply.
      TCalc one(nw, turnmode);
      ApplySearchCase(one, t, turnmode, skip.get());
      for (int32_t i = 0; i < NL.Count(); ++i) {
        one.IsoCost(NL.GetItem(i));
        for (int32_t n = 1; n <= N; n += 7) {
          if (best[size_t(n)] >= cInfinity) continue;
          const float own = one.NodeCost(n);
          const float shifted = own < cInfinity ? float(double(own) + double(offsets[size_t(i)])) : cInfinity;
          if (fac[size_t(n)] == i) ASSERT_EQ(shifted, best[size_t(n)]) << "node " << n;
          else if (i < fac[size_t(n)]) ASSERT_GT(shifted, best[size_t(n)]) << "node " << n;
          else ASSERT_GE(shifted, best[size_t(n)]) << "node " << n;
        }
      }
    }
}

// --- The pool ------------------------------------------------------------------

// A 16 x 16 grid of straight 100 m links: most nodes lie at equal cost from
// several facilities.
class IsoCostMultiPoolTest : public TTempDirTest {
protected:
  void SetUp() override {
    TTestNetworkWriter w;
    TGridOptions g;
    g.Columns = g.Rows = 16;
    g.MaxVertices = 0;
    g.Bulge = 0;
    w.AddGrid(g);
    w.SetAttribute(1, 0);
    w.Write(dir.string() + "/");
    nw.SetDirectory(dir.string() + "/");
    nw.Open(true, false, false, 0);
    // Facilities with offsets of whole links, two of them at one node, and
    // two that differ from a third by less than a Single's step at that
    // cost (ties only as stored).
    for (int32_t k = 0; k < 24; ++k) {
      NL.Add(1 + (k * 37) % nw.NodeCount());
      offsets.push_back(float(k % 3) * 0.1f);
    }
    NL.Add(NL.GetItem(4));
    offsets.push_back(offsets[4]);
    NL.Add(NL.GetItem(7));
    offsets.push_back(offsets[7] - 1e-9f);
  }
  static TBatchBytes Both(const TCostArray& best, const TWordArray& fac) {
    TBatchBytes b = Bytes(best);
    const TBatchBytes f = Bytes(fac);
    b.insert(b.end(), f.begin(), f.end());
    return b;
  }
  TNetwork nw;
  TIntegerList NL;
  TCostArray offsets;
};

// Threads 1, 2 and 4 give the same bytes, run after run, in both modes,
// with and without a cost limit; and so do the layers built on them.
TEST_F(IsoCostMultiPoolTest, SameBytesAtAnyThreads) {
  for (const bool turnmode : {false, true})
    for (const float maxcost : {0.0f, 0.45f}) {
      SCOPED_TRACE(std::string(turnmode ? "turn mode" : "node mode") + " MaxCost " + std::to_string(maxcost));
      TCalc c(nw, turnmode);
      c.SetMaxCost(maxcost);
      int64_t ties = 0;
      auto run = [&](TCalc& x) {
        TCostArray best;
        TWordArray fac;
        x.IsoCostMulti(NL, offsets, best, fac);
        return Both(best, fac);
      };
      EXPECT_EQ(ThreadsDiffer(c, run, {2, 4}, cIsoCostRepeats), "");
      // The grid does tie: nodes whose cost another facility matches.
      TCostArray best;
      TWordArray fac;
      c.IsoCostMulti(NL, offsets, best, fac);
      TCalc one(nw, turnmode);
      one.SetMaxCost(maxcost);
      for (int32_t i = 0; i < NL.Count(); ++i) {
        one.IsoCost(NL.GetItem(i));
        for (int32_t n = 1; n <= nw.NodeCount(); ++n) {
          const float t = one.NodeCost(n);
          if (t < cInfinity && fac[size_t(n)] != i &&
              float(double(t) + double(offsets[size_t(i)])) == best[size_t(n)])
            ++ties;
        }
      }
      EXPECT_GT(ties, 50);
    }
  TCalc c(nw, false);
  TStepList steps;
  steps.Add(0.2f), steps.Add(0.5f);
  auto layer = [&](TCalc& x) {
    x.IsoLinkDriveTime("", gfArray, NL, offsets, steps, nullptr);
    TBatchBytes b;
    for (int32_t i = 0; i < x.GISarray().RecCount; ++i)
      for (const TGISValue& v : x.GISarray().Rec[size_t(i)].Attr) {
        const std::string t = std::visit(
            [](const auto& a) -> std::string {
              using T = std::decay_t<decltype(a)>;
              if constexpr (std::is_same_v<T, std::string>) return a;
              else if constexpr (std::is_arithmetic_v<T>) return std::to_string(a);
              else return "?";
            },
            v);
        b.insert(b.end(), t.begin(), t.end());
        b.push_back(',');
      }
    return b;
  };
  EXPECT_EQ(ThreadsDiffer(c, layer, {4}, 2), "");
}

// Merging only what each tree settled gives the arrays of a pass over every
// node per facility (done here by hand), pooled or not.
TEST_F(IsoCostMultiOracleTest, SettledOnlyEqualsTheFullPass) {
  TIntegerList NL;
  TCostArray offsets;
  for (int32_t k = 0; k < 10; ++k) {
    NL.Add(1 + (k * 131 + 5) % nw.NodeCount());
    offsets.push_back(float(k % 3) * 0.2f - 0.1f);
  }
  const int32_t N = nw.NodeCount();
  for (const bool turnmode : {false, true})
    for (const float maxcost : {0.0f, 1.5f}) {
      SCOPED_TRACE(std::string(turnmode ? "turn mode" : "node mode") + " MaxCost " + std::to_string(maxcost));
      TCalc c(nw, turnmode);
      c.SetMaxCost(maxcost);
      TCostArray want(size_t(N) + 1, cInfinity);
      TWordArray wantFac(size_t(N) + 1, kNone);
      want[0] = 0;
      wantFac[0] = 0;
      for (int32_t i = 0; i < NL.Count(); ++i) {
        c.IsoCost(NL.GetItem(i));
        for (int32_t n = 1; n <= N; ++n) {
          const float t = c.NodeCost(n);
          if (t >= cInfinity) continue;
          const float v = float(double(t) + double(offsets[size_t(i)]));
          if (v < want[size_t(n)] || (v == want[size_t(n)] && i < wantFac[size_t(n)])) {
            want[size_t(n)] = v;
            wantFac[size_t(n)] = uint16_t(i);
          }
        }
      }
      for (const int32_t threads : {1, 3}) {
        c.SetThreads(threads);
        TCostArray best;
        TWordArray fac;
        c.IsoCostMulti(NL, offsets, best, fac);
        EXPECT_TRUE(best == want) << threads;
        EXPECT_TRUE(fac == wantFac) << threads;
        EXPECT_FALSE(c.RecordSettled());
      }
    }
}

// In the pool: refusals and a failing item leave the arrays empty and the
// error is the caller's; the caller's own labels stay those of its last
// search.
TEST_F(IsoCostMultiPoolTest, FailuresInThePool) {
  TCalc c(nw, false);
  c.SetThreads(4);
  TCostArray best{1};
  TWordArray fac{1};
  EXPECT_EQ(MessageOf<EInvalidOp>([&] { c.IsoCostMulti(NL, TCostArray(size_t(NL.Count()), NAN), best, fac); }),
            "Invalid floating point operation");
  EXPECT_TRUE(best.empty() && fac.empty());
  c.SetBatchItemHookForTest([](int32_t k) {
    if (k == 9) throw Exception("item 9");
  });
  EXPECT_EQ(MessageOf([&] { c.IsoCostMulti(NL, offsets, best, fac); }), "item 9");
  EXPECT_TRUE(best.empty() && fac.empty());
  c.SetBatchItemHookForTest(nullptr);
  c.SetThreads(1);
  c.IsoCost(NL.GetItem(3));
  const float before = c.NodeCost(NL.GetItem(5));
  c.SetThreads(4);
  c.IsoCostMulti(NL, offsets, best, fac);
  EXPECT_EQ(c.NodeCost(NL.GetItem(5)), before);
  EXPECT_EQ(best.size(), size_t(nw.NodeCount()) + 1);
}

}  // namespace
