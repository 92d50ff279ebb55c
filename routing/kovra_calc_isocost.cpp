// TCalc::IsoCostMulti: one tree per facility, merged into the cheapest
// facility per node.
#include <cmath>
#include <limits>
#include <mutex>
#include <vector>

#include "routing/kovra_calc.h"
#include "routing/kovra_calc_matrix.h"

namespace kovra {

namespace {

inline constexpr const char* cMsgOffsetCount = "NL and Offset need to have same amount of elements";
inline constexpr const char* cMsgFacilityCount = "No more than 65535 elements are allowed";
inline constexpr int32_t cMaxFacilities = 65535;
inline constexpr uint16_t cNoFacility = 65535;

// Facility i's offset (0 when the call has none).
double OffsetOf(const TCostArray& Offset, int32_t i) { return Offset.empty() ? 0.0 : double(Offset[size_t(i)]); }

struct TMergeOffer {
  int32_t node;
  float cost;
};

// The compare and store of a merge: node n takes cost f of facility i when
// (f, i) is below what it holds.
class TMergeStore {
public:
  TMergeStore(TCostArray& best, TWordArray& facility, int32_t i)
      : best_(best.data()), facility_(facility.data()), pos_(uint16_t(i)) {}
  void operator()(int32_t n, float f) const {
    if (f < best_[n] || (f == best_[n] && pos_ < facility_[n])) {
      best_[n] = f;
      facility_[n] = pos_;
    }
  }

private:
  float* best_;
  uint16_t* facility_;
  uint16_t pos_;
};

// The nodes a facility's tree (from origin, grown on Tree) offers to the
// merge: each node it reached, with its cost plus the facility's offset
// rounded to Single, unless that cost cannot be stored. With the tree's
// settled record only the nodes it lists are visited (the same result:
// every other node is unreached).
template <class F>
void MergeOffers(const TCalc& Tree, int32_t origin, double offset, F&& offer) {
  const TNetwork& NW = Tree.Network();
  constexpr double lowest = -double(std::numeric_limits<float>::max());
  // A tree from a node in node mode: a node's cost is its label, read
  // without NodeCost_raw's check of the labels per node (done once here),
  // which would cost more than the merge itself.
  Tree.CheckLabels();
  const bool plain = !Tree.Turnmode() && Tree.LastSearch().OriginLocation().link == 0;
  auto visit = [&](int32_t n) {
    const float t = plain ? Tree.cost0(n) : Tree.NodeCost_raw(n);
    if (!(t < cInfinity)) return;
    const double c = double(t) + offset;
    // Beyond the Single range the cost cannot be stored; 1e38 would read as
    // unreached.
    if (!(lowest <= c && c < double(cInfinity))) return;
    const float f = float(c);
    if (f < cInfinity) offer(n, f);
  };
  if (!Tree.RecordSettled()) {
    for (int32_t n = 1; n <= NW.NodeCount(); ++n) visit(n);
    return;
  }
  const TIntegerArray& record = Tree.SettledRecord();
  if (!Tree.Turnmode()) {
    for (const int32_t n : record) visit(n);
    return;
  }
  // Turn mode lists link states: 2L arrives at L's to-node, 2L + 1 at its
  // from-node; the origin is listed by none.
  const int32_t* from = NW.Fromnodes().data();
  const int32_t* to = NW.Tonodes().data();
  visit(origin);
  for (const int32_t s : record) visit((s & 1) != 0 ? from[s >> 1] : to[s >> 1]);
}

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
  if (&Tree == this) {
    IsoCostMultiMerge(k, Tree);
    return;
  }
  // A worker's clone merges into the shared arrays under the pool's lock;
  // the labels are read and the costs rounded before it, so that the lock
  // covers only the compare and store. The list is the thread's own and
  // keeps its room from tree to tree.
  thread_local std::vector<TMergeOffer> offers;
  offers.clear();
  MergeOffers(Tree, fNL1->GetItem(k), OffsetOf(*fOffSet, k), [](int32_t n, float f) { offers.push_back({n, f}); });
  const TMergeStore store(*fBestCost, *fBestFacility, k);
  float* best = fBestCost->data();
  uint16_t* facility = fBestFacility->data();
  const std::unique_lock<std::mutex> lock = LockForMerge();
  // The stored entries lie in lines the other workers wrote last: asking
  // for them some offers ahead overlaps their transfers.
  constexpr size_t ahead = 16;
  const size_t count = offers.size();
  for (size_t j = 0; j < count; ++j) {
    if (j + ahead < count) {
      __builtin_prefetch(best + offers[j + ahead].node, 1);
      __builtin_prefetch(facility + offers[j + ahead].node, 1);
    }
    store(offers[j].node, offers[j].cost);
  }
}

// A node goes to the smallest (rounded cost, position): a later facility
// takes it on a lower cost, or on an equal one when it comes earlier in NL.
// That minimum does not depend on the order of the merges, so neither does
// the result of a pooled run.
void TCalc::IsoCostMultiMerge(int32_t i, const TCalc& Tree) {
  MergeOffers(Tree, fNL1->GetItem(i), OffsetOf(*fOffSet, i), TMergeStore(*fBestCost, *fBestFacility, i));
}

}  // namespace kovra
