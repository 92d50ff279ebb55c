// TCalc search core: stamped labels and their resets, the node-mode and
// turn-mode expansions with their filters, turn restrictions, the U-turn and
// no-drive-through rules, the road hierarchy, the A* distance cache and the
// cheapest arrival at a node.
#include <algorithm>

#include "routing/kovra_calc.h"
#include "routing/kovra_calc_search.h"
#include "routing/kovra_calc_turns.h"

namespace kovra {

// ---------------------------------------------------------------------------
// Generations

void TCalc::NextGeneration() {
  if (++fStamp == 0) {
    // Wrapped: an entry stamped long ago would come alive again, so every
    // stamp is cleared once and counting restarts.
    for (TNodeLabel& l : fNodeLabels) l.stamp = 0;
    for (TStateLabel& l : fStateLabels) l.stamp = 0;
    fStamp = 1;
  }
  fDistForStamp = 0;  // the distance cache starts over with the search
}

void TCalc::ResetNodeLabels() {
  NextGeneration();
  PrepareExpansion();
}

void TCalc::ResetLinkLabels() {
  NextGeneration();
  PrepareExpansion();
}

// The network's graph of its current opening and attributes: taken again
// only after a change, so that a search pays no lock. The numbering is that
// of the opening, so labels written before a change keep their meaning.
void TCalc::TakeSearchGraph() {
  if (fGraph && fGraphOpen == FNW.OpenGeneration() && fGraphAttributes == FNW.AttributeVersion()) return;
  fGraph = FNW.SearchGraphShared();
  fGraphOpen = FNW.OpenGeneration();
  fGraphAttributes = FNW.AttributeVersion();
  fToGraph = fGraph->GraphNodes();
  fToNode = fGraph->NetworkNodes();
  fPoint = nullptr;  // of the graph before; the next reset takes this one's
}

void TCalc::PrepareExpansion() {
  TakeSearchGraph();
  TakeTurnPrefixes();
  fPoint = fS.Falpha > 0 || fS.FHierarchy ? fGraph->Points(FNW.X(), FNW.Y()) : nullptr;
  TExpansionData& x = fX;
  x.graph = fGraph.get();
  x.attr = FNW.Attributes().data();
  x.cds = FNW.CulDeSacs().Words().data();
  x.skip = fS.FSkipLinkList ? fS.FSkipLinkList->Words().data() : nullptr;
  x.window = fIncludeNodes ? fIncludeNodes->Words().data() : nullptr;
  const int64_t linkBits = int64_t(FNW.LinkCount()) + 1;
  auto bits = [linkBits](const std::unique_ptr<TBitArray>& b) -> const uint32_t* {
    return b && b->Size() == linkBits ? b->Words().data() : nullptr;
  };
  x.ndt = bits(FNoDriveThroughBits);
  x.exitFT = bits(FExitLinkFTBits);
  x.exitTF = x.exitFT ? bits(FExitLinkTFBits) : nullptr;
  if (!x.exitTF) x.exitFT = nullptr;
  x.costFT = LinkCostReader(true);
  x.costTF = LinkCostReader(false);
  x.ignoreOneway = fS.FIgnoreOneWay;
  x.anyLimit = fS.Fanylimit;
  x.skipCulDeSacOpt = fS.FSkipCulDeSacOptimization;
  x.turnCosts = FTurnMode && fS.FTurnCosts;
  x.dist = fS.FRouteCriteria == rcDist;
  x.alpha = fS.Falpha;
  x.nodeFilters = x.skip != nullptr || x.anyLimit;
  x.stateFilters = x.nodeFilters || x.turnCosts;
}

// ---------------------------------------------------------------------------
// Expansions

void TCalc::ExpandNodeMode(TPQ& PQ, int32_t node, const TExpandOptions& o) { ExpandNodeModeInto(PQ, node, o); }

void TCalc::ExpandTurnMode(TPQturn& PQ, int32_t cur, int32_t node, float cost, const TExpandOptions& o) {
  ExpandTurnModeInto(PQ, cur, node, cost, o);
}


float TCalc::TurnValue(int32_t cur, int32_t q, int32_t L, float c) {
  const int32_t set = fS.FTurnSingleSlot >= 0 ? fS.FTurnSingleSlot : TurnSlot(c);
  const TTurnRestrictions& turns = FNW.TurnSet(set);
  if (!turns.GetList(L, FListOfTurns)) return 0;
  const TTurnPrefixes* const px = fPrefixes.get();
  if (!px) {
    // Two-link restrictions only: at most one matches (a set holds a
    // sequence once).
    for (int32_t i = 0; i < FListOfTurns.Count(); ++i) {
      const TTurnRestriction tr = turns.GetTR(FListOfTurns.GetItem(i));
      if (tr.links.size() == 2 && tr.links[0] == cur && tr.links[1] == L) return tr.value;
    }
    return 0;
  }
  float t = 0;
  size_t longest = 0;
  for (int32_t i = 0; i < FListOfTurns.Count(); ++i) {
    const int32_t id = FListOfTurns.GetItem(i);
    const TTurnRestriction tr = turns.GetTR(id);
    const size_t n = tr.links.size();
    if (n < 2 || tr.links[n - 2] != cur || tr.links[n - 1] != L) continue;
    if (n > 2) {
      const int32_t p = px->PrefixOf(set, id);
      if (p == 0 || !px->Holds(q, p)) continue;
    }
    if (tr.value < 0) return tr.value;  // a prohibition decides
    if (n > longest) {
      longest = n;
      t = tr.value;
    }
  }
  return t;
}

// ---------------------------------------------------------------------------
// Prefix states

void TCalc::TakeTurnPrefixes() {
  // The sets a search may read: the single one, or any of the slots'.
  const bool wanted = FTurnMode && fS.FTurnCosts && FNW.IsOpen();
  int32_t first = 0, last = -1;
  if (wanted) {
    if (fS.FTurnSingleSlot >= 0) first = last = fS.FTurnSingleSlot;
    else last = FNW.TurnSetCount() - 1;
    if (first < 0 || last >= FNW.TurnSetCount()) first = 0, last = -1;  // refused by CheckColumns
  }
  std::vector<uint64_t>& key = fPrefixScratch;
  key.clear();
  key.push_back(wanted ? FNW.OpenGeneration() : 0);
  key.push_back(uint64_t(uint32_t(first)));
  for (int32_t set = first; set <= last; ++set) key.push_back(FNW.TurnSet(set).Version());
  if (key != fPrefixKey) {
    UsePrefixes(last >= first ? TTurnPrefixes::Build(FNW, first, last) : nullptr);
    fPrefixKey = key;
  }
  if (!fStateLabels.empty()) SizeStateLabels();
}

void TCalc::SizeStateLabels() {
  const size_t states = 2 * (size_t(FNW.LinkCount()) + 1 + size_t(fPrefixes ? fPrefixes->Count() : 0));
  if (fStateLabels.size() != states) {
    // Discarded first, so the old and the new arrays never coexist. Stamp
    // 0 is never a current generation: the new entries read as unreached.
    fStateLabels = {};
    fStateLabels.assign(states, TStateLabel{cInfinity, cNoPred, 0});
  }
}

void TCalc::UsePrefixes(std::shared_ptr<const TTurnPrefixes> p) {
  fPrefixes = std::move(p);
  fPrefixBase = fPrefixes ? FNW.LinkCount() : MaxInt;
  fPrefixLast = fPrefixes ? fPrefixes->LastLinks() : nullptr;
}

int32_t TCalc::CheapestPrefixState(int32_t s) const {
  const int32_t L = s >> 1, dir = s & 1;
  int32_t best = StatePred(s) != cNoPred ? s : 0;
  float bestCost = best != 0 ? StateCost(s) : cInfinity;
  for (const int32_t q : fPrefixes->EndingAt(L)) {
    const int32_t x = 2 * (fPrefixBase + q) + dir;
    if (StatePred(x) == cNoPred) continue;
    const float c = StateCost(x);
    if (best == 0 || c < bestCost) best = x, bestCost = c;
  }
  return best != 0 ? best : s;
}

// ---------------------------------------------------------------------------
// Hierarchy, distance cache, cheapest arrival, no-drive-through

int32_t TCalc::HierarchyLevel(double d, int32_t aLmax) const {
  const auto& L = fS.FLevelLimit;
  if (d > L[0]) return aLmax;
  if (d > L[1]) return std::max(aLmax, 2);
  if (d > L[2]) return std::max(aLmax, 3);
  if (d > L[3]) return std::max(aLmax, 4);
  return 5;
}

void TCalc::RestartTargetDistances(const TFloatPoint& target) {
  const size_t nodes = size_t(FNW.NodeCount()) + 1;
  if (fDist.size() != nodes) {
    fDist.assign(nodes, TDistEntry{0, 0});
    fDistGen = 1;
    fDistForStamp = 0;
  }
  if (fDistForStamp != fStamp || target.x != fDistTarget.x || target.y != fDistTarget.y) {
    if (++fDistGen == 0) {
      for (TDistEntry& e : fDist) e.stamp = 0;
      fDistGen = 1;
    }
    fDistForStamp = fStamp;
    fDistTarget = target;
  }
}

int32_t TCalc::CheapestArrival(int32_t node) const {
  const int32_t* from = FNW.Fromnodes().data();
  const int32_t* to = FNW.Tonodes().data();
  float best = cInfinity;
  int32_t result = 0;
  int32_t i = 0;
  for (const int32_t e : FNW.Adjacent(node)) {
    ++i;
    const int32_t L = e < 0 ? -e : e;
    // Only reached states count: a cost written alone is no arrival.
    const float c1 = StateReached(L, true) ? cost1(L) : cInfinity;
    const float c2 = StateReached(L, false) ? cost2(L) : cInfinity;
    if (to[L] == node && c1 < best) {
      best = c1;
      result = i;
    } else if (from[L] == node && c2 < best) {
      best = c2;
      result = -i;
    }
  }
  return result;
}

void TCalc::PrepareNoDriveThrough(int32_t area1, int32_t area2) {
  const int64_t bits = int64_t(FNW.LinkCount()) + 1;
  auto sized = [bits](std::unique_ptr<TBitArray>& b) -> TBitArray& {
    if (!b) b = std::make_unique<TBitArray>(bits);
    else if (b->Size() != bits) b->SetSize(bits);
    return *b;
  };
  FNW.AreaList().Update(sized(FNoDriveThroughBits), area1, area2);
  if (!FTurnMode) FNW.AreaList().UpdateExitBits(sized(FExitLinkFTBits), sized(FExitLinkTFBits), area1);
}

}  // namespace kovra
