// Drive-time polygons: the deque hull and its concavity windows on point
// sets, the refused arguments, and the zones over a table of networks and
// settings, judged by GEOS (validity), Boost.Geometry (convex hulls), GDAL
// and shapelib (the files read back).
#include <geos_c.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/geometry.hpp>
#include <boost/geometry/geometries/multi_point.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/kovra_functions.h"
#include "foundation/kovra_geometry.h"
#include "giswriter/kovra_giswriter.h"
#include "network/kovra_network.h"
#include "network/support/network_writer.h"
#include "routing/kovra_calc.h"
#include "routing/kovra_convexlist.h"
#include "routing/kovra_steplist.h"
#include "routing/support/netgen.h"
#include "search/kovra_spatialsearch.h"
#include "support/gdal_readback.h"
#include "support/temp_dir_test.h"
#include "support/test_raises.h"

using namespace kovra;
using namespace kovra::testsupport;

namespace {

namespace bg = boost::geometry;
using TBPoint = bg::model::d2::point_xy<double>;

constexpr double cPi = std::numbers::pi;

// Lists are objects with identity: made on the heap.
std::unique_ptr<TStepList> StepsOf(std::initializer_list<float> v) {
  auto s = std::make_unique<TStepList>();
  for (float f : v) s->Add(f);
  return s;
}

std::unique_ptr<TConvexList> ConvexListOf(const std::vector<TFloatPoint>& pts) {
  auto l = std::make_unique<TConvexList>();
  for (const TFloatPoint& p : pts) l->Add({p, 0, 0, false});
  return l;
}

std::set<std::pair<double, double>> Included(const TConvexList& l) {
  std::set<std::pair<double, double>> s;
  for (int32_t i = 0; i < l.Count(); ++i)
    if (l.GetItem(i).incl) s.insert({l.GetItem(i).P.x, l.GetItem(i).P.y});
  return s;
}

// Twice the signed area of a closed ring (counter-clockwise positive).
double SignedArea2(const std::vector<TFloatPoint>& r) {
  double a = 0;
  for (size_t i = 0; i + 1 < r.size(); ++i)
    a += (r[i].x - r[0].x) * (r[i + 1].y - r[0].y) - (r[i + 1].x - r[0].x) * (r[i].y - r[0].y);
  return a;
}

// Straight links between grid nodes Spacing apart, from (x0, y0), with bent
// every third one bent by a middle vertex; a link from node (i, j) to its
// east and north neighbour.
void AddGridLinks(TTestNetworkWriter& w, int32_t cols, int32_t rows, double x0, double y0, double spacing,
                  bool bent = true) {
  int32_t n = 0;
  for (int32_t j = 0; j < rows; ++j)
    for (int32_t i = 0; i < cols; ++i) {
      const TFloatPoint p{x0 + i * spacing, y0 + j * spacing};
      if (i + 1 < cols) {
        const TFloatPoint q{x0 + (i + 1) * spacing, p.y};
        if (++n % 3 == 0 && bent)
          w.AddLink({p, {(p.x + q.x) / 2, p.y + spacing / 5}, q});
        else
          w.AddLink({p, q});
      }
      if (j + 1 < rows) {
        const TFloatPoint q{p.x, y0 + (j + 1) * spacing};
        if (++n % 3 == 0 && bent)
          w.AddLink({p, {p.x - spacing / 5, (p.y + q.y) / 2}, q});
        else
          w.AddLink({p, q});
      }
    }
}

// GEOS: "Valid Geometry" or the reason it is not.
class TDriveTimeGeos {
 public:
  TDriveTimeGeos() : fCtx(GEOS_init_r()), fReader(GEOSWKTReader_create_r(fCtx)) {}
  ~TDriveTimeGeos() {
    GEOSWKTReader_destroy_r(fCtx, fReader);
    GEOS_finish_r(fCtx);
  }
  std::string Validity(const std::string& wkt) const {
    GEOSGeometry* g = GEOSWKTReader_read_r(fCtx, fReader, wkt.c_str());
    if (!g) return "unreadable";
    char* reason = GEOSisValidReason_r(fCtx, g);
    std::string r = reason ? reason : "no answer";
    GEOSFree_r(fCtx, reason);
    GEOSGeom_destroy_r(fCtx, g);
    return r;
  }
  double Area(const std::string& wkt) const {
    GEOSGeometry* g = GEOSWKTReader_read_r(fCtx, fReader, wkt.c_str());
    double a = -1;
    if (g) GEOSArea_r(fCtx, g, &a);
    GEOSGeom_destroy_r(fCtx, g);
    return a;
  }

 private:
  GEOSContextHandle_t fCtx;
  GEOSWKTReader* fReader;
};

// The rings of a gfArray row, one per part.
std::vector<std::vector<TFloatPoint>> Parts(const TGISArray& a, int32_t row) {
  std::vector<std::vector<TFloatPoint>> v;
  for (const TFloatPointArray& p : a.Rec[size_t(row)].Coord) v.emplace_back(p.begin(), p.end());
  return v;
}

int32_t IntAttr(const TGISArray& a, int32_t row, int32_t col) {
  return std::get<int32_t>(a.Rec[size_t(row)].Attr[size_t(col)]);
}
double FloatAttr(const TGISArray& a, int32_t row, int32_t col) {
  return std::get<double>(a.Rec[size_t(row)].Attr[size_t(col)]);
}

class DriveTimeTest : public TTempDirTest {
 protected:
  std::string Dir() const { return dir.string() + "/"; }
  void Open(TTestNetworkWriter& w) {
    if (!w.HasAttributes()) w.SetAttribute(1, 0);  // "attribute.bin" for the attribute words
    w.SpatialIndex = true;
    w.Write(Dir());
    nw.SetDirectory(Dir());
    nw.Open(true, false, true, 0);
  }
  int32_t LinkAt(double x, double y) const {
    for (int32_t l = 1; l <= nw.LinkCount(); ++l) {
      const TFloatPoint a = nw.Node2Coordinate_raw(nw.Fromnodes()[size_t(l)]);
      if (a.x == x && a.y == y) return l;
    }
    return 0;
  }
  TNetwork nw;
};

}  // namespace

// ---------------------------------------------------------------------------
// The hull on point sets

TEST_F(DriveTimeTest, OrientationOfThreePoints) {
  TTestNetworkWriter w;
  w.AddLink({{0, 0}, {1, 0}});
  Open(w);
  TCalc c(nw, false);
  auto lHolder = ConvexListOf({{0, 0}, {1, 0}, {1, 1}, {2, 0}, {0, 0}, {5e6, 5e6}, {5e6 + 1, 5e6 + 1}, {5e6 + 2, 5e6 + 2}});
  TConvexList& l = *lHolder;
  struct TCase {
    int32_t a, b, c, expected;
  };
  for (const TCase& t : std::vector<TCase>{{0, 1, 2, -1},  // left turn: counter-clockwise
                                           {0, 2, 1, 1},   // right turn: clockwise
                                           {0, 1, 3, 0},   // in line
                                           {0, 1, 4, 0},   // a repeated point
                                           {0, 0, 2, 0},   // an index twice
                                           {2, 1, 2, 0},
                                           {5, 6, 7, 0}}) {  // in line far from the origin
    EXPECT_EQ(c.DriveTimeOrientation(l, t.a, t.b, t.c), t.expected) << t.a << t.b << t.c;
  }
}

// Three points are the hull; the four corners of a square with its centre
// give the square, with and without concavity; every point set of
// distinct points gives the vertices of Boost.Geometry's convex hull.
TEST_F(DriveTimeTest, HullOfPointSets) {
  TTestNetworkWriter w;
  w.AddLink({{0, 0}, {1, 0}});
  Open(w);
  TCalc c(nw, false);
  const TFloatPointArrayEx2Array rings(1);

  auto threeHolder = ConvexListOf({{0, 0}, {10, 1}, {3, 7}});

  TConvexList& three = *threeHolder;
  c.DriveTimeHull(three, c.DriveTimeCentre(three), 0.5, rings, 0);
  EXPECT_EQ(three.CountIncluded(), 3);

  for (const double x : {0.0, cPi / 4}) {
    auto sqHolder = ConvexListOf({{0, 0}, {10, 0}, {5, 5}, {10, 10}, {0, 10}});
    TConvexList& sq = *sqHolder;
    const TFloatPoint C = c.DriveTimeCentre(sq);
    EXPECT_EQ(C.x, 5);
    EXPECT_EQ(C.y, 5);
    c.DriveTimeHull(sq, C, x, rings, 0);
    EXPECT_EQ(Included(sq), (std::set<std::pair<double, double>>{{0, 0}, {10, 0}, {10, 10}, {0, 10}})) << x;
    // Sorted counter-clockwise from north: north-west corner first.
    EXPECT_EQ(sq.GetItem(0).P.x, 5);  // the centre itself: angle 0
    EXPECT_EQ(sq.GetItem(1).P.x, 0);
    EXPECT_EQ(sq.GetItem(1).P.y, 10);
  }

  uint64_t s = 99;
  auto next = [&s] {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return double(s >> 11) / double(1ull << 53);
  };
  for (int32_t trial = 0; trial < 40; ++trial) {
    const int32_t n = 4 + trial * 7;
    std::vector<TFloatPoint> pts;
    bg::model::multi_point<TBPoint> mp;
    const double ox = trial % 2 ? 500000 : 0, oy = trial % 2 ? 5000000 : 0;
    for (int32_t i = 0; i < n; ++i) {
      // Discs, squares and thin strips.
      double px = next() * 1000, py = next() * 1000;
      if (trial % 3 == 1) py = py / 50;
      if (trial % 3 == 2) {
        const double r = 500 * std::sqrt(next()), a = 2 * cPi * next();
        px = 500 + r * std::cos(a);
        py = 500 + r * std::sin(a);
      }
      pts.push_back({ox + px, oy + py});
      mp.push_back(TBPoint(ox + px, oy + py));
    }
    bg::model::polygon<TBPoint> hull;
    bg::convex_hull(mp, hull);
    std::set<std::pair<double, double>> expected;
    for (const TBPoint& p : hull.outer()) expected.insert({p.x(), p.y()});
    auto lHolder = ConvexListOf(pts);
    TConvexList& l = *lHolder;
    c.DriveTimeHull(l, c.DriveTimeCentre(l), 0, rings, 0);
    EXPECT_EQ(Included(l), expected) << "trial " << trial;
  }
}

// Points on a small lattice: repeated points, three and more in line, the
// centre itself one of the points. The hull holds every vertex of Boost's
// convex hull and nothing off its boundary.
TEST_F(DriveTimeTest, HullOfLatticePoints) {
  TTestNetworkWriter w;
  w.AddLink({{0, 0}, {1, 0}});
  Open(w);
  TCalc c(nw, false);
  const TFloatPointArrayEx2Array rings(1);
  uint32_t s = 1;
  auto rnd = [&s](int32_t n) {
    s = s * 1103515245u + 12345u;
    return int32_t((s >> 16) % uint32_t(n));
  };
  int32_t tested = 0;
  for (int32_t t = 0; t < 3000; ++t) {
    const int32_t n = 3 + rnd(12), g = 2 + rnd(6);
    std::vector<TFloatPoint> pts;
    bg::model::multi_point<TBPoint> mp;
    for (int32_t i = 0; i < n; ++i) {
      pts.push_back({double(rnd(g)), double(rnd(g))});
      mp.push_back(TBPoint(pts.back().x, pts.back().y));
    }
    bg::model::polygon<TBPoint> hull;
    bg::convex_hull(mp, hull);
    if (bg::area(hull) == 0) continue;
    ++tested;
    auto lHolder = ConvexListOf(pts);
    TConvexList& l = *lHolder;
    c.DriveTimeHull(l, c.DriveTimeCentre(l), 0, rings, 0);
    const std::set<std::pair<double, double>> got = Included(l);
    for (const TBPoint& p : hull.outer()) EXPECT_TRUE(got.count({p.x(), p.y()})) << "trial " << t;
    for (const auto& p : got) EXPECT_EQ(bg::distance(TBPoint(p.first, p.second), hull.outer()), 0) << "trial " << t;
  }
  EXPECT_GT(tested, 2000);
}

// All points equal, or all in one line: the deque never runs out, and the
// hull has no area.
TEST_F(DriveTimeTest, DegeneratePointSets) {
  TTestNetworkWriter w;
  w.AddLink({{0, 0}, {1, 0}});
  Open(w);
  TCalc c(nw, false);
  const TFloatPointArrayEx2Array rings(1);
  const std::vector<std::vector<TFloatPoint>> sets = {
      std::vector<TFloatPoint>(20, TFloatPoint{3, 4}),
      {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {2, 2}, {4, 4}},
      {{0, 0}, {10, 0}, {5, 0}, {0, 0}, {10, 0}, {7, 0}, {3, 0}},
      {{1, 5}, {1, 1}, {1, 9}, {1, 3}, {1, 7}},
  };
  for (const auto& pts : sets) {
    for (const double x : {0.0, 0.5}) {
      auto lHolder = ConvexListOf(pts);
      TConvexList& l = *lHolder;
      c.DriveTimeHull(l, c.DriveTimeCentre(l), x, rings, 0);
      std::vector<TFloatPoint> ring;
      for (int32_t i = 0; i < l.Count(); ++i)
        if (l.GetItem(i).incl) ring.push_back(l.GetItem(i).P);
      ASSERT_GE(ring.size(), 1u);
      ring.push_back(ring[0]);
      EXPECT_EQ(SignedArea2(ring), 0) << pts.size();
    }
  }
}

// Angles run counter-clockwise from north: on a degree network the bearing
// on the sphere, on a planar one the direction in the plane.
TEST_F(DriveTimeTest, AnglesAroundTheCentre) {
  for (const bool degrees : {false, true}) {
    TTestNetworkWriter w;
    w.Unit = degrees ? cuDeg : cuM;
    const double d = degrees ? 0.01 : 100;
    const TFloatPoint C = degrees ? TFloatPoint{12.5, 48.1} : TFloatPoint{500000, 5000000};
    w.AddLink({{C.x, C.y}, {C.x + d, C.y}});
    TNetwork& n = nw;
    std::filesystem::create_directories(Dir() + (degrees ? "deg" : "m"));
    w.SetAttribute(1, 0);
    w.SpatialIndex = true;
    w.Write(Dir() + (degrees ? "deg/" : "m/"));
    n.Close();
    n.SetDirectory(Dir() + (degrees ? "deg/" : "m/"));
    n.Open(true, false, true, 0);
    TCalc c(n, false);
    auto lHolder = ConvexListOf({{C.x, C.y + d}, {C.x - d, C.y}, {C.x, C.y - d}, {C.x + d, C.y}, {C.x - d, C.y + d}});
    TConvexList& l = *lHolder;
    c.DriveTimeHull(l, C, 0, TFloatPointArrayEx2Array(1), 0);
    std::map<std::pair<double, double>, double> angles;
    for (int32_t i = 0; i < l.Count(); ++i) angles[{l.GetItem(i).P.x, l.GetItem(i).P.y}] = l.GetItem(i).angle;
    auto angle = [&](double x, double y) { return angles.at({x, y}); };
    EXPECT_NEAR(angle(C.x, C.y + d), 0, 1e-12) << degrees;
    EXPECT_NEAR(angle(C.x - d, C.y), cPi / 2, 1e-4) << degrees;
    EXPECT_NEAR(angle(C.x, C.y - d), cPi, 1e-12) << degrees;
    EXPECT_NEAR(angle(C.x + d, C.y), 3 * cPi / 2, 1e-4) << degrees;
    // North-west: 45 degrees in the plane; on the sphere at 48 degrees north
    // a degree of longitude is shorter, so the bearing is steeper.
    if (degrees)
      EXPECT_LT(angle(C.x - d, C.y + d), cPi / 4 - 0.1);
    else
      EXPECT_NEAR(angle(C.x - d, C.y + d), cPi / 4, 1e-12);
    // Distances: central angle in radians, or coordinate units.
    for (int32_t i = 0; i < l.Count(); ++i)
      if (l.GetItem(i).P.x == C.x && l.GetItem(i).P.y == C.y + d) {
        EXPECT_NEAR(l.GetItem(i).dist, degrees ? d * cPi / 180 : d, 1e-12);
      }
  }
}

// ---------------------------------------------------------------------------
// The operation

// Every refusal comes before any file exists and before the tree changes
// the labels.
TEST_F(DriveTimeTest, RefusedArguments) {
  TTestNetworkWriter w;
  AddGridLinks(w, 4, 4, 0, 0, 100);
  w.SetAttribute(1, 0);
  w.SpatialIndex = false;
  w.Write(Dir());
  nw.SetDirectory(Dir());
  const auto stepsHolder = StepsOf({0.1f, 0.2f});
  const TStepList& steps = *stepsHolder;
  const TStepList none;
  const std::string out = Dir() + "zones";
  {
    TCalc c(nw, false);
    EXPECT_EQ(MessageOf([&] {
                c.DriveTimeSimpleDyn(out, gfMIF, {1, 0.5}, steps, 0, false, false);
              }),
              "Network is not open");
  }
  nw.Open(true, false, false, 0);
  TCalc c(nw, false);
  c.IsoCost(1);
  const float before = c.NodeCost(2);
  struct TCase {
    std::string name;
    TLocation loc;
    const TStepList* steps;
    double angle;
    std::string message;
  };
  const std::vector<TCase> cases = {
      {"empty steps", {1, 0.5}, &none, 0, "Steps can not be empty"},
      {"negative angle", {1, 0.5}, &steps, -1, "Angle must be in 0 to 45 range"},
      {"angle above 45", {1, 0.5}, &steps, 45.5, "Angle must be in 0 to 45 range"},
      {"angle NaN", {1, 0.5}, &steps, std::nan(""), "Angle must be in 0 to 45 range"},
      {"link 0", {0, 0.5}, &steps, 0, "Link-ID must be >=1: 0"},
      {"percent", {1, 1.5}, &steps, 0, "Percentage must be 0<=percent<=1: 1.50"},
      {"no spatial index", {1, 0.5}, &steps, 10, "Spatial index need to be open"},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(MessageOf([&] { c.DriveTimeSimpleDyn(out, gfMIF, t.loc, *t.steps, t.angle, true, true); }), t.message);
    EXPECT_FALSE(std::filesystem::exists(out + ".mif"));
    EXPECT_EQ(c.NodeCost(2), before);
  }
}

TEST_F(DriveTimeTest, LoopLinksAreRefused) {
  TTestNetworkWriter w;
  AddGridLinks(w, 3, 3, 0, 0, 100);
  w.AddLink({{0, 0}, {50, -50}, {-50, -50}, {0, 0}});
  Open(w);
  TCalc c(nw, false);
  EXPECT_EQ(MessageOf([&] {
              c.DriveTimeSimpleDyn(Dir() + "zones", gfMIF, {1, 0.5}, *StepsOf({1}), 0, false, false);
            }),
            "Loop links are not allowed in the network");
  EXPECT_FALSE(std::filesystem::exists(Dir() + "zones.mif"));
}

namespace {

// The networks of the zone table, each in its own folder.
enum class TShape : uint8_t { Grid, Random, Peninsula, Origin, Degrees };

struct TFixtureNet {
  std::string name;
  TShape shape;
};

const std::vector<TFixtureNet>& FixtureNets() {
  static const std::vector<TFixtureNet> v = {{"grid", TShape::Grid},
                                             {"random", TShape::Random},
                                             {"peninsula", TShape::Peninsula},
                                             {"origin", TShape::Origin},
                                             {"degrees", TShape::Degrees}};
  return v;
}

// Steps from a few links up to beyond the whole network (equal rings).
std::unique_ptr<TStepList> TableSteps() { return StepsOf({0.1f, 0.2f, 0.35f, 0.5f, 0.8f, 1.2f, 1.7f, 2.5f, 4.0f}); }

}  // namespace

class DriveTimeTableTest : public DriveTimeTest {
 protected:
  // Opens the network of shape in its folder; returns the location the
  // zones grow from.
  TLocation OpenShape(TShape shape, const std::string& folder, uint64_t degreeSeed = 7) {
    std::filesystem::create_directories(folder);
    nw.Close();
    if (shape == TShape::Random || shape == TShape::Degrees) {
      TNetGenOptions o;
      o.Seed = 15;
      o.Nodes = 900;
      o.Limits = false;
      if (shape == TShape::Degrees) {
        // Many dead ends and gaps: vertices cut from straight links lie on
        // the hull edges of the next step up to the last bit.
        o.Seed = degreeSeed;
        o.Nodes = int32_t(400 + 50 * degreeSeed);
        o.Degrees = true;
        o.DeadEnds = 0.3;
        o.Drop = 0.3;
      }
      gen = GenerateNetwork(o);
      gen.Writer.Epsg = o.Degrees ? 4326 : 32633;  // systems GDAL knows
      gen.Writer.CoordSys = coordSys;
      gen.Write(folder);
      gen.Open(nw, folder);
    } else {
      TTestNetworkWriter w;
      if (shape == TShape::Grid) AddGridLinks(w, 14, 14, 500000, 5000000, 100);
      if (shape == TShape::Peninsula) {
        // A block with a strip three nodes wide running north from it: the
        // zones of the strip share its long sides.
        AddGridLinks(w, 8, 6, 500000, 5000000, 100);
        AddGridLinks(w, 3, 30, 500200, 5000500, 100);
      }
      if (shape == TShape::Origin) AddGridLinks(w, 13, 13, -600, -600, 100);
      w.SetAttribute(1, 0);
      w.Epsg = 32633;
      w.CoordSys = coordSys;
      w.SpatialIndex = true;
      w.Write(folder);
      nw.SetDirectory(folder);
      nw.Open(true, false, true, 0);
    }
    const TFloatRect m = nw.MBR();
    TSpatialSearch s(nw);
    const double off = shape == TShape::Degrees ? 0 : 0.01;
    const TFloatPoint P = shape == TShape::Peninsula ? TFloatPoint{500330, 5000530}
                                                     : TFloatPoint{(m.xmin + m.xmax) / 2 + (m.xmax - m.xmin) * off,
                                                                   (m.ymin + m.ymax) / 2 + (m.ymax - m.ymin) * off / 2};
    return s.NearestLocationSimple(P);
  }
  TGenNetwork gen;
  TDriveTimeGeos geos;
  std::string coordSys;  // of the next network opened; TAB output needs one
};

// Over the networks, concavity angles, smoothing and doughnut settings:
// every polygon written is valid (GEOS), one record per step that reaches a
// ring, the attributes as the steps give them, plain zones that never
// shrink.
TEST_F(DriveTimeTableTest, ZonesAreValidPolygons) {
  const auto stepsHolder = TableSteps();
  const TStepList& steps = *stepsHolder;
  int32_t runs = 0, differences = 0;
  for (const TFixtureNet& f : FixtureNets()) {
    const std::string folder = Dir() + f.name + "/";
    const TLocation loc = OpenShape(f.shape, folder);
    TCalc c(nw, f.shape == TShape::Random || f.shape == TShape::Peninsula);  // turn mode too
    for (const double angle : {0.0, 10.0, 45.0})
      for (const bool smooth : {false, true})
        for (const bool doughnut : {false, true}) {
          const std::string name =
              f.name + "_" + std::to_string(int(angle)) + (smooth ? "_s" : "") + (doughnut ? "_d" : "");
          SCOPED_TRACE(name);
          c.SetSmoothing(smooth ? 3 : 0, smooth ? 4 : 0, smooth ? 10 : 0);
          c.DriveTimeSimpleDyn(folder + name, gfGeoJSON, loc, steps, angle, doughnut, true);
          ++runs;
          const TOgrLayer layer = ReadOgrLayer(folder + name + ".geojson");
          ASSERT_TRUE(layer.Opened);
          ASSERT_GE(layer.FeatureCount, 5);
          double lastArea = 0;
          int32_t lastSeq = 0;
          for (size_t i = 0; i < layer.Features.size(); ++i) {
            const TOgrFeature& ft = layer.Features[i];
            const int32_t seq = std::stoi(layer.Value(i, "Sequence"));
            EXPECT_GT(seq, lastSeq);
            EXPECT_EQ(std::stof(layer.Value(i, "Cost_end")), steps.GetItem(seq - 1));
            const float start = std::stof(layer.Value(i, "Cost_start"));
            if (doughnut && i > 0 && lastSeq == seq - 1)
              EXPECT_EQ(start, steps.GetItem(seq - 2));
            else
              EXPECT_EQ(start, 0);
            lastSeq = seq;
            if (ft.Wkt.empty()) {
              // An empty band: only where the ring equals the previous one.
              EXPECT_TRUE(doughnut && i > 0) << seq;
              ++differences;
              continue;
            }
            EXPECT_EQ(geos.Validity(ft.Wkt), "Valid Geometry") << seq << " " << ft.Wkt.substr(0, 200);
            // The first record is a plain zone, also with doughnut.
            if (i == 0) {
              EXPECT_EQ(ft.Wkt.find("),("), std::string::npos);
            }
            if (ft.Wkt.rfind("MULTIPOLYGON", 0) == 0) ++differences;
            // Without smoothing a zone never cuts into the one before it.
            if (!doughnut && !smooth) {
              const double a = geos.Area(ft.Wkt);
              EXPECT_GE(a, lastArea * (1 - 1e-12)) << seq;
              lastArea = a;
            }
          }
          // The steps beyond the network reach the same ring.
          EXPECT_EQ(lastSeq, steps.Count());
        }
  }
  EXPECT_EQ(runs, 60);
  // The table reaches the difference path (shared edges, equal rings).
  EXPECT_GT(differences, 0);
}

namespace {

// The rings of a WKT POLYGON or MULTIPOLYGON in their order, each with
// whether it is a hole.
struct TWktRing {
  bool hole = false;
  std::vector<TFloatPoint> pts;
};

std::vector<TWktRing> WktRings(const std::string& wkt) {
  std::vector<TWktRing> v;
  const int ringDepth = wkt.rfind("MULTIPOLYGON", 0) == 0 ? 3 : 2;
  int depth = 0, inPolygon = 0;
  std::string num;
  std::vector<double> vals;
  for (const char ch : wkt) {
    if (ch == '(') {
      ++depth;
      if (depth == ringDepth - 1) inPolygon = 0;
      if (depth == ringDepth) {
        v.push_back({inPolygon++ > 0, {}});
        vals.clear();
      }
    } else if (depth == ringDepth && (ch == ',' || ch == ')' || ch == ' ')) {
      if (!num.empty()) vals.push_back(std::stod(num));
      num.clear();
      if (ch != ' ' && vals.size() >= 2) {
        v.back().pts.push_back({vals[0], vals[1]});
        vals.clear();
      }
      if (ch == ')') --depth;
    } else if (ch == ')') {
      --depth;
    } else if (depth == ringDepth) {
      num += ch;
    }
  }
  return v;
}

// The rings of every shape in shpdump's listing.
std::vector<std::vector<std::vector<TFloatPoint>>> ShpdumpRings(const std::string& out) {
  std::vector<std::vector<std::vector<TFloatPoint>>> shapes;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Shape:", 0) == 0) {
      shapes.emplace_back();
      continue;
    }
    const size_t open = line.find('(');
    // Vertex lines: "(x,y, z) Ring" opens a part, "+ (" marks the later ones.
    const size_t first = line.find_first_not_of(" +");
    if (shapes.empty() || open == std::string::npos || first != open || line.find("Bounds") != std::string::npos)
      continue;
    double x = 0, y = 0;
    std::sscanf(line.c_str() + open, "(%lf,%lf", &x, &y);
    if (line.find("Ring") != std::string::npos) shapes.back().emplace_back();
    shapes.back().back().push_back({x, y});
  }
  return shapes;
}

// The regions of a MIF file: per record its rings and its brush colour.
struct TMifRegion {
  std::vector<std::vector<TFloatPoint>> rings;
  uint32_t brush = 0;
};

std::vector<TMifRegion> MifRegions(const std::string& path) {
  std::ifstream in(path);
  std::vector<TMifRegion> v;
  std::string word;
  while (in >> word) {
    if (word == "Region") {
      int32_t rings = 0;
      in >> rings;
      v.emplace_back();
      for (int32_t r = 0; r < rings; ++r) {
        int32_t n = 0;
        in >> n;
        v.back().rings.emplace_back();
        for (int32_t i = 0; i < n; ++i) {
          TFloatPoint p;
          in >> p.x >> p.y;
          v.back().rings.back().push_back(p);
        }
      }
    } else if (word.rfind("Brush(", 0) == 0 && !v.empty()) {
      int32_t pattern = 0;
      uint32_t fg = 0, bg = 0;
      std::sscanf(word.c_str(), "Brush(%d,%u,%u)", &pattern, &fg, &bg);
      v.back().brush = fg;
    }
  }
  return v;
}

}  // namespace

// One layer in three formats: shapefile rings take the format's orientation
// (outer clockwise, holes counter-clockwise: shpdump finds nothing to rewind
// and GDAL reads one polygon per record), MIF and GeoJSON keep the zones'
// (outer counter-clockwise, holes clockwise); every record carries its
// band's brush.
TEST_F(DriveTimeTableTest, RingOrientationByFormat) {
  for (const TShape shape : {TShape::Random, TShape::Degrees}) {
    // The degree network has an outer ring whose lowest vertex has a
    // neighbour in line with it: only its signed area tells its orientation.
    const bool random = shape == TShape::Random;
    const std::string folder = Dir() + (random ? "random/" : "degrees/");
    const TLocation loc = OpenShape(shape, folder, 10);
    const auto steps = TableSteps();
    TCalc c(nw, !random);
    c.SetSmoothing(random ? 3 : 0, random ? 4 : 0, random ? 10 : 0);
    const double angle = random ? 10 : 20;
    for (const bool doughnut : {false, true}) {
      SCOPED_TRACE(doughnut);
      const std::string base = folder + (doughnut ? "d" : "z");
      for (const TGISFormat GF : {gfSHP, gfMIF, gfGeoJSON})
        c.DriveTimeSimpleDyn(base, GF, loc, *steps, angle, doughnut, true);
      const TOgrLayer json = ReadOgrLayer(base + ".geojson");
      const TOgrLayer shp = ReadOgrLayer(base + ".shp");
      ASSERT_EQ(shp.FeatureCount, json.FeatureCount);
      ASSERT_GE(json.FeatureCount, 5);
      EXPECT_EQ(shp.GeometryType, "Polygon");
      std::string dump;
      ASSERT_EQ(RunCommand("shpdump -validate " + base + ".shp", &dump), 0);
      EXPECT_EQ(dump.find("wrong"), std::string::npos);
      EXPECT_NE(dump.find("\n0 object has invalid ring orderings."), std::string::npos);
      const auto shapes = ShpdumpRings(dump);
      const std::vector<TMifRegion> mif = MifRegions(base + ".mif");
      ASSERT_EQ(shapes.size(), json.Features.size());
      ASSERT_EQ(mif.size(), json.Features.size());
      int32_t holes = 0;
      for (size_t i = 0; i < json.Features.size(); ++i) {
        const std::vector<TWktRing> rings = WktRings(json.Features[i].Wkt);
        ASSERT_EQ(shapes[i].size(), rings.size()) << i;
        ASSERT_EQ(mif[i].rings.size(), rings.size()) << i;
        // MIF writes colours as 0xRRGGBB.
        const uint32_t band = GetBandColor(std::stoi(json.Value(i, "Sequence")) - 1);
        EXPECT_EQ(mif[i].brush, (band & 0xFF) << 16 | (band & 0xFF00) | (band >> 16 & 0xFF)) << i;
        for (size_t j = 0; j < rings.size(); ++j) {
          holes += rings[j].hole;
          const double want = rings[j].hole ? -1 : 1;  // counter-clockwise outer rings
          EXPECT_GT(SignedArea2(rings[j].pts) * want, 0) << i << " " << j;
          EXPECT_GT(SignedArea2(mif[i].rings[j]) * want, 0) << i << " " << j;
          EXPECT_LT(SignedArea2(shapes[i][j]) * want, 0) << i << " " << j;
        }
        // GDAL sees in the shapefile the polygons the GeoJSON holds.
        EXPECT_EQ(geos.Validity(shp.Features[i].Wkt), "Valid Geometry");
        EXPECT_NEAR(geos.Area(shp.Features[i].Wkt), geos.Area(json.Features[i].Wkt),
                    1e-9 * geos.Area(json.Features[i].Wkt));
      }
      EXPECT_EQ(holes > 0, doughnut);
    }
  }
}

// The other region formats carry the same records: GDAL reads from each as
// many features as from the GeoJSON, with the same attributes, and every
// polygon it reads is valid with the area the GeoJSON gives (the TAB grid
// rounds coordinates: within a thousandth of the area of the small
// zones on the degree network).
TEST_F(DriveTimeTableTest, ZonesInEveryRegionFormat) {
  struct TCase {
    TGISFormat GF;
    std::string ext;
    TOgrReadOptions read;
  };
  TOgrReadOptions gml;
  gml.AllowedDrivers = {"GML"};
  TOgrReadOptions tab;
  tab.AllowedDrivers = {"MapInfo File"};
  const std::vector<TCase> cases = {{gfMIF8, ".mif", {}},
                                    {gfMITAB, ".tab", tab},
                                    {gfGML2, ".xml", gml},
                                    {gfKML2, ".kml", {}},
                                    {gfSHP, ".shp", {}}};
  for (const TShape shape : {TShape::Peninsula, TShape::Degrees}) {
    const std::string folder = Dir() + (shape == TShape::Degrees ? "degrees/" : "peninsula/");
    coordSys = shape == TShape::Degrees ? "CoordSys Earth Projection 1, 104"
                                        : "CoordSys Earth Projection 8, 104, \"m\", 15, 0, 0.9996, 500000, 0";
    const TLocation loc = OpenShape(shape, folder);
    const auto steps = TableSteps();
    TCalc c(nw, false);
    c.SetSmoothing(3, 4, 10);
    const std::string base = folder + "all";
    c.DriveTimeSimpleDyn(base, gfGeoJSON, loc, *steps, 10, true, true);
    const TOgrLayer json = ReadOgrLayer(base + ".geojson");
    ASSERT_GE(json.FeatureCount, 5);
    for (const TCase& k : cases) {
      SCOPED_TRACE(k.ext + " " + folder);
      c.DriveTimeSimpleDyn(base, k.GF, loc, *steps, 10, true, true);
      const TOgrLayer layer = ReadOgrLayer(base + k.ext, k.read);
      ASSERT_EQ(layer.FeatureCount, json.FeatureCount);
      for (size_t i = 0; i < layer.Features.size(); ++i) {
        for (const char* field : {"Sequence", "Cost_start", "Cost_end"})
          // GDAL reads the byte-order mark of a UTF-8 .mid into the first
          // value; KML holds the attributes in the placemark's description.
          if (k.GF != gfKML2 && !(k.GF == gfMIF8 && i == 0 && field[0] == 'S')) {
            EXPECT_EQ(std::strtof(layer.Value(i, field).c_str(), nullptr), std::stof(json.Value(i, field)))
                << i << " " << field << " " << layer.Value(i, field);
          }
        const std::string& wkt = layer.Features[i].Wkt;
        if (json.Features[i].Wkt.empty()) {
          // An empty band: a record without a polygon.
          EXPECT_EQ(geos.Area(wkt.empty() ? "POLYGON EMPTY" : wkt), 0) << i;
          continue;
        }
        EXPECT_EQ(geos.Validity(wkt), "Valid Geometry") << i << " " << wkt.substr(0, 200);
        // KML holds longitude and latitude: the metre network's zones are
        // converted to them, so their area is in other units.
        if (k.GF == gfKML2 && shape != TShape::Degrees) continue;
        const double want = geos.Area(json.Features[i].Wkt);
        EXPECT_NEAR(geos.Area(wkt), want, (k.GF == gfMITAB ? 1e-3 : 1e-9) * want) << i;
      }
    }
  }
}

// Where nested zones run along each other within rounding, the band between
// them came out of the difference with a spike a few nanometres wide: valid
// in doubles, self-intersecting in the 15 digits GeoJSON keeps. Five passes
// at a third with deviation 15 on this network made one.
TEST_F(DriveTimeTableTest, BandsAlongThePreviousRingStayValid) {
  TNetGenOptions o;
  o.Seed = 11;
  o.Nodes = 1007;
  o.Limits = false;
  gen = GenerateNetwork(o);
  gen.Writer.Epsg = 32633;
  gen.Write(Dir());
  gen.Open(nw, Dir());
  const TFloatRect m = nw.MBR();
  TSpatialSearch search(nw);
  const TLocation loc =
      search.NearestLocationSimple({(m.xmin + m.xmax) / 2 + (m.xmax - m.xmin) * 0.1, (m.ymin + m.ymax) / 2});
  const auto steps = StepsOf({0.05f, 0.1f, 0.2f, 0.3f, 0.45f, 0.6f, 0.8f, 1.0f, 1.3f, 1.7f, 2.2f, 3.0f});
  TCalc c(nw, false);
  c.SetSmoothing(5, 3, 15);
  for (const double angle : {0.0, 10.0}) {
    SCOPED_TRACE(angle);
    c.DriveTimeSimpleDyn(Dir() + "bands", gfGeoJSON, loc, *steps, angle, true, true);
    const TOgrLayer layer = ReadOgrLayer(Dir() + "bands.geojson");
    ASSERT_EQ(layer.FeatureCount, steps->Count());
    for (size_t i = 0; i < layer.Features.size(); ++i)
      if (!layer.Features[i].Wkt.empty()) {
        EXPECT_EQ(geos.Validity(layer.Features[i].Wkt), "Valid Geometry") << i;
      }
  }
}

// The centre is fixed by the first step of 3 or more points, also where it
// is the origin of the coordinates: the zones of a network and of the same
// network shifted (by whole units, so every difference stays exact) are the
// same zones shifted. Here the later steps reach far more to the east than
// to the west, so a centre taken again from them would move.
TEST_F(DriveTimeTest, CentreFixedByTheFirstStep) {
  std::vector<std::vector<std::vector<TFloatPoint>>> zones;
  const double shifts[][2] = {{0, 0}, {4096, 8192}};
  for (const auto& shift : shifts) {
    const std::string folder = Dir() + std::to_string(int(shift[0])) + "/";
    std::filesystem::create_directories(folder);
    // A jittered grid in whole metres, links left out here and there; the
    // node at (0, 0) and its four neighbours lie exactly on the grid.
    TTestNetworkWriter w;
    uint32_t seed = 5;
    auto rnd = [&seed](int32_t n) {
      seed = seed * 1103515245u + 12345u;
      return int32_t((seed >> 16) % uint32_t(n));
    };
    std::map<std::pair<int32_t, int32_t>, TFloatPoint> at;
    for (int32_t j = -3; j <= 3; ++j)
      for (int32_t i = -3; i <= 15; ++i) {
        const bool cross = std::abs(i) + std::abs(j) <= 1;
        at[{i, j}] = {shift[0] + i * 100 + (cross ? 0 : rnd(71) - 35), shift[1] + j * 100 + (cross ? 0 : rnd(71) - 35)};
      }
    for (int32_t j = -3; j <= 3; ++j)
      for (int32_t i = -3; i <= 15; ++i) {
        const bool keep = std::abs(i) + std::abs(j) <= 1;
        if (i < 15 && (keep || rnd(100) >= 20)) w.AddLink({at[{i, j}], at[{i + 1, j}]});
        if (j < 3 && (keep || rnd(100) >= 20)) w.AddLink({at[{i, j}], at[{i, j + 1}]});
      }
    w.SetAttribute(1, 0);
    w.SpatialIndex = true;
    w.Write(folder);
    nw.Close();
    nw.SetDirectory(folder);
    nw.Open(true, false, true, 0);
    // At the node at (0, 0) before the shift: the first step reaches it
    // alone, the second its four neighbours, around it.
    const int32_t L = LinkAt(shift[0], shift[1]);
    ASSERT_NE(L, 0);
    TCalc c(nw, false);
    c.DriveTimeSimpleDyn("", gfArray, {L, 0}, *StepsOf({0.05f, 0.1f, 0.45f, 0.9f, 1.4f}), 30, false, false);
    const TGISArray& a = c.GISarray();
    ASSERT_EQ(a.RecCount, 4);
    EXPECT_EQ(IntAttr(a, 0, 0), 2);
    std::vector<std::vector<TFloatPoint>> rings;
    for (int32_t r = 0; r < a.RecCount; ++r) {
      std::vector<TFloatPoint> ring = Parts(a, r).at(0);
      for (TFloatPoint& p : ring) p = {p.x - shift[0], p.y - shift[1]};
      rings.push_back(ring);
    }
    zones.push_back(rings);
  }
  for (size_t r = 0; r < zones[0].size(); ++r) {
    ASSERT_EQ(zones[0][r].size(), zones[1][r].size()) << r;
    for (size_t i = 0; i < zones[0][r].size(); ++i) {
      EXPECT_EQ(zones[0][r][i].x, zones[1][r][i].x) << r << " " << i;
      EXPECT_EQ(zones[0][r][i].y, zones[1][r][i].y) << r << " " << i;
    }
  }
}

// IncludeLinks: a one-way link leaving the reached area adds its vertices up
// to the fraction (s - c1) / costFT; one pointing into it from an unreached
// node adds none; a two-way link reached from both ends adds its whole
// polyline, the location's own link the part reached on either side.
TEST_F(DriveTimeTest, IncludeLinksAddsTheReachedParts) {
  TTestNetworkWriter w;
  w.AddLink({{0, 0}, {100, 0}});  // the location's link
  w.AddLink({{0, 0}, {0, 100}});
  w.AddLink({{100, 0}, {100, 100}});
  w.AddLink({{0, 100}, {100, 100}});
  TFloatPointArray east{{100, 0}};
  for (int32_t x = 200; x <= 1100; x += 100) east.push_back({double(x), 0});
  const int32_t E = w.AddLink(east, cAttrOnewayFromTo);
  const int32_t W = w.AddLink({{-1000, 0}, {-900, 10}, {-500, 10}, {0, 0}}, cAttrOnewayFromTo);
  Open(w);
  ASSERT_EQ(nw.OneWayCode(E), 1);
  ASSERT_EQ(nw.OneWayCode(W), 1);
  TCalc c(nw, false);
  for (const bool links : {false, true}) {
    // s = 0.55 km: the from-node of E costs 0.05, so K = 0.5 of its 1 km.
    c.DriveTimeSimpleDyn("", gfArray, {1, 0.5}, *StepsOf({0.55f}), 0, false, links);
    const TGISArray& a = c.GISarray();
    ASSERT_EQ(a.RecCount, 1);
    const std::vector<TFloatPoint> ring = Parts(a, 0).at(0);
    double xmin = 1e9, xmax = -1e9;
    for (const TFloatPoint& p : ring) {
      xmin = std::min(xmin, p.x);
      xmax = std::max(xmax, p.x);
    }
    EXPECT_EQ(xmin, 0) << links;
    EXPECT_NEAR(xmax, links ? 600 : 100, 1e-4) << links;
  }
  // Against its direction E adds nothing: from a location beyond its end
  // only the link's own reach on both sides counts.
  c.DriveTimeSimpleDyn("", gfArray, {E, 0.95}, *StepsOf({0.3f}), 0, false, true);
  EXPECT_EQ(c.GISarray().RecCount, 0);
}

// A step of fewer than 3 points, or whose points lie in one line, gives no
// record; when no step gives one there is no file. A thin triangle that
// smoothing thins to fewer than 4 points counts as empty too, and the
// doughnut after it is a plain zone.
TEST_F(DriveTimeTest, StepsWithoutAreaWriteNothing) {
  TTestNetworkWriter w;
  // A straight road along a diagonal, and apart from it a thin triangle
  // with a fourth node farther away.
  w.AddLink({{0, 0}, {100, 100}});
  w.AddLink({{100, 100}, {200, 200}});
  w.AddLink({{200, 200}, {300, 300}});
  w.AddLink({{300, 300}, {400, 400}});
  const TFloatPoint T1{5000, 2000}, F{4999, 1000}, T2{5001, 0};
  w.AddLink({T1, F});  // link 5
  w.AddLink({F, T2});
  w.AddLink({T2, T1});
  w.AddLink({F, {3500, 1000}});
  Open(w);
  TCalc c(nw, false);
  const std::string out = Dir() + "line";
  // The road alone: 2, then 5 points in line.
  for (const bool links : {false, true})
    for (const TGISFormat GF : {gfMIF, gfSHP, gfGeoJSON}) {
      c.DriveTimeSimpleDyn(out, GF, {2, 0.5}, *StepsOf({0.1f, 0.3f}), 0, true, links);
      SCOPED_TRACE(std::to_string(links) + " " + std::to_string(int(GF)));
      EXPECT_FALSE(std::filesystem::exists(out + ".mif"));
      EXPECT_FALSE(std::filesystem::exists(out + ".shp"));
      EXPECT_FALSE(std::filesystem::exists(out + ".geojson"));
    }
  c.DriveTimeSimpleDyn("", gfArray, {2, 0.5}, *StepsOf({0.1f, 0.3f}), 45, true, true);
  EXPECT_EQ(c.GISarray().RecCount, 0);

  // The triangle: its corner at F turns by a tenth of a degree. Cut once
  // and thinned it keeps one point near each tip, its first point twice.
  const TLocation atTriangle{5, 0};
  const auto steps = StepsOf({2.1f, 3.0f});
  c.DriveTimeSimpleDyn("", gfArray, atTriangle, *steps, 0, true, false);
  ASSERT_EQ(c.GISarray().RecCount, 2);
  EXPECT_EQ(Parts(c.GISarray(), 0).at(0).size(), 4u);  // the triangle, unsmoothed
  // The band around it: the triangle shares the edge T2-T1 with the ring
  // around, so the band is one ring.
  EXPECT_EQ(Parts(c.GISarray(), 1).size(), 1u);
  c.SetSmoothing(1, 3, 15);
  c.DriveTimeSimpleDyn(out, gfMIF, atTriangle, *steps, 0, true, false);
  const TOgrLayer layer = ReadOgrLayer(out + ".mif");
  ASSERT_EQ(layer.FeatureCount, 1);
  EXPECT_EQ(layer.Value(0, "Sequence"), "2");
  EXPECT_EQ(std::stod(layer.Value(0, "Cost_start")), 0);
  EXPECT_EQ(layer.Features[0].Wkt.find("),("), std::string::npos);
}

// gfArray leaves the rows in the calculator's table, gfGeoJSON the text in
// its GeoJSON; the attributes are the step's number and its band.
TEST_F(DriveTimeTest, ArrayAndGeoJSONText) {
  TTestNetworkWriter w;
  AddGridLinks(w, 6, 6, 0, 0, 100);
  Open(w);
  TCalc c(nw, false);
  const auto steps = StepsOf({0.2f, 0.4f, 2.5f});
  c.DriveTimeSimpleDyn("", gfArray, {LinkAt(200, 200), 0.5}, *steps, 0, true, false);
  const TGISArray& a = c.GISarray();
  ASSERT_EQ(a.RecCount, 3);
  EXPECT_EQ(a.OT, otRegion);
  ASSERT_EQ(a.Field.size(), 3u);
  EXPECT_EQ(a.Field[0].Name, "Sequence");
  EXPECT_EQ(a.Field[1].Name, "Cost_start");
  EXPECT_EQ(a.Field[2].Name, "Cost_end");
  for (int32_t r = 0; r < 3; ++r) {
    EXPECT_EQ(IntAttr(a, r, 0), r + 1);
    // The steps as written: the Single value in 15 digits.
    EXPECT_EQ(FloatAttr(a, r, 1), r == 0 ? 0.0 : std::stod(FloatToStrDot(steps->GetItem(r - 1))));
    EXPECT_EQ(FloatAttr(a, r, 2), std::stod(FloatToStrDot(steps->GetItem(r))));
    if (r == 0) {
      EXPECT_EQ(Parts(a, r).size(), 1u);
    }
  }
  c.DriveTimeSimpleDyn("", gfGeoJSON, {LinkAt(200, 200), 0.5}, *steps, 0, false, false);
  EXPECT_EQ(c.GeoJSON().rfind("{\"type\":\"FeatureCollection\"", 0), 0u);
  EXPECT_NE(c.GeoJSON().find("\"Cost_end\":2.5"), std::string::npos);
  EXPECT_EQ(a.RecCount, 3);  // the table of the earlier call stays
}

// A positive angle admits points inside the hull, never one whose edges to
// its neighbours on the ring meet the ring of the step before (without
// smoothing, which may move a ring afterwards).
TEST_F(DriveTimeTableTest, ConcavityKeepsOffThePreviousRing) {
  const auto steps = TableSteps();
  int32_t concave = 0;
  for (const TFixtureNet& f : FixtureNets()) {
    const std::string folder = Dir() + f.name + "/";
    const TLocation loc = OpenShape(f.shape, folder);
    TCalc c(nw, false);
    c.DriveTimeSimpleDyn("", gfArray, loc, *steps, 0, false, true);
    std::map<int32_t, std::set<std::pair<double, double>>> hull;
    for (int32_t r = 0; r < c.GISarray().RecCount; ++r) {
      const int32_t seq = IntAttr(c.GISarray(), r, 0);
      const auto parts = Parts(c.GISarray(), r);
      for (const TFloatPoint& p : parts.at(0)) hull[seq].insert({p.x, p.y});
      // The convex zone holds every node the step reaches.
      bg::model::polygon<TBPoint, false> zone;
      for (const TFloatPoint& p : parts.at(0)) zone.outer().push_back(TBPoint(p.x, p.y));
      for (int32_t n = 1; n <= nw.NodeCount(); ++n) {
        if (!(c.NodeCost(n) <= steps->GetItem(seq - 1))) continue;
        const TFloatPoint p = nw.Node2Coordinate_raw(n);
        EXPECT_TRUE(bg::covered_by(TBPoint(p.x, p.y), zone)) << f.name << " " << seq << " node " << n;
      }
    }
    for (const double angle : {10.0, 45.0}) {
      SCOPED_TRACE(f.name + " " + std::to_string(angle));
      c.DriveTimeSimpleDyn("", gfArray, loc, *steps, angle, false, true);
      const TGISArray& a = c.GISarray();
      for (int32_t r = 1; r < a.RecCount; ++r) {
        const int32_t seq = IntAttr(a, r, 0);
        if (IntAttr(a, r - 1, 0) != seq - 1) continue;
        TFloatPointArrayEx2 prev;
        prev.Pnt = Parts(a, r - 1).at(0);
        prev.Last = int32_t(prev.Pnt.size()) - 1;
        const std::vector<TFloatPoint> ring = Parts(a, r).at(0);
        for (size_t i = 0; i + 1 < ring.size(); ++i) {
          const bool in = !hull[seq].count({ring[i].x, ring[i].y});
          concave += in;
          if (in || !hull[seq].count({ring[i + 1].x, ring[i + 1].y})) {
            EXPECT_FALSE(SegmentCrossesPolyline(ring[i], ring[i + 1], prev)) << seq << " " << i;
          }
        }
      }
    }
  }
  EXPECT_GT(concave, 20);
}

// A link of cost 0 makes the lower-bound factor of the cost criterion 0: no
// crow-fly radius bounds the candidates, and every node and link is one. A
// cost-0 link whose from-node costs exactly the step counts as wholly
// reached: its vertices come in, no fraction 0 / 0 reaches a section.
TEST_F(DriveTimeTest, ZeroCostLinks) {
  TTestNetworkWriter w;
  w.AddLink({{0, 0}, {100, 0}});                    // 1: the location's link
  w.AddLink({{100, 0}, {200, 0}});                  // 2
  w.AddLink({{200, 0}, {250, 400}, {300, 0}});      // 3: cost 0
  w.AddLink({{100, 0}, {100, 100}});                // 4
  w.AddLink({{300, 0}, {5000, 0}});                 // 5: far away
  Open(w);
  nw.CreateArrayCost(1);
  const float costs[] = {0, 1, 1, 0, 1, 50};
  for (int32_t l = 1; l <= 5; ++l) nw.SetCost_raw(0, l, costs[l]);
  nw.UpdateAlphas();
  ASSERT_EQ(nw.CostAlpha(), 0);
  TCalc c(nw, false);
  c.SetCheapest(false);
  for (const bool links : {false, true}) {
    c.DriveTimeSimpleDyn("", gfArray, {1, 0}, *StepsOf({2, 60}), 0, false, links);
    const TGISArray& a = c.GISarray();
    ASSERT_EQ(a.RecCount, 2) << links;
    std::set<std::pair<double, double>> pts;
    for (int32_t r = 0; r < 2; ++r) {
      const auto parts = Parts(a, r);
      for (const TFloatPoint& p : parts.at(0)) {
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
        if (r == 0) pts.insert({p.x, p.y});
      }
    }
    EXPECT_EQ(pts.count({250, 400}), links ? 1u : 0u);
    // The node 4.7 km away, reached within 60, is on the second ring.
    bool farNode = false;
    const auto second = Parts(a, 1);
    for (const TFloatPoint& p : second.at(0)) farNode |= p.x == 5000;
    EXPECT_TRUE(farNode);
  }
}
