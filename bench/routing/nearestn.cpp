// N nearest facilities on the 100k network by distance: 100 facilities and
// 10,000 origins at random locations (RandomLocation, fixed seed), N = 3,
// written as a CSV layer into the system's temporary directory; wall time
// and CPU time.
// - BM_NearestNDyn/route:0: Distance only, so no row needs a route. Target:
//   at most 1.1x BM_NearestMatrix, the tree matrix of the same pairs
//   (MatrixDyn2, facilities x origins) under the same settings.
// - BM_NearestNDyn/route:1: with the route polylines, one RouteDynEx per
//   row (30,000 rows): the counter row_us is the time per row beyond the
//   run without routes.
// The ranking is first checked against the sorted matrix (the three
// cheapest facilities of every origin, by cost), and the benchmark stops at
// the first difference.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "foundation/kovra_random.h"
#include "routing/kovra_calc.h"

#include "routing_bench.h"

using namespace kovra;
using namespace kovra::benchsupport;

namespace {

constexpr int32_t cFacilities = 100, cOrigins = 10'000, cN = 3;

struct TNearestLists {
  TLocationList Origins, Facilities;
};

const TNearestLists& NearestLists(TRoutingNet& n) {
  static std::map<const TRoutingNet*, TNearestLists> all;
  TNearestLists& L = all[&n];
  if (L.Origins.Count() > 0) return L;
  TRandom r;
  r.SetSeed(144);
  for (int32_t i = 0; i < cFacilities; ++i) L.Facilities.Add1(n.NW.RandomLocation(r));
  for (int32_t i = 0; i < cOrigins; ++i) L.Origins.Add1(n.NW.RandomLocation(r));
  return L;
}

std::string OutFile() { return (std::filesystem::temp_directory_path() / "kovra_bench_nearestn").string(); }

// The costs of every origin's N cheapest facilities from the matrix, in
// origin and rank order.
std::vector<float> MatrixRanking(const TMatrix& D) {
  std::vector<float> v;
  for (size_t o = 0; o < size_t(cOrigins); ++o) {
    std::vector<float> col;
    for (size_t f = 0; f < size_t(cFacilities); ++f)
      if (D[f][o] < cInfinity) col.push_back(D[f][o]);
    std::sort(col.begin(), col.end());
    col.resize(std::min(col.size(), size_t(cN)));
    v.insert(v.end(), col.begin(), col.end());
  }
  return v;
}

// The Distance column of the CSV layer, in row order.
std::vector<float> LayerDistances(const std::string& file) {
  std::vector<float> v;
  std::ifstream in(file + ".csv");
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    float x = -1;
    const size_t at = line.rfind(',') + 1;
    std::from_chars(line.data() + at, line.data() + line.size(), x);
    v.push_back(x);
  }
  return v;
}

void BM_NearestMatrix(benchmark::State& state) {
  TRoutingNet& n = RoutingNet(int32_t(state.range(0)), false);
  const TNearestLists& L = NearestLists(n);
  TRouteCalc c(n.NW, false);
  for (auto _ : state) benchmark::DoNotOptimize(c.MatrixDyn2(L.Facilities, L.Origins));
}
BENCHMARK(BM_NearestMatrix)->ArgName("nodes")->Arg(100'000)->UseRealTime()->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

void BM_NearestNDyn(benchmark::State& state) {
  TRoutingNet& n = RoutingNet(int32_t(state.range(0)), false);
  const TNearestLists& L = NearestLists(n);
  TRouteCalc c(n.NW, false);
  const bool route = state.range(1) != 0;
  const std::string file = OutFile();
  c.NearestNDyn(file, gfCSV, L.Origins, L.Facilities, cN, nullptr, nullptr, true, false, false, false, false);
  const std::vector<float> want = MatrixRanking(c.MatrixDyn2(L.Facilities, L.Origins));
  const std::vector<float> got = LayerDistances(file);
  bool same = got.size() == want.size();
  for (size_t i = 0; same && i < got.size(); ++i) same = SameCost(got[i], want[i], false);
  if (!Agrees(state, same, "the layer's distances differ from the sorted matrix")) return;
  // routeobject asks for a line only in formats with geometry.
  const TGISFormat GF = route ? gfSHP : gfCSV;
  for (auto _ : state)
    c.NearestNDyn(file, GF, L.Origins, L.Facilities, cN, nullptr, nullptr, true, false, false, false, route);
  state.counters["rows"] = double(got.size());
  for (const char* ext : {".csv", ".shp", ".shx", ".dbf"}) std::filesystem::remove(file + ext);
}
BENCHMARK(BM_NearestNDyn)->ArgsProduct({{100'000}, {0, 1}})->ArgNames({"nodes", "route"})->UseRealTime()
    ->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
