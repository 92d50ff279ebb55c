// Test support of the joined links' turn files: a link whose two ends a chain
// of links also joins (the case where a record of the two joined links
// would hold at two junctions), the turns tried on it, and the layer Join
// writes read back as a network of its own, as a user imports it.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "giswriter/kovra_giswriter.h"
#include "network/kovra_network.h"
#include "network/support/network_writer.h"

namespace kovra::testsupport {

// A turn in source links.
struct TJoinTurn {
  std::vector<int32_t> links;
  float value;
};

// Links of the pair network, in this order: X (A-B, 49 m), the chain G1, G2
// (A-M-B) that ends at both ends of X, dead ends a and n at A, b and n2 at B.
enum TJoinPairLink : int32_t { jpX = 1, jpG1, jpG2, jpA, jpN, jpB, jpN2 };

// X has the attribute word XAttribute (no attribute file when 0).
inline TTestNetworkWriter JoinPairNetwork(int64_t Key = 0, uint16_t XAttribute = 0) {
  const TFloatPoint A{0, 0}, B{49, 0}, M{24.5, -40};
  TTestNetworkWriter w;
  w.Unit = cuM;
  w.Key = Key;
  for (const TFloatPointArray& line : std::vector<TFloatPointArray>{
           {A, B}, {A, M}, {M, B}, {{-100, 0}, A}, {A, {0, 100}}, {B, {149, 0}}, {B, {49, 100}}})
    w.AddLink(line, w.LinkCount() == 0 ? XAttribute : 0);
  return w;
}

// Prohibitions that leave a vehicle arriving on a at A, or on b at B, one
// way onwards to n or n2: round X and G, through the other end.
inline std::vector<TJoinTurn> JoinPairRound() {
  return {{{jpA, jpN}, -1}, {{jpA, jpG1}, -1}, {{jpB, jpN2}, -1}, {{jpB, jpG2}, -1}};
}

struct TJoinPairCase {
  const char* Name;
  std::vector<TJoinTurn> Source;    // besides the round
  std::vector<TJoinTurn> Expected;  // records of the joined turn file besides the round, in source links
  bool Exact;                       // one record of the two joined links says it all
};

inline std::vector<TJoinPairCase> JoinPairCases() {
  return {
      // X -> G prohibited at A only: three joined links name A by the link
      // driven before X (every link at B but G), and for a route that starts
      // on X the prohibition holds where it goes on beyond G at B.
      {"prohibited at A only",
       {{{jpX, jpG1}, -1}},
       {{{jpB, jpX, jpG1}, -1}, {{jpN2, jpX, jpG1}, -1}, {{jpX, jpG1, jpB}, -1}, {{jpX, jpG1, jpN2}, -1}},
       false},
      // Generated costs differ at the two ends.
      {"costs 4.5 at A and 1 at B",
       {{{jpX, jpG1}, 4.5f}, {{jpX, jpG2}, 1}},
       {{{jpB, jpX, jpG1}, 4.5f}, {{jpN2, jpX, jpG1}, 4.5f}, {{jpA, jpX, jpG1}, 1}, {{jpN, jpX, jpG1}, 1}},
       false},
      {"prohibited at both ends", {{{jpX, jpG1}, -1}, {{jpX, jpG2}, -1}}, {{{jpX, jpG1}, -1}}, true},
  };
}

// The layer Join wrote into a table as a network writer: one link per
// record, in record order, with the record's attribute word when the layer
// has the column.
inline TTestNetworkWriter JoinedNetworkWriter(const TGISArray& Layer) {
  TTestNetworkWriter w;
  w.Unit = cuM;
  const bool attributes = Layer.Field.size() > 1;
  for (int32_t r = 0; r < Layer.RecCount; ++r) {
    const TRec& rec = Layer.Rec[size_t(r)];
    EXPECT_EQ(rec.Coord.size(), 1u);
    w.AddLink(rec.Coord[0], attributes ? uint16_t(std::get<int32_t>(rec.Attr[1])) : 0);
  }
  return w;
}

// For every node of the joined network, the source's node at its place.
inline std::vector<int32_t> JoinedSourceNodes(const TNetwork& Source, const TNetwork& Joined) {
  std::map<std::pair<double, double>, int32_t> at;
  for (int32_t n = 1; n <= Source.NodeCount(); ++n) {
    const TFloatPoint p = Source.Node2Coordinate_raw(n);
    at[{p.x, p.y}] = n;
  }
  std::vector<int32_t> source(size_t(Joined.NodeCount()) + 1, 0);
  for (int32_t n = 1; n <= Joined.NodeCount(); ++n) {
    const TFloatPoint p = Joined.Node2Coordinate_raw(n);
    source[size_t(n)] = at.at({p.x, p.y});
  }
  return source;
}

// The place at fraction p of straight source link l, and the same place on
// the joined link of the layer that holds l.
inline std::pair<TLocation, TLocation> JoinedPlace(const TNetwork& Source, const TGISArray& Layer,
                                                   const TIntegerArray& IA, int32_t l, double p) {
  const TFloatPoint f = Source.Node2Coordinate_raw(Source.Link2FromNode(l));
  const TFloatPoint t = Source.Node2Coordinate_raw(Source.Link2ToNode(l));
  const TFloatPoint P{f.x + p * (t.x - f.x), f.y + p * (t.y - f.y)};
  const int32_t g = IA[size_t(l)];
  const TFloatPointArray& line = Layer.Rec[size_t(g) - 1].Coord[0];
  double total = 0, along = -1;
  for (size_t i = 1; i < line.size(); ++i) {
    const TFloatPoint &s = line[i - 1], &e = line[i];
    const double len = std::hypot(e.x - s.x, e.y - s.y);
    const double d = std::hypot(P.x - s.x, P.y - s.y);
    if (along < 0 && std::fabs(d + std::hypot(e.x - P.x, e.y - P.y) - len) < 1e-9) along = total + d;
    total += len;
  }
  EXPECT_GE(along, 0) << "link " << l << " at " << p << " is not on joined link " << g;
  return {TLocation{l, p}, TLocation{g, along / total}};
}

}  // namespace kovra::testsupport
