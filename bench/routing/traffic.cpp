// Traffic assignment on the planar 10k and 100k networks (node mode, the
// distance criterion, Alpha 1, gfArray output):
// - BM_Traffic routes 0: 1,000 trips between points a few metres off
//   random nodes, TrafficAssignment (dyn 0) or TrafficAssignmentDyn
//   (dyn 1), everything from the snapping to the rows;
// - BM_Traffic routes 1: the baseline, the same snaps and Route or
//   RouteDynEx calls alone. Target: the assignment at most 1.15x of it;
// - BM_TrafficBglAStar: BGL's astar_search (maps kept between queries,
//   bgl_query.h) on the node graph for the node pairs of the node variant,
//   beside them;
// - BM_TrafficSortMerge: sort plus merge of 10^6 partial loads on the
//   network's links, a share of them at equal places: the location-volume
//   list's quicksort and merge (std 0) against std::sort and a linear merge
//   of the same vector (std 1). Target: at most 2x.
// Before timing, the assignment's errors must be the baseline's trips
// without a route, the A* costs the calculator's, and both merges must
// leave the same items.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "network/kovra_routingresults.h"
#include "routing/kovra_calc.h"
#include "routing/kovra_locationvolume.h"
#include "search/kovra_spatialsearch.h"

#include "bgl_query.h"
#include "routing_bench.h"

using namespace kovra;
using namespace kovra::benchsupport;

namespace {

constexpr int32_t cTrips = 1000;

struct TRandom64 {
  uint64_t r;
  uint64_t Next(uint64_t n) {
    r = r * 6364136223846793005ull + 1442695040888963407ull;
    return (r >> 33) % n;
  }
};

// The trips of a network and the node pairs they snap to (pairs of one node
// left out, as the node variant skips them).
struct TTripSet {
  TTrafficList TL;
  std::vector<TPair> Pairs;
};

const TTripSet& Trips(TRoutingNet& n) {
  static std::map<const TRoutingNet*, std::unique_ptr<TTripSet>> sets;
  auto& s = sets[&n];
  if (s) return *s;
  s = std::make_unique<TTripSet>();
  TRandom64 rnd{2024};
  auto near = [&] {
    const TFloatPoint p = n.NW.Node2Coordinate_raw(int32_t(rnd.Next(uint64_t(n.NW.NodeCount()))) + 1);
    return TFloatPoint{p.x + double(rnd.Next(601)) / 100 - 3, p.y + double(rnd.Next(601)) / 100 - 3};
  };
  TSpatialSearch search(n.NW);
  for (int32_t i = 0; i < cTrips; ++i) {
    const TTraffic t{near(), near(), float(1 + rnd.Next(20))};
    s->TL.Add(t);
    const TPair p{search.NearestNodeSimple(t.P1), search.NearestNodeSimple(t.P2)};
    if (p.a != p.b) s->Pairs.push_back(p);
  }
  return *s;
}

// The baseline: the snaps and routes of the assignment; the number of trips
// without a route.
int32_t RoutesOnly(TRouteCalc& c, TSpatialSearch& search, const TTrafficList& TL, bool dyn, TRoute& route) {
  int32_t failed = 0;
  for (int32_t i = 0; i < TL.Count(); ++i) {
    const TTraffic& t = TL.GetItem(i);
    if (dyn) {
      const TLocation L1 = search.NearestLocationSimple(t.P1), L2 = search.NearestLocationSimple(t.P2);
      failed += !(c.RouteDynEx(L1, L2, route) > 0);
    } else {
      const int32_t a = search.NearestNodeSimple(t.P1), b = search.NearestNodeSimple(t.P2);
      if (a != b) failed += !(c.Route(a, b) > 0);
    }
  }
  return failed;
}

// Args: nodes, dyn, routes (1: the baseline alone).
void BM_Traffic(benchmark::State& state) {
  TRoutingNet& n = RoutingNet(int32_t(state.range(0)), false);
  const bool dyn = state.range(1) != 0, routes = state.range(2) != 0;
  const TTripSet& set = Trips(n);
  TRouteCalc c(n.NW, false);
  TSpatialSearch search(n.NW);
  TRoute route;
  std::unique_ptr<TIntegerList> errors;
  auto assign = [&] {
    dyn ? c.TrafficAssignmentDyn("", gfArray, set.TL, errors) : c.TrafficAssignment("", gfArray, set.TL, errors);
  };
  assign();
  const int32_t failed = RoutesOnly(c, search, set.TL, dyn, route);
  if (!Agrees(state, (errors ? errors->Count() : 0) == failed, "trips without a route")) return;
  for (auto _ : state) {
    if (routes)
      benchmark::DoNotOptimize(RoutesOnly(c, search, set.TL, dyn, route));
    else
      assign();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * cTrips);
  if (!routes) state.counters["rows"] = double(c.GISarray().RecCount);
}
BENCHMARK(BM_Traffic)->ArgsProduct({{10'000, 100'000}, {0, 1}, {0, 1}})->ArgNames({"nodes", "dyn", "routes"})
    ->Unit(benchmark::kMillisecond);

// Args: nodes.
void BM_TrafficBglAStar(benchmark::State& state) {
  TRoutingNet& n = RoutingNet(int32_t(state.range(0)), false);
  const TTripSet& set = Trips(n);
  TBglQuery q(n, false, true, true);
  TRouteCalc c(n.NW, false);
  for (const TPair& p : set.Pairs) {
    float ours = c.Route(p.a, p.b);
    if (ours < 0) ours = cUnreached;
    const float theirs = q.Run(p);
    if (!Agrees(state, SameCost(ours, theirs, false), std::to_string(p.a) + " -> " + std::to_string(p.b))) return;
  }
  for (auto _ : state)
    for (const TPair& p : set.Pairs) benchmark::DoNotOptimize(q.Run(p));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(set.Pairs.size()));
}
BENCHMARK(BM_TrafficBglAStar)->Arg(10'000)->Arg(100'000)->ArgNames({"nodes"})->Unit(benchmark::kMillisecond);

// 10^6 loads on the network's links: 30 % at one of 15 places per link (so
// that equal items meet), the others anywhere.
const TLocationVolumeList& PartialLoads(TRoutingNet& n) {
  static std::map<const TRoutingNet*, std::unique_ptr<TLocationVolumeList>> lists;
  auto& L = lists[&n];
  if (L) return *L;
  L = std::make_unique<TLocationVolumeList>();
  TRandom64 rnd{7};
  for (int32_t i = 0; i < 1'000'000; ++i) {
    const int32_t link = int32_t(rnd.Next(uint64_t(n.NW.LinkCount()))) + 1;
    const double p = rnd.Next(10) < 3 ? double(1 + rnd.Next(15)) / 16 : double(1 + rnd.Next(999'999)) / 1e6;
    L->Add({{rnd.Next(2) ? link : -link, p}, float(1 + rnd.Next(20)), rnd.Next(2) == 1});
  }
  return *L;
}

void StdSortMerge(std::vector<TLocationVolume>& v, const TLocationVolumeList& order) {
  std::sort(v.begin(), v.end(), [&](const TLocationVolume& a, const TLocationVolume& b) { return order.Less(a, b); });
  size_t w = 0;
  for (size_t i = 1; i < v.size(); ++i) {
    if (order.Equal(v[w], v[i]))
      v[w].Volume = float(double(v[w].Volume) + double(v[i].Volume));
    else
      v[++w] = v[i];
  }
  if (!v.empty()) v.resize(w + 1);
}

// Args: nodes, std.
void BM_TrafficSortMerge(benchmark::State& state) {
  TRoutingNet& n = RoutingNet(int32_t(state.range(0)), false);
  const bool stdlib = state.range(1) != 0;
  const TLocationVolumeList& master = PartialLoads(n);
  std::vector<TLocationVolume> items;
  for (int32_t i = 0; i < master.Count(); ++i) items.push_back(master.GetItem(i));
  TLocationVolumeList L;
  std::vector<TLocationVolume> v;
  // Both leave the same items in the same order.
  master.Clone(L);
  L.Sort();
  L.merge();
  v = items;
  StdSortMerge(v, master);
  bool same = int32_t(v.size()) == L.Count();
  for (int32_t i = 0; same && i < L.Count(); ++i) same = L.Equal(L.GetItem(i), v[size_t(i)]);
  if (!Agrees(state, same, "merged items")) return;
  for (auto _ : state) {
    state.PauseTiming();
    stdlib ? void(v = items) : master.Clone(L);
    state.ResumeTiming();
    if (stdlib) {
      StdSortMerge(v, master);
    } else {
      L.Sort();
      L.merge();
    }
    benchmark::DoNotOptimize(stdlib ? v.size() : size_t(L.Count()));
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * master.Count());
  state.counters["kept"] = double(stdlib ? v.size() : size_t(L.Count()));
}
BENCHMARK(BM_TrafficSortMerge)->ArgsProduct({{100'000}, {0, 1}})->ArgNames({"nodes", "std"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
