// libalphashape64.so: the entry points of routing/alphashape_c_api.h on
// CGAL's 2D alpha shapes. The kovra library never links this file (nor
// CGAL): it loads the built library at run time. CGAL's packages are
// GPL-3.0-or-later; the C interface is ours.
//
// The shape: the Delaunay triangulation of the distinct points (each vertex
// carrying its input index), its regularized alpha shape with CGAL's alpha =
// r^2 (r the radius of the alpha disc), and the edges between an interior and
// an exterior face, each directed with the interior face on its left. Where
// the shape touches itself at a vertex, a ring walking along the boundary
// turns at that vertex into the interior sector it arrived beside (the next
// leaving edge clockwise from the way it came); a walk that still passes a
// vertex twice is cut there into simple rings. So every ring is simple,
// outer rings run counter-clockwise and holes clockwise, and a hole may touch
// its outer ring (or two rings each other) at a vertex only.
#define ALPHASHAPE_DECLARE_EXPORTS
#include "routing/alphashape_c_api.h"

#include <CGAL/Alpha_shape_2.h>
#include <CGAL/Alpha_shape_face_base_2.h>
#include <CGAL/Alpha_shape_vertex_base_2.h>
#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>
#include <CGAL/Triangulation_vertex_base_with_info_2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Vbi = CGAL::Triangulation_vertex_base_with_info_2<int32_t, K>;
using Vb = CGAL::Alpha_shape_vertex_base_2<K, Vbi>;
using Fb = CGAL::Alpha_shape_face_base_2<K>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
using Dt = CGAL::Delaunay_triangulation_2<K, Tds>;
using AlphaShape = CGAL::Alpha_shape_2<Dt>;
using Point = K::Point_2;

// radius 0: r = cMedianFactor x the median length of the Delaunay edges
// (the lower middle one for an even count). Twice the typical spacing of the
// sites follows concave boundaries and keeps holes where a few sites are
// missing, yet bridges the ordinary gaps between them.
constexpr double cMedianFactor = 2.0;

struct TEdge {
  int32_t from, to;  // input indices; the interior lies on the left
};

// The distinct points with their lowest input index, in the order of the
// input. False when a coordinate is not finite.
bool DistinctPoints(const double* xy, int32_t n, std::vector<std::pair<Point, int32_t>>& out) {
  std::vector<int32_t> order(static_cast<size_t>(n));
  for (int32_t k = 0; k < n; ++k) {
    if (!std::isfinite(xy[2 * k]) || !std::isfinite(xy[2 * k + 1])) return false;
    order[size_t(k)] = k;
  }
  std::sort(order.begin(), order.end(), [xy](int32_t a, int32_t b) {
    if (xy[2 * a] != xy[2 * b]) return xy[2 * a] < xy[2 * b];
    if (xy[2 * a + 1] != xy[2 * b + 1]) return xy[2 * a + 1] < xy[2 * b + 1];
    return a < b;
  });
  std::vector<char> keep(static_cast<size_t>(n), 0);
  for (size_t k = 0; k < order.size(); ++k) {
    const int32_t a = order[k];
    keep[size_t(a)] = k == 0 || xy[2 * a] != xy[2 * order[k - 1]] || xy[2 * a + 1] != xy[2 * order[k - 1] + 1];
  }
  out.clear();
  for (int32_t k = 0; k < n; ++k)
    if (keep[size_t(k)]) out.emplace_back(Point(xy[2 * k], xy[2 * k + 1]), k);
  return true;
}

double MedianSquaredEdge(const Dt& dt) {
  std::vector<double> sq;
  sq.reserve(size_t(dt.number_of_vertices()) * 3);
  for (auto e = dt.finite_edges_begin(); e != dt.finite_edges_end(); ++e) {
    const auto f = e->first;
    const int i = e->second;
    sq.push_back(CGAL::squared_distance(f->vertex(Dt::cw(i))->point(), f->vertex(Dt::ccw(i))->point()));
  }
  if (sq.empty()) return 0;
  const auto mid = sq.begin() + std::ptrdiff_t((sq.size() - 1) / 2);
  std::nth_element(sq.begin(), mid, sq.end());
  return *mid;
}

// The boundary edges, directed with the interior on the left, sorted by
// their from-index (then to-index) so that the output does not depend on the
// triangulation's storage order.
std::vector<TEdge> BoundaryEdges(const AlphaShape& as) {
  std::vector<TEdge> edges;
  for (auto e = as.finite_edges_begin(); e != as.finite_edges_end(); ++e) {
    if (as.classify(*e) != AlphaShape::REGULAR) continue;
    const auto f = e->first;
    const int i = e->second;
    // In a face (counter-clockwise) the edge from vertex ccw(i) to vertex
    // cw(i) has the face on its left.
    const int32_t a = f->vertex(Dt::ccw(i))->info();
    const int32_t b = f->vertex(Dt::cw(i))->info();
    if (as.classify(f) == AlphaShape::INTERIOR)
      edges.push_back({a, b});
    else
      edges.push_back({b, a});
  }
  std::sort(edges.begin(), edges.end(),
            [](const TEdge& x, const TEdge& y) { return x.from != y.from ? x.from < y.from : x.to < y.to; });
  return edges;
}

// The edges in ring order (see the file's head), each ring's edges one after
// another.
std::vector<TEdge> Rings(const std::vector<TEdge>& edges, const double* xy, int32_t n) {
  const size_t m = edges.size();
  // Leaving edges per vertex (edges are sorted by from-index).
  std::vector<int32_t> first(size_t(n) + 1, 0);
  for (const TEdge& e : edges) ++first[size_t(e.from) + 1];
  for (size_t v = 0; v < size_t(n); ++v) first[v + 1] += first[v];
  auto dir = [xy](int32_t from, int32_t to) {
    return K::Direction_2(xy[2 * to] - xy[2 * from], xy[2 * to + 1] - xy[2 * from + 1]);
  };
  // next[k]: the edge that follows edge k on its ring.
  std::vector<int32_t> next(m, -1);
  for (size_t k = 0; k < m; ++k) {
    const int32_t v = edges[k].to;
    const int32_t lo = first[size_t(v)], hi = first[size_t(v) + 1];
    if (hi - lo <= 1) {
      next[k] = hi > lo ? lo : -1;
      continue;
    }
    // Clockwise from the way back: the largest leaving direction below the
    // way back, else (wrapping round) the largest of all.
    const K::Direction_2 back = dir(v, edges[k].from);
    int32_t below = -1, largest = -1;
    for (int32_t c = lo; c < hi; ++c) {
      const K::Direction_2 d = dir(v, edges[size_t(c)].to);
      if (largest < 0 || dir(v, edges[size_t(largest)].to) < d) largest = c;
      if (d < back && (below < 0 || dir(v, edges[size_t(below)].to) < d)) below = c;
    }
    next[k] = below >= 0 ? below : largest;
  }
  // Walk each cycle of next; a vertex met again closes the simple ring since
  // its first visit.
  std::vector<TEdge> out;
  out.reserve(m);
  std::vector<char> used(m, 0);
  std::vector<int32_t> at(size_t(n), -1);  // position of a vertex on the stack
  std::vector<int32_t> stack;              // edges of the open part of the walk
  for (size_t s = 0; s < m; ++s) {
    if (used[s]) continue;
    stack.clear();
    at[size_t(edges[s].from)] = 0;
    for (int32_t k = int32_t(s); k >= 0 && !used[size_t(k)]; k = next[size_t(k)]) {
      used[size_t(k)] = 1;
      stack.push_back(k);
      const int32_t v = edges[size_t(k)].to;
      if (at[size_t(v)] < 0) {
        at[size_t(v)] = int32_t(stack.size());
        continue;
      }
      // The edges from v's position on close a ring.
      const size_t p = size_t(at[size_t(v)]);
      for (size_t q = p; q < stack.size(); ++q) {
        out.push_back(edges[size_t(stack[q])]);
        if (q + 1 < stack.size()) at[size_t(edges[size_t(stack[q])].to)] = -1;
      }
      stack.resize(p);
    }
    // A walk that did not close (not possible where the sectors at every
    // vertex alternate, as they do in a regularized shape) gives nothing.
    for (const int32_t k : stack) at[size_t(edges[size_t(k)].to)] = -1;
    at[size_t(edges[s].from)] = -1;
  }
  return out;
}

}  // namespace

extern "C" int32_t Init(int32_t version) { return version == ALPHASHAPE_VERSION ? 1 : 0; }

extern "C" int32_t CreateAlphaShape(const double* xy, int32_t n, double alpha, double radius, int32_t* io,
                                    int32_t* pairs) {
  (void)alpha;  // the radius decides; see the interface
  if (!io) return ALPHASHAPE_BAD_ARGUMENT;
  io[1] = 0;
  if (n < 0 || io[0] < 0 || (n > 0 && !xy) || (io[0] > 0 && !pairs)) return ALPHASHAPE_BAD_ARGUMENT;
  if (!std::isfinite(radius)) return ALPHASHAPE_NOT_FINITE;
  if (radius < 0) return ALPHASHAPE_BAD_ARGUMENT;
  try {
    std::vector<std::pair<Point, int32_t>> points;
    if (!DistinctPoints(xy, n, points)) return ALPHASHAPE_NOT_FINITE;
    if (points.size() < 3) return ALPHASHAPE_OK;
    Dt dt;
    dt.insert(points.begin(), points.end());
    if (dt.dimension() < 2) return ALPHASHAPE_OK;  // collinear
    const double r2 = radius > 0 ? radius * radius : cMedianFactor * cMedianFactor * MedianSquaredEdge(dt);
    if (!std::isfinite(r2)) return ALPHASHAPE_NOT_FINITE;
    const AlphaShape as(dt, AlphaShape::FT(r2), AlphaShape::REGULARIZED);
    const std::vector<TEdge> rings = Rings(BoundaryEdges(as), xy, n);
    const size_t written = std::min(rings.size(), size_t(io[0]));
    for (size_t k = 0; k < written; ++k) {
      pairs[2 * k] = rings[k].from;
      pairs[2 * k + 1] = rings[k].to;
    }
    io[1] = int32_t(written);
    return written < rings.size() ? ALPHASHAPE_TRUNCATED : ALPHASHAPE_OK;
  } catch (...) {
    io[1] = 0;
    return ALPHASHAPE_INTERNAL_ERROR;
  }
}
