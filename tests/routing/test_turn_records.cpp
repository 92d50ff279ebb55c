// Turn restrictions of three or more links in every turn-mode search: a
// prohibition decides over any cost of the same manoeuvre, and an arrival
// that a longer restriction forbids never hides one that it allows. Judged
// on hand-made networks and against an independent oracle over (link,
// links driven before it) states that reads the network files itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "foundation/kovra_integerlist.h"
#include "network/kovra_locationlist.h"
#include "network/kovra_network.h"
#include "network/kovra_turn.h"
#include "network/support/network_writer.h"
#include "routing/kovra_calc.h"
#include "routing/support/netgen.h"
#include "routing/support/netgen_test.h"
#include "routing/support/turn_oracle.h"
#include "support/temp_dir_test.h"

using namespace kovra;
using namespace kovra::testsupport;

namespace {

// In km, every link drawn from its from-node:
//   W(-0.1,0) -1-> X(0,0) -2-> Y(0.1,0) -3-> Z(0.2,0), 2 one-way (else,
//   without the far loop, U-turns on the dead-end links 2 and 3 would pass)
//   a one-way loop at X: 4 up and right to P, 5 down to Q, 6 back to X
//   (0.231 km)
//   with the far loop, at Y: 7 down to R, 8 round back to Y (2 km)
// The manoeuvre 1 2 3 is prohibited; the cheapest legal way from link 1
// to link 3 drives the loop at X first: 1 4 5 6 2 3.
class LongTurnFixture : public TTempDirTest {
protected:
  void Open(bool farLoop) {
    TTestNetworkWriter w;
    w.Unit = cuKm;
    w.AddLink({{-0.1, 0}, {0, 0}});
    w.AddLink({{0, 0}, {0.1, 0}}, cAttrOnewayFromTo);
    w.AddLink({{0.1, 0}, {0.2, 0}});
    w.AddLink({{0, 0}, {0, 0.0955}, {0.03, 0.0955}}, cAttrOnewayFromTo);
    w.AddLink({{0.03, 0.0955}, {0.03, 0.04}}, cAttrOnewayFromTo);
    w.AddLink({{0.03, 0.04}, {0, 0}}, cAttrOnewayFromTo);
    if (farLoop) {
      w.AddLink({{0.1, 0}, {0.1, -0.96}});
      w.AddLink({{0.1, -0.96}, {0.16, -0.96}, {0.16, -0.08}, {0.1, 0}});
    }
    w.Write(dir.string() + "/");
    nw.SetDirectory(dir.string() + "/");
    nw.Open(true, false, false, 0);
    nw.CreateArrayTime(1);  // times start as the lengths
  }
  int32_t N(double x, double y) const {
    for (int32_t n = 1; n <= nw.NodeCount(); ++n)
      if (nw.X()[size_t(n)] == x && nw.Y()[size_t(n)] == y) return n;
    return 0;
  }
  TNetwork nw;
};

std::vector<int32_t> Unsigned(const TRoute& r) {
  std::vector<int32_t> v;
  for (const int32_t l : r.links) v.push_back(std::abs(l));
  return v;
}

// Each search from link 1 (or its from-node W) to link 3 (or its to-node
// Z): with 6 1 2 3 -1 beside a cost of 0.5 on 2 -> 3 in either order, with
// and without the far loop, by distance (the cost counts 0) and by time.
TEST_F(LongTurnFixture, ProhibitedManoeuvreIsAvoidedInEverySearch) {
  const std::vector<int32_t> want{1, 4, 5, 6, 2, 3};
  for (const bool farLoop : {true, false})
    for (const bool prohibitionFirst : {true, false})
      for (const bool time : {false, true}) {
        SCOPED_TRACE(testing::Message() << "far loop " << farLoop << ", prohibition first " << prohibitionFirst
                                        << ", time " << time);
        nw.Close();
        Open(farLoop);
        TTurnRestrictions& set = nw.TurnSet(0);
        for (const bool three : {prohibitionFirst, !prohibitionFirst}) {
          if (three) set.Add({std::vector<int32_t>{1, 2, 3}, -1});
          else set.AddSimple(2, 3, 0.5f);
        }
        const int32_t W = N(-0.1, 0), Z = N(0.2, 0);
        const float between = time ? 0.931f : 0.431f, nodes = time ? 1.031f : 0.531f;
        TRouteCalc c(nw, true);
        if (time) c.SetFastest(true);
        else c.SetShortest(true);
        const TLocation from{1, 0.5}, to{3, 0.5};
        for (const float alpha : {0.0f, 1.0f}) {
          c.SetAlpha(alpha);
          TRoute r;
          EXPECT_NEAR(c.RouteDynEx(from, to, r), between, 1e-6);
          EXPECT_EQ(Unsigned(r), want);
          EXPECT_NEAR(c.Route(W, Z), nodes, 1e-6);
          EXPECT_EQ(Unsigned(c.RouteFind(Z)), want);
        }
        c.IsoCost(W);
        EXPECT_NEAR(c.NodeCost(Z), nodes, 1e-6);
        EXPECT_EQ(Unsigned(c.RouteFind(Z)), want);
        c.IsoCostDyn(from);
        TRoute r;
        EXPECT_NEAR(c.RouteFindDyn(to, r), between, 1e-6);
        EXPECT_EQ(Unsigned(r), want);
        TIntegerList NL;
        NL.Add(W);
        NL.Add(Z);
        for (const int32_t threads : {1, 2}) {
          c.SetThreads(threads);
          EXPECT_NEAR(c.Matrix2(NL, NL)[0][1], nodes, 1e-6) << threads << " threads";
          EXPECT_NEAR(c.RMatrix(NL, false, false)[0][1], nodes, 1e-6) << threads << " threads";
        }
        c.SetThreads(1);
      }
}

// The longest matching restriction gives the cost; a prohibition of any
// length decides over every cost. By time, from link 1 to link 3: 1 2 3
// costs 0.2 and the way round the loop 0.431, each with its turn values.
TEST_F(LongTurnFixture, ProhibitionDecidesLongestCostCounts) {
  struct Row {
    float two, three;  // values of 2 3 and 1 2 3 (0: none)
    float cost;        // -1: no route
    bool loop;         // the way round the loop
  };
  const Row rows[] = {
      {0.2f, 0.1f, 0.3f, false},    // the longer record's cost, not the shorter's
      {0.1f, 0.2f, 0.4f, false},    //
      {0.2f, -1, 0.631f, true},     // the longer prohibition over the shorter cost
      {-1, 0.1f, -1, false},        // the two-link prohibition whatever the history
      {0.2f, 0, 0.4f, false},       //
      {0, 0.2f, 0.4f, false},       //
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.two << " " << r.three);
    nw.Close();
    Open(false);
    if (r.two != 0) nw.TurnSet(0).AddSimple(2, 3, r.two);
    if (r.three != 0) nw.TurnSet(0).Add({std::vector<int32_t>{1, 2, 3}, r.three});
    TRouteCalc c(nw, true);
    c.SetFastest(true);
    c.SetAlpha(0);
    TRoute route;
    const float got = c.RouteDynEx({1, 0.5}, {3, 0.5}, route);
    EXPECT_NEAR(got, r.cost, 1e-6);
    if (r.cost > 0) {
      EXPECT_EQ(Unsigned(route), r.loop ? (std::vector<int32_t>{1, 4, 5, 6, 2, 3}) : (std::vector<int32_t>{1, 2, 3}));
    }
  }
}

// (first, 2, 3) holds only where 2 was entered from first: the search keeps
// the arrival over the other link open. Link 3 can be reached only over 2,
// and 2 at X only from 1 or after the loop (from 6).
TEST_F(LongTurnFixture, RestrictionHoldsOnlyAfterItsOwnLinks) {
  struct Row {
    std::vector<int32_t> record;
    std::vector<int32_t> route;  // from link 1 to link 3
  };
  const Row rows[] = {
      {{1, 2, 3}, {1, 4, 5, 6, 2, 3}},
      {{6, 2, 3}, {1, 2, 3}},
      {{5, 6, 2, 3}, {1, 2, 3}},
      {{1, 2}, {1, 4, 5, 6, 2, 3}},
      {{4, 5, 6, 2}, {1, 2, 3}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "record of " << r.record.size() << " links ending " << r.record.back());
    nw.Close();
    Open(false);
    nw.TurnSet(0).Add({r.record, -1});
    TRouteCalc c(nw, true);
    c.SetShortest(true);
    TRoute route;
    EXPECT_GT(c.RouteDynEx({1, 0.5}, {3, 0.5}, route), 0);
    EXPECT_EQ(Unsigned(route), r.route);
  }
}

// --- Against the oracle -------------------------------------------------------

class LongTurnOracleTest : public TGenNetworkTest {
protected:
  void SetUp() override {
    TNetGenOptions o;
    o.Seed = 105;
    o.Nodes = 500 * RoutingScale();
    o.Restrictions2 = 150;
    o.Restrictions3 = 250;
    o.Prohibited = 0.6;
    Generate(o);
    // Generated turn costs beside the user's records: a cost on the last
    // two links of every other three-link record; and four-link records
    // that begin with a three-link one.
    std::vector<TOracleRecord> records;
    for (const TGenRestriction& r : gen.Restrictions) records.push_back({r.links, r.value});
    const size_t generated = records.size();
    const int32_t* from = nw.Fromnodes().data();
    const int32_t* to = nw.Tonodes().data();
    for (size_t i = 0; i < generated; ++i) {
      const std::vector<int32_t> l = records[i].links;
      if (l.size() != 3) continue;
      if (i % 2 == 0) records.push_back({{l[1], l[2]}, 0.5f});
      if (i % 5 != 0) continue;
      // The end of the third link away from the second.
      const int32_t shared = from[size_t(l[2])] == from[size_t(l[1])] || from[size_t(l[2])] == to[size_t(l[1])]
                                 ? from[size_t(l[2])]
                                 : to[size_t(l[2])];
      const int32_t far = from[size_t(l[2])] + to[size_t(l[2])] - shared;
      for (const int32_t e : nw.Adjacent(far))
        if (std::abs(e) != l[2]) {
          records.push_back({{l[0], l[1], l[2], std::abs(e)}, i % 3 == 0 ? 1.25f : -1.0f});
          break;
        }
    }
    for (size_t i = generated; i < records.size(); ++i) nw.TurnSet(0).Add({records[i].links, records[i].value});
    for (const TOracleRecord& x : records)
      if (x.links.size() == 2) twoLink.push_back(x);
    oracle = std::make_unique<TTurnOracle>(dir.string(), records);
    uint64_t r = 7;
    auto next = [&r](int32_t n) {
      r = r * 6364136223846793005ull + 1442695040888963407ull;
      return 1 + int32_t((r >> 33) % uint64_t(n));
    };
    for (int32_t i = 0; i < 8; ++i) NL.Add(next(nw.NodeCount()));
    for (int32_t i = 0; i < 6; ++i) places.push_back({next(nw.LinkCount()), double(next(999)) / 1000.0});
  }
  void Criterion(TCalc& c, bool time) {
    if (time) c.SetFastest(true);
    else c.SetShortest(true);
    oracle->SetCriterion(time ? gen.Times[0] : std::vector<float>{});
  }
  // A route the calculator gave: drivable under the restrictions, and (from
  // node to node) priced at cost.
  void ExpectLegal(const TRoute& route, float cost, bool nodeToNode) const {
    float price = 0;
    EXPECT_TRUE(oracle->Legal(route.links, price));
    if (nodeToNode) {
      EXPECT_EQ(price, cost);
    }
  }

  std::unique_ptr<TTurnOracle> oracle;
  std::vector<TOracleRecord> twoLink;
  TIntegerList NL;
  std::vector<TLocation> places;
};

// Trees, routes and their routes, by distance and by time.
TEST_F(LongTurnOracleTest, TreesAndRoutesEqualTheOracle) {
  int32_t compared = 0;
  for (const bool time : {false, true}) {
    SCOPED_TRACE(time ? "time" : "distance");
    TRouteCalc c(nw, true);
    Criterion(c, time);
    for (int32_t i = 0; i < NL.Count(); ++i) {
      const int32_t s = NL.GetItem(i);
      const std::vector<float> want = oracle->Tree(s);
      c.IsoCost(s);
      for (int32_t n = 1; n <= nw.NodeCount(); ++n) {
        ASSERT_EQ(c.NodeCost(n), want[size_t(n)]) << "tree from " << s << " at node " << n;
        ++compared;
      }
      for (int32_t j = 0; j < NL.Count(); ++j) {
        const int32_t t = NL.GetItem(j);
        if (t != s && want[size_t(t)] < cInfinity) ExpectLegal(c.RouteFind(t), want[size_t(t)], true);
      }
      for (int32_t j = 0; j < NL.Count(); ++j) {
        const int32_t t = NL.GetItem(j);
        if (t == s || !(want[size_t(t)] < cInfinity)) continue;
        for (const float alpha : {0.0f, 1.0f}) {
          c.SetAlpha(alpha);
          const float got = c.Route(s, t);
          if (alpha == 0) EXPECT_EQ(got, want[size_t(t)]) << s << " -> " << t;
          else EXPECT_NEAR(got, want[size_t(t)], 1e-6 * want[size_t(t)]) << s << " -> " << t;
          ExpectLegal(c.RouteFind(t), got, true);
        }
      }
    }
    // Routes between places, and the same from a tree from the first place.
    std::vector<std::vector<float>> arrivals;
    for (const TLocation& a : places) arrivals.push_back(oracle->FromPlace(a.link, a.percent));
    for (const float alpha : {0.0f, 1.0f}) {
      c.SetAlpha(alpha);
      for (size_t a = 0; a < places.size(); ++a)
        for (size_t b = 0; b < places.size(); ++b) {
          if (places[a].link == places[b].link) continue;
          const float want = oracle->ToPlace(arrivals[a], places[b].link, places[b].percent);
          TRoute route;
          const float got = c.RouteDynEx(places[a], places[b], route);
          if (!(want < cInfinity)) {
            EXPECT_EQ(got, -1.0f);
            continue;
          }
          EXPECT_NEAR(got, want, 1e-5 * std::max(1.0f, want)) << a << " -> " << b;
          ExpectLegal(route, got, false);
          if (a == 0 && alpha == 0) {
            c.IsoCostDyn(places[a]);
            EXPECT_NEAR(c.LinkCostDyn(places[b]), want, 1e-5 * std::max(1.0f, want));
            TRoute r2;
            c.RouteFindDyn(places[b], r2);
            ExpectLegal(r2, 0, false);
          }
        }
    }
  }
  EXPECT_GT(compared, 0);
  // Not vacuous: the longer records change some of these trees.
  TTurnOracle shortOnly(dir.string(), twoLink);
  int32_t changed = 0;
  for (int32_t i = 0; i < NL.Count(); ++i) {
    oracle->SetCriterion({});
    const auto a = oracle->Tree(NL.GetItem(i)), b = shortOnly.Tree(NL.GetItem(i));
    changed += int32_t(a != b);
  }
  EXPECT_GT(changed, 0);
}

// Tree matrices on one and four threads, the route matrix and the
// multi-facility iso costs on one and four threads.
TEST_F(LongTurnOracleTest, MatricesAndIsoCostsEqualTheOracle) {
  for (const bool time : {false, true}) {
    SCOPED_TRACE(time ? "time" : "distance");
    TRouteCalc c(nw, true);
    Criterion(c, time);
    std::vector<std::vector<float>> trees;
    for (int32_t i = 0; i < NL.Count(); ++i) trees.push_back(oracle->Tree(NL.GetItem(i)));
    for (const int32_t threads : {1, 4}) {
      c.SetThreads(threads);
      const TMatrix M = c.Matrix2(NL, NL);
      for (int32_t i = 0; i < NL.Count(); ++i)
        for (int32_t j = 0; j < NL.Count(); ++j)
          EXPECT_EQ(M[size_t(i)][size_t(j)], trees[size_t(i)][size_t(NL.GetItem(j))]) << threads << " threads, " << i << ", " << j;
      TCostArray best;
      TWordArray facility;
      c.IsoCostMulti(NL, {}, best, facility);
      for (int32_t n = 1; n <= nw.NodeCount(); ++n) {
        float want = cInfinity;
        for (const auto& t : trees) want = std::min(want, t[size_t(n)]);
        ASSERT_EQ(best[size_t(n)], want) << threads << " threads, node " << n;
      }
    }
    c.SetThreads(1);
    const TMatrix R = c.RMatrix(NL, false, false);
    for (int32_t i = 0; i < NL.Count(); ++i)
      for (int32_t j = 0; j < NL.Count(); ++j) {
        if (NL.GetItem(i) == NL.GetItem(j)) continue;
        const float want = trees[size_t(i)][size_t(NL.GetItem(j))];
        if (want < cInfinity) EXPECT_NEAR(R[size_t(i)][size_t(j)], want, 1e-6 * want) << i << ", " << j;
        else EXPECT_EQ(R[size_t(i)][size_t(j)], -1.0f) << i << ", " << j;
      }
  }
}

}  // namespace
