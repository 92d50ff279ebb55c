// Point-to-point routes of TRouteCalc: against the Boost Graph oracle on
// generated networks (plain Dijkstra order bit for bit, A* within rounding),
// skip nodes, the cul-de-sac modes, the hierarchy, the A* factor after a
// caller lowers a time, and the edge cases on a hand-made network.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "network/kovra_network.h"
#include "network/kovra_turn.h"
#include "network/support/network_writer.h"
#include "routing/kovra_calc.h"
#include "routing/spur_fixture.h"
#include "routing/support/bgl_oracle.h"
#include "routing/support/netgen.h"
#include "routing/support/netgen_test.h"
#include "routing/support/search_case.h"
#include "support/temp_dir_test.h"
#include "support/test_raises.h"

using namespace kovra;
using namespace kovra::testsupport;

namespace {

bool WithinRelative(double a, double b, double tol) { return std::fabs(a - b) <= tol * std::max(1.0, std::fabs(b)); }

// A seeded source of node pairs.
struct TPairs {
  uint64_t r;
  int32_t n;
  int32_t Next() {
    r = r * 6364136223846793005ull + 1442695040888963407ull;
    return int32_t((r >> 33) % uint64_t(n)) + 1;
  }
};

// Consecutive links meet at the listed nodes, each is driven in a direction
// the one-way rules allow, and the route runs from a to b.
void ExpectValidRoute(const TNetwork& nw, const TRoute& r, int32_t a, int32_t b, bool ignoreOneway) {
  ASSERT_EQ(r.nodes.size(), r.links.size() + 1);
  EXPECT_EQ(r.nodes.front(), a);
  EXPECT_EQ(r.nodes.back(), b);
  for (size_t i = 0; i < r.links.size(); ++i) {
    const int32_t L = std::abs(r.links[i]);
    const int32_t from = r.links[i] > 0 ? nw.Fromnodes()[size_t(L)] : nw.Tonodes()[size_t(L)];
    const int32_t to = r.links[i] > 0 ? nw.Tonodes()[size_t(L)] : nw.Fromnodes()[size_t(L)];
    EXPECT_EQ(from, r.nodes[i]);
    EXPECT_EQ(to, r.nodes[i + 1]);
    if (ignoreOneway) continue;
    bool leaves = false;
    for (const int32_t e : nw.Adjacent(from)) leaves = leaves || e == L;
    EXPECT_TRUE(leaves) << "link " << r.links[i] << " driven against its one-way rule";
  }
}

// --- Against the oracle -------------------------------------------------------

class RouteOracleTest : public TGenNetworkTest {
protected:
  void SetUp() override {
    TNetGenOptions o;
    o.Seed = 43;
    o.Nodes = 1500 * RoutingScale();
    o.Restrictions2 = 300;
    o.Areas = 4;
    o.LimitShare = 0.15;
    Generate(o);
    skipLinks = EveryNth(nw.LinkCount(), 3, 11);
    skipNodes = EveryNth(nw.NodeCount(), 7, 29);
  }

  std::vector<TSearchCase> Cases() const {
    return FilterCases(true);
  }

  TOracleOptions Configure(TRouteCalc& c, const TSearchCase& t, bool turnCosts) {
    TOracleOptions o = ApplySearchCase(c, t, turnCosts, skipLinks.get());
    if (t.noDriveThrough) o.NdtMode = 1;
    c.SetSkipNodeList(t.skipNodes ? skipNodes.get() : nullptr);
    return o;
  }

  bool CulDeSacNode(int32_t n) const {
    for (const int32_t e : nw.Adjacent(n))
      if (!nw.CulDeSacs().GetBit(std::abs(e))) return false;
    return true;
  }

  // The oracle's tree from a under the case's options: skip nodes are nodes
  // that may not be expanded (a itself excepted); with no-drive-through the
  // areas of both ends are allowed.
  struct TTrees {
    std::map<std::pair<int32_t, int32_t>, std::vector<float>> trees;
  };
  const std::vector<float>& Tree(TTrees& cache, TOracleOptions o, const TSearchCase& t, int32_t a, int32_t b,
                                 bool turnmode, bool cdsAllowed) {
    const int32_t area2 = t.noDriveThrough ? nw.NodeArea(b) : 0;
    auto& tree = cache.trees[{a, area2}];
    if (!tree.empty()) return tree;
    TBitArray window(int64_t(nw.NodeCount()) + 1);
    if (t.skipNodes) {
      for (int32_t n = 1; n <= nw.NodeCount(); ++n) window.SetBit2(n, !skipNodes->GetBit(n));
      window.SetBit2(a, true);
      o.Window = &window;
    }
    if (t.noDriveThrough) {
      o.AllowedArea = nw.NodeArea(a);
      o.AllowedArea2 = area2;
    }
    o.CulDeSacAllowed = cdsAllowed;
    TBglOracle oracle(nw, o);
    tree = turnmode ? oracle.StateTree(a) : oracle.NodeTree(a);
    return tree;
  }

  // The cheapest arrival at b in a link-state tree.
  float Arrival(const std::vector<float>& d, int32_t b) const {
    float best = cInfinity;
    for (const int32_t e : nw.Adjacent(b)) {
      const int32_t L = std::abs(e);
      if (nw.Tonodes()[size_t(L)] == b) best = std::min(best, d[size_t(2 * L)]);
      if (nw.Fromnodes()[size_t(L)] == b) best = std::min(best, d[size_t(2 * L + 1)]);
    }
    return best;
  }

  std::unique_ptr<TBitArray> skipLinks, skipNodes;
};

// A* settles fewer entries than plain order under every criterion, and far
// fewer by distance, whose factor is tight; the generated times and costs
// vary per link, which loosens theirs.
void ExpectFewerSettled(const int64_t (&plain)[3], const int64_t (&astar)[3]) {
  for (int32_t rc = 0; rc < 3; ++rc) EXPECT_LT(astar[rc], plain[rc]) << "criterion " << rc;
  EXPECT_LT(astar[int(rcDist)] * 2, plain[int(rcDist)]) << astar[int(rcDist)] << " vs " << plain[int(rcDist)];
}

// Node mode: with Alpha 0 every route equals the oracle bit for bit (-1 for
// unreachable pairs); with Alpha 1 within rounding, settling fewer nodes.
// The route found prices to the result and is a valid walk; with plain
// order the result also equals a whole tree's label at b.
TEST_F(RouteOracleTest, NodeModeRoutesEqualTheOracle) {
  // Settled per criterion over the pairs with a route.
  int64_t settled0[3] = {}, settled1[3] = {}, reached = 0, pairs = 0;
  for (const TSearchCase& t : Cases()) {
    TRouteCalc c(nw, false), a1(nw, false);
    TCalc tree(nw, false);
    const TOracleOptions o = Configure(c, t, false);
    Configure(a1, t, false);
    c.SetAlpha(0);
    ApplySearchCase(tree, t, false, skipLinks.get());
    tree.SetNoDriveThrough(false);  // the tree runs only for cases without it
    TTrees cache;
    TPairs p{uint64_t(1000 + pairs), nw.NodeCount()};
    for (int32_t k = 0; k < 160; ++k) {
      const int32_t a = 1 + (k % 4) * (nw.NodeCount() / 4);
      const int32_t b = k % 40 == 0 ? a : p.Next();
      SCOPED_TRACE(Describe(t) + " " + std::to_string(a) + " -> " + std::to_string(b));
      ++pairs;
      const float r0 = c.Route(a, b);
      const float r1 = a1.Route(a, b);
      if (t.skipNodes && (skipNodes->GetBit(a) || skipNodes->GetBit(b))) {
        ASSERT_EQ(r0, -1.0f);
        ASSERT_EQ(r1, -1.0f);
        continue;
      }
      if (a == b) {
        ASSERT_EQ(r0, 0.0f);
        continue;
      }
      const float want = Tree(cache, o, t, a, b, false, true)[size_t(b)];
      if (want >= cInfinity) {
        ASSERT_EQ(r0, -1.0f);
        ASSERT_EQ(r1, -1.0f);
        continue;
      }
      ++reached;
      ASSERT_EQ(r0, want);
      ASSERT_TRUE(WithinRelative(r1, want, 1e-6)) << r1 << " vs " << want;
      settled0[int(t.rc)] += c.LastSettled();
      settled1[int(t.rc)] += a1.LastSettled();
      const TRoute r = c.RouteFind(b);
      ExpectValidRoute(nw, r, a, b, t.ignoreOneway);
      const double price = t.rc == rcDist ? nw.RouteLength(r) : t.rc == rcTime ? c.RouteTime(r) : c.RouteCost(r);
      EXPECT_TRUE(WithinRelative(price, r0, 1e-5)) << price << " vs " << r0;
      EXPECT_EQ(c.NodeCost(b), r0);
      if (!t.skipNodes && !t.noDriveThrough && k % 8 == 0) {
        tree.IsoCost(a);
        EXPECT_EQ(tree.NodeCost(b), r0);
      }
    }
  }
  EXPECT_GT(reached, pairs / 3);
  ExpectFewerSettled(settled0, settled1);
}

// Turn mode against the plain link-state graph, which knows nothing of dead
// ends: 2-link restrictions (half of them prohibitions), turn costs and
// U-turn rules. Every pair is compared with the whole graph: under the
// restrictions a dead end may be the only place to turn round, so the
// searches enter dead ends; without turn rules they skip the dead ends
// that hold neither end, and are exact all the same. The variants take
// turns over the cases: rules without U-turns, rules with U-turns and the
// cul-de-sac optimisation skipped, no turn rules; two per case.
TEST_F(RouteOracleTest, TurnModeRoutesEqualTheOracle) {
  int64_t settled0[3] = {}, settled1[3] = {}, reached = 0, pairs = 0;
  int32_t caseNo = 0;
  for (const TSearchCase& t : Cases()) {
    ++caseNo;
    for (const int32_t variant : {caseNo % 3, (caseNo + 1) % 3}) {
      const bool skipCds = variant == 1, rules = variant != 2;
      TRouteCalc c(nw, true), a1(nw, true);
      TOracleOptions o = Configure(c, t, rules);
      Configure(a1, t, rules);
      ASSERT_EQ(c.TurnRulesReachDeadEnds(), rules);
      c.SetAlpha(0);
      c.SetSkipCulDeSacOptimization(skipCds);
      a1.SetSkipCulDeSacOptimization(skipCds);
      c.SetUTurnAllowed(skipCds);
      a1.SetUTurnAllowed(skipCds);
      TOracleOptions oc = o;
      oc.UTurnAllowed = skipCds;
      TTrees all;
      TPairs p{uint64_t(7000 + pairs), nw.NodeCount()};
      for (int32_t k = 0; k < 60; ++k) {
        const int32_t a = 1 + (k % 3) * (nw.NodeCount() / 3);
        const int32_t b = k % 30 == 0 ? a : p.Next();
        SCOPED_TRACE(Describe(t) + (skipCds ? " skip-cds" : "") + (rules ? "" : " no-rules") + " " +
                     std::to_string(a) + " -> " + std::to_string(b));
        ++pairs;
        const float r0 = c.Route(a, b);
        const float r1 = a1.Route(a, b);
        if (t.skipNodes && (skipNodes->GetBit(a) || skipNodes->GetBit(b))) {
          ASSERT_EQ(r0, -1.0f);
          continue;
        }
        if (a == b) {
          ASSERT_EQ(r0, 0.0f);
          continue;
        }
        const float want = Arrival(Tree(all, oc, t, a, b, true, true), b);
        if (want >= cInfinity) {
          ASSERT_EQ(r0, -1.0f);
          ASSERT_EQ(r1, -1.0f);
          continue;
        }
        ++reached;
        ASSERT_EQ(r0, want);
        ASSERT_TRUE(WithinRelative(r1, want, 1e-6)) << r1 << " vs " << want;
        settled0[int(t.rc)] += c.LastSettled();
        settled1[int(t.rc)] += a1.LastSettled();
        EXPECT_EQ(c.NodeCost(b), r0);
        const TRoute r = c.RouteFind(b);
        ExpectValidRoute(nw, r, a, b, t.ignoreOneway);
        if (t.rc == rcDist) {
          EXPECT_TRUE(WithinRelative(nw.RouteLength(r), r0, 1e-5));
        }
      }
    }
  }
  EXPECT_GT(reached, pairs / 4);
  ExpectFewerSettled(settled0, settled1);
}

// The hierarchy. With thresholds set, on levels 0..7, a route is never
// cheaper than the unrestricted one and is a valid walk. With the default
// thresholds on levels 0..5 (the generated 6 and 7 brought down to 5) it
// equals the route without hierarchy.
TEST_F(RouteOracleTest, Hierarchy) {
  for (const bool turnmode : {false, true}) {
    SCOPED_TRACE(turnmode);
    TRouteCalc free(nw, turnmode), h(nw, turnmode);
    free.SetAlpha(0);
    h.SetHierarchy(true);
    // The generated grid is some km across: the bands fall inside it.
    TFloatPoint lo{nw.X()[1], nw.Y()[1]}, hi = lo;
    for (int32_t n = 1; n <= nw.NodeCount(); ++n) {
      lo = {std::min(lo.x, nw.X()[size_t(n)]), std::min(lo.y, nw.Y()[size_t(n)])};
      hi = {std::max(hi.x, nw.X()[size_t(n)]), std::max(hi.y, nw.Y()[size_t(n)])};
    }
    const double span = nw.DistanceBetweenPoints_raw(lo, hi);
    h.SetHierarchyLevel(span / 2, span / 4, span / 8, span / 16);
    EXPECT_EQ(h.Settings().FLevelLimit[0], span / 2);
    TPairs p{99, nw.NodeCount()};
    int32_t found = 0;
    for (int32_t k = 0; k < 300; ++k) {
      const int32_t a = p.Next(), b = p.Next();
      const float best = free.Route(a, b);
      const float r = h.Route(a, b);
      if (r < 0) continue;
      ++found;
      ASSERT_GE(best, 0.0f);
      EXPECT_GE(r, best * (1 - 1e-6f)) << a << " -> " << b;
      if (a == b) continue;
      const TRoute route = h.RouteFind(b);
      ExpectValidRoute(nw, route, a, b, false);
      if (!turnmode) {
        EXPECT_TRUE(WithinRelative(nw.RouteLength(route), r, 1e-5));
      }
    }
    EXPECT_GT(found, 30);
  }
  for (int32_t l = 1; l <= nw.LinkCount(); ++l)
    if (nw.GetHierarchy(l) > 5) nw.SetHierarchy(l, 5);
  for (const bool turnmode : {false, true}) {
    SCOPED_TRACE(turnmode);
    TRouteCalc free(nw, turnmode), h(nw, turnmode);
    h.SetHierarchy(true);
    TPairs p{5, nw.NodeCount()};
    for (int32_t k = 0; k < 300; ++k) {
      const int32_t a = p.Next(), b = p.Next();
      ASSERT_EQ(h.Route(a, b), free.Route(a, b)) << a << " -> " << b;
    }
  }
}

// --- Hand-made fixtures ---------------------------------------------------------

// In km:
//   A(0,0) -1- B(1,0) -2- C(2,0) -3- D(3,0) -6- G(4,0) -7- H(5,0)
//              B -4- E(1,1) -5- D (the detour around C, 1 + 2.24)
//              B -8- K(1,-3.5) -9- K2(1,-4.5) (a dead-end tree)
// Dead-end links: 1 (A is a leaf), 6, 7, 8, 9. Z(9,9) -10- Z2(9,10) apart.
class RouteFixture : public TTempDirTest {
protected:
  TNetwork& Open() {
    TTestNetworkWriter w;
    w.Unit = cuKm;
    w.AddLink({{0, 0}, {1, 0}});
    w.AddLink({{1, 0}, {2, 0}});
    w.AddLink({{2, 0}, {3, 0}});
    w.AddLink({{1, 0}, {1, 1}});
    w.AddLink({{1, 1}, {3, 0}});
    w.AddLink({{3, 0}, {4, 0}});
    w.AddLink({{4, 0}, {5, 0}});
    w.AddLink({{1, 0}, {1, -3.5}});
    w.AddLink({{1, -3.5}, {1, -4.5}});
    w.AddLink({{9, 9}, {9, 10}});
    w.SetAttribute(1, 0);
    w.SpatialIndex = true;
    w.Write(dir.string() + "/");
    nw.SetDirectory(dir.string() + "/");
    nw.Open(true, false, true, 0);
    A = N(0, 0), B = N(1, 0), C = N(2, 0), D = N(3, 0), E = N(1, 1), G = N(4, 0), H = N(5, 0);
    K = N(1, -3.5), K2 = N(1, -4.5), Z = N(9, 9);
    return nw;
  }
  int32_t N(double x, double y) const {
    for (int32_t n = 1; n <= nw.NodeCount(); ++n)
      if (nw.X()[size_t(n)] == x && nw.Y()[size_t(n)] == y) return n;
    return 0;
  }
  bool Reached(const TRouteCalc& c, int32_t n) const { return c.NodeCost(n) < cInfinity; }
  TNetwork nw;
  int32_t A = 0, B = 0, C = 0, D = 0, E = 0, G = 0, H = 0, K = 0, K2 = 0, Z = 0;
};

TEST_F(RouteFixture, EdgeCases) {
  Open();
  const float detour = float(1 + std::sqrt(5.0));
  for (const bool turnmode : {false, true}) {
    for (const float alpha : {0.0f, 1.0f}) {
      SCOPED_TRACE(std::string(turnmode ? "turn" : "node") + " alpha " + std::to_string(alpha));
      TRouteCalc c(nw, turnmode);
      c.SetAlpha(alpha);
      TBitArray skip(int64_t(nw.NodeCount()) + 1);
      struct Row {
        const char* name;
        int32_t skipNode;  // 0 = none
        int32_t from, to;
        float cost;
      };
      const Row rows[] = {
          {"same node", 0, C, C, 0},
          {"skip end before same node", C, C, C, -1},
          {"skip start", B, B, D, -1},
          {"skip target", D, A, D, -1},
          {"plain", 0, A, D, 3},
          {"skip between: detour", C, B, D, detour},
          {"skip between: no other way", B, A, D, -1},
          {"target in a dead-end tree", 0, B, H, 4},
          {"target deep in a dead-end tree", 0, A, K2, 5.5f},
          {"start in a dead-end tree", 0, H, A, 5},
          {"other component", 0, A, Z, -1},
      };
      for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        skip.SetAllFalse();
        if (r.skipNode) skip.SetBit2(r.skipNode, true);
        c.SetSkipNodeList(r.skipNode ? &skip : nullptr);
        const float got = c.Route(r.from, r.to);
        if (r.cost > 0) {
          EXPECT_TRUE(WithinRelative(got, r.cost, 1e-6)) << got;
          const TRoute route = c.RouteFind(r.to);
          ExpectValidRoute(nw, route, r.from, r.to, false);
          EXPECT_TRUE(WithinRelative(nw.RouteLength(route), r.cost, 1e-6));
        } else {
          EXPECT_EQ(got, r.cost);
        }
      }
      c.SetSkipNodeList(nullptr);
      // Between two ends outside dead-end trees none is entered; a start in
      // one leaves it and enters no other. A whole tree reaches them.
      EXPECT_EQ(c.Route(B, D), 2.0f);
      EXPECT_FALSE(Reached(c, K) || Reached(c, K2) || Reached(c, A));
      EXPECT_EQ(c.Route(A, D), 3.0f);
      EXPECT_FALSE(Reached(c, K2));
      c.IsoCost(A);
      EXPECT_TRUE(Reached(c, K2));
    }
  }
}

// Turn rules start at the second node: a prohibited turn at node1 from a
// link the route never drove does not apply; one later does.
TEST_F(RouteFixture, NoTurnRuleAtTheStart) {
  Open();
  nw.CreateArrayTime(1);
  nw.TurnSet(0).AddSimple(1, 2, -1);  // A-B into B-C prohibited
  TRouteCalc c(nw, true);
  c.SetFastest(true);
  c.SetAlpha(0);
  EXPECT_EQ(c.Route(B, D), 2.0f);  // leaves B on 2 whatever the rules into 2
  EXPECT_TRUE(WithinRelative(c.Route(A, D), 2 + std::sqrt(5.0), 1e-6));
  EXPECT_EQ(c.RouteFind(D).links, (TIntegerArray{1, 4, 5}));
}

// Settings: Alpha refuses negative and non-finite values, SetHierarchyLevel
// a bad order, SetSkipNodeList a list of another size (keeping the old one).
TEST_F(RouteFixture, Settings) {
  Open();
  TRouteCalc c(nw, false);
  EXPECT_EQ(c.Alpha(), 1.0f);
  EXPECT_TRUE(c.DuplicateLinks());
  EXPECT_FALSE(c.Hierarchy());
  EXPECT_FALSE(c.SkipCulDeSacOptimization());
  EXPECT_EQ(c.SkipNodeList(), nullptr);
  for (const float bad : {-1.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    c.SetAlpha(0.5f);
    c.SetAlpha(bad);
    EXPECT_EQ(c.Alpha(), 0.5f);
  }
  c.SetAlpha(2);
  EXPECT_EQ(c.Alpha(), 2.0f);
  const auto limits = c.Settings().FLevelLimit;
  c.SetHierarchyLevel(10, 20, 5, 1);
  c.SetHierarchyLevel(20, 10, 5, 0);
  c.SetHierarchyLevel(std::numeric_limits<double>::quiet_NaN(), 10, 5, 1);
  EXPECT_EQ(c.Settings().FLevelLimit, limits);
  c.SetHierarchyLevel(20, 10, 10, 1);
  EXPECT_EQ(c.Settings().FLevelLimit, (std::array<double, 4>{20, 10, 10, 1}));
  TBitArray good(int64_t(nw.NodeCount()) + 1), shortList(nw.NodeCount());
  c.SetSkipNodeList(&good);
  EXPECT_EQ(MessageOf([&] { c.SetSkipNodeList(&shortList); }), "SkipNodeList has wrong size");
  EXPECT_EQ(c.SkipNodeList(), &good);
  nw.Close();
  EXPECT_EQ(MessageOf<ENetworkIsClosed>([&] { c.SetSkipNodeList(nullptr); }), "Network is not open");
}

// Bad input raises before any label changes; the early answers describe
// themselves, not the route before them.
TEST_F(RouteFixture, ErrorsAndFreshLabels) {
  Open();
  for (const bool turnmode : {false, true}) {
    SCOPED_TRACE(turnmode);
    TRouteCalc c(nw, turnmode);
    EXPECT_EQ(c.Route(A, D), 3.0f);
    const TRoute before = c.RouteFind(D);
    EXPECT_EQ(MessageOf<EOutOfRange>([&] { c.Route(0, D); }), "Node-ID must be >=1: 0");
    EXPECT_EQ(MessageOf<EOutOfRange>([&] { c.Route(A, nw.NodeCount() + 1); }),
              "Node-ID must be =<" + std::to_string(nw.NodeCount()) + ": " + std::to_string(nw.NodeCount() + 1));
    EXPECT_EQ(c.RouteFind(D), before);
    EXPECT_EQ(c.NodeCost(D), 3.0f);
    // Route(c, c) after a route: c alone, and the old target unreached.
    EXPECT_EQ(c.Route(G, G), 0.0f);
    EXPECT_EQ(c.RouteFind(G).nodes, TIntegerArray{G});
    EXPECT_TRUE(c.RouteFind(G).links.empty());
    EXPECT_EQ(c.NodeCost(G), 0.0f);
    EXPECT_TRUE(c.RouteFind(D).nodes.empty());
    EXPECT_EQ(c.NodeCost(D), cInfinity);
    // A skip end: nothing reached.
    EXPECT_EQ(c.Route(A, D), 3.0f);
    TBitArray skip(int64_t(nw.NodeCount()) + 1);
    skip.SetBit2(D, true);
    c.SetSkipNodeList(&skip);
    EXPECT_EQ(c.Route(A, D), -1.0f);
    EXPECT_TRUE(c.RouteFind(D).nodes.empty());
    EXPECT_EQ(c.NodeCost(A), cInfinity);
    c.SetSkipNodeList(nullptr);
    // No route is -1, the labels showing what was reached.
    EXPECT_EQ(c.Route(A, Z), -1.0f);
    EXPECT_TRUE(c.RouteFind(Z).nodes.empty());
    EXPECT_LT(c.NodeCost(D), cInfinity);
    nw.Close();
    EXPECT_EQ(MessageOf<ENetworkIsClosed>([&] { c.Route(A, D); }), "Network is not open");
    nw.Open(true, false, true, 0);
  }
}

// A lowered time makes the network's A* factor an overestimate until it is
// recomputed. Every time starts as the link's length (1 minute per km, so
// the factor is 1) and A -> D costs 3 over C. Then E -> D (2.24 km) drops to
// 0.5 minutes: A-B-E-D costs 1 + 1 + 0.5 = 2.5. With the old factor E's key
// is 2 + 1 x 2.24 = 4.24, above D's key 3 over C, so A* would settle D over C
// first and answer 3; the recomputed factor (0.22) gives E the key 2.5. The
// calculator computes it for itself: the network it shares is never written
// by a search.
TEST_F(RouteFixture, LoweredTimeRecomputesTheFactor) {
  for (const bool turnmode : {false, true}) {
    SCOPED_TRACE(turnmode);
    nw.Close();
    Open();
    nw.CreateArrayTime(1);  // times start as the lengths
    nw.UpdateAlphas();
    const float before = nw.TimeAlpha();
    EXPECT_GT(before, 0.9f);
    TRouteCalc c(nw, turnmode);
    c.SetFastest(false);
    EXPECT_EQ(c.Route(A, D), 3.0f);
    EXPECT_EQ(c.Settings().Falpha, before);
    nw.SetTime(0, 5, 0.5f);
    TOracleOptions o;
    o.Criterion = rcTime;
    const std::vector<float> want = TBglOracle(nw, o).NodeTree(A);
    EXPECT_LT(want[size_t(D)], 3.0f);
    EXPECT_EQ(c.Route(A, D), want[size_t(D)]);
    EXPECT_EQ(c.RouteFind(D).links, (TIntegerArray{1, 4, 5}));
    EXPECT_LT(c.Settings().Falpha, before / 4);
    EXPECT_EQ(nw.TimeAlpha(), before);
    EXPECT_TRUE(nw.TimeAlphaUpdateNeeded());
  }
}

// --- Faults once found in the routes, one row each ------------------------------

// Before its mend a turn-mode route skipped every dead end that held
// neither of its ends, also where a prohibited turn left a dead end the
// only place to turn round: Route(A, C) was -1 while the tree reached C for
// 4. Without turn rules the dead end is still skipped.
TEST_F(SpurFixture, MendedFaults) {
  Open();
  struct TRow {
    const char* name;
    bool turnCosts, skipCds, uturns;
    float cost;
    bool spur;  // the route turns round at E
  };
  const TRow rows[] = {
      {"prohibited turns: round at the dead end", true, false, false, 4, true},
      {"prohibited turns, U-turns allowed", true, false, true, 4, true},
      {"prohibited turns, dead ends never skipped", true, true, false, 4, true},
      {"no turn rules: straight on, the dead end skipped", false, false, false, 2, false},
  };
  for (const TRow& row : rows)
    for (const float alpha : {0.0f, 1.0f}) {
      SCOPED_TRACE(std::string(row.name) + " alpha " + std::to_string(alpha));
      TRouteCalc c(nw, true);
      c.SetShortest(row.turnCosts);
      c.SetSkipCulDeSacOptimization(row.skipCds);
      c.SetUTurnAllowed(row.uturns);
      c.SetAlpha(alpha);
      c.IsoCost(A);
      EXPECT_EQ(c.NodeCost(C), row.cost);
      EXPECT_EQ(c.Route(A, C), row.cost);
      const TRoute r = c.RouteFind(C);
      EXPECT_EQ(r.links, row.spur ? (TIntegerArray{1, 5, -5, 2}) : (TIntegerArray{1, 2}));
      EXPECT_EQ(c.NodeCost(E) < cInfinity, row.spur);
    }
}

// Two calculators on one network route on two threads while the caller
// lowers times between the rounds. The searches only read the network:
// the A* factor of a stale time column is the calculator's own, so
// ThreadSanitizer has nothing to report, and every route still equals the
// oracle's.
TEST_F(RouteOracleTest, TwoCalculatorsOnTwoThreads) {
  TRouteCalc c1(nw, false), c2(nw, true);
  for (TRouteCalc* c : {&c1, &c2}) c->SetFastest(false);
  TPairs p{2718, nw.NodeCount()};
  for (int32_t round = 0; round < 4; ++round) {
    for (int32_t l = 1 + round; l <= nw.LinkCount(); l += 97)
      if (nw.Lengths()[size_t(l)] > 0) nw.SetTime(0, l, nw.Times()[0][size_t(l)] * 0.25f);
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (int32_t k = 0; k < 20; ++k) pairs.emplace_back(p.Next(), p.Next());
    std::vector<float> got1(pairs.size()), got2(pairs.size());
    std::thread t1([&] {
      for (size_t k = 0; k < pairs.size(); ++k) got1[k] = c1.Route(pairs[k].first, pairs[k].second);
    });
    std::thread t2([&] {
      for (size_t k = 0; k < pairs.size(); ++k) got2[k] = c2.Route(pairs[k].first, pairs[k].second);
    });
    t1.join();
    t2.join();
    EXPECT_TRUE(nw.TimeAlphaUpdateNeeded());  // nobody wrote the network's factor
    TOracleOptions o;
    o.Criterion = rcTime;
    const TBglOracle oracle(nw, o);
    for (size_t k = 0; k < pairs.size(); ++k) {
      const auto [a, b] = pairs[k];
      SCOPED_TRACE("round " + std::to_string(round) + " " + std::to_string(a) + " -> " + std::to_string(b));
      const float want = a == b ? 0.0f : oracle.NodeTree(a)[size_t(b)];
      EXPECT_TRUE(want >= cInfinity ? got1[k] == -1 : WithinRelative(got1[k], want, 1e-6)) << got1[k] << " vs " << want;
      const float turn = a == b ? 0.0f : Arrival(oracle.StateTree(a), b);
      EXPECT_TRUE(turn >= cInfinity ? got2[k] == -1 : WithinRelative(got2[k], turn, 1e-6)) << got2[k] << " vs " << turn;
    }
  }
}

}  // namespace
