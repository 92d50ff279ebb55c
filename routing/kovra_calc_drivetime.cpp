// TCalc drive-time polygons: one tree from a location, per cost step the
// points it reaches, their hull around a fixed centre (a deque hull over the
// points sorted by angle, made concave by angular windows), the smoothed
// rings, and the region layer of zones or doughnuts.
#include <algorithm>
#include <boost/geometry.hpp>
#include <boost/geometry/geometries/multi_polygon.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "foundation/kovra_functions.h"
#include "foundation/kovra_geometry.h"
#include "routing/kovra_calc.h"
#include "routing/kovra_convexlist.h"
#include "routing/kovra_doublelinkedlist.h"
#include "routing/kovra_smooth.h"
#include "routing/kovra_steplist.h"
#include "search/kovra_spatialsearch.h"

namespace kovra {

namespace {

namespace bg = boost::geometry;
using TBPoint = bg::model::d2::point_xy<double>;
// Counter-clockwise outer rings, clockwise holes, closed: the orientation the
// zones are drawn in.
using TBPolygon = bg::model::polygon<TBPoint, false, true>;
using TBMultiPolygon = bg::model::multi_polygon<TBPolygon>;

inline constexpr const char* cMsgStepsEmpty = "Steps can not be empty";
inline constexpr const char* cMsgAngleRange = "Angle must be in 0 to 45 range";

// The orientation test's threshold: the Single 1e-20, widened.
inline constexpr double cOrientationEpsilon = double(1e-20f);

bool Angular(TCoordinateUnit u) { return u == cuRad || u == cuDeg || u == cuGrad; }

// Twice the signed area of Pnt[0..Last], taken about the first point: the
// small differences keep the rounding of large coordinates out of it.
double DoubleArea(const TFloatPointArrayEx2& r) {
  const TFloatPoint o = r.Pnt[0];
  double a = 0;
  for (int32_t i = 1; i + 1 <= r.Last; ++i) {
    const TFloatPoint p = r.Pnt[size_t(i)], q = r.Pnt[size_t(i) + 1];
    a += (p.x - o.x) * (q.y - o.y) - (q.x - o.x) * (p.y - o.y);
  }
  return a;
}

// The larger side of the bounding box of Pnt[0..Last].
double Extent(const TFloatPointArrayEx2& r) {
  double xmin = r.Pnt[0].x, xmax = xmin, ymin = r.Pnt[0].y, ymax = ymin;
  for (int32_t i = 1; i <= r.Last; ++i) {
    xmin = std::min(xmin, r.Pnt[size_t(i)].x);
    xmax = std::max(xmax, r.Pnt[size_t(i)].x);
    ymin = std::min(ymin, r.Pnt[size_t(i)].y);
    ymax = std::max(ymax, r.Pnt[size_t(i)].y);
  }
  return std::max(xmax - xmin, ymax - ymin);
}

// The largest coordinate of Pnt[0..Last], as a magnitude.
double MaxAbs(const TFloatPointArrayEx2& r) {
  double m = 0;
  for (int32_t i = 0; i <= r.Last; ++i) m = std::max({m, std::fabs(r.Pnt[size_t(i)].x), std::fabs(r.Pnt[size_t(i)].y)});
  return m;
}

// A ring a region can be made of: 4 points or more (the first repeated at
// the end) enclosing some area.
bool RingHasArea(const TFloatPointArrayEx2& r) { return r.Last >= 3 && DoubleArea(r) != 0; }

void AppendRing(bg::model::ring<TBPoint, false, true>& out, const TFloatPointArrayEx2& r, bool reversed) {
  out.clear();
  out.reserve(size_t(r.Last) + 1);
  for (int32_t i = 0; i <= r.Last; ++i) {
    const TFloatPoint& p = r.Pnt[size_t(reversed ? r.Last - i : i)];
    out.emplace_back(p.x, p.y);
  }
}

TFloatPointArrayEx2 RingOf(const bg::model::ring<TBPoint, false, true>& r) {
  TFloatPointArrayEx2 out;
  out.Pnt.reserve(r.size());
  for (const TBPoint& p : r) out.Pnt.push_back({p.x(), p.y()});
  out.Last = int32_t(r.size()) - 1;
  return out;
}

// Shared boundaries made exact. Where the network ends, nested zones share
// hull vertices and edges, and a vertex of one ring may lie on an edge of the
// other only up to rounding: a point cut from a straight link lies on the
// line of that link as nearly as doubles allow. Whether such a ring touches
// or crosses the other then depends on the last bit, and two validity tests
// may disagree. Every vertex of from within eps of a vertex of into takes
// that vertex's coordinates; one within eps of the inside of an edge of into
// is inserted into that edge. Afterwards the rings meet in common vertices
// and common edges only, which every test sees alike.
void NodeRing(TFloatPointArrayEx2& from, TFloatPointArrayEx2& into, double eps) {
  namespace bgi = bg::index;
  using TBox = bg::model::box<TBPoint>;
  using TEntry = std::pair<TBox, int32_t>;  // edge i runs from vertex i to i + 1
  std::vector<TEntry> edges;
  edges.reserve(size_t(into.Last));
  for (int32_t i = 0; i < into.Last; ++i) {
    const TFloatPoint& p = into.Pnt[size_t(i)];
    const TFloatPoint& q = into.Pnt[size_t(i) + 1];
    edges.push_back({TBox(TBPoint(std::min(p.x, q.x) - eps, std::min(p.y, q.y) - eps),
                          TBPoint(std::max(p.x, q.x) + eps, std::max(p.y, q.y) + eps)),
                     i});
  }
  const bgi::rtree<TEntry, bgi::quadratic<16>> tree(edges.begin(), edges.end());
  struct TInsert {
    int32_t edge;
    double t;
    TFloatPoint P;
  };
  std::vector<TInsert> inserts;
  std::vector<TEntry> hits;
  for (int32_t v = 0; v < from.Last; ++v) {
    TFloatPoint& P = from.Pnt[size_t(v)];
    hits.clear();
    tree.query(bgi::intersects(TBPoint(P.x, P.y)), std::back_inserter(hits));
    bool done = false;
    for (const TEntry& h : hits)
      if (P == into.Pnt[size_t(h.second)] || P == into.Pnt[size_t(h.second) + 1]) done = true;
    for (size_t j = 0; j < hits.size() && !done; ++j) {
      const TFloatPoint A = into.Pnt[size_t(hits[j].second)], B = into.Pnt[size_t(hits[j].second) + 1];
      if (std::hypot(P.x - A.x, P.y - A.y) <= eps) {
        P = A;
        done = true;
      } else if (std::hypot(P.x - B.x, P.y - B.y) <= eps) {
        P = B;
        done = true;
      } else {
        const double dx = B.x - A.x, dy = B.y - A.y, l2 = dx * dx + dy * dy;
        if (l2 == 0) continue;
        const double t = ((P.x - A.x) * dx + (P.y - A.y) * dy) / l2;
        if (!(t > 0 && t < 1)) continue;
        if (std::fabs((P.x - A.x) * dy - (P.y - A.y) * dx) / std::sqrt(l2) <= eps) {
          inserts.push_back({hits[j].second, t, P});
          done = true;
        }
      }
    }
  }
  from.Pnt[size_t(from.Last)] = from.Pnt[0];
  if (inserts.empty()) return;
  std::sort(inserts.begin(), inserts.end(),
            [](const TInsert& a, const TInsert& b) { return a.edge != b.edge ? a.edge < b.edge : a.t < b.t; });
  TFloatPointArray out;
  out.reserve(size_t(into.Last) + 1 + inserts.size());
  size_t k = 0;
  for (int32_t i = 0; i <= into.Last; ++i) {
    out.push_back(into.Pnt[size_t(i)]);
    while (k < inserts.size() && inserts[k].edge == i) {
      if (!(inserts[k].P == out.back())) out.push_back(inserts[k].P);
      ++k;
    }
  }
  into.Pnt = std::move(out);
  into.Last = int32_t(into.Pnt.size()) - 1;
}

// The cross product of B - A and C - A, from the differences.
inline double Cross(const TFloatPoint& A, const TFloatPoint& B, const TFloatPoint& C) {
  return (B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x);
}

// Vertices of zero width removed from a closed ring: a vertex whose
// triangle with its two neighbours is no higher than eps over its longest
// side adds no area, only a spike or a bend that rounding can fold. Where
// nested zones run along each other within rounding, the band between them
// comes out of the difference with such slivers: valid in doubles, but no
// longer once the coordinates are written in 15 digits. Each removal is
// checked again against the vertex's new neighbours.
void DropSlivers(TFloatPointArrayEx2& r, double eps) {
  if (r.Last < 3) return;
  std::vector<TFloatPoint> v(r.Pnt.begin(), r.Pnt.begin() + r.Last);  // open: the closing copy left out
  std::vector<TFloatPoint> out;
  out.reserve(v.size());
  auto thin = [eps](const TFloatPoint& a, const TFloatPoint& b, const TFloatPoint& c) {
    const double l = std::max({std::hypot(b.x - a.x, b.y - a.y), std::hypot(c.x - b.x, c.y - b.y),
                               std::hypot(c.x - a.x, c.y - a.y)});
    return l == 0 || std::fabs(Cross(a, b, c)) <= eps * l;
  };
  for (bool changed = true; changed && v.size() >= 3;) {
    changed = false;
    out.clear();
    for (size_t i = 0; i < v.size(); ++i) {
      const TFloatPoint& prev = out.empty() ? v.back() : out.back();
      const TFloatPoint& next = v[(i + 1) % v.size()];
      if (thin(prev, v[i], next))
        changed = true;
      else
        out.push_back(v[i]);
    }
    v.swap(out);
  }
  r.Pnt.assign(v.begin(), v.end());
  if (v.size() < 3) {
    r.Last = int32_t(v.size()) - 1;
    return;
  }
  r.Pnt.push_back(v[0]);
  r.Last = int32_t(v.size());
}

// One record of the layer: its rings in writing order, each with the part
// index of the writer (0 or below opens a polygon, above 0 adds a hole).
struct TZone {
  int32_t k = 0;
  std::string attrib;
  std::vector<TFloatPointArrayEx2> parts;
  std::vector<int32_t> index;
  bool multi = false;
};

// Which way one step's points leave a link that is partly reached: at most
// two sections of fractions.
struct TSections {
  int32_t n = 0;
  double a[2]{}, b[2]{};
  void Add(double from, double to) {
    a[n] = from;
    b[n] = to;
    ++n;
  }
};

// The reach of a link whose ends cost c1 and c2 within step s, driven at
// costFT and costTF; code is the one-way code (0, 1 or 2). A direction of
// cost 0 or less from an end that is reached counts as wholly reached.
TSections LinkSections(double s, double c1, double c2, double costFT, double costTF, int32_t code) {
  TSections r;
  const double inf = double(cInfinity);
  if ((c1 == inf && code == 1) || (c2 == inf && code == 2)) return r;
  if ((c1 > s && c1 > c2 && code == 1) || (s < c2 && c1 < c2 && code == 2)) return r;
  // Used only where the end in question is reached (c <= s).
  auto reach = [](double s, double c, double cost) { return cost > 0 ? std::clamp((s - c) / cost, 0.0, 1.0) : 1.0; };
  if (s < c2 || code == 1) {
    if (s > c1 + costFT)
      r.Add(0, 1);
    else
      r.Add(0, reach(s, c1, costFT));
  } else if (c1 > s || code == 2) {
    if (s > c2 + costTF)
      r.Add(0, 1);
    else
      r.Add(1 - reach(s, c2, costTF), 1);
  } else if (s > c1 + costFT || s > c2 + costTF) {
    r.Add(0, 1);
  } else {
    const double K = reach(s, c1, costFT), J = reach(s, c2, costTF);
    if (K + J >= 1) {
      r.Add(0, 1);
    } else {
      r.Add(0, K);
      r.Add(1 - J, 1);
    }
  }
  return r;
}

// The included points of L, in its order (by angle), make a convex ring
// counter-clockwise that no point of L lies outside of. Both walk the points
// by angle: each point is tested against the ring edge whose angles span
// its own.
bool HullHoldsAll(const TConvexList& L, const TFloatPoint& centre) {
  std::vector<int32_t> h;
  for (int32_t i = 0; i < L.Count(); ++i)
    if (L.GetItem(i).incl) h.push_back(i);
  const size_t m = h.size();
  if (m < 3) return false;
  auto P = [&](size_t j) -> const TFloatPoint& { return L.GetItem(h[j % m]).P; };
  // Convex, and every edge turns strictly counter-clockwise around the
  // centre: the centre lies inside, and the edges' angles cover the circle
  // once, so that each point meets the one edge that can hold it.
  for (size_t j = 0; j < m; ++j)
    if (Cross(P(j), P(j + 1), P(j + 2)) < 0 || !(Cross(centre, P(j), P(j + 1)) > 0)) return false;
  // Edge j runs from hull point j to j + 1 and spans the angles from the
  // first to the second; the last edge, back to hull point 0, spans north.
  const double first = L.GetItem(h[0]).angle, last = L.GetItem(h[m - 1]).angle;
  size_t j = 0;
  for (int32_t i = 0; i < L.Count(); ++i) {
    const double a = L.GetItem(i).angle;
    size_t e = m - 1;
    if (a >= first && a < last) {
      while (j + 2 < m && L.GetItem(h[j + 1]).angle <= a) ++j;
      e = j;
    }
    if (Cross(P(e), P(e + 1), L.GetItem(i).P) < 0) return false;
  }
  return true;
}

// incl := the vertices of the convex hull of L's points (Andrew's monotone
// chain; points on a hull edge are no vertices).
void MonotoneHull(TConvexList& L) {
  const int32_t n = L.Count();
  std::vector<int32_t> idx(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) idx[size_t(i)] = i;
  std::sort(idx.begin(), idx.end(), [&](int32_t a, int32_t b) {
    const TFloatPoint &p = L.GetItem(a).P, &q = L.GetItem(b).P;
    return p.x < q.x || (p.x == q.x && p.y < q.y);
  });
  std::vector<int32_t> hull(2 * size_t(n) + 1);
  size_t k = 0;
  auto P = [&](int32_t i) -> const TFloatPoint& { return L.GetItem(i).P; };
  for (int32_t i = 0; i < n; ++i) {
    while (k >= 2 && Cross(P(hull[k - 2]), P(hull[k - 1]), P(idx[size_t(i)])) <= 0) --k;
    hull[k++] = idx[size_t(i)];
  }
  for (int32_t i = n - 2, t = int32_t(k) + 1; i >= 0; --i) {
    while (int32_t(k) >= t && Cross(P(hull[k - 2]), P(hull[k - 1]), P(idx[size_t(i)])) <= 0) --k;
    hull[k++] = idx[size_t(i)];
  }
  for (int32_t i = 0; i < n; ++i) L.exclude(i);
  for (size_t j = 0; j + 1 < k; ++j) L.include(hull[j]);
}

}  // namespace

// ---------------------------------------------------------------------------
// The hull

TFloatPoint TCalc::DriveTimeCentre(const TConvexList& points) const {
  if (points.Count() == 0) return {};
  double xmin = points.GetItem(0).P.x, xmax = xmin, ymin = points.GetItem(0).P.y, ymax = ymin;
  for (int32_t i = 1; i < points.Count(); ++i) {
    const TFloatPoint& p = points.GetItem(i).P;
    xmin = std::min(xmin, p.x);
    xmax = std::max(xmax, p.x);
    ymin = std::min(ymin, p.y);
    ymax = std::max(ymax, p.y);
  }
  return {(xmin + xmax) / 2, (ymin + ymax) / 2};
}

int32_t TCalc::DriveTimeOrientation(const TConvexList& points, int32_t a, int32_t b, int32_t c) const {
  if (a == b || b == c || a == c) return 0;
  const TFloatPoint& A = points.GetItem(a).P;
  const TFloatPoint& B = points.GetItem(b).P;
  const TFloatPoint& C = points.GetItem(c).P;
  // The cross product of B - A and C - A, from the differences: the same
  // value as from the coordinates themselves, without their rounding.
  const double cr = (B.x - A.x) * (C.y - A.y) - (B.y - A.y) * (C.x - A.x);
  if (std::fabs(cr) < cOrientationEpsilon) return 0;
  return cr < 0 ? 1 : -1;
}

void TCalc::DriveTimeHull(TConvexList& L, const TFloatPoint& centre, double x, const TFloatPointArrayEx2Array& rings,
                          int32_t k) const {
  const int32_t count = L.Count();
  // 1. Angle from north counter-clockwise and distance of every point.
  const TCoordinateUnit unit = FNW.CoordinateUnit();
  if (Angular(unit)) {
    const double f = unit == cuDeg ? cDegToRad : unit == cuGrad ? cGradToRad : 1.0;
    const double lc = centre.x * f, pc = centre.y * f;
    const double cospc = std::cos(pc), sinpc = std::sin(pc);
    for (int32_t i = 0; i < count; ++i) {
      TConvexListItem it = L.GetItem(i);
      const double l = it.P.x * f, p = it.P.y * f;
      const double cosp = std::cos(p);
      const double sa = std::sin((pc - p) / 2), sb = std::sin((lc - l) / 2);
      const double h = std::sqrt(sa * sa + cospc * cosp * sb * sb);
      it.dist = 2 * std::asin(std::clamp(h, -1.0, 1.0));
      double a = std::atan2(std::sin(lc - l) * cosp, cospc * std::sin(p) - sinpc * cosp * std::cos(lc - l));
      if (a < 0) a += cTwoPi;
      it.angle = a;
      L.SetItem(i, it);
    }
  } else {
    for (int32_t i = 0; i < count; ++i) {
      TConvexListItem it = L.GetItem(i);
      const double dx = it.P.x - centre.x, dy = it.P.y - centre.y;
      it.dist = std::sqrt(dx * dx + dy * dy);
      if (dx == 0) {
        it.angle = dy >= 0 ? 0 : std::numbers::pi;
      } else {
        double d = std::atan2(dy, dx) * cRadToDeg + 270;
        if (d >= 360) d -= 360;
        it.angle = d * cDegToRad;
      }
      L.SetItem(i, it);
    }
  }
  L.Sort();
  // Points of equal angle come in no defined order: ordered by distance they
  // lie along their ray in turn, which keeps the chain the hull walks
  // simple, and a point met twice comes twice in a row. A repeated point
  // adds nothing to the hull and, taken as a new one, would pop the hull's
  // own vertices: only its first copy stays in the list.
  int32_t n = L.Count();
  {
    std::vector<TConvexListItem> items;
    items.reserve(size_t(n));
    bool changed = false;
    for (int32_t i = 0; i < n;) {
      int32_t j = i + 1;
      while (j < n && L.GetItem(j).angle == L.GetItem(i).angle) ++j;
      const size_t first = items.size();
      for (int32_t m = i; m < j; ++m) items.push_back(L.GetItem(m));
      if (j - i > 1) {
        std::stable_sort(items.begin() + ptrdiff_t(first), items.end(),
                         [](const TConvexListItem& a, const TConvexListItem& b) { return a.dist < b.dist; });
        size_t out = first + 1;
        for (size_t m = first + 1; m < items.size(); ++m)
          if (!(items[m].P == items[out - 1].P)) items[out++] = items[m];
        items.resize(out);
        changed = true;
      }
      i = j;
    }
    if (changed) {
      for (size_t m = 0; m < items.size(); ++m) L.SetItem(int32_t(m), items[m]);
      L.SetCapacity(int32_t(items.size()));
      n = L.Count();
    }
  }

  // 2. Three points (or fewer) are the hull.
  if (n <= 3) {
    for (int32_t i = 0; i < n; ++i) L.include(i);
    return;
  }

  // 3-5. The deque hull over the points in angle order. The pop and remove
  // loops keep two entries at least: on repeated or collinear points the
  // tests would otherwise read past an end.
  auto orient = [&](int32_t a, int32_t b, int32_t c) { return DriveTimeOrientation(L, a, b, c); };
  {
    TDoubleLinkedList D;
    int32_t entries = 0;
    if (orient(0, 1, 2) < 1) {
      D.Push(1);
      D.Push(0);
    } else {
      D.Push(0);
      D.Push(1);
    }
    D.Push(2);
    D.Insert(2);
    entries = 4;
    for (int32_t i = 3; i < n; ++i) {
      if (orient(D.First(), D.SecondFirst(), i) >= 0 && orient(D.SecondLast(), D.Last(), i) >= 0) continue;
      while (entries > 2 && orient(D.SecondLast(), D.Last(), i) < 1) {
        D.Pop();
        --entries;
      }
      D.Push(i);
      ++entries;
      while (entries > 2 && orient(D.First(), D.SecondFirst(), i) < 1) {
        D.Remove();
        --entries;
      }
      D.Insert(i);
      ++entries;
    }
    // 6. The hull points are those left in the deque.
    for (int32_t i = 0; i < n; ++i) L.exclude(i);
    while (!D.Empty()) L.include(D.Pop());
  }
  // Three points in line (a centre that is itself a point on a hull edge,
  // nodes along a straight road on the hull) can make the deque drop a hull
  // vertex. Where the ring the deque left is not convex or leaves a point
  // outside, the hull is that of the monotone chain.
  if (!HullHoldsAll(L, centre)) MonotoneHull(L);
  if (!(x > 0)) return;

  // 7. Concavity: a point left out comes in when no point within the
  // angular window x on either side (across north too) lies farther out,
  // and its two edges to the nearest hull points miss the previous ring.
  const TFloatPointArrayEx2* prev = k > 0 && rings[size_t(k) - 1].Last >= 0 ? &rings[size_t(k) - 1] : nullptr;
  auto angleOf = [&](int32_t i) { return L.GetItem(i).angle; };
  auto distOf = [&](int32_t i) { return L.GetItem(i).dist; };
  for (int32_t i = 0; i < n; ++i) {
    if (L.GetItem(i).incl) continue;
    const double ai = angleOf(i), di = distOf(i);
    // Backward window (it stops at item 1: the asymmetry is the design's).
    int32_t j = i - 1;
    while (j >= 1 && !(ai - angleOf(j) >= x || distOf(j) > di)) --j;
    if (j >= 1 && distOf(j) > di) continue;
    // Forward window.
    int32_t f = i + 1;
    while (f <= n - 2 && !(angleOf(f) - ai >= x || distOf(f) > di)) ++f;
    if (f <= n - 1 && distOf(f) > di) continue;
    // Across north, backward.
    if (ai < x) {
      int32_t g = n - 1;
      while (g >= 1 && !(ai + cTwoPi - angleOf(g) >= x || distOf(g) > di)) --g;
      if (distOf(g) > di) continue;
    }
    // Across north, forward.
    if (ai > cTwoPi - x) {
      int32_t g = 0;
      while (g <= n - 2 && !(angleOf(g) + cTwoPi - ai >= x || distOf(g) > di)) ++g;
      if (distOf(g) > di) continue;
    }
    if (prev) {
      int32_t next = (i + 1) % n;
      while (!L.GetItem(next).incl) next = (next + 1) % n;
      int32_t before = (i + n - 1) % n;
      while (!L.GetItem(before).incl) before = (before + n - 1) % n;
      const TFloatPoint& P = L.GetItem(i).P;
      if (SegmentCrossesPolyline(P, L.GetItem(next).P, *prev) || SegmentCrossesPolyline(P, L.GetItem(before).P, *prev))
        continue;
    }
    L.include(i);
  }
}

void TCalc::DriveTimeAddSection(TConvexList& points, const TFloatPointArrayEx& line, double start, double stop,
                                TFloatPointArrayEx& piece) const {
  if (start == 0 && stop == 1) {
    for (int32_t i = 1; i + 1 < line.Count; ++i) points.Add({line.Pnt[size_t(i)], 0, 0, false});
    return;
  }
  FNW.ExtractSection_raw1(line, start, stop, piece);
  const int32_t first = start == 0 ? 1 : 0;
  const int32_t last = stop == 1 ? piece.Count - 2 : piece.Count - 1;
  for (int32_t i = first; i <= last; ++i) points.Add({piece.Pnt[size_t(i)], 0, 0, false});
}

// ---------------------------------------------------------------------------
// The operation

void TCalc::DriveTimeSimpleDyn(const std::string& filename, TGISFormat GF, const TLocation& loc, const TStepList& Steps,
                               double angle, bool doughnut, bool IncludeLinks) {
  CheckNetwork(true);
  FNW.CheckLocation(loc);
  if (Steps.Count() == 0) throw Exception(cMsgStepsEmpty);
  if (!(0 <= angle && angle <= 45)) throw Exception(cMsgAngleRange);
  const double x = angle * cDegToRad;
  TSpatialSearch search(FNW);
  CheckSearchIndex(search);
  search.SetMBRselect(true);

  // Candidate nodes: what the lower-bound factor of the criterion lets the
  // largest step reach as the crow flies from the location; every node when
  // there is no such bound.
  float alpha;
  switch (fS.FRouteCriteria) {
    case rcTime:
      alpha = FNW.TimeAlphaUpdateNeeded() ? FNW.ComputeAlpha(true) : FNW.TimeAlpha();
      break;
    case rcCost:
      alpha = FNW.CostAlphaUpdateNeeded() ? FNW.ComputeAlpha(false) : FNW.CostAlpha();
      break;
    default:
      alpha = FNW.LengthAlpha();
      break;
  }
  const float maxStep = Steps.Max();
  const double R = double(maxStep) / double(alpha);
  TIntegerList NL;
  if (alpha > 0 && std::isfinite(R)) {
    search.SelectNodesList(FNW.Location2Coordinate_raw(loc, 0), R, NL);
  } else {
    for (int32_t n = 1; n <= FNW.NodeCount(); ++n) NL.Add(n);
  }

  TreeFromLocation(loc, maxStep, 0, nullptr, apIgnore, 0);

  // The tree's costs, read once for every step.
  std::vector<float> nodeCost(size_t(NL.Count()));
  for (int32_t i = 0; i < NL.Count(); ++i) nodeCost[size_t(i)] = NodeCost_raw(NL.GetItem(i));
  // The links that can add points: those with an end within the largest
  // step, in ascending order, and the location's own. They are the links at
  // the reached candidate nodes, the very ones a box selection of links
  // around the location keeps (a reached end is a vertex inside the box),
  // found without reading every polyline in the box. Their polylines are
  // read once (from the vertex file, unless it is cached) into one flat
  // array.
  std::vector<int32_t> LL;
  if (IncludeLinks) {
    LL.push_back(loc.link);
    for (int32_t i = 0; i < NL.Count(); ++i)
      if (nodeCost[size_t(i)] <= maxStep)
        for (const int32_t e : FNW.Adjacent(NL.GetItem(i))) LL.push_back(e < 0 ? -e : e);
    std::sort(LL.begin(), LL.end());
    LL.erase(std::unique(LL.begin(), LL.end()), LL.end());
  }
  struct TLinkReach {
    int32_t link;
    float c1, c2, costFT, costTF;
    int32_t code;
    int64_t first;  // its polyline in linePoints
    int32_t count;
  };
  std::vector<TLinkReach> links;
  TFloatPointArray linePoints;
  TFloatPointArrayEx line, piece;
  const float* length = FNW.Lengths().data();
  for (const int32_t L : LL) {
    if (length[L] == 0) continue;
    const float c1 = NodeCost_raw(FNW.Fromnodes()[size_t(L)]), c2 = NodeCost_raw(FNW.Tonodes()[size_t(L)]);
    if (L != loc.link && !(c1 <= maxStep || c2 <= maxStep)) continue;
    int32_t code = fS.FIgnoreOneWay ? 0 : FNW.OneWayCode(L);
    if (code == 3) code = 0;
    FNW.GetGISSection_raw(L, line);
    links.push_back({L, c1, c2, CostFT(L, 0), CostTF(L, 0), code, int64_t(linePoints.size()), line.Count});
    linePoints.insert(linePoints.end(), line.Pnt.begin(), line.Pnt.begin() + line.Count);
  }

  // The rings, one per step (Last = -1: empty).
  const int32_t steps = Steps.Count();
  TFloatPointArrayEx2Array rings(static_cast<size_t>(steps));
  for (TFloatPointArrayEx2& r : rings) r.Last = -1;
  TConvexList points;
  TFloatPoint centre{};
  bool centreSet = false;
  const TCoordinateUnit unit = FNW.CoordinateUnit();
  for (int32_t k = 0; k < steps; ++k) {
    const float s = Steps.GetItem(k);
    const int32_t before = points.Count();
    points.Clear();
    points.SetCapacity(before);
    for (int32_t i = 0; i < NL.Count(); ++i)
      if (nodeCost[size_t(i)] <= s) points.Add({FNW.Node2Coordinate_raw(NL.GetItem(i)), 0, 0, false});
    for (const TLinkReach& lr : links) {
      TSections sec;
      if (lr.link == loc.link) {
        const double p = loc.percent;
        const double E = s > lr.c1 ? 0.0 : p * (1 - double(s) / double(lr.c1));
        const double F = s > lr.c2 ? 1.0 : p + double(s) / double(lr.c2) * (1 - p);
        if (lr.code == 1)
          sec.Add(p, F);
        else if (lr.code == 2)
          sec.Add(E, p);
        else
          sec.Add(E, F);
      } else if (lr.c1 <= s || lr.c2 <= s) {
        sec = LinkSections(s, lr.c1, lr.c2, lr.costFT, lr.costTF, lr.code);
      }
      if (sec.n == 0) continue;
      line.Pnt.assign(linePoints.begin() + lr.first, linePoints.begin() + lr.first + lr.count);
      line.Count = lr.count;
      for (int32_t j = 0; j < sec.n; ++j) DriveTimeAddSection(points, line, sec.a[j], sec.b[j], piece);
    }
    if (points.Count() < 3) continue;
    if (!centreSet) {
      centre = DriveTimeCentre(points);
      centreSet = true;
    }
    DriveTimeHull(points, centre, x, rings, k);
    TFloatPointArrayEx2& ring = rings[size_t(k)];
    ring.Pnt.clear();
    for (int32_t i = 0; i < points.Count(); ++i)
      if (points.GetItem(i).incl) ring.Pnt.push_back(points.GetItem(i).P);
    ring.Pnt.push_back(ring.Pnt[0]);
    ring.Last = int32_t(ring.Pnt.size()) - 1;
    SmoothRing(ring, uint8_t(fS.Fpasses), uint8_t(fS.Frounded), uint8_t(fS.Fdeviation), unit, false);
    // A ring without area is no region: its step is left out like a step
    // of fewer than 3 points.
    if (!RingHasArea(ring)) ring.Last = -1;
  }

  // The records, all finished before the layer starts.
  std::vector<TZone> zones;
  for (int32_t k = 0; k < steps; ++k) {
    const TFloatPointArrayEx2& ring = rings[size_t(k)];
    if (ring.Last < 0) continue;
    TZone z;
    z.k = k;
    const TFloatPointArrayEx2* prev =
        doughnut && k > 0 && rings[size_t(k) - 1].Last >= 0 ? &rings[size_t(k) - 1] : nullptr;
    z.attrib = IntToStr(k + 1) + "," + (prev ? FloatToStrDot(Steps.GetItem(k - 1)) : std::string("0")) + "," +
               FloatToStrDot(Steps.GetItem(k));
    if (!prev) {
      z.parts.push_back(ring);
      z.index.push_back(0);
    } else {
      // The two rings with their shared boundary made exact, both ways.
      TFloatPointArrayEx2 outer = ring, inner = *prev;
      outer.Pnt.resize(size_t(outer.Last) + 1);
      inner.Pnt.resize(size_t(inner.Last) + 1);
      // Below a billionth of the zone, or a few units of the 15 digits the
      // text formats keep, a distance is rounding.
      const double eps = std::max(1e-9 * std::max(Extent(outer), Extent(inner)),
                                  1e-13 * std::max(MaxAbs(outer), MaxAbs(inner)));
      NodeRing(inner, outer, eps);
      NodeRing(outer, inner, eps);
      TBPolygon poly;
      AppendRing(poly.outer(), outer, false);
      poly.inners().resize(1);
      AppendRing(poly.inners()[0], inner, true);
      if (bg::is_valid(poly)) {
        z.parts.push_back(std::move(outer));
        z.index.push_back(0);
        ReversePolyline(inner);
        z.parts.push_back(std::move(inner));
        z.index.push_back(1);
      } else {
        // Rings that share an edge, cross, or are equal: the band between
        // them is what is left of ring k outside ring k - 1.
        TBPolygon a, b;
        AppendRing(a.outer(), outer, false);
        AppendRing(b.outer(), inner, false);
        bg::correct(a);
        bg::correct(b);
        TBMultiPolygon band;
        bg::difference(a, b, band);
        int32_t W = 0, polygons = 0;
        for (const TBPolygon& pg : band) {
          // Slivers dropped; a polygon whose outer ring is all sliver is
          // left out, and so is such a hole.
          TFloatPointArrayEx2 shell = RingOf(pg.outer());
          DropSlivers(shell, eps);
          if (!RingHasArea(shell)) continue;
          z.parts.push_back(std::move(shell));
          z.index.push_back(-W);
          ++W;
          ++polygons;
          for (const auto& hole : pg.inners()) {
            TFloatPointArrayEx2 h = RingOf(hole);
            DropSlivers(h, eps);
            if (!RingHasArea(h)) continue;
            z.parts.push_back(std::move(h));
            z.index.push_back(W);
            ++W;
          }
        }
        z.multi = polygons > 1;
      }
    }
    zones.push_back(std::move(z));
  }

  TNetwork::TOutputTail tail;
  tail.DropEmpty = true;
  FNW.WriteOutputTo(filename, GF, tail, *FGISarray, FGeoJSON, *this, [&](TGISWriter& w) {
    w.StartHeader(3, otRegion);
    w.AddField("Sequence", gfInteger, 0, 0);
    w.AddField("Cost_start", gfFloat, 0, 0);
    w.AddField("Cost_end", gfFloat, 0, 0);
    for (const TZone& z : zones) {
      w.Brush.fg_color = GetBandColor(z.k);
      w.AddObject(int32_t(z.parts.size()), z.multi, z.attrib);
      for (size_t j = 0; j < z.parts.size(); ++j) {
        const TFloatPointArrayEx2& part = z.parts[j];
        const bool hole = z.index[j] > 0;
        // Shapefiles want clockwise outer rings and counter-clockwise holes.
        // The orientation is that of the signed area: the test at the lowest
        // vertex alone (IsClockwise) misjudges a ring whose lowest vertex
        // has a neighbour in line with it or on it.
        const bool swap = GF == gfSHP && (DoubleArea(part) < 0) == hole;
        w.AddSection1(z.index[j], part, swap);
      }
    }
  });
}

}  // namespace kovra
