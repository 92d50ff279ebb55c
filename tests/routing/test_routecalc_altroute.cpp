// Alternative routes of TRouteCalc (AltRouteDyn) and their list: the argument
// checks, which leave the cost column as it was; a ladder of three corridors
// of clearly different lengths with a short detour beside the shortest, in
// both search modes; the column the method leaves behind; a refused cost in
// a later pass; and Boost Graph's Dijkstra over the last pass's column on a
// generated network.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "network/kovra_network.h"
#include "network/support/network_writer.h"
#include "routing/kovra_altroute.h"
#include "routing/kovra_calc.h"
#include "routing/support/bgl_oracle.h"
#include "routing/support/netgen.h"
#include "routing/support/netgen_test.h"
#include "support/temp_dir_test.h"
#include "support/test_raises.h"

using namespace kovra;
using namespace kovra::testsupport;

namespace {

constexpr double cNaN = std::numeric_limits<double>::quiet_NaN();

std::set<int32_t> LinkSet(const TRoute& r) {
  std::set<int32_t> s;
  for (const int32_t l : r.links) s.insert(std::abs(l));
  return s;
}

// The route runs from l1's link to l2's link, each link leaving through the
// node the next one enters by.
void ExpectConnectedBetween(const TNetwork& nw, const TRoute& r, const TLocation& l1, const TLocation& l2) {
  ASSERT_FALSE(r.links.empty());
  EXPECT_EQ(std::abs(r.links.front()), l1.link);
  EXPECT_EQ(std::abs(r.links.back()), l2.link);
  EXPECT_EQ(r.percent1, double(l1.percent));  // TLocation is packed: no reference to its fields
  EXPECT_EQ(r.percent2, double(l2.percent));
  ASSERT_EQ(r.nodes.size() + 1, r.links.size());
  const auto& from = nw.Fromnodes();
  const auto& to = nw.Tonodes();
  for (size_t i = 0; i + 1 < r.links.size(); ++i) {
    const int32_t a = r.links[i], b = r.links[i + 1], n = r.nodes[i];
    EXPECT_EQ(a > 0 ? to[size_t(a)] : from[size_t(-a)], n) << "link " << a << " leaves by node " << n;
    EXPECT_EQ(b > 0 ? from[size_t(b)] : to[size_t(-b)], n) << "link " << b << " enters by node " << n;
  }
}

std::vector<uint8_t> CostBytes(const TCostArray& c) {
  std::vector<uint8_t> b(c.size() * sizeof(float));
  std::memcpy(b.data(), c.data(), b.size());
  return b;
}

// A ladder in km from start link S to end link E. Between B(1,0) and G(9,0):
// corridor 1 along y = 0 (1.5 + 5 + 1.5 km) with a detour of 5.55 km beside
// its middle link, corridor 2 over y = 2 (12 km), corridor 3 over y = -3
// (14 km). A rejected object sits among the links and an isolated link X
// lies far off. Time column 0 holds the lengths, corridor 3 at half of them
// (the fastest); cost columns 0 and 1 start as the lengths.
class LadderTest : public TTempDirTest, public ::testing::WithParamInterface<bool> {
protected:
  void SetUp() override {
    TTestNetworkWriter w;
    w.Unit = cuKm;
    S = w.AddLink({{0, 0}, {1, 0}});
    c1a = w.AddLink({{1, 0}, {2.5, 0}});
    det = w.AddLink({{2.5, 0}, {5, 1.2}, {7.5, 0}});
    c1b = w.AddLink({{2.5, 0}, {7.5, 0}});
    c1c = w.AddLink({{7.5, 0}, {9, 0}});
    c2a = w.AddLink({{1, 0}, {1, 2}});
    c2b = w.AddLink({{1, 2}, {9, 2}});
    c2c = w.AddLink({{9, 2}, {9, 0}});
    rejected = w.AddRejected();
    c3a = w.AddLink({{1, 0}, {1, -3}});
    c3b = w.AddLink({{1, -3}, {9, -3}});
    c3c = w.AddLink({{9, -3}, {9, 0}});
    E = w.AddLink({{9, 0}, {10, 0}});
    X = w.AddLink({{20, 20}, {21, 20}});
    w.SetAttribute(S, 0);
    w.SpatialIndex = true;
    w.Write(dir.string() + "/");
    nw.SetDirectory(dir.string() + "/");
    nw.Open(true, false, true, 0);
    nw.CreateArrayTime(1);
    nw.CreateArrayCost(2);
    for (const int32_t l : {c3a, c3b, c3c}) nw.SetTime(0, l, nw.Lengths()[size_t(l)] * 0.5f);
    // The rejected object's entry: no pass may touch it.
    nw.SetCost_raw(0, rejected, 123.0f);
    l1 = {S, 0.5};
    l2 = {E, 0.5};
  }

  std::unique_ptr<TRouteCalc> Calc(int32_t costColumn = 0) {
    auto c = std::make_unique<TRouteCalc>(nw, GetParam());
    c->SetCost(costColumn);
    c->SetCheapest(false);
    return c;
  }

  std::set<int32_t> Corridor1() const { return {S, c1a, c1b, c1c, E}; }
  std::set<int32_t> Detour() const { return {S, c1a, det, c1c, E}; }
  std::set<int32_t> Corridor2() const { return {S, c2a, c2b, c2c, E}; }
  std::set<int32_t> Corridor3() const { return {S, c3a, c3b, c3c, E}; }

  // Every alternative connected, priced by RouteLength and RouteTime, keyed
  // by time or distance, sorted; their link sets.
  std::vector<std::set<int32_t>> Check(const TRouteCalc& c, const TAltRouteList& ARL, bool byTime) {
    std::vector<std::set<int32_t>> sets;
    for (int32_t i = 0; i < ARL.Count(); ++i) {
      const TAltRoute& a = ARL.GetItem(i);
      SCOPED_TRACE(i);
      ExpectConnectedBetween(nw, a.route, l1, l2);
      EXPECT_EQ(a.distance, nw.RouteLength(a.route));
      EXPECT_EQ(a.time, c.RouteTime(a.route));
      EXPECT_EQ(a.sortvar, byTime ? a.time : a.distance);
      if (i > 0) {
        EXPECT_LT(ARL.GetItem(i - 1).sortvar, a.sortvar);
      }
      sets.push_back(LinkSet(a.route));
    }
    return sets;
  }

  TNetwork nw;
  int32_t S = 0, c1a = 0, det = 0, c1b = 0, c1c = 0, c2a = 0, c2b = 0, c2c = 0, rejected = 0, c3a = 0, c3b = 0,
          c3c = 0, E = 0, X = 0;
  TLocation l1, l2;
};

// Every refused argument, in the order the checks run, raises before the
// column or the caller's list changes.
TEST_P(LadderTest, RefusedArgumentsChangeNothing) {
  for (int32_t j = 1; j <= nw.LinkCount(); ++j)
    if (nw.Lengths()[size_t(j)] != 0) nw.SetCost_raw(1, j, 100.0f + float(j));
  struct TCase {
    const char* name;
    int32_t timeIndex, tmpCostIndex;
    double factor;
    int criterion;  // 0 cheapest, 1 shortest, 2 fastest
    TLocation a, b;
    std::string message;
  };
  const TLocation ok1 = l1, ok2 = l2;
  const std::vector<TCase> cases = {
      {"time index = columns", 1, 1, 2, 0, ok1, ok2, "TimeIndex must be smaller than 1 (is 1)"},
      {"cost index -1", -1, -1, 2, 0, ok1, ok2, "TmpCostIndex must be 0 to 1 (is -1)"},
      {"cost index past last", -1, 2, 2, 0, ok1, ok2, "TmpCostIndex must be 0 to 1 (is 2)"},
      {"factor 1", -1, 1, 1, 0, ok1, ok2, "Factor must be >1 (is 1)"},
      {"factor 0.5", -1, 1, 0.5, 0, ok1, ok2, "Factor must be >1 (is 0.5)"},
      {"factor NaN", -1, 1, cNaN, 0, ok1, ok2, "Factor must be >1 (is NAN)"},
      {"shortest", -1, 1, 2, 1, ok1, ok2, "Call SetCheapest first"},
      {"fastest", 0, 1, 2, 2, ok1, ok2, "Call SetCheapest first"},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    TRouteCalc c(nw, GetParam());
    c.SetCost(1);
    if (t.criterion == 0) c.SetCheapest(false);
    if (t.criterion == 1) c.SetShortest(false);
    if (t.criterion == 2) c.SetFastest(false);
    TAltRouteList ARL;
    ARL.Add(TAltRoute{});
    const auto before = CostBytes(nw.Costs()[1]);
    EXPECT_EQ(MessageOf<EOutOfRange>([&] { c.AltRouteDyn(t.a, t.b, t.timeIndex, t.tmpCostIndex, 3, 0, t.factor, ARL); }),
              t.message);
    EXPECT_EQ(CostBytes(nw.Costs()[1]), before);
    EXPECT_EQ(ARL.Count(), 1);
  }
  // Locations the network refuses, checked after the four checks and before
  // anything is read through them.
  const std::vector<std::pair<TLocation, std::string>> places = {
      {{rejected, 0.5}, "Location (link " + std::to_string(rejected) + "), is a non-valid link"},
      {{0, 0.5}, "Link-ID must be >=1: 0"},
      {{nw.LinkCount() + 1, 0.5}, "Link-ID must be <=" + std::to_string(nw.LinkCount()) + ": " +
                                      std::to_string(nw.LinkCount() + 1)},
      {{S, 1.5}, "Percentage must be 0<=percent<=1: 1.50"},
  };
  for (const auto& [place, message] : places)
    for (const bool atEnd : {false, true}) {
      SCOPED_TRACE(message + (atEnd ? " at the end" : " at the start"));
      auto c = Calc(1);
      TAltRouteList ARL;
      ARL.Add(TAltRoute{});
      const auto before = CostBytes(nw.Costs()[1]);
      EXPECT_EQ(MessageOf([&] { c->AltRouteDyn(atEnd ? l1 : place, atEnd ? place : l2, -1, 1, 3, 0, 2, ARL); }),
                message);
      EXPECT_EQ(CostBytes(nw.Costs()[1]), before);
      EXPECT_EQ(ARL.Count(), 1);
    }
  // The order of the checks: a bad time index is reported before a bad
  // location, a bad location before nothing else.
  {
    auto c = Calc(1);
    TAltRouteList ARL;
    EXPECT_EQ(MessageOf([&] { c->AltRouteDyn({0, 0.5}, l2, 5, 1, 3, 0, 0.5, ARL); }),
              "TimeIndex must be smaller than 1 (is 5)");
  }
}

// The whole ladder without limit: the corridors by length, then the
// repeated key ends the run and is not kept twice. The detour rule decides
// whether the detour beside corridor 1 counts as an alternative.
TEST_P(LadderTest, CorridorsInOrderOfLength) {
  struct TCase {
    double sdf;
    int32_t numRoutes;
    std::vector<std::set<int32_t>> expected;
  };
  const std::vector<TCase> cases = {
      // Off: the detour (8.55 km of links) beats corridor 2 once corridor 1
      // is penalised.
      {0, 3, {Corridor1(), Detour(), Corridor2()}},
      {0, 0, {Corridor1(), Detour(), Corridor2(), Corridor3()}},
      // S = 9 km: the detour's 5.55 km run is penalised and searched again.
      {1, 3, {Corridor1(), Corridor2(), Corridor3()}},
      {1, 0, {Corridor1(), Corridor2(), Corridor3()}},
      {1, 2, {Corridor1(), Corridor2()}},
      {-1, 1, {Corridor1()}},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE("SmallDeviationsFactor " + std::to_string(t.sdf) + ", NumRoutes " + std::to_string(t.numRoutes));
    auto c = Calc();
    TAltRouteList ARL;
    c->AltRouteDyn(l1, l2, -1, 0, t.numRoutes, t.sdf, 2, ARL);
    EXPECT_EQ(Check(*c, ARL, false), t.expected);
    EXPECT_EQ(nw.Costs()[0][size_t(rejected)], 123.0f);
  }
}

// The detour rule compares the run's summed length with S strictly: a run
// exactly as long as S stands, one shorter is penalised. Factors a few
// steps either side of run / D, each judged by the S it gives.
TEST_P(LadderTest, DetourRuleIsStrict) {
  const double run = double(nw.Lengths()[size_t(det)]);
  const double D = nw.DistanceBetweenPoints_raw(nw.Location2Coordinate_raw(l1, 0), nw.Location2Coordinate_raw(l2, 0));
  double sdf = run / D;
  for (int32_t k = 0; k < 4; ++k) sdf = std::nextafter(sdf, 0.0);
  int32_t equal = 0, above = 0;
  for (int32_t k = 0; k < 9; ++k, sdf = std::nextafter(sdf, 2.0)) {
    const double S = D * sdf;
    equal += S == run;
    above += S > run;
    SCOPED_TRACE(k);
    auto c = Calc();
    TAltRouteList ARL;
    c->AltRouteDyn(l1, l2, -1, 0, 2, sdf, 2, ARL);
    ASSERT_EQ(ARL.Count(), 2);
    EXPECT_EQ(LinkSet(ARL.GetItem(1).route), S > run ? Corridor2() : Detour());
  }
  EXPECT_GT(equal, 0);
  EXPECT_GT(above, 0);
}

// TimeIndex -1 penalises and sorts by km, TimeIndex 0 by the minutes of
// column 0, where corridor 3 is the fastest.
TEST_P(LadderTest, LengthOrTime) {
  {
    auto c = Calc();
    TAltRouteList ARL;
    c->AltRouteDyn(l1, l2, -1, 0, 3, 0, 2, ARL);
    EXPECT_EQ(Check(*c, ARL, false), (std::vector{Corridor1(), Detour(), Corridor2()}));
    EXPECT_FLOAT_EQ(ARL.GetItem(0).sortvar, 9.0f);
  }
  {
    auto c = Calc();
    TAltRouteList ARL;
    c->AltRouteDyn(l1, l2, 0, 0, 3, 0, 2, ARL);
    EXPECT_EQ(Check(*c, ARL, true), (std::vector{Corridor3(), Corridor1(), Detour()}));
    EXPECT_FLOAT_EQ(ARL.GetItem(0).sortvar, 8.0f);
    EXPECT_FLOAT_EQ(ARL.GetItem(0).distance, 15.0f);
    // The last pass priced times: the third alternative's links are still
    // at their base, the others' at twice their time.
    for (const int32_t l : {c3b, c1b}) EXPECT_EQ(nw.Costs()[0][size_t(l)], float(double(c->GetTime(0, l)) * 2));
    EXPECT_EQ(nw.Costs()[0][size_t(det)], c->GetTime(0, det));
  }
}

// After a run that ended on a repeated key the column holds the last pass's
// costs: base x Factor on every link of every alternative, the base
// elsewhere, the rejected object's entry as it was.
TEST_P(LadderTest, ColumnHoldsLastPass) {
  auto c = Calc();
  TAltRouteList ARL;
  const double factor = 1.9;
  c->AltRouteDyn(l1, l2, -1, 0, 0, 0, factor, ARL);
  ASSERT_EQ(ARL.Count(), 4);
  std::set<int32_t> used;
  for (int32_t i = 0; i < ARL.Count(); ++i)
    for (const int32_t l : LinkSet(ARL.GetItem(i).route)) used.insert(l);
  for (int32_t j = 1; j <= nw.LinkCount(); ++j) {
    SCOPED_TRACE(j);
    const float base = nw.Lengths()[size_t(j)];
    if (base == 0) {
      EXPECT_EQ(nw.Costs()[0][size_t(j)], 123.0f);
      continue;
    }
    EXPECT_EQ(nw.Costs()[0][size_t(j)], used.count(j) ? float(double(base) * factor) : base);
  }
  EXPECT_EQ(nw.Costs()[0][size_t(X)], nw.Lengths()[size_t(X)]);
}

// NumRoutes 1 is the plain cheapest route over a column of the base values.
TEST_P(LadderTest, OneRouteIsTheCheapest) {
  for (const int32_t timeIndex : {-1, 0}) {
    SCOPED_TRACE(timeIndex);
    // The base values in column 1, searched by RouteDynEx.
    auto ref = Calc(1);
    for (int32_t j = 1; j <= nw.LinkCount(); ++j)
      if (nw.Lengths()[size_t(j)] != 0)
        nw.SetCost(1, j, timeIndex < 0 ? nw.Lengths()[size_t(j)] : ref->GetTime(0, j));
    nw.UpdateAlphas();
    TRoute expected;
    const float cost = ref->RouteDynEx(l1, l2, expected);
    ASSERT_GT(cost, 0);
    auto c = Calc(0);
    TAltRouteList ARL;
    c->AltRouteDyn(l1, l2, timeIndex, 0, 1, 0.5, 3, ARL);
    ASSERT_EQ(ARL.Count(), 1);
    const TAltRoute& a = ARL.GetItem(0);
    EXPECT_EQ(a.route.links, expected.links);
    EXPECT_EQ(a.route.nodes, expected.nodes);
    // Column 0 now holds the base values: the same search over it.
    TRoute again;
    EXPECT_EQ(c->RouteDynEx(l1, l2, again), cost);
    EXPECT_EQ(again.links, expected.links);
    EXPECT_EQ(a.sortvar, timeIndex < 0 ? a.distance : a.time);
  }
}

// No route: the caller's list is emptied and stays empty.
TEST_P(LadderTest, NoRouteLeavesListEmpty) {
  auto c = Calc();
  TAltRouteList ARL;
  ARL.Add(TAltRoute{});
  c->AltRouteDyn(l1, {X, 0.5}, -1, 0, 0, 0.5, 2, ARL);
  EXPECT_EQ(ARL.Count(), 0);
}

// A penalised cost beyond the Single range overflows before pass 2 stores
// anything: the column holds pass 1's values and the list pass 1's route.
// With 1e38 the short links' penalised costs still fit and come before the
// first that does not. A base value SetCost refuses (a time of 0 stored
// without checks) raises SetCost's message before pass 1 stores anything.
TEST_P(LadderTest, RefusedCostKeepsCompletedPasses) {
  for (const double factor : {1e300, 1e38}) {
    SCOPED_TRACE(factor);
    auto c = Calc();
    TAltRouteList ARL;
    EXPECT_EQ(MessageOf<EOverflow>([&] { c->AltRouteDyn(l1, l2, -1, 0, 2, 0, factor, ARL); }),
              "Floating point overflow");
    ASSERT_EQ(ARL.Count(), 1);
    EXPECT_EQ(LinkSet(ARL.GetItem(0).route), Corridor1());
    for (int32_t j = 1; j <= nw.LinkCount(); ++j) {
      if (nw.Lengths()[size_t(j)] != 0) {
        EXPECT_EQ(nw.Costs()[0][size_t(j)], nw.Lengths()[size_t(j)]) << j;
      }
    }
  }
  {
    nw.SetTime_raw(0, c2b, 0);
    for (int32_t j = 1; j <= nw.LinkCount(); ++j)
      if (nw.Lengths()[size_t(j)] != 0) nw.SetCost_raw(1, j, 100.0f + float(j));
    auto c = Calc(1);
    const auto before = CostBytes(nw.Costs()[1]);
    TAltRouteList ARL;
    EXPECT_EQ(MessageOf<EOutOfRange>([&] { c->AltRouteDyn(l1, l2, 0, 1, 2, 0, 2, ARL); }),
              "Cost should be >0 (is 0.00)");
    EXPECT_EQ(CostBytes(nw.Costs()[1]), before);
    EXPECT_EQ(ARL.Count(), 0);
    // A network that allows such costs takes them.
    nw.SetAllowNegativeCost(true);
    c->AltRouteDyn(l1, l2, 0, 1, 2, 0, 2, ARL);
    EXPECT_EQ(ARL.Count(), 2);
    EXPECT_EQ(nw.Costs()[1][size_t(c2b)], 0.0f);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, LadderTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "TurnMode" : "NodeMode"; });

// Without a time column alternatives by length still work, their times
// absent (1e38); by time a calculator whose time column is gone is refused
// before anything changes.
TEST(AltRouteTimeColumn, AbsentTimeColumn) {
  TTempDir temp;
  TTestNetworkWriter w;
  w.Unit = cuKm;
  const int32_t a = w.AddLink({{0, 0}, {1, 0}});
  w.AddLink({{1, 0}, {2, 0}});
  w.AddLink({{1, 0}, {1, 1}, {2, 1}, {2, 0}});
  const int32_t b = w.AddLink({{2, 0}, {3, 0}});
  w.SetAttribute(a, 0);
  w.Write(temp.Path.string() + "/");
  TNetwork nw;
  nw.SetDirectory(temp.Path.string() + "/");
  nw.Open(true, false, false, 0);
  nw.CreateArrayCost(1);
  TRouteCalc c(nw, false);
  c.SetCheapest(false);
  TAltRouteList ARL;
  c.AltRouteDyn({a, 0.5}, {b, 0.5}, -1, 0, 0, 0, 4, ARL);
  ASSERT_EQ(ARL.Count(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(ARL.GetItem(i).time, cInfinity);
    EXPECT_EQ(ARL.GetItem(i).sortvar, ARL.GetItem(i).distance);
  }
  EXPECT_FLOAT_EQ(ARL.GetItem(0).distance, 2.0f);
  EXPECT_FLOAT_EQ(ARL.GetItem(1).distance, 4.0f);

  // Time column 1 chosen, then the network opened again with one column.
  nw.CreateArrayTime(2);
  c.SetTime(1);
  nw.Close();
  nw.Open(true, false, false, 0);
  nw.CreateArrayTime(1);
  nw.CreateArrayCost(1);
  c.SetCheapest(false);
  const auto before = CostBytes(nw.Costs()[0]);
  EXPECT_EQ(MessageOf([&] { c.AltRouteDyn({a, 0.5}, {b, 0.5}, 0, 0, 0, 0, 2, ARL); }), cMsgTimeArraysNotSetup);
  EXPECT_EQ(CostBytes(nw.Costs()[0]), before);
  EXPECT_EQ(ARL.Count(), 2);
}

// The list orders and compares on sortvar alone; removing duplicates and
// deleting keep the other items' routes whole.
TEST(AltRouteList, OrdersOnSortKeyAndOwnsRoutes) {
  TAltRouteList L;
  auto item = [](float key, int32_t link) {
    TAltRoute a;
    a.sortvar = key;
    a.distance = 100 - key;
    a.route.links = {link, link + 1};
    a.route.nodes = {link * 10};
    return a;
  };
  L.Add(item(3, 30));
  L.Add(item(1, 10));
  L.Add(item(2, 20));
  L.Add(item(1, 11));
  EXPECT_TRUE(L.Equal(item(1, 10), item(1, 99)));
  EXPECT_TRUE(L.Less(item(1, 99), item(2, 0)));
  EXPECT_TRUE(L.Greater(item(2, 0), item(1, 99)));
  EXPECT_TRUE(L.RemoveDuplicates());
  ASSERT_EQ(L.Count(), 3);
  EXPECT_EQ(L.GetItem(0).sortvar, 1);
  EXPECT_EQ(L.GetItem(1).route.links, (TIntegerArray{20, 21}));
  EXPECT_EQ(L.GetItem(2).route.links, (TIntegerArray{30, 31}));
  L.Delete(1);
  EXPECT_EQ(L.GetItem(1).route.links, (TIntegerArray{30, 31}));
  EXPECT_FALSE(L.RemoveDuplicates());
}

// Boost Graph's Dijkstra over the column the run left behind (the last
// pass's weights) finds the cheapest of the alternatives priced over it.
class AltRouteOracleTest : public TGenNetworkTest {};

TEST_F(AltRouteOracleTest, LastPassIsCheapestOverItsColumn) {
  TNetGenOptions o;
  o.Seed = 61;
  o.Nodes = 900;
  o.Duplicate = 0;
  o.CostColumns = 2;
  Generate(o);
  std::vector<int32_t> valid;
  for (int32_t l = 1; l <= nw.LinkCount(); ++l)
    if (nw.Lengths()[size_t(l)] != 0) valid.push_back(l);
  uint64_t r = 61;
  auto next = [&](uint64_t n) {
    r = r * 6364136223846793005ull + 1442695040888963407ull;
    return (r >> 33) % n;
  };
  int32_t reached = 0;
  for (int32_t k = 0; k < 12; ++k) {
    const TLocation a{valid[next(valid.size())], double(next(1000)) / 999};
    TLocation b{valid[next(valid.size())], double(next(1000)) / 999};
    if (a.link == b.link) continue;
    const int32_t timeIndex = k % 2 == 0 ? -1 : 0;
    const double sdf = k % 3 == 0 ? 0 : 0.3;
    SCOPED_TRACE(k);
    TRouteCalc c(nw, false);
    c.SetCost(1);
    c.SetCheapest(false);
    TAltRouteList ARL;
    c.AltRouteDyn(a, b, timeIndex, 1, k % 4 == 0 ? 0 : 4, sdf, 1.5, ARL);
    TOracleOptions oo;
    oo.Criterion = rcCost;
    oo.CostColumn = 1;
    const TBglOracle oracle(nw, oo);
    const float best = oracle.NodeCostToLocation(oracle.NodeTreeFromLocation(a), b);
    if (ARL.Count() == 0) {
      EXPECT_EQ(best, cInfinity);
      continue;
    }
    ++reached;
    float cheapest = cInfinity;
    for (int32_t i = 0; i < ARL.Count(); ++i) {
      cheapest = std::min(cheapest, c.RouteCost(ARL.GetItem(i).route));
      if (i > 0) {
        EXPECT_LT(ARL.GetItem(i - 1).sortvar, ARL.GetItem(i).sortvar);
      }
    }
    EXPECT_NEAR(cheapest, best, 1e-5 * std::max(1.0f, best));
  }
  EXPECT_GE(reached, 6);
}

}  // namespace
