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

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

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
// element 0 of both 0.
struct TSearchOrder {
  std::vector<int32_t> Graph, Node;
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
