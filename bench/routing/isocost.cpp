// Multi-facility iso costs and the link service area on the planar networks
// (distance criterion, MaxCost 2 km; 100 facilities, 1,000 on 1M nodes).
// - BM_IsoCostMulti: the call as it is (trees and merges), at Threads 1 and
//   8 (target: Threads 8 at least 5x faster; wall time).
// - BM_IsoCostMultiTrees: the same trees with no merge: the merge overhead
//   is BM_IsoCostMulti over this, target at most 1.1x.
// - BM_IsoCostMultiFullPass: the same trees, each merged by one pass over
//   every node of the network (the rule kept, costs read through NodeCost_raw).
// - BM_IsoLinkServiceArea: the layer to a shapefile, against
//   BM_ServiceAreaDirect: IsoCostMulti and the same GetGISSection_raw,
//   ExtractSection_raw1 and writer calls made straight from a list of the
//   pieces made beforehand; target at most 1.2x.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/kovra_functions.h"
#include "foundation/kovra_integerlist.h"
#include "routing/kovra_calc.h"
#include "routing/kovra_calc_isolink.h"

#include "routing_bench.h"

using namespace kovra;
using namespace kovra::benchsupport;

namespace {

constexpr float kMaxCost = 2.0f;

// A calculator at the 2 km limit with its labels sized, and the facilities
// spread over the node ids.
struct TSetup {
  explicit TSetup(int32_t nodes) : n(RoutingNet(nodes, false)), c(n.NW, false) {
    c.SetMaxCost(kMaxCost);
    c.CheckNetwork(true);
    const int32_t count = n.NW.NodeCount() >= 1'000'000 ? 1000 : 100;
    for (int32_t k = 0; k < count; ++k) NL.Add(1 + int32_t(int64_t(k) * n.NW.NodeCount() / count));
  }
  TRoutingNet& n;
  TCalc c;
  TIntegerList NL;
};

// Args: nodes, threads. cores_used: the process's CPU time over the wall
// time of the timed runs (the parallelism the machine granted).
void BM_IsoCostMulti(benchmark::State& state) {
  TSetup x(int32_t(state.range(0)));
  TCalc& c = x.c;
  const TIntegerList& NL = x.NL;
  TCostArray best, want;
  TWordArray fac, wantFac;
  c.IsoCostMulti(NL, {}, want, wantFac);
  int64_t reached = 0;
  for (size_t v = 1; v < want.size(); ++v) reached += want[v] < cInfinity;
  c.SetThreads(int32_t(state.range(1)));
  c.IsoCostMulti(NL, {}, best, fac);
  if (!Agrees(state, best == want && fac == wantFac, "the pooled arrays equal those of one thread")) return;
  const double cpu0 = ProcessCpu(), wall0 = Wall();
  for (auto _ : state) c.IsoCostMulti(NL, {}, best, fac);
  state.counters["cores_used"] = (ProcessCpu() - cpu0) / (Wall() - wall0);
  state.counters["reached"] = double(reached);
}
BENCHMARK(BM_IsoCostMulti)->ArgsProduct({{100'000, 1'000'000}, {1, 8}})->ArgNames({"nodes", "threads"})
    ->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_IsoCostMultiTrees(benchmark::State& state) {
  TSetup x(int32_t(state.range(0)));
  TCalc& c = x.c;
  const TIntegerList& NL = x.NL;
  for (auto _ : state)
    for (int32_t i = 0; i < NL.Count(); ++i) c.TreeFromNode(NL.GetItem(i), kMaxCost, 0, nullptr, 0);
}
BENCHMARK(BM_IsoCostMultiTrees)->ArgName("nodes")->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_IsoCostMultiFullPass(benchmark::State& state) {
  TSetup x(int32_t(state.range(0)));
  TCalc& c = x.c;
  const TIntegerList& NL = x.NL;
  const int32_t N = x.n.NW.NodeCount();
  TCostArray best;
  TWordArray fac;
  TCostArray want;
  TWordArray wantFac;
  c.IsoCostMulti(NL, {}, want, wantFac);
  for (auto _ : state) {
    best.assign(size_t(N) + 1, cInfinity);
    fac.assign(size_t(N) + 1, 65535);
    for (int32_t i = 0; i < NL.Count(); ++i) {
      c.TreeFromNode(NL.GetItem(i), kMaxCost, 0, nullptr, 0);
      for (int32_t v = 1; v <= N; ++v) {
        const float t = c.NodeCost_raw(v);
        if (!(t < cInfinity)) continue;
        if (t < best[size_t(v)] || (t == best[size_t(v)] && i < fac[size_t(v)])) {
          best[size_t(v)] = t;
          fac[size_t(v)] = uint16_t(i);
        }
      }
    }
  }
  best[0] = 0;
  fac[0] = 0;
  Agrees(state, best == want && fac == wantFac, "the full pass gives IsoCostMulti's arrays");
}
BENCHMARK(BM_IsoCostMultiFullPass)->ArgName("nodes")->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

std::string OutputStem(const char* name) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kovra-bench-isolink";
  std::filesystem::create_directories(dir);
  return (dir / name).string();
}

void BM_IsoLinkServiceArea(benchmark::State& state) {
  TSetup x(int32_t(state.range(0)));
  const std::string stem = OutputStem("layer");
  for (auto _ : state) x.c.IsoLinkServiceArea(stem, gfSHP, x.NL, {});
}
BENCHMARK(BM_IsoLinkServiceArea)->ArgName("nodes")->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_ServiceAreaDirect(benchmark::State& state) {
  TSetup x(int32_t(state.range(0)));
  TNetwork& nw = x.n.NW;
  TCalc& c = x.c;
  const TIntegerList& NL = x.NL;
  // The pieces, classified beforehand from the same costs.
  struct TPiece {
    int32_t link;
    double from, to;
    uint16_t center;
    std::string text;
  };
  std::vector<TPiece> pieces;
  {
    TCostArray best;
    TWordArray fac;
    c.IsoCostMulti(NL, {}, best, fac);
    std::vector<isolink::TBandPiece> bp;
    for (int32_t L = 1; L <= nw.LinkCount(); ++L) {
      const int32_t code = nw.OneWayCode(L);
      if (nw.Lengths()[size_t(L)] == 0 || code == 3) continue;
      const int32_t f = nw.Fromnodes()[size_t(L)], t = nw.Tonodes()[size_t(L)];
      bp.clear();
      isolink::LinkPieces({best[size_t(f)], best[size_t(t)], c.CostFT(L, 0), c.CostTF(L, 0), code, kMaxCost, false},
                          nullptr, 0, bp);
      for (const isolink::TBandPiece& p : bp) {
        const uint16_t center = fac[size_t(p.forward ? f : t)];
        pieces.push_back({L, p.from, p.to, center, IntToStr(center) + "," + IntToStr(L)});
      }
    }
  }
  const std::string stem = OutputStem("direct");
  TCostArray best;
  TWordArray fac;
  TFloatPointArrayEx section, piece;
  for (auto _ : state) {
    c.IsoCostMulti(NL, {}, best, fac);
    std::unique_ptr<TGISWriter> w = nw.GISoutputInit(stem, gfSHP);
    w->Pen.Width = 3;
    w->StartHeader(2, otPline);
    w->AddField("Center", gfInteger, 0, 0);
    w->AddField("Link", gfInteger, 0, 0);
    for (const TPiece& p : pieces) {
      nw.GetGISSection_raw(p.link, section);
      nw.ExtractSection_raw1(section, p.from, p.to, piece);
      w->Pen.Color = GetCenterColor(p.center);
      w->AddObject(1, false, p.text);
      w->AddSection(1, piece);
    }
    w->Close();
  }
  state.counters["pieces"] = double(pieces.size());
}
BENCHMARK(BM_ServiceAreaDirect)->ArgName("nodes")->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
