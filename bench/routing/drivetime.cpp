// Drive-time polygons on the planar networks of 10k, 100k and 1M nodes
// (distance criterion, node mode), from a location on a link at the middle
// node: five steps at 1/5 .. 5/5 of the cost that reaches 100k nodes (a
// tenth of the network on the smaller ones), smoothing (3, 4, 5), gfArray.
// - DriveTimeSimpleDyn at angle 0 and 10, with and without IncludeLinks,
//   against the baseline: IsoCostDyn from the same location, then per step
//   boost::geometry::convex_hull of the reached node points (the reached
//   nodes gathered once from the tree, sorted by cost, each step a prefix).
//   Target at angle 0 without IncludeLinks: 1.5x.
// - SmoothRing on a ring of 100k points, passes 3, deviation 0, against a
//   bare loop of the same corner cutting: 1.2x. Both copy the input ring
//   first.
#include <algorithm>
#include <boost/geometry.hpp>
#include <boost/geometry/geometries/multi_point.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "routing/kovra_calc.h"
#include "routing/kovra_smooth.h"
#include "routing/kovra_steplist.h"
#include "routing_bench.h"

using namespace kovra;
using namespace kovra::benchsupport;

namespace {

namespace bg = boost::geometry;
using TBPoint = bg::model::d2::point_xy<double>;

struct TDriveTimeCase {
  TLocation loc;
  std::unique_ptr<TStepList> steps;
  int32_t reached = 0;  // nodes the largest step reaches
};

// The location and the steps of a network, made once.
TDriveTimeCase& CaseFor(TRoutingNet& n) {
  static std::map<const TRoutingNet*, TDriveTimeCase> cases;
  TDriveTimeCase& t = cases[&n];
  if (t.steps) return t;
  const int32_t L = std::abs(n.NW.Adjacent(n.Origin)[0]);
  t.loc = {L, 0.5};
  TCalc c(n.NW, false);
  c.IsoCostDyn(t.loc);
  std::vector<float> costs;
  for (int32_t v = 1; v <= n.NW.NodeCount(); ++v)
    if (c.NodeCost_raw(v) < 1e37f) costs.push_back(c.NodeCost_raw(v));
  const size_t want = std::min<size_t>(100'000, size_t(n.NW.NodeCount()) / 10);
  std::nth_element(costs.begin(), costs.begin() + ptrdiff_t(want), costs.end());
  const float largest = costs[want];
  t.steps = std::make_unique<TStepList>();
  for (int32_t k = 1; k <= 5; ++k) t.steps->Add(largest * float(k) / 5);
  t.reached = int32_t(want);
  return t;
}

void BM_DriveTime(benchmark::State& state) {
  TRoutingNet& n = RoutingNet(int32_t(state.range(0)), false);
  TDriveTimeCase& t = CaseFor(n);
  const double angle = double(state.range(1));
  const bool links = state.range(2) != 0;
  TCalc c(n.NW, false);
  c.SetSmoothing(3, 4, 5);
  c.DriveTimeSimpleDyn("", gfArray, t.loc, *t.steps, angle, false, links);
  if (!Agrees(state, c.GISarray().RecCount == 5, "5 zones")) return;
  for (auto _ : state) c.DriveTimeSimpleDyn("", gfArray, t.loc, *t.steps, angle, false, links);
  int64_t points = 0;
  for (int32_t r = 0; r < c.GISarray().RecCount; ++r) points += int64_t(c.GISarray().Rec[size_t(r)].Coord[0].size());
  state.counters["reached"] = double(t.reached);
  state.counters["ring_points"] = double(points);
}
BENCHMARK(BM_DriveTime)
    ->ArgsProduct({{10'000, 100'000, 1'000'000}, {0, 10}, {0, 1}})
    ->ArgNames({"nodes", "angle", "links"})
    ->Unit(benchmark::kMillisecond);

// The baseline's work, not inlined: the tree, the reached nodes by cost, a
// convex hull per step.
[[gnu::noinline]] size_t BaselineRun(TCalc& c, const TNetwork& nw, const TLocation& loc, const TStepList& steps,
                                     std::vector<std::pair<float, int32_t>>& reached,
                                     std::vector<bg::model::polygon<TBPoint>>& hulls) {
  c.SetMaxCost(steps.Max());
  c.IsoCostDyn(loc);
  reached.clear();
  for (int32_t v = 1; v <= nw.NodeCount(); ++v) {
    const float cost = c.cost0(v);
    if (cost <= steps.Max()) reached.emplace_back(cost, v);
  }
  std::sort(reached.begin(), reached.end());
  size_t points = 0;
  bg::model::multi_point<TBPoint> mp;
  for (int32_t k = 0; k < steps.Count(); ++k) {
    mp.clear();
    for (const auto& [cost, v] : reached) {
      if (cost > steps.GetItem(k)) break;
      const TFloatPoint p = nw.Node2Coordinate_raw(v);
      mp.push_back(TBPoint(p.x, p.y));
    }
    hulls[size_t(k)].clear();
    bg::convex_hull(mp, hulls[size_t(k)]);
    points += hulls[size_t(k)].outer().size();
  }
  return points;
}

void BM_DriveTimeBaseline(benchmark::State& state) {
  TRoutingNet& n = RoutingNet(int32_t(state.range(0)), false);
  TDriveTimeCase& t = CaseFor(n);
  TCalc c(n.NW, false);
  std::vector<std::pair<float, int32_t>> reached;
  std::vector<bg::model::polygon<TBPoint>> hulls(size_t(t.steps->Count()));
  size_t points = BaselineRun(c, n.NW, t.loc, *t.steps, reached, hulls);
  // Our convex zone of the largest step, unsmoothed, has the baseline's area.
  TCalc ours(n.NW, false);
  ours.DriveTimeSimpleDyn("", gfArray, t.loc, *t.steps, 0, false, false);
  double area = 0;
  const TFloatPointArray& ring = ours.GISarray().Rec[size_t(ours.GISarray().RecCount) - 1].Coord[0];
  for (size_t i = 0; i + 1 < ring.size(); ++i)
    area +=
        (ring[i].x - ring[0].x) * (ring[i + 1].y - ring[0].y) - (ring[i + 1].x - ring[0].x) * (ring[i].y - ring[0].y);
  const double theirs = bg::area(hulls.back());
  if (!Agrees(state, std::abs(area / 2 - theirs) <= 1e-9 * theirs, "area of the largest convex zone")) return;
  for (auto _ : state) points = BaselineRun(c, n.NW, t.loc, *t.steps, reached, hulls);
  state.counters["reached"] = double(t.reached);
  state.counters["hull_points"] = double(points);
}
BENCHMARK(BM_DriveTimeBaseline)
    ->ArgName("nodes")
    ->Arg(10'000)
    ->Arg(100'000)
    ->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);

// --- Smoothing -------------------------------------------------------------

// A closed ring of 100k points on a wobbly circle.
const TFloatPointArrayEx2& SmoothInput() {
  static const TFloatPointArrayEx2 ring = [] {
    TFloatPointArrayEx2 r;
    const int32_t n = 100'000;
    for (int32_t i = 0; i < n; ++i) {
      const double a = 2 * 3.141592653589793 * i / n;
      const double rad = 10'000 + 300 * std::sin(37 * a);
      r.Pnt.push_back({500'000 + rad * std::cos(a), 5'000'000 + rad * std::sin(a)});
    }
    r.Pnt.push_back(r.Pnt[0]);
    r.Last = n;
    return r;
  }();
  return ring;
}

// One call each, not inlined: callgrind counts the instructions per call.
[[gnu::noinline]] void SmoothOnce(TFloatPointArrayEx2& ring, const TFloatPointArrayEx2& in, uint8_t deviation) {
  ring = in;
  SmoothRing(ring, 3, 4, deviation, cuM, false);
}

// Three passes of cutting at 1/4 and 3/4 between two buffers of the final
// size that the caller keeps from call to call: the least work the passes
// take (SmoothRing allocates its work array per call).
[[gnu::noinline]] void BareOnce(TFloatPointArrayEx2& ring, const TFloatPointArrayEx2& in, std::vector<TFloatPoint>& a,
                                std::vector<TFloatPoint>& b) {
  ring = in;
  int32_t n = ring.Last + 1;
  const size_t size = size_t(n - 1) * 8 + 1;
  a.resize(size);
  b.resize(size);
  std::copy_n(ring.Pnt.begin(), n, a.begin());
  for (int32_t pass = 0; pass < 3; ++pass) {
    int32_t j = 0;
    for (int32_t k = 0; k + 1 < n; ++k) {
      const TFloatPoint p = a[size_t(k)], q = a[size_t(k) + 1];
      b[size_t(j)] = {0.75 * p.x + 0.25 * q.x, 0.75 * p.y + 0.25 * q.y};
      b[size_t(j) + 1] = {0.25 * p.x + 0.75 * q.x, 0.25 * p.y + 0.75 * q.y};
      j += 2;
    }
    b[size_t(j)] = b[0];
    n = j + 1;
    std::swap(a, b);
  }
}

void BM_SmoothRing(benchmark::State& state) {
  const TFloatPointArrayEx2& in = SmoothInput();
  const uint8_t deviation = uint8_t(state.range(0));
  TFloatPointArrayEx2 ring;
  for (auto _ : state) {
    SmoothOnce(ring, in, deviation);
    benchmark::DoNotOptimize(ring.Pnt.data());
  }
  state.counters["points_out"] = double(ring.Last + 1);
}
// Deviation 5 on this ring: spans of some ten thousand nearly straight
// points, each span tested whole at every step (a minute per call).
BENCHMARK(BM_SmoothRing)->ArgName("deviation")->Arg(0)->Unit(benchmark::kMillisecond);

void BM_CornerCutBare(benchmark::State& state) {
  const TFloatPointArrayEx2& in = SmoothInput();
  TFloatPointArrayEx2 ring;
  std::vector<TFloatPoint> a, b;
  for (auto _ : state) {
    BareOnce(ring, in, a, b);
    benchmark::DoNotOptimize(a.data());
  }
}
BENCHMARK(BM_CornerCutBare)->Unit(benchmark::kMillisecond);

}  // namespace
