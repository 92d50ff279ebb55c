#include "import/kovra_xytree.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/kovra_encryption.h"
#include "foundation/kovra_functions.h"

namespace kovra {

void TXYTree::Add(const TFloatPoint& aItem) {
  if (fEndCount >= int64_t(std::numeric_limits<uint32_t>::max()))
    throw EOutOfRange("TXYTree: more than 4294967295 link ends");
  fEnds.push_back(TEnd{aItem.x, aItem.y, uint32_t(fEndCount)});
  ++fEndCount;
}

void TXYTree::CreateID() {
  // Exact comparison: -0.0 and 0.0 fall together; the end number makes the
  // first end in link order lead its group, so its bits become the node's.
  std::sort(fEnds.begin(), fEnds.end(), [](const TEnd& a, const TEnd& b) {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.end < b.end;
  });
  const size_t n = fEnds.size();
  // Groups of equal points: start index of each, in (x, y) order.
  std::vector<uint32_t> groupStart;
  for (size_t i = 0; i < n;) {
    size_t j = i + 1;
    while (j < n && fEnds[j].x == fEnds[i].x && fEnds[j].y == fEnds[i].y) ++j;
    groupStart.push_back(uint32_t(i));
    i = j;
  }
  groupStart.push_back(uint32_t(n));
  fJoinedPoints = -1;
  if (fGrids.StepX.size() >= 2) JoinGroups(groupStart);
  int32_t maxDegree = 1;
  size_t worst = SIZE_MAX;  // the group whose 256th end came first
  for (size_t g = 0; g + 1 < groupStart.size(); ++g) {
    const size_t i = groupStart[g], degree = groupStart[g + 1] - i;
    if (degree > size_t(cMaxLinksAtNode)) {
      if (worst == SIZE_MAX || fEnds[i + size_t(cMaxLinksAtNode)].end < fEnds[worst + size_t(cMaxLinksAtNode)].end)
        worst = i;
    } else {
      maxDegree = std::max(maxDegree, int32_t(degree));
    }
  }
  if (worst != SIZE_MAX) {
    // The point as the 256th end gave it, as a tree inserting one end at a time would name it.
    const TEnd& e = fEnds[worst + size_t(cMaxLinksAtNode)];
    throw ETooManyLinksAtNode(Format(cMsgTooManyLinksAtNode, FloatToStrDot(e.x), FloatToStrDot(e.y)));
  }
  const int32_t D = maxDegree;
  fMaxItemCount = D;
  fleg.assign(size_t(D) + 2, TLeg{});
  const size_t groups = groupStart.size() - 1;
  for (size_t g = 0; g < groups; ++g) ++fleg[groupStart[g + 1] - groupStart[g]].num;
  for (int32_t d = D; d >= 1; --d) fleg[size_t(d)].last = fleg[size_t(d) + 1].last + fleg[size_t(d)].num;
  for (int32_t d = D; d >= 1; --d)
    fleg[size_t(d)].startpos = (d + 1) * fleg[size_t(d) + 1].num + fleg[size_t(d) + 1].startpos;
  for (int32_t d = D; d >= 1; --d) fleg[size_t(d)].iindex = fleg[size_t(d) + 1].iindex + fleg[size_t(d) + 1].num;

  fNodes.assign(groups, TFloatPoint{});
  fEndNode.assign(size_t(fEndCount), 0);
  for (size_t g = 0; g < groups; ++g) {
    const uint32_t first = groupStart[g], next = groupStart[g + 1];
    const int32_t id = fleg[next - first].iindex++;
    fNodes[size_t(id) - 1] = TFloatPoint{fEnds[first].x, fEnds[first].y};
    for (uint32_t k = first; k < next; ++k) fEndNode[fEnds[k].end] = id;
  }
  std::vector<TEnd>().swap(fEnds);
}

void TXYTree::JoinGroups(std::vector<uint32_t>& GroupStart) {
  const TEndGrids& G = fGrids;
  const size_t groups = GroupStart.size() - 1;
  fJoinedPoints = 0;
  if (groups < 2) return;
  auto tableOf = [&](uint32_t end) {
    return size_t(std::upper_bound(G.FirstEnd.begin(), G.FirstEnd.end(), int64_t(end)) - G.FirstEnd.begin()) - 1;
  };
  // The grids of each group's ends, each once: gridAt[gridStart[g] .. gridStart[g + 1]).
  std::vector<uint32_t> gridStart(groups + 1, 0);
  std::vector<int32_t> gridAt;
  gridAt.reserve(groups);
  for (size_t g = 0; g < groups; ++g) {
    const size_t before = gridAt.size();
    for (uint32_t k = GroupStart[g]; k < GroupStart[g + 1]; ++k) {
      const int32_t grid = G.Grid[tableOf(fEnds[k].end)];
      if (std::find(gridAt.begin() + ptrdiff_t(before), gridAt.end(), grid) == gridAt.end()) gridAt.push_back(grid);
    }
    gridStart[g + 1] = uint32_t(gridAt.size());
  }
  const TEnd* first = fEnds.data();
  auto point = [&](size_t g) -> const TEnd& { return first[GroupStart[g]]; };
  // Two groups join when an end of one and an end of the other lie on
  // different grids and within the coarser one's step on both axes.
  auto near = [&](size_t a, size_t b) {
    const double dx = std::fabs(point(a).x - point(b).x), dy = std::fabs(point(a).y - point(b).y);
    for (uint32_t i = gridStart[a]; i < gridStart[a + 1]; ++i)
      for (uint32_t j = gridStart[b]; j < gridStart[b + 1]; ++j) {
        const size_t ga = size_t(gridAt[i]), gb = size_t(gridAt[j]);
        if (ga != gb && dx <= std::max(G.StepX[ga], G.StepX[gb]) && dy <= std::max(G.StepY[ga], G.StepY[gb]))
          return true;
      }
    return false;
  };

  // Candidates by cells of twice the coarsest step: points within a step of
  // each other lie in the same or neighbouring cells whatever the rounding.
  const double cellX = 2 * *std::max_element(G.StepX.begin(), G.StepX.end());
  const double cellY = 2 * *std::max_element(G.StepY.begin(), G.StepY.end());
  double x0 = point(0).x, y0 = point(0).y;
  for (size_t g = 1; g < groups; ++g) y0 = std::min(y0, point(g).y);
  auto cellOf = [](double v, double origin, double size) {
    const double c = std::floor((v - origin) / size);
    // Beyond the range a cell is only coarser: the test of the pair decides.
    return c < 4e18 ? int64_t(c) : int64_t(4e18);
  };
  struct TCell {
    int64_t cx, cy;
    uint32_t g;
  };
  std::vector<TCell> cells(groups);
  for (size_t g = 0; g < groups; ++g)
    cells[g] = {cellOf(point(g).x, x0, cellX), cellOf(point(g).y, y0, cellY), uint32_t(g)};
  auto cellLess = [](const TCell& a, const TCell& b) {
    if (a.cx != b.cx) return a.cx < b.cx;
    if (a.cy != b.cy) return a.cy < b.cy;
    return a.g < b.g;
  };
  std::sort(cells.begin(), cells.end(), cellLess);

  // Components by union-find; the smaller group stays the root, so the
  // result does not depend on the order the pairs are found in.
  std::vector<uint32_t> parent(groups);
  for (size_t g = 0; g < groups; ++g) parent[g] = uint32_t(g);
  auto find = [&](uint32_t g) {
    while (parent[g] != g) g = parent[g] = parent[parent[g]];
    return g;
  };
  auto unite = [&](uint32_t a, uint32_t b) {
    a = find(a);
    b = find(b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  };
  for (size_t p = 0; p < groups; ++p) {
    const TCell& c = cells[p];
    // The rest of its column up to the next row (the rows below reach it
    // from there), then the next column's three rows.
    for (size_t q = p + 1; q < groups && cells[q].cx == c.cx && cells[q].cy <= c.cy + 1; ++q)
      if (near(c.g, cells[q].g)) unite(c.g, cells[q].g);
    auto it = std::lower_bound(cells.begin() + ptrdiff_t(p) + 1, cells.end(), TCell{c.cx + 1, c.cy - 1, 0}, cellLess);
    for (; it != cells.end() && it->cx == c.cx + 1 && it->cy <= c.cy + 1; ++it)
      if (near(c.g, it->g)) unite(c.g, it->g);
  }

  std::vector<uint32_t> root(groups), members(groups, 0);
  for (size_t g = 0; g < groups; ++g) ++members[root[g] = find(uint32_t(g))];
  // A node may not hold two different points of one grid: those are apart.
  struct TMember {
    uint32_t root;
    int32_t grid;
    uint32_t group;
  };
  std::vector<TMember> joined;
  for (size_t g = 0; g < groups; ++g)
    if (members[root[g]] > 1)
      for (uint32_t i = gridStart[g]; i < gridStart[g + 1]; ++i) joined.push_back({root[g], gridAt[i], uint32_t(g)});
  if (joined.empty()) return;
  std::sort(joined.begin(), joined.end(), [](const TMember& a, const TMember& b) {
    if (a.root != b.root) return a.root < b.root;
    if (a.grid != b.grid) return a.grid < b.grid;
    return a.group < b.group;
  });
  for (size_t k = 1; k < joined.size(); ++k) {
    const TMember &a = joined[k - 1], &b = joined[k];
    if (a.root != b.root || a.grid != b.grid) continue;
    // The table of the two points, and the coarsest other grid of the node.
    auto tableOn = [&](uint32_t g, int32_t grid) {
      for (uint32_t e = GroupStart[g]; e < GroupStart[g + 1]; ++e) {
        const size_t t = tableOf(fEnds[e].end);
        if (G.Grid[t] == grid) return t;
      }
      return size_t(0);
    };
    const TMember* other = nullptr;
    for (const TMember& m : joined)
      if (m.root == a.root && m.grid != a.grid &&
          (!other || G.StepX[size_t(m.grid)] > G.StepX[size_t(other->grid)]))
        other = &m;
    const std::string& mine = G.Table[tableOn(a.group, a.grid)];
    const std::string& theirs = G.Table[tableOn(other->group, other->grid)];
    throw Exception(Format(cMsgGridsNotJoined, mine, theirs, FloatToStrDot(point(a.group).x),
                           FloatToStrDot(point(a.group).y), FloatToStrDot(point(b.group).x),
                           FloatToStrDot(point(b.group).y), mine, theirs,
                           FloatToStrDot(G.StepX[size_t(other->grid)]), FloatToStrDot(G.StepY[size_t(other->grid)])));
  }

  // Each node's ends in the order of Add, so that its first end leads; the
  // nodes by the point of that end. Groups ascend by point and the first
  // end of a group is its lowest, so a walk over the groups that emits a
  // node at its group of lowest first end keeps that order.
  std::vector<uint32_t> lead(groups, UINT32_MAX);  // per root: the group of the node's first end
  for (size_t g = 0; g < groups; ++g) {
    uint32_t& l = lead[root[g]];
    if (l == UINT32_MAX || point(g).end < point(l).end) l = uint32_t(g);
  }
  std::vector<uint32_t> memberStart(groups + 1, 0), memberAt(groups);
  for (size_t g = 0; g < groups; ++g) memberStart[root[g] + 1] += 1;
  for (size_t g = 0; g < groups; ++g) memberStart[g + 1] += memberStart[g];
  {
    std::vector<uint32_t> fill(memberStart.begin(), memberStart.end() - 1);
    for (size_t g = 0; g < groups; ++g) memberAt[fill[root[g]]++] = uint32_t(g);
  }
  std::vector<TEnd> ends;
  ends.reserve(fEnds.size());
  std::vector<uint32_t> starts;
  for (size_t g = 0; g < groups; ++g) {
    const uint32_t r = root[g];
    if (lead[r] != g) continue;
    starts.push_back(uint32_t(ends.size()));
    const size_t from = ends.size();
    for (uint32_t m = memberStart[r]; m < memberStart[r + 1]; ++m) {
      const uint32_t h = memberAt[m];
      ends.insert(ends.end(), fEnds.begin() + GroupStart[h], fEnds.begin() + GroupStart[h + 1]);
    }
    if (members[r] > 1) {
      fJoinedPoints += int64_t(members[r]) - 1;
      std::sort(ends.begin() + ptrdiff_t(from), ends.end(), [](const TEnd& a, const TEnd& b) { return a.end < b.end; });
    }
  }
  starts.push_back(uint32_t(ends.size()));
  fEnds = std::move(ends);
  GroupStart = std::move(starts);
}

TLeg TXYTree::GetLeg(int32_t index) const {
  if (index < 1 || index > fMaxItemCount + 1 || size_t(index) >= fleg.size())
    throw EOutOfRange(Format("TXYTree.GetLeg index %d outside 1 to %d", index, fMaxItemCount + 1));
  return fleg[size_t(index)];
}

int32_t TXYTree::IndexOf(const TFloatPoint& P) const {
  // Within a degree the ids ascend by (x, y): one binary search per degree.
  auto less = [](const TFloatPoint& a, const TFloatPoint& b) { return a.x < b.x || (a.x == b.x && a.y < b.y); };
  for (int32_t d = fMaxItemCount; d >= 1 && size_t(d) + 1 < fleg.size(); --d) {
    const auto first = fNodes.begin() + fleg[size_t(d) + 1].last, last = fNodes.begin() + fleg[size_t(d)].last;
    const auto it = std::lower_bound(first, last, P, less);
    if (it != last && it->x == P.x && it->y == P.y) return int32_t(it - fNodes.begin()) + 1;
  }
  return 0;
}

void TXYTree::ReleaseEnds() { std::vector<int32_t>().swap(fEndNode); }

void TXYTree::Write(TKvStream& outdata, int64_t startkey) const {
  T32Encryption enc(startkey);
  enc.Restart();
  // One sequential write in id order, in blocks the stream's Int32 counts can take.
  constexpr size_t cBlock = 1 << 16;
  std::vector<int64_t> buf;
  buf.reserve(2 * cBlock);
  for (size_t i = 0; i < fNodes.size(); i += cBlock) {
    buf.clear();
    const size_t end = std::min(fNodes.size(), i + cBlock);
    for (size_t k = i; k < end; ++k) {
      buf.push_back(enc.Encode(fNodes[k].x));
      buf.push_back(enc.Encode(fNodes[k].y));
    }
    outdata.WriteBuffer(buf.data(), int32_t(buf.size() * sizeof(int64_t)));
  }
}

}  // namespace kovra
