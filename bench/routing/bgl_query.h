// The Boost Graph baselines of one point-to-point query on the suite's node
// or link-state graph (routing_bench.h): A* with the crow-fly estimate or
// Dijkstra, both stopped at the goal, through BGL's usual entry points or
// on maps kept between queries (TBglSearch, bench_bgl_graph.h).
#pragma once

#include <boost/graph/astar_search.hpp>

#include <cstdint>
#include <vector>

#include "routing_bench.h"

namespace kovra::benchsupport {

// Crow-fly distance from a vertex's node to the goal times the factor, the
// node coordinates read per vertex in the graph's order.
class THeuristic : public boost::astar_heuristic<TCsr, float> {
public:
  THeuristic(const TRoutingNet* n, int32_t goal, bool states)
      : fN(n), fPoint(states ? n->StatePoint.data() : n->NodePoint.data()), fGoal(n->NW.Node2Coordinate_raw(goal)),
        fStates(states) {}
  float operator()(TVertex v) const {
    if (fStates && fN->StateNode[v] == 0) return 0;
    return float(double(fN->Factor) * fN->NW.DistanceBetweenPoints_raw(fPoint[v], fGoal));
  }

private:
  const TRoutingNet* fN;
  const TFloatPoint* fPoint;
  TFloatPoint fGoal;
  bool fStates;
};

// One baseline and its query.
class TBglQuery {
public:
  TBglQuery(const TRoutingNet& n, bool turn, bool astar, bool noInit)
      : fN(n), fTurn(turn), fAstar(astar), fNoInit(noInit), fSearch(turn ? *n.States : *n.Nodes) {}
  // The cost from a to b; cUnreached when there is no route. Not inlined:
  // scripts/callgrind.sh counts its calls.
  [[gnu::noinline]] float Run(const TPair& p) {
    const TVertex s = fTurn ? TVertex(fN.SourceVertex(p.a)) : TVertex(fN.NodeVertex(p.a));
    const TVertex goal = fTurn ? TVertex(p.b) : TVertex(fN.NodeVertex(p.b));  // a node on the state graph
    if (p.a == p.b) return 0;
    TVertex found = TVertex(-1);
    const std::vector<int32_t>* stateNode = fTurn ? &fN.StateNode : nullptr;
    try {
      if (fAstar) {
        const THeuristic h(&fN, p.b, fTurn);
        const TGoalVisitor<boost::default_astar_visitor> vis(goal, &Settled, stateNode, &found);
        fNoInit ? fSearch.AStar(s, h, vis) : fSearch.AStarUsual(s, h, vis);
      } else {
        const TGoalVisitor<boost::default_dijkstra_visitor> vis(goal, &Settled, stateNode, &found);
        fNoInit ? fSearch.Dijkstra(s, vis) : fSearch.DijkstraUsual(s, vis);
      }
    } catch (const TFound&) {
    }
    return found == TVertex(-1) ? cUnreached : fSearch.Dist[found];
  }
  int64_t Settled = 0;

private:
  const TRoutingNet& fN;
  bool fTurn, fAstar, fNoInit;
  TBglSearch fSearch;
};

}  // namespace kovra::benchsupport
