/*
 * Builds reference shortest-path costs for the routing tests. The constructor first turns the
 * options and the network's raw arrays into per-link tables: weight, node-independent admission,
 * dead-end flag, area borders and foreign-area exits. The arc builders then read those tables and
 * apply the checks that depend on the node, producing arc lists for the node graph or the
 * link-state graph. A single static Dijkstra runs over any such list. The location variants append
 * vertices above the regular range, run the same search and cut the result back to the regular
 * vertices.
 */
#include "routing/support/bgl_oracle.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include "network/kovra_turn.h"

namespace kovra::testsupport {

namespace {

// Slot entries are signed link ids, so the magnitude is what indexes the per-link tables.
inline int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

}  // namespace

// Every per-link table has LinkCount + 1 entries, with index 0 unused, so link ids index them
// directly.
TBglOracle::TBglOracle(const TNetwork& nw, const TOracleOptions& o) : fNW(nw), fO(o) {
  const int32_t L = nw.LinkCount();
  fWeight.assign(size_t(L) + 1, 0.0f);
  fAdmitted.assign(size_t(L) + 1, 0);
  for (int32_t l = 1; l <= L; ++l) {
    float w = nw.Lengths()[size_t(l)];
    if (o.Criterion == rcTime) {
      double t = nw.Times()[size_t(o.TimeColumn)][size_t(l)];
      // The time is raised to at least length × 60 / MaxSpeed: with length 500 and MaxSpeed 50, a
      // stored time of 400 becomes 600.
      if (o.MaxSpeed != 0) t = std::max(t, double(nw.Lengths()[size_t(l)]) * 60.0 / o.MaxSpeed);
      // Continuing that example, a RelativeSpeed of 2 turns 600 into 300; the weight is rounded to
      // float only after both steps.
      if (o.RelativeSpeed != 1) t = t / o.RelativeSpeed;
      w = float(t);
    } else if (o.Criterion == rcCost) {
      w = nw.Costs()[size_t(o.CostColumn)][size_t(l)];
    }
    fWeight[size_t(l)] = w;
    // A skipped link is rejected outright, and once ok is false the limit loop below stops at its
    // condition.
    bool ok = !(o.Skip && o.Skip->GetBit(l));
    // Only as many slots as Vehicle has entries are checked; a slot whose vehicle value is 0 or
    // whose limit array is empty does not restrict.
    for (int32_t k = 1; k <= std::min(nw.LimitSlots(), 9) && ok; ++k) {
      const uint8_t vehicle = o.Vehicle[size_t(k - 1)];
      if (vehicle == 0 || nw.Limits(k).empty()) continue;
      const uint8_t v = nw.Limits(k)[size_t(l)];
      // A bit-pattern slot rejects on any shared bit. A value slot rejects a nonzero limit below
      // the vehicle's value: limit 30 with vehicle 40 rejects, and limit 0 never does.
      if (nw.LimitIsBitPattern(k) ? (vehicle & v) != 0 : (v != 0 && v < vehicle)) ok = false;
    }
    fAdmitted[size_t(l)] = ok;
  }
  // Both derivations must run before the area loop, which copies their exit flags.
  DeriveDeadEnds();
  DeriveExits();
  // Each area item outside the allowed areas marks its link foreign. Driving forward leaves the
  // link through its to-node, so the forward exit takes the to-node's border flag and the backward
  // exit the from-node's.
  fForeign.assign(size_t(L) + 1, 0);
  fExitFT.assign(size_t(L) + 1, 0);
  fExitTF.assign(size_t(L) + 1, 0);
  const TAreaList& areas = nw.AreaList();
  for (int32_t i = 0; i < areas.Count(); ++i) {
    const TAreaListItem& it = areas.Item(i);
    if (it.areaID == o.AllowedArea || (o.AllowedArea2 != 0 && it.areaID == o.AllowedArea2)) continue;
    fForeign[size_t(it.link)] = 1;
    fExitFT[size_t(it.link)] = fExitAtTo[size_t(it.link)];
    fExitTF[size_t(it.link)] = fExitAtFrom[size_t(it.link)];
  }
}

// Links of length 0 are rejected objects, no part of the graph.
std::vector<std::vector<int32_t>> TBglOracle::LinksAtNodes() const {
  // Zero-length links are left out, so they raise no node's degree. A link whose two ends are the
  // same node is listed twice there.
  std::vector<std::vector<int32_t>> at(size_t(fNW.NodeCount()) + 1);
  for (int32_t l = 1; l <= fNW.LinkCount(); ++l) {
    if (fNW.Lengths()[size_t(l)] == 0) continue;
    at[size_t(fNW.Fromnodes()[size_t(l)])].push_back(l);
    at[size_t(fNW.Tonodes()[size_t(l)])].push_back(l);
  }
  return at;
}

// Strips nodes with one remaining link until none is left: the links
// stripped are those of the trees that hang off the rest of the network.
void TBglOracle::DeriveDeadEnds() {
  // The degree of a node counts its links not yet stripped; every node with degree 1 starts as a
  // leaf.
  const auto at = LinksAtNodes();
  std::vector<int32_t> degree(at.size());
  std::vector<int32_t> leaves;
  for (size_t n = 1; n < at.size(); ++n) {
    degree[n] = int32_t(at[n].size());
    if (degree[n] == 1) leaves.push_back(int32_t(n));
  }
  fDeadEnd.assign(size_t(fNW.LinkCount()) + 1, 0);
  while (!leaves.empty()) {
    const int32_t n = leaves.back();
    leaves.pop_back();
    // A node can be stacked while its degree is 1 and lose that link before it is popped, so stale
    // entries are skipped.
    if (degree[size_t(n)] != 1) continue;
    for (const int32_t l : at[size_t(n)]) {
      if (fDeadEnd[size_t(l)]) continue;
      fDeadEnd[size_t(l)] = 1;
      // The far end comes from the sum of the two ends: a link from 4 to 9, stripped at 9, gives 4
      // + 9 − 9 = 4.
      const int32_t m = fNW.Fromnodes()[size_t(l)] + fNW.Tonodes()[size_t(l)] - n;
      --degree[size_t(n)];
      if (--degree[size_t(m)] == 1) leaves.push_back(m);
      // A leaf has exactly one live link, so the search stops after the first unstripped one. A
      // far end that falls to degree 1 becomes a new leaf.
      break;
    }
  }
}

// An end of an area link is a border when links outside every area meet
// there too.
void TBglOracle::DeriveExits() {
  // A node is a border when its non-zero-length links include both an area link and a link outside
  // every area.
  const auto at = LinksAtNodes();
  std::vector<uint8_t> inArea(size_t(fNW.LinkCount()) + 1, 0);
  const TAreaList& areas = fNW.AreaList();
  for (int32_t i = 0; i < areas.Count(); ++i) inArea[size_t(areas.Item(i).link)] = 1;
  auto border = [&](int32_t n) {
    bool in = false, out = false;
    for (const int32_t l : at[size_t(n)]) (inArea[size_t(l)] ? in : out) = true;
    return in && out;
  };
  fExitAtTo.assign(size_t(fNW.LinkCount()) + 1, 0);
  fExitAtFrom.assign(size_t(fNW.LinkCount()) + 1, 0);
  for (int32_t l = 1; l <= fNW.LinkCount(); ++l) {
    if (!inArea[size_t(l)]) continue;
    // Only area links get border flags; links outside every area keep 0 at both ends.
    fExitAtTo[size_t(l)] = border(fNW.Tonodes()[size_t(l)]);
    fExitAtFrom[size_t(l)] = border(fNW.Fromnodes()[size_t(l)]);
  }
}

bool TBglOracle::CanLeave(int32_t node, int32_t e) const {
  (void)node;
  // A positive slot entry marks a direction that may be driven away from the node; a negative
  // entry is usable only when one-ways are ignored. The node is not consulted.
  return e >= 1 || fO.IgnoreOneway;
}

bool TBglOracle::NodeFilters(int32_t node, int32_t L, bool forward) const {
  // The cheap option checks come before the hierarchy callback, and node-independent admission
  // comes last.
  if (fO.NdtMode == 1 && fForeign[size_t(L)]) return false;
  // In mode 2 a link is refused when travel in this direction would leave a foreign area through
  // its border end.
  if (fO.NdtMode == 2 && (forward ? fExitFT : fExitTF)[size_t(L)]) return false;
  if (!fO.CulDeSacAllowed && fDeadEnd[size_t(L)]) return false;
  if (fO.Level && int32_t(fNW.GetHierarchy(L)) > fO.Level(node)) return false;
  if (fO.Window && !fO.Window->GetBit(node)) return false;
  return fAdmitted[size_t(L)] != 0;
}

// Called only when the leaving link is the arriving one. A dead-end link always allows turning
// back; otherwise the option must allow U-turns and the no-U-turn bit of the end being turned at
// must be clear.
bool TBglOracle::UTurnPermitted(int32_t cur, int32_t node) const {
  if (fDeadEnd[size_t(cur)]) return true;
  if (!fO.UTurnAllowed) return false;
  const bool atTo = fNW.Tonodes()[size_t(cur)] == node;
  return (fNW.AttributeGet(cur) & (atTo ? cAttrUturnTo : cAttrUturnFrom)) == 0;
}

bool TBglOracle::StateFilters(int32_t cur, int32_t node, int32_t L) const {
  if (fO.NdtMode == 1 && fForeign[size_t(L)]) return false;
  if (!fO.CulDeSacAllowed && fDeadEnd[size_t(L)]) return false;
  if (fO.Level && int32_t(fNW.GetHierarchy(L)) > fO.Level(node)) return false;
  // A cur of 0 stands for the virtual source. It never equals a link id, so arcs leaving the
  // source escape the U-turn check and the foreign-continuation rule below.
  if (L == cur && !UTurnPermitted(cur, node)) return false;
  if (fO.Window && !fO.Window->GetBit(node)) return false;
  if (fAdmitted[size_t(L)] == 0) return false;
  // Inside a foreign area only foreign-area links may follow.
  if (fO.NdtMode == 2 && cur != 0 && fForeign[size_t(cur)] && !fForeign[size_t(L)]) return false;
  return true;
}

// The restriction list for L holds indices into the turn set. Only a 2-link restriction from cur
// into L counts, and the first such match is returned.
float TBglOracle::TurnValue(int32_t cur, int32_t L) const {
  if (!fO.TurnCosts || cur == 0) return 0;
  TIntegerList list;
  const TTurnRestrictions& set = fNW.TurnSet(fO.TurnSet);
  if (!set.GetList(L, list)) return 0;
  for (int32_t i = 0; i < list.Count(); ++i) {
    const TTurnRestriction tr = set.GetTR(list.GetItem(i));
    if (tr.links.size() == 2 && tr.links[0] == cur && tr.links[1] == L) return tr.value;
  }
  return 0;
}

std::vector<TOracleArc> TBglOracle::NodeArcs(int32_t node) const {
  std::vector<TOracleArc> arcs;
  for (const int32_t e : fNW.Adjacent(node)) {
    if (!CanLeave(node, e)) continue;
    const int32_t L = Abs(e);
    // The direction of travel depends on whether the node is L's from-node; m is the opposite end.
    const bool forward = fNW.Fromnodes()[size_t(L)] == node;
    if (!NodeFilters(node, L, forward)) continue;
    const int32_t m = forward ? fNW.Tonodes()[size_t(L)] : fNW.Fromnodes()[size_t(L)];
    arcs.push_back({node, m, L, 0, {0, fWeight[size_t(L)]}});
  }
  return arcs;
}

// A state sits at the node its link arrives at. Example: K = 5 forward is vertex 10 at link 5's
// to-node, and leaving on link 3 from its from-node reaches vertex 6.
std::vector<TOracleArc> TBglOracle::StateArcs(int32_t K, bool forward) const {
  std::vector<TOracleArc> arcs;
  const int32_t node = forward ? fNW.Tonodes()[size_t(K)] : fNW.Fromnodes()[size_t(K)];
  const int32_t vertex = 2 * K + (forward ? 0 : 1);
  for (const int32_t e : fNW.Adjacent(node)) {
    if (!CanLeave(node, e)) continue;
    const int32_t L = Abs(e);
    if (!StateFilters(K, node, L)) continue;
    float t = TurnValue(K, L);
    // A negative turn value marks a prohibited turn, and the arc is dropped.
    if (t < 0) continue;
    // The distance criterion zeroes the turn cost only after the prohibition check, so prohibited
    // turns stay excluded under every criterion.
    if (fO.Criterion == rcDist) t = 0;
    const bool out = fNW.Fromnodes()[size_t(L)] == node;
    arcs.push_back({vertex, 2 * L + (out ? 0 : 1), L, forward ? K : -K, {t, fWeight[size_t(L)]}});
  }
  return arcs;
}

// Arcs from vertex 0 into the states of the links that leave the node. Passing cur = 0 means no
// turn cost and no U-turn rule applies to them.
std::vector<TOracleArc> TBglOracle::SourceArcs(int32_t node) const {
  std::vector<TOracleArc> arcs;
  for (const int32_t e : fNW.Adjacent(node)) {
    if (!CanLeave(node, e)) continue;
    const int32_t L = Abs(e);
    if (!StateFilters(0, node, L)) continue;
    const bool out = fNW.Fromnodes()[size_t(L)] == node;
    arcs.push_back({0, 2 * L + (out ? 0 : 1), L, 0, {0, fWeight[size_t(L)]}});
  }
  return arcs;
}

std::vector<TOracleArc> TBglOracle::AllNodeArcs() const {
  std::vector<TOracleArc> arcs;
  for (int32_t n = 1; n <= fNW.NodeCount(); ++n) {
    auto a = NodeArcs(n);
    arcs.insert(arcs.end(), a.begin(), a.end());
  }
  return arcs;
}

std::vector<TOracleArc> TBglOracle::AllStateArcs() const {
  std::vector<TOracleArc> arcs;
  for (int32_t K = 1; K <= fNW.LinkCount(); ++K) {
    // Rejected links get no outgoing state arcs, but arcs from other states into them are still
    // built from slot lists.
    if (fNW.Lengths()[size_t(K)] == 0) continue;  // a rejected object is no part of the graph
    for (const bool forward : {true, false}) {
      auto a = StateArcs(K, forward);
      arcs.insert(arcs.end(), a.begin(), a.end());
    }
  }
  return arcs;
}

// Every arc endpoint must be below the vertex count. Vertices the search never reaches keep
// cInfinity.
std::vector<float> TBglOracle::Dijkstra(int32_t vertices, const std::vector<TOracleArc>& arcs, int32_t source) {
  using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property, TOracleWeight>;
  Graph g(static_cast<size_t>(vertices));
  for (const TOracleArc& a : arcs) boost::add_edge(size_t(a.from), size_t(a.to), a.weight, g);
  std::vector<float> dist(size_t(vertices), cInfinity);
  // The turn value is added to the distance so far, then the link cost, in double, with a single
  // rounding to float.
  auto combine = [](float d, const TOracleWeight& w) { return float((double(w.t) + double(d)) + double(w.w)); };
  boost::dijkstra_shortest_paths(g, size_t(source),
                                 boost::weight_map(boost::get(boost::edge_bundle, g))
                                     .distance_map(boost::make_iterator_property_map(
                                         dist.begin(), boost::get(boost::vertex_index, g)))
                                     .distance_combine(combine)
                                     .distance_compare(std::less<float>())
                                     .distance_inf(cInfinity)
                                     .distance_zero(0.0f));
  return dist;
}

std::vector<float> TBglOracle::NodeTree(int32_t s) const {
  // With NodeCount + 1 vertices each node id is its own index; vertex 0 has no arcs.
  return Dijkstra(fNW.NodeCount() + 1, AllNodeArcs(), s);
}

std::vector<float> TBglOracle::StateTree(int32_t s) const {
  auto arcs = AllStateArcs();
  auto source = SourceArcs(s);
  arcs.insert(arcs.end(), source.begin(), source.end());
  // 2 (LinkCount + 1) vertices cover 2L + 1 for the last link. Vertex 0 serves as the source, and
  // vertex 1 stays isolated.
  return Dijkstra(2 * (fNW.LinkCount() + 1), arcs, 0);
}

namespace {

// May link L be driven away from node (its sign there), and is it admitted?
bool Drivable(const TNetwork& nw, int32_t L, int32_t node, bool ignoreOneway) {
  // Returns true when L appears positive among node's slots, i.e. when L may be driven away from
  // node.
  if (ignoreOneway) return true;
  for (const int32_t e : nw.Adjacent(node))
    if (e == L) return true;
  return false;
}

}  // namespace

// The extra vertex v sits on the link: reaching b costs (1 − p) w and reaching a costs p w. With p
// = 0.25 and w = 8 these are 6 and 2. Node filters are not applied to these two arcs, and a link
// that is not admitted gives them neither.
std::vector<float> TBglOracle::NodeTreeFromLocation(const TLocation& loc) const {
  auto arcs = AllNodeArcs();
  const int32_t L = loc.link;
  const int32_t v = fNW.NodeCount() + 1;
  const int32_t a = fNW.Fromnodes()[size_t(L)], b = fNW.Tonodes()[size_t(L)];
  const float w = fWeight[size_t(L)];
  if (fAdmitted[size_t(L)]) {
    if (Drivable(fNW, L, a, fO.IgnoreOneway)) arcs.push_back({v, b, L, 0, {0, float((1 - loc.percent) * double(w))}});
    if (Drivable(fNW, L, b, fO.IgnoreOneway)) arcs.push_back({v, a, L, 0, {0, float(loc.percent * double(w))}});
  }
  auto d = Dijkstra(v + 1, arcs, v);
  // The location vertex is cut off, so the result is indexed by node like NodeTree.
  d.resize(size_t(v));
  return d;
}

// Arriving from a covers p w, arriving from b covers (1 − p) w. With p = 0.25 and w = 8, tree[a] =
// 10 gives 12, tree[b] = 5 gives 7, and 7 is returned when both directions are drivable.
float TBglOracle::NodeCostToLocation(const std::vector<float>& tree, const TLocation& loc) const {
  const int32_t L = loc.link;
  const int32_t a = fNW.Fromnodes()[size_t(L)], b = fNW.Tonodes()[size_t(L)];
  const float w = fWeight[size_t(L)];
  float best = cInfinity;
  if (!fAdmitted[size_t(L)]) return best;
  if (tree[size_t(a)] < cInfinity && Drivable(fNW, L, a, fO.IgnoreOneway))
    best = std::min(best, float(double(tree[size_t(a)]) + loc.percent * double(w)));
  if (tree[size_t(b)] < cInfinity && Drivable(fNW, L, b, fO.IgnoreOneway))
    best = std::min(best, float(double(tree[size_t(b)]) + (1 - loc.percent) * double(w)));
  return best;
}

// V is the source, and V + 1 and V + 2 copy the forward and backward states of loc's link. The
// copies take over that link's own state arcs, U-turn and turn rules included, while vertices 2S
// and 2S + 1 stay reachable only through the network.
std::vector<float> TBglOracle::StateTreeFromLocation(const TLocation& loc, bool fwd, bool bwd) const {
  const int32_t V = 2 * (fNW.LinkCount() + 1);
  std::vector<TOracleArc> arcs = AllStateArcs();
  const int32_t S = loc.link;
  const float w = fWeight[size_t(S)];
  if (fAdmitted[size_t(S)]) {
    if (fwd) {
      arcs.push_back({V, V + 1, S, 0, {0, float((1 - loc.percent) * double(w))}});
      for (TOracleArc a : StateArcs(S, true)) a.from = V + 1, arcs.push_back(a);
    }
    if (bwd) {
      arcs.push_back({V, V + 2, S, 0, {0, float(loc.percent * double(w))}});
      for (TOracleArc a : StateArcs(S, false)) a.from = V + 2, arcs.push_back(a);
    }
  }
  auto d = Dijkstra(V + 3, arcs, V);
  // Dropping the three extra vertices leaves the result indexed by state, like StateTree.
  d.resize(size_t(V));
  return d;
}

float TBglOracle::StateCostToLocation(const std::vector<float>& tree, const TLocation& loc) const {
  const int32_t L = loc.link;
  // Ignoring one-ways acts as code 0. Codes 0 and 1 admit the forward arrival, and 0 and 2 admit
  // the backward one.
  const int32_t e = fO.IgnoreOneway ? 0 : fNW.OneWayCode(L);
  const float w = fWeight[size_t(L)];
  const float df = tree[size_t(2 * L)], db = tree[size_t(2 * L + 1)];
  float best = cInfinity;
  if (!fAdmitted[size_t(L)]) return best;
  // A state's cost already includes its whole link, so the part past loc is subtracted. With w = 8
  // and p = 0.25: df = 20 gives 14, db = 15 gives 13, and 13 wins.
  if ((e == 0 || e == 1) && df < cInfinity) best = float(double(df) - (1 - loc.percent) * double(w));
  if ((e == 0 || e == 2) && db < cInfinity) best = std::min(best, float(double(db) - loc.percent * double(w)));
  return best;
}

}  // namespace kovra::testsupport
