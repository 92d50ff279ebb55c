// The searches run on the search graph's own node numbering (a Hilbert
// curve of the coordinates) and give what they give on the network's
// numbering: every search kind, both modes, distance and time, plain and
// with every filter on, on a generated network and on a network made by
// the import (nodes grouped by degree, as users get them). Costs, routes,
// every label (which carries ties and predecessors), the settled counts and
// the answers of the nearest searches are hashed per search kind and must be
// equal on both numberings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/kovra_integerlist.h"
#include "import/kovra_import.h"
#include "network/kovra_locationlist.h"
#include "network/kovra_network.h"
#include "routing/kovra_calc.h"
#include "routing/support/netgen.h"
#include "routing/support/search_case.h"
#include "routing/support/search_digest.h"
#include "support/gdal_readback.h"
#include "support/test_files.h"

using namespace kovra;
using namespace kovra::testsupport;

namespace {

// The places the searches start from and go to, fixed by the network.
struct TQueries {
  std::vector<int32_t> Sources;
  TIntegerList Targets;
  std::vector<std::pair<int32_t, int32_t>> Pairs;
  std::vector<TLocation> Origins;
  TLocationList TargetLocs;

  explicit TQueries(const TNetwork& nw) {
    uint64_t r = 99;
    auto next = [&r](int32_t n) {
      r = r * 6364136223846793005ull + 1442695040888963407ull;
      return int32_t((r >> 33) % uint64_t(n)) + 1;
    };
    // Links of length 0 are no places.
    auto link = [&] {
      for (;;) {
        const int32_t L = next(nw.LinkCount());
        if (nw.Lengths()[size_t(L)] > 0) return L;
      }
    };
    for (int32_t i = 0; i < 3; ++i) Sources.push_back(next(nw.NodeCount()));
    for (int32_t i = 0; i < 8; ++i) Targets.Add(next(nw.NodeCount()));
    for (int32_t i = 0; i < 8; ++i) Pairs.emplace_back(next(nw.NodeCount()), next(nw.NodeCount()));
    const double ps[] = {0.0, 1.0, 0.5, 0.3};
    for (const double p : ps) Origins.push_back({link(), p});
    for (int32_t i = 0; i < 6; ++i) TargetLocs.Add2(link(), double(next(999)) / 1000.0);
  }
};

// One search kind: runs on c and hashes what it leaves.
struct TKind {
  const char* name;
  bool turnOnly;
  std::function<void(TRouteCalc&, const TQueries&, TDigest&)> run;
};

void Reached(TDigest& h, const TCalc& c) {
  HashLabels(h, c);
  const TNetwork& nw = c.Network();
  for (int32_t n = 1; n <= nw.NodeCount(); n += 7) h.Float(c.NodeCost(n));
}

void HashMatrix(TDigest& h, const TMatrix& m) {
  for (const auto& row : m)
    for (const float v : row) h.Float(v);
}

// The first n target nodes into NL and the first m target locations into LL.
void FirstTargets(const TQueries& q, int32_t n, TIntegerList& NL, int32_t m, TLocationList& LL) {
  for (int32_t i = 0; i < n; ++i) NL.Add(q.Targets.GetItem(i));
  for (int32_t i = 0; i < m; ++i) LL.Add1(q.TargetLocs.GetItem(i).loc);
}

const std::vector<TKind>& Kinds() {
  static const std::vector<TKind> kinds = {
      {"IsoCost", false,
       [](TRouteCalc& c, const TQueries& q, TDigest& h) {
         for (const int32_t s : q.Sources) {
           c.SetMaxCost(0);
           c.IsoCost(s);
           Reached(h, c);
           for (int32_t i = 0; i < q.Targets.Count(); ++i) HashRoute(h, c.RouteFind(q.Targets.GetItem(i)));
           for (int32_t L = 1; L <= c.Network().LinkCount(); L += 5) h.Float(c.LinkCost(L));
         }
       }},
      {"IsoCostBounded", false,
       [](TRouteCalc& c, const TQueries& q, TDigest& h) {
         for (const int32_t s : q.Sources) {
           c.SetMaxCost(0);
           c.IsoCost(s);
           const float t = c.NodeCost(q.Targets.GetItem(0));
           c.SetMaxCost(t < 1e37f ? t : 500.0f);
           c.IsoCost(s);
           Reached(h, c);
           c.SetMaxCost(0);
         }
       }},
      {"IsoCostList", false,
       [](TRouteCalc& c, const TQueries& q, TDigest& h) {
         for (const int32_t s : q.Sources) {
           c.IsoCostList(s, q.Targets);
           Reached(h, c);
         }
       }},
      {"IsoCostListN", false,
       [](TRouteCalc& c, const TQueries& q, TDigest& h) {
         for (const int32_t s : q.Sources) {
           TIntegerList IL;
           c.IsoCostListN(s, q.Targets, IL, 3);
           Reached(h, c);
           for (int32_t i = 0; i < IL.Count(); ++i) h.Int(IL.GetItem(i));
         }
       }},
      {"Nearest", false,
       [](TRouteCalc& c, const TQueries& q, TDigest& h) {
         for (const int32_t s : q.Sources) {
           h.Int(c.Nearest(s, q.Targets));
           Reached(h, c);
         }
       }},
      {"NearestOpen", false,
       [](TRouteCalc& c, const TQueries& q, TDigest& h) {
         for (const int32_t s : q.Sources) {
           int32_t node = -1, link = -1;
           float cost = -1;
           c.NearestOpen(s, node, link, cost);
           h.Int(node), h.Int(link), h.Float(cost);
           HashLabels(h, c);
         }
       }},
      {"IsoCostDyn", false,
       [](TRouteCalc& c, const TQueries& q, TDigest& h) {
         for (const TLocation& s : q.Origins) {
           c.IsoCostDyn(s);
           Reached(h, c);
           for (int32_t i = 0; i < q.TargetLocs.Count(); ++i) {
             TRoute r;
             h.Float(c.RouteFindDyn(q.TargetLocs.GetItem(i).loc, r));
             HashRoute(h, r);
             h.Float(c.LinkCostDyn(q.TargetLocs.GetItem(i).loc));
           }
         }
       }},
      {"IsoCostListDyn", false,
       [](TRouteCalc& c, const TQueries& q, TDigest& h) {
         for (const TLocation& s : q.Origins) {
           c.IsoCostListDyn(s, q.TargetLocs);
           Reached(h, c);
         }
       }},
      {"IsoCostListNDyn", false,
       [](TRouteCalc& c, const TQueries& q, TDigest& h) {
         for (const TLocation& s : q.Origins) {
           TIntegerList IL;
           c.IsoCostListNDyn(s, q.TargetLocs, IL, 2);
           Reached(h, c);
           for (int32_t i = 0; i < IL.Count(); ++i) h.Int(IL.GetItem(i));
         }
       }},
      {"NearestDyn", false,
       [](TRouteCalc& c, const TQueries& q, TDigest& h) {
         for (const TLocation& s : q.Origins) {
           h.Int(c.NearestDyn(s, q.TargetLocs));
           Reached(h, c);
         }
       }},
      {"NearestOpenDyn", false,
       [](TRouteCalc& c, const TQueries& q, TDigest& h) {
         for (const TLocation& s : q.Origins) {
           int32_t node = -1, link = -1;
           float cost = -1;
           c.NearestOpenDyn(s, node, link, cost);
           h.Int(node), h.Int(link), h.Float(cost);
         }
       }},
      {"IsoCostDynApproach", true,
       [](TRouteCalc& c, const TQueries& q, TDigest& h) {
         for (const TLocation& s : q.Origins)
           for (const TApproach a : {apForward, apReverse}) {
             c.IsoCostDynApproach(s, a);
             Reached(h, c);
             c.IsoCostListDynApproach(s, q.TargetLocs, a);
             Reached(h, c);
             TRoute r;
             h.Float(c.RouteFindDynApproach(q.TargetLocs.GetItem(0).loc, a, r));
             HashRoute(h, r);
           }
       }},
      {"Route", false,
       [](TRouteCalc& c, const TQueries& q, TDigest& h) {
         for (const float alpha : {0.0f, 1.0f}) {
           c.SetAlpha(alpha);
           for (const auto& [a, b] : q.Pairs) {
             const float cost = c.Route(a, b);
             h.Float(cost);
             h.Int(c.LastSettled());
             h.Int(c.LastPushed());
             HashLabels(h, c);
             if (cost > 0) HashRoute(h, c.RouteFind(b));
           }
         }
       }},
      {"RouteDyn", false,
       [](TRouteCalc& c, const TQueries& q, TDigest& h) {
         for (const float alpha : {0.0f, 1.0f})
           for (const bool dup : {false, true}) {
             c.SetAlpha(alpha);
             c.SetDuplicateLinks(dup);
             for (const TLocation& a : q.Origins)
               for (int32_t i = 0; i < q.TargetLocs.Count(); i += 2) {
                 TRoute r;
                 h.Float(c.RouteDynEx(a, q.TargetLocs.GetItem(i).loc, r));
                 h.Int(c.LastSettled());
                 h.Int(c.LastPushed());
                 HashLabels(h, c);
                 HashRoute(h, r);
                 for (const int32_t n : r.nodes) h.Int(n);
               }
           }
       }},
      {"RouteDynApproach", false,
       [](TRouteCalc& c, const TQueries& q, TDigest& h) {
         c.SetAlpha(1);
         for (const TApproach a1 : {apIgnore, apForward, apReverse})
           for (const TApproach a2 : {apIgnore, apForward, apReverse})
             for (size_t i = 0; i < q.Origins.size(); ++i) {
               TRoute r;
               h.Float(c.RouteDynApproachEx(q.Origins[i], q.TargetLocs.GetItem(int32_t(i)).loc, a1, a2, r));
               h.Int(c.LastSettled());
               HashLabels(h, c);
               HashRoute(h, r);
             }
       }},
      {"Matrices", false,
       [](TRouteCalc& c, const TQueries& q, TDigest& h) {
         TIntegerList NL;
         TLocationList LL;
         FirstTargets(q, 5, NL, 5, LL);
         auto hash = [&h](const TMatrix& m) { HashMatrix(h, m); };
         for (const double buffer : {0.0, 0.3}) {
           c.SetMatrixBuffer(buffer);
           hash(c.RMatrix(NL, false, false));
           HashLabels(h, c);
           hash(c.RMatrixDyn(LL, false, false));
           HashLabels(h, c);
         }
         c.SetMatrixBuffer(0);
       }},
      // The tree matrices on two worker clones and on the caller's thread,
      // and the settled record of trees (network numbers, in settling order).
      {"TreeMatricesAndSettledRecord", false,
       [](TRouteCalc& c, const TQueries& q, TDigest& h) {
         TIntegerList NL;
         TLocationList LL;
         FirstTargets(q, 5, NL, 4, LL);
         auto hash = [&h](const TMatrix& m) { HashMatrix(h, m); };
         for (const int32_t threads : {1, 2}) {
           c.SetThreads(threads);
           hash(c.Matrix(NL, false, false));
           hash(c.MatrixDyn(LL, false, true));
         }
         c.SetThreads(1);
         c.SetRecordSettled(true);
         auto record = [&] {
           for (const int32_t v : c.SettledRecord()) h.Int(v);
           h.Int(int32_t(c.SettledRecord().size()));
         };
         c.SetMaxCost(0);
         c.IsoCost(q.Sources[0]);
         record();
         c.IsoCostDyn(q.Origins[2]);
         record();
         c.SetRecordSettled(false);
       }},
  };
  return kinds;
}

// The settings a battery runs under: plain, or every filter on (skip links
// and nodes, vehicle limits, no-drive-through, the road hierarchy with
// levels that change across the network, smart initialisation).
struct TSetting {
  bool turn;
  TRouteCriteria rc;
  bool filters;
};

std::string DescribeSetting(const TSetting& s) {
  return std::string(s.turn ? "turn" : "node") + (s.rc == rcDist ? " distance" : " time") +
         (s.filters ? " with every filter" : "");
}

class TBattery {
public:
  explicit TBattery(TNetwork& nw) : fNW(nw), fQueries(nw) {
    fSkipLinks = std::make_unique<TBitArray>(int64_t(nw.LinkCount()) + 1);
    for (int32_t L = 5; L <= nw.LinkCount(); L += 23) fSkipLinks->SetBit2(L, true);
    fSkipNodes = std::make_unique<TBitArray>(int64_t(nw.NodeCount()) + 1);
    for (int32_t n = 11; n <= nw.NodeCount(); n += 37) fSkipNodes->SetBit2(n, true);
    // The queries' own places stay open.
    for (const auto& [a, b] : fQueries.Pairs) fSkipNodes->SetBit2(a, false), fSkipNodes->SetBit2(b, false);
  }

  // One digest per search kind under s.
  std::vector<uint64_t> Run(const TSetting& s) {
    std::vector<uint64_t> out;
    for (const TKind& k : Kinds()) {
      TDigest h;
      if (!k.turnOnly || s.turn) {
        TRouteCalc c(fNW, s.turn);
        TSearchCase t;
        t.rc = s.rc;
        t.skipLinks = t.limits = t.noDriveThrough = s.filters;
        ApplySearchCase(c, t, s.turn, fSkipLinks.get());
        if (s.filters) {
          c.SetSkipNodeList(fSkipNodes.get());
          c.SetHierarchy(true);
          const TFloatRect& m = fNW.MBR();
          const double span = fNW.DistanceBetweenPoints(TFloatPoint{m.xmin, m.ymin}, TFloatPoint{m.xmax, m.ymax});
          c.SetHierarchyLevel(span * 0.6, span * 0.4, span * 0.2, span * 0.1);
          c.SetSmartInit(true);
        }
        k.run(c, fQueries, h);
      }
      out.push_back(h.Value());
    }
    return out;
  }

private:
  TNetwork& fNW;
  TQueries fQueries;
  std::unique_ptr<TBitArray> fSkipLinks, fSkipNodes;
};

// Every kind under every setting, on the network's numbering and on the
// graph's; the graph's numbering must differ from the network's on most
// nodes, or the comparison would prove nothing.
void ExpectSameOnBothNumberings(TNetwork& nw) {
  nw.SetSearchGraphIdentityForTest(false);
  int32_t moved = 0;
  for (int32_t n = 1; n <= nw.NodeCount(); ++n) moved += nw.SearchGraph().GraphNode(n) != n;
  EXPECT_GT(moved, nw.NodeCount() / 2);
  TBattery battery(nw);
  for (const bool turn : {false, true})
    for (const TRouteCriteria rc : {rcDist, rcTime})
      for (const bool filters : {false, true}) {
        const TSetting s{turn, rc, filters};
        SCOPED_TRACE(DescribeSetting(s));
        nw.SetSearchGraphIdentityForTest(true);
        ASSERT_EQ(nw.SearchGraph().GraphNode(nw.NodeCount()), nw.NodeCount());
        const std::vector<uint64_t> own = battery.Run(s);
        nw.SetSearchGraphIdentityForTest(false);
        const std::vector<uint64_t> graph = battery.Run(s);
        for (size_t k = 0; k < own.size(); ++k) EXPECT_EQ(graph[k], own[k]) << Kinds()[k].name;
      }
}

// The mean gap between the numbers of a link's two ends, over the links:
// what decides whether the labels of neighbours share cache lines.
double MeanGap(const TNetwork& nw, bool graph) {
  const TSearchGraph& g = nw.SearchGraph();
  double sum = 0;
  int64_t n = 0;
  for (int32_t L = 1; L <= nw.LinkCount(); ++L) {
    if (nw.Lengths()[size_t(L)] == 0) continue;
    int32_t a = nw.Fromnodes()[size_t(L)], b = nw.Tonodes()[size_t(L)];
    if (graph) a = g.GraphNode(a), b = g.GraphNode(b);
    sum += std::abs(double(a) - double(b));
    ++n;
  }
  return sum / double(n);
}

TEST(SearchRenumbering, GeneratedNetwork) {
  TNetGenOptions o;
  o.Seed = 31;
  o.Nodes = 700;
  o.Restrictions2 = 60;
  o.Restrictions3 = 20;
  o.Areas = 2;
  TGeneratedNetwork g(o);
  ExpectSameOnBothNumberings(g.NW);
}

TEST(SearchRenumbering, ImportedNetwork) {
  TTempDir in("kovra_renumber_in"), out("kovra_renumber_out");
  const std::string shp = in.File("roads.shp");
  const std::string cmd = "python3 '" + std::string(KOVRA_TEST_SOURCE_DIR) + "/../scripts/make-network-input' 1500 '" +
                          shp + "' 2>&1";
  std::string log;
  ASSERT_EQ(RunCommand(cmd, &log), 0) << cmd << "\n" << log;
  TImport imp;
  imp.SetDirectory(out.Path.string() + "/");
  imp.Add(shp);
  imp.Execute();
  TNetwork nw;
  nw.SetDirectory(out.Path.string() + "/");
  nw.Open(false, false, true, 0);  // the import writes no attribute file: all words 0
  nw.CreateArrayTime(1);
  // One-way links both ways and closed ones, so that the sides matter.
  for (int32_t L = 3; L <= nw.LinkCount(); L += 9) nw.OneWaySet(L, L % 2 == 0 ? cAttrOnewayFromTo : cAttrOnewayToFrom);
  for (int32_t L = 7; L <= nw.LinkCount(); L += 61) nw.OneWaySet(L, cAttrOneway);
  ExpectSameOnBothNumberings(nw);
  // The import groups nodes by degree, so a link's ends lie far apart in its
  // numbering; the graph's numbering brings them together.
  nw.SetSearchGraphIdentityForTest(false);
  EXPECT_LT(MeanGap(nw, true) * 4, MeanGap(nw, false));
}

}  // namespace
