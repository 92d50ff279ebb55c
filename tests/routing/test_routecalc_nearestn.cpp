// N nearest facilities: the ranking against the tree matrix (facilities to
// origins, then a stable sort per origin by cost and facility position) on a
// generated network in both modes, and its edge cases on the matrix
// network; the layer: its rows against the ranking, the off-road legs, the
// settings put back after a failure, the 2 GB stop, labels, the rank
// column's type and the files as GDAL reads them.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <variant>
#include <vector>

#include "foundation/kovra_bitarray.h"
#include "network/kovra_network.h"
#include "routing/kovra_calc.h"
#include "routing/matrix_fixture.h"
#include "routing/support/netgen.h"
#include "routing/support/netgen_test.h"
#include "support/failing_writer.h"
#include "support/filling_writer.h"
#include "support/gdal_readback.h"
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
struct RankLocations {
  RankLocations(std::initializer_list<TLocation> ls) {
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
  const RankLocations origins({{2, 0.5}, {5, 0.5}, {3, 0.25}});
  // Facilities: x 0.5 and x 2.5 lie 1 km from the first origin, the third
  // 3 km from the second (2.5 km to Q on the 5 km link P..Q, then 0.5).
  const RankLocations facilities({{1, 0.5}, {3, 0.5}, {4, 0.5}});
  struct TCase {
    const char* name;
    const TLocationList* LL1;
    const TLocationList* LL2;
    int32_t N;
    float maxcost;
    TRankCalc::TNearestTables want;
  };
  const RankLocations one({{1, 0}});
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

// --- The layer ------------------------------------------------------------------

// The number of a gfArray cell.
double Num(const TGISValue& v) {
  if (const double* d = std::get_if<double>(&v)) return *d;
  if (const int32_t* i = std::get_if<int32_t>(&v)) return double(*i);
  return std::stod(std::get<std::string>(v));
}

std::vector<std::string> FieldNames(const TGISArray& T) {
  std::vector<std::string> v;
  for (const auto& f : T.Field) v.push_back(f.Name);
  return v;
}

// With the hierarchy on, pairs the hierarchical search does not join (low-
// level roads at the origin) still get their route values and lines from
// the search without it; the trees ranked them without it anyway.
TEST_F(NearestRankTest, RoutesWithoutHierarchy) {
  TRankCalc c(nw, false);
  c.SetHierarchy(true);
  const TRankCalc::TNearestTables want = Oracle(c, LL1, LL2, 3);
  int32_t unjoined = 0;
  for (size_t o = 0; o < size_t(LL1.Count()); ++o)
    for (size_t r = 0; r < 3; ++r) {
      const int32_t f = want.Facility[o * 3 + r];
      TRoute route;
      if (f != M && c.RouteDynEx(LL2.GetItem(f).loc, LL1.GetItem(int32_t(o)).loc, route) == -1) ++unjoined;
    }
  ASSERT_GT(unjoined, 0);
  c.NearestNDyn("", gfArray, LL1, LL2, 3, nullptr, nullptr, true, true, false, false, true);
  const TGISArray& T = c.GISarray();
  ASSERT_GT(T.RecCount, 0);
  for (int32_t i = 0; i < T.RecCount; ++i) {
    const TRec& row = T.Rec[size_t(i)];
    SCOPED_TRACE(i);
    const double distance = Num(row.Attr[3]), time = Num(row.Attr[4]);
    EXPECT_GE(time, 0);
    EXPECT_EQ(row.Coord.size(), distance == 0 ? 0u : 1u);
  }
  EXPECT_TRUE(c.Hierarchy());
}

// Every row the layer holds is the ranking's, in origin and rank order, with
// the tree's cost as the criterion's value.
TEST_F(NearestRankTest, LayerRowsFollowTheRanking) {
  for (const bool turnmode : {false, true}) {
    TRankCalc c(nw, turnmode);
    for (const float maxcost : {0.0f, 3.0f}) {
      c.SetMaxCost(maxcost);
      for (const int32_t N : {0, 1, 3}) {
        SCOPED_TRACE(std::string(turnmode ? "turn mode" : "node mode") + ", MaxCost " + std::to_string(maxcost) +
                     ", N " + std::to_string(N));
        c.NearestNDyn("", gfArray, LL1, LL2, N, nullptr, nullptr, true, false, false, false, false);
        const TGISArray& T = c.GISarray();
        const TRankCalc::TNearestTables want = Oracle(c, LL1, LL2, N);
        const bool rank = want.N != 1;
        ASSERT_EQ(T.Field.size(), rank ? 4u : 3u);
        const size_t n = size_t(want.N);
        int32_t rec = 0;
        for (size_t o = 0; o < size_t(LL1.Count()); ++o)
          for (size_t r = 0; r < n && want.Facility[o * n + r] != M; ++r) {
            ASSERT_LT(rec, T.RecCount);
            const TRec& row = T.Rec[size_t(rec++)];
            EXPECT_EQ(Num(row.Attr[0]), double(o));
            EXPECT_EQ(Num(row.Attr[1]), double(want.Facility[o * n + r]));
            if (rank) EXPECT_EQ(Num(row.Attr[2]), double(r + 1));
            EXPECT_EQ(float(Num(row.Attr[rank ? 3 : 2])), want.Cost[o * n + r]);
          }
        EXPECT_EQ(rec, T.RecCount);
        EXPECT_GT(rec, 0);
      }
    }
  }
}

class NearestOutTest : public MatrixFixture {
protected:
  void SetUp() override {
    MatrixFixture::SetUp();
    nw.CreateArrayCost(1);
    c = std::make_unique<TRouteCalc>(nw, false);
  }
  void TearDown() override {
    nw.SetGISWriterFactory(nullptr);
    MatrixFixture::TearDown();
  }
  std::unique_ptr<TRouteCalc> c;
};

// The layer's columns and rows on the matrix network: the rank column only
// when the effective N is not 1, no row for an origin nothing reaches, the
// tie to the earlier facility, a route of nothing without parts.
TEST_F(NearestOutTest, ColumnsAndRows) {
  const RankLocations origins({{2, 0.5}, {5, 0.5}, {3, 0.25}});
  const RankLocations facilities({{1, 0.5}, {3, 0.5}, {4, 0.5}});
  const RankLocations one({{1, 0}});
  struct TCase {
    const char* name;
    const TLocationList* LL1;
    const TLocationList* LL2;
    int32_t N;
    float maxcost;
    bool time;  // Time and, with TimeFormatAsString, TimeAsText
    std::vector<std::string> fields;
    std::vector<std::vector<double>> rows;  // the numeric columns
    std::vector<size_t> parts;              // per row, with geometry
  };
  const std::vector<std::string> ranked{"ID_from", "ID_to", "N", "Distance"};
  const std::vector<std::string> single{"ID_from", "ID_to", "Distance"};
  const TCase cases[] = {
      {"N 0", &origins.L, &facilities.L, 0, 0, false, ranked,
       {{0, 0, 1, 1}, {0, 1, 2, 1}, {1, 2, 1, 3}, {2, 1, 1, 0.25}, {2, 0, 2, 1.75}}, {1, 1, 1, 1, 1}},
      {"N above the count", &origins.L, &facilities.L, 9, 0, false, ranked,
       {{0, 0, 1, 1}, {0, 1, 2, 1}, {1, 2, 1, 3}, {2, 1, 1, 0.25}, {2, 0, 2, 1.75}}, {1, 1, 1, 1, 1}},
      {"N 1: no rank column", &origins.L, &facilities.L, 1, 0, false, single, {{0, 0, 1}, {1, 2, 3}, {2, 1, 0.25}},
       {1, 1, 1}},
      {"one facility: no rank column", &origins.L, &one.L, 0, 0, false, single, {{0, 0, 1.5}, {2, 0, 2.25}}, {1, 1}},
      // The first origin keeps nothing within 0.5: no row.
      {"MaxCost", &origins.L, &facilities.L, 0, 0.5f, false, ranked, {{2, 1, 1, 0.25}}, {1}},
      // Each origin finds itself at cost 0: a record without parts.
      {"LL1 = LL2", &origins.L, &origins.L, 0, 0, false, ranked,
       {{0, 0, 1, 0}, {0, 2, 2, 0.75}, {1, 1, 1, 0}, {2, 2, 1, 0}, {2, 0, 2, 0.75}}, {0, 1, 0, 0, 1}},
      {"time and its text", &origins.L, &facilities.L, 1, 0, true,
       {"ID_from", "ID_to", "Distance", "Time", "TimeAsText"}, {{0, 0, 1, 1}, {1, 2, 3, 3}, {2, 1, 0.25, 0.25}},
       {1, 1, 1}},
  };
  for (const bool turnmode : {false, true}) {
    for (const TCase& t : cases) {
      SCOPED_TRACE(std::string(turnmode ? "turn mode, " : "node mode, ") + t.name);
      TRouteCalc k(nw, turnmode);
      k.SetMaxCost(t.maxcost);
      k.SetTimeFormatAsString(t.time);
      k.NearestNDyn("", gfArray, *t.LL1, *t.LL2, t.N, nullptr, nullptr, true, t.time, false, false, true);
      const TGISArray& T = k.GISarray();
      EXPECT_EQ(FieldNames(T), t.fields);
      if (t.fields.size() == 4) EXPECT_EQ(T.Field[2].FieldType, gfSmallInt);
      ASSERT_EQ(T.RecCount, int32_t(t.rows.size()));
      for (size_t i = 0; i < t.rows.size(); ++i) {
        for (size_t j = 0; j < t.rows[i].size(); ++j) EXPECT_NEAR(Num(T.Rec[i].Attr[j]), t.rows[i][j], 1e-5);
        EXPECT_EQ(T.Rec[i].Coord.size(), t.parts[i]) << i;
      }
      if (t.time) EXPECT_EQ(std::get<std::string>(T.Rec[1].Attr[4]), "3m 00s");
    }
  }
}

// At 60 km/h a facility 2 km off the network and an origin 1 km off add 3
// minutes to the time tree's cost and 3 km to the route's length; the line
// has the two legs. Without a speed: nothing added. The snapped
// locations stay in the caller's lists.
TEST_F(NearestOutTest, OffRoadLegs) {
  c->SetFastest(false);
  for (const double speed : {60.0, 0.0}) {
    SCOPED_TRACE(speed);
    TLocationList O, F;
    O.Add5(0.5, 1);
    F.Add5(2.5, -2);
    c->NearestNP("", gfArray, O, F, 0, nullptr, nullptr, true, true, false, false, true, false, speed);
    const TGISArray& T = c->GISarray();
    EXPECT_EQ(FieldNames(T), (std::vector<std::string>{"ID_from", "ID_to", "Distance", "Time"}));
    ASSERT_EQ(T.RecCount, 1);
    const double extra = speed == 0 ? 0 : 3;
    EXPECT_NEAR(Num(T.Rec[0].Attr[2]), 2 + extra, 1e-5);
    EXPECT_NEAR(Num(T.Rec[0].Attr[3]), 2 + extra, 1e-5);
    // The writer joins the legs and the route into one line, from the
    // facility's point to the origin's; without legs it runs between the
    // snapped places.
    ASSERT_EQ(T.Rec[0].Coord.size(), 1u);
    const TFloatPointArray& line = T.Rec[0].Coord[0];
    EXPECT_EQ(line.front().x, 2.5);
    EXPECT_EQ(line.front().y, speed == 0 ? 0 : -2);
    EXPECT_EQ(line.back().x, 0.5);
    EXPECT_EQ(line.back().y, speed == 0 ? 0 : 1);
    EXPECT_EQ(O.GetItem(0).loc.link, 1);
    EXPECT_NEAR(O.GetItem(0).loc.percent, 0.5, 1e-9);
    EXPECT_EQ(F.GetItem(0).loc.link, 3);
    EXPECT_EQ(O.GetItem(0).P.y, 1);
    EXPECT_EQ(c->foffroadspeed, 0.0f);
    EXPECT_FALSE(c->fDist1 || c->fDist2);
  }
}

// A writer failing on its third row: no file, the error comes through, and
// Alpha, the skip nodes, NoDriveThrough, the off-road fields and the
// caller's lists are as they were.
TEST_F(NearestOutTest, FailureLeavesSettings) {
  nw.SetGISWriterFactory([](TGISFormat) { return std::make_unique<TFailingCSV>(); });
  TBitArray skip(nw.NodeCount() + 1);
  c->SetAlpha(1.5f);
  c->SetSkipNodeList(&skip);
  c->SetNoDriveThrough(true);
  TLocationList O, F;
  O.Add4({1, 0.5}, {0.5, -1}), O.Add4({3, 0.5}, {2.5, -1}), O.Add4({2, 0.5}, {1.5, -1});
  F.Add4({1, 0.2}, {0.2, -1}), F.Add4({3, 0.8}, {2.8, -1});
  const TLocationListItem o1{{2, 0.3}, {1.3, -2}};
  O.SetItem(0, o1);
  for (const bool points : {false, true}) {
    SCOPED_TRACE(points);
    TCalcSettings before = c->Settings();
    const std::string f = Out("fail");
    EXPECT_EQ(MessageOf([&] {
                if (points) c->NearestNP(f, gfCSV, O, F, 0, nullptr, nullptr, true, true, false, false, false, false, 30);
                else c->NearestNDyn(f, gfCSV, O, F, 0, nullptr, nullptr, true, true, false, false, false);
              }),
              "disk full");
    EXPECT_FALSE(std::filesystem::exists(f + ".csv"));
    EXPECT_EQ(c->Alpha(), 1.5f);
    EXPECT_EQ(c->SkipNodeList(), &skip);
    // Falpha and Lmax describe the last search, not a choice of the caller.
    before.Falpha = c->Settings().Falpha;
    before.Lmax = c->Settings().Lmax;
    EXPECT_TRUE(c->Settings() == before);
    EXPECT_TRUE(c->Settings().FNoDriveThrough);
    EXPECT_EQ(c->foffroadspeed, 0.0f);
    EXPECT_FALSE(c->fDist1 || c->fDist2 || c->fShowRoute || c->fCallRouteFind);
    // A packed field: read by value.
    const double percent = O.GetItem(0).loc.percent;
    EXPECT_EQ(O.GetItem(0).loc.link, 2);
    EXPECT_EQ(percent, 0.3);
  }
}

// The 2 GB stop: the rows end at the full file, the layer is closed and
// kept, then the error comes.
TEST_F(NearestOutTest, FullFile) {
  TLocationList O, F;
  O.Add4({1, 0.5}, {0.5, -1}), O.Add4({3, 0.5}, {2.5, -1}), O.Add4({2, 0.5}, {1.5, -1});
  F.Add4({1, 0.2}, {0.2, -1}), F.Add4({3, 0.8}, {2.8, -1});  // 6 rows
  for (const bool points : {false, true}) {
    SCOPED_TRACE(points);
    int32_t closedWith = -1;
    nw.SetGISWriterFactory([&](TGISFormat) {
      auto w = std::make_unique<TFillingWriter>();
      w->Limit = 4;
      w->ClosedWith = &closedWith;
      return w;
    });
    EXPECT_EQ(MessageOf([&] {
                if (points) c->NearestNP("", gfArray, O, F, 0, nullptr, nullptr, true, false, false, false, true, false, 30);
                else c->NearestNDyn("", gfArray, O, F, 0, nullptr, nullptr, true, false, false, false, true);
              }),
              "Matrix is not complete (2 GB limit reached)");
    // The writer counts a record of several parts once the next begins.
    EXPECT_GE(closedWith, 4);
    EXPECT_LT(closedWith, 6);
    EXPECT_EQ(c->foffroadspeed, 0.0f);
    // The kept rows were written with the snapped locations.
    if (points) EXPECT_EQ(O.GetItem(0).loc.link, 1);
  }

  nw.SetGISWriterFactory([](TGISFormat) { return std::make_unique<TBiasedSHP>(uint64_t(cGISFileFullBytes) - 450); });
  const std::string f = Out("full");
  EXPECT_EQ(MessageOf([&] { c->NearestNDyn(f, gfSHP, O, F, 0, nullptr, nullptr, true, false, false, false, true); }),
            "Matrix is not complete (2 GB limit reached)");
  const TOgrLayer L = ReadOgrLayer(f + ".shp");
  EXPECT_GT(L.FeatureCount, 0);
  EXPECT_LT(L.FeatureCount, 6);
  EXPECT_EQ(L.Fields.size(), 4u);
}

// The rank column holds 16 bits up to 32767 ranks, 32 bits above.
TEST_F(NearestOutTest, RankColumnType) {
  // Facilities along link 2 in increasing distance from the origin.
  TLocationList O, F;
  O.Add1({1, 0.5});
  for (int32_t i = 0; i < 33'000; ++i) F.Add1({2, double(i) / 33'000});
  struct TCase {
    int32_t N;
    TGISField type;
  } const cases[] = {{0, gfInteger}, {32'768, gfInteger}, {32'767, gfSmallInt}, {2, gfSmallInt}};
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.N);
    // The file fills at its first row: enough for the header.
    TGISArray* table = nullptr;
    nw.SetGISWriterFactory([&](TGISFormat) {
      auto w = std::make_unique<TFillingWriter>();
      w->Limit = 1;
      return w;
    });
    EXPECT_EQ(MessageOf([&] { c->NearestNDyn("", gfArray, O, F, t.N, nullptr, nullptr, true, false, false, false, false); }),
              "Matrix is not complete (2 GB limit reached)");
    table = &c->GISarray();
    ASSERT_EQ(table->Field.size(), 4u);
    EXPECT_EQ(table->Field[2].Name, "N");
    EXPECT_EQ(table->Field[2].FieldType, t.type);
    ASSERT_EQ(table->RecCount, 1);
    EXPECT_EQ(Num(table->Rec[0].Attr[1]), 0);
  }
}

// Labels with a quote and a comma come back whole from CSV and the array;
// a label list of whole numbers makes an integer column, written bare.
TEST_F(NearestOutTest, Labels) {
  const RankLocations O({{1, 0.5}, {3, 0.5}}), F({{2, 0.5}});
  const std::vector<std::string> SL1{"a\"b,c", "x y"}, SL2{"20"};
  c->NearestNDyn(Out("labels"), gfCSV, O, F, 0, &SL1, &SL2, true, false, false, false, false);
  const TOgrLayer L = ReadOgrLayer(Out("labels") + ".csv");
  ASSERT_EQ(L.FeatureCount, 2);
  EXPECT_EQ(L.Value(0, "ID_from"), "a\"b,c");
  EXPECT_EQ(L.Value(0, "ID_to"), "20");
  EXPECT_EQ(L.Value(0, "Distance"), "1");
  EXPECT_EQ(L.Value(1, "ID_from"), "x y");
  c->NearestNDyn("", gfArray, O, F, 0, &SL1, &SL2, true, false, false, false, false);
  const TGISArray& T = c->GISarray();
  ASSERT_EQ(T.RecCount, 2);
  EXPECT_EQ(T.Field[0].FieldType, gfChar);
  EXPECT_EQ(T.Field[1].FieldType, gfInteger);
  EXPECT_EQ(std::get<std::string>(T.Rec[0].Attr[0]), "a\"b,c");
  EXPECT_EQ(std::get<int32_t>(T.Rec[0].Attr[1]), 20);
}

// The layers as GDAL reads them: names, types and count.
TEST_F(NearestOutTest, ReadBack) {
  const RankLocations O({{1, 0.5}, {3, 0.5}, {2, 0.25}}), F({{2, 0.5}, {1, 0.1}});
  c->SetTimeFormatAsString(true);
  struct Case {
    TGISFormat GF;
    const char* file;
    std::vector<std::string> types;
  };
  const Case cases[] = {
      {gfSHP, "m.shp", {"Integer", "Integer", "Integer", "Real", "Real", "String", "Real", "Real"}},
      // GDAL types GeoJSON numbers by their values.
      {gfGeoJSON, "m.geojson", {"Integer", "Integer", "Integer", "Real", "Real", "String", "Real", "Real"}},
  };
  const std::vector<std::string> names{"ID_from", "ID_to",      "N",    "Distance",
                                       "Time",    "TimeAsText", "Cost", "DirectDist"};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    std::filesystem::remove_all(Out("fmt"));
    std::filesystem::create_directory(Out("fmt"));
    c->NearestNDyn(Out("fmt/m"), k.GF, O, F, 0, nullptr, nullptr, true, true, true, true, true);
    TOgrReadOptions o;
    o.FailuresFailTest = false;  // the test network's CRS is unknown to PROJ
    const TOgrLayer L = ReadOgrLayer(Out("fmt/") + k.file, o);
    ASSERT_TRUE(L.Opened);
    std::vector<std::string> got, types;
    for (const TOgrField& f : L.Fields) {
      got.push_back(f.Name);
      types.push_back(f.Type.substr(0, f.Type.find_first_of("6(")) == "Integer" ? "Integer" : f.Type);
    }
    EXPECT_EQ(got, names);
    EXPECT_EQ(types, k.types);
    EXPECT_EQ(L.FeatureCount, 6);
    EXPECT_EQ(L.Value(0, "N"), "1");
    EXPECT_EQ(L.Value(1, "N"), "2");
    EXPECT_NE(L.Features[0].Wkt.find("LINESTRING"), std::string::npos);
  }
}

// Every argument error raises before the ranking or a writer exists.
TEST_F(NearestOutTest, BadArguments) {
  TNetwork bare;  // no spatial index, no columns
  bare.SetDirectory(dir.string() + "/");
  bare.Open(true, false, false, 0);
  TRouteCalc b(bare, false);
  TLocationList LL, LL2, emptyL, badLink, P;
  LL.Add4({2, 0.5}, {0.5, 1}), LL.Add4({3, 0.5}, {2.5, 1});
  LL2.Add4({2, 0.5}, {0.5, 1});
  badLink.Add4({99, 0.5}, {0.5, 1});
  P.Add5(0.5, 1);
  const std::vector<std::string> one{"x"}, three{"x", "y", "z"};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  TRouteCalc& k = *c;
  const std::string f = Out("f");
  struct Row {
    const char* name;
    std::function<void()> run;
    std::string message;  // "?": the list check's own error
  };
  const Row rows[] = {
      {"empty LL1", [&] { k.NearestNDyn(f, gfCSV, emptyL, LL2, 0, 0, 0, 1, 0, 0, 0, 0); }, "Locationlist is empty"},
      {"bad link", [&] { k.NearestNDyn(f, gfCSV, LL, badLink, 0, 0, 0, 1, 0, 0, 0, 0); }, "?"},
      {"SL1", [&] { k.NearestNDyn(f, gfCSV, LL, LL2, 0, &one, 0, 1, 0, 0, 0, 0); }, "LL1 and SL1 need to have same length"},
      {"SL2", [&] { k.NearestNDyn(f, gfCSV, LL, LL2, 0, 0, &three, 1, 0, 0, 0, 0); },
       "LL2 and SL2 need to have same length"},
      {"N", [&] { k.NearestNDyn(f, gfCSV, LL, LL2, -1, 0, 0, 1, 0, 0, 0, 0); }, "N need to be >=0"},
      {"time", [&] { b.NearestNDyn(f, gfCSV, LL, LL2, 0, 0, 0, 0, 1, 0, 0, 0); }, "Time arrays has not been setup"},
      {"time as text", [&] { b.SetTimeFormatAsString(true), b.NearestNDyn(f, gfCSV, LL, LL2, 0, 0, 0, 1, 0, 0, 0, 0); },
       "Time arrays has not been setup"},
      {"cost", [&] { b.SetTimeFormatAsString(false), b.NearestNDyn(f, gfCSV, LL, LL2, 0, 0, 0, 0, 0, 1, 0, 0); },
       "Cost arrays has not been setup"},
      {"P N", [&] { k.NearestNP(f, gfCSV, P, P, -1, 0, 0, 1, 0, 0, 0, 0, 0, 0); }, "N need to be >=0"},
      {"P speed", [&] { k.NearestNP(f, gfCSV, P, P, 0, 0, 0, 1, 0, 0, 0, 0, 0, -1); }, "Offroadspeed must be >= 0"},
      {"P speed NaN", [&] { k.NearestNP(f, gfCSV, P, P, 0, 0, 0, 1, 0, 0, 0, 0, 0, nan); }, "Offroadspeed must be >= 0"},
      {"P no index", [&] { b.NearestNP(f, gfCSV, P, P, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0); }, "?"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string m = MessageOf(r.run);
    if (r.message == "?") EXPECT_FALSE(m.empty());
    else EXPECT_EQ(m, r.message);
    EXPECT_FALSE(std::filesystem::exists(f + ".csv"));
  }
  EXPECT_EQ(P.GetItem(0).loc.link, 0);
}

}  // namespace
