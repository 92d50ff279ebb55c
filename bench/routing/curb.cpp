// Curb matrices on the 10k network in turn mode, by distance: 50 random
// locations (RandomLocation, fixed seed), wall time (UseRealTime; threads
// above 1 run in scripts/bench.sh's unpinned pass).
// - BM_CurbIsochrone at Threads 1, 2, 4, 8: 100 trees plus the searches of
//   the pairs on a common link. Targets: Threads 1 at most 0.1x
//   BM_CurbRoute; Threads 8 at least 6x Threads 1.
// - BM_CurbRoute: 4 x 50 x 49 point-to-point searches.
// The isochrone matrices are first compared with the route version's
// (relative 1e-6) and the benchmark stops at the first difference.
#include <cstdint>
#include <map>
#include <string>

#include "foundation/kovra_random.h"
#include "routing/kovra_calc.h"

#include "routing_bench.h"

using namespace kovra;
using namespace kovra::benchsupport;

namespace {

constexpr int32_t cLocations = 50;

const TLocationList& CurbLocations(TRoutingNet& n) {
  static std::map<const TRoutingNet*, TLocationList> all;
  TLocationList& LL = all[&n];
  if (LL.Count() > 0) return LL;
  TRandom r;
  r.SetSeed(145);
  for (int32_t i = 0; i < cLocations; ++i) LL.Add1(n.NW.RandomLocation(r));
  return LL;
}

// The route version's matrices, once per network.
const TCurbMatrix& RouteReference(TRoutingNet& n) {
  static std::map<const TRoutingNet*, TCurbMatrix> all;
  TCurbMatrix& M = all[&n];
  if (M.empty()) {
    TRouteCalc c(n.NW, true);
    M = c.MatrixDynCurbRoute(CurbLocations(n), false);
  }
  return M;
}

bool SameCurb(benchmark::State& state, const TCurbMatrix& got, const TCurbMatrix& want) {
  for (size_t m = 0; m < want.size(); ++m)
    for (size_t i = 0; i < want[m].size(); ++i)
      for (size_t j = 0; j < want[m][i].size(); ++j)
        if (!SameCost(got[m][i][j], want[m][i][j], false))
          return Agrees(state, false,
                        "matrix " + std::to_string(m) + ", " + std::to_string(i) + " -> " + std::to_string(j) +
                            ": " + std::to_string(got[m][i][j]) + " against " + std::to_string(want[m][i][j]));
  return true;
}

// Args: nodes, threads. cores_used: the process's CPU time over the wall
// time of the timed runs.
void BM_CurbIsochrone(benchmark::State& state) {
  TRoutingNet& n = RoutingNet(int32_t(state.range(0)), false);
  const TLocationList& LL = CurbLocations(n);
  TRouteCalc c(n.NW, true);
  c.SetThreads(int32_t(state.range(1)));
  if (!SameCurb(state, c.MatrixDynCurbIsochrone(LL, false), RouteReference(n))) return;
  const double cpu0 = ProcessCpu(), wall0 = Wall();
  for (auto _ : state) benchmark::DoNotOptimize(c.MatrixDynCurbIsochrone(LL, false));
  state.counters["cores_used"] = (ProcessCpu() - cpu0) / (Wall() - wall0);
  state.counters["process_cpu_s"] = (ProcessCpu() - cpu0) / double(state.iterations());
}
BENCHMARK(BM_CurbIsochrone)->ArgsProduct({{10'000}, {1, 2, 4, 8}})->ArgNames({"nodes", "threads"})->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_CurbRoute(benchmark::State& state) {
  TRoutingNet& n = RoutingNet(int32_t(state.range(0)), false);
  const TLocationList& LL = CurbLocations(n);
  TRouteCalc c(n.NW, true);
  RouteReference(n);
  for (auto _ : state) benchmark::DoNotOptimize(c.MatrixDynCurbRoute(LL, false));
}
BENCHMARK(BM_CurbRoute)->ArgName("nodes")->Arg(10'000)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
