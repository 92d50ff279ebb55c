// TCalc::IsoCostMulti: one tree per facility, merged into the cheapest
// facility per node.
#include <cmath>
#include <limits>
#include <mutex>

#include "routing/kovra_calc.h"
#include "routing/kovra_calc_matrix.h"

namespace kovra {

namespace {

inline constexpr const char* cMsgOffsetCount = "NL and Offset need to have same amount of elements";
inline constexpr const char* cMsgFacilityCount = "No more than 65535 elements are allowed";
inline constexpr int32_t cMaxFacilities = 65535;
inline constexpr uint16_t cNoFacility = 65535;

}  // namespace

void TCalc::IsoCostMulti(const TIntegerList& NL, const TCostArray& Offset, TCostArray& BestCost,
                         TWordArray& BestFacility) {
  // Offset may be one of the result arrays, which are cleared first.
  const TCostArray offsets = Offset;
  BestCost.clear();
  BestFacility.clear();
  // A pooled run leaves this calculator's labels alone.
  const bool pooled = fS.FThreads >= 2;
  CheckNetwork(!pooled);
  FNW.CheckNodeList(NL);
  if (!offsets.empty() && int64_t(offsets.size()) != int64_t(NL.Count())) throw Exception(cMsgOffsetCount);
  if (NL.Count() > cMaxFacilities) throw Exception(cMsgFacilityCount);
  // In double a huge negative offset would pull even an unreached node's
  // 1e38 below a stored cost; NaN would compare false everywhere.
  for (const float o : offsets)
    if (!std::isfinite(o)) RaiseInvalidOp();

  SetProgressMaxValue(NL.Count());
  SetProgressStart(0);
  SetProgressStop(100);
  calcmatrix::TRestore<const TIntegerList*> g1(fNL1);
  calcmatrix::TRestore<const TCostArray*> g2(fOffSet);
  calcmatrix::TRestore<TCostArray*> g3(fBestCost);
  calcmatrix::TRestore<TWordArray*> g4(fBestFacility);
  // The trees list what they settle, so that a merge visits those nodes
  // only; the clones of a pooled run take the switch from here.
  const bool recorded = RecordSettled();
  try {
    const size_t size = size_t(FNW.NodeCount()) + 1;
    BestCost.assign(size, cInfinity);
    BestFacility.assign(size, cNoFacility);
    BestCost[0] = 0;
    BestFacility[0] = 0;
    fNL1 = &NL;
    fOffSet = &offsets;
    fBestCost = &BestCost;
    fBestFacility = &BestFacility;
    SetRecordSettled(true);
    RunBatch(NL.Count(), [this](TCalc& calc, int32_t k) {
      calc.ProgressExecute(k);
      IsoCostMultiWorker(calc, k);
      return true;
    });
    SetRecordSettled(recorded);
    if (!pooled) ProgressExecuteZero();
  } catch (...) {
    SetRecordSettled(recorded);
    BestCost.clear();
    BestFacility.clear();
    throw;
  }
}

void TCalc::IsoCostMultiWorker(TCalc& Tree, int32_t k) {
  Tree.TreeFromNode(fNL1->GetItem(k), Tree.MaxCost(), 0, nullptr, 0);
  // A worker's clone merges into the shared arrays under the pool's lock.
  if (&Tree == this) {
    IsoCostMultiMerge(k, Tree);
  } else {
    const std::lock_guard<std::mutex> lock(TC2);
    IsoCostMultiMerge(k, Tree);
  }
}

// A node goes to the smallest (rounded cost, position): a later facility
// takes it on a lower cost, or on an equal one when it comes earlier in NL.
// That minimum does not depend on the order of the merges, so neither does
// the result of a pooled run. With the tree's settled record only the nodes
// it lists are visited (the same result: every other node is unreached).
void TCalc::IsoCostMultiMerge(int32_t i, const TCalc& Tree) {
  const double off = fOffSet->empty() ? 0.0 : double((*fOffSet)[size_t(i)]);
  float* best = fBestCost->data();
  uint16_t* facility = fBestFacility->data();
  const uint16_t pos = uint16_t(i);
  constexpr double lowest = -double(std::numeric_limits<float>::max());
  // A tree from a node in node mode: a node's cost is its label, read
  // without NodeCost_raw's check of the labels per node (done once here),
  // which would cost more than the merge itself.
  Tree.CheckLabels();
  const bool plain = !Tree.Turnmode() && Tree.LastSearch().OriginLocation().link == 0;
  auto merge = [&](int32_t n) {
    const float t = plain ? Tree.cost0(n) : Tree.NodeCost_raw(n);
    if (!(t < cInfinity)) return;
    const double c = double(t) + off;
    // Beyond the Single range the cost cannot be stored; 1e38 would read as
    // unreached.
    if (!(lowest <= c && c < double(cInfinity))) return;
    const float f = float(c);
    if (!(f < cInfinity)) return;
    if (f < best[n] || (f == best[n] && pos < facility[n])) {
      best[n] = f;
      facility[n] = pos;
    }
  };
  if (!Tree.RecordSettled()) {
    for (int32_t n = 1; n <= FNW.NodeCount(); ++n) merge(n);
    return;
  }
  const TIntegerArray& record = Tree.SettledRecord();
  if (!Tree.Turnmode()) {
    for (const int32_t n : record) merge(n);
    return;
  }
  // Turn mode lists link states: 2L arrives at L's to-node, 2L + 1 at its
  // from-node; the origin is listed by none.
  const int32_t* from = FNW.Fromnodes().data();
  const int32_t* to = FNW.Tonodes().data();
  merge(fNL1->GetItem(i));
  for (const int32_t s : record) merge((s & 1) != 0 ? from[s >> 1] : to[s >> 1]);
}

}  // namespace kovra
