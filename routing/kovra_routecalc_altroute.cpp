// TRouteCalc::AltRouteDyn: alternative routes between two locations by the
// penalty method, over a cost column the caller sets aside for it.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "routing/kovra_altroute.h"
#include "routing/kovra_calc.h"

namespace kovra {

namespace {

// The values TNetwork::SetCost refuses: NaN, infinities, and values <= 0
// unless the network allows them.
bool CostRefused(float v, bool allowNotPositive) {
  return std::isnan(v) || std::isinf(v) || (!allowNotPositive && v <= 0);
}

// The small detours of a route: every run of links outside penalised whose
// summed length (whole links, km, in double) is below S becomes penalised.
// Runs are read against the set as it was before the walk, so a link that
// comes round again later in the route does not split that later run.
// True when any run was penalised. runs is scratch kept for its capacity.
bool PenaliseDetours(const TRoute& route, const float* length, double S, TBitArray& penalised,
                     std::vector<std::pair<size_t, size_t>>& runs) {
  runs.clear();
  const TIntegerArray& links = route.links;
  const size_t n = links.size();
  auto in = [&](size_t i) { return penalised.GetBit(std::abs(links[i])); };
  for (size_t i = 0; i < n;) {
    if (in(i)) {
      ++i;
      continue;
    }
    const size_t start = i;
    double sum = 0;
    for (; i < n && !in(i); ++i) sum += double(length[std::abs(links[i])]);
    if (sum < S) runs.emplace_back(start, i);
  }
  for (const auto& [a, b] : runs)
    for (size_t k = a; k < b; ++k) penalised.SetBit2(std::abs(links[k]), true);
  return !runs.empty();
}

}  // namespace

void TRouteCalc::AltRouteDyn(const TLocation& loc1, const TLocation& loc2, int32_t TimeIndex, int32_t TmpCostIndex,
                             int32_t NumRoutes, double SmallDeviationsFactor, double Factor, TAltRouteList& ARL) {
  // Everything that can be refused is, before the column or ARL changes.
  FNW.CheckOpen();
  const int32_t times = int32_t(FNW.Times().size()), costs = int32_t(FNW.Costs().size());
  if (TimeIndex >= times) throw EOutOfRange(Format(cMsgAltTimeIndex, times, TimeIndex));
  if (TmpCostIndex < 0 || TmpCostIndex >= costs)
    throw EOutOfRange(Format(cMsgAltTmpCostIndex, costs - 1, TmpCostIndex));
  if (!(Factor > 1)) throw EOutOfRange(Format(cMsgAltFactor, NumberText(Factor, "%g")));
  if (fS.FRouteCriteria != rcCost) throw EOutOfRange(cMsgAltCheapest);
  FNW.CheckLocation(loc1);
  FNW.CheckLocation(loc2);
  CheckNetwork(false);
  // RouteTime of an empty route tests the calculator's time column alone.
  // Sorting by time needs it; sorting by length leaves time absent without.
  bool timeKnown = true;
  try {
    (void)RouteTime(TRoute{});
  } catch (const Exception&) {
    if (TimeIndex >= 0) throw;
    timeKnown = false;
  }

  const double D = FNW.DistanceBetweenPoints_raw(FNW.Location2Coordinate_raw(loc1, 0),
                                                 FNW.Location2Coordinate_raw(loc2, 0));
  const double S = D * SmallDeviationsFactor;

  ARL.Clear();
  const int32_t L = FNW.LinkCount();
  const float* length = FNW.Lengths().data();
  const bool allowNotPositive = FNW.AllowNegativeCost();
  // The base of every pass: lengths, or the times as GetTime gives them,
  // taken once (the call changes neither).
  TCostArray timeBase;
  if (TimeIndex >= 0) {
    timeBase.assign(size_t(L) + 1, 0.0f);
    for (int32_t j = 1; j <= L; ++j)
      if (length[j] != 0) timeBase[size_t(j)] = GetTime_raw(TimeIndex, j);
  }
  const float* base = TimeIndex >= 0 ? timeBase.data() : length;
  TBitArray penalised(int64_t(L) + 1);
  TCostArray column(size_t(L) + 1, 0.0f);
  std::vector<std::pair<size_t, size_t>> runs;
  TRoute route;

  // One pass's column: computed whole and checked by SetCost's rule before
  // any entry is stored, so a refused value leaves the previous pass's
  // column complete. Links of length 0 (rejected objects) are no part of
  // the graph and keep their entries. An entry that already holds its value
  // is not stored again.
  auto writeColumn = [&] {
    bool refused = false;
    for (int32_t j = 1; j <= L; ++j) {
      const float v = penalised.GetBit(j) ? float(double(base[j]) * Factor) : base[j];
      column[size_t(j)] = v;
      refused |= length[j] != 0 && CostRefused(v, allowNotPositive);
    }
    if (refused)
      for (int32_t j = 1; j <= L; ++j)
        // SetCost raises its own message for the value and stores nothing.
        if (length[j] != 0 && CostRefused(column[size_t(j)], allowNotPositive))
          FNW.SetCost(TmpCostIndex, j, column[size_t(j)]);
    const float* stored = FNW.Costs()[size_t(TmpCostIndex)].data();
    for (int32_t j = 1; j <= L; ++j)
      if (std::bit_cast<uint32_t>(stored[j]) != std::bit_cast<uint32_t>(column[size_t(j)]) && length[j] != 0)
        FNW.SetCost_raw(TmpCostIndex, j, column[size_t(j)]);
  };

  for (int32_t pass = 1;; ++pass) {
    for (;;) {
      writeColumn();
      // Later passes only raise costs, so the bounds stay valid.
      if (pass == 1) FNW.UpdateAlphas();
      if (RouteDynEx(loc1, loc2, route) < 0) return;
      if (pass == 1 || !(S > 0) || !PenaliseDetours(route, length, S, penalised, runs)) break;
    }
    TAltRoute alt;
    alt.route = route;  // a copy: route keeps its capacity for the next pass
    alt.distance = FNW.RouteLength(route);
    alt.time = timeKnown ? RouteTime(route) : cInfinity;
    alt.sortvar = TimeIndex >= 0 ? alt.time : alt.distance;
    ARL.Add(std::move(alt));
    const bool repeated = ARL.RemoveDuplicates();
    // Once per link, never compounded.
    penalised.SetFromTRoute(route);
    if (repeated || (NumRoutes >= 1 && ARL.Count() >= NumRoutes)) return;
  }
}

}  // namespace kovra
