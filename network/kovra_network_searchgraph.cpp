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
  if (fOrder) b += int64_t((fOrder->Graph.capacity() + fOrder->Node.capacity()) * sizeof(int32_t));
  return b;
}

const TSearchGraph& TNetwork::SearchGraph() const { return *SearchGraphShared(); }

std::shared_ptr<const TSearchGraph> TNetwork::SearchGraphShared() const {
  CheckOpen();
  std::lock_guard<std::mutex> lock(fSearchGraphLock);
  if (fSearchGraph && fSearchGraphOpen == fOpenGeneration && fSearchGraphAttributes == fAttributeVersion)
    return fSearchGraph;
  fSearchGraph = BuildSearchGraph();
  fSearchGraphOpen = fOpenGeneration;
  fSearchGraphAttributes = fAttributeVersion;
  return fSearchGraph;
}

// Under fSearchGraphLock.
std::shared_ptr<const TSearchGraph> TNetwork::BuildSearchGraph() const {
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
      std::vector<std::pair<uint64_t, int32_t>> keys(static_cast<size_t>(nodes));
      for (int32_t n = 1; n <= nodes; ++n)
        keys[size_t(n) - 1] = {HilbertKey(Cell(FX[size_t(n)], xmin, sx), Cell(FY[size_t(n)], ymin, sy)), n};
      // Nodes of one cell keep the network's order between them.
      std::sort(keys.begin(), keys.end());
      for (int32_t v = 1; v <= nodes; ++v) o->Node[size_t(v)] = keys[size_t(v) - 1].second;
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
  const int32_t* node = g->fNode;
  g->fFirst.resize(size_t(nodes) + 2);
  uint32_t total = 0;
  g->fFirst[0] = 0;
  for (int32_t v = 1; v <= nodes; ++v) {
    g->fFirst[size_t(v)] = total;
    total += FDegree[size_t(node[size_t(v)])];
  }
  g->fFirst[size_t(nodes) + 1] = total;
  g->fEntries.resize(size_t(total));
  TSearchEntry* e = g->fEntries.data();
  for (int32_t v = 1; v <= nodes; ++v) {
    const int32_t n = node[size_t(v)];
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
  std::lock_guard<std::mutex> lock(fSearchGraphLock);
  if (fSearchGraphIdentity == value) return;
  fSearchGraphIdentity = value;
  fSearchGraph.reset();
  fSearchOrder.reset();
}

}  // namespace kovra
