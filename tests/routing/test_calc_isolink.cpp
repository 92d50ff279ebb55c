// The link-based iso layers of TCalc on a hand network whose costs and cuts
// are exact, read back through GDAL in SHP, GeoJSON and MIF; their argument
// checks; and, on generated networks, the pieces against a brute-force
// python3 oracle of the reachable part of every link.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "foundation/kovra_functions.h"
#include "network/kovra_network.h"
#include "network/support/network_writer.h"
#include "routing/kovra_calc.h"
#include "routing/kovra_calc_isolink.h"
#include "routing/matrix_fixture.h"
#include "routing/support/netgen.h"
#include "routing/support/netgen_test.h"
#include "support/gdal_readback.h"
#include "support/temp_dir_test.h"
#include "support/test_raises.h"

using namespace kovra;
using namespace kovra::testsupport;

namespace {

// In km, node mode:
//   A(0,0) -1- B(10,0) -2- C(20,0)
//   D(0,10) -3- E(10,10)                      (no facility reaches it)
//   P(0,20) -4- Q(10,20)                      (one-way code as asked)
//   Q(10,20) -5- P(0,20) over (10,23), (0,23): 16 km, two-way
class IsoLinkTest : public TTempDirTest {
protected:
  void Build(uint16_t attr4 = 0) {
    nw.Close();
    TTestNetworkWriter w;
    w.Unit = cuKm;
    w.AddLink({{0, 0}, {10, 0}});
    w.AddLink({{10, 0}, {20, 0}});
    w.AddLink({{0, 10}, {10, 10}});
    w.AddLink({{0, 20}, {10, 20}}, attr4);
    w.AddLink({{10, 20}, {10, 23}, {0, 23}, {0, 20}});
    w.SetAttribute(4, attr4);
    const std::string d = (dir / "net").string() + "/";
    std::filesystem::create_directories(d);
    w.Write(d);
    nw.SetDirectory(d);
    nw.Open(true, false, false, 0);
    A = N(0, 0), B = N(10, 0), C = N(20, 0), P = N(0, 20), Q = N(10, 20);
  }
  void SetUp() override { Build(); }
  int32_t N(double x, double y) const {
    for (int32_t n = 1; n <= nw.NodeCount(); ++n)
      if (nw.X()[size_t(n)] == x && nw.Y()[size_t(n)] == y) return n;
    return 0;
  }
  std::string Out(const std::string& name) const { return (dir / name).string(); }

  // The rows of GISarray as "v1,v2,..." with the points of their one part.
  struct TRow {
    std::string attr;
    std::vector<TFloatPoint> pts;
  };
  static std::vector<TRow> Rows(const TGISArray& g) {
    std::vector<TRow> rows;
    for (int32_t i = 0; i < g.RecCount; ++i) {
      const TRec& r = g.Rec[size_t(i)];
      TRow row;
      for (size_t k = 0; k < r.Attr.size(); ++k) {
        if (k) row.attr += ',';
        const TGISValue& v = r.Attr[k];
        if (auto s = std::get_if<std::string>(&v)) row.attr += *s;
        else if (auto n = std::get_if<int32_t>(&v)) row.attr += std::to_string(*n);
        else if (auto d = std::get_if<double>(&v)) row.attr += FloatToStrDot(*d);
      }
      EXPECT_EQ(r.Coord.size(), 1u);
      if (!r.Coord.empty()) row.pts = r.Coord[0];
      rows.push_back(row);
    }
    return rows;
  }
  // Each row: its text and the two ends of its line (a straight piece).
  static void ExpectRows(const TGISArray& g, const std::vector<std::pair<std::string, std::vector<double>>>& want) {
    const std::vector<TRow> got = Rows(g);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].attr, want[i].first);
      const std::vector<double>& e = want[i].second;
      if (e.empty()) continue;
      ASSERT_GE(got[i].pts.size(), 2u);
      const TFloatPoint a = got[i].pts.front(), b = got[i].pts.back();
      EXPECT_NEAR(a.x, e[0], 1e-9);
      EXPECT_NEAR(a.y, e[1], 1e-9);
      EXPECT_NEAR(b.x, e[2], 1e-9);
      EXPECT_NEAR(b.y, e[3], 1e-9);
    }
  }
  // The lists live as long as the fixture (a TStepList is not copied).
  const TStepList& Steps(std::initializer_list<float> v) {
    auto& s = fSteps.emplace_back(std::make_unique<TStepList>());
    for (const float x : v) s->Add(x);
    return *s;
  }
  std::vector<std::unique_ptr<TStepList>> fSteps;

  TNetwork nw;
  int32_t A = 0, B = 0, C = 0, P = 0, Q = 0;
};

// Facilities A and C (offset 4) meet inside link 2 at 0.2: each side keeps
// its start node's facility and both end at cost 12; every other piece
// splits at the step 5.
TEST_F(IsoLinkTest, DriveTimeMeetingInsideALink) {
  TCalc c(nw, false);
  c.SetMaxCost(7);
  const TStepList& steps = Steps({5, 15});
  c.IsoLinkDriveTime("", gfArray, Nodes{A, C}, {0, 4}, steps, nullptr);
  EXPECT_EQ(c.MaxCost(), 7);
  ExpectRows(c.GISarray(), {{"0,1,1,0,5", {0, 0, 5, 0}},
                            {"0,1,2,5,10", {5, 0, 10, 0}},
                            {"0,2,2,10,12", {10, 0, 12, 0}},
                            {"1,2,1,4,5", {20, 0, 19, 0}},
                            {"1,2,2,5,12", {19, 0, 12, 0}}});
  // Labels: quoted, inner quotes kept; a text column as wide as the widest.
  const TCalc::TLabelList SL{"North", "Say \"hi\", twice"};
  c.IsoLinkDriveTime("", gfArray, Nodes{A, C}, {0, 4}, steps, &SL);
  ASSERT_EQ(c.GISarray().Field.size(), 5u);
  EXPECT_EQ(c.GISarray().Field[0].FieldType, gfChar);
  EXPECT_EQ(int32_t(c.GISarray().Field[0].Width), 15);
  EXPECT_EQ(c.GISarray().Field[2].FieldType, gfSmallInt);
  ExpectRows(c.GISarray(), {{"North,1,1,0,5", {}},
                            {"North,1,2,5,10", {}},
                            {"North,2,2,10,12", {}},
                            {"Say \"hi\", twice,2,1,4,5", {}},
                            {"Say \"hi\", twice,2,2,5,12", {}}});

  // The same layer read back by GDAL: SHP and GeoJSON with their types, MIF
  // with the pen of each band.
  c.IsoLinkDriveTime(Out("dt"), gfSHP, Nodes{A, C}, {0, 4}, steps, &SL);
  c.IsoLinkDriveTime(Out("dt"), gfGeoJSON, Nodes{A, C}, {0, 4}, steps, &SL);
  for (const std::string file : {"dt.shp", "dt.geojson"}) {
    SCOPED_TRACE(file);
    // The network has no EPSG code: GDAL cannot resolve the GeoJSON's CRS
    // name, which is no concern of these columns.
    TOgrReadOptions ro;
    ro.FailuresFailTest = file == "dt.shp";
    const TOgrLayer l = ReadOgrLayer(Out(file), ro);
    ASSERT_TRUE(l.Opened);
    EXPECT_EQ(l.FeatureCount, 5);
    ASSERT_EQ(l.Fields.size(), 5u);
    EXPECT_EQ(l.Fields[0].Name, "Center");
    EXPECT_EQ(l.Fields[0].Type, "String");
    EXPECT_EQ(l.Fields[2].Name, "Step");
    EXPECT_EQ(l.Fields[2].Type.rfind("Integer", 0), 0u) << l.Fields[2].Type;
    // GeoJSON declares no types: whole numbers read back as integers.
    if (file == "dt.shp") {
      EXPECT_EQ(l.Fields[3].Type, "Real");
      EXPECT_EQ(l.Fields[0].Width, 15);
    }
    EXPECT_EQ(l.Value(3, "Center"), "Say \"hi\", twice");
    EXPECT_EQ(std::stod(l.Value(4, "Cost2")), 12);
  }
  c.IsoLinkDriveTime(Out("dt"), gfMIF, Nodes{A, C}, {0, 4}, steps, nullptr);
  const TOgrLayer mif = ReadOgrLayer(Out("dt.mif"));
  ASSERT_EQ(mif.Features.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    const int32_t band = std::stoi(mif.Value(i, "Step")) - 1;
    char colour[16];
    // The palette holds Windows colour values (blue in the high byte).
    const uint32_t bgr = GetBandColor(band);
    std::snprintf(colour, sizeof colour, "c:#%06x", unsigned((bgr & 0xff) << 16 | (bgr & 0xff00) | bgr >> 16));
    EXPECT_NE(mif.Features[i].Style.find(colour), std::string::npos) << mif.Features[i].Style;
    EXPECT_NE(mif.Features[i].Style.find("w:3px"), std::string::npos) << mif.Features[i].Style;
  }
  // GeoJSON without a file name: the text.
  c.IsoLinkDriveTime("", gfGeoJSON, Nodes{A, C}, {0, 4}, steps, nullptr);
  EXPECT_NE(c.GeoJSON().find("\"Cost2\":12}"), std::string::npos) << c.GeoJSON();
}

// Miles: every Cost column of a distance layer is divided by 1.609344.
TEST_F(IsoLinkTest, DriveTimeInMiles) {
  TCalc c(nw, false);
  c.SetDistanceUnit(duMiles);
  c.IsoLinkDriveTime("", gfArray, Nodes{A}, {}, Steps({5, 15}), nullptr);
  const std::vector<TRow> rows = Rows(c.GISarray());
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2].attr, "0,2,2," + FloatToStrDot(10 / 1.609344) + "," + FloatToStrDot(15 / 1.609344));
}

// A label past a byte's range: the Center column is 254 wide (not the
// width wrapped to a byte: 300 would give 44), in the table and in the
// shapefile, whose value the writer cuts to the column.
TEST_F(IsoLinkTest, DriveTimeLabelsWiderThanAColumn) {
  TCalc c(nw, false);
  const std::string wide(300, 'w');
  const TCalc::TLabelList SL{"North", wide};
  const TStepList& steps = Steps({5, 15});
  c.IsoLinkDriveTime("", gfArray, Nodes{A, C}, {0, 4}, steps, &SL);
  ASSERT_EQ(c.GISarray().Field.size(), 5u);
  EXPECT_EQ(c.GISarray().Field[0].FieldType, gfChar);
  EXPECT_EQ(int32_t(c.GISarray().Field[0].Width), 254);
  c.IsoLinkDriveTime(Out("wide"), gfSHP, Nodes{A, C}, {0, 4}, steps, &SL);
  const TOgrLayer l = ReadOgrLayer(Out("wide.shp"));
  ASSERT_TRUE(l.Opened);
  ASSERT_EQ(l.FeatureCount, 5);
  EXPECT_EQ(l.Fields[0].Width, 254);
  EXPECT_EQ(l.Value(0, "Center"), "North");
  EXPECT_EQ(l.Value(3, "Center"), wide.substr(0, 254));
  EXPECT_EQ(l.Value(3, "Link"), "2");
}

// Service area without a limit: every reached link whole or cut where the
// fronts meet; the component no facility reaches has nothing, not even a
// piece toward an unreached end.
TEST_F(IsoLinkTest, ServiceArea) {
  TCalc c(nw, false);
  c.IsoLinkServiceArea("", gfArray, Nodes{A, C}, {0, 4});
  ExpectRows(c.GISarray(), {{"0,1", {0, 0, 10, 0}}, {"0,2", {10, 0, 12, 0}}, {"1,2", {20, 0, 12, 0}}});
  EXPECT_EQ(c.GISarray().Field[0].FieldType, gfInteger);
  // Under a limit the fronts stop at it.
  c.SetMaxCost(6);
  c.IsoLinkServiceArea("", gfArray, Nodes{A, C}, {0, 4});
  ExpectRows(c.GISarray(), {{"0,1", {0, 0, 6, 0}}, {"1,2", {20, 0, 18, 0}}});
  EXPECT_EQ(c.MaxCost(), 6);
  // Turn mode gives the same layer here.
  TCalc t(nw, true);
  t.IsoLinkServiceArea("", gfArray, Nodes{A, C}, {0, 4});
  ExpectRows(t.GISarray(), {{"0,1", {}}, {"0,2", {}}, {"1,2", {}}});
  c.SetMaxCost(0);
  c.IsoLinkServiceArea(Out("sa"), gfSHP, Nodes{P}, {});
  const TOgrLayer l = ReadOgrLayer(Out("sa.shp"));
  // Link 4 whole, link 5 cut where the two ways round meet.
  EXPECT_EQ(l.FeatureCount, 3);
  EXPECT_EQ(l.Value(0, "Link"), "4");
  EXPECT_EQ(l.Value(1, "Link"), "5");
  EXPECT_EQ(l.Value(2, "Link"), "5");
}

// From a location: OffSet 2 equal to a step drops it, the other bands keep
// their numbers, and every cost carries the offset.
TEST_F(IsoLinkTest, DynDropsStepsUpToTheOffset) {
  TCalc c(nw, false);
  c.SetMaxCost(3);
  c.IsoLinkDriveTimeDyn("", gfArray, {1, 0.5}, 2, Steps({2, 5, 8}));
  EXPECT_EQ(c.MaxCost(), 3);
  ASSERT_EQ(c.GISarray().Field.size(), 4u);
  ExpectRows(c.GISarray(), {{"1,2,2,5", {5, 0, 8, 0}},
                            {"1,3,5,7", {8, 0, 10, 0}},
                            {"1,2,2,5", {5, 0, 2, 0}},
                            {"1,3,5,7", {2, 0, 0, 0}},
                            {"2,3,7,8", {10, 0, 11, 0}}});
}

// The origin link by its one-way code (location at 0.25 of link 4, from P
// to Q); link 5 closes the loop back to the origin's ends; in miles too.
TEST_F(IsoLinkTest, DynOriginLinkByCode) {
  struct Case {
    uint16_t attr;
    std::vector<std::pair<std::string, std::vector<double>>> rows;
  };
  const Case cases[] = {
      // Two-way: both ways from the location; the fronts meet on link 5.
      {0,
       {{"4,1,0,1", {2.5, 20, 3.5, 20}},
        {"4,2,1,7.5", {3.5, 20, 10, 20}},
        {"4,1,0,1", {2.5, 20, 1.5, 20}},
        {"4,2,1,2.5", {1.5, 20, 0, 20}},
        {"5,2,7.5,10", {10, 20, 10, 22.5}},
        {"5,3,10,13", {10, 22.5, 7.5, 23}},
        {"5,2,2.5,10", {0, 20, 4.5, 23}},
        {"5,3,10,13", {4.5, 23, 7.5, 23}}}},
      // Forward only: the way round reaches P at 23.5, whose piece up to
      // the location is in band 3.
      {cAttrOnewayFromTo,
       {{"4,1,0,1", {2.5, 20, 3.5, 20}},
        {"4,2,1,7.5", {3.5, 20, 10, 20}},
        {"4,3,23.5,26", {0, 20, 2.5, 20}},
        {"5,2,7.5,10", {10, 20, 10, 22.5}},
        {"5,3,10,23.5", {10, 22.5, 0, 20}}}},
      // Backward only: Q comes round at 18.5.
      {cAttrOnewayToFrom,
       {{"4,1,0,1", {2.5, 20, 1.5, 20}},
        {"4,2,1,2.5", {1.5, 20, 0, 20}},
        {"4,3,18.5,26", {10, 20, 2.5, 20}},
        {"5,2,2.5,10", {0, 20, 4.5, 23}},
        {"5,3,10,18.5", {4.5, 23, 10, 20}}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.attr);
    Build(k.attr);
    TCalc c(nw, false);
    c.IsoLinkDriveTimeDyn("", gfArray, {4, 0.25}, 0, Steps({1, 10, 30}));
    ExpectRows(c.GISarray(), k.rows);
    // Miles: forward and backward pieces alike.
    c.SetDistanceUnit(duMiles);
    c.IsoLinkDriveTimeDyn("", gfArray, {4, 0.25}, 0, Steps({1, 10, 30}));
    const std::vector<TRow> rows = Rows(c.GISarray());
    ASSERT_EQ(rows.size(), k.rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      const std::string& want = k.rows[i].first;
      const size_t c2 = want.rfind(','), c1 = want.rfind(',', c2 - 1);
      const double k1 = std::stod(want.substr(c1 + 1, c2 - c1 - 1)), k2 = std::stod(want.substr(c2 + 1));
      EXPECT_EQ(rows[i].attr, want.substr(0, c1) + "," + FloatToStrDot(k1 / 1.609344) + "," +
                                  FloatToStrDot(k2 / 1.609344));
    }
  }
}

// Every refusal comes before the writer: no file, MaxCost as it was; so
// does a failing writer.
TEST_F(IsoLinkTest, Refusals) {
  TCalc c(nw, false);
  c.SetMaxCost(7);
  const TStepList& steps = Steps({5, 15});
  const TStepList none;
  const TCalc::TLabelList one{"x"};
  const std::string f = Out("bad");
  auto expect = [&](const std::string& want, auto&& call) {
    EXPECT_EQ(MessageOf(call), want);
    EXPECT_EQ(c.MaxCost(), 7);
    EXPECT_FALSE(std::filesystem::exists(f + ".shp"));
  };
  expect("Steplist is empty", [&] { c.IsoLinkDriveTime(f, gfSHP, Nodes{A}, {}, none, nullptr); });
  expect("Stringlist need to have same length as Nodelist",
         [&] { c.IsoLinkDriveTime(f, gfSHP, Nodes{A, C}, {}, steps, &one); });
  expect("Nodelist is empty", [&] { c.IsoLinkDriveTime(f, gfSHP, TIntegerList(), {}, steps, nullptr); });
  expect("NL and Offset need to have same amount of elements",
         [&] { c.IsoLinkServiceArea(f, gfSHP, Nodes{A, C}, {1}); });
  expect("Invalid floating point operation",
         [&] { c.IsoLinkDriveTime(f, gfSHP, Nodes{A}, {std::nanf("")}, steps, nullptr); });
  expect("Steplist is empty", [&] { c.IsoLinkDriveTimeDyn(f, gfSHP, {1, 0.5}, 0, none); });
  expect("Offset must be >= 0", [&] { c.IsoLinkDriveTimeDyn(f, gfSHP, {1, 0.5}, -1, steps); });
  expect("Offset must be >= 0", [&] { c.IsoLinkDriveTimeDyn(f, gfSHP, {1, 0.5}, std::nanf(""), steps); });
  expect("Offset is larger than the steplist", [&] { c.IsoLinkDriveTimeDyn(f, gfSHP, {1, 0.5}, 15, steps); });
  expect("Percentage must be 0<=percent<=1: 1.50",
         [&] { c.IsoLinkDriveTimeDyn(f, gfSHP, {1, 1.5}, 0, steps); });
  // A writer that cannot create its file.
  EXPECT_NE(MessageOf([&] { c.IsoLinkDriveTime(Out("no/such/dir/x"), gfSHP, Nodes{A}, {}, steps, nullptr); }), "");
  EXPECT_EQ(c.MaxCost(), 7);
  EXPECT_NE(MessageOf([&] { c.IsoLinkDriveTimeDyn(Out("no/such/dir/x"), gfSHP, {1, 0.5}, 0, steps); }), "");
  EXPECT_EQ(c.MaxCost(), 7);
  nw.Close();
  expect("Network is not open", [&] { c.IsoLinkDriveTimeDyn(f, gfSHP, {1, 0.5}, 0, steps); });
  expect("Network is not open", [&] { c.IsoLinkServiceArea(f, gfSHP, Nodes{A}, {}); });
}

// --- Against a brute-force oracle --------------------------------------------

class IsoLinkOracleTest : public TGenNetworkTest {
protected:
  static std::string Num(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
  }
};

// Per link, from the multi-facility node costs: the pieces never overlap,
// their union is the reachable part (python3 samples it), each is driven by
// the cheaper front and lies in its band; and the layer writes exactly these
// pieces. Some links cost nothing; some offsets are negative.
TEST_F(IsoLinkOracleTest, PiecesCoverTheReachablePart) {
  TNetGenOptions o;
  o.Seed = 14;
  o.Nodes = 600 * RoutingScale();
  Generate(o);
  nw.SetAllowNegativeCost(true);
  for (int32_t L = 3; L <= nw.LinkCount(); L += 11) nw.SetCost(0, L, 0);
  TIntegerList NL;
  TCostArray offsets;
  for (int32_t k = 0; k < 8; ++k) {
    NL.Add(1 + (k * 173 + 29) % nw.NodeCount());
    offsets.push_back(float(k % 3) * 0.4f - 0.3f);
  }
  const std::string file = (dir / "pieces.txt").string();
  std::ofstream out(file);
  struct Config {
    bool turnmode;
    TRouteCriteria rc;
    float maxcost;
  };
  for (const Config k : {Config{false, rcDist, 0}, Config{false, rcCost, 2.5f}, Config{true, rcDist, 2.5f},
                         Config{true, rcCost, 0}}) {
        const bool turnmode = k.turnmode;
        const TRouteCriteria rc = k.rc;
        const float maxcost = k.maxcost;
        SCOPED_TRACE(std::to_string(turnmode) + " " + std::to_string(int(rc)) + " " + std::to_string(maxcost));
        TCalc c(nw, turnmode);
        if (rc == rcCost) c.SetCheapest(false);
        const bool bands = maxcost > 0;
        TStepList steps;
        steps.Add(0.8f), steps.Add(1.7f), steps.Add(maxcost > 0 ? maxcost : 1);
        std::vector<float> S;
        for (int32_t i = 0; i < steps.Count(); ++i) S.push_back(steps.GetItem(i));
        c.SetMaxCost(maxcost);
        TCostArray best;
        TWordArray fac;
        c.IsoCostMulti(NL, offsets, best, fac);
        if (bands) c.IsoLinkDriveTime("", gfArray, NL, offsets, steps, nullptr);
        else c.IsoLinkServiceArea("", gfArray, NL, offsets);
        const TGISArray& g = c.GISarray();
        int32_t row = 0, total = 0;
        out << (bands ? "steps" : "nosteps");
        if (bands)
          for (const float s : S) out << ' ' << Num(s);
        out << '\n';
        for (int32_t L = 1; L <= nw.LinkCount(); ++L) {
          const int32_t code = nw.OneWayCode(L);
          if (nw.LinkLength(L) == 0 || code == 3) continue;
          const int32_t f = nw.Fromnodes()[size_t(L)], t = nw.Tonodes()[size_t(L)];
          const isolink::TLinkState s{best[size_t(f)], best[size_t(t)], c.CostFT(L, 0), c.CostTF(L, 0), code,
                                      bands ? double(S.back()) : 0.0, !bands};
          std::vector<isolink::TBandPiece> pieces;
          isolink::LinkPieces(s, S.data(), bands ? int32_t(S.size()) : 0, pieces);
          out << L << ' ' << Num(s.c1) << ' ' << Num(s.c2) << ' ' << Num(s.costFT) << ' ' << Num(s.costTF) << ' '
              << code << ' ' << Num(s.MaxCost) << ' ' << pieces.size();
          for (const isolink::TBandPiece& p : pieces) {
            out << ' ' << Num(p.from) << ' ' << Num(p.to) << ' ' << p.band << ' ' << Num(p.cost1) << ' '
                << Num(p.cost2) << ' ' << int(p.forward);
            // The layer's row of this piece.
            ASSERT_LT(row, g.RecCount);
            const TRec& r = g.Rec[size_t(row++)];
            const uint16_t center = fac[size_t(p.forward ? f : t)];
            ASSERT_EQ(std::get<int32_t>(r.Attr[0]), center);
            ASSERT_EQ(std::get<int32_t>(r.Attr[1]), L);
            if (bands) {
              ASSERT_EQ(std::get<int32_t>(r.Attr[2]), p.band + 1);
              ASSERT_EQ(std::get<double>(r.Attr[4]), std::stod(FloatToStrDot(p.cost2)));
            }
          }
          total += int32_t(pieces.size());
          out << '\n';
        }
        EXPECT_EQ(row, g.RecCount);
        EXPECT_GT(total, nw.LinkCount() / 20);
      }
  out.close();
  std::string result;
  ASSERT_EQ(RunCommand("python3 " KOVRA_TEST_SCRIPTS_DIR "/isolink_oracle.py '" + file + "'", &result), 0) << result;
}

}  // namespace
