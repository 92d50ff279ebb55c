// Alpha shapes over the 100,000 cheapest sites of an iso-polygon generation
// from one origin in the middle of the planar network (a point every 0.05 km
// along the links; made once, outside every timing), 10 steps evenly up to
// the 100,000th cost:
// - BM_AlphaShape: TCalc::AlphaShape to gfArray (islands kept), against
//   BM_AlphaShapeLibraryCalls, the library's CreateAlphaShape alone on the
//   same ten point sets. Target: at most 1.5x.
// - BM_AlphaShapeLibraryRadius: the library with the radius its own rule
//   gives (computed beforehand), against BM_AlphaShapeBareCgal: CGAL's
//   Alpha_shape_2 (regularized) of the same points at the same radius,
//   its alpha-shape edges walked once. Target: at most 1.2x.
// The library is libalphashape64.so of this build (KOVRA_ALPHASHAPE_LIBRARY
// when that is not set).
#include <dlfcn.h>

#include <CGAL/Alpha_shape_2.h>
#include <CGAL/Alpha_shape_face_base_2.h>
#include <CGAL/Alpha_shape_vertex_base_2.h>
#include <CGAL/Delaunay_triangulation_2.h>
#include <CGAL/Exact_predicates_inexact_constructions_kernel.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "network/kovra_coordcostsitelist.h"
#include "routing/alphashape_c_api.h"
#include "routing/kovra_alphashape.h"
#include "routing/kovra_calc.h"
#include "routing/kovra_steplist.h"

#include "routing_bench.h"

using namespace kovra;
using namespace kovra::benchsupport;

namespace {

constexpr int32_t cSites = 100'000;
constexpr int32_t cSteps = 10;
constexpr float cAddNodes = 0.05f;

using K = CGAL::Exact_predicates_inexact_constructions_kernel;
using Vb = CGAL::Alpha_shape_vertex_base_2<K>;
using Fb = CGAL::Alpha_shape_face_base_2<K>;
using Tds = CGAL::Triangulation_data_structure_2<Vb, Fb>;
using Dt = CGAL::Delaunay_triangulation_2<K, Tds>;
using TCgalShape = CGAL::Alpha_shape_2<Dt>;

struct TAlphaCase {
  std::unique_ptr<TPolyGeneration> PG;
  TStepList SL;
  std::vector<TFloatPointArray> Points;  // per step, as AlphaShape selects them
  std::vector<double> Radius;            // per step, the library's own rule
  alphashape_create_t Create = nullptr;
};

double RuleRadius(const TFloatPointArray& pts) {
  Dt dt;
  for (const TFloatPoint& p : pts) dt.insert(K::Point_2(p.x, p.y));
  std::vector<double> sq;
  for (auto e = dt.finite_edges_begin(); e != dt.finite_edges_end(); ++e)
    sq.push_back(CGAL::squared_distance(e->first->vertex(Dt::cw(e->second))->point(),
                                        e->first->vertex(Dt::ccw(e->second))->point()));
  if (sq.empty()) return 0;
  const auto mid = sq.begin() + std::ptrdiff_t((sq.size() - 1) / 2);
  std::nth_element(sq.begin(), mid, sq.end());
  return 2 * std::sqrt(*mid);
}

// The binding loads once, at the first network: point it at this build's
// library before main (a value already set is kept).
const bool gLibraryPath = (::setenv("KOVRA_ALPHASHAPE_LIBRARY", KOVRA_ALPHASHAPE64_PATH, 0), true);

TAlphaCase& Case(int32_t nodes) {
  static std::map<int32_t, std::unique_ptr<TAlphaCase>> cases;
  std::unique_ptr<TAlphaCase>& c = cases[nodes];
  if (c) return *c;
  (void)gLibraryPath;
  c = std::make_unique<TAlphaCase>();
  TRoutingNet& n = RoutingNet(nodes, false);
  void* h = ::dlopen(KOVRA_ALPHASHAPE64_PATH, RTLD_NOW | RTLD_LOCAL);
  if (h) c->Create = reinterpret_cast<alphashape_create_t>(::dlsym(h, "CreateAlphaShape"));
  TCalc calc(n.NW, false);
  TIntegerList NL;
  NL.Add(n.Origin);
  std::unique_ptr<TPolyGeneration> all =
      calc.IsoPoly(&NL, nullptr, TCostArray{}, cAddNodes, 0, TFloatRect{}, nullptr, nullptr);
  // The cost of the cSites-th cheapest site bounds the generation kept.
  std::vector<float> costs;
  for (int32_t i = 0; i < all->CoordCostSiteList.Count(); ++i) costs.push_back(all->CoordCostSiteList.GetItem(i).Cost);
  const size_t k = std::min(costs.size(), size_t(cSites)) - 1;
  std::nth_element(costs.begin(), costs.begin() + std::ptrdiff_t(k), costs.end());
  const float top = costs[k];
  c->PG = std::make_unique<TPolyGeneration>();
  std::vector<TCoordCostSite> kept;
  for (int32_t i = 0; i < all->CoordCostSiteList.Count(); ++i)
    if (all->CoordCostSiteList.GetItem(i).Cost <= top) kept.push_back(all->CoordCostSiteList.GetItem(i));
  c->PG->CoordCostSiteList.Assign(std::move(kept));
  c->PG->StartPoints = all->StartPoints;
  for (int32_t s = 1; s <= cSteps; ++s) c->SL.Add(top * float(s) / cSteps);
  for (int32_t s = 0; s < cSteps; ++s) {
    TFloatPointArray pts;
    for (int32_t i = 0; i < c->PG->CoordCostSiteList.Count(); ++i)
      if (c->PG->CoordCostSiteList.GetItem(i).Cost <= c->SL.GetItem(s)) pts.push_back(c->PG->CoordCostSiteList.GetItem(i).P);
    c->Radius.push_back(RuleRadius(pts));
    c->Points.push_back(std::move(pts));
  }
  return *c;
}

bool Ready(benchmark::State& state, const TAlphaCase& c) {
  return Agrees(state, c.Create != nullptr && AlphaShapeReady(), "libalphashape64.so is not usable");
}

// Args: nodes of the network the sites come from.
void BM_AlphaShape(benchmark::State& state) {
  TAlphaCase& c = Case(int32_t(state.range(0)));
  if (!Ready(state, c)) return;
  TCalc calc(RoutingNet(int32_t(state.range(0)), false).NW, false);
  for (auto _ : state) {
    calc.AlphaShape("", gfArray, *c.PG, c.SL, true);
    benchmark::DoNotOptimize(calc.GISarray().RecCount);
  }
  state.counters["sites"] = double(c.PG->CoordCostSiteList.Count());
}

// Every step's call with the radius given (0: the library's rule).
int64_t CallLibrary(const TAlphaCase& c, bool ownRadius) {
  int64_t edges = 0;
  std::vector<int32_t> buffer;  // two per edge
  for (int32_t s = 0; s < cSteps; ++s) {
    const TFloatPointArray& pts = c.Points[size_t(s)];
    const int32_t n = int32_t(pts.size());
    buffer.resize(6 * size_t(n));
    int32_t io[2] = {3 * n, 0};
    c.Create(&pts[0].x, n, 0, ownRadius ? 0.0 : c.Radius[size_t(s)], io, buffer.data());
    edges += io[1];
  }
  return edges;
}

void BM_AlphaShapeLibraryCalls(benchmark::State& state) {
  TAlphaCase& c = Case(int32_t(state.range(0)));
  if (!Ready(state, c)) return;
  for (auto _ : state) benchmark::DoNotOptimize(CallLibrary(c, true));
}

void BM_AlphaShapeLibraryRadius(benchmark::State& state) {
  TAlphaCase& c = Case(int32_t(state.range(0)));
  if (!Ready(state, c)) return;
  for (auto _ : state) benchmark::DoNotOptimize(CallLibrary(c, false));
}

void BM_AlphaShapeBareCgal(benchmark::State& state) {
  TAlphaCase& c = Case(int32_t(state.range(0)));
  std::vector<K::Point_2> pts;
  for (auto _ : state) {
    int64_t edges = 0;
    for (int32_t s = 0; s < cSteps; ++s) {
      pts.clear();
      for (const TFloatPoint& p : c.Points[size_t(s)]) pts.emplace_back(p.x, p.y);
      const TCgalShape shape(pts.begin(), pts.end(), TCgalShape::FT(c.Radius[size_t(s)] * c.Radius[size_t(s)]),
                             TCgalShape::REGULARIZED);
      for (auto e = shape.alpha_shape_edges_begin(); e != shape.alpha_shape_edges_end(); ++e) ++edges;
    }
    benchmark::DoNotOptimize(edges);
  }
}

}  // namespace

BENCHMARK(BM_AlphaShape)->ArgName("nodes")->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlphaShapeLibraryCalls)->ArgName("nodes")->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlphaShapeLibraryRadius)->ArgName("nodes")->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AlphaShapeBareCgal)->ArgName("nodes")->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
