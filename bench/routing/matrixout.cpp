// Matrix outputs (MatrixOut, MatrixDynOut) on the 10k and 100k networks, by
// distance, the vertices cached: 200 places, one list, so 200 x 199 =
// 39,800 rows of "ID_from", "ID_to", "Distance" and "DirectDist"; wall
// time (UseRealTime; threads above 1 run in scripts/bench.sh's unpinned
// pass). Places: 200 random distinct nodes, or the middles of 200 random
// links of non-zero length.
// - BM_MatrixOut: args nodes, dyn (locations), format (0 gfCSV, 1 gfSHP),
//   threads, geometry (route lines, gfSHP only). rows_per_s, allocs_per_row
//   (every operator new of the run, every thread, per row) and cores_used.
// - BM_MatrixOutDirect: Matrix2 or MatrixDyn2 on the same list plus the
//   same writer calls made by hand (header, fields, one AddObject per
//   off-diagonal cell with its text), Threads 1. Targets: MatrixOut within
//   1.1x of it at Threads 1 without geometry, allocs_per_row at most its
//   figure; Threads 8 at least 5x Threads 1 without geometry.
// Before timing, every run's rows are checked against the direct form's
// cells (count and values) and the benchmark stops at the first difference.
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/kovra_functions.h"
#include "foundation/kovra_integerlist.h"
#include "network/kovra_locationlist.h"
#include "routing/kovra_calc.h"

#include "routing_bench.h"

using namespace kovra;
using namespace kovra::benchsupport;

namespace {

constexpr int32_t cPlaces = 200;

// The benchmark network of RoutingNet (seed 4), opened with its vertices in
// memory, and its places.
struct TOutNet {
  explicit TOutNet(int32_t nodes) : Cache(Options(nodes)), NW(Cache.NW) {
    uint64_t r = 59;
    auto next = [&r](uint64_t m) {
      r = r * 6364136223846793005ull + 1442695040888963407ull;
      return int32_t((r >> 33) % m);
    };
    std::vector<uint8_t> taken(size_t(NW.NodeCount()) + 1, 0);
    while (NL.Count() < cPlaces) {
      const int32_t v = 1 + next(uint64_t(NW.NodeCount()));
      if (!taken[size_t(v)]) taken[size_t(v)] = 1, NL.Add(v);
    }
    while (LL.Count() < cPlaces) {
      const int32_t l = 1 + next(uint64_t(NW.LinkCount()));
      if (NW.Lengths()[size_t(l)] > 0) LL.Add2(l, 0.5);
    }
  }
  static testsupport::TNetGenOptions Options(int32_t nodes) {
    testsupport::TNetGenOptions o = CachedOptions(4, nodes);
    o.CacheVertices = true;
    return o;
  }
  TBenchCachedNetwork Cache;
  TNetwork& NW;
  TIntegerList NL;
  TLocationList LL;
};

TOutNet& Net(int32_t nodes) {
  static std::map<int32_t, std::unique_ptr<TOutNet>> all;
  std::unique_ptr<TOutNet>& n = all[nodes];
  if (!n) n = std::make_unique<TOutNet>(nodes);
  return *n;
}

std::string OutFile() { return (std::filesystem::temp_directory_path() / "kovra_bench_matrixout").string(); }

double ProcessCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double Wall() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

constexpr int64_t cRows = int64_t(cPlaces) * (cPlaces - 1);

// Our rows in an in-memory table against the cells of M: every off-diagonal
// pair once, its distance M's cell (-1 when unreached).
bool SameRows(benchmark::State& state, const TGISArray& T, const TMatrix& M) {
  if (T.RecCount != cRows) return Agrees(state, false, "rows: " + std::to_string(T.RecCount));
  std::vector<uint8_t> seen(size_t(cPlaces) * cPlaces, 0);
  for (int32_t r = 0; r < T.RecCount; ++r) {
    const TRec& rec = T.Rec[size_t(r)];
    const int32_t i = std::get<int32_t>(rec.Attr[0]), j = std::get<int32_t>(rec.Attr[1]);
    const float want = M[size_t(i)][size_t(j)] < cInfinity ? M[size_t(i)][size_t(j)] : -1.0f;
    if (i == j || seen[size_t(i) * cPlaces + size_t(j)]++ || float(std::get<double>(rec.Attr[2])) != want)
      return Agrees(state, false, "row " + std::to_string(i) + " -> " + std::to_string(j));
  }
  return true;
}

// Args: nodes, dyn, format, threads, geometry.
void BM_MatrixOut(benchmark::State& state) {
  TOutNet& n = Net(int32_t(state.range(0)));
  const bool dyn = state.range(1) != 0, geometry = state.range(4) != 0;
  const TGISFormat GF = state.range(2) ? gfSHP : gfCSV;
  TCalc c(n.NW, false);
  auto run = [&](const std::string& file, TGISFormat F) {
    if (dyn) c.MatrixDynOut(file, F, n.LL, n.LL, nullptr, nullptr, true, false, false, true, false, geometry, false);
    else c.MatrixOut(file, F, n.NL, n.NL, nullptr, nullptr, true, false, false, true, false, geometry);
  };
  run("", gfArray);
  if (!SameRows(state, c.GISarray(), dyn ? c.MatrixDyn2(n.LL, n.LL) : c.Matrix2(n.NL, n.NL))) return;
  c.GISarray().Clear();
  c.SetThreads(int32_t(state.range(3)));
  const double cpu0 = ProcessCpu(), wall0 = Wall();
  const int64_t allocs0 = THeapCount::Allocations();
  for (auto _ : state) run(OutFile(), GF);
  const double iterations = double(state.iterations());
  state.counters["allocs_per_row"] = double(THeapCount::Allocations() - allocs0) / iterations / double(cRows);
  state.counters["cores_used"] = (ProcessCpu() - cpu0) / (Wall() - wall0);
  state.counters["rows_per_s"] = benchmark::Counter(double(cRows), benchmark::Counter::kIsIterationInvariantRate);
}

void OutArgs(benchmark::internal::Benchmark* b) {
  for (const int64_t nodes : {10'000, 100'000})
    for (const int64_t dyn : {0, 1}) {
      for (const int64_t format : {0, 1})
        for (const int64_t threads : {1, 2, 4, 8}) b->Args({nodes, dyn, format, threads, 0});
      for (const int64_t threads : {1, 8}) b->Args({nodes, dyn, 1, threads, 1});
    }
  b->ArgNames({"nodes", "dyn", "shp", "threads", "geometry"});
}
BENCHMARK(BM_MatrixOut)->Apply(OutArgs)->UseRealTime()->Unit(benchmark::kMillisecond);

// Args: nodes, dyn, format.
void BM_MatrixOutDirect(benchmark::State& state) {
  TOutNet& n = Net(int32_t(state.range(0)));
  const bool dyn = state.range(1) != 0;
  const TGISFormat GF = state.range(2) ? gfSHP : gfCSV;
  TCalc c(n.NW, false);
  std::vector<TFloatPoint> xy;
  for (int32_t i = 0; i < n.LL.Count(); ++i) xy.push_back(n.NW.Location2Coordinate_raw(n.LL.GetItem(i).loc, 0));
  auto direct = [&](int32_t i, int32_t j) {
    return dyn ? n.NW.DistanceBetweenPoints_raw(xy[size_t(i)], xy[size_t(j)])
               : n.NW.DistanceBetweenNodes_raw(n.NL.GetItem(i), n.NL.GetItem(j));
  };
  auto run = [&](const std::string& file, TGISFormat F) {
    const TMatrix M = dyn ? c.MatrixDyn2(n.LL, n.LL) : c.Matrix2(n.NL, n.NL);
    std::unique_ptr<TGISWriter> w = n.NW.GISoutputInit(file, F);
    w->GISarray = &c.GISarray();
    w->StartHeader(4, otNone);
    w->AddField("ID_from", gfInteger, 0, 0);
    w->AddField("ID_to", gfInteger, 0, 0);
    w->AddField("Distance", gfFloat, 0, 0);
    w->AddField("DirectDist", gfFloat, 0, 0);
    for (int32_t i = 0; i < cPlaces; ++i)
      for (int32_t j = 0; j < cPlaces; ++j) {
        if (i == j) continue;
        const float cell = M[size_t(i)][size_t(j)];
        w->AddObject(0, false,
                     IntToStr(i) + "," + IntToStr(j) + "," + FloatToStrDecimals(cell < cInfinity ? cell : -1, -1) +
                         "," + FloatToStrDecimals(direct(i, j), -1));
      }
    w->Close();
    return M;
  };
  if (!SameRows(state, c.GISarray(), run("", gfArray))) return;
  const int64_t allocs0 = THeapCount::Allocations();
  for (auto _ : state) run(OutFile(), GF);
  state.counters["allocs_per_row"] =
      double(THeapCount::Allocations() - allocs0) / double(state.iterations()) / double(cRows);
  state.counters["rows_per_s"] = benchmark::Counter(double(cRows), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_MatrixOutDirect)
    ->ArgsProduct({{10'000, 100'000}, {0, 1}, {0, 1}})
    ->ArgNames({"nodes", "dyn", "shp"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
