// TNetwork::SearchGraph: the search graph built from the adjacency once per
// opening and attribute version, under a lock so that calculators on
// several threads may ask for it at once; its node numbering (a Hilbert
// curve of the node coordinates) once per opening.
#include <algorithm>
#include <cmath>
#include <utility>

#include "network/kovra_network.h"

namespace kovra {

uint64_t HilbertKey(uint32_t x, uint32_t y) {
  uint64_t d = 0;
  for (uint32_t s = 1u << 15; s > 0; s >>= 1) {
    const uint32_t rx = (x & s) ? 1 : 0, ry = (y & s) ? 1 : 0;
    d += uint64_t(s) * s * ((3 * rx) ^ ry);
    if (ry == 0) {  // rotate the quadrant
      if (rx == 1) x = s - 1 - (x & (s - 1)), y = s - 1 - (y & (s - 1));
      std::swap(x, y);
    }
  }
  return d;
}

namespace {

// The cell of v on a 2^16 grid over [lo, lo + 65535 / scale]; a value that
// is not finite goes to cell 0 (such a node has no neighbourhood anyway).
uint32_t Cell(double v, double lo, double scale) {
  const double c = (v - lo) * scale;
  return c >= 0 && c <= 65535 ? uint32_t(c) : 0;
}

}  // namespace

int64_t TSearchGraph::Bytes() const {
  int64_t b = int64_t(fFirst.capacity() * sizeof(uint32_t) + fEntries.capacity() * sizeof(TSearchEntry));
  if (fOrder) b += fOrder->Bytes();
  return b;
}

const TSearchGraph& TNetwork::SearchGraph() const { return *SearchGraphShared(); }

std::shared_ptr<const TSearchGraph> TNetwork::SearchGraphShared() const {
  CheckOpen();
  std::lock_guard<std::mutex> lock(fSearchGraphLock);
  if (fSearchGraph && fSearchGraphOpen == fOpenGeneration) return fSearchGraph;
  fSearchGraph = BuildSearchGraph();
  fSearchGraphOpen = fOpenGeneration;
  fSearchGraphShared = false;
  return fSearchGraph;
}

// A one-way change re-signs a link's entries at its two nodes: the graph
// follows in place, so that a run that closes links one by one (Bridges)
// pays O(degree) per change instead of a new graph. A graph shared with a
// clone is copied first: the change is this network's alone. Calculators
// holding the old graph take the new one at their next search.
void TNetwork::PatchSearchGraph(int32_t node) {
  std::lock_guard<std::mutex> lock(fSearchGraphLock);
  if (!fSearchGraph || fSearchGraphOpen != fOpenGeneration) return;
  if (fSearchGraphShared) {
    auto copy = std::make_shared<TSearchGraph>(*fSearchGraph);
    copy->fGraph = copy->fOrder->Graph.data();
    copy->fNode = copy->fOrder->Node.data();
    fSearchGraph = std::move(copy);
    fSearchGraphShared = false;
  }
  const std::span<const int32_t> a = Adjacent(node);
  TSearchEntry* e = fSearchGraph->fEntries.data() + fSearchGraph->fFirst[size_t(fSearchGraph->GraphNode(node))];
  for (size_t i = 0; i < a.size(); ++i) e[i].slot = a[i];
}

void TNetwork::DropSearchGraph() {
  std::lock_guard<std::mutex> lock(fSearchGraphLock);
  fSearchGraph.reset();
}

// Under fSearchGraphLock.
std::shared_ptr<TSearchGraph> TNetwork::BuildSearchGraph() const {
  const int32_t nodes = FNodeCount;
  if (!fSearchOrder || fSearchOrderOpen != fOpenGeneration) {
    auto o = std::make_shared<TSearchOrder>();
    o->Node.resize(size_t(nodes) + 1);
    for (int32_t n = 0; n <= nodes; ++n) o->Node[size_t(n)] = n;
    if (!fSearchGraphIdentity && nodes > 1) {
      double xmin = HUGE_VAL, xmax = -HUGE_VAL, ymin = HUGE_VAL, ymax = -HUGE_VAL;
      for (int32_t n = 1; n <= nodes; ++n) {
        const double x = FX[size_t(n)], y = FY[size_t(n)];
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        xmin = std::min(xmin, x), xmax = std::max(xmax, x);
        ymin = std::min(ymin, y), ymax = std::max(ymax, y);
      }
      const double sx = xmax > xmin ? 65535.0 / (xmax - xmin) : 0, sy = ymax > ymin ? 65535.0 / (ymax - ymin) : 0;
      // The curve position (below 2^32) above the node number: one sort of
      // plain words, and nodes of one cell keep the network's order.
      std::vector<uint64_t> keys(static_cast<size_t>(nodes));
      for (int32_t n = 1; n <= nodes; ++n)
        keys[size_t(n) - 1] =
            HilbertKey(Cell(FX[size_t(n)], xmin, sx), Cell(FY[size_t(n)], ymin, sy)) << 32 | uint32_t(n);
      std::sort(keys.begin(), keys.end());
      for (int32_t v = 1; v <= nodes; ++v) o->Node[size_t(v)] = int32_t(uint32_t(keys[size_t(v) - 1]));
    }
    o->Graph.resize(size_t(nodes) + 1);
    for (int32_t v = 0; v <= nodes; ++v) o->Graph[size_t(o->Node[size_t(v)])] = v;
    fSearchOrder = std::move(o);
    fSearchOrderOpen = fOpenGeneration;
  }
  auto g = std::make_shared<TSearchGraph>();
  g->fOrder = fSearchOrder;
  g->fGraph = fSearchOrder->Graph.data();
  g->fNode = fSearchOrder->Node.data();
  const int32_t* graph = g->fGraph;
  // The network's nodes are read in their own order (the adjacency is one
  // sequential run so) and their slots written where their graph numbers
  // put them.
  std::vector<uint32_t>& first = g->fFirst;
  first.assign(size_t(nodes) + 2, 0);
  for (int32_t n = 1; n <= nodes; ++n) first[size_t(graph[size_t(n)]) + 1] = FDegree[size_t(n)];
  for (int32_t v = 1; v <= nodes; ++v) first[size_t(v) + 1] += first[size_t(v)];
  g->fEntries.resize(size_t(first[size_t(nodes) + 1]));
  TSearchEntry* const entries = g->fEntries.data();
  for (int32_t n = 1; n <= nodes; ++n) {
    TSearchEntry* e = entries + first[size_t(graph[size_t(n)])];
    for (const int32_t slot : Adjacent(n)) {
      const int32_t L = slot < 0 ? -slot : slot;
      const int32_t from = Fromnode[size_t(L)];
      *e++ = {slot, from == n ? graph[size_t(tonode[size_t(L)])] : -graph[size_t(from)]};
    }
  }
  return g;
}

int64_t TNetwork::SearchGraphBytes() const {
  std::lock_guard<std::mutex> lock(fSearchGraphLock);
  return fSearchGraph ? fSearchGraph->Bytes() : 0;
}

void TNetwork::SetSearchGraphIdentityForTest(bool value) {
  {
    std::lock_guard<std::mutex> lock(fSearchGraphLock);
    if (fSearchGraphIdentity == value) return;
    fSearchGraphIdentity = value;
    fSearchGraph.reset();
    fSearchOrder.reset();
  }
  // Calculators take the new graph at their next search.
  AttributeChanged();
}

}  // namespace kovra
