// The pieces of TCalc::AlphaShape (kovra_calc_alphashape.cpp): from the
// boundary edges of one step's points to the polygons of its record. Each
// piece is a plain function, so that its rules can be tested on edges given
// by hand.
//
//  1. Rings: an edge is taken up by the ring being chained when it is the
//     lowest-numbered edge left that shares the ring's last index; a ring
//     starts with the lowest-numbered edge left and ends when it returns to
//     its first index (kept when it has at least 4 indices, i.e. 3 edges) or
//     when nothing extends it (dropped).
//  2. Depth: the number of other rings that contain a ring. Whether ring p
//     lies in ring o is tested at a vertex of p that is neither a vertex of
//     o nor on one of its edges (where the even-odd rule has no answer);
//     when every vertex of p lies on o, at the midpoint of p's first edge.
//  3. Polygons: a ring of even depth opens a polygon, in ring order; a ring
//     of odd depth is a hole of the ring that contains it one level up, after
//     the holes of lower ring number. A hole without such a ring is dropped.
//  4. Islands: a polygon none of whose start points lies inside its outer
//     ring or on it.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/kovra_types.h"
#include "routing/kovra_pairlist.h"

namespace kovra {

inline constexpr const char* cMsgAlphaShapeFailed = "AlphaShape calculation failed (status %d)";
inline constexpr const char* cMsgAlphaShapeInvalidEdges = "AlphaShape library returned invalid edges";
inline constexpr const char* cMsgAlphaShapeRange =
    "AlphaShape calculation refused: coordinates as large as %g and as little as %g apart are beyond double precision";

// The polygons of one step.
struct TAlphaShapeStep {
  // The kept rings as closed polylines (Last = number of indices - 1).
  TFloatPointArrayEx2Array Rings;
  // Per ring: its depth (odd = hole).
  TIntegerArray Depth;
  // Per polygon: its ring numbers, the outer ring first, then its holes.
  std::vector<TIntegerArray> Polygons;
  // Per polygon: no start point lies in its outer ring.
  std::vector<bool> Island;
};

// 1. Rings of point indices (each closed: first = last) from Edges, whose
// indices lie in 0 .. n - 1.
std::vector<TIntegerArray> AlphaShapeChainRings(const TPairList& Edges, int32_t n);
// 2. Depth of each ring and, for a ring of odd depth, the ring of depth one
// less that contains it (the lowest-numbered one; -1: none, and for every
// ring of even depth).
void AlphaShapeNesting(const TFloatPointArrayEx2Array& Rings, TIntegerArray& Depth, TIntegerArray& Container);
// 3. Polygons from the nesting: ring numbers, the outer ring first.
std::vector<TIntegerArray> AlphaShapePolygons(const TIntegerArray& Depth, const TIntegerArray& Container);
// Whether P lies on the ring (a vertex, or on an edge up to rounding).
bool AlphaShapeOnRing(const TFloatPoint& P, const TFloatPointArrayEx2& Ring);
// 4. No point of StartPoints lies inside Outer or on it.
bool AlphaShapeIsIsland(const TFloatPointArrayEx2& Outer, const TFloatPointArray& StartPoints);

// The whole of one step from the library's edges over Points: rings,
// depths, polygons and islands. Clockwise: outer rings turned clockwise and
// holes counter-clockwise (the shapefile's order, also kept in result
// tables); otherwise every ring keeps the direction its edges give it.
TAlphaShapeStep AlphaShapeFromEdges(const TFloatPointArray& Points, const TPairList& Edges,
                                    const TFloatPointArray& StartPoints, bool Clockwise);

// Calls the loaded library's CreateAlphaShape on Points (alpha as given, the
// radius left to the library) with room for 3 edges per point; Edges := the
// edges (left empty on an error). A status other than 0 raises cMsgAlphaShapeFailed; a count
// outside 0 .. the room, or an index outside 0 .. count of Points - 1,
// cMsgAlphaShapeInvalidEdges. Points in tiny or huge units are passed
// scaled by a power of two; coordinates too far apart and too close at once
// for double precision raise cMsgAlphaShapeRange before the call. No
// points: no call, no edges.
void AlphaShapeEdges(const TFloatPointArray& Points, double alpha, TPairList& Edges);

}  // namespace kovra
