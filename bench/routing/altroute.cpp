// Alternative routes (TRouteCalc::AltRouteDyn) on the 10k, 100k and 1M
// networks in metres, node and turn mode: lengths penalised (TimeIndex -1),
// Factor 1.5, SmallDeviationsFactor 0.3, 10 alternatives; the cost column is
// made in memory (CreateArrayCost) before any timing, the bench networks
// carrying none.
//
// Queries: the 10 pairs of random locations farthest apart by crow-fly of
// 100 drawn with RandomLocation (fixed seed); 5 of 50 on 1M. One iteration
// runs every pair.
//
// BM_AltRouteDyn: the method. BM_AltRoutePlain: the same passes as plain
// work, one column rewrite (SetCost_raw, penalised links x Factor) and one
// RouteDynEx each, the detour repeats included, stopping where the method
// stops; it keeps no list and checks nothing. Both report per pair the
// searches (passes with their detour repeats), the repeats and the
// alternatives. Target: the method at most 1.2x the plain passes. Before
// timing, the plain passes are checked against the method: the same
// alternatives (their lengths) for every pair.
//
// BM_AltRouteHeap: for 2 and 10 alternatives, the heap peak of one call
// above the heap at its start, and the bytes the list's routes hold
// afterwards. Peak minus the list is what a call allocates for itself.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <tuple>
#include <vector>

#include "foundation/kovra_random.h"
#include "routing/kovra_altroute.h"
#include "routing/kovra_calc.h"

#include "routing_bench.h"

using namespace kovra;
using namespace kovra::benchsupport;

namespace {

constexpr double cFactor = 1.5;
constexpr double cSmallDeviations = 0.3;
constexpr int32_t cRoutes = 10;

struct TLocPair {
  TLocation a, b;
};

// The cost column the method writes, made once per network before timing.
TRoutingNet& AltNet(int32_t nodes) {
  TRoutingNet& n = RoutingNet(nodes, false);
  if (n.NW.Costs().empty()) n.NW.CreateArrayCost(1);
  return n;
}

const std::vector<TLocPair>& FarPairs(TRoutingNet& n) {
  static std::map<const TRoutingNet*, std::vector<TLocPair>> cache;
  auto& v = cache[&n];
  if (!v.empty()) return v;
  const bool big = n.NW.NodeCount() >= 1'000'000;
  TRandom r;
  r.SetSeed(61);
  std::vector<std::pair<double, TLocPair>> drawn;
  for (int32_t i = 0; i < (big ? 50 : 100); ++i) {
    const TLocPair p{n.NW.RandomLocation(r), n.NW.RandomLocation(r)};
    const double d = n.NW.DistanceBetweenPoints_raw(n.NW.Location2Coordinate_raw(p.a, 0),
                                                    n.NW.Location2Coordinate_raw(p.b, 0));
    drawn.emplace_back(d, p);
  }
  std::stable_sort(drawn.begin(), drawn.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  for (size_t i = 0; i < size_t(big ? 5 : 10); ++i) v.push_back(drawn[i].second);
  return v;
}

std::unique_ptr<TRouteCalc> AltCalc(TRoutingNet& n, bool turn) {
  auto c = std::make_unique<TRouteCalc>(n.NW, turn);
  c->SetCost(0);
  c->SetCheapest(false);
  return c;
}

// The plain passes of one pair: the same columns and searches as the
// method, without its checks, buffer or list.
struct TPlain {
  TBitArray penalised;
  TRoute route;
  std::vector<int32_t> marks;
  std::vector<float> keys;
  int64_t searches = 0, repeats = 0;

  void Run(TRouteCalc& c, const TLocPair& p) {
    TNetwork& nw = c.Network();
    const int32_t L = nw.LinkCount();
    const float* len = nw.Lengths().data();
    const double S = cSmallDeviations * nw.DistanceBetweenPoints_raw(nw.Location2Coordinate_raw(p.a, 0),
                                                                     nw.Location2Coordinate_raw(p.b, 0));
    if (penalised.Size() != int64_t(L) + 1) penalised.SetSize(int64_t(L) + 1);
    penalised.SetAllFalse();
    keys.clear();
    auto in = [&](size_t i) { return penalised.GetBit(std::abs(route.links[i])); };
    for (int32_t pass = 1;; ++pass) {
      for (;;) {
        for (int32_t j = 1; j <= L; ++j)
          if (len[j] != 0) nw.SetCost_raw(0, j, penalised.GetBit(j) ? float(double(len[j]) * cFactor) : len[j]);
        if (pass == 1) nw.UpdateAlphas();
        ++searches;
        if (c.RouteDynEx(p.a, p.b, route) < 0) return;
        if (pass == 1) break;
        marks.clear();
        for (size_t i = 0, n = route.links.size(); i < n;) {
          if (in(i)) {
            ++i;
            continue;
          }
          const size_t start = i;
          double sum = 0;
          for (; i < n && !in(i); ++i) sum += double(len[std::abs(route.links[i])]);
          if (sum < S)
            for (size_t k = start; k < i; ++k) marks.push_back(std::abs(route.links[k]));
        }
        if (marks.empty()) break;
        for (const int32_t m : marks) penalised.SetBit2(m, true);
        ++repeats;
      }
      const float key = nw.RouteLength(route);
      const bool repeated = std::find(keys.begin(), keys.end(), key) != keys.end();
      if (!repeated) keys.push_back(key);
      penalised.SetFromTRoute(route);
      if (repeated || int32_t(keys.size()) >= cRoutes) return;
    }
  }
};

// Args: nodes, turn mode.
void BM_AltRouteDyn(benchmark::State& state) {
  TRoutingNet& n = AltNet(int32_t(state.range(0)));
  const auto& pairs = FarPairs(n);
  auto c = AltCalc(n, state.range(1) != 0);
  TAltRouteList ARL;
  // The plain passes must find what the method finds.
  TPlain plain;
  int64_t alternatives = 0;
  for (const TLocPair& p : pairs) {
    c->AltRouteDyn(p.a, p.b, -1, 0, cRoutes, cSmallDeviations, cFactor, ARL);
    plain.Run(*c, p);
    std::vector<float> ours;
    for (int32_t i = 0; i < ARL.Count(); ++i) ours.push_back(ARL.GetItem(i).distance);
    std::sort(plain.keys.begin(), plain.keys.end());
    if (!Agrees(state, ours == plain.keys, "alternatives of a pair")) return;
    alternatives += ARL.Count();
  }
  for (auto _ : state)
    for (const TLocPair& p : pairs) c->AltRouteDyn(p.a, p.b, -1, 0, cRoutes, cSmallDeviations, cFactor, ARL);
  const double np = double(pairs.size());
  state.counters["searches"] = double(plain.searches) / np;
  state.counters["repeats"] = double(plain.repeats) / np;
  state.counters["alternatives"] = double(alternatives) / np;
  state.counters["pairs_per_s"] = benchmark::Counter(np, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_AltRoutePlain(benchmark::State& state) {
  TRoutingNet& n = AltNet(int32_t(state.range(0)));
  const auto& pairs = FarPairs(n);
  auto c = AltCalc(n, state.range(1) != 0);
  TPlain plain;
  for (const TLocPair& p : pairs) plain.Run(*c, p);
  const int64_t searches = plain.searches, repeats = plain.repeats;
  for (auto _ : state)
    for (const TLocPair& p : pairs) plain.Run(*c, p);
  const double np = double(pairs.size());
  state.counters["searches"] = double(searches) / np;
  state.counters["repeats"] = double(repeats) / np;
  state.counters["pairs_per_s"] = benchmark::Counter(np, benchmark::Counter::kIsIterationInvariantRate);
}

void AltArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"nodes", "turn"})->Unit(benchmark::kMillisecond);
  for (const int64_t nodes : {10'000, 100'000, 1'000'000})
    for (const int64_t turn : {0, 1}) b->Args({nodes, turn});
}
BENCHMARK(BM_AltRouteDyn)->Apply(AltArgs);
BENCHMARK(BM_AltRoutePlain)->Apply(AltArgs);

// Args: nodes, turn mode, alternatives.
void BM_AltRouteHeap(benchmark::State& state) {
  TRoutingNet& n = AltNet(int32_t(state.range(0)));
  const TLocPair& p = FarPairs(n).front();
  auto c = AltCalc(n, state.range(1) != 0);
  const int32_t routes = int32_t(state.range(2));
  int64_t peak = 0, held = 0, count = 0;
  for (auto _ : state) {
    TAltRouteList ARL;
    const int64_t before = THeapCount::Current();
    THeapCount::ResetPeak();
    c->AltRouteDyn(p.a, p.b, -1, 0, routes, cSmallDeviations, cFactor, ARL);
    peak = THeapCount::Peak() - before;
    held = 0;
    for (int32_t i = 0; i < ARL.Count(); ++i)
      held += int64_t((ARL.GetItem(i).route.links.capacity() + ARL.GetItem(i).route.nodes.capacity()) *
                      sizeof(int32_t));
    count = ARL.Count();
  }
  state.counters["peak_kB"] = double(peak) / 1024;
  state.counters["list_kB"] = double(held) / 1024;
  state.counters["call_kB"] = double(peak - held) / 1024;
  state.counters["alternatives"] = double(count);
  state.counters["links_kB"] = double(n.NW.LinkCount()) * 4.125 / 1024;  // a float column and a bit per link
}
BENCHMARK(BM_AltRouteHeap)
    ->ArgNames({"nodes", "turn", "routes"})
    ->ArgsProduct({{10'000, 100'000}, {0, 1}, {2, 10}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
