// Our alpha-shape library (libalphashape64.so) through its C interface
// alone: opened by its path, whatever KOVRA_ALPHASHAPE_LIBRARY says.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "routing/alphashape_c_api.h"

namespace {

struct TLibrary {
  TLibrary() {
    // KOVRA_ALPHASHAPE64_PATH names the library. RTLD_NOW resolves all its symbols at load, so a
    // broken library fails here, and RTLD_LOCAL keeps its symbols out of later lookups. On failure
    // the pointers stay null and SetUp reports dlerror.
    h = ::dlopen(KOVRA_ALPHASHAPE64_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!h) return;
    init = reinterpret_cast<alphashape_init_t>(::dlsym(h, "Init"));
    create = reinterpret_cast<alphashape_create_t>(::dlsym(h, "CreateAlphaShape"));
  }
  // The handle is not closed, so the function pointers stay valid for every test.
  void* h = nullptr;
  alphashape_init_t init = nullptr;
  alphashape_create_t create = nullptr;
};

const TLibrary& Library() {
  // Loaded once, on first use, and shared by all tests.
  static TLibrary l;
  return l;
}

struct TPt {
  double x, y;
};
struct TEdge {
  int32_t i, j;
};

struct TResult {
  int32_t status = 0;
  int32_t written = 0;
  std::vector<TEdge> edges;
};

TResult Shape(const std::vector<TPt>& pts, double radius, int32_t capacity = -1) {
  const TLibrary& l = Library();
  // A negative capacity asks for 3 pairs per point; 0 or more is used as given, which the capacity
  // tests rely on.
  if (capacity < 0) capacity = 3 * int32_t(pts.size());
  std::vector<double> xy;
  for (const TPt& p : pts) xy.insert(xy.end(), {p.x, p.y});
  // At least one pair is allocated so data() is non-null even for capacity 0; -7 marks pairs the
  // library left untouched.
  std::vector<int32_t> pairs(2 * size_t(std::max(capacity, 1)), -7);
  // io carries the capacity in and the count written out; -5 shows whether the library set it at
  // all.
  int32_t io[2] = {capacity, -5};
  TResult r;
  r.status = l.create(xy.data(), int32_t(pts.size()), 123.0, radius, io, pairs.data());
  r.written = io[1];
  // Reading also stops at the capacity, so a written count above it cannot read past the buffer.
  for (int32_t k = 0; k < io[1] && k < capacity; ++k) r.edges.push_back({pairs[2 * size_t(k)], pairs[2 * size_t(k) + 1]});
  return r;
}

// The edges split into rings, each ring's edges one after another.
std::vector<std::vector<int32_t>> Rings(const std::vector<TEdge>& edges) {
  std::vector<std::vector<int32_t>> rings;
  std::vector<int32_t> cur;
  for (const TEdge& e : edges) {
    // Example: edges (0,1), (1,2), (2,0) give the ring {0, 1, 2, 0}, its first index repeated at
    // the end as Area and ExpectSimple expect.
    if (cur.empty()) cur = {e.i};
    EXPECT_EQ(cur.back(), e.i) << "edges of a ring run one after another";
    cur.push_back(e.j);
    if (cur.front() == cur.back()) {
      rings.push_back(cur);
      cur.clear();
    }
  }
  EXPECT_TRUE(cur.empty()) << "the last ring is closed";
  return rings;
}

double Area(const std::vector<int32_t>& ring, const std::vector<TPt>& pts) {
  double a = 0;
  // Shoelace sum over consecutive pairs, the closing pair included through the repeated first
  // index; positive for counter-clockwise with y up. For {0, 1, 2, 0} on (0,0), (1,0), (0,1) the
  // terms are 0, 1 and 0, giving 0.5.
  for (size_t k = 0; k + 1 < ring.size(); ++k)
    a += pts[size_t(ring[k])].x * pts[size_t(ring[k + 1])].y - pts[size_t(ring[k + 1])].x * pts[size_t(ring[k])].y;
  return a / 2;
}

// Every index of a ring in exactly two edges of the ring, none twice.
void ExpectSimple(const std::vector<int32_t>& ring) {
  // The closing repeat is left out, so the set is smaller than the ring exactly when some index
  // recurs.
  std::set<int32_t> seen(ring.begin(), ring.end() - 1);
  EXPECT_EQ(seen.size(), ring.size() - 1) << "a ring passes no index twice";
}

std::vector<TPt> Grid(int nx, int ny, double spacing, double x0 = 0, double y0 = 0) {
  std::vector<TPt> pts;
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x) pts.push_back({x0 + x * spacing, y0 + y * spacing});
  return pts;
}

class AlphaShapeLibrary : public ::testing::Test {
protected:
  // ASSERT in SetUp skips the test body when the library or either symbol is missing.
  void SetUp() override { ASSERT_TRUE(Library().init && Library().create) << ::dlerror(); }
};

TEST_F(AlphaShapeLibrary, InitAnswersOnlyItsVersion) {
  EXPECT_EQ(Library().init(100), 1);
  // Neighbouring and negated versions are refused too.
  for (int32_t v : {0, 99, 101, -100}) EXPECT_EQ(Library().init(v), 0) << v;
}

TEST_F(AlphaShapeLibrary, GridGivesOneRingOfItsBorder) {
  // 10 x 10 points 2.5 apart, radius 1.5 spacings: every triangle (half a
  // cell) is in the shape, so the border is the only ring: 4 x 9 edges.
  const std::vector<TPt> pts = Grid(10, 10, 2.5, 1000, -300);
  for (double radius : {1.5 * 2.5, 0.0}) {  // 0: twice the median edge, as wide
    const TResult r = Shape(pts, radius);
    ASSERT_EQ(r.status, ALPHASHAPE_OK);
    ASSERT_EQ(r.written, 36);
    const auto rings = Rings(r.edges);
    ASSERT_EQ(rings.size(), 1u);
    ExpectSimple(rings[0]);
    EXPECT_DOUBLE_EQ(Area(rings[0], pts), 22.5 * 22.5) << "counter-clockwise";
    for (int32_t k : rings[0]) {
      const TPt& p = pts[size_t(k)];
      EXPECT_TRUE(p.x == 1000 || p.x == 1022.5 || p.y == -300 || p.y == -277.5) << "border point " << k;
    }
  }
}

TEST_F(AlphaShapeLibrary, AnnulusGivesOuterRingAndClockwiseHole) {
  std::vector<TPt> pts;
  for (int y = -10; y <= 10; ++y)
    for (int x = -10; x <= 10; ++x)
      if (x * x + y * y >= 16 && x * x + y * y <= 100) pts.push_back({double(x), double(y)});
  const TResult r = Shape(pts, 1.5);
  ASSERT_EQ(r.status, ALPHASHAPE_OK);
  const auto rings = Rings(r.edges);
  ASSERT_EQ(rings.size(), 2u);
  int outer = 0, holes = 0;
  for (const auto& ring : rings) {
    ExpectSimple(ring);
    const double a = Area(ring, pts);
    if (a > 0) {
      ++outer;
      // A disc of radius 10 has area about 314; the lattice border encloses somewhat less.
      EXPECT_GT(a, 250.0);
    } else {
      ++holes;
      // A disc of radius 4 has area about 50; the bounds allow for the lattice's ragged inner
      // edge.
      EXPECT_LT(a, -30.0);
      EXPECT_GT(a, -80.0);
    }
  }
  EXPECT_EQ(outer, 1);
  EXPECT_EQ(holes, 1);
  // Each index of the boundary in exactly two edges.
  std::map<int32_t, int> uses;
  for (const TEdge& e : r.edges) ++uses[e.i], ++uses[e.j];
  // Two uses per index across both rings also shows that the rings share no point.
  for (const auto& [k, n] : uses) EXPECT_EQ(n, 2) << k;
}

TEST_F(AlphaShapeLibrary, ClustersAndPinchesGiveSimpleRings) {
  // Two clusters far apart: two rings.
  std::vector<TPt> two = Grid(5, 5, 1);
  // The second grid is shifted 20 units right; each ring then encloses 4 x 4 = 16.
  for (const TPt& p : Grid(5, 5, 1, 20, 0)) two.push_back(p);
  TResult r = Shape(two, 1.5);
  ASSERT_EQ(r.status, ALPHASHAPE_OK);
  auto rings = Rings(r.edges);
  ASSERT_EQ(rings.size(), 2u);
  for (const auto& ring : rings) {
    ExpectSimple(ring);
    EXPECT_DOUBLE_EQ(Area(ring, two), 16.0);
  }
  // Two narrow triangles meeting at their tips (index 2): the shape touches
  // itself there and gives two rings, each passing the tip once.
  const std::vector<TPt> bow = {{-0.5, -2}, {0.5, -2}, {0, 0}, {-0.5, 2}, {0.5, 2}};
  r = Shape(bow, 2.0);
  ASSERT_EQ(r.status, ALPHASHAPE_OK);
  rings = Rings(r.edges);
  ASSERT_EQ(rings.size(), 2u);
  for (const auto& ring : rings) {
    ExpectSimple(ring);
    // Each triangle has base 1 and height 2, so its area is 1.
    EXPECT_DOUBLE_EQ(Area(ring, bow), 1.0);
    EXPECT_NE(std::find(ring.begin(), ring.end(), 2), ring.end());
  }
  // A square frame whose hole reaches the outer border at one point (the
  // point above it is missing): the hole touches the outer ring there, and
  // both rings stay simple.
  std::vector<TPt> frame;
  for (const TPt& p : Grid(8, 8, 1))
    if (!(p.x >= 2 && p.x <= 5 && p.y >= 2 && p.y <= 5) && !(p.x == 3 && p.y == 1)) frame.push_back(p);
  // 0.75 lies just above 0.707 (half of the square root of 2), the circumradius of a half-cell
  // triangle of a unit grid.
  r = Shape(frame, 0.75);
  ASSERT_EQ(r.status, ALPHASHAPE_OK);
  rings = Rings(r.edges);
  ASSERT_EQ(rings.size(), 2u);
  for (const auto& ring : rings) ExpectSimple(ring);
  // The order of the rings is not relied on; the sign of each area tells them apart.
  const auto& outer = Area(rings[0], frame) > 0 ? rings[0] : rings[1];
  const auto& hole = Area(rings[0], frame) > 0 ? rings[1] : rings[0];
  EXPECT_GT(Area(outer, frame), 0);
  EXPECT_LT(Area(hole, frame), 0);
  std::vector<int32_t> shared;
  for (int32_t k : std::set<int32_t>(hole.begin(), hole.end()))
    if (std::find(outer.begin(), outer.end(), k) != outer.end()) shared.push_back(k);
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(frame[size_t(shared[0])].x, 3);
  EXPECT_EQ(frame[size_t(shared[0])].y, 0);
}

TEST_F(AlphaShapeLibrary, DuplicatesCollinearAndTooFew) {
  // The same place twice: the lower index stands for it.
  const std::vector<TPt> dup = {{0, 0}, {1, 0}, {1, 0}, {0, 1}, {1, 0}};
  TResult r = Shape(dup, 5);
  ASSERT_EQ(r.status, ALPHASHAPE_OK);
  ASSERT_EQ(r.written, 3);
  for (const TEdge& e : r.edges) {
    EXPECT_NE(e.i, 2);
    EXPECT_NE(e.i, 4);
  }
  EXPECT_DOUBLE_EQ(Area(Rings(r.edges)[0], dup), 0.5);
  // Fewer than three distinct points, or all on a line: no edges, status 0.
  for (const std::vector<TPt>& pts : std::vector<std::vector<TPt>>{
           {}, {{1, 1}}, {{1, 1}, {2, 2}}, {{1, 1}, {1, 1}, {2, 2}}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}}) {
    // The cases: no points, one point, two, a duplicate plus one other, and four on the line y =
    // x.
    r = Shape(pts, 10);
    EXPECT_EQ(r.status, ALPHASHAPE_OK) << pts.size();
    EXPECT_EQ(r.written, 0) << pts.size();
  }
  // A radius too small for any triangle: nothing.
  r = Shape(Grid(4, 4, 1), 0.5);
  // Radius 0.5 is below 0.707, the circumradius of each half-cell triangle of the unit grid.
  EXPECT_EQ(r.status, ALPHASHAPE_OK);
  EXPECT_EQ(r.written, 0);
}

TEST_F(AlphaShapeLibrary, CapacityAndRefusals) {
  const std::vector<TPt> grid = Grid(10, 10, 1);
  // The 10 x 10 unit grid has a 36-edge border. A capacity of 4 gives TRUNCATED with exactly 4
  // written, and 36 fits exactly.
  TResult r = Shape(grid, 1.5, 4);
  EXPECT_EQ(r.status, ALPHASHAPE_TRUNCATED);
  EXPECT_EQ(r.written, 4);
  r = Shape(grid, 1.5, 36);
  EXPECT_EQ(r.status, ALPHASHAPE_OK);
  EXPECT_EQ(r.written, 36);
  // Capacity 0 truncates rather than being refused; Shape still allocates one pair, so the buffer
  // is non-null.
  r = Shape(grid, 1.5, 0);
  EXPECT_EQ(r.status, ALPHASHAPE_TRUNCATED);
  EXPECT_EQ(r.written, 0);

  const alphashape_create_t create = Library().create;
  double xy[6] = {0, 0, 1, 0, 0, 1};
  // Room for 9 pairs, matching the capacity of 9 in the rows.
  int32_t pairs[18];
  struct Row {
    const char* what;
    const double* xy;
    int32_t n;
    double radius;
    int32_t capacity;
    int32_t* pairs;
    int32_t status;
  };
  const double nan = std::nan("");
  // The NaN is the second point's y; the infinity in the next array is the third point's x.
  double bad[6] = {0, 0, 1, nan, 0, 1};
  double inf[6] = {0, 0, 1, 0, HUGE_VAL, 1};
  // NaN and infinite radii give NOT_FINITE rather than BAD_ARGUMENT, while a negative radius gives
  // BAD_ARGUMENT.
  const Row rows[] = {
      {"negative count", xy, -1, 1, 9, pairs, ALPHASHAPE_BAD_ARGUMENT},
      {"no points", nullptr, 3, 1, 9, pairs, ALPHASHAPE_BAD_ARGUMENT},
      {"no buffer", xy, 3, 1, 9, nullptr, ALPHASHAPE_BAD_ARGUMENT},
      {"negative capacity", xy, 3, 1, -1, pairs, ALPHASHAPE_BAD_ARGUMENT},
      {"negative radius", xy, 3, -1, 9, pairs, ALPHASHAPE_BAD_ARGUMENT},
      {"NaN radius", xy, 3, nan, 9, pairs, ALPHASHAPE_NOT_FINITE},
      {"infinite radius", xy, 3, HUGE_VAL, 9, pairs, ALPHASHAPE_NOT_FINITE},
      {"NaN coordinate", bad, 3, 1, 9, pairs, ALPHASHAPE_NOT_FINITE},
      {"infinite coordinate", inf, 3, 1, 9, pairs, ALPHASHAPE_NOT_FINITE},
  };
  for (const Row& row : rows) {
    // 99 in the out slot shows that each refusal resets the written count to 0.
    int32_t io[2] = {row.capacity, 99};
    EXPECT_EQ(create(row.xy, row.n, 0, row.radius, io, row.pairs), row.status) << row.what;
    EXPECT_EQ(io[1], 0) << row.what;
  }
  // A null io array is refused as well, with nowhere to write the count.
  EXPECT_EQ(create(xy, 3, 0, 1, nullptr, pairs), ALPHASHAPE_BAD_ARGUMENT);
}

}  // namespace
