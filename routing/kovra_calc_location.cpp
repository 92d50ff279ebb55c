// TCalc trees from a location: the origin inside a link, the departure side,
// the target counters with the extension by one largest-link cost, the turn-
// and node-mode growth, and the public operations built on them.
#include <algorithm>
#include <cmath>

#include "routing/kovra_calc.h"
#include "routing/kovra_calc_loop.h"

namespace kovra {

namespace {

inline constexpr const char* cMsgTooManyLocations = "Too many locations for link %d in LL";
inline constexpr const char* cMsgIsoCostDynApproach = "IsoCostDynApproach is only possible in turnmode";

}  // namespace

// ---------------------------------------------------------------------------
// A place inside a link

// The sides follow the link's one-way code, which is what its adjacency
// entries say: forward is open where the entry at the from-node is
// positive, backward where the entry at the to-node is.
TLocationEnd TCalc::LocationEnd(const TLocation& loc, TApproach side) const {
  TLocationEnd e;
  const int32_t L = loc.link;
  e.link = L;
  e.percent = loc.percent;
  e.side = side;
  e.from = FNW.Fromnodes()[size_t(L)];
  e.to = FNW.Tonodes()[size_t(L)];
  e.ft = CostFT(L, 0);
  e.tf = CostTF(L, 0);
  const int32_t code = fS.FIgnoreOneWay ? 0 : FNW.OneWayCode(L);
  e.forward = (code == 0 || code == 1) && side != apReverse;
  e.backward = (code == 0 || code == 2) && side != apForward;
  e.usable = !(fS.FSkipLinkList && fS.FSkipLinkList->GetBit(L)) && (!fS.Fanylimit || LimitOK(L));
  return e;
}

// ---------------------------------------------------------------------------
// The tree

void TCalc::CountTargetsOnLink(TTargetCount& tc, int32_t L, float cost) {
  uint16_t& counter = FLinkOnOff[size_t(L)];
  if (counter == 0) return;
  if (tc.mode == 3) {
    if (tc.limit == 0) tc.limit = AddCost(cost, EffectiveMaxLinkCost());
    return;
  }
  const int64_t before = tc.remaining;
  tc.remaining -= counter;
  counter = 0;
  if (before > 0 && tc.remaining <= 0) tc.limit = AddCost(cost, EffectiveMaxLinkCost());
}

void TCalc::TreeFromLocation(const TLocation& Loc, float limit, int32_t mode, const TLocationList* LL,
                             TApproach side, int32_t N) {
  const int32_t S = Loc.link;
  // A limit only when > 0, as for the trees from a node: a negative one
  // raised by the largest-link cost would become a small positive bound.
  if (!(limit > 0)) limit = 0;
  const size_t links = size_t(FNW.LinkCount()) + 1;
  if (FLinkOnOff.size() != links) {
    FLinkOnOff = {};
    FLinkOnOff.assign(links, 0);
  }
  // The counters are filled before anything of the previous tree changes, so
  // a refused list leaves the calculator describing that tree. Between trees
  // every counter is 0; only the target links are touched.
  auto clearTargets = [&] {
    if (LL)
      for (int32_t i = 0; i < LL->Count(); ++i) FLinkOnOff[size_t(LL->GetItem(i).loc.link)] = 0;
  };
  TTargetCount tc;
  tc.mode = mode;
  if (mode >= 1 && mode <= 3) {
    for (int32_t i = 0; i < LL->Count(); ++i) {
      const int32_t L = LL->GetItem(i).loc.link;
      uint16_t& counter = FLinkOnOff[size_t(L)];
      if (counter == 65535) {
        clearTargets();
        throw Exception(Format(cMsgTooManyLocations, L));
      }
      ++counter;
    }
    tc.remaining = mode == 1 ? LL->Count() : mode == 2 ? N : 1;
  }

  const TLocationEnd origin = LocationEnd(Loc, side);
  fResult.SetOriginNode(0);
  fResult.SetOriginLocation(origin);
  fTreeNoDriveThrough = fS.FNoDriveThrough;
  if (fS.FNoDriveThrough) PrepareNoDriveThrough(FNW.AreaList().GetArea(S), 0);
  if (mode >= 1 && mode <= 3) {
    MaxLinkCostTargets(*LL);
    fMaxICostTargets = true;
  } else if (limit != 0 && (MaxICost() == 0 || fMaxICostTargets)) {
    // A value left by a target list covers those links only: too small an
    // extension for a tree that must label every link within the limit.
    MaxLinkCostNetwork();
    fMaxICostTargets = false;
  }
  if (limit != 0) limit = AddCost(limit, EffectiveMaxLinkCost());
  tc.limit = limit;
  MarkSearched(skTreeFromLocation);
  StartSettledRecord();

  const bool blocked = (!origin.forward && !origin.backward) || !origin.usable;
  try {
    if (FTurnMode) {
      ResetLinkLabels();
      if (!blocked) TreeFromLocationTurn(origin, tc);
    } else {
      ResetNodeLabels();
      if (!blocked) TreeFromLocationNode(origin, tc);
    }
  } catch (...) {
    clearTargets();
    throw;
  }
  clearTargets();
}

void TCalc::TreeFromLocationTurn(const TLocationEnd& origin, TTargetCount& tc) {
  struct TLocTreeTurn : TSearchPolicyBase {
    TCalc& c;
    const TLocationEnd& S;
    TTargetCount& tc;
    bool expanding = true;

    TLocTreeTurn(TCalc& calc, const TLocationEnd& origin, TTargetCount& count) : c(calc), S(origin), tc(count) {}
    // The origin link's states get a cost but no predecessor: they stay open
    // to an arrival through the network.
    void Seed() {
      // With one side open the origin link's state keeps no cost.
      const TSourceLabel label = S.forward && S.backward ? TSourceLabel::Cost : TSourceLabel::None;
      if (S.forward)
        c.AddSource({.node = c.GraphNode(S.to), .fromLink = S.link, .cost = S.ShareForward(), .label = label, .record = true}, o);
      if (S.backward)
        c.AddSource({.node = c.GraphNode(S.from), .fromLink = -S.link, .cost = S.ShareBackward(), .label = label, .record = true}, o);
    }
    TAdmit Admit(const TTurnStep& it, bool) {
      // The cost at which the item's link was entered.
      const int32_t L = c.RefLink(it.Ref());
      const float entered = float(double(it.cost) - double(c.CostFT(L, 0)));
      if (!expanding && !(tc.limit > entered)) return TAdmit::Skip;
      if (tc.limit > 0 && it.cost > tc.limit) return TAdmit::Stop;
      if (tc.mode != 0) c.CountTargetsOnLink(tc, L, it.cost);
      if (tc.limit > 0 && expanding && entered > tc.limit) expanding = false;
      return TAdmit::Settle;
    }
    TAfterSettle Settled(const TTurnStep& it, bool) const {
      c.RecordSettledEntry(c.LinkState(it.ToState));
      return expanding ? TAfterSettle::Expand : TAfterSettle::Hold;
    }
    bool Done() const { return c.FCancelled; }
  };
  TLocTreeTurn pol(*this, origin, tc);
  pol.o.noDriveThrough = fTreeNoDriveThrough ? TNoDriveThrough::Origin : TNoDriveThrough::Off;
  RunTurnSearch(pol);
}

void TCalc::TreeFromLocationNode(const TLocationEnd& origin, TTargetCount& tc) {
  struct TLocTreeNode : TSearchPolicyBase {
    using TwoQueues [[maybe_unused]] = std::true_type;  // read by the loop as P::TwoQueues
    TCalc& c;
    int32_t S, f, t;
    TTargetCount& tc;
    float cf, ct;  // the shares to the from-node and to the to-node
    bool firstF = false, pending = false;

    TLocTreeNode(TCalc& calc, const TLocationEnd& origin, TTargetCount& count)
        : c(calc), S(origin.link), f(origin.from), t(origin.to), tc(count), cf(origin.ShareBackward()),
          ct(origin.ShareForward()) {
      // With both directions open the nearer end goes first.
      firstF = origin.backward && (!origin.forward || origin.percent <= 0.5);
      pending = origin.forward && origin.backward;
    }
    void SeedEnd(TNodeHeads& hd, bool atF) {
      TPQ& q = atF ? *c.PQ1 : *c.PQ2;
      c.AddSource(q, {.node = c.GraphNode(atF ? f : t), .cost = atF ? cf : ct, .record = true}, o);
      (atF ? hd.h1 : hd.h2) = q.Deq();
    }
    // The other end joins when the first queue's head passes its share.
    void SeedSecond(TNodeHeads& hd) {
      const TPQitem& head = firstF ? hd.h1 : hd.h2;
      const float share2 = firstF ? ct : cf;
      if (!pending || !(head.FromNode == 0 || head.cost > share2)) return;
      pending = false;
      if (c.cost0(firstF ? t : f) > share2) SeedEnd(hd, !firstF);
      // The origin link's own targets.
      if (tc.mode != 0 && c.FLinkOnOff[size_t(S)] != 0) c.CountTargetsOnLink(tc, S, c.CostFT(S, 0));
    }
    void Seed(TNodeHeads& hd) {
      SeedEnd(hd, firstF);
      SeedSecond(hd);
      hd.used = 0;
    }
    void AfterTake(TNodeHeads& hd) { SeedSecond(hd); }
    bool Stale(const TPQitem& h) const { return !(c.GraphCost(h.ToNode) > h.cost); }
    TAdmit Admit(const TPQitem& h) {
      if (tc.limit > 0 && h.cost > tc.limit) return TAdmit::Stop;
      if (tc.mode != 0) c.CountTargetsOnLink(tc, h.link, h.cost);
      return TAdmit::Settle;
    }
    TAfterSettle Settled(const TPQitem& h) const {
      c.RecordSettledGraphNode(h.ToNode);
      return TAfterSettle::Expand;
    }
    bool Done(bool settled) const { return settled && c.FCancelled; }
  };
  TLocTreeNode pol(*this, origin, tc);
  pol.o.noDriveThrough = fTreeNoDriveThrough ? TNoDriveThrough::Origin : TNoDriveThrough::Off;
  RunNodeSearch(pol);
}

// ---------------------------------------------------------------------------
// Public trees

void TCalc::IsoCostDyn(const TLocation& Loc) {
  CheckNetwork(true);
  FNW.CheckLocation(Loc);
  TreeFromLocation(Loc, fS.FMaxCost, 0, nullptr, apIgnore, 0);
}

void TCalc::IsoCostListDyn(const TLocation& Loc, const TLocationList& LL) {
  CheckNetwork(true);
  FNW.CheckLocation(Loc);
  FNW.CheckLocationList(LL);
  TreeFromLocation(Loc, 0, 1, &LL, apIgnore, 0);
}

void TCalc::IsoCostListNDyn(const TLocation& Loc, const TLocationList& LL, TIntegerList& IL, int32_t N) {
  CheckNetwork(true);
  FNW.CheckLocation(Loc);
  FNW.CheckLocationList(LL);
  if (!(1 <= N && N <= LL.Count())) throw EOutOfRange(Format(cMsgNRange, N, LL.Count()));
  TreeFromLocation(Loc, fS.FMaxCost, 2, &LL, apIgnore, N);
  TCostArray costs(size_t(LL.Count()));
  for (int32_t i = 0; i < LL.Count(); ++i) costs[size_t(i)] = CostToLocation(LL.GetItem(i).loc);
  SelectCheapestN(costs, IL, N);
}

int32_t TCalc::NearestDyn(const TLocation& Loc, const TLocationList& LL) {
  CheckNetwork(true);
  FNW.CheckLocation(Loc);
  FNW.CheckLocationList(LL);
  TreeFromLocation(Loc, 0, 3, &LL, apIgnore, 0);
  int32_t result = -1;
  float best = cInfinity;
  for (int32_t i = 0; i < LL.Count(); ++i) {
    const float c = CostToLocation(LL.GetItem(i).loc);
    if (c < best) {
      best = c;
      result = i;
    }
  }
  return result;
}

void TCalc::NearestOpenDyn(const TLocation& Loc, int32_t& NearestNode, int32_t& NearestLink, float& cost) {
  CheckNetwork(true);
  FNW.CheckLocation(Loc);
  const TLocationEnd S = LocationEnd(Loc, apIgnore);
  const double p = S.percent;
  if ((S.forward || S.backward) && S.usable) {
    cost = 0;
    NearestLink = S.link;
    NearestNode = p > 0.5 ? S.to : S.from;
    return;
  }
  TreeFromNode(S.from, 0, 4, nullptr, 0);
  const int32_t a = fResult.NearLink(), A = fResult.NearNode();
  const float cA = A != 0 ? NodeCost_raw(A) : 0.0f;
  TreeFromNode(S.to, 0, 4, nullptr, 0);
  const int32_t b = fResult.NearLink(), B = fResult.NearNode();
  const float cB = B != 0 ? NodeCost_raw(B) : 0.0f;
  const float viaF = AddMulCost(cA, p, S.tf);
  const float viaT = AddMulCost(cB, 1 - p, S.ft);
  const bool takeT = cB != 0 && (cA == 0 || !(viaT > viaF));
  NearestLink = takeT ? b : a;
  NearestNode = takeT ? B : A;
  cost = takeT ? viaT : viaF;
}

void TCalc::IsoCostDynApproach(const TLocation& Loc, TApproach Approach) {
  CheckNetwork(true);
  FNW.CheckLocation(Loc);
  if (!FTurnMode) throw Exception(cMsgIsoCostDynApproach);
  TreeFromLocation(Loc, fS.FMaxCost, 0, nullptr, Approach, 0);
}

void TCalc::IsoCostListDynApproach(const TLocation& Loc, const TLocationList& LL, TApproach Approach) {
  CheckNetwork(true);
  FNW.CheckLocation(Loc);
  FNW.CheckLocationList(LL);
  if (!FTurnMode) throw Exception(cMsgOnlyTurnmode);
  TreeFromLocation(Loc, 0, 1, &LL, Approach, 0);
}

}  // namespace kovra
