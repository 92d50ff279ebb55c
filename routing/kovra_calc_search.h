// The expansions of the search core as templates over the queue they fill.
// The searches run them on the search graph's node numbers into their own
// queues (ExpandGraphNode, ExpandGraphState); the network-numbered forms
// (ExpandNodeModeInto, ExpandTurnModeInto) run the same expansion and map
// each item out, for tests that record the order in which a node's slots
// are enqueued. Callers that only search include kovra_calc.h.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <span>

#include "routing/kovra_calc.h"
#include "routing/kovra_calc_turns.h"

namespace kovra {

namespace calcsearch {

inline bool Bit(const uint32_t* words, int32_t i) { return (words[size_t(i) >> 5] >> (uint32_t(i) & 31u)) & 1u; }

}  // namespace calcsearch

// Node mode. The filters are independent of each other and have no side
// effects, so they run cheapest first; the node-level ones (window,
// hierarchy level) are decided once before the slot loop. Which filters
// apply is decided per expansion (a search may change its dead-end rule on
// the way), and the slot loop is compiled for the estimate, the filters and
// the speed adjustment it needs, so that a plain tree pays per slot only
// for the one-way sign, the cost and the label.
template <class Q>
void TCalc::ExpandGraphNode(Q& PQ, int32_t v, const TExpandOptions& o) {
  assert(!FTurnMode && fX.graph != nullptr);
  const TExpansionData& x = fX;
  TNodeFilters f;
  if (o.filters) {
    if (x.window && !calcsearch::Bit(x.window, NetworkNode(v))) return;
    f.mode = o.noDriveThrough == TNoDriveThrough::Ends && x.ndt         ? 1
             : o.noDriveThrough == TNoDriveThrough::Origin && x.exitFT ? 2
                                                                       : 0;
    f.cds = o.deadEnds == TDeadEnds::Avoid;
    if (o.hierarchy) f.level = HierarchyLevel(TargetDistance(v, o.target), fS.Lmax);
    // Bitwise: one test, not a branch per filter.
    f.any = (f.mode != 0) | f.cds | o.hierarchy | x.nodeFilters;
  }
  // Without filters every slot is taken whatever its one-way sign.
  f.everySlot = !o.filters || x.ignoreOneway;
  const bool adjust = x.costFT.Adjust;
  if (o.astar) {
    PrepareTargetDistances(o.target);
    if (f.any) adjust ? ExpandNodeSlots<true, true, true>(PQ, v, o, f) : ExpandNodeSlots<true, true, false>(PQ, v, o, f);
    else adjust ? ExpandNodeSlots<true, false, true>(PQ, v, o, f) : ExpandNodeSlots<true, false, false>(PQ, v, o, f);
  } else {
    if (f.any) adjust ? ExpandNodeSlots<false, true, true>(PQ, v, o, f) : ExpandNodeSlots<false, true, false>(PQ, v, o, f);
    else adjust ? ExpandNodeSlots<false, false, true>(PQ, v, o, f) : ExpandNodeSlots<false, false, false>(PQ, v, o, f);
  }
}

template <bool AStar, bool Filtered, bool Adjust, class Q>
void TCalc::ExpandNodeSlots(Q& PQ, int32_t v, const TExpandOptions& o, const TNodeFilters& f) {
  using calcsearch::Bit;
  const TExpansionData& x = fX;
  const float c = GraphCost(v);
  // Locals, so that nothing is reloaded after each Enq.
  // Indexed by the direction rather than chosen by a branch: the direction
  // of a slot is as good as random, and a mispredicted branch per slot cost
  // more than the rest of the slot's work.
  const float* const cols[2] = {x.costTF.Column, x.costFT.Column};
  const TNodeLabel* const labels = fNodeLabels.data();
  const uint32_t stamp = fStamp;
  const double alpha = x.alpha;
  const TFloatPoint target = o.target;
  // Copies of what the loop tests, which an Enq cannot be seen to leave
  // alone when they are read through references.
  const bool everySlot = f.everySlot;
  const int32_t ndtMode = f.mode, level = f.level;
  const bool cds = f.cds, hierarchy = o.hierarchy, anyLimit = x.anyLimit;
  const uint32_t* const skip = x.skip;
  for (const TSearchEntry se : x.graph->Of(v)) {
    int32_t L = se.slot;
    if (L < 1) {
      if (!everySlot || L == 0) continue;
      L = -L;
    }
    const bool forward = se.far > 0;
    if constexpr (Filtered) {
      if (ndtMode == 1 && !Bit(x.ndt, L)) continue;
      if (ndtMode == 2 && !Bit(forward ? x.exitFT : x.exitTF, L)) continue;
      if (cds && Bit(x.cds, L)) continue;
      if (hierarchy && ((x.attr[L] & cAttrHierarchy) >> 5) > level) continue;
      if (skip && Bit(skip, L)) continue;
      if (anyLimit && !LimitOK(L)) continue;
    }
    const int32_t m = forward ? se.far : -se.far;
    float w;
    if constexpr (Adjust) w = forward ? x.costFT(L) : x.costTF(L);
    else w = cols[forward][L];
    const float c2 = AddCost(c, w);
    const TNodeLabel& lm = labels[m];
    if (!((lm.stamp == stamp ? lm.cost : cInfinity) > c2)) continue;
    float key = c2;
    if constexpr (AStar) key = float(double(c2) + alpha * CachedTargetDistance(m, target));
    PQ.Enq(TPQitem{v, m, L, c2, key});
  }
}

// Turn mode: the state fromLink that arrived at graph node v. As in node
// mode, the filters that apply are decided once per expansion and the slot
// loop is compiled for what it needs; the U-turn rule is checked per slot
// (it concerns one slot only). fromLink may refer to a state that carries a
// prefix of a longer restriction: the rules look at its link, the turn
// values at the prefix too, and the states entered carry the prefix the
// path then ends with.
template <class Q>
void TCalc::ExpandGraphState(Q& PQ, int32_t fromLink, int32_t v, float cost, const TExpandOptions& o) {
  using calcsearch::Bit;
  assert(FTurnMode && fX.graph != nullptr);
  const TExpansionData& x = fX;
  TStateFilters f;
  const int32_t ref = fromLink < 0 ? -fromLink : fromLink;
  const int32_t cur = RefLink(ref);
  const int32_t mode = o.noDriveThrough == TNoDriveThrough::Ends && x.ndt     ? 1
                       : o.noDriveThrough == TNoDriveThrough::Origin && x.ndt ? 2
                                                                               : 0;
  // Mode 2: once inside a foreign area (cur's bit clear) only foreign-area
  // links may follow. Link 0 (an origin) is in no area.
  f.insideForeign = mode == 2 && cur != 0 && !Bit(x.ndt, cur);
  bool any = f.insideForeign;
  if (o.filters) {
    if (x.window && !Bit(x.window, NetworkNode(v))) return;
    f.ownAreas = mode == 1;
    f.cds = o.deadEnds == TDeadEnds::Avoid && !x.skipCulDeSacOpt;
    f.hierarchy = o.hierarchy;
    if (o.hierarchy) f.level = HierarchyLevel(TargetDistance(v, o.target), fS.Lmax);
    f.skip = x.skip;
    f.anyLimit = x.anyLimit;
    f.turns = x.turnCosts && cur != 0;
    f.uturnLink = cur;
    if (f.turns && fPrefixes) {
      f.prefix = ref > fPrefixBase ? ref - fPrefixBase : 0;
      f.track = fPrefixes->Tracks(f.prefix, cur);
    }
    // Bitwise: one test, not a branch per filter.
    any = any | f.ownAreas | f.cds | f.hierarchy | x.stateFilters;
  }
  f.everySlot = !o.filters || x.ignoreOneway;
  const bool adjust = x.costFT.Adjust;
  if (o.astar) {
    PrepareTargetDistances(o.target);
    if (any) adjust ? ExpandStateSlots<true, true, true>(PQ, fromLink, v, cost, o, f) : ExpandStateSlots<true, true, false>(PQ, fromLink, v, cost, o, f);
    else adjust ? ExpandStateSlots<true, false, true>(PQ, fromLink, v, cost, o, f) : ExpandStateSlots<true, false, false>(PQ, fromLink, v, cost, o, f);
  } else {
    if (any) adjust ? ExpandStateSlots<false, true, true>(PQ, fromLink, v, cost, o, f) : ExpandStateSlots<false, true, false>(PQ, fromLink, v, cost, o, f);
    else adjust ? ExpandStateSlots<false, false, true>(PQ, fromLink, v, cost, o, f) : ExpandStateSlots<false, false, false>(PQ, fromLink, v, cost, o, f);
  }
}

template <bool AStar, bool Filtered, bool Adjust, class Q>
void TCalc::ExpandStateSlots(Q& PQ, int32_t fromLink, int32_t v, float cost, const TExpandOptions& o,
                             const TStateFilters& f) {
  using calcsearch::Bit;
  const TExpansionData& x = fX;
  const float* const cols[2] = {x.costTF.Column, x.costFT.Column};
  const TStateLabel* const labels = fStateLabels.data();
  const uint32_t stamp = fStamp;
  // Copies of what the loop tests (see the node mode's).
  const bool everySlot = f.everySlot;
  const int32_t uturnLink = f.uturnLink, level = f.level;
  const bool ownAreas = f.ownAreas, cds = f.cds, hierarchy = f.hierarchy, anyLimit = f.anyLimit;
  const bool insideForeign = f.insideForeign, turns = f.turns, dist = x.dist, track = f.track;
  const int32_t prefix = f.prefix;
  // The link arrived by (uturnLink is it wherever turns is set), signed for
  // the U-turn rule.
  const int32_t fromSigned = fromLink < 0 ? -uturnLink : uturnLink;
  const uint32_t* const skip = f.skip;
  const int32_t noEstimateLink = o.noEstimateLink;
  const double alpha = x.alpha, lowering = o.lowering;
  const TFloatPoint target = o.target;
  for (const TSearchEntry se : x.graph->Of(v)) {
    int32_t L = se.slot;
    if (L < 1) {
      if (!everySlot || L == 0) continue;
      L = -L;
    }
    float t = 0;
    if constexpr (Filtered) {
      if (ownAreas && !Bit(x.ndt, L)) continue;
      if (cds && Bit(x.cds, L)) continue;
      if (hierarchy && ((x.attr[L] & cAttrHierarchy) >> 5) > level) continue;
      if (skip && Bit(skip, L)) continue;
    }
    if (L == uturnLink && !UTurnPermittedFrom(fromSigned)) continue;
    int32_t to = L;
    if constexpr (Filtered) {
      if (anyLimit && !LimitOK(L)) continue;
      if (insideForeign && Bit(x.ndt, L)) continue;
      if (turns) {
        t = TurnValue(uturnLink, prefix, L, cost);
        if (t < 0) continue;  // a prohibited turn
        if (dist && t > 0) t = 0;  // turn costs are no distance
        if (track) {
          const int32_t q = fPrefixes->Next(prefix, uturnLink, L);
          if (q != 0) to = fPrefixBase + q;
        }
      }
    }
    // far > 0: L leaves v forward (v is its from-node). Without branches on
    // the direction (see the node mode's columns).
    const int32_t far = se.far;
    const bool forward = far > 0;
    const int32_t state = 2 * to + (forward ? 0 : 1);
    const int32_t next = forward ? far : -far;
    float w;
    if constexpr (Adjust) w = forward ? x.costFT(L) : x.costTF(L);
    else w = cols[forward][L];
    const TStateLabel& ls = labels[state];
    if (ls.stamp == stamp && ls.pred != cNoPred) continue;  // reached
    const float c2 = AddTurnCost(t, cost, w);
    float key = c2;
    if constexpr (AStar) {
      if (L != noEstimateLink) {
        const double h = alpha * CachedTargetDistance(next, target);
        key = float(double(c2) + (lowering == 0 ? h : std::max(0.0, h - lowering)));
      }
    }
    PQ.Enq(TTurnStep{fromLink, state, next, c2, key});
  }
}

// --- The same in the network's numbers ---------------------------------------

template <class Q>
void TCalc::ExpandNodeModeInto(Q& PQ, int32_t node, const TExpandOptions& o) {
  struct TOut {
    Q& q;
    const TCalc& c;
    void Enq(const TPQitem& it) {
      q.Enq(TPQitem{c.NetworkNode(it.FromNode), c.NetworkNode(it.ToNode), it.link, it.cost, it.sortvar});
    }
  } out{PQ, *this};
  ExpandGraphNode(out, GraphNode(node), o);
}

template <class Q>
void TCalc::ExpandTurnModeInto(Q& PQ, int32_t cur, int32_t node, float cost, const TExpandOptions& o) {
  struct TOut {
    Q& q;
    const TCalc& c;
    int32_t node;
    void Enq(const TTurnStep& it) {
      q.Enq(TPQturnitem{c.RefLinkSigned(it.FromLink), node, c.RefLink(it.Ref()), c.NetworkNode(it.NextNode), it.cost,
                        it.sortvar});
    }
  } out{PQ, *this, node};
  const int32_t fromLink = cur == 0 ? 0 : FNW.Tonodes()[size_t(cur)] == node ? cur : -cur;
  ExpandGraphState(out, fromLink, GraphNode(node), cost, o);
}

}  // namespace kovra
