// TSearchGraph: the adjacency as the shortest-path searches walk it.
//
// Nodes carry a number of their own in the graph (the graph number), given
// along a Hilbert curve of their coordinates, so that nodes near each other
// on the ground lie near each other in memory: a search that settles one
// neighbourhood after another then finds the slots and labels of the nodes
// it meets in the cache, whatever order the network's own numbers follow
// (the import groups nodes by degree). The network's node numbers are
// unchanged; a search maps them in at its start and out at its results.
//
// Per node (by graph number) its slots in the adjacency's order, each with
// the node at the link's other end (by graph number), in one run: an
// expansion reads one sequential run instead of the from- and to-node
// arrays at the link ids. The slot order is the adjacency's, so a search
// on the graph enqueues exactly what it would walking the adjacency.
//
// The network builds the graph on first use after an Open or an attribute
// change and shares it read-only with every calculator on it
// (TNetwork::SearchGraph); the numbering depends on the coordinates and the
// adjacency alone and is kept across attribute changes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "foundation/kovra_types.h"

namespace kovra {

struct TSearchEntry {
  // The adjacency entry: the link id, negative where the link cannot be left
  // through this node.
  int32_t slot;
  // The graph number of the node at the link's other end; negative when
  // this node is the link's to-node (the link is driven backward when left
  // here).
  int32_t far;
};
static_assert(sizeof(TSearchEntry) == 8);

// The graph numbers of one opening: Graph[node] and Node[graph number],
// element 0 of both 0; and, made on first use (A* estimates and the road
// hierarchy measure to the target from every node they meet), the node
// coordinates by graph number, so that those reads follow the graph's order
// too.
struct TSearchOrder {
  std::vector<int32_t> Graph, Node;

  // Point[v] = (X[Node[v]], Y[Node[v]]); x and y are the network's node
  // coordinate arrays, which no change after the opening touches.
  const TFloatPoint* Points(const std::vector<double>& x, const std::vector<double>& y) const {
    std::call_once(fPointsOnce, [&] {
      fPoint.resize(Node.size());
      for (size_t v = 0; v < Node.size(); ++v) fPoint[v] = {x[size_t(Node[v])], y[size_t(Node[v])]};
      fPointsMade.store(true, std::memory_order_release);
    });
    return fPoint.data();
  }
  int64_t Bytes() const {
    int64_t b = int64_t((Graph.capacity() + Node.capacity()) * sizeof(int32_t));
    if (fPointsMade.load(std::memory_order_acquire)) b += int64_t(fPoint.capacity() * sizeof(TFloatPoint));
    return b;
  }

private:
  mutable std::once_flag fPointsOnce;
  mutable std::vector<TFloatPoint> fPoint;
  mutable std::atomic<bool> fPointsMade{false};
};

class TSearchGraph {
public:
  // The slots of the node of graph number v, element k - 1 being slot k.
  std::span<const TSearchEntry> Of(int32_t v) const {
    const uint32_t b = fFirst[size_t(v)];
    return {fEntries.data() + b, size_t(fFirst[size_t(v) + 1] - b)};
  }
  int32_t NodeCount() const { return int32_t(fFirst.size()) - 2; }
  // Graph number of a node of the network, and back; 0 gives 0.
  int32_t GraphNode(int32_t node) const { return fGraph[size_t(node)]; }
  int32_t NetworkNode(int32_t v) const { return fNode[size_t(v)]; }
  // The two maps as arrays (NodeCount + 1 entries each).
  const int32_t* GraphNodes() const { return fGraph; }
  const int32_t* NetworkNodes() const { return fNode; }
  // The node coordinates by graph number (made on first use, from the
  // network's X and Y).
  const TFloatPoint* Points(const std::vector<double>& x, const std::vector<double>& y) const {
    return fOrder->Points(x, y);
  }
  int64_t Bytes() const;

  // Per graph number 0..NodeCount + 1: where its slots begin in fEntries.
  std::vector<uint32_t> fFirst;
  std::vector<TSearchEntry> fEntries;
  // The numbering, shared by the graphs of one opening.
  std::shared_ptr<const TSearchOrder> fOrder;
  const int32_t* fGraph = nullptr;
  const int32_t* fNode = nullptr;
};

// Position of the cell (x, y) on the Hilbert curve of a 2^16 x 2^16 grid
// (x, y < 2^16): the graph's order of nodes.
uint64_t HilbertKey(uint32_t x, uint32_t y);

}  // namespace kovra
