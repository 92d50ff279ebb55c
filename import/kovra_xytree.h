// TXYTree: merges the end points of the links into nodes and numbers them.
// Two link ends are one node exactly when their coordinates are equal (no
// tolerance; -0.0 equals 0.0). Node ids are grouped by descending degree and
// ascend by (x, y) within a degree; a node keeps the coordinate bits of its
// first end in link order.
//
//   TXYTree t;
//   for each valid link: t.Add(first vertex); t.Add(last vertex);
//   t.CreateID();                 // ETooManyLinksAtNode past 255 ends at a point
//   t.EndNode(k);                 // node id of the k-th end added
//   t.Write(coordStream, key);    // coord.bin
//
// The ends are collected in a flat array and merged by one sort, which keeps
// memory flat and runs far faster than a search tree per end point.
//
// Ends read from tables whose coordinates are whole steps of a grid each
// (MapInfo tables, each on the grid its Bounds set) may be joined across
// grids: given JoinAcrossGrids before CreateID, ends of tables on different
// grids that lie within the coarser grid's step of each other on both axes
// are one node too, as a point shared by two tiles is read back a little
// apart from each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/kovra_io.h"
#include "foundation/kovra_types.h"

namespace kovra {

// The nodes of one degree d after numbering.
struct TLeg {
  int32_t num = 0;       // nodes of degree d
  int32_t last = 0;      // last node id of degree d
  int32_t startpos = 0;  // adjacency slots of all nodes of higher degree
  int32_t iindex = 1;    // while numbering the next id to give; then one past the last
};

inline constexpr const char* cMsgTooManyLinksAtNode = "Too many links at %s, %s";
inline constexpr const char* cMsgGridsNotJoined =
    "Cannot join the tables %s and %s at their seam: the end points %s, %s and %s, %s of %s would become one node "
    "with an end point of %s, whose grid steps by %s and %s. Give the tables Bounds close to their data, whose "
    "finer steps keep such points apart, or one Bounds for all";

// The tables of a run whose ends lie on grids, for JoinAcrossGrids.
struct TEndGrids {
  std::vector<int64_t> FirstEnd;     // per table, the number of its first end; ascending from 0
  std::vector<int32_t> Grid;         // per table, its grid (tables on one grid share it)
  std::vector<std::string> Table;    // per table, its name for messages
  std::vector<double> StepX, StepY;  // per grid, its step on each axis (> 0)
};

class TXYTree {
public:
  TXYTree() = default;
  TXYTree(const TXYTree&) = delete;
  TXYTree& operator=(const TXYTree&) = delete;

  void Reserve(int64_t Ends) { fEnds.reserve(size_t(Ends)); }
  // Appends one link end; the ends are numbered 0, 1, 2 ... in this order.
  void Add(const TFloatPoint& aItem);
  int64_t EndCount() const { return fEndCount; }

  // Before CreateID: ends of tables on different grids within the coarser
  // grid's step of each other (|dx| and |dy| each at most that step) become
  // one node; ends on one grid stay apart unless equal. Where that would put
  // two different points of one grid into one node, CreateID raises
  // Exception cMsgGridsNotJoined instead. The joined node keeps its first
  // end's coordinates. Fewer than two grids: nothing changes.
  void JoinAcrossGrids(TEndGrids Grids) { fGrids = std::move(Grids); }

  // Merges equal points, counts degrees, fills the degree table and numbers
  // the nodes. More than 255 ends at one point raise ETooManyLinksAtNode for
  // the point whose 256th end was added first, with nothing numbered.
  void CreateID();
  // After CreateID with grids to join: the end points (distinct points, not
  // link ends) joined to a node at another point; -1 without grids to join.
  int64_t JoinedPoints() const { return fJoinedPoints; }

  // The largest degree (1 before CreateID or without ends).
  int32_t MaxItemCount() const { return fMaxItemCount; }
  int32_t NodeCount() const { return int32_t(fNodes.size()); }
  // The degree table entry of degree index, 1 <= index <= MaxItemCount + 1;
  // EOutOfRange otherwise.
  TLeg GetLeg(int32_t index) const;
  // After CreateID: the node id of end k (0-based, in the order of Add).
  int32_t EndNode(int64_t k) const { return fEndNode[size_t(k)]; }
  // After CreateID: the coordinate of node id (1..NodeCount).
  const TFloatPoint& Node(int32_t id) const { return fNodes[size_t(id) - 1]; }
  // After CreateID: the id of the node at P (exact, -0.0 equal to 0.0), 0 when none.
  int32_t IndexOf(const TFloatPoint& P) const;
  // The end-to-node table is no longer needed.
  void ReleaseEnds();

  // Writes coord.bin: x then y of every node in id order, each Double
  // through a sequential cipher started at startkey's restart key (0 = plain).
  void Write(TKvStream& outdata, int64_t startkey) const;

private:
  struct TEnd {
    double x, y;
    uint32_t end;  // order of Add
  };
  // Ends of equal points (groups, given by their starts in fEnds) joined
  // across grids: fEnds regrouped, groups in the order of their node's point.
  void JoinGroups(std::vector<uint32_t>& GroupStart);

  std::vector<TEnd> fEnds;
  int64_t fEndCount = 0;
  TEndGrids fGrids;
  int64_t fJoinedPoints = -1;
  std::vector<int32_t> fEndNode;   // per end, its node id
  std::vector<TFloatPoint> fNodes;  // by id - 1
  std::vector<TLeg> fleg;           // 0..MaxItemCount+1
  int32_t fMaxItemCount = 1;
};

}  // namespace kovra
