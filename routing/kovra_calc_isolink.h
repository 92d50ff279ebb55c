// The geometry-free core of the link-based iso outputs: which pieces of one
// link are reached, from which end, and how a piece splits into cost bands.
// Pure functions of the link's end costs, its two direction costs, its
// one-way code and the cost limit, so that every case can be tested without
// a network.
//
// Fractions run from 0 at the link's from-node to 1 at its to-node. A piece
// starts at fraction b with cost a and runs toward fraction x, its cost
// rising by k over the whole link; e is its cost at x. A forward piece runs
// away from the from-node, a backward piece away from the to-node.
//
// Two rules keep every number finite and every piece inside its link:
// - a direction whose cost is not above 0 reaches every point of its piece
//   at the piece's start cost (no cost per fraction to divide by);
// - an end is reached only when its cost is below 1e38, and a backward piece
//   needs its to-node reached (a link neither end of which is reached yields
//   nothing).
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/kovra_types.h"

namespace kovra::isolink {

// The fraction within which a piece counts as empty at its start.
inline constexpr double cPieceEpsilon = 0.0001;

struct TLinkState {
  double c1 = 0, c2 = 0;          // costs at the from-node and the to-node; >= 1e38 unreached
  double costFT = 0, costTF = 0;  // driving the whole link from->to and to->from
  int32_t code = 0;               // one-way code 0, 1 or 2 (closed links never get here)
  double MaxCost = 0;
  // The service-area form with MaxCost 0: no limit, reached pieces run to the
  // far end or to the meeting point.
  bool noLimit = false;
};

struct TPiece {
  double b = 0, x = 0;  // start and end fraction
  double a = 0, k = 0;  // cost at b, cost over the whole link (>= 0)
  double e = 0;         // cost at x
  bool forward = true;  // starts at the from-node side (else the to-node side)
};

// The pieces of a link (0, 1 or 2; a forward and a backward one at most).
int32_t ClassifyLink(const TLinkState& s, TPiece (&out)[2]);

// The pieces of the origin link of a tree from a location at fraction p,
// costs counted from the location; c1, c2 are the tree's costs at its ends.
int32_t OriginLinkPieces(double p, int32_t code, double c1, double c2, double costFT, double costTF,
                         double MaxCost, TPiece (&out)[2]);

struct TBandPiece {
  double from = 0, to = 0;        // fractions, in the piece's direction
  int32_t band = 0;               // 0-based index into the steps
  double cost1 = 0, cost2 = 0;    // cost at from and at to
  bool forward = true;
};

// Splits p into the bands of the ascending steps S[0..n-1] (the last one
// the cost limit): band i holds costs from S[i - 1] (0 for band 0) up to
// S[i], a cost equal to a step lying in the next band. A piece starting at
// or beyond the last step, or leaving [0, 1], yields nothing; band pieces
// of zero length are left out. Appends to out.
void SplitBands(const TPiece& p, const float* S, int32_t n, std::vector<TBandPiece>& out);

// ClassifyLink, then SplitBands of each piece when steps are given (n > 0),
// else each piece whole with band -1.
void LinkPieces(const TLinkState& s, const float* S, int32_t n, std::vector<TBandPiece>& out);

}  // namespace kovra::isolink
