// Iso polygon cost sites on the planar networks of 10k, 100k and 1M nodes
// (lengths only, node mode): IsoPoly on the whole network with 100 origins
// spread over it (fixed seed), a point every 0.05 km along the links and
// MaxCost 5 km.
// - Threads 1 and 8 (wall time) against the same 100 trees with BGL's
//   dijkstra_shortest_paths_no_color_map on the node graph, stopped at the
//   trees' limit (MaxCost plus the largest link), plus one min-merge pass
//   over the sites per tree (a site's cost from its node, or from the ends of
//   its link). Targets: Threads 1 at most 2x; Threads 8 at least 5x
//   faster than Threads 1.
// - The generation's text file of 10^6 sites: Export2Txt against the same
//   text made with std::to_chars into one buffer written once, and
//   ImportFromText against one read of the file and std::from_chars over it.
//   Target: at most 1.5x.
// The IsoPoly benchmark first checks every site's cost and origin against
// the baseline's and stops with the first difference.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "foundation/kovra_io.h"
#include "network/kovra_coordcostsitelist.h"
#include "routing/kovra_calc.h"

#include "routing_bench.h"

using namespace kovra;
using namespace kovra::benchsupport;

namespace {

constexpr int32_t cOrigins = 100;
constexpr float cAddNodes = 0.05f;
constexpr float cMaxCost = 5.0f;

struct TStop {};

// Stops BGL at the first vertex beyond the limit.
class TLimitVisitor : public boost::default_dijkstra_visitor {
public:
  TLimitVisitor(const std::vector<float>* dist, float limit) : fDist(dist), fLimit(limit) {}
  template <class V, class G>
  void examine_vertex(V u, const G&) {
    if ((*fDist)[u] > fLimit) throw TStop();
  }

private:
  const std::vector<float>* fDist;
  float fLimit;
};

// 100 distinct nodes, fixed by seed.
void Origins(const TNetwork& nw, TIntegerList& NL) {
  std::vector<uint8_t> taken(size_t(nw.NodeCount()) + 1, 0);
  uint64_t r = 2024;
  while (NL.Count() < cOrigins) {
    r = r * 6364136223846793005ull + 1442695040888963407ull;
    const int32_t v = int32_t((r >> 33) % uint64_t(nw.NodeCount())) + 1;
    if (!taken[size_t(v)]) {
      taken[size_t(v)] = 1;
      NL.Add(v);
    }
  }
}

// The sites as IsoPoly makes them on the whole network, in the baseline's
// terms: a node's vertex, or a point on a link with the vertices of its ends,
// its share and its one-way code.
struct TBaselineSites {
  std::vector<size_t> nodeVertex;
  struct TPoint {
    size_t from, to;
    double q;
    float w;
    int32_t e;
  };
  std::vector<TPoint> points;
  // The identity of each site, for comparing with IsoPoly's.
  std::vector<std::tuple<int32_t, int32_t, double>> key;
  std::vector<float> cost;
  std::vector<int32_t> origin;
};

TBaselineSites MakeSites(TRoutingNet& n) {
  TBaselineSites s;
  const TNetwork& nw = n.NW;
  for (int32_t v = 1; v <= nw.NodeCount(); ++v) {
    s.nodeVertex.push_back(n.NodeVertex(v));
    s.key.emplace_back(v, 0, 0.0);
  }
  for (int32_t L = 1; L <= nw.LinkCount(); ++L) {
    const float len = nw.Lengths()[size_t(L)];
    if (!(len > cAddNodes)) continue;
    const int64_t m = int64_t(std::trunc(double(len) / double(cAddNodes)));
    for (int64_t j = 1; j <= m; ++j) {
      const double q = double(j) / double(m + 1);
      s.points.push_back({n.NodeVertex(nw.Fromnodes()[size_t(L)]), n.NodeVertex(nw.Tonodes()[size_t(L)]), q, len,
                          nw.OneWayCode(L)});
      s.key.emplace_back(0, L, q);
    }
  }
  s.cost.assign(s.key.size(), cInfinity);
  s.origin.assign(s.key.size(), cNoCostSite);
  return s;
}

// One tree's pass over every site: the same arithmetic as the calculator's
// (a share of a link added in double, rounded once), the same merge rule.
[[gnu::noinline]] void MergePass(TBaselineSites& s, const std::vector<float>& dist, int32_t o) {
  auto apply = [&](size_t i, float c) {
    if (!(c < cUnreached) || !(double(c) < double(cMaxCost))) return;
    if (c < s.cost[i] || (c == s.cost[i] && o < s.origin[i])) {
      s.cost[i] = c;
      s.origin[i] = o;
    }
  };
  const size_t nodes = s.nodeVertex.size();
  for (size_t i = 0; i < nodes; ++i) apply(i, dist[s.nodeVertex[i]]);
  for (size_t k = 0; k < s.points.size(); ++k) {
    const TBaselineSites::TPoint& p = s.points[k];
    float best = cUnreached;
    const float df = dist[p.from], dt = dist[p.to];
    if (p.e != 3 && p.e != 2 && df < cUnreached) best = float(double(df) + p.q * double(p.w));
    if (p.e != 3 && p.e != 1 && dt < cUnreached) best = std::min(best, float(double(dt) + (1 - p.q) * double(p.w)));
    apply(nodes + k, best);
  }
}

[[gnu::noinline]] void RunBaseline(TRoutingNet& n, TBglSearch& m, TBaselineSites& s, const TIntegerList& NL,
                                   float treeLimit) {
  std::fill(s.cost.begin(), s.cost.end(), cInfinity);
  std::fill(s.origin.begin(), s.origin.end(), cNoCostSite);
  for (int32_t o = 0; o < NL.Count(); ++o) {
    try {
      m.DijkstraUsual(n.NodeVertex(NL.GetItem(o)), TLimitVisitor(&m.Dist, treeLimit));
    } catch (const TStop&) {
    }
    MergePass(s, m.Dist, o);
  }
}

float LargestLength(const TNetwork& nw) {
  float m = 0;
  for (int32_t L = 1; L <= nw.LinkCount(); ++L) m = std::max(m, nw.Lengths()[size_t(L)]);
  return m;
}

bool SameAsBaseline(benchmark::State& state, const TPolyGeneration& g, const TBaselineSites& s) {
  const TCoordCostSiteList& list = g.CoordCostSiteList;
  if (!Agrees(state, list.Count() == int32_t(s.key.size()), "site count")) return false;
  std::vector<std::pair<std::tuple<int32_t, int32_t, double>, int32_t>> ours;
  ours.reserve(size_t(list.Count()));
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TCoordCostSite& c = list.GetItem(i);
    ours.push_back({{c.Node, c.Location.link, double(c.Location.percent)}, i});
  }
  std::sort(ours.begin(), ours.end());
  std::vector<size_t> theirs(s.key.size());
  for (size_t i = 0; i < theirs.size(); ++i) theirs[i] = i;
  std::sort(theirs.begin(), theirs.end(), [&](size_t a, size_t b) { return s.key[a] < s.key[b]; });
  for (size_t i = 0; i < ours.size(); ++i) {
    const TCoordCostSite& c = list.GetItem(ours[i].second);
    const size_t t = theirs[i];
    if (ours[i].first != s.key[t] || c.Cost != s.cost[t] || c.Site != s.origin[t])
      return Agrees(state, false,
                    "site " + std::to_string(std::get<0>(s.key[t])) + "/" + std::to_string(std::get<1>(s.key[t])) +
                        ": " + std::to_string(c.Cost) + " from " + std::to_string(c.Site) + " against " +
                        std::to_string(s.cost[t]) + " from " + std::to_string(s.origin[t]));
  }
  return true;
}

// Args: nodes, threads. Wall time; cores_used: the process's CPU time over
// the wall time of the timed runs (the parallelism the machine granted).
void BM_IsoPoly(benchmark::State& state) {
  TRoutingNet& n = RoutingNet(int32_t(state.range(0)), false);
  TIntegerList NL;
  Origins(n.NW, NL);
  TCalc c(n.NW, false);
  c.SetMaxCost(cMaxCost);
  c.SetThreads(int32_t(state.range(1)));
  const TCostArray none;
  std::unique_ptr<TPolyGeneration> g = c.IsoPoly(&NL, nullptr, none, cAddNodes, 0, cZeroRect, nullptr, nullptr);
  TBaselineSites s = MakeSites(n);
  TBglSearch m(*n.Nodes);
  RunBaseline(n, m, s, NL, AddCost(cMaxCost, LargestLength(n.NW)));
  if (!SameAsBaseline(state, *g, s)) return;
  const int32_t sites = g->CoordCostSiteList.Count();
  g.reset();
  const double cpu0 = ProcessCpu(), wall0 = Wall();
  for (auto _ : state) g = c.IsoPoly(&NL, nullptr, none, cAddNodes, 0, cZeroRect, nullptr, nullptr);
  state.counters["cores_used"] = (ProcessCpu() - cpu0) / (Wall() - wall0);
  state.counters["sites"] = double(sites);
}
BENCHMARK(BM_IsoPoly)->ArgsProduct({{10'000, 100'000, 1'000'000}, {1, 8}})->ArgNames({"nodes", "threads"})
    ->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_BglIsoPoly(benchmark::State& state) {
  TRoutingNet& n = RoutingNet(int32_t(state.range(0)), false);
  TIntegerList NL;
  Origins(n.NW, NL);
  TBaselineSites s = MakeSites(n);
  TBglSearch m(*n.Nodes);
  const float limit = AddCost(cMaxCost, LargestLength(n.NW));
  for (auto _ : state) RunBaseline(n, m, s, NL, limit);
  state.counters["sites"] = double(s.key.size());
}
BENCHMARK(BM_BglIsoPoly)->ArgName("nodes")->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// --- The text file --------------------------------------------------------------

// 10^6 sites whatever the argument, which only files them with the 1M tier.
constexpr int32_t cFileSites = 1'000'000;

const TPolyGeneration& FileGeneration() {
  static const std::unique_ptr<TPolyGeneration> g = [] {
    auto p = std::make_unique<TPolyGeneration>();
    uint64_t r = 99;
    auto next = [&] {
      r = r * 6364136223846793005ull + 1442695040888963407ull;
      return double(r >> 11) / double(1ull << 53);
    };
    for (int32_t i = 0; i < cOrigins; ++i) p->StartPoints.push_back({500000 + next() * 1e5, 5000000 + next() * 1e5});
    p->CoordCostSiteList.SetCapacity(cFileSites);
    for (int32_t i = 0; i < cFileSites; ++i) {
      TCoordCostSite s;
      s.infotype = cSitePoint;
      s.Cost = float(next() * 5);
      s.Site = int32_t(next() * cOrigins);
      s.P = {500000 + next() * 1e5, 5000000 + next() * 1e5};
      p->CoordCostSiteList.Add(s);
    }
    return p;
  }();
  return *g;
}

std::string FilePath(const char* name) { return (std::filesystem::temp_directory_path() / name).string(); }

// The baseline's real: std::to_chars' 14 decimals with the exponent widened
// to the file's 4 digits.
inline char* PutReal(char* d, double v) {
  *d++ = v < 0 ? '-' : ' ';
  char* start = d;
  d = std::to_chars(d, d + 32, std::fabs(v), std::chars_format::scientific, 14).ptr;
  start[16] = 'E';
  const ptrdiff_t digits = d - (start + 18);
  if (digits < 4) {
    std::memmove(start + 18 + (4 - digits), start + 18, size_t(digits));
    std::memset(start + 18, '0', size_t(4 - digits));
    d += 4 - digits;
  }
  return d;
}

[[gnu::noinline]] void BaselineWrite(const TPolyGeneration& g, const std::string& path, std::vector<char>& buf) {
  const TCoordCostSiteList& L = g.CoordCostSiteList;
  buf.resize(size_t(L.Count() + int32_t(g.StartPoints.size()) + 2) * 100);
  char* d = buf.data();
  d = std::to_chars(d, d + 16, g.StartPoints.size()).ptr;
  *d++ = '\r', *d++ = '\n';
  for (const TFloatPoint& p : g.StartPoints) {
    d = PutReal(d, p.x);
    *d++ = ' ';
    d = PutReal(d, p.y);
    *d++ = '\r', *d++ = '\n';
  }
  d = std::to_chars(d, d + 16, L.Count()).ptr;
  *d++ = '\r', *d++ = '\n';
  for (int32_t i = 0; i < L.Count(); ++i) {
    const TCoordCostSite& s = L.GetItem(i);
    d = PutReal(d, double(s.Cost));
    *d++ = ' ';
    d = std::to_chars(d, d + 16, s.Site).ptr;
    *d++ = ' ';
    d = PutReal(d, s.P.x);
    *d++ = ' ';
    d = PutReal(d, s.P.y);
    *d++ = '\r', *d++ = '\n';
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(buf.data(), 1, size_t(d - buf.data()), f);
  std::fclose(f);
}

void BM_IsoPolyExport2Txt(benchmark::State& state) {
  const TPolyGeneration& g = FileGeneration();
  const std::string path = FilePath("kovra_bench_generation.txt");
  // The same bytes as the baseline's.
  std::vector<char> buf;
  BaselineWrite(g, FilePath("kovra_bench_baseline.txt"), buf);
  g.Export2Txt(path);
  TKvMemoryStream a, b;
  a.LoadFromFile(path);
  b.LoadFromFile(FilePath("kovra_bench_baseline.txt"));
  if (!Agrees(state, a.Size() == b.Size() && std::memcmp(a.Memory(), b.Memory(), size_t(a.Size())) == 0, "file bytes"))
    return;
  for (auto _ : state) g.Export2Txt(path);
  state.counters["sites"] = cFileSites;
}
BENCHMARK(BM_IsoPolyExport2Txt)->ArgName("nodes")->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_IsoPolyToCharsWrite(benchmark::State& state) {
  const TPolyGeneration& g = FileGeneration();
  const std::string path = FilePath("kovra_bench_baseline.txt");
  std::vector<char> buf;
  for (auto _ : state) BaselineWrite(g, path, buf);
  state.counters["sites"] = cFileSites;
}
BENCHMARK(BM_IsoPolyToCharsWrite)->ArgName("nodes")->Arg(1'000'000)->Unit(benchmark::kMillisecond);

void BM_IsoPolyImportFromText(benchmark::State& state) {
  const std::string path = FilePath("kovra_bench_generation.txt");
  FileGeneration().Export2Txt(path);
  for (auto _ : state) {
    TPolyGeneration g;
    g.ImportFromText(path);
    benchmark::DoNotOptimize(g.CoordCostSiteList.Count());
  }
  state.counters["sites"] = cFileSites;
}
BENCHMARK(BM_IsoPolyImportFromText)->ArgName("nodes")->Arg(1'000'000)->Unit(benchmark::kMillisecond);

// One read of the whole file, then std::from_chars over its tokens into
// plain arrays.
void BM_IsoPolyFromCharsRead(benchmark::State& state) {
  const std::string path = FilePath("kovra_bench_generation.txt");
  FileGeneration().Export2Txt(path);
  for (auto _ : state) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    std::vector<char> buf{};
    buf.resize(size_t(size));
    if (std::fread(buf.data(), 1, buf.size(), f) != buf.size()) std::abort();
    std::fclose(f);
    const char* p = buf.data();
    const char* end = p + buf.size();
    auto token = [&](auto& v) {
      while (p < end && (*p == ' ' || *p == '\r' || *p == '\n')) ++p;
      p = std::from_chars(p, end, v).ptr;
    };
    int32_t n = 0, m = 0;
    token(n);
    TFloatPointArray points{};
    points.resize(size_t(n));
    for (TFloatPoint& q : points) token(q.x), token(q.y);
    token(m);
    std::vector<TCoordCostSite> sites{};
    sites.resize(size_t(m));
    for (TCoordCostSite& s : sites) {
      double c = 0;
      token(c);
      s.Cost = float(c);
      token(s.Site);
      token(s.P.x);
      token(s.P.y);
    }
    benchmark::DoNotOptimize(sites.data());
  }
  state.counters["sites"] = cFileSites;
}
BENCHMARK(BM_IsoPolyFromCharsRead)->ArgName("nodes")->Arg(1'000'000)->Unit(benchmark::kMillisecond);

}  // namespace
