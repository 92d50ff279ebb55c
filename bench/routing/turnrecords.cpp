// Turn-mode searches under large turn sets, distance criterion with turn
// costs on (costs count 0 under distance, but every entered link's records
// are still scanned, as under time):
// - records 0: two-link records only, as generated turn costs leave them: a
//   cost of 0.5 for every turn between two different links at every node of
//   degree 3 or more, and at one node in 20 one of them prohibited instead;
// - records 1: the same and 3,000 three-link prohibitions along random walks
//   (each a link, a second one at its far end, a third one at the second's
//   far end, never turning back onto the link just driven).
// Operations: Route over the 200 random pairs with Alpha 0 (op 0) and Alpha
// 1 (op 1); Matrix2 on one thread over 30 x 30 random nodes (op 2); RMatrix
// over 10 random nodes (op 3). The turn set is the network's for these
// benchmarks only and is emptied again at the end.
//
// Checks before timing: Route with Alpha 1 gives Alpha 0's costs; Matrix2's
// cells equal those of IsoCostList trees; RMatrix's cells those of Route.
// One timed iteration is one call of TurnRecordsRun (not inlined), whose
// instructions callgrind counts apart from the checks (bench/README.md).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/kovra_integerlist.h"
#include "network/kovra_turn.h"
#include "routing/kovra_calc.h"

#include "routing_bench.h"

using namespace kovra;
using namespace kovra::benchsupport;

namespace {

// The turn set 0 of the benchmark's network while it runs.
class TTurnRecords {
public:
  TTurnRecords(TNetwork& nw, bool threeLink) : fSet(nw.TurnSet(0)) {
    fSet.Clear();
    uint64_t r = 105;
    auto below = [&r](int32_t m) {
      r = r * 6364136223846793005ull + 1442695040888963407ull;
      return int32_t((r >> 33) % uint64_t(m));
    };
    const int32_t* from = nw.Fromnodes().data();
    const int32_t* to = nw.Tonodes().data();
    for (int32_t v = 1; v <= nw.NodeCount(); ++v) {
      const auto slots = nw.Adjacent(v);
      if (slots.size() < 3) continue;
      const bool prohibit = below(20) == 0;
      const int32_t d = int32_t(slots.size());
      const int32_t pi = below(d), pj = (pi + 1 + below(d - 1)) % d;
      for (int32_t i = 0; i < d; ++i)
        for (int32_t j = 0; j < d; ++j) {
          const int32_t a = std::abs(slots[size_t(i)]), b = std::abs(slots[size_t(j)]);
          if (a == b) continue;
          fSet.AddSimple(a, b, prohibit && i == pi && j == pj ? -1.0f : 0.5f);
        }
    }
    if (!threeLink) return;
    int32_t added = 0;
    while (added < 3000) {
      std::vector<int32_t> links{1 + below(nw.LinkCount())};
      int32_t node = below(2) == 0 ? from[size_t(links[0])] : to[size_t(links[0])];
      while (links.size() < 3) {
        const auto slots = nw.Adjacent(node);
        std::vector<int32_t> next;
        for (const int32_t e : slots)
          if (std::abs(e) != links.back()) next.push_back(std::abs(e));
        if (next.empty()) break;
        const int32_t L = next[size_t(below(int32_t(next.size())))];
        node = from[size_t(L)] + to[size_t(L)] - node;
        links.push_back(L);
      }
      if (links.size() < 3) continue;
      fSet.Add({links, -1.0f});
      ++added;
    }
  }
  ~TTurnRecords() { fSet.Clear(); }
  int32_t Count() const { return fSet.ProhibitionCount() + fSet.CostCount(); }

private:
  TTurnRestrictions& fSet;
};

void RandomNodes(const TNetwork& nw, int32_t count, TIntegerList& NL) {
  uint64_t r = 61;
  std::vector<uint8_t> taken(size_t(nw.NodeCount()) + 1, 0);
  while (NL.Count() < count) {
    r = r * 6364136223846793005ull + 1442695040888963407ull;
    const int32_t v = 1 + int32_t((r >> 33) % uint64_t(nw.NodeCount()));
    if (!taken[size_t(v)]) taken[size_t(v)] = 1, NL.Add(v);
  }
}

// One iteration: the 200 routes, or one matrix.
[[gnu::noinline]] void TurnRecordsRun(TRouteCalc& c, int32_t op, const std::vector<TPair>& pairs,
                                      const TIntegerList& NL, int64_t& settled) {
  if (op <= 1) {
    for (const TPair& p : pairs) {
      benchmark::DoNotOptimize(c.Route(p.a, p.b));
      settled += c.LastSettled();
    }
  } else if (op == 2) {
    benchmark::DoNotOptimize(c.Matrix2(NL, NL));
  } else {
    benchmark::DoNotOptimize(c.RMatrix(NL, false, false));
  }
}

// Args: nodes, records (0 two-link only, 1 with 3,000 three-link), op.
void BM_TurnRecords(benchmark::State& state) {
  TRoutingNet& n = RoutingNet(int32_t(state.range(0)), false);
  const TTurnRecords records(n.NW, state.range(1) != 0);
  const int32_t op = int32_t(state.range(2));
  state.counters["records"] = records.Count();
  TRouteCalc c(n.NW, true), plain(n.NW, true);
  for (TRouteCalc* x : {&c, &plain}) x->SetShortest(true);
  plain.SetAlpha(0);
  if (op <= 1) {
    c.SetAlpha(float(op));
    const auto& pairs = n.Random();
    for (const TPair& p : pairs) {
      const float cost = c.Route(p.a, p.b), want = plain.Route(p.a, p.b);
      if (!Agrees(state, SameCost(cost, want, op == 0), std::to_string(p.a) + " -> " + std::to_string(p.b))) return;
    }
    int64_t settled = 0, queries = 0;
    const TIntegerList none;
    for (auto _ : state) {
      TurnRecordsRun(c, op, pairs, none, settled);
      queries += int64_t(pairs.size());
    }
    state.counters["settled"] = double(settled) / double(queries);
    return;
  }
  TIntegerList NL;
  RandomNodes(n.NW, op == 2 ? 30 : 10, NL);
  auto check = [&](const TMatrix& M, bool tree) {
    for (int32_t i = 0; i < NL.Count(); ++i) {
      if (tree) plain.IsoCostList(NL.GetItem(i), NL);
      for (int32_t j = 0; j < NL.Count(); ++j) {
        if (!tree && i == j) continue;
        const float want = tree ? plain.NodeCost(NL.GetItem(j)) : plain.Route(NL.GetItem(i), NL.GetItem(j));
        if (!Agrees(state, M[size_t(i)][size_t(j)] == want,
                    "cell " + std::to_string(i) + ", " + std::to_string(j)))
          return false;
      }
    }
    return true;
  };
  if (!check(op == 2 ? c.Matrix2(NL, NL) : c.RMatrix(NL, false, false), op == 2)) return;
  int64_t settled = 0;
  for (auto _ : state) TurnRecordsRun(c, op, {}, NL, settled);
}
BENCHMARK(BM_TurnRecords)->ArgsProduct({{10'000, 100'000}, {0, 1}, {0, 1, 2, 3}})
    ->ArgNames({"nodes", "records", "op"})->Unit(benchmark::kMillisecond);

}  // namespace
