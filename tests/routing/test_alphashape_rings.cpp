// The pieces of the alpha shapes on edges and rings given by hand: chaining,
// nesting, polygons, islands, orientation, and the checks of what the
// library returns (through the scripted stand-in).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "alphashape_fixture.h"
#include "foundation/kovra_geometry.h"
#include "routing/kovra_alphashape.h"
#include "routing/kovra_calc_alphashape.h"
#include "support/test_raises.h"

namespace kovra {
namespace {

using testsupport::MessageOf;
using testsupport::TScriptedAlphaShape;

// A TPairList of the edges given (lists are not copied, so it is held here).
struct Pairs {
  explicit Pairs(const std::vector<TPair>& v) {
    for (const TPair& p : v) l.Add(p.i, p.j);
  }
  operator const TPairList&() const { return l; }
  TPairList l;
};

TFloatPointArrayEx2 Ring(const std::vector<TFloatPoint>& pts) {
  TFloatPointArrayEx2 r;
  r.Pnt = pts;
  r.Pnt.push_back(pts.front());
  r.Last = int32_t(r.Pnt.size()) - 1;
  return r;
}

// A square ring, counter-clockwise unless cw.
TFloatPointArrayEx2 Square(double x0, double y0, double x1, double y1, bool cw = false) {
  if (cw) return Ring({{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}});
  return Ring({{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}});
}

TEST(AlphaShapeRings, ChainingTakesTheLowestEdgeLeftAtTheRingsEnd) {
  struct Row {
    const char* what;
    std::vector<TPair> edges;
    int32_t n;
    std::vector<TIntegerArray> rings;
  };
  const Row rows[] = {
      {"edges out of order, either direction", {{0, 1}, {3, 2}, {1, 2}, {0, 3}}, 4, {{0, 1, 2, 3, 0}}},
      {"two rings in order of completion",
       {{5, 6}, {0, 1}, {6, 7}, {1, 2}, {7, 5}, {2, 0}},
       8,
       {{5, 6, 7, 5}, {0, 1, 2, 0}}},
      // At index 2 the edges 2-3, 4-2 and 2-0 are left: the lowest, 2-3,
      // goes on, so the ring passes 2 twice before it closes at 0.
      {"pinch: lowest edge first",
       {{0, 1}, {1, 2}, {2, 3}, {3, 4}, {4, 2}, {2, 0}},
       5,
       {{0, 1, 2, 3, 4, 2, 0}}},
      {"back and forth: 3 indices, dropped", {{0, 1}, {1, 0}, {2, 3}, {3, 4}, {4, 2}}, 5, {{2, 3, 4, 2}}},
      {"open chain dropped, the rest chained", {{0, 1}, {1, 2}, {3, 4}, {4, 5}, {5, 3}}, 6, {{3, 4, 5, 3}}},
      {"a ring that never returns to its start", {{0, 1}, {1, 2}, {2, 3}, {3, 1}}, 4, {}},
      {"a loop edge", {{2, 2}, {0, 1}, {1, 3}, {3, 0}}, 4, {{0, 1, 3, 0}}},
      {"nothing", {}, 0, {}},
  };
  for (const Row& row : rows) EXPECT_EQ(AlphaShapeChainRings(Pairs(row.edges), row.n), row.rings) << row.what;
}

TEST(AlphaShapeRings, DepthDecidesHolesAndTheirPolygon) {
  // Outer A contains hole B, which contains island C, which contains hole D;
  // given in the order C, A, B, D. Ring order decides nothing: C keeps D,
  // A keeps B.
  const TFloatPointArrayEx2Array rings = {Square(20, 20, 80, 80), Square(0, 0, 100, 100), Square(10, 10, 90, 90, true),
                                          Square(30, 30, 70, 70, true)};
  TIntegerArray depth, container;
  AlphaShapeNesting(rings, depth, container);
  EXPECT_EQ(depth, (TIntegerArray{2, 0, 1, 3}));
  EXPECT_EQ(container, (TIntegerArray{-1, -1, 1, 0}));
  EXPECT_EQ(AlphaShapePolygons(depth, container), (std::vector<TIntegerArray>{{0, 3}, {1, 2}}));

  // A ring inside a hole inside an outer ring is a polygon of its own; the
  // holes follow their outer ring in ring order.
  const TFloatPointArrayEx2Array nested = {Square(0, 0, 100, 100), Square(40, 40, 60, 60), Square(10, 10, 90, 90, true),
                                           Square(92, 92, 95, 95, true), Square(1, 1, 5, 5, true)};
  AlphaShapeNesting(nested, depth, container);
  EXPECT_EQ(depth, (TIntegerArray{0, 2, 1, 1, 1}));
  EXPECT_EQ(AlphaShapePolygons(depth, container), (std::vector<TIntegerArray>{{0, 2, 3, 4}, {1}}));
}

TEST(AlphaShapeRings, NestingIsTestedOffTheOtherRing) {
  // Holes whose first point lies on the outer ring: at a shared vertex, on
  // the right edge (where the even-odd rule says outside) and on the top
  // edge. Each is still a hole of the square.
  const TFloatPointArrayEx2 outer = Ring({{0, 0}, {5, 0}, {10, 0}, {10, 10}, {0, 10}});
  const std::vector<TFloatPointArrayEx2> holes = {
      Ring({{5, 0}, {3, 5}, {7, 5}}),
      Ring({{10, 5}, {6, 3}, {6, 7}}),
      Ring({{5, 10}, {7, 6}, {3, 6}}),
  };
  for (size_t k = 0; k < holes.size(); ++k) {
    TIntegerArray depth, container;
    AlphaShapeNesting({outer, holes[k]}, depth, container);
    EXPECT_EQ(depth, (TIntegerArray{0, 1})) << k;
    EXPECT_EQ(container, (TIntegerArray{-1, 0})) << k;
  }
  // Every vertex on the other ring: the midpoint of the first edge decides.
  // A triangle with its corners on three sides of the square lies inside it;
  // two squares sharing a side lie outside each other.
  TIntegerArray depth, container;
  AlphaShapeNesting({Square(0, 0, 10, 10), Ring({{0, 5}, {5, 0}, {10, 5}})}, depth, container);
  EXPECT_EQ(depth, (TIntegerArray{0, 1}));
  AlphaShapeNesting({Square(0, 0, 10, 10), Square(10, 0, 20, 10)}, depth, container);
  EXPECT_EQ(depth, (TIntegerArray{0, 0}));
  // Two outer rings touching at a vertex lie outside each other.
  AlphaShapeNesting({Ring({{0, 0}, {2, 0}, {1, 1}}), Ring({{1, 1}, {2, 2}, {0, 2}})}, depth, container);
  EXPECT_EQ(depth, (TIntegerArray{0, 0}));
}

TEST(AlphaShapeRings, HoleWithoutContainerOneLevelUpIsDropped) {
  // Ring 0 is a U; ring 1 crosses its notch but starts inside it, so it
  // counts as a hole of ring 0. Ring 2 lies in ring 1 and in the notch: in
  // ring 1 only, depth 1, but the ring that holds it has depth 1 too. It is
  // left out of every polygon.
  const TFloatPointArrayEx2Array rings = {
      Ring({{0, 0}, {30, 0}, {30, 30}, {20, 30}, {20, 10}, {10, 10}, {10, 30}, {0, 30}}),
      Square(2, 2, 28, 25, true), Square(12, 15, 18, 20, true)};
  TIntegerArray depth, container;
  AlphaShapeNesting(rings, depth, container);
  EXPECT_EQ(depth, (TIntegerArray{0, 1, 1}));
  EXPECT_EQ(container, (TIntegerArray{-1, 0, -1}));
  EXPECT_EQ(AlphaShapePolygons(depth, container), (std::vector<TIntegerArray>{{0, 1}}));
}

TEST(AlphaShapeRings, IslandsAreOuterRingsWithoutStartPoint) {
  const TFloatPointArrayEx2 sq = Square(0, 0, 10, 10);
  struct Row {
    const char* what;
    TFloatPointArray starts;
    bool island;
  };
  const Row rows[] = {
      {"inside", {{5, 5}}, false},
      {"outside only", {{15, 5}, {-1, -1}}, true},
      {"none", {}, true},
      // The even-odd rule leaves the upper and right edges outside; a start
      // point on the ring still belongs to the polygon.
      {"on the upper right corner", {{10, 10}}, false},
      {"on the right edge", {{10, 4}}, false},
      {"on the upper edge", {{3, 10}}, false},
      {"one of several", {{20, 20}, {0, 0}}, false},
  };
  for (const Row& row : rows) EXPECT_EQ(AlphaShapeIsIsland(sq, row.starts), row.island) << row.what;
}

TEST(AlphaShapeRings, ShapefileOrderWhateverTheLibrarysOrder) {
  // Points: an outer square 0..3 (indices 0..3) and a hole 1..2 (4..7),
  // both rings given once counter-clockwise and once clockwise.
  const TFloatPointArray pts = {{0, 0}, {3, 0}, {3, 3}, {0, 3}, {1, 1}, {2, 1}, {2, 2}, {1, 2}};
  const std::vector<TPair> outerCcw = {{0, 1}, {1, 2}, {2, 3}, {3, 0}};
  const std::vector<TPair> outerCw = {{0, 3}, {3, 2}, {2, 1}, {1, 0}};
  const std::vector<TPair> holeCcw = {{4, 5}, {5, 6}, {6, 7}, {7, 4}};
  const std::vector<TPair> holeCw = {{4, 7}, {7, 6}, {6, 5}, {5, 4}};
  for (const auto* outer : {&outerCcw, &outerCw})
    for (const auto* hole : {&holeCcw, &holeCw})
      for (bool holeFirst : {false, true}) {
        std::vector<TPair> edges = holeFirst ? *hole : *outer;
        const auto& second = holeFirst ? *outer : *hole;
        edges.insert(edges.end(), second.begin(), second.end());
        const TAlphaShapeStep shp = AlphaShapeFromEdges(pts, Pairs(edges), {{1.5, 0.5}}, true);
        ASSERT_EQ(shp.Polygons.size(), 1u);
        ASSERT_EQ(shp.Polygons[0].size(), 2u);
        EXPECT_FALSE(shp.Island[0]);
        const TFloatPointArrayEx2& o = shp.Rings[size_t(shp.Polygons[0][0])];
        const TFloatPointArrayEx2& h = shp.Rings[size_t(shp.Polygons[0][1])];
        EXPECT_TRUE(IsClockwise(o));
        EXPECT_FALSE(IsClockwise(h));
        EXPECT_EQ(o.Last, 4);
        EXPECT_EQ(o.Pnt[0], o.Pnt[4]);
        // Other formats: the direction the edges give.
        const TAlphaShapeStep kept = AlphaShapeFromEdges(pts, Pairs(edges), {{1.5, 0.5}}, false);
        EXPECT_EQ(IsClockwise(kept.Rings[size_t(kept.Polygons[0][0])]), outer == &outerCw);
        EXPECT_EQ(IsClockwise(kept.Rings[size_t(kept.Polygons[0][1])]), hole == &holeCw);
      }
}

TEST(AlphaShapeRings, StartPointOnTheBoundaryIsNoIsland) {
  // Two clusters; the only start point is a corner of the first one's ring,
  // the upper right one, which the even-odd rule alone puts outside.
  const TFloatPointArray pts = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {5, 0}, {6, 0}, {6, 1}, {5, 1}};
  const TAlphaShapeStep s = AlphaShapeFromEdges(
      pts, Pairs({{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}}), {{1, 1}}, false);
  ASSERT_EQ(s.Polygons.size(), 2u);
  EXPECT_EQ(s.Island, (std::vector<bool>{false, true}));
}

TEST(AlphaShapeRings, LibraryAnswersAreChecked) {
  TScriptedAlphaShape fake;
  const TFloatPointArray pts = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  // A good answer: the call carries the points, the alpha, radius 0 and
  // room for three edges per point.
  fake.Script({{0, 1}, {1, 2}, {2, 3}, {3, 0}});
  TPairList edges;
  AlphaShapeEdges(pts, 0.25, edges);
  ASSERT_EQ(edges.Count(), 4);
  EXPECT_EQ(edges.GetItem(3).i, 3);
  EXPECT_EQ(edges.GetItem(3).j, 0);
  ASSERT_EQ(fake.Calls(), 1);
  const TScriptedAlphaShape::TCall c = fake.Call(0);
  EXPECT_EQ(c.n, 4);
  EXPECT_EQ(c.alpha, 0.25);
  EXPECT_EQ(c.radius, 0.0);
  EXPECT_EQ(c.capacity, 12);
  EXPECT_EQ(c.xy, (std::vector<double>{0, 0, 1, 0, 1, 1, 0, 1}));
  // No points: no call.
  AlphaShapeEdges({}, 1, edges);
  EXPECT_EQ(edges.Count(), 0);
  EXPECT_EQ(fake.Calls(), 1);

  struct Row {
    const char* what;
    std::vector<TPair> edges;
    int32_t count, status;
    std::string message;
  };
  const Row rows[] = {
      {"failure", {}, 0, -1, "AlphaShape calculation failed (status -1)"},
      {"truncated", {{0, 1}, {1, 2}}, 2, 1, "AlphaShape calculation failed (status 1)"},
      {"unknown status", {}, 0, 7, "AlphaShape calculation failed (status 7)"},
      {"index n", {{0, 1}, {1, 4}}, 2, 0, "AlphaShape library returned invalid edges"},
      {"negative index", {{-1, 1}}, 1, 0, "AlphaShape library returned invalid edges"},
      {"more than the room", {{0, 1}}, 13, 0, "AlphaShape library returned invalid edges"},
      {"negative count", {}, -1, 0, "AlphaShape library returned invalid edges"},
  };
  for (const Row& row : rows) {
    fake.Answer(row.edges, row.count, row.status);
    EXPECT_EQ(MessageOf([&] { AlphaShapeEdges(pts, 1, edges); }), row.message) << row.what;
    EXPECT_EQ(edges.Count(), 0) << row.what;
  }
}

// Sites in tiny or huge units and sites far out beside ordinary ones, on
// our library. A cloud scaled by a power of two has the edges of the
// cloud itself; scaled by 1e-300 it still has a shape (the library once
// answered "done" with no edge for it). Three sites at +-1.7e308 beside 2000
// ordinary ones cannot be computed in double precision: refused, where the
// library had reported success with no edge.
TEST(AlphaShapeRings, ExtremeCoordinatesGiveTheShapeOrARefusal) {
  ASSERT_TRUE(AlphaShapeReady()) << "libalphashape64.so beside the test program";
  TFloatPointArray cloud;
  uint64_t x = 5;
  auto next = [&x] {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    return double(x >> 11) / 9007199254740992.0;
  };
  // A ring of sites (radius 1 .. 3), so the shape has a hole.
  while (cloud.size() < 2000) {
    const double px = 6 * next() - 3, py = 6 * next() - 3, r = std::hypot(px, py);
    if (r >= 1 && r <= 3) cloud.push_back({px + 7, py + 5});
  }
  auto scaled = [&](double f, bool power) {
    TFloatPointArray v = cloud;
    for (TFloatPoint& p : v) p = power ? TFloatPoint{std::ldexp(p.x, int(f)), std::ldexp(p.y, int(f))}
                                       : TFloatPoint{p.x * f, p.y * f};
    return v;
  };
  auto edgesOf = [](const TFloatPointArray& pts) {
    TPairList e;
    AlphaShapeEdges(pts, 1, e);
    std::vector<std::pair<int32_t, int32_t>> v;
    for (int32_t k = 0; k < e.Count(); ++k) v.emplace_back(e.GetItem(k).i, e.GetItem(k).j);
    return v;
  };
  const auto base = edgesOf(cloud);
  TPairList baseList;
  AlphaShapeEdges(cloud, 1, baseList);
  ASSERT_GE(AlphaShapeChainRings(baseList, int32_t(cloud.size())).size(), 2u);
  EXPECT_EQ(edgesOf(scaled(-997, true)), base) << "2^-997";
  EXPECT_EQ(edgesOf(scaled(1000, true)), base) << "2^1000";
  for (const double f : {1e-300, 1e300}) {
    SCOPED_TRACE(f);
    TPairList e;
    const TFloatPointArray pts = scaled(f, false);
    AlphaShapeEdges(pts, 1, e);
    EXPECT_GE(AlphaShapeChainRings(e, int32_t(pts.size())).size(), 2u);
  }
  TFloatPointArray far = cloud;
  far.insert(far.end(), {{1.7e308, 1.7e308}, {-1.7e308, 1.7e308}, {0, -1.7e308}});
  TPairList e;
  const std::string refused = MessageOf([&] { AlphaShapeEdges(far, 1, e); });
  EXPECT_EQ(refused.rfind("AlphaShape calculation refused: coordinates as large as 1.7E308 and as little as ", 0), 0u)
      << refused;
  EXPECT_EQ(e.Count(), 0);
}

}  // namespace
}  // namespace kovra
