// Point-to-point routes (TRouteCalc::Route), distance criterion.
//
// Queries: 200 random pairs (20 on 1M), or pairs banded by Dijkstra rank (the
// target is the 2^k-th node a whole tree from the source settles, k = 8..20).
// Per run: queries per second, p50 and p95 latency (us), settled and pushed
// entries per query; one iteration runs the whole set. Node and turn mode x
// Alpha 0 and 1 x SmartInit off and on.
//
// Baselines on the CSR graphs (node graph, or link-state graph for turn mode),
// their vertices in Hilbert order (routing_bench.h):
// - astar_search with the crow-fly heuristic x the network's factor, stopped
//   at the goal;
// - dijkstra_shortest_paths_no_color_map stopped at the goal.
// Both run the library's usual entry points, which initialise every vertex
// (O(V) per query); the no_init variants (TBglSearch, bench_bgl_graph.h) run
// the same searches on maps kept between queries and reset only the
// vertices a query touched, the fair comparison for a search with O(1)
// resets.
// Targets: Alpha 1 at least 2x the A* baseline's queries per second; Alpha 0
// at most 1.0x the time of the early-exit Dijkstra.
//
// Before timing, each benchmark compares its answers on the query set with
// the early-exit Dijkstra's (exact for Alpha 0 and Dijkstra, 1e-6 relative
// for A*) and stops with the first difference.
#include <boost/property_map/property_map.hpp>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <tuple>
#include <vector>

#include "network/kovra_turn.h"
#include "routing/kovra_calc.h"

#include "bgl_query.h"
#include "routing_bench.h"

using namespace kovra;
using namespace kovra::benchsupport;

namespace {

// The early-exit Dijkstra's answers on a query set: what every benchmark
// checks itself against.
const std::vector<float>& Reference(TRoutingNet& n, bool turn, int32_t band) {
  static std::map<std::tuple<const TRoutingNet*, bool, int32_t>, std::vector<float>> refs;
  auto& r = refs[{&n, turn, band}];
  if (r.empty()) {
    TBglQuery q(n, turn, false, false);
    for (const TPair& p : n.Pairs(band)) r.push_back(q.Run(p));
  }
  return r;
}

std::string PairText(const TPair& p, float ours, float theirs) {
  return std::to_string(p.a) + " -> " + std::to_string(p.b) + ": " + std::to_string(ours) + " against " +
         std::to_string(theirs);
}

// The timed part of the route benchmarks: latency, and settled and pushed
// entries per query.
void TimeRoutes(benchmark::State& state, TRouteCalc& c, const std::vector<TPair>& pairs) {
  int64_t settled = 0, pushed = 0, queries = 0;
  TLatency lat;
  lat.Run(state, pairs, [&](const TPair& p) {
    benchmark::DoNotOptimize(c.Route(p.a, p.b));
    settled += c.LastSettled();
    pushed += c.LastPushed();
    ++queries;
  });
  state.counters["settled"] = double(settled) / double(queries);
  state.counters["pushed"] = double(pushed) / double(queries);
}

void Route(benchmark::State& state, TRoutingNet& n, bool turn, int32_t alpha, bool smart, int32_t band) {
  TRouteCalc c(n.NW, turn);
  c.SetAlpha(float(alpha));
  c.SetSmartInit(smart);
  const auto& pairs = n.Pairs(band);
  if (pairs.empty()) return state.SkipWithError("no pairs in this band");
  const auto& ref = Reference(n, turn, band);
  for (size_t i = 0; i < pairs.size(); ++i) {
    float cost = c.Route(pairs[i].a, pairs[i].b);
    if (cost < 0) cost = cUnreached;
    if (!Agrees(state, SameCost(cost, ref[i], alpha == 0), PairText(pairs[i], cost, ref[i]))) return;
  }
  TimeRoutes(state, c, pairs);
}
// Args: nodes, degrees, turn mode, alpha, smart init, band (0 = random).
void BM_Route(benchmark::State& state) {
  Route(state, RoutingNet(int32_t(state.range(0)), state.range(1) != 0), state.range(2) != 0, int32_t(state.range(3)),
        state.range(4) != 0, int32_t(state.range(5)));
}
// The imported networks, random pairs. Args: links, turn mode, alpha.
void BM_RouteImported(benchmark::State& state) {
  Route(state, ImportedNet(int32_t(state.range(0))), state.range(1) != 0, int32_t(state.range(2)), false, 0);
}
BENCHMARK(BM_RouteImported)->ArgsProduct({{100'000, 1'000'000}, {0, 1}, {0, 1}})
    ->ArgNames({"links", "turn", "alpha"})->Unit(benchmark::kMicrosecond);

// Turn-mode routes under a random prohibition set: at one node in 20 a
// turn from one of its links into another is prohibited (turn set 0, with
// turn costs, the distance criterion), so dead ends may be the only places
// to turn round and the search enters them. The set is the network's for
// this benchmark only. Before timing, Alpha 1 must give Alpha 0's costs.
// Args: nodes, alpha.
void BM_RouteTurnRules(benchmark::State& state) {
  TRoutingNet& n = RoutingNet(int32_t(state.range(0)), false);
  TTurnRestrictions& set = n.NW.TurnSet(0);
  struct TClear {
    TTurnRestrictions& s;
    ~TClear() { s.Clear(); }
  } clear{set};
  uint64_t r = 99;
  auto below = [&r](int32_t m) {
    r = r * 6364136223846793005ull + 1442695040888963407ull;
    return int32_t((r >> 33) % uint64_t(m));
  };
  for (int32_t k = 0; k < n.NW.NodeCount() / 20; ++k) {
    const auto slots = n.NW.Adjacent(1 + below(n.NW.NodeCount()));
    if (slots.size() < 2) continue;
    const int32_t d = int32_t(slots.size());
    const int32_t i = below(d), j = (i + 1 + below(d - 1)) % d;
    set.AddSimple(std::abs(slots[size_t(i)]), std::abs(slots[size_t(j)]), -1);
  }
  TRouteCalc c(n.NW, true), plain(n.NW, true);
  for (TRouteCalc* x : {&c, &plain}) x->SetShortest(true);
  c.SetAlpha(float(state.range(1)));
  plain.SetAlpha(0);
  const auto& pairs = n.Random();
  for (const TPair& p : pairs) {
    const float cost = c.Route(p.a, p.b), want = plain.Route(p.a, p.b);
    if (!Agrees(state, SameCost(cost, want, state.range(1) == 0), PairText(p, cost, want))) return;
  }
  TimeRoutes(state, c, pairs);
}
BENCHMARK(BM_RouteTurnRules)->ArgsProduct({{10'000, 100'000}, {0, 1}})->ArgNames({"nodes", "alpha"})
    ->Unit(benchmark::kMicrosecond);

void Bgl(benchmark::State& state, TRoutingNet& n, bool turn, bool astar, bool noInit, int32_t band) {
  const auto& pairs = n.Pairs(band);
  if (pairs.empty()) return state.SkipWithError("no pairs in this band");
  TBglQuery q(n, turn, astar, noInit);
  const auto& ref = Reference(n, turn, band);
  for (size_t i = 0; i < pairs.size(); ++i) {
    const float cost = q.Run(pairs[i]);
    if (!Agrees(state, SameCost(cost, ref[i], !astar), PairText(pairs[i], cost, ref[i]))) return;
  }
  q.Settled = 0;
  int64_t queries = 0;
  TLatency lat;
  lat.Run(state, pairs, [&](const TPair& p) {
    benchmark::DoNotOptimize(q.Run(p));
    ++queries;
  });
  state.counters["settled"] = double(q.Settled) / double(queries);
}
// Args: nodes, degrees, turn mode, astar, no_init, band.
void BM_Bgl(benchmark::State& state) {
  Bgl(state, RoutingNet(int32_t(state.range(0)), state.range(1) != 0), state.range(2) != 0, state.range(3) != 0,
      state.range(4) != 0, int32_t(state.range(5)));
}
// Args: links, turn mode, astar, no_init.
void BM_BglImported(benchmark::State& state) {
  Bgl(state, ImportedNet(int32_t(state.range(0))), state.range(1) != 0, state.range(2) != 0, state.range(3) != 0, 0);
}
BENCHMARK(BM_BglImported)->ArgsProduct({{100'000, 1'000'000}, {0, 1}, {0, 1}, {0, 1}})
    ->ArgNames({"links", "turn", "astar", "noinit"})->Unit(benchmark::kMicrosecond);

// The full grid on 10k and 100k; on 1M random pairs and bands 8 (short
// queries, against the same band on 10k) and 20, SmartInit only on the short
// ones, degrees only on random pairs.
template <class F>
void ForEachCase(F add) {
  for (const int64_t nodes : {10'000, 100'000, 1'000'000})
    for (const int64_t degrees : {0, 1})
      for (const int64_t turn : {0, 1})
        for (const int64_t band : {0, 8, 12, 16, 20}) {
          if (band != 0 && (int64_t(1) << band) >= nodes) continue;
          const bool big = nodes >= 1'000'000;
          if (big && (band == 12 || band == 16)) continue;
          if (big && degrees && band != 0) continue;
          add(nodes, degrees, turn, band, !big || band == 8);
        }
}

void RouteArgs(benchmark::internal::Benchmark* b) {
  ForEachCase([&](int64_t nodes, int64_t degrees, int64_t turn, int64_t band, bool smartToo) {
    for (const int64_t alpha : {0, 1})
      for (const int64_t smart : {0, 1})
        if (smart == 0 || smartToo) b->Args({nodes, degrees, turn, alpha, smart, band});
  });
}
BENCHMARK(BM_Route)->Apply(RouteArgs)->ArgNames({"nodes", "deg", "turn", "alpha", "smart", "band"})
    ->Unit(benchmark::kMicrosecond);

void BglArgs(benchmark::internal::Benchmark* b) {
  ForEachCase([&](int64_t nodes, int64_t degrees, int64_t turn, int64_t band, bool) {
    for (const int64_t astar : {0, 1})
      for (const int64_t noInit : {0, 1}) b->Args({nodes, degrees, turn, astar, noInit, band});
  });
}
BENCHMARK(BM_Bgl)->Apply(BglArgs)->ArgNames({"nodes", "deg", "turn", "astar", "noinit", "band"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
