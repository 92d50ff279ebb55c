// TRouteCalc's N nearest facilities: one tree per facility ranks, for every
// origin, its N cheapest facilities; the ranked pairs are then written as a
// layer, each with its values and, on request, its route.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "routing/kovra_calc.h"

namespace kovra {

TRouteCalc::TNearestTables TRouteCalc::RankNearestFacilities(const TLocationList& LL1, const TLocationList& LL2,
                                                             int32_t N) {
  const int32_t origins = LL1.Count(), facilities = LL2.Count();
  TNearestTables T;
  T.N = N == 0 || N > facilities ? facilities : N;
  const size_t n = size_t(T.N);
  if (n == 0) return T;
  T.Cost.assign(size_t(origins) * n, cInfinity);
  T.Facility.assign(size_t(origins) * n, INT32_MAX);
  // The entries of each column filled so far, so that an insertion moves
  // only those (N may be the whole facility list).
  std::vector<int32_t> filled(size_t(origins), 0);
  const float maxcost = fS.FMaxCost;
  const bool legs = foffroadspeed > 0 && fS.FRouteCriteria != rcCost;
  const double perKm = fS.FRouteCriteria == rcTime ? 60.0 / double(foffroadspeed) : 1.0;
  SetProgressMaxValue(facilities);
  SetProgressStart(0);
  SetProgressStop(100);
  for (int32_t f = 0; f < facilities; ++f) {
    ProgressExecute(f);
    TreeFromLocation(LL2.GetItem(f).loc, maxcost, 1, &LL1, apIgnore, 0);
    for (int32_t o = 0; o < origins; ++o) {
      float w = CostToLocation(LL1.GetItem(o).loc);
      if (legs && w < cInfinity) w = float(double(w) + ((*fDist1)[size_t(o)] + (*fDist2)[size_t(f)]) * perKm);
      float* cost = T.Cost.data() + size_t(o) * n;
      // Past the last rank (1e38 while the column has room): not entered, so
      // an unreached facility never is.
      if (!(w < cost[n - 1]) || (maxcost != 0 && !(w <= maxcost))) continue;
      int32_t* fac = T.Facility.data() + size_t(o) * n;
      int32_t& m = filled[size_t(o)];
      // The first rank whose cost exceeds w: a facility met later goes
      // behind those of equal cost.
      const size_t r = size_t(std::upper_bound(cost, cost + m, w) - cost);
      const size_t last = std::min(size_t(m), n - 1);
      std::move_backward(cost + r, cost + last, cost + last + 1);
      std::move_backward(fac + r, fac + last, fac + last + 1);
      cost[r] = w;
      fac[r] = f;
      if (size_t(m) < n) ++m;
    }
  }
  return T;
}

}  // namespace kovra
