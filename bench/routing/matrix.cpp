// Tree-based cost matrices (Matrix2) on the 10k and 100k networks, by
// distance, 100 x 100 random nodes, wall time (UseRealTime; threads above 1
// run in scripts/bench.sh's unpinned pass).
// - BM_Matrix2 at Threads 1, 2, 4, 8: node and turn mode. Targets: Threads
//   1 within 1.1x of BM_IsoCostListRows (100 IsoCostList trees reading the
//   same cells, no matrix around them); Threads 8 at least 6x Threads 1.
// - BM_BglMatrixRows: 100 dijkstra_shortest_paths_no_color_map runs, each
//   stopped once a vertex of every target has been examined (node mode: the
//   target node; turn mode: any arrival state of it). Target: Matrix2 at
//   Threads 8 at least 3x faster than this on one core.
// - BM_Matrix2Square / BM_RMatrix2Square: 100 places in the middle 3 km
//   square, per cell (cell_s): one tree per row against one route per cell.
//   Target: Matrix2 at most 0.25x RMatrix2's time per cell.
// - BM_Matrix2Memory: the heap peak of one pooled Matrix2 over the heap
//   before it, against Threads x the bytes of one calculator's full tree
//   (BM_Memory's figure) plus the matrix (ratio), and against Threads x the
//   peak of one calculator growing the same rows (ratio_rows).
// Each benchmark first compares its cells with BGL's (exact) and stops at
// the first difference.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/kovra_integerlist.h"
#include "routing/kovra_calc.h"

#include "routing_bench.h"

using namespace kovra;
using namespace kovra::benchsupport;

namespace {

constexpr int32_t cPlaces = 100;

// The places of a network: 100 random distinct nodes, and 100 distinct
// nodes of the middle 3 km square, each in a fixed shuffled order.
struct TPlaces {
  TIntegerList Random, Square;
};

const TPlaces& Places(TRoutingNet& n) {
  static std::map<const TRoutingNet*, TPlaces> all;
  TPlaces& p = all[&n];
  if (p.Random.Count() > 0) return p;
  const TNetwork& nw = n.NW;
  uint64_t r = 58;
  auto next = [&r](uint64_t m) {
    r = r * 6364136223846793005ull + 1442695040888963407ull;
    return (r >> 33) % m;
  };
  std::vector<uint8_t> taken(size_t(nw.NodeCount()) + 1, 0);
  while (p.Random.Count() < cPlaces) {
    const int32_t v = 1 + int32_t(next(uint64_t(nw.NodeCount())));
    if (!taken[size_t(v)]) taken[size_t(v)] = 1, p.Random.Add(v);
  }
  double xmin = 1e300, xmax = -1e300, ymin = 1e300, ymax = -1e300;
  for (int32_t v = 1; v <= nw.NodeCount(); ++v) {
    xmin = std::min(xmin, nw.X()[size_t(v)]), xmax = std::max(xmax, nw.X()[size_t(v)]);
    ymin = std::min(ymin, nw.Y()[size_t(v)]), ymax = std::max(ymax, nw.Y()[size_t(v)]);
  }
  const double cx = (xmin + xmax) / 2, cy = (ymin + ymax) / 2;
  std::vector<int32_t> square;
  for (int32_t v = 1; v <= nw.NodeCount(); ++v)
    if (std::abs(nw.X()[size_t(v)] - cx) < 1500 && std::abs(nw.Y()[size_t(v)] - cy) < 1500) square.push_back(v);
  for (size_t i = square.size(); i > 1; --i) std::swap(square[i - 1], square[size_t(next(i))]);
  for (size_t i = 0; i < square.size() && i < size_t(cPlaces); ++i) p.Square.Add(square[i]);
  return p;
}

// Per vertex of the node graph (node mode) or the link-state graph (turn
// mode), the number of the target node it belongs to (1 .. count).
std::vector<int32_t> TargetVertices(const TRoutingNet& n, bool turn, const TIntegerList& NL) {
  const TNetwork& nw = n.NW;
  std::vector<int32_t> number(size_t(nw.NodeCount()) + 1, 0);
  for (int32_t i = 0; i < NL.Count(); ++i) number[size_t(NL.GetItem(i))] = i + 1;
  const TCsr& g = turn ? *n.States : *n.Nodes;
  std::vector<int32_t> t(boost::num_vertices(g), 0);
  if (!turn) {
    for (int32_t v = 1; v <= nw.NodeCount(); ++v) t[n.NodeVertex(v)] = number[size_t(v)];
    return t;
  }
  for (size_t v = 0; v < n.FirstSourceVertex(); ++v) t[v] = number[size_t(n.StateNode[v])];
  return t;
}

// BGL's cost of one origin to every target: the node's vertex, or the
// cheapest arrival state at the node (0 at the origin itself).
float BglCell(const TRoutingNet& n, bool turn, const TBglSearch& m, int32_t origin, int32_t target) {
  if (!turn) return m.Dist[n.NodeVertex(target)] < cUnreached ? m.Dist[n.NodeVertex(target)] : cInfinity;
  if (origin == target) return 0;
  float best = cUnreached;
  for (const int32_t e : n.NW.Adjacent(target)) {
    const int32_t L = e < 0 ? -e : e;
    const size_t state = n.NW.Tonodes()[size_t(L)] == target ? 2 * size_t(L) : 2 * size_t(L) + 1;
    best = std::min(best, m.Dist[n.StateVertex(state)]);
  }
  return best < cUnreached ? best : cInfinity;
}

size_t SourceVertex(const TRoutingNet& n, bool turn, int32_t origin) {
  return turn ? n.SourceVertex(origin) : n.NodeVertex(origin);
}

// The rows of NL1 x NL2 from BGL's stopped usual Dijkstra.
[[gnu::noinline]] void BglRows(const TRoutingNet& n, bool turn, TBglSearch& m, const TIntegerList& NL1,
                               const std::vector<int32_t>& targets, int32_t count) {
  for (int32_t i = 0; i < NL1.Count(); ++i) {
    try {
      m.DijkstraUsual(SourceVertex(n, turn, NL1.GetItem(i)), TStopVisitor(&m.Dist, 0, &targets, count));
    } catch (const TStop&) {
    }
  }
}

// BGL's matrix, once per network, mode and list.
const TMatrix& Reference(TRoutingNet& n, bool turn, const TIntegerList& NL) {
  static std::map<std::pair<const TIntegerList*, bool>, TMatrix> all;
  TMatrix& M = all[{&NL, turn}];
  if (!M.empty()) return M;
  TBglSearch m(turn ? *n.States : *n.Nodes);
  const std::vector<int32_t> targets = TargetVertices(n, turn, NL);
  for (int32_t i = 0; i < NL.Count(); ++i) {
    try {
      m.DijkstraUsual(SourceVertex(n, turn, NL.GetItem(i)), TStopVisitor(&m.Dist, 0, &targets, NL.Count()));
    } catch (const TStop&) {
    }
    TCostArray row;
    for (int32_t j = 0; j < NL.Count(); ++j) row.push_back(BglCell(n, turn, m, NL.GetItem(i), NL.GetItem(j)));
    M.push_back(row);
  }
  return M;
}

bool SameMatrix(benchmark::State& state, const TMatrix& got, const TMatrix& want, const TIntegerList& NL) {
  for (size_t i = 0; i < want.size(); ++i)
    for (size_t j = 0; j < want[i].size(); ++j)
      if (got[i][j] != want[i][j])
        return Agrees(state, false,
                      "cell " + std::to_string(NL.GetItem(int32_t(i))) + " -> " +
                          std::to_string(NL.GetItem(int32_t(j))) + ": " + std::to_string(got[i][j]) +
                          " against " + std::to_string(want[i][j]));
  return true;
}

void Cells(benchmark::State& state, int64_t cells) {
  state.counters["cell_s"] = benchmark::Counter(double(cells), benchmark::Counter::kIsIterationInvariantRate |
                                                                   benchmark::Counter::kInvert);
}

// CPU seconds of the whole process (every thread) and wall seconds.
double ProcessCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double Wall() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Args: nodes, turn, threads. cores_used: the process's CPU time over the
// wall time of the timed runs, the parallelism the machine granted (the
// benchmark's own CPU time is the waiting caller's).
void BM_Matrix2(benchmark::State& state) {
  TRoutingNet& n = RoutingNet(int32_t(state.range(0)), false);
  const bool turn = state.range(1) != 0;
  const TIntegerList& NL = Places(n).Random;
  TCalc c(n.NW, turn);
  c.SetThreads(int32_t(state.range(2)));
  if (!SameMatrix(state, c.Matrix2(NL, NL), Reference(n, turn, NL), NL)) return;
  const double cpu0 = ProcessCpu(), wall0 = Wall();
  for (auto _ : state) benchmark::DoNotOptimize(c.Matrix2(NL, NL));
  state.counters["cores_used"] = (ProcessCpu() - cpu0) / (Wall() - wall0);
  state.counters["process_cpu_s"] = (ProcessCpu() - cpu0) / double(state.iterations());
  Cells(state, int64_t(NL.Count()) * NL.Count());
}
BENCHMARK(BM_Matrix2)->ArgsProduct({{10'000, 100'000}, {0, 1}, {1, 2, 4, 8}})->ArgNames({"nodes", "turn", "threads"})
    ->UseRealTime()->Unit(benchmark::kMillisecond);

// The same cells from 100 IsoCostList trees read by NodeCost.
void BM_IsoCostListRows(benchmark::State& state) {
  TRoutingNet& n = RoutingNet(int32_t(state.range(0)), false);
  const bool turn = state.range(1) != 0;
  const TIntegerList& NL = Places(n).Random;
  TCalc c(n.NW, turn);
  TMatrix M(size_t(NL.Count()), TCostArray(size_t(NL.Count())));
  auto rows = [&] {
    for (int32_t i = 0; i < NL.Count(); ++i) {
      c.IsoCostList(NL.GetItem(i), NL);
      for (int32_t j = 0; j < NL.Count(); ++j) M[size_t(i)][size_t(j)] = c.NodeCost(NL.GetItem(j));
    }
  };
  rows();
  if (!SameMatrix(state, M, Reference(n, turn, NL), NL)) return;
  for (auto _ : state) {
    rows();
    benchmark::DoNotOptimize(M.data());
  }
  Cells(state, int64_t(NL.Count()) * NL.Count());
}
BENCHMARK(BM_IsoCostListRows)->ArgsProduct({{10'000, 100'000}, {0, 1}})->ArgNames({"nodes", "turn"})
    ->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BglMatrixRows(benchmark::State& state) {
  TRoutingNet& n = RoutingNet(int32_t(state.range(0)), false);
  const bool turn = state.range(1) != 0;
  const TIntegerList& NL = Places(n).Random;
  TBglSearch m(turn ? *n.States : *n.Nodes);
  const std::vector<int32_t> targets = TargetVertices(n, turn, NL);
  Reference(n, turn, NL);
  for (auto _ : state) BglRows(n, turn, m, NL, targets, NL.Count());
  Cells(state, int64_t(NL.Count()) * NL.Count());
}
BENCHMARK(BM_BglMatrixRows)->ArgsProduct({{10'000, 100'000}, {0, 1}})->ArgNames({"nodes", "turn"})
    ->UseRealTime()->Unit(benchmark::kMillisecond);

// Places in the middle 3 km square: one tree per row against one route per
// cell (A* with Alpha 1, the route matrices' default), node mode.
void BM_Matrix2Square(benchmark::State& state) {
  TRoutingNet& n = RoutingNet(int32_t(state.range(0)), false);
  const TIntegerList& NL = Places(n).Square;
  TCalc c(n.NW, false);
  if (!SameMatrix(state, c.Matrix2(NL, NL), Reference(n, false, NL), NL)) return;
  for (auto _ : state) benchmark::DoNotOptimize(c.Matrix2(NL, NL));
  Cells(state, int64_t(NL.Count()) * NL.Count());
}
BENCHMARK(BM_Matrix2Square)->ArgName("nodes")->Arg(10'000)->Arg(100'000)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_RMatrix2Square(benchmark::State& state) {
  TRoutingNet& n = RoutingNet(int32_t(state.range(0)), false);
  const TIntegerList& NL = Places(n).Square;
  TRouteCalc c(n.NW, false);
  const TMatrix& want = Reference(n, false, NL);
  const TMatrix got = c.RMatrix2(NL, NL);
  for (size_t i = 0; i < want.size(); ++i)
    for (size_t j = 0; j < want.size(); ++j)
      if (!SameCost(got[i][j], want[i][j] < cInfinity ? want[i][j] : -1, false) && i != j)
        if (!Agrees(state, false, "RMatrix2 cell " + std::to_string(i) + " -> " + std::to_string(j))) return;
  for (auto _ : state) benchmark::DoNotOptimize(c.RMatrix2(NL, NL));
  Cells(state, int64_t(NL.Count()) * NL.Count());
}
BENCHMARK(BM_RMatrix2Square)->ArgName("nodes")->Arg(10'000)->Arg(100'000)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Heap of one pooled Matrix2 (clones and matrix) against Threads x one
// calculator's full tree plus the matrix.
void BM_Matrix2Memory(benchmark::State& state) {
  TRoutingNet& n = RoutingNet(int32_t(state.range(0)), false);
  const bool turn = state.range(1) != 0;
  const int32_t threads = int32_t(state.range(2));
  const TIntegerList& NL = Places(n).Random;
  n.NW.SearchGraph();
  int64_t pooled = 0, single = 0, rows = 0;
  const double matrix = double(NL.Count()) * (double(NL.Count()) * sizeof(float) + sizeof(TCostArray));
  for (auto _ : state) {
    int64_t base = THeapCount::Current();
    THeapCount::ResetPeak();
    {
      TCalc c(n.NW, turn);
      c.IsoCost(n.Origin);
      single = THeapCount::Peak() - base;
    }
    // One calculator over the same rows: its heap grows to the largest of
    // the trees, which is what each clone may reach.
    base = THeapCount::Current();
    THeapCount::ResetPeak();
    {
      TCalc c(n.NW, turn);
      const TMatrix M = c.Matrix2(NL, NL);
      rows = THeapCount::Peak() - base - int64_t(matrix);
    }
    TCalc c(n.NW, turn);
    c.SetThreads(threads);
    base = THeapCount::Current();
    THeapCount::ResetPeak();
    const TMatrix M = c.Matrix2(NL, NL);
    pooled = THeapCount::Peak() - base;
  }
  state.counters["pooled_bytes"] = double(pooled);
  state.counters["bound_bytes"] = double(threads) * double(single) + matrix;
  state.counters["ratio"] = double(pooled) / (double(threads) * double(single) + matrix);
  state.counters["ratio_rows"] = double(pooled) / (double(threads) * double(rows) + matrix);
}
BENCHMARK(BM_Matrix2Memory)->ArgsProduct({{100'000}, {0, 1}, {8}})->ArgNames({"nodes", "turn", "threads"})
    ->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
