// Drive-time polygons: the deque hull and its concavity windows on point
// sets, the refused arguments, and the zones over a table of networks and
// settings, judged by GEOS (validity), Boost.Geometry (convex hulls), GDAL
// and shapelib (the files read back).
#include <gtest/gtest.h>
#include <geos_c.h>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/multi_point.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

std::unique_ptr<TConvexList> ListOf(const std::vector<TFloatPoint>& pts) {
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
  for (size_t i = 0; i + 1 < r.size(); ++i) a += (r[i].x - r[0].x) * (r[i + 1].y - r[0].y) - (r[i + 1].x - r[0].x) * (r[i].y - r[0].y);
  return a;
}

// Straight links between grid nodes Spacing apart, from (x0, y0), every
// third one bent by a middle vertex; a link from node (i, j) to its east and
// north neighbour.
void AddGridLinks(TTestNetworkWriter& w, int32_t cols, int32_t rows, double x0, double y0, double spacing) {
  int32_t n = 0;
  for (int32_t j = 0; j < rows; ++j)
    for (int32_t i = 0; i < cols; ++i) {
      const TFloatPoint p{x0 + i * spacing, y0 + j * spacing};
      if (i + 1 < cols) {
        const TFloatPoint q{x0 + (i + 1) * spacing, p.y};
        if (++n % 3 == 0)
          w.AddLink({p, {(p.x + q.x) / 2, p.y + spacing / 5}, q});
        else
          w.AddLink({p, q});
      }
      if (j + 1 < rows) {
        const TFloatPoint q{p.x, y0 + (j + 1) * spacing};
        if (++n % 3 == 0)
          w.AddLink({p, {p.x - spacing / 5, (p.y + q.y) / 2}, q});
        else
          w.AddLink({p, q});
      }
    }
}

// GEOS: "Valid Geometry" or the reason it is not.
class TGeos {
public:
  TGeos() : fCtx(GEOS_init_r()), fReader(GEOSWKTReader_create_r(fCtx)) {}
  ~TGeos() {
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

int32_t IntAttr(const TGISArray& a, int32_t row, int32_t col) { return std::get<int32_t>(a.Rec[size_t(row)].Attr[size_t(col)]); }
double FloatAttr(const TGISArray& a, int32_t row, int32_t col) { return std::get<double>(a.Rec[size_t(row)].Attr[size_t(col)]); }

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
  auto lHolder = ListOf({{0, 0}, {1, 0}, {1, 1}, {2, 0}, {0, 0}, {5e6, 5e6}, {5e6 + 1, 5e6 + 1}, {5e6 + 2, 5e6 + 2}});
  TConvexList& l = *lHolder;
  struct TCase {
    int32_t a, b, c, expected;
  };
  for (const TCase& t : std::vector<TCase>{{0, 1, 2, -1},   // left turn: counter-clockwise
                                           {0, 2, 1, 1},    // right turn: clockwise
                                           {0, 1, 3, 0},    // in line
                                           {0, 1, 4, 0},    // a repeated point
                                           {0, 0, 2, 0},    // an index twice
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

  auto threeHolder = ListOf({{0, 0}, {10, 1}, {3, 7}});

  TConvexList& three = *threeHolder;
  c.DriveTimeHull(three, c.DriveTimeCentre(three), 0.5, rings, 0);
  EXPECT_EQ(three.CountIncluded(), 3);

  for (const double x : {0.0, cPi / 4}) {
    auto sqHolder = ListOf({{0, 0}, {10, 0}, {5, 5}, {10, 10}, {0, 10}});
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
    auto lHolder = ListOf(pts);
    TConvexList& l = *lHolder;
    c.DriveTimeHull(l, c.DriveTimeCentre(l), 0, rings, 0);
    EXPECT_EQ(Included(l), expected) << "trial " << trial;
  }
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
      auto lHolder = ListOf(pts);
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
    auto lHolder = ListOf({{C.x, C.y + d}, {C.x - d, C.y}, {C.x, C.y - d}, {C.x + d, C.y}, {C.x - d, C.y + d}});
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
      if (l.GetItem(i).P.x == C.x && l.GetItem(i).P.y == C.y + d)
        EXPECT_NEAR(l.GetItem(i).dist, degrees ? d * cPi / 180 : d, 1e-12);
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
    EXPECT_EQ(MessageOf([&] { c.DriveTimeSimpleDyn(out, gfMIF, {1, 0.5}, steps, 0, false, false); }),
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
  EXPECT_EQ(MessageOf([&] { c.DriveTimeSimpleDyn(Dir() + "zones", gfMIF, {1, 0.5}, *StepsOf({1}), 0, false, false); }),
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
  static const std::vector<TFixtureNet> v = {
      {"grid", TShape::Grid},     {"random", TShape::Random},   {"peninsula", TShape::Peninsula},
      {"origin", TShape::Origin}, {"degrees", TShape::Degrees}};
  return v;
}

// Steps from a few links up to beyond the whole network (equal rings).
std::unique_ptr<TStepList> TableSteps() { return StepsOf({0.1f, 0.2f, 0.35f, 0.5f, 0.8f, 1.2f, 1.7f, 2.5f, 4.0f}); }

}  // namespace

class DriveTimeTableTest : public DriveTimeTest {
protected:
  // Opens the network of shape in its folder; returns the location the
  // zones grow from.
  TLocation OpenShape(TShape shape, const std::string& folder) {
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
        o.Seed = 7;
        o.Nodes = 750;
        o.Degrees = true;
        o.DeadEnds = 0.3;
        o.Drop = 0.3;
      }
      gen = GenerateNetwork(o);
      gen.Writer.Epsg = o.Degrees ? 4326 : 32633;  // systems GDAL knows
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
  TGeos geos;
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
          const std::string name = f.name + "_" + std::to_string(int(angle)) + (smooth ? "_s" : "") + (doughnut ? "_d" : "");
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
            if (i == 0) EXPECT_EQ(ft.Wkt.find("),("), std::string::npos);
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
