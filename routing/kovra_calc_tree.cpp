// TCalc trees from a node with their five stop modes, the operations built on
// them (IsoCost family, Nearest, NearestOpen), the label readers, route
// extraction and the pricing of a route.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "routing/kovra_calc.h"
#include "routing/kovra_calc_loop.h"

namespace kovra {

// ---------------------------------------------------------------------------
// The tree

TSearchResult::TStamp TSearchResult::StampOf(const TNetwork& nw, const TCalcSettings& s) {
  TStamp t;
  t.open = nw.OpenGeneration();
  t.columns = nw.ColumnVersion();
  t.attributes = nw.AttributeVersion();
  t.vehicle = s.Flimit;
  t.skipLinks = s.FSkipLinkList;
  t.criterion = s.FRouteCriteria;
  t.timeColumn = s.FTimeSingleSlot;
  t.costFT = s.FCostFT;
  t.costTF = s.FCostTF;
  t.maxSpeed = s.FMaxSpeed;
  t.relativeSpeed = s.FRelativeSpeed;
  t.ignoreOneway = s.FIgnoreOneWay;
  return t;
}

// A reopened network has other labels' sizes and no search of its own; a
// changed column or setting would make the readers price the labels under
// other rules than the search, and a replaced limit slot is freed memory.
void TSearchResult::Check(const TNetwork& nw, const TCalcSettings& s, bool labelsValid) const {
  if (!fSearched || !nw.IsOpen() || fStamp.open != nw.OpenGeneration() || !labelsValid) throw Exception(cMsgNoSearch);
  if (!(StampOf(nw, s) == fStamp)) throw Exception(cMsgResultsOutOfDate);
}

int32_t TCalc::TreeFromNode(int32_t s, float limit, int32_t mode, const TIntegerList* NL, int32_t N) {
  const bool targets = mode >= 1 && mode <= 3;
  if (targets) {
    // The bits stay clear between trees: each tree sets the bits of its
    // targets and clears them again at its end, so a short tree costs
    // nothing per node of the network.
    const int64_t bits = int64_t(FNW.NodeCount()) + 1;
    if (!FNodeOnOff || FNodeOnOff->Size() != bits) {
      FNodeOnOff = std::make_unique<TBitArray>(bits);
      FNodeOnOff->SetAllFalse();
    }
  }
  auto clear = [&] {
    if (targets)
      for (int32_t i = 0; i < NL->Count(); ++i) FNodeOnOff->SetBit2(NL->GetItem(i), false);
  };
  int32_t result;
  try {
    result = TreeFromNodeRun(s, limit, mode, NL, N);
  } catch (...) {
    clear();
    throw;
  }
  clear();
  return result;
}

int32_t TCalc::TreeFromNodeRun(int32_t s, float limit, int32_t mode, const TIntegerList* NL, int32_t N) {
  fResult.ClearOriginLocation();
  int32_t remaining = -1;
  if (mode >= 1 && mode <= 3) {
    remaining = 0;  // distinct nodes
    for (int32_t i = 0; i < NL->Count(); ++i) {
      const int32_t v = NL->GetItem(i);
      if (!FNodeOnOff->GetBit(v)) {
        FNodeOnOff->SetBit2(v, true);
        ++remaining;
      }
    }
    if (mode == 2) remaining = std::min(remaining, N);
    // In node mode the origin is settled before the loop and never counted.
    if (!FTurnMode && FNodeOnOff->GetBit(s)) remaining = remaining - 1;
  }
  fTreeNoDriveThrough = fS.FNoDriveThrough;
  if (fS.FNoDriveThrough) PrepareNoDriveThrough(FNW.NodeArea(s), 0);
  MarkSearched(skTreeFromNode);
  StartSettledRecord();

  // One policy for both modes: the stop rules look at the node an entry
  // reaches (a graph node) and the link it came over.
  struct TTree : TSearchPolicyBase {
    TCalc& c;
    int32_t s;
    float limit;
    int32_t mode, remaining;
    int32_t result = 0;
    bool accepted = false;
    TPQitem lastNode{};
    TTurnStep lastTurn{};

    TTree(TCalc& calc, int32_t origin, float lim, int32_t m, int32_t rem)
        : c(calc), s(origin), limit(lim), mode(m), remaining(rem) {}
    // A target search whose only targets are the origin is done before it
    // starts.
    void Seed(TNodeHeads&) {
      c.AddSource(*c.PQ1, {.node = c.GraphNode(s), .cost = 0, .record = true, .expand = remaining != 0}, o);
    }
    void Seed() {
      c.AddSource({.node = c.GraphNode(s), .cost = 0, .label = TSourceLabel::None, .expand = remaining != 0}, o);
    }
    bool Stale(const TPQitem& it) const { return c.GraphReached(it.ToNode); }
    TAdmit Admit(const TPQitem& it) const { return Over(it.cost); }
    TAdmit Admit(const TTurnStep& it, bool) const { return Over(it.cost); }
    TAfterSettle Settled(const TPQitem& it) {
      lastNode = it;
      c.RecordSettledGraphNode(it.ToNode);
      return mode == 0 ? TAfterSettle::Expand : Reached(it.ToNode, it.link, it.FromNode, true);
    }
    TAfterSettle Settled(const TTurnStep& it, bool forward) {
      lastTurn = it;
      c.RecordSettledEntry(c.LinkState(it.ToState));
      return mode == 0 ? TAfterSettle::Expand : Reached(it.NextNode, c.RefLink(it.Ref()), 0, forward);
    }
    TAdmit Over(float cost) const { return limit > 0 && cost > limit ? TAdmit::Stop : TAdmit::Settle; }
    // Graph node v reached over link from the graph node prev (node mode) or
    // driven forward or backward (turn mode, prev 0).
    TAfterSettle Reached(int32_t v, int32_t link, int32_t prev, bool forward) {
      accepted = true;
      const int32_t node = c.NetworkNode(v);
      if (mode == 3) {
        if (c.FNodeOnOff->GetBit(node)) {
          result = node;
          return TAfterSettle::Stop;
        }
      } else if (mode == 1 || mode == 2) {
        // Each node counts once however many states reach it.
        if (c.FNodeOnOff->GetBit(node)) {
          c.FNodeOnOff->SetBit2(node, false);
          if (--remaining == 0) return TAfterSettle::Stop;
        }
      } else if (mode == 4) {
        const TNetwork& nw = c.FNW;
        const int32_t from = prev != 0 ? c.NetworkNode(prev)
                             : forward ? nw.Fromnodes()[size_t(link)]
                                       : nw.Tonodes()[size_t(link)];
        if (c.LinkIsOpen(from, link) || c.LinkIsOpen(node, link)) return TAfterSettle::Stop;
      }
      return TAfterSettle::Expand;
    }
  };
  TTree p(*this, s, limit, mode, remaining);
  p.o.filters = mode != 4;
  p.o.noDriveThrough = fS.FNoDriveThrough ? TNoDriveThrough::Origin : TNoDriveThrough::Off;

  if (!FTurnMode) {
    ResetNodeLabels();
    RunNodeSearch(p);
    if (mode == 4) {
      const TPQitem& last = p.lastNode;
      const int32_t from = NetworkNode(last.FromNode), to = NetworkNode(last.ToNode);
      const bool open = p.accepted && (LinkIsOpen(from, last.link) || LinkIsOpen(to, last.link));
      fResult.SetNear(open ? last.link : 0, open ? from : 0);
    }
    return p.result;
  }

  ResetLinkLabels();
  fResult.SetOriginNode(s);
  RunTurnSearch(p);
  if (mode == 4) {
    int32_t nearNode = 0;
    if (p.accepted) {
      const TTurnStep& last = p.lastTurn;
      const int32_t L = RefLink(last.Ref());
      // The step turned into L at its from-node when it drove L forward.
      const int32_t at = last.Forward() ? FNW.Fromnodes()[size_t(L)] : FNW.Tonodes()[size_t(L)];
      const int32_t next = NetworkNode(last.NextNode);
      if (LinkIsOpen(at, L)) nearNode = at;
      else if (LinkIsOpen(next, L)) nearNode = next;
      fResult.SetNear(nearNode != 0 ? L : 0, nearNode);
    } else {
      fResult.SetNear(0, 0);
    }
  }
  return p.result;
}

// A link is open at n when the vehicle may leave n through it, the limits
// admit it, it is not skipped and, when no-drive-through is in force for this
// tree, it lies in no foreign area.
bool TCalc::LinkIsOpen(int32_t n, int32_t L) const {
  bool leaves = false;
  for (const int32_t e : FNW.Adjacent(n))
    if (e == L || (fS.FIgnoreOneWay && e == -L)) {
      leaves = true;
      break;
    }
  if (!leaves) return false;
  if (fS.Fanylimit && !LimitOK(L)) return false;
  if (fS.FSkipLinkList && fS.FSkipLinkList->GetBit(L)) return false;
  if (fTreeNoDriveThrough && FNoDriveThroughBits && !FNoDriveThroughBits->GetBit(L)) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Public trees

void TCalc::IsoCost(int32_t node) {
  CheckNetwork(true);
  FNW.CheckNode(node);
  TreeFromNode(node, fS.FMaxCost, 0, nullptr, 0);
}

void TCalc::IsoCostList(int32_t node, const TIntegerList& NL) {
  CheckNetwork(true);
  FNW.CheckNode(node);
  FNW.CheckNodeList(NL);
  TreeFromNode(node, 0, 1, &NL, 0);
}

void TCalc::IsoCostListN(int32_t node, const TIntegerList& NL, TIntegerList& IL, int32_t N) {
  CheckNetwork(true);
  FNW.CheckNode(node);
  FNW.CheckNodeList(NL);
  if (!(1 <= N && N <= NL.Count())) throw EOutOfRange(Format(cMsgNRange, N, NL.Count()));
  TreeFromNode(node, fS.FMaxCost, 2, &NL, N);
  TCostArray costs(size_t(NL.Count()));
  for (int32_t i = 0; i < NL.Count(); ++i) costs[size_t(i)] = NodeCost_raw(NL.GetItem(i));
  SelectCheapestN(costs, IL, N);
}

int32_t TCalc::Nearest(int32_t node, const TIntegerList& NL) {
  CheckNetwork(true);
  FNW.CheckNode(node);
  FNW.CheckNodeList(NL);
  const int32_t found = TreeFromNode(node, 0, 3, &NL, 0);
  if (found == 0) return -1;
  for (int32_t i = 0; i < NL.Count(); ++i)
    if (NL.GetItem(i) == found) return i;
  return -1;
}

void TCalc::NearestOpen(int32_t node, int32_t& NearestNode, int32_t& NearestLink, float& cost) {
  CheckNetwork(true);
  FNW.CheckNode(node);
  TreeFromNode(node, 0, 4, nullptr, 0);
  NearestLink = fResult.NearLink();
  NearestNode = fResult.NearNode();
  cost = NearestNode != 0 ? NodeCost_raw(NearestNode) : 0.0f;
}

// IL := positions 0..count - 1 of costs, without the unreached and those over
// MaxCost, sorted by cost, cut to N. Equal costs come in no defined order.
void TCalc::SelectCheapestN(TCostArray& costs, TIntegerList& IL, int32_t N) const {
  IL.Clear();
  for (int32_t i = 0; i < int32_t(costs.size()); ++i) IL.Add(i);
  for (int32_t i = IL.Count() - 1; i >= 0; --i) {
    const float c = costs[size_t(IL.GetItem(i))];
    if (c > 1e36f || (fS.FMaxCost > 0 && c > fS.FMaxCost)) IL.Delete(i);
  }
  std::vector<int32_t> idx(size_t(IL.Count()));
  for (int32_t i = 0; i < IL.Count(); ++i) idx[size_t(i)] = IL.GetItem(i);
  // Quicksort on the cost, the pivot the middle entry's cost.
  auto sortByCost = [&](auto&& self, int32_t lo, int32_t hi) -> void {
    int32_t i = lo, j = hi;
    const float pivot = costs[size_t(idx[size_t((lo + hi) / 2)])];
    do {
      while (costs[size_t(idx[size_t(i)])] < pivot) ++i;
      while (costs[size_t(idx[size_t(j)])] > pivot) --j;
      if (i <= j) {
        std::swap(idx[size_t(i)], idx[size_t(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (lo < j) self(self, lo, j);
    if (i < hi) self(self, i, hi);
  };
  if (idx.size() > 1) sortByCost(sortByCost, 0, int32_t(idx.size()) - 1);
  IL.Clear();
  for (size_t i = 0; i < idx.size() && int32_t(i) < N; ++i) IL.Add(idx[i]);
}

// ---------------------------------------------------------------------------
// Readers

float TCalc::NodeCost_raw(int32_t node) const {
  CheckLabels();
  if (fResult.OriginLocation().link != 0) return NodeCostAfterLocation(node);
  if (!FTurnMode) return cost0(node);
  if (node == fResult.OriginNode()) return 0;
  const int32_t slot = CheapestArrival(node);
  if (slot == 0) return cInfinity;
  const int32_t L = std::abs(FNW.Adjacent(node)[size_t(std::abs(slot) - 1)]);
  return slot > 0 ? cost1(L) : cost2(L);
}

float TCalc::NodeCost(int32_t node) const {
  CheckLabels();
  FNW.CheckNode(node);
  return NodeCost_raw(node);
}

float TCalc::LinkCost(int32_t link) const {
  FNW.CheckOpen();
  FNW.CheckLink(std::abs(link));
  CheckLabels();
  const int32_t L = std::abs(link);
  if (fS.FSkipLinkList && fS.FSkipLinkList->GetBit(L)) return cInfinity;
  if (FTurnMode) return link >= 1 ? cost1(L) : cost2(L);
  const float a = cost0(FNW.Fromnodes()[size_t(L)]);
  const float b = cost0(FNW.Tonodes()[size_t(L)]);
  return a < cInfinity && b < cInfinity ? std::max(a, b) : std::min(a, b);
}

TRoute TCalc::RouteFind(int32_t node) const {
  FNW.CheckOpen();
  FNW.CheckNode(node);
  CheckLabels();
  // After a tree from a location the predecessor walk never meets the 0 of
  // an origin node; after a location route it may even go round (a route
  // back to its own link leaves a cycle of predecessors). Node mode follows
  // the settling links back to a seeded end of the origin link.
  if (FTurnMode && fResult.OriginLocation().link != 0) throw Exception(cMsgRouteFindAfterLocation);
  if (FTurnMode && fResult.Kind() == skLocationRoute) throw Exception(cMsgRouteFindAfterLocationRoute);
  return ExtractRoute(node);
}

// Node mode follows the link each node was settled over, so the route uses
// only links the search admitted and its price equals the label. Turn mode
// follows the signed predecessors from the cheapest arrival.
TRoute TCalc::ExtractRoute(int32_t t) const {
  TRoute route;
  const int32_t cap = FNW.LinkCount() + 1;
  const int32_t* from = FNW.Fromnodes().data();
  const int32_t* to = FNW.Tonodes().data();
  if (!FTurnMode) {
    if (P0array(t) == cNoPred) return route;
    route.nodes.push_back(t);
    int32_t c = t;
    for (int32_t p = P0array(c); p > 0; p = P0array(c)) {
      if (p == cNoPred || int32_t(route.links.size()) >= cap) throw Exception(Format(cMsgRouteWalk, cap));
      const int32_t L = SettlingLink(c);
      route.links.push_back(from[L] == p ? L : -L);
      route.nodes.push_back(p);
      c = p;
    }
  } else {
    if (t == fResult.OriginNode()) {
      route.nodes.push_back(t);
      return route;
    }
    const int32_t slot = CheapestArrival(t);
    if (slot == 0) return route;
    const int32_t L0 = std::abs(FNW.Adjacent(t)[size_t(std::abs(slot) - 1)]);
    route.links.push_back(slot > 0 ? L0 : -L0);
    route.nodes.push_back(t);
    // The states, not the links: a link direction may have several (one per
    // prefix of a longer turn restriction), and a route drives one of them.
    int32_t s = ArrivalState(L0, slot > 0);
    const int32_t states = int32_t(StateLabelCount() / 2);
    for (;;) {
      const int32_t L = std::abs(route.links.back());
      const int32_t node = route.nodes.back();
      route.nodes.push_back(from[L] + to[L] - node);
      const int32_t p = StatePred(s);
      if (p == 0) break;
      if (p == cNoPred || int32_t(route.links.size()) >= std::max(cap, states))
        throw Exception(Format(cMsgRouteWalk, std::max(cap, states)));
      route.links.push_back(RefLinkSigned(p));
      s = p > 0 ? 2 * p : -2 * p + 1;
    }
  }
  std::reverse(route.nodes.begin(), route.nodes.end());
  std::reverse(route.links.begin(), route.links.end());
  return route;
}

namespace {

// The shares of a route's links as RouteCost and RouteTime price them; value
// (signed link) gives the link's value in the direction driven.
template <class F>
float PriceRoute(const TRoute& route, F value) {
  const size_t links = route.links.size();
  if (links == 0) return 0;
  double sum = 0;
  if (links + 1 == route.nodes.size()) {
    for (const int32_t l : route.links) sum += double(value(l));
    return float(sum);
  }
  const double p1 = route.percent1, p2 = route.percent2;
  const int32_t first = route.links.front();
  if (links == 1) {
    // Start and end on the same link.
    const int32_t L = std::abs(first);
    return p1 < p2 ? float((p2 - p1) * double(value(L))) : float((p1 - p2) * double(value(-L)));
  }
  sum += (first < 0 ? p1 : 1 - p1) * double(value(first));
  for (size_t i = 1; i + 1 < links; ++i) sum += double(value(route.links[i]));
  const int32_t lastLink = route.links.back();
  sum += (lastLink < 0 ? 1 - p2 : p2) * double(value(lastLink));
  return float(sum);
}

}  // namespace

float TCalc::RouteCost(const TRoute& route) const {
  FNW.CheckOpen();
  for (const int32_t l : route.links) FNW.CheckLinkRange(std::abs(l));
  const int64_t columns = int64_t(FNW.Costs().size());
  if (!(0 <= fS.FCostFT && fS.FCostFT < columns && 0 <= fS.FCostTF && fS.FCostTF < columns))
    throw Exception(cMsgCostArraysNotSetup);
  const TCostArray& ft = FNW.Costs()[size_t(fS.FCostFT)];
  const TCostArray& tf = FNW.Costs()[size_t(fS.FCostTF)];
  return PriceRoute(route, [&](int32_t l) { return l > 0 ? ft[size_t(l)] : tf[size_t(-l)]; });
}

float TCalc::RouteTime(const TRoute& route) const {
  FNW.CheckOpen();
  for (const int32_t l : route.links) FNW.CheckLinkRange(std::abs(l));
  const int32_t column = fS.FTimeSingleSlot >= 0 ? fS.FTimeSingleSlot : fS.FTimeFT[0];
  if (!(0 <= column && column < int64_t(FNW.Times().size()))) throw Exception(cMsgTimeArraysNotSetup);
  return PriceRoute(route, [&](int32_t l) { return GetTime_raw(column, std::abs(l)); });
}

}  // namespace kovra
