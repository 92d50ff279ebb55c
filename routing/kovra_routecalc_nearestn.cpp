// TRouteCalc's N nearest facilities: one tree per facility ranks, for every
// origin, its N cheapest facilities; the ranked pairs are then written as a
// layer, each with its values and, on request, its route.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

#include "routing/kovra_calc.h"
#include "routing/kovra_calc_matrix.h"

namespace kovra {

using calcmatrix::TRestore;

namespace {

// The rank column: 16 bits (the TAB and MIF SmallInt) hold ranks up to this.
constexpr int32_t cSmallIntRanks = 32767;

}  // namespace

void TRouteCalc::NearestNDyn(const std::string& filename, TGISFormat GF, const TLocationList& LL1,
                             const TLocationList& LL2, int32_t N, const TLabelList* SL1, const TLabelList* SL2,
                             bool dist, bool time, bool cost, bool directdist, bool routeobject) {
  const calcmatrix::TPairColumns asked =
      calcmatrix::PairColumns(*this, dist, time, cost, directdist, calcmatrix::TTimeLayout::TimeAndText);
  CheckNearestN(LL1, LL2, N, SL1, SL2, asked, false, 0);
  TRestore<float> g1(foffroadspeed);
  foffroadspeed = 0;
  calcmatrix::TFullStop full;
  NearestNOut(filename, GF, LL1, LL2, N, SL1, SL2, asked, routeobject, false, full);
  full.Raise();
}

void TRouteCalc::NearestNP(const std::string& filename, TGISFormat GF, TLocationList& LL1, TLocationList& LL2,
                           int32_t N, const TLabelList* SL1, const TLabelList* SL2, bool dist, bool time, bool cost,
                           bool directdist, bool routeobject, bool nearestopen, double offroadspeed) {
  const calcmatrix::TPairColumns asked =
      calcmatrix::PairColumns(*this, dist, time, cost, directdist, calcmatrix::TTimeLayout::TimeAndText);
  CheckNearestN(LL1, LL2, N, SL1, SL2, asked, true, offroadspeed);
  TRestore<float> g1(foffroadspeed);
  TRestore<std::shared_ptr<TDoubleArray>> g2(fDist1), g3(fDist2);
  // The snapped locations go into the caller's lists; a failure later on
  // puts the lists back.
  calcmatrix::TListRestore keep1(LL1), keep2(LL2);
  foffroadspeed = float(offroadspeed);
  fDist1.reset();
  fDist2.reset();
  SnapMatrixPoints(LL1, LL2, nearestopen, false);
  calcmatrix::TFullStop full;
  NearestNOut(filename, GF, LL1, LL2, N, SL1, SL2, asked, routeobject, true, full);
  // The rows kept at 2 GB were written with the snapped locations.
  keep1.Commit();
  keep2.Commit();
  full.Raise();
}

void TRouteCalc::CheckNearestN(const TLocationList& LL1, const TLocationList& LL2, int32_t N,
                               const TLabelList* SL1, const TLabelList* SL2, const calcmatrix::TPairColumns& asked,
                               bool points, double offroadspeed) {
  CheckNetwork(true);
  for (const TLocationList* L : {&LL1, &LL2}) points ? FNW.CheckLocationListP(*L) : FNW.CheckLocationList(*L);
  calcmatrix::CheckLabels(SL1, LL1.Count(), "LL1 and SL1 need to have same length");
  calcmatrix::CheckLabels(SL2, LL2.Count(), "LL2 and SL2 need to have same length");
  if (N < 0) throw Exception("N need to be >=0");
  CheckValueColumns(asked.TimeNeeded(), asked.cost);
  // NaN is refused too.
  if (points && !(offroadspeed >= 0)) throw Exception("Offroadspeed must be >= 0");
}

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


void TRouteCalc::NearestNOut(const std::string& filename, TGISFormat GF, const TLocationList& LL1,
                             const TLocationList& LL2, int32_t N, const TLabelList* SL1, const TLabelList* SL2,
                             const calcmatrix::TPairColumns& asked, bool routeobject, bool points,
                             calcmatrix::TFullStop& full) {
  TRestore<bool> g1(fShowRoute), g2(fCallRouteFind);
  fShowRoute = routeobject && InSet(GISFormatsWithGeometry, GF);
  fCallRouteFind = RouteFindNeeded(fShowRoute, asked.dist, asked.TimeNeeded(), asked.cost);
  const TNearestTables T = RankNearestFacilities(LL1, LL2, N);
  const size_t n = size_t(T.N);
  const bool legs = foffroadspeed != 0;
  const double minutesPerKm = legs ? 60.0 / double(foffroadspeed) : 0;
  const TRouteCriteria rc = fS.FRouteCriteria;

  // The rows are routed with these; the trees above had the caller's.
  TRestore<float> g3(FXAlpha);
  TRestore<const TBitArray*> g4(FSkipNodeList);
  TRestore<bool> g5(fS.FNoDriveThrough);
  FXAlpha = 1.0f;
  FSkipNodeList = nullptr;
  fS.FNoDriveThrough = false;

  FNW.WriteOutputTo(filename, GF, {.ProgressZero = true}, *FGISarray, FGeoJSON, *this, [&](TGISWriter& w) {
    if (points) w.SetOptimizePLinesSections(legs);
    const bool rankColumn = T.N != 1;
    const calcmatrix::TPairColumns pc =
        calcmatrix::DeclarePairColumns(*this, w, SL1, SL2, asked, fShowRoute,
                                       rankColumn ? std::optional<TGISField>(T.N <= cSmallIntRanks ? gfSmallInt
                                                                                                   : gfInteger)
                                                  : std::nullopt);
    calcmatrix::TPairRow row;
    SetProgressMaxValue(LL1.Count());
    SetProgressStart(0);
    SetProgressStop(100);
    for (int32_t o = 0; o < LL1.Count(); ++o) {
      ProgressExecute(o);
      const TLocationListItem& oi = LL1.GetItem(o);
      for (size_t r = 0; r < n; ++r) {
        const int32_t f = T.Facility[size_t(o) * n + r];
        if (f == INT32_MAX) break;
        const float c = T.Cost[size_t(o) * n + r];
        const TLocationListItem& fi = LL2.GetItem(f);
        row.route = TRoute{};
        // The route from facility to origin, for the values the tree does
        // not give and for the polyline.
        const bool routed = !fCallRouteFind || CellRouteDyn(fi.loc, oi.loc, &row.route) != -1;
        TRowValues v{-1, -1, -1};
        if (routed) v = RowValues(c, row.route, pc.dist, pc.TimeNeeded(), pc.cost);
        // The criterion's own value is the tree's, routed or not.
        if (rc == rcDist) v.Distance = c;
        else if (rc == rcTime) v.Time = c;
        else v.Cost = c;
        if (legs) {
          const double km = (*fDist1)[size_t(o)] + (*fDist2)[size_t(f)];
          if (rc != rcDist && v.Distance != -1) v.Distance += km;
          if (rc != rcTime && v.Time != -1) v.Time += km * minutesPerKm;
        }
        row.text.Clear();
        row.text.AddId(SL1, o, pc.bare1);
        row.text.AddId(SL2, f, pc.bare2);
        if (rankColumn) row.text.Add(IntToStr(int32_t(r) + 1));
        const double direct = pc.directdist ? FNW.DistanceBetweenPoints_raw(FNW.Location2Coordinate_raw(oi.loc, 0),
                                                                            FNW.Location2Coordinate_raw(fi.loc, 0))
                                            : 0;
        // A Distance of -1 (no route) stays -1 in miles.
        calcmatrix::PairValuesText(*this, pc, v, v.Distance != -1, direct, row.text);
        // A route along one link from and to the same place has no parts.
        const bool nothing = row.route.links.size() == 1 && row.route.percent1 == row.route.percent2;
        row.geometry = fShowRoute && routed && !nothing;
        row.leg1 = row.leg2 = row.geometry && legs;
        row.from = fi.P;
        row.to = oi.P;
        if (row.geometry) row.line = FNW.GetGISSectionRoute(row.route);
        if (!full.Write(w, row, nullptr)) return;
      }
    }
  });
}

}  // namespace kovra
