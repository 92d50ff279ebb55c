// TCalc's matrix outputs: an origin-destination table as a GIS layer, each
// row read from the tree grown from its origin, on the caller's thread (every
// origin's rows, or the symmetric path over a shrinking target list) or
// through the worker pool. The frame up to the writer, the rows and the 2 GB
// stop are the pair outputs' (kovra_calc_matrix.h).
#include <cstdint>
#include <mutex>
#include <optional>

#include "routing/kovra_calc.h"
#include "routing/kovra_calc_matrix.h"

namespace kovra {

using calcmatrix::TPairRow;

struct TCalc::TMatrixOutRun {
  // Node rows (MatrixOut) or location rows.
  const TIntegerList* NL1 = nullptr;
  const TIntegerList* NL2 = nullptr;
  const TLocationList* LL1 = nullptr;
  const TLocationList* LL2 = nullptr;
  const TLabelList* SL1 = nullptr;
  const TLabelList* SL2 = nullptr;
  bool same = false;    // one list object: no diagonal
  bool points = false;  // MatrixPOut
  bool pooled = false;
  calcmatrix::TPairColumns asked;
  // Made once the columns are declared.
  calcmatrix::TPairColumns pc;
  std::optional<calcmatrix::TNodeRows> nodeRows;
  std::optional<calcmatrix::TLocationRows> locationRows;
  calcmatrix::TFullStop full;

  int32_t Count1() const { return NL1 ? NL1->Count() : LL1->Count(); }
  int32_t Count2() const { return NL2 ? NL2->Count() : LL2->Count(); }
};

void TCalc::MatrixOut(const std::string& filename, TGISFormat GF, const TIntegerList& NL1, const TIntegerList& NL2,
                      const TLabelList* SL1, const TLabelList* SL2, bool dist, bool time, bool cost,
                      bool directdist, bool symmetric, bool routeobject) {
  TMatrixOutRun run;
  run.asked = calcmatrix::PairColumns(*this, dist, time, cost, directdist, calcmatrix::TTimeLayout::TimeAndText);
  TPairOutput frame(*this, GF, NL1, NL2, SL1, SL2, run.asked, symmetric, routeobject, true);
  run.NL1 = &NL1, run.NL2 = &NL2, run.SL1 = SL1, run.SL2 = SL2;
  run.same = &NL1 == &NL2;
  run.pooled = frame.Pooled();
  MatrixOutFrame(run, filename, GF, symmetric);
  run.full.Raise();
}

void TCalc::MatrixDynOut(const std::string& filename, TGISFormat GF, TLocationList& LL1, TLocationList& LL2,
                         const TLabelList* SL1, const TLabelList* SL2, bool dist, bool time, bool cost,
                         bool directdist, bool symmetric, bool routeobject, bool nearestOpen) {
  MatrixLocationOut(filename, GF, LL1, LL2, SL1, SL2, dist, time, cost, directdist, symmetric, routeobject,
                    nearestOpen, false, 0, false);
}

void TCalc::MatrixPOut(const std::string& filename, TGISFormat GF, TLocationList& LL1, TLocationList& LL2,
                       const TLabelList* SL1, const TLabelList* SL2, bool dist, bool time, bool cost,
                       bool directdist, bool symmetric, bool routeobject, bool nearestOpen, double offroadspeed,
                       bool skiplinkbit) {
  MatrixLocationOut(filename, GF, LL1, LL2, SL1, SL2, dist, time, cost, directdist, symmetric, routeobject,
                    nearestOpen, true, offroadspeed, skiplinkbit);
}

void TCalc::MatrixLocationOut(const std::string& filename, TGISFormat GF, TLocationList& LL1, TLocationList& LL2,
                              const TLabelList* SL1, const TLabelList* SL2, bool dist, bool time, bool cost,
                              bool directdist, bool symmetric, bool routeobject, bool nearestOpen, bool points,
                              double offroadspeed, bool skiplinkbit) {
  TMatrixOutRun run;
  run.asked = calcmatrix::PairColumns(*this, dist, time, cost, directdist, calcmatrix::TTimeLayout::TimeAndText);
  TPairOutput frame(*this, GF, LL1, LL2, SL1, SL2, run.asked, symmetric, routeobject, true, nearestOpen, points,
                    offroadspeed, skiplinkbit);
  run.LL1 = &LL1, run.LL2 = &LL2, run.SL1 = SL1, run.SL2 = SL2;
  run.same = &LL1 == &LL2;
  run.points = points;
  run.pooled = frame.Pooled();
  MatrixOutFrame(run, filename, GF, symmetric);
  // The rows kept at 2 GB were written with the prepared locations.
  frame.Commit();
  run.full.Raise();
}

void TCalc::MatrixOutFrame(TMatrixOutRun& run, const std::string& filename, TGISFormat GF, bool symmetric) {
  // The rows are written inside the output frame, the pooled ones too: a
  // worker's failure is raised here once every worker has ended, and the
  // frame then drops the layer.
  FNW.WriteOutputTo(filename, GF, {.ProgressZero = true}, *FGISarray, FGeoJSON, *this, [&](TGISWriter& w) {
    // The off-road legs and the route join into one line.
    if (run.points) w.SetOptimizePLinesSections(foffroadspeed != 0);
    run.pc = calcmatrix::DeclarePairColumns(*this, w, run.SL1, run.SL2, run.asked, fShowRoute);
    SetProgressMaxValue(run.Count1());
    SetProgressStart(0);
    SetProgressStop(100);
    if (run.NL1) {
      calcmatrix::TIncludeWindow window(*this, IncludeNodesFromNodes(*run.NL1, run.same ? nullptr : run.NL2));
      run.nodeRows.emplace(calcmatrix::TNodeRows{*this, run.pc, *run.NL1, *run.NL2, run.SL1, run.SL2});
      MatrixOutRows(run, w, symmetric);
    } else {
      calcmatrix::TIncludeWindow window(*this, IncludeNodesFromLocations(*run.LL1, run.same ? nullptr : run.LL2));
      run.locationRows.emplace(*this, run.pc, *run.LL1, *run.LL2, run.SL1, run.SL2);
      MatrixOutRows(run, w, symmetric);
    }
  });
}

void TCalc::MatrixOutRows(TMatrixOutRun& run, TGISWriter& W, bool symmetric) {
  const int32_t n1 = run.Count1(), n2 = run.Count2();
  const float limit = fS.FMaxCost;
  auto write = [&](const TCalc& calc, int32_t i, int32_t j, bool lock, TPairRow& row) {
    return run.NL1 ? WriteMatrixRow(run, W, calc, i, j, lock, row) : WriteMatrixRowDyn(run, W, calc, i, j, lock, row);
  };

  if (symmetric && !run.pooled) {
    // Row i from a tree grown from the first entry of the working list WL
    // (entries i .. n - 1 of the list) with WL as its targets; then the
    // first entry leaves WL, so later trees stop earlier.
    TPairRow row;
    auto rows = [&](auto& WL, auto grow) {
      for (int32_t i = 0; i + 1 < n1; ++i) {
        ProgressExecute(i);
        grow(WL);
        if (Cancelled()) return;
        for (int32_t k = 1; k < WL.Count(); ++k)
          if (!write(*this, i, i + k, false, row) || Cancelled()) return;
        WL.Delete(0);
      }
    };
    if (run.NL1) {
      TIntegerList WL;
      for (int32_t i = 0; i < n1; ++i) WL.Add(run.NL1->GetItem(i));
      rows(WL, [&](const TIntegerList& L) { TreeFromNode(L.GetItem(0), limit, 1, &L, 0); });
    } else {
      TLocationList WL;
      for (int32_t i = 0; i < n1; ++i) WL.Add(run.LL1->GetItem(i));
      rows(WL, [&](const TLocationList& L) { TreeFromLocation(L.GetItem(0).loc, limit, 1, &L, apIgnore, 0); });
    }
    return;
  }

  // Route lines read from uncached vertices stay on the caller's thread.
  calcmatrix::TRestore<int32_t> threads(fS.FThreads);
  if (!run.pooled) fS.FThreads = 1;
  // MatrixOutWorker and MatrixDynOutWorker: the rows of origin i, in
  // destination order, from the tree grown on calc.
  RunBatch(n1, [&](TCalc& calc, int32_t i) {
    calc.ProgressExecute(i);
    if (run.NL1) calc.TreeFromNode(run.NL1->GetItem(i), limit, 1, run.NL2, 0);
    else calc.TreeFromLocation(run.LL1->GetItem(i).loc, limit, 1, run.LL2, apIgnore, 0);
    if (calc.Cancelled()) return false;
    TPairRow row;
    for (int32_t j = 0; j < n2; ++j) {
      if (run.same && i == j) continue;
      if (!write(calc, i, j, run.pooled, row) || calc.Cancelled()) return false;
    }
    return true;
  });
}

bool TCalc::WriteMatrixRow(TMatrixOutRun& run, TGISWriter& W, const TCalc& calc, int32_t i, int32_t j, bool lock,
                           TPairRow& row) {
  const int32_t b = run.NL2->GetItem(j);
  const float c = calc.NodeCost_raw(b);
  // Left out before any route is extracted for it.
  if (fS.FMaxCost != 0 && c > fS.FMaxCost) return true;
  const bool reached = c < cInfinity;
  if (reached && fCallRouteFind && run.NL1->GetItem(i) != b) row.route = calc.ExtractRoute(b);
  if (!run.nodeRows->Build(i, j, c, reached, row)) return true;
  return run.full.Write(W, row, lock ? &TC2 : nullptr);
}

bool TCalc::WriteMatrixRowDyn(TMatrixOutRun& run, TGISWriter& W, const TCalc& calc, int32_t i, int32_t j,
                              bool lock, TPairRow& row) {
  const TLocation& loc = run.LL2->GetItem(j).loc;
  const float c = calc.CostToLocation(loc);
  if (fS.FMaxCost != 0 && c > fS.FMaxCost) return true;
  const bool reached = c < cInfinity;
  if (reached && fCallRouteFind) calc.RouteToLocation(loc, apIgnore, &row.route);
  if (!run.locationRows->Build(i, j, c, reached, row)) return true;
  return run.full.Write(W, row, lock ? &TC2 : nullptr);
}

}  // namespace kovra
