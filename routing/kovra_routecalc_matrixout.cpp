// TRouteCalc's route-matrix outputs: one row per origin-destination pair,
// each from its own point-to-point route, written through the network's
// output frame (the writer is always freed; a failure drops the layer).
// The frame up to the writer and the rows are the tree outputs' too.
#include <functional>

#include "routing/kovra_calc.h"
#include "routing/kovra_calc_matrix.h"

namespace kovra {

void TRouteCalc::RMatrixOut(const std::string& filename, TGISFormat GF, const TIntegerList& NL1,
                            const TIntegerList& NL2, const TLabelList* SL1, const TLabelList* SL2, bool dist,
                            bool time, bool cost, bool directdist, bool symmetric, bool routeobject) {
  const calcmatrix::TPairColumns asked =
      calcmatrix::PairColumns(*this, dist, time, cost, directdist, calcmatrix::TTimeLayout::TimeColumn);
  TPairOutput frame(*this, GF, NL1, NL2, SL1, SL2, asked, symmetric, routeobject, false);
  // Compares the list objects, not their contents, so passing one list for both sides gives true
  // and makes ForEachPair treat the matrix as one list against itself.
  const bool same = &NL1 == &NL2;
  // The writer callback holds all per-row work; the frame built above stays alive for the whole
  // write.
  FNW.WriteOutputTo(filename, GF, {.ProgressZero = true}, *FGISarray, FGeoJSON, *this, [&](TGISWriter& w) {
    // The columns are declared on the writer itself; the label lists and fShowRoute decide the
    // identifier and geometry columns on top of the asked value columns.
    const calcmatrix::TPairColumns pc = calcmatrix::DeclarePairColumns(*this, w, SL1, SL2, asked, fShowRoute);
    // When both sides are one list, only NL1 is passed, so its nodes are not given twice; the
    // window lives until the callback returns.
    calcmatrix::TIncludeWindow window(*this, IncludeNodesFromNodes(NL1, same ? nullptr : &NL2));
    const calcmatrix::TNodeRows rows{*this, pc, NL1, NL2, SL1, SL2};
    calcmatrix::TPairRow row;
    // WriteRMatrixRow
    calcmatrix::ForEachPair(*this, NL1.Count(), NL2.Count(), same, symmetric, [&](int32_t i, int32_t j) {
      const int32_t a = NL1.GetItem(i), b = NL2.GetItem(j);
      // CellRoute answers -1 for an unreached destination, and that value is what reached tests
      // below.
      const float c = CellRoute(a, b);
      const bool reached = c != -1;
      // The same node is a route of nothing: no labels are read for it.
      if (reached && fCallRouteFind && a != b) row.route = ExtractRoute(b);
      // Build decides whether the pair gives a row at all; only then is the reused row written.
      if (rows.Build(i, j, c, reached, row)) row.Write(w);
    });
  });
}

void TRouteCalc::RMatrixDynOut(const std::string& filename, TGISFormat GF, TLocationList& LL1, TLocationList& LL2,
                               const TLabelList* SL1, const TLabelList* SL2, bool dist, bool time, bool cost,
                               bool directdist, bool symmetric, bool routeobject, bool nearestOpen) {
  // Same path as the point variant, with points off, an off-road speed of 0 and skiplinkbit false.
  LocationMatrixOut(filename, GF, LL1, LL2, SL1, SL2, dist, time, cost, directdist, symmetric, routeobject,
                    nearestOpen, false, 0, false);
}

void TRouteCalc::RMatrixPOut(const std::string& filename, TGISFormat GF, TLocationList& LL1, TLocationList& LL2,
                             const TLabelList* SL1, const TLabelList* SL2, bool dist, bool time, bool cost,
                             bool directdist, bool symmetric, bool routeobject, bool nearestOpen,
                             double offroadspeed, bool skiplinkbit) {
  // Identical to RMatrixDynOut except that points is true and the off-road speed and skiplinkbit
  // are passed on.
  LocationMatrixOut(filename, GF, LL1, LL2, SL1, SL2, dist, time, cost, directdist, symmetric, routeobject,
                    nearestOpen, true, offroadspeed, skiplinkbit);
}

void TRouteCalc::LocationMatrixOut(const std::string& filename, TGISFormat GF, TLocationList& LL1,
                                   TLocationList& LL2, const TLabelList* SL1, const TLabelList* SL2, bool dist,
                                   bool time, bool cost, bool directdist, bool symmetric, bool routeobject,
                                   bool nearestOpen, bool points, double offroadspeed, bool skiplinkbit) {
  const calcmatrix::TPairColumns asked =
      calcmatrix::PairColumns(*this, dist, time, cost, directdist, calcmatrix::TTimeLayout::TimeColumn);
  TPairOutput frame(*this, GF, LL1, LL2, SL1, SL2, asked, symmetric, routeobject, false, nearestOpen, points,
                    offroadspeed, skiplinkbit);
  const bool same = &LL1 == &LL2;
  FNW.WriteOutputTo(filename, GF, {.ProgressZero = true}, *FGISarray, FGeoJSON, *this, [&](TGISWriter& w) {
    // The polyline sections are optimised only while the calculator's off-road speed member is
    // non-zero.
    if (points) w.SetOptimizePLinesSections(foffroadspeed != 0);
    const calcmatrix::TPairColumns pc = calcmatrix::DeclarePairColumns(*this, w, SL1, SL2, asked, fShowRoute);
    calcmatrix::TIncludeWindow window(*this, IncludeNodesFromLocations(LL1, same ? nullptr : &LL2));
    const calcmatrix::TLocationRows rows(*this, pc, LL1, LL2, SL1, SL2);
    calcmatrix::TPairRow row;
    // WriteRMatrixRowDyn and WriteRMatrixRowP
    calcmatrix::ForEachPair(*this, LL1.Count(), LL2.Count(), same, symmetric, [&](int32_t i, int32_t j) {
      // The route is filled only when fCallRouteFind is set; otherwise a null pointer asks for the
      // cost alone.
      const float c = CellRouteDyn(LL1.GetItem(i).loc, LL2.GetItem(j).loc, fCallRouteFind ? &row.route : nullptr);
      // As in the node matrix, a cost of -1 marks an unreached pair.
      if (rows.Build(i, j, c, c != -1, row)) row.Write(w);
    });
  });
  // Runs only after WriteOutputTo returns normally; an exception from the write skips it.
  frame.Commit();
}

}  // namespace kovra
