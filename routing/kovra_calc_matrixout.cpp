// TCalc's matrix outputs: an origin-destination table as a GIS layer, each
// row read from the tree grown from its origin, on the caller's thread (every
// origin's rows, or the symmetric path over a shrinking target list) or
// through the worker pool. The frame up to the writer, the rows and the 2 GB
// stop are the pair outputs' (kovra_calc_matrix.h).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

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
  // Location rows of a route calculator with DuplicateLinks: the duplicate
  // link of each origin's and each destination's link (0: none; empty when
  // no item has one), and the destinations with their duplicates, the
  // trees' targets when LL2 has any.
  std::vector<int32_t> dup1, dup2;
  std::optional<TLocationList> withDuplicates;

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

namespace {

// Pooled rows reach the writer as on one thread: origin by origin in list
// order. A worker builds its origin's rows outside every lock, waits until
// the origin before it is written, then writes its own. Items are handed
// out in increasing order, so the origin whose turn it is is always being
// computed or waiting, and each worker holds at most one origin's rows.
class TInOrder {
public:
  // Waits for item i's turn: false when the run stops first (a full file,
  // a failed item here or elsewhere in the pool, which sets poolStop).
  bool Wait(int32_t i, const std::atomic<bool>& poolStop) {
    std::unique_lock<std::mutex> lock(fLock);
    // The pool's stop flag has no notice of its own: looked at now and then.
    while (fNext != i && !fStop && !poolStop.load()) fTurn.wait_for(lock, std::chrono::milliseconds(20));
    return fNext == i && !fStop;
  }
  // Item i is written (ok) or ends the run.
  void Done(int32_t i, bool ok) {
    {
      const std::lock_guard<std::mutex> lock(fLock);
      fNext = i + 1;
      if (!ok) fStop = true;
    }
    fTurn.notify_all();
  }
  void Stop() {
    {
      const std::lock_guard<std::mutex> lock(fLock);
      fStop = true;
    }
    fTurn.notify_all();
  }

private:
  std::mutex fLock;
  std::condition_variable fTurn;
  int32_t fNext = 0;
  bool fStop = false;
};

}  // namespace

// A thread's rows of one origin: written one by one on the caller's thread,
// or kept until the origin's turn on a worker. Kept per thread for the run
// and reused, so that rows and routes allocate only while they grow.
struct TCalc::TOriginRows {
  bool pooled = false;
  std::vector<TPairRow> rows;  // pooled: [0, used) are the origin's rows
  size_t used = 0;
  TPairRow row;  // the caller's thread
  // The cells of an origin with a duplicate link, between its two trees.
  std::vector<float> cost;
  std::vector<TRoute> route;

  TPairRow& Next() {
    if (!pooled) return row;
    if (used == rows.size()) rows.emplace_back();
    return rows[used++];
  }
  // The row Next gave is left out.
  void Unused() {
    if (pooled) --used;
  }
};

void TCalc::MatrixOutRows(TMatrixOutRun& run, TGISWriter& W, bool symmetric) {
  const int32_t n1 = run.Count1();
  if (run.LL1) PrepareDuplicates(run);

  if (symmetric && !run.pooled) {
    // Row i from a tree grown from entry i with entries i .. n - 1 as its
    // targets, written for the later entries only: each pair once, and
    // later trees stop earlier.
    TOriginRows out;
    TIntegerList WN;
    TLocationList WL;
    if (run.NL1)
      for (int32_t i = 0; i < n1; ++i) WN.Add(run.NL1->GetItem(i));
    for (int32_t i = 0; i + 1 < n1; ++i) {
      ProgressExecute(i);
      if (run.LL1) SymmetricTargets(run, i, WL);
      const bool more = run.NL1 ? OriginRowsNode(run, W, *this, i, i + 1, WN, out)
                                : OriginRowsDyn(run, W, *this, i, i + 1, WL, out);
      if (!more || Cancelled()) return;
      if (run.NL1) WN.Delete(0);
    }
    return;
  }

  TInOrder order;
  TOriginRows single;
  // Each worker's rows, found by its calculator.
  std::mutex scratchLock;
  std::unordered_map<const TCalc*, TOriginRows> scratch;
  // MatrixOutWorker and MatrixDynOutWorker: the rows of origin i, in
  // destination order, from the tree grown on calc.
  const TLocationList* targets = run.LL2 ? (run.withDuplicates ? &*run.withDuplicates : run.LL2) : nullptr;
  RunBatch(
      n1,
      [&](TCalc& calc, int32_t i) {
        calc.ProgressExecute(i);
        if (!run.pooled) {
          return run.NL1 ? OriginRowsNode(run, W, calc, i, 0, *run.NL2, single)
                         : OriginRowsDyn(run, W, calc, i, 0, *targets, single);
        }
        TOriginRows* out;
        {
          const std::lock_guard<std::mutex> lock(scratchLock);
          out = &scratch[&calc];
        }
        out->pooled = true;
        out->used = 0;
        try {
          if (!(run.NL1 ? OriginRowsNode(run, W, calc, i, 0, *run.NL2, *out)
                        : OriginRowsDyn(run, W, calc, i, 0, *targets, *out))) {
            order.Stop();
            return false;
          }
          if (!order.Wait(i, fStopItems)) return false;
          bool more = true;
          for (size_t r = 0; r < out->used && more; ++r) more = run.full.Write(W, out->rows[r], &TC2);
          order.Done(i, more);
          return more;
        } catch (...) {
          order.Stop();
          throw;
        }
      },
      true);
}

void TCalc::PrepareDuplicates(TMatrixOutRun& run) const {
  if (!TriesDuplicateLinks()) return;
  // As a location route does, each end also tries its link's duplicate.
  auto dups = [this](const TLocationList& L, std::vector<int32_t>& d) {
    bool any = false;
    d.assign(size_t(L.Count()), 0);
    for (int32_t i = 0; i < L.Count(); ++i) {
      d[size_t(i)] = FNW.GetDuplicateLink(L.GetItem(i).loc.link);
      any = any || d[size_t(i)] != 0;
    }
    if (!any) d.clear();
  };
  dups(*run.LL1, run.dup1);
  dups(*run.LL2, run.dup2);
  if (run.dup2.empty()) return;
  // The trees settle the destinations on both links of a pair.
  run.withDuplicates.emplace();
  for (int32_t j = 0; j < run.LL2->Count(); ++j) run.withDuplicates->Add(run.LL2->GetItem(j));
  for (int32_t j = 0; j < run.LL2->Count(); ++j)
    if (run.dup2[size_t(j)] != 0) run.withDuplicates->Add2(run.dup2[size_t(j)], run.LL2->GetItem(j).loc.percent);
}

void TCalc::SymmetricTargets(const TMatrixOutRun& run, int32_t first, TLocationList& T) const {
  T.Clear();
  for (int32_t j = first; j < run.LL1->Count(); ++j) T.Add(run.LL1->GetItem(j));
  if (!run.dup2.empty())
    for (int32_t j = first; j < run.LL1->Count(); ++j)
      if (run.dup2[size_t(j)] != 0) T.Add2(run.dup2[size_t(j)], run.LL1->GetItem(j).loc.percent);
}

bool TCalc::OriginRowsNode(TMatrixOutRun& run, TGISWriter& W, TCalc& calc, int32_t i, int32_t first,
                           const TIntegerList& targets, TOriginRows& out) {
  calc.TreeFromNode(run.NL1->GetItem(i), fS.FMaxCost, 1, &targets, 0);
  if (calc.Cancelled()) return false;
  for (int32_t j = first; j < run.Count2(); ++j) {
    if (run.same && i == j) continue;
    if (!WriteMatrixRow(run, W, calc, i, j, out) || calc.Cancelled()) return false;
  }
  return true;
}

bool TCalc::OriginRowsDyn(TMatrixOutRun& run, TGISWriter& W, TCalc& calc, int32_t i, int32_t first,
                          const TLocationList& targets, TOriginRows& out) {
  const TLocation from = run.LL1->GetItem(i).loc;
  const float limit = fS.FMaxCost;
  const int32_t n2 = run.Count2();
  const int32_t dup = run.dup1.empty() ? 0 : run.dup1[size_t(i)];
  calc.TreeFromLocation(from, limit, 1, &targets, apIgnore, 0);
  if (calc.Cancelled()) return false;
  if (dup != 0) {
    // Both trees first, each destination keeping the cheaper (the first
    // tree's on a tie, as a location route keeps its earlier combination),
    // then the rows.
    out.cost.assign(size_t(n2), cInfinity);
    if (out.route.size() < size_t(n2)) out.route.resize(size_t(n2));
    for (int32_t pass = 0; pass < 2; ++pass) {
      if (pass == 1) {
        calc.TreeFromLocation(TLocation{dup, from.percent}, limit, 1, &targets, apIgnore, 0);
        if (calc.Cancelled()) return false;
      }
      for (int32_t j = first; j < n2; ++j) {
        if (run.same && i == j) continue;
        TLocation at;
        const float c = DestinationCost(run, calc, j, at);
        if (!(c < out.cost[size_t(j)])) continue;
        out.cost[size_t(j)] = c;
        if (fCallRouteFind) calc.RouteToLocation(at, apIgnore, &out.route[size_t(j)]);
      }
    }
  }
  for (int32_t j = first; j < n2; ++j) {
    if (run.same && i == j) continue;
    if (!WriteMatrixRowDyn(run, W, calc, i, j, dup != 0, out) || calc.Cancelled()) return false;
  }
  return true;
}

float TCalc::DestinationCost(const TMatrixOutRun& run, const TCalc& calc, int32_t j, TLocation& at) const {
  at = run.LL2->GetItem(j).loc;
  float c = calc.CostToLocation(at);
  const int32_t dup = run.dup2.empty() ? 0 : run.dup2[size_t(j)];
  if (dup != 0) {
    const TLocation d{dup, at.percent};
    const float cd = calc.CostToLocation(d);
    if (cd < c) c = cd, at = d;
  }
  return c;
}

bool TCalc::WriteMatrixRow(TMatrixOutRun& run, TGISWriter& W, const TCalc& calc, int32_t i, int32_t j,
                           TOriginRows& out) {
  const int32_t b = run.NL2->GetItem(j);
  const float c = calc.NodeCost_raw(b);
  // Left out before any route is extracted for it.
  if (fS.FMaxCost != 0 && c > fS.FMaxCost) return true;
  const bool reached = c < cInfinity;
  TPairRow& row = out.Next();
  if (reached && fCallRouteFind && run.NL1->GetItem(i) != b) row.route = calc.ExtractRoute(b);
  if (!run.nodeRows->Build(i, j, c, reached, row)) {
    out.Unused();
    return true;
  }
  return out.pooled || run.full.Write(W, row, nullptr);
}

bool TCalc::WriteMatrixRowDyn(TMatrixOutRun& run, TGISWriter& W, const TCalc& calc, int32_t i, int32_t j,
                              bool kept, TOriginRows& out) {
  TLocation at;
  const float c = kept ? out.cost[size_t(j)] : DestinationCost(run, calc, j, at);
  if (fS.FMaxCost != 0 && c > fS.FMaxCost) return true;
  const bool reached = c < cInfinity;
  TPairRow& row = out.Next();
  if (reached && fCallRouteFind) {
    if (kept) std::swap(row.route, out.route[size_t(j)]);
    else calc.RouteToLocation(at, apIgnore, &row.route);
  }
  if (!run.locationRows->Build(i, j, c, reached, row)) {
    out.Unused();
    return true;
  }
  return out.pooled || run.full.Write(W, row, nullptr);
}

}  // namespace kovra
