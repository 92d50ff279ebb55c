// The Topology Checks tab's short-link layer on 1M links with a threshold
// above every link (every valid link written), against the network's link
// export to the same format (target: within 1.1x), and the allocations of
// one layer (target: none per link).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/core/studio_topology.h"
#include "network/kovra_network.h"
#include "network/support/network_writer.h"
#include "support/allocation_counter.h"

using namespace kovra;
using namespace kovra::testsupport;

namespace {

class TBenchNetwork {
public:
  TBenchNetwork() {
    fDir = (std::filesystem::temp_directory_path() / ("kovra_bench_topology_" + std::to_string(getpid()))).string() +
           "/";
    std::filesystem::create_directories(fDir);
    TTestNetworkWriter w;
    w.AddGrid(GridForLinks(1000000, 8));
    w.Write(fDir);
    fNet.SetDirectory(fDir);
    fNet.Open(false, true, false, 0);
  }
  ~TBenchNetwork() {
    fNet.Close();
    std::error_code ec;
    std::filesystem::remove_all(fDir, ec);
  }
  TNetwork& Net() { return fNet; }
  const std::string& Dir() const { return fDir; }

private:
  std::string fDir;
  TNetwork fNet;
};

TBenchNetwork& Network() {
  static TBenchNetwork n;
  return n;
}

TGISFormat FormatOf(int64_t f) { return f == 0 ? gfSHP : gfMIF; }

// Arg: format (0 shapefile, 1 MIF/MID), the formats of the tab's menu.
void BM_ShortLinks(benchmark::State& state) {
  TNetwork& net = Network().Net();
  const TGISFormat GF = FormatOf(state.range(0));
  const std::string name = Network().Dir() + "ShortLinks";
  int64_t allocations = 0, records = 0;
  for (auto _ : state) {
    const int64_t before = tAllocations;
    records = studio::WriteShortLinks(net, name, GF, 1e9);
    allocations = tAllocations - before;
  }
  state.SetItemsProcessed(state.iterations() * net.LinkCount());
  state.counters["records"] = double(records);
  state.counters["allocs"] = double(allocations);
  state.counters["allocs/link"] = double(allocations) / net.LinkCount();
}
BENCHMARK(BM_ShortLinks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ExportLinks(benchmark::State& state) {
  TNetwork& net = Network().Net();
  const TGISFormat GF = FormatOf(state.range(0));
  const std::string name = Network().Dir() + "Links";
  int64_t allocations = 0;
  for (auto _ : state) {
    const int64_t before = tAllocations;
    net.ExportLinks(name, GF, nullptr, nullptr);
    allocations = tAllocations - before;
  }
  state.SetItemsProcessed(state.iterations() * net.LinkCount());
  state.counters["allocs"] = double(allocations);
  state.counters["allocs/link"] = double(allocations) / net.LinkCount();
}
BENCHMARK(BM_ExportLinks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
