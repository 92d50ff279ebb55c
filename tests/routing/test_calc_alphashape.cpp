// TCalc::AlphaShape: the layer built from the edges of the scripted stand-in
// library (records per step, islands, holes, orientation, the library's
// failures before any file), and end to end with our library on iso-polygon
// generations of generated networks, judged by GEOS and read back by GDAL.
#include <geos_c.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "alphashape_fixture.h"
#include "foundation/kovra_functions.h"
#include "foundation/kovra_geometry.h"
#include "import/kovra_import.h"
#include "network/kovra_network.h"
#include "network/kovra_routingresults.h"
#include "network/support/network_writer.h"
#include "routing/kovra_alphashape.h"
#include "routing/kovra_calc.h"
#include "routing/kovra_steplist.h"
#include "routing/support/netgen.h"
#include "routing/support/netgen_test.h"
#include "support/gdal_readback.h"
#include "support/temp_dir_test.h"
#include "support/test_files.h"
#include "support/test_raises.h"

using namespace kovra;
using namespace kovra::testsupport;

namespace {

// A step list in place (lists are not copied).
struct Steps {
  Steps(std::initializer_list<float> v) {
    for (float s : v) l.Add(s);
  }
  operator const TStepList&() const { return l; }
  TStepList l;
};

void AddSite(TPolyGeneration& g, double x, double y, float cost) {
  TCoordCostSite s;
  s.Cost = cost;
  s.Site = cost < cInfinity ? 0 : cNoCostSite;
  s.infotype = cSitePoint;
  s.P = {x, y};
  g.CoordCostSiteList.Add(s);
}

std::string Attr(const TRec& r) {
  std::ostringstream o;
  o << std::get<int32_t>(r.Attr[0]) << "," << std::get<double>(r.Attr[1]);
  return o.str();
}

// A network in km whose bounding rectangle is 0..40 x 0..10 (L = 40).
class AlphaShapeLayer : public TTempDirTest {
protected:
  void SetUp() override {
    TTestNetworkWriter w;
    w.Unit = cuKm;
    w.AddLink({{0, 0}, {40, 0}});
    w.AddLink({{40, 0}, {40, 10}});
    w.SetAttribute(1, 0);
    w.SpatialIndex = true;
    w.Write(dir.string() + "/");
    nw.SetDirectory(dir.string() + "/");
    nw.Open(true, false, true, 0);
  }
  std::string Path(const std::string& name) const { return (dir / name).string(); }
  TNetwork nw;
  TScriptedAlphaShape fake;
};

// Two squares: A (sites 0..3, cost 5) around the start point, B (4..7, cost
// 15) far from it; one site never reached.
void TwoClusters(TPolyGeneration& g) {
  for (auto [x, y] : {std::pair{0, 0}, {4, 0}, {4, 4}, {0, 4}}) AddSite(g, x, y, 5);
  for (auto [x, y] : {std::pair{20, 0}, {24, 0}, {24, 4}, {20, 4}}) AddSite(g, x, y, 15);
  AddSite(g, 50, 50, cInfinity);
  g.StartPoints = {{2, 2}};
}
const std::vector<TPair> cSquareA = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
const std::vector<TPair> cSquareB = {{4, 5}, {5, 6}, {6, 7}, {7, 4}};
std::vector<TPair> Both() {
  std::vector<TPair> e = cSquareA;
  e.insert(e.end(), cSquareB.begin(), cSquareB.end());
  return e;
}

TEST_F(AlphaShapeLayer, OneRecordPerStepLargestFirst) {
  TPolyGeneration g;
  TwoClusters(g);
  for (bool islands : {false, true}) {
    SCOPED_TRACE(islands ? "with islands" : "without islands");
    TScriptedAlphaShape fake;  // its calls only
    // The calls come largest step first: 30, 20, 10; step 1 reaches no site
    // and makes no call.
    fake.Script(Both());
    fake.Script(Both());
    fake.Script(cSquareA);
    TCalc c(nw, false);
    c.AlphaShape("", gfArray, g, Steps({10, 30, 1, 20}), islands);
    const TGISArray& t = c.GISarray();
    ASSERT_EQ(t.RecCount, 4);
    EXPECT_EQ(t.OT, otRegion);
    ASSERT_EQ(t.Field.size(), 2u);
    EXPECT_EQ(t.Field[0].Name, "sequence");
    EXPECT_EQ(t.Field[1].Name, "cost");
    const char* attrs[] = {"4,30", "3,20", "2,10", "1,1"};
    const size_t parts[] = {islands ? 2u : 1u, islands ? 2u : 1u, 1u, 0u};
    for (int32_t r = 0; r < 4; ++r) {
      EXPECT_EQ(Attr(t.Rec[size_t(r)]), attrs[r]);
      ASSERT_EQ(t.Rec[size_t(r)].Coord.size(), parts[r]) << r;
      for (const TFloatPointArray& part : t.Rec[size_t(r)].Coord) {
        TFloatPointArrayEx2 ring{part, int32_t(part.size()) - 1};
        EXPECT_TRUE(IsClockwise(ring)) << "outer rings clockwise in a result table";
      }
    }
    EXPECT_EQ(t.Rec[0].Coord[0][0], (TFloatPoint{0, 0}));
    // What the library was given: the sites of each step in list order,
    // alpha = 10^6 / L, radius 0 (the library's choice), room for 3 edges
    // per point.
    ASSERT_EQ(fake.Calls(), 3);
    const std::vector<double> eight = {0, 0, 4, 0, 4, 4, 0, 4, 20, 0, 24, 0, 24, 4, 20, 4};
    for (int32_t k = 0; k < 3; ++k) {
      const TScriptedAlphaShape::TCall call = fake.Call(k);
      // The longer side of the network's box (0..40 by 0..10, widened a
      // little by the network).
      const TFloatRect& box = nw.MBR();
      EXPECT_EQ(call.alpha, 1e6 / (box.xmax - box.xmin)) << k;
      EXPECT_NEAR(call.alpha, 1e6 / 40, 100) << k;
      EXPECT_EQ(call.radius, 0.0) << k;
      EXPECT_EQ(call.capacity, 3 * call.n) << k;
      EXPECT_EQ(call.xy, k < 2 ? eight : std::vector<double>(eight.begin(), eight.begin() + 8)) << k;
    }
  }
}

TEST_F(AlphaShapeLayer, ShapefileAndGeoJSONReadBack) {
  TPolyGeneration g;
  TwoClusters(g);
  struct Case {
    TGISFormat GF;
    bool islands;
    const char* name;
    const char* wkt;  // of the only record
  };
  // The shapefile keeps its clockwise outer rings; GeoJSON keeps the
  // library's counter-clockwise ones.
  const Case cases[] = {
      {gfSHP, false, "shp", "POLYGON ((0 0,0 4,4 4,4 0,0 0))"},
      {gfSHP, true, "shp2", "MULTIPOLYGON (((0 0,0 4,4 4,4 0,0 0)),((20 0,20 4,24 4,24 0,20 0)))"},
      {gfGeoJSON, true, "json", "MULTIPOLYGON (((0 0,4 0,4 4,0 4,0 0)),((20 0,24 0,24 4,20 4,20 0)))"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    fake.Script(Both());
    TCalc c(nw, false);
    c.AlphaShape(k.GF == gfGeoJSON ? "" : Path(k.name), k.GF, g, Steps({20}), k.islands);
    std::string path = Path(k.name) + ".shp";
    if (k.GF == gfGeoJSON) {
      path = Path(k.name) + ".geojson";
      std::ofstream(path) << c.GeoJSON();
    }
    TOgrReadOptions o;
    o.FailuresFailTest = false;  // the test network's CRS is unknown to PROJ
    const TOgrLayer l = ReadOgrLayer(path, o);
    ASSERT_TRUE(l.Opened);
    ASSERT_EQ(l.Features.size(), 1u);
    EXPECT_EQ(l.Value(0, "sequence"), "1");
    EXPECT_EQ(std::stod(l.Value(0, "cost")), 20.0);
    EXPECT_EQ(l.Features[0].Wkt, k.wkt);
  }
}

TEST_F(AlphaShapeLayer, HolesFollowTheirOuterRingWhateverTheRingOrder) {
  // Outer A contains hole B, which contains island C, which contains hole D,
  // chained in the order C, A, B, D; a start point in A outside B and one in
  // C outside D. The record: C with D, then A with B (polygons in the
  // order of their outer rings).
  TPolyGeneration g;
  const double sq[4][4] = {{20, 20, 80, 80}, {0, 0, 100, 100}, {10, 10, 90, 90}, {30, 30, 70, 70}};
  std::vector<TPair> edges;
  for (int32_t r = 0; r < 4; ++r) {
    const auto& s = sq[r];
    for (auto [x, y] : {std::pair{s[0], s[1]}, {s[2], s[1]}, {s[2], s[3]}, {s[0], s[3]}}) AddSite(g, x, y, 1);
    for (int32_t k = 0; k < 4; ++k) edges.push_back({4 * r + k, 4 * r + (k + 1) % 4});
  }
  g.StartPoints = {{5, 50}, {25, 50}};
  fake.Script(edges);
  TCalc c(nw, false);
  c.AlphaShape(Path("nested"), gfSHP, g, Steps({1}), false);
  const TOgrLayer l = ReadOgrLayer(Path("nested.shp"));
  ASSERT_EQ(l.Features.size(), 1u);
  EXPECT_EQ(l.Features[0].Wkt,
            "MULTIPOLYGON (((20 20,20 80,80 80,80 20,20 20),(30 30,70 30,70 70,30 70,30 30)),"
            "((0 0,0 100,100 100,100 0,0 0),(10 10,90 10,90 90,10 90,10 10)))");
}

TEST_F(AlphaShapeLayer, HoleTouchingTheOuterRingAndOriginOnTheBoundary) {
  // A hole that meets the outer ring at (5, 0), and the only start point on
  // the outer ring's upper right corner: one polygon with its hole, no
  // island.
  TPolyGeneration g;
  for (auto [x, y] : {std::pair{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}, {3, 5}, {7, 5}}) AddSite(g, x, y, 1);
  g.StartPoints = {{10, 10}};
  fake.Script({{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 0}, {1, 5}, {5, 6}, {6, 1}});
  TCalc c(nw, false);
  c.AlphaShape(Path("touch"), gfSHP, g, Steps({1}), false);
  const TOgrLayer l = ReadOgrLayer(Path("touch.shp"));
  ASSERT_EQ(l.Features.size(), 1u);
  EXPECT_EQ(l.Features[0].Wkt, "POLYGON ((0 0,0 10,10 10,10 0,5 0,0 0),(5 0,7 5,3 5,5 0))");
}

TEST_F(AlphaShapeLayer, MalformedRingsAreLeftOutAndTheRestWritten) {
  // An open chain (8-9-10), two edges back and forth (11-12), and a ring
  // inside a hole's notch whose container is itself a hole: only the outer
  // square with its hole remains.
  TPolyGeneration g;
  for (auto [x, y] : {std::pair{0, 0}, {30, 0}, {30, 30}, {0, 30}, {2, 2}, {2, 25}, {28, 25}, {28, 2}, {40, 0},
                      {41, 0}, {42, 0}, {50, 0}, {51, 0}})
    AddSite(g, x, y, 1);
  g.StartPoints = {{1, 1}};
  fake.Script({{8, 9}, {0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {9, 10}, {11, 12}, {12, 11}});
  TCalc c(nw, false);
  c.AlphaShape(Path("rest"), gfSHP, g, Steps({1}), true);
  const TOgrLayer l = ReadOgrLayer(Path("rest.shp"));
  ASSERT_EQ(l.Features.size(), 1u);
  EXPECT_EQ(l.Features[0].Wkt, "POLYGON ((0 0,0 30,30 30,30 0,0 0),(2 2,28 2,28 25,2 25,2 2))");
}

TEST_F(AlphaShapeLayer, FailuresLeaveNoFileAndTheOldOneIntact) {
  TPolyGeneration g;
  TwoClusters(g);
  struct Row {
    const char* what;
    std::vector<TPair> edges;
    int32_t count, status;
    std::string message;
  };
  // The smaller step (4 sites) fails after the largest was answered well:
  // nothing of either is written.
  const Row rows[] = {
      {"failure", {}, 0, -1, "AlphaShape calculation failed (status -1)"},
      {"truncated", cSquareA, 4, 1, "AlphaShape calculation failed (status 1)"},
      {"index n", {{0, 1}, {1, 4}}, 2, 0, "AlphaShape library returned invalid edges"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::filesystem::remove(Path("out.shp"));
    std::ofstream(Path("old.shp")) << "a file of the user's";
    fake.Script(Both());
    fake.Answer(row.edges, row.count, row.status);
    TCalc c(nw, false);
    EXPECT_EQ(MessageOf([&] { c.AlphaShape(Path("out"), gfSHP, g, Steps({10, 30}), true); }), row.message);
    EXPECT_FALSE(std::filesystem::exists(Path("out.shp")));
    fake.Answer(row.edges, row.count, row.status);
    EXPECT_EQ(MessageOf([&] { c.AlphaShape(Path("old"), gfSHP, g, Steps({10}), true); }), row.message);
    std::ifstream old(Path("old.shp"));
    std::string text;
    std::getline(old, text);
    EXPECT_EQ(text, "a file of the user's");
    EXPECT_FALSE(std::filesystem::exists(Path("old.dbf")));
  }
  // A closed network, then a library that is not there or refuses the
  // version: the call stops before the library is asked.
  TNetwork closed;
  TCalc onClosed(closed, false);
  EXPECT_EQ(MessageOf([&] { onClosed.AlphaShape(Path("closed"), gfSHP, g, Steps({10}), true); }),
            "Network is not open");
  TCalc c(nw, false);
  TAlphaShapeBinding none;
  none.State = cAlphaShapeNotLoadable;
  TAlphaShapeBinding refuses;
  refuses.State = cAlphaShapeLoaded;
  refuses.Procs.Init = [](int32_t) -> int32_t { return 0; };
  refuses.Procs.CreateAlphaShape = [](const double*, int32_t, double, double, int32_t*, int32_t*) -> int32_t {
    return 0;
  };
  for (const TAlphaShapeBinding* b : {&none, &refuses}) {
    const TAlphaShapeBinding old = ReplaceAlphaShapeBinding(*b);
    EXPECT_EQ(MessageOf([&] { c.AlphaShape(Path("unloaded"), gfSHP, g, Steps({10}), true); }),
              "AlphaShape dll is not loaded.");
    ReplaceAlphaShapeBinding(old);
  }
  EXPECT_FALSE(std::filesystem::exists(Path("closed.shp")));
  EXPECT_FALSE(std::filesystem::exists(Path("unloaded.shp")));
  EXPECT_EQ(fake.Calls(), 9) << "three per row, none for the refusals";
}

TEST_F(AlphaShapeLayer, NoStepsNoRecords) {
  TPolyGeneration g;
  TwoClusters(g);
  TCalc c(nw, false);
  c.AlphaShape(Path("empty"), gfSHP, g, TStepList{}, true);
  const TOgrLayer l = ReadOgrLayer(Path("empty.shp"));
  EXPECT_TRUE(l.Opened);
  EXPECT_EQ(l.FeatureCount, 0);
  EXPECT_EQ(fake.Calls(), 0);
}

// A town in degrees at 60.5 degrees north: the library gets its sites in
// ground kilometres, a degree of longitude half as long as one of latitude,
// as PROJ measures them in an equidistant plane around the middle.
TEST(AlphaShapeGround, DegreeSitesReachTheLibraryInKilometres) {
  TTempDir temp;
  TTestNetworkWriter w;
  w.Unit = cuDeg;
  w.AddLink({{10.4, 60.4}, {10.6, 60.6}});
  w.Write(temp.Path.string() + "/");
  TNetwork nw;
  nw.SetDirectory(temp.Path.string() + "/");
  nw.Open(false, false, false, 0);
  const std::vector<TFloatPoint> sites{{10.45, 60.5}, {10.55, 60.5}, {10.5, 60.45}, {10.5, 60.55}};
  TPolyGeneration g;
  for (const TFloatPoint& p : sites) AddSite(g, p.x, p.y, 1);
  g.StartPoints = {{10.5, 60.5}};
  TScriptedAlphaShape fake;
  fake.Script({});
  TCalc c(nw, false);
  c.AlphaShape("", gfArray, g, Steps({1}), false);
  ASSERT_EQ(fake.Calls(), 1);
  const TScriptedAlphaShape::TCall call = fake.Call(0);
  ASSERT_EQ(call.n, 4);

  std::string in, out;
  for (const TFloatPoint& p : sites) in += FloatToStrDot(p.x) + " " + FloatToStrDot(p.y) + "\n";
  WriteBytes(temp.File("sites.txt"), in);
  ASSERT_EQ(RunCommand("gdaltransform -s_srs EPSG:4326 -t_srs '+proj=aeqd +lat_0=60.5 +lon_0=10.5 +ellps=WGS84 "
                       "+units=km' -output_xy < '" + temp.File("sites.txt") + "'",
                       &out),
            0);
  std::istringstream placed(out);
  std::vector<TFloatPoint> ground(sites.size());
  for (TFloatPoint& p : ground) placed >> p.x >> p.y;
  ASSERT_TRUE(placed) << out;
  auto apart = [](const TFloatPoint& a, const TFloatPoint& b) { return std::hypot(a.x - b.x, a.y - b.y); };
  for (auto [i, j] : {std::pair{0, 1}, {2, 3}, {0, 2}, {1, 3}}) {
    const TFloatPoint a{call.xy[2 * size_t(i)], call.xy[2 * size_t(i) + 1]};
    const TFloatPoint b{call.xy[2 * size_t(j)], call.xy[2 * size_t(j) + 1]};
    const double truth = apart(ground[size_t(i)], ground[size_t(j)]);
    EXPECT_NEAR(apart(a, b), truth, 0.001 * truth) << "sites " << i << " and " << j;
  }
}

// --- End to end with our library ------------------------------------------

struct TGeos {
  TGeos() : ctx(GEOS_init_r()) {}
  ~TGeos() { GEOS_finish_r(ctx); }
  GEOSContextHandle_t ctx;
};

std::string Wkt(const TFloatPointArray& ring) {
  std::ostringstream o;
  o.precision(17);
  o << "(";
  for (size_t k = 0; k < ring.size(); ++k) o << (k ? "," : "") << ring[k].x << " " << ring[k].y;
  o << ")";
  return o.str();
}

// The polygons of a result-table record: a clockwise part starts one, a
// counter-clockwise part is a hole of the current one.
std::vector<std::string> PolygonsOf(const TRec& r) {
  std::vector<std::string> polys;
  for (const TFloatPointArray& part : r.Coord) {
    const TFloatPointArrayEx2 ring{part, int32_t(part.size()) - 1};
    if (IsClockwise(ring) || polys.empty())
      polys.push_back("POLYGON (" + Wkt(part));
    else
      polys.back() += "," + Wkt(part);
  }
  for (std::string& p : polys) p += ")";
  return polys;
}

class AlphaShapeGenerated : public TGenNetworkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(AlphaShapeGenerated, ValidPolygonsAroundEveryOrigin) {
  ASSERT_TRUE(AlphaShapeReady()) << "libalphashape64.so beside the test program";
  TNetGenOptions options;
  options.Seed = 17;
  options.Nodes = 900;
  options.Degrees = GetParam();
  Generate(options);
  TIntegerList NL;
  for (int32_t k = 0; k < 3; ++k) NL.Add(1 + (nw.NodeCount() / 3) * k + nw.NodeCount() / 6);
  TCalc c(nw, false);
  const double spacing = 0.1;  // km along links
  const std::unique_ptr<TPolyGeneration> g =
      c.IsoPoly(&NL, nullptr, TCostArray{}, float(spacing), 0, cZeroRect, nullptr, nullptr);
  float maxCost = 0;
  for (int32_t i = 0; i < g->CoordCostSiteList.Count(); ++i)
    if (g->CoordCostSiteList.GetItem(i).Cost < cInfinity) maxCost = std::max(maxCost, g->CoordCostSiteList.GetItem(i).Cost);
  const Steps steps({maxCost / 3, maxCost * 2 / 3, maxCost});
  c.AlphaShape("", gfArray, *g, steps, false);
  const TGISArray& t = c.GISarray();
  ASSERT_EQ(t.RecCount, 3);
  TGeos geos;
  GEOSWKTReader* reader = GEOSWKTReader_create_r(geos.ctx);
  for (int32_t r = 0; r < 3; ++r) {
    SCOPED_TRACE(testing::Message() << "record " << r);
    const std::vector<std::string> polys = PolygonsOf(t.Rec[size_t(r)]);
    ASSERT_FALSE(polys.empty());
    std::vector<bool> covered(g->StartPoints.size(), false);
    for (const std::string& p : polys) {
      GEOSGeometry* geom = GEOSWKTReader_read_r(geos.ctx, reader, p.c_str());
      ASSERT_NE(geom, nullptr);
      char* reason = GEOSisValidReason_r(geos.ctx, geom);
      EXPECT_STREQ(reason, "Valid Geometry");
      GEOSFree_r(geos.ctx, reason);
      for (size_t s = 0; s < g->StartPoints.size(); ++s) {
        GEOSGeometry* pt = GEOSGeom_createPointFromXY_r(geos.ctx, g->StartPoints[s].x, g->StartPoints[s].y);
        if (GEOSCovers_r(geos.ctx, geom, pt) == 1) covered[s] = true;
        GEOSGeom_destroy_r(geos.ctx, pt);
      }
      GEOSGeom_destroy_r(geos.ctx, geom);
    }
    for (size_t s = 0; s < covered.size(); ++s) EXPECT_TRUE(covered[s]) << "start point " << s;
  }
  GEOSWKTReader_destroy_r(geos.ctx, reader);

  // The same layer as a shapefile and as GeoJSON, read back by GDAL.
  for (TGISFormat GF : {gfSHP, gfGeoJSON}) {
    const std::string base = (dir / (GF == gfSHP ? "alpha" : "alphajson")).string();
    c.AlphaShape(base, GF, *g, steps, true);
    TOgrReadOptions o;
    o.FailuresFailTest = false;  // the generated network's CRS is unknown to PROJ
    const TOgrLayer l = ReadOgrLayer(base + (GF == gfSHP ? ".shp" : ".geojson"), o);
    ASSERT_TRUE(l.Opened);
    ASSERT_EQ(l.Features.size(), 3u);
    for (size_t f = 0; f < 3; ++f) {
      EXPECT_EQ(l.Value(f, "sequence"), std::to_string(3 - f));
      EXPECT_NE(l.Features[f].Wkt.find("POLYGON"), std::string::npos);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(MetresAndDegrees, AlphaShapeGenerated, ::testing::Bool());

// The sample city of scripts/sample.sh (in WGS 84) and the same roads
// reprojected by ogr2ogr into UTM metres, each imported: one origin's sites
// of the city, given to both in their own coordinates, make alpha shapes that
// lie on the ground within 25 m of each other, with the same holes and
// areas. Drawn in degrees, east-west gaps at 57.7 degrees north were cut
// more than north-south ones (hundreds of metres off, other holes).
class AlphaShapeSample : public TTempDirTest {
protected:
  std::string Path(const std::string& name) const { return (dir / name).string(); }
  // Imports Input into folder Name and opens it.
  void Import(const std::string& Input, const std::string& Name, TNetwork& Net) {
    std::filesystem::create_directories(Path(Name));
    TImport imp;
    imp.SetDirectory(Path(Name));
    imp.Add(Input);
    imp.Execute();
    Net.SetDirectory(Path(Name) + "/");
    Net.Open(false, false, true, 0);
  }
  // The polygons of Net's alpha shapes of G, one geometry per step (smallest
  // first), in UTM metres as ogr2ogr puts them there from Srs.
  std::vector<std::string> ZonesInMetres(TNetwork& Net, const TPolyGeneration& G, const std::string& Name,
                                         const std::string& Srs) {
    TCalc c(Net, false);
    c.AlphaShape(Path(Name), gfGeoJSON, G, Steps({0.5f, 1.0f, 1.25f, 1.5f}), false);
    std::string out;
    EXPECT_EQ(RunCommand("ogr2ogr -s_srs " + Srs + " -t_srs EPSG:32632 -f GeoJSON '" + Path(Name + "-utm.geojson") +
                             "' '" + Path(Name + ".geojson") + "' 2>&1",
                         &out),
              0)
        << out;
    const TOgrLayer l = ReadOgrLayer(Path(Name + "-utm.geojson"));
    std::vector<std::string> zones;
    for (size_t f = l.Features.size(); f-- > 0;) zones.push_back(l.Features[f].Wkt);
    return zones;
  }
};

TEST_F(AlphaShapeSample, CityInDegreesAsInMetres) {
  ASSERT_TRUE(AlphaShapeReady()) << "libalphashape64.so beside the test program";
  const std::string roads = std::string(KOVRA_SAMPLE_DIR) + "/shp/roads.shp";
  if (!std::filesystem::is_regular_file(roads)) {
    const char* require = std::getenv("KOVRA_REQUIRE_SAMPLE");
    if (require && std::string(require) == "1") FAIL() << "no sample at " << roads;
    GTEST_SKIP() << "no sample at " << roads << "; scripts/sample.sh makes it";
  }
  std::string out;
  ASSERT_EQ(RunCommand("ogr2ogr -t_srs EPSG:32632 '" + Path("utm.shp") + "' '" + roads + "' 2>&1", &out), 0) << out;
  TNetwork degrees, metres;
  Import(roads, "net-deg", degrees);
  Import(Path("utm.shp"), "net-utm", metres);

  // The sites within 1.5 km of the node nearest the middle of the city,
  // every 50 m along the links.
  const TFloatRect& r = degrees.MBR();
  const TFloatPoint mid{(r.xmin + r.xmax) / 2, (r.ymin + r.ymax) / 2};
  int32_t origin = 1;
  for (int32_t n = 1; n <= degrees.NodeCount(); ++n) {
    const TFloatPoint p = degrees.Node2Coordinate_raw(n), q = degrees.Node2Coordinate_raw(origin);
    if (std::hypot((p.x - mid.x) * 0.53, p.y - mid.y) < std::hypot((q.x - mid.x) * 0.53, q.y - mid.y)) origin = n;
  }
  TIntegerList NL;
  NL.Add(origin);
  TCalc c(degrees, false);
  c.SetMaxCost(1.6f);
  const std::unique_ptr<TPolyGeneration> g = c.IsoPolyFast(&NL, nullptr, TCostArray{}, 0.05f, 0, 0, nullptr, nullptr);
  ASSERT_GT(g->CoordCostSiteList.Count(), 3000);

  // The same sites in UTM metres, as PROJ places them.
  std::string places;
  for (const TFloatPoint& p : g->StartPoints) places += FloatToStrDot(p.x) + " " + FloatToStrDot(p.y) + "\n";
  for (int32_t i = 0; i < g->CoordCostSiteList.Count(); ++i) {
    const TFloatPoint& p = g->CoordCostSiteList.GetItem(i).P;
    places += FloatToStrDot(p.x) + " " + FloatToStrDot(p.y) + "\n";
  }
  WriteBytes(Path("sites.txt"), places);
  ASSERT_EQ(RunCommand("gdaltransform -s_srs EPSG:4326 -t_srs EPSG:32632 -output_xy < '" + Path("sites.txt") + "'",
                       &out),
            0);
  std::istringstream placed(out);
  TPolyGeneration inMetres;
  for (size_t i = 0; i < g->StartPoints.size(); ++i) {
    TFloatPoint q;
    placed >> q.x >> q.y;
    inMetres.StartPoints.push_back(q);
  }
  for (int32_t i = 0; i < g->CoordCostSiteList.Count(); ++i) {
    TCoordCostSite site = g->CoordCostSiteList.GetItem(i);
    placed >> site.P.x >> site.P.y;
    inMetres.CoordCostSiteList.Add(site);
  }
  ASSERT_TRUE(placed) << "gdaltransform gave fewer places than sites";

  const std::vector<std::string> a = ZonesInMetres(degrees, *g, "alpha-deg", "EPSG:4326");
  const std::vector<std::string> b = ZonesInMetres(metres, inMetres, "alpha-utm", "EPSG:32632");
  ASSERT_EQ(a.size(), 4u);
  ASSERT_EQ(b.size(), 4u);
  TGeos geos;
  GEOSWKTReader* reader = GEOSWKTReader_create_r(geos.ctx);
  auto holes = [&](const GEOSGeometry* m) {
    int32_t n = 0;
    for (int i = 0; i < GEOSGetNumGeometries_r(geos.ctx, m); ++i)
      n += GEOSGetNumInteriorRings_r(geos.ctx, GEOSGetGeometryN_r(geos.ctx, m, i));
    return n;
  };
  for (size_t k = 0; k < a.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "zone " << k + 1);
    GEOSGeometry* A = GEOSWKTReader_read_r(geos.ctx, reader, a[k].c_str());
    GEOSGeometry* B = GEOSWKTReader_read_r(geos.ctx, reader, b[k].c_str());
    ASSERT_NE(A, nullptr);
    ASSERT_NE(B, nullptr);
    double hausdorff = 0, areaA = 0, areaB = 0;
    GEOSHausdorffDistance_r(geos.ctx, A, B, &hausdorff);
    GEOSArea_r(geos.ctx, A, &areaA);
    GEOSArea_r(geos.ctx, B, &areaB);
    EXPECT_LE(hausdorff, 25);
    EXPECT_NEAR(areaA, areaB, 0.001 * areaB);
    EXPECT_EQ(holes(A), holes(B));
    GEOSGeom_destroy_r(geos.ctx, A);
    GEOSGeom_destroy_r(geos.ctx, B);
  }
  GEOSWKTReader_destroy_r(geos.ctx, reader);
}

}  // namespace
