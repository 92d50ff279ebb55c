#include "routing/kovra_calc_alphashape.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/kovra_functions.h"
#include "foundation/kovra_geometry.h"
#include "routing/kovra_alphashape.h"
#include "routing/kovra_calc.h"
#include "routing/kovra_steplist.h"

namespace kovra {

namespace {

struct TBox {
  double xmin = 0, ymin = 0, xmax = 0, ymax = 0;
  bool Within(const TBox& o) const { return xmin >= o.xmin && ymin >= o.ymin && xmax <= o.xmax && ymax <= o.ymax; }
  bool Holds(const TFloatPoint& P) const { return P.x >= xmin && P.x <= xmax && P.y >= ymin && P.y <= ymax; }
};

TBox BoxOf(const TFloatPointArrayEx2& Ring) {
  TBox b{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
         -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
  for (int32_t k = 0; k <= Ring.Last; ++k) {
    const TFloatPoint& p = Ring.Pnt[size_t(k)];
    b.xmin = std::min(b.xmin, p.x);
    b.ymin = std::min(b.ymin, p.y);
    b.xmax = std::max(b.xmax, p.x);
    b.ymax = std::max(b.ymax, p.y);
  }
  return b;
}

// Whether ring p lies inside ring o (see the header): a vertex of p off o,
// else the midpoint of p's first edge.
bool RingInRing(const TFloatPointArrayEx2& p, const TFloatPointArrayEx2& o) {
  for (int32_t k = 0; k < p.Last; ++k) {
    const TFloatPoint& v = p.Pnt[size_t(k)];
    if (!AlphaShapeOnRing(v, o)) return PointInPolygon(v, o);
  }
  const TFloatPoint mid{(p.Pnt[0].x + p.Pnt[1].x) / 2, (p.Pnt[0].y + p.Pnt[1].y) / 2};
  return PointInPolygon(mid, o);
}

}  // namespace

std::vector<TIntegerArray> AlphaShapeChainRings(const TPairList& Edges, int32_t n) {
  const int32_t m = Edges.Count();
  // The edges at each index in ascending order (a list per index in one
  // array); head[v] skips those already taken, so every edge is passed over
  // at most once per end and the chaining is linear.
  TIntegerArray head(size_t(n) + 1, 0);
  for (int32_t e = 0; e < m; ++e) {
    const TPair& p = Edges.GetItem(e);
    ++head[size_t(p.i) + 1];
    if (p.j != p.i) ++head[size_t(p.j) + 1];
  }
  for (int32_t v = 0; v < n; ++v) head[size_t(v) + 1] += head[size_t(v)];
  TIntegerArray fill(head.begin(), head.end() - 1);
  TIntegerArray at(static_cast<size_t>(head[size_t(n)]));
  for (int32_t e = 0; e < m; ++e) {
    const TPair& p = Edges.GetItem(e);
    at[size_t(fill[size_t(p.i)]++)] = e;
    if (p.j != p.i) at[size_t(fill[size_t(p.j)]++)] = e;
  }
  std::vector<char> taken(size_t(m), 0);
  auto nextAt = [&](int32_t v) -> int32_t {
    int32_t& h = head[size_t(v)];
    const int32_t end = fill[size_t(v)];
    while (h < end && taken[size_t(at[size_t(h)])]) ++h;
    return h < end ? at[size_t(h)] : -1;
  };

  std::vector<TIntegerArray> rings;
  TIntegerArray ring;
  for (int32_t first = 0; first < m; ++first) {
    if (taken[size_t(first)]) continue;
    taken[size_t(first)] = 1;
    const TPair& p = Edges.GetItem(first);
    ring.assign({p.i, p.j});
    bool closed = p.i == p.j;
    while (!closed) {
      const int32_t v = ring.back();
      const int32_t e = nextAt(v);
      if (e < 0) break;  // open: nothing extends it
      taken[size_t(e)] = 1;
      const TPair& q = Edges.GetItem(e);
      ring.push_back(q.i == v ? q.j : q.i);
      closed = ring.back() == ring.front();
    }
    if (closed && ring.size() >= 4) rings.push_back(ring);
  }
  return rings;
}

bool AlphaShapeOnRing(const TFloatPoint& P, const TFloatPointArrayEx2& Ring) {
  // A vertex of the ring, or collinear with an edge up to a few units of
  // rounding of the cross product, within the edge's box. Generous on
  // purpose: a point taken for "on the ring" is only passed over for another.
  constexpr double cCollinear = 8 * std::numeric_limits<double>::epsilon();
  const TFloatPoint* r = Ring.Pnt.data();
  for (int32_t k = 0; k < Ring.Last; ++k) {
    const TFloatPoint& a = r[k];
    const TFloatPoint& b = r[k + 1];
    if (P.x < std::min(a.x, b.x) || P.x > std::max(a.x, b.x) || P.y < std::min(a.y, b.y) ||
        P.y > std::max(a.y, b.y))
      continue;
    const double l = (b.x - a.x) * (P.y - a.y);
    const double rr = (b.y - a.y) * (P.x - a.x);
    if (std::abs(l - rr) <= cCollinear * (std::abs(l) + std::abs(rr))) return true;
  }
  return false;
}

void AlphaShapeNesting(const TFloatPointArrayEx2Array& Rings, TIntegerArray& Depth, TIntegerArray& Container) {
  const size_t n = Rings.size();
  std::vector<TBox> box(n);
  for (size_t k = 0; k < n; ++k) box[k] = BoxOf(Rings[k]);
  // (p, o): ring p lies in ring o. A ring can lie in another only when its
  // box does, which leaves few pairs to test.
  std::vector<std::pair<int32_t, int32_t>> inside;
  for (size_t p = 0; p < n; ++p)
    for (size_t o = 0; o < n; ++o)
      if (o != p && box[p].Within(box[o]) && RingInRing(Rings[p], Rings[o])) inside.emplace_back(int32_t(p), int32_t(o));
  Depth.assign(n, 0);
  for (const auto& [p, o] : inside) ++Depth[size_t(p)];
  Container.assign(n, -1);
  for (const auto& [p, o] : inside)  // o ascending for each p
    if (Depth[size_t(p)] % 2 == 1 && Container[size_t(p)] < 0 && Depth[size_t(o)] == Depth[size_t(p)] - 1)
      Container[size_t(p)] = o;
}

std::vector<TIntegerArray> AlphaShapePolygons(const TIntegerArray& Depth, const TIntegerArray& Container) {
  const size_t n = Depth.size();
  std::vector<TIntegerArray> polygons;
  TIntegerArray polygonOf(n, -1);
  for (size_t r = 0; r < n; ++r)
    if (Depth[r] % 2 == 0) {
      polygonOf[r] = int32_t(polygons.size());
      polygons.push_back({int32_t(r)});
    }
  for (size_t r = 0; r < n; ++r)
    if (Depth[r] % 2 == 1 && Container[r] >= 0) polygons[size_t(polygonOf[size_t(Container[r])])].push_back(int32_t(r));
  return polygons;
}

bool AlphaShapeIsIsland(const TFloatPointArrayEx2& Outer, const TFloatPointArray& StartPoints) {
  const TBox b = BoxOf(Outer);
  for (const TFloatPoint& s : StartPoints)
    if (b.Holds(s) && (PointInPolygon(s, Outer) || AlphaShapeOnRing(s, Outer))) return false;
  return true;
}

TAlphaShapeStep AlphaShapeFromEdges(const TFloatPointArray& Points, const TPairList& Edges,
                                    const TFloatPointArray& StartPoints, bool Clockwise) {
  TAlphaShapeStep step;
  const std::vector<TIntegerArray> rings = AlphaShapeChainRings(Edges, int32_t(Points.size()));
  step.Rings.resize(rings.size());
  for (size_t r = 0; r < rings.size(); ++r) {
    TFloatPointArrayEx2& line = step.Rings[r];
    line.Pnt.resize(rings[r].size());
    for (size_t k = 0; k < rings[r].size(); ++k) line.Pnt[k] = Points[size_t(rings[r][k])];
    line.Last = int32_t(rings[r].size()) - 1;
  }
  TIntegerArray container;
  AlphaShapeNesting(step.Rings, step.Depth, container);
  if (Clockwise)
    for (size_t r = 0; r < step.Rings.size(); ++r)
      if ((step.Depth[r] % 2 == 1) == IsClockwise(step.Rings[r])) ReversePolyline(step.Rings[r]);
  step.Polygons = AlphaShapePolygons(step.Depth, container);
  step.Island.resize(step.Polygons.size());
  for (size_t k = 0; k < step.Polygons.size(); ++k)
    step.Island[k] = AlphaShapeIsIsland(step.Rings[size_t(step.Polygons[k][0])], StartPoints);
  return step;
}

namespace {

// The library squares distances and finds circumradii in double precision.
// Coordinates of magnitude within 2^-256 .. 2^256 are given to it as they
// are; a cloud beyond that (sites in tiny or huge units) is scaled by a power
// of two into 1 .. 2, which is exact and leaves the shape's edges (point
// indices) as they were. What then differs by less than 2^-400 (squared
// below the smallest normal double) cannot be computed: the library would
// answer with nothing, or with rubbish, and report success.
constexpr int cLargestExponent = 256;
constexpr int cSmallestGapExponent = -400;

// The smallest non-zero difference between the coordinates on one axis; a
// lower bound of the distance between two different points. Infinity for
// one value.
double SmallestGap(std::vector<double>& v) {
  std::sort(v.begin(), v.end());
  double gap = std::numeric_limits<double>::infinity();
  for (size_t k = 1; k < v.size(); ++k)
    if (v[k] != v[k - 1]) gap = std::min(gap, v[k] - v[k - 1]);
  return gap;
}

// Points to give the library: Points itself, or its scaled copy in Scaled.
// Raises cMsgAlphaShapeRange where no scaling brings it within reach.
const TFloatPointArray& AlphaShapeInput(const TFloatPointArray& Points, TFloatPointArray& Scaled) {
  double largest = 0;
  for (const TFloatPoint& p : Points) largest = std::max({largest, std::abs(p.x), std::abs(p.y)});
  // Not finite: the library's own status says so.
  if (!std::isfinite(largest) || largest == 0) return Points;
  const int e = std::ilogb(largest);
  const bool scale = e > cLargestExponent || e < -cLargestExponent;
  if (scale) {
    Scaled.resize(Points.size());
    for (size_t k = 0; k < Points.size(); ++k)
      Scaled[k] = {std::ldexp(Points[k].x, -e), std::ldexp(Points[k].y, -e)};
  }
  const TFloatPointArray& input = scale ? Scaled : Points;
  // Two different values, neither nearer to 0 than m, differ by more than
  // m * 2^-53: without a value that small, no gap is, and the axes need no
  // sorting.
  double nearest = std::numeric_limits<double>::infinity();
  for (const TFloatPoint& p : input)
    for (const double v : {p.x, p.y})
      if (v != 0) nearest = std::min(nearest, std::abs(v));
  if (nearest >= std::ldexp(1.0, cSmallestGapExponent + 53)) return input;
  std::vector<double> x(input.size()), y(input.size());
  for (size_t k = 0; k < input.size(); ++k) {
    x[k] = input[k].x;
    y[k] = input[k].y;
  }
  const double gap = std::min(SmallestGap(x), SmallestGap(y));
  if (gap < std::ldexp(1.0, cSmallestGapExponent))
    throw Exception(Format(cMsgAlphaShapeRange, largest, scale ? std::ldexp(gap, e) : gap));
  return input;
}

// Sites in longitude and latitude go to the library in a local plane of
// ground kilometres: longitude scaled by the cosine of the network's middle
// latitude, both axes by the ellipsoid's radii of curvature there, so that a
// gap is judged alike east-west and north-south and the disc the library
// chooses is round on the ground. (On a sphere the east-west scale would be
// 0.2 % short at 58 degrees: enough to open or close a notch whose triangle
// lies that near the disc.) The plane is an affine image of the angles, so
// the rings, drawn from the sites themselves, keep their nesting and
// orientation.
struct TLocalPlane {
  bool Used = false;
  double x0 = 0, y0 = 0, kx = 1, ky = 1;
  TFloatPoint Of(const TFloatPoint& P) const { return {(P.x - x0) * kx, (P.y - y0) * ky}; }
};

TLocalPlane LocalPlaneOf(TCoordinateUnit Unit, const TFloatRect& Box) {
  TLocalPlane plane;
  const double radians = Unit == cuDeg ? cDegToRad : Unit == cuGrad ? cGradToRad : Unit == cuRad ? 1.0 : 0.0;
  if (radians == 0 || !(Box.xmax >= Box.xmin && Box.ymax >= Box.ymin)) return plane;
  // WGS 84, in km; other datums' ellipsoids differ too little to matter here.
  constexpr double a = 6378.137, e2 = 0.00669437999014;
  plane.Used = true;
  plane.x0 = (Box.xmin + Box.xmax) / 2;
  plane.y0 = (Box.ymin + Box.ymax) / 2;
  const double phi = plane.y0 * radians, w = 1 - e2 * std::sin(phi) * std::sin(phi);
  plane.ky = a * (1 - e2) / (w * std::sqrt(w)) * radians;  // along the meridian
  plane.kx = a / std::sqrt(w) * std::cos(phi) * radians;    // along the parallel
  return plane;
}

}  // namespace

void AlphaShapeEdges(const TFloatPointArray& Points, double alpha, TPairList& Edges) {
  Edges.Clear();
  const int32_t n = int32_t(Points.size());
  if (n == 0) return;
  TFloatPointArray scaled;
  const TFloatPointArray& input = AlphaShapeInput(Points, scaled);
  // Where the shape touches itself at a point it has more edges than points:
  // three per point leaves room for any planar boundary.
  const int32_t room = int32_t(std::min<int64_t>(3 * int64_t(n), std::numeric_limits<int32_t>::max()));
  TPairArray buffer(static_cast<size_t>(room));
  int32_t io[2] = {room, 0};
  static_assert(sizeof(TFloatPoint) == 2 * sizeof(double), "the library reads TFloatPoint as two doubles");
  const int32_t status = AlphaShapeProcs().CreateAlphaShape(&input[0].x, n, alpha, 0.0, io,
                                                            reinterpret_cast<int32_t*>(buffer.data()));
  if (status != ALPHASHAPE_OK) throw Exception(Format(cMsgAlphaShapeFailed, status));
  if (io[1] < 0 || io[1] > room) throw Exception(cMsgAlphaShapeInvalidEdges);
  for (int32_t k = 0; k < io[1]; ++k) {
    const TPair& p = buffer[size_t(k)];
    if (p.i < 0 || p.i >= n || p.j < 0 || p.j >= n) throw Exception(cMsgAlphaShapeInvalidEdges);
  }
  Edges.SetCapacity(io[1]);
  for (int32_t k = 0; k < io[1]; ++k) Edges.Add(buffer[size_t(k)]);
}

void TCalc::AlphaShape(const std::string& filename, TGISFormat GF, const TPolyGeneration& PG, const TStepList& SL,
                       bool IncludeIslands) {
  FNW.CheckOpen();
  LoadAlphaShapeLibrary();
  if (!AlphaShapeReady()) throw Exception(cMsgAlphaShapeNotLoaded);
  // The library decides the radius itself (the 0.0 it is given); alpha only
  // travels along for a library that wants it.
  const TFloatRect& box = FNW.MBR();
  const TLocalPlane plane = LocalPlaneOf(FNW.CoordinateUnit(), box);
  // In the units the library is given the sites in.
  const double L = plane.Used ? std::max((box.xmax - box.xmin) * plane.kx, (box.ymax - box.ymin) * plane.ky)
                              : std::max(box.xmax - box.xmin, box.ymax - box.ymin);
  const double alpha = L > 0 ? 1000000.0 / L : 0.0;
  const bool clockwise = GF == gfSHP || GF == gfArray;

  // Every step first, the largest first: a failure of the library leaves no
  // layer behind, and the writer never waits on a computation.
  const int32_t steps = SL.Count();
  std::vector<TAlphaShapeStep> shapes(size_t(std::max(steps, 0)));
  const TCoordCostSiteList& sites = PG.CoordCostSiteList;
  TFloatPointArray points, onGround;
  TPairList edges;
  for (int32_t k = steps - 1; k >= 0; --k) {
    const float s = SL.GetItem(k);
    points.clear();
    for (int32_t i = 0; i < sites.Count(); ++i)
      if (sites.GetItem(i).Cost <= s) points.push_back(sites.GetItem(i).P);
    if (plane.Used) {
      onGround.resize(points.size());
      for (size_t i = 0; i < points.size(); ++i) onGround[i] = plane.Of(points[i]);
    }
    AlphaShapeEdges(plane.Used ? onGround : points, alpha, edges);
    shapes[size_t(k)] = AlphaShapeFromEdges(points, edges, PG.StartPoints, clockwise);
  }

  FNW.WriteOutputTo(filename, GF, {}, *FGISarray, FGeoJSON, *this, [&](TGISWriter& w) {
    w.StartHeader(2, otRegion);
    w.AddField("sequence", gfInteger, 0, 0);
    w.AddField("cost", gfFloat, 0, 0);
    std::string text;
    for (int32_t k = steps - 1; k >= 0; --k) {
      const TAlphaShapeStep& shape = shapes[size_t(k)];
      int32_t rings = 0, polygons = 0;
      for (size_t p = 0; p < shape.Polygons.size(); ++p)
        if (IncludeIslands || !shape.Island[p]) {
          rings += int32_t(shape.Polygons[p].size());
          ++polygons;
        }
      text = IntToStr(k + 1);
      text += ',';
      AppendFloatDot(text, SL.GetItem(k));
      w.AddObject(rings, polygons > 1, text);
      // A part's index: minus the rings written before it for an outer ring
      // (it starts a polygon), plus that count for a hole.
      int32_t written = 0;
      for (size_t p = 0; p < shape.Polygons.size(); ++p) {
        if (!IncludeIslands && shape.Island[p]) continue;
        for (size_t r = 0; r < shape.Polygons[p].size(); ++r, ++written)
          w.AddSection1(r == 0 ? -written : written, shape.Rings[size_t(shape.Polygons[p][r])], false);
      }
    }
  });
}

}  // namespace kovra
