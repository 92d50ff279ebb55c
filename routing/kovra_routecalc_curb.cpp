// TRouteCalc's curb matrices: the cost between every ordered pair of a
// location list for each combination of the side a location is left from
// and the side the other one is reached from, for tours that must stop on a
// given side of the road. The isochrone form reads them from one tree per
// location and side (turn mode, on the caller's thread or the worker pool),
// the route form runs one point-to-point search per pair and combination.
#include <cstdint>

#include "routing/kovra_calc.h"

namespace kovra {

namespace {

// The matrix of a pair of sides is 2 a1 + a2 - 3, which needs these values.
static_assert(int(apForward) == 1 && int(apReverse) == 2, "the curb matrix index relies on the approach values");
constexpr TApproach cSides[2] = {apForward, apReverse};
size_t CurbIndex(TApproach a1, TApproach a2) { return size_t(2 * int(a1) + int(a2) - 3); }

TCurbMatrix ZeroCurbMatrix(int32_t n, bool extra) {
  const size_t size = size_t(n) + (extra ? 1 : 0);
  return TCurbMatrix(4, TMatrix(size, TCostArray(size, 0.0f)));
}

// A search without a route (-1) is a pair that cannot be reached.
float CostOrUnreached(float c) { return c == -1 ? cInfinity : c; }

}  // namespace

TCurbMatrix TRouteCalc::MatrixDynCurbIsochrone(const TLocationList& LL, bool extra) {
  const bool pooled = fS.FThreads >= 2;
  CheckNetwork(!pooled);
  if (!FTurnMode) throw Exception(cMsgOnlyTurnmode);
  FNW.CheckLocationList(LL);
  const int32_t n = LL.Count();
  TCurbMatrix M = ZeroCurbMatrix(n, extra);
  SetProgressMaxValue(2.0 * n);
  SetProgressStart(0);
  SetProgressStop(100);
  RunRouteBatch(2 * n, [&LL, &M](TRouteCalc& T, int32_t k) { return CurbIsochroneWorker(T, k, LL, M); });
  ProgressExecuteZero();
  return M;
}

bool TRouteCalc::CurbIsochroneWorker(TRouteCalc& T, int32_t k, const TLocationList& LL, TCurbMatrix& M) {
  // Only the caller's thread can be cancelled (a clone never is). A tree
  // from a location stops on the flag, and its cut-short labels would pass
  // for unreachable pairs: the run ends instead, leaving the later rows 0.
  if (T.Cancelled()) return false;
  const int32_t n = LL.Count();
  T.TreeFromLocation(LL.GetItem(k % n).loc, 0, 0, nullptr, cSides[k / n], 0);
  if (T.Cancelled()) return false;
  StoreCurbItem(k, T, LL, M);
  T.ProgressExecute(k);
  return !T.Cancelled();
}

void TRouteCalc::StoreCurbItem(int32_t k, TRouteCalc& T, const TLocationList& LL, TCurbMatrix& M) {
  const int32_t n = LL.Count();
  const int32_t o = k % n;
  const TApproach a1 = cSides[k / n];
  const TLocation origin = LL.GetItem(o).loc;
  // Every reading of the tree comes first: the searches along the origin's
  // own link below run on T's labels and replace the tree.
  for (const TApproach a2 : cSides) {
    TCostArray& row = M[CurbIndex(a1, a2)][size_t(o)];
    for (int32_t j = 0; j < n; ++j) {
      const TLocation& loc = LL.GetItem(j).loc;
      if (j != o && loc.link != origin.link) row[size_t(j)] = T.RouteToLocation(loc, a2, nullptr);
    }
  }
  for (const TApproach a2 : cSides) {
    TCostArray& row = M[CurbIndex(a1, a2)][size_t(o)];
    for (int32_t j = 0; j < n; ++j) {
      const TLocation& loc = LL.GetItem(j).loc;
      if (j != o && loc.link == origin.link) row[size_t(j)] = CostOrUnreached(T.RouteDynSearch(origin, loc, a1, a2, nullptr));
    }
  }
}

TCurbMatrix TRouteCalc::MatrixDynCurbRoute(const TLocationList& LL, bool extra) {
  CheckNetwork(true);
  FNW.CheckLocationList(LL);
  const int32_t n = LL.Count();
  TCurbMatrix M = ZeroCurbMatrix(n, extra);
  SetProgressMaxValue(4.0 * n * (n - 1));
  SetProgressStart(0);
  SetProgressStop(100);
  double done = 0;
  for (const TApproach a1 : cSides)
    for (const TApproach a2 : cSides) {
      TMatrix& m = M[CurbIndex(a1, a2)];
      for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
          if (j == i) continue;
          // The counters tell the work of the last search, as after
          // RouteDynApproach.
          fLastSettled = 0;
          fLastPushed = 0;
          m[size_t(i)][size_t(j)] = CostOrUnreached(RouteDynSearch(LL.GetItem(i).loc, LL.GetItem(j).loc, a1, a2, nullptr));
          ProgressExecute(++done);
        }
    }
  ProgressExecuteZero();
  return M;
}

}  // namespace kovra
