// Routes on a joined network (the layer and turn file of TNetwork::Join
// imported as a network of its own, as a user does) against routes on the
// network it was joined from: turns between two joined links that meet at
// both of their ends hold each at its own junction, on the pair network of
// the network tests and on random networks with chains beside chains.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "network/kovra_network.h"
#include "network/support/joined_network.h"
#include "network/support/network_writer.h"
#include "routing/kovra_calc.h"
#include "support/temp_dir_test.h"

using namespace kovra;
using namespace kovra::testsupport;

namespace {

class JoinedRouteTest : public TTempDirTest {
protected:
  TNetwork& OpenSource(const TTestNetworkWriter& w) {
    calcSource.reset();
    calcJoined.reset();
    joined.reset();
    const std::string folder = fTemp.File("source") + "/";
    std::filesystem::create_directories(folder);
    w.Write(folder);
    source = std::make_unique<TNetwork>();
    source->SetDirectory(folder);
    source->SetEncryptionKey(w.Key);
    source->Open(w.HasAttributes(), false, false, 0);
    return *source;
  }

  // Joins the source node to node and opens the layer, with the turn file
  // of set 0, as the joined network; calculators by time (the times are the
  // lengths) with turn costs, in plain Dijkstra order, on both.
  TIntegerArray JoinAndOpen(bool attributes) {
    TIntegerArray IA;
    source->Join(fTemp.File("joined"), gfArray, 2, 0, attributes, IA);
    const TTestNetworkWriter w = JoinedNetworkWriter(source->GISarray());
    const std::string folder = fTemp.File("joinednet") + "/";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    w.Write(folder);
    joined = std::make_unique<TNetwork>();
    joined->SetDirectory(folder);
    joined->Open(w.HasAttributes(), false, false, 0);
    joined->TurnImportTxt(0, fTemp.File("joined_0.turn"));
    source->CreateArrayTime(1);
    joined->CreateArrayTime(1);
    calcSource = std::make_unique<TRouteCalc>(*source, true);
    calcJoined = std::make_unique<TRouteCalc>(*joined, true);
    for (TRouteCalc* c : {calcSource.get(), calcJoined.get()}) {
      c->SetFastest(true);
      c->SetAlpha(0);
    }
    return IA;
  }

  // Between every two nodes of the joined network.
  void ExpectSameNodeRoutes(double tolerance) {
    const std::vector<int32_t> at = JoinedSourceNodes(*source, *joined);
    for (int32_t s = 1; s <= joined->NodeCount(); ++s)
      for (int32_t e = 1; e <= joined->NodeCount(); ++e)
        if (s != e) {
          const float want = calcSource->Route(at[size_t(s)], at[size_t(e)]);
          ASSERT_NEAR(calcJoined->Route(s, e), want, tolerance) << "node " << at[size_t(s)] << " to " << at[size_t(e)];
        }
  }

  std::unique_ptr<TNetwork> source, joined;
  std::unique_ptr<TRouteCalc> calcSource, calcJoined;
};

// Every route between the joined network's nodes, and between places on its
// links, costs what it costs on the source network, with the turns of X
// into G at A and B as each case sets them. Without the turns apart, a
// prohibition at A alone made a route of 0.343 km 0.498 km, and one of
// 0.057 km from a place on X to one on G 0.256 km.
TEST_F(JoinedRouteTest, TurnsAtBothEndsOfAJoinedPairHoldEachAtItsJunction) {
  for (const TJoinPairCase& c : JoinPairCases()) {
    SCOPED_TRACE(c.Name);
    TNetwork& net = OpenSource(JoinPairNetwork());
    std::vector<TJoinTurn> turns = JoinPairRound();
    turns.insert(turns.end(), c.Source.begin(), c.Source.end());
    for (const TJoinTurn& t : turns) net.TurnRestriction(0, t.links[0], t.links[1], t.value);
    const TIntegerArray IA = JoinAndOpen(false);
    ExpectSameNodeRoutes(1e-5);
    // Places a tenth from either end of every source link.
    const auto onPair = [&](int32_t l) { return IA[size_t(l)] == IA[jpX] || IA[size_t(l)] == IA[jpG1]; };
    for (int32_t l1 = 1; l1 <= 7; ++l1)
      for (int32_t l2 = 1; l2 <= 7; ++l2)
        for (const double p1 : {0.1, 0.9})
          for (const double p2 : {0.1, 0.9}) {
            const auto [s1, j1] = JoinedPlace(net, net.GISarray(), IA, l1, p1);
            const auto [s2, j2] = JoinedPlace(net, net.GISarray(), IA, l2, p2);
            const float want = calcSource->RouteDyn(s1, s2), got = calcJoined->RouteDyn(j1, j2);
            SCOPED_TRACE("link " + std::to_string(l1) + " at " + std::to_string(p1) + " to link " +
                         std::to_string(l2) + " at " + std::to_string(p2));
            // A route that starts on X or G has driven nothing before them
            // that names the junction: where the two ends differ, it is held
            // to neither turn from X into G until it goes on beyond them, so
            // one that ends on them may come cheaper, never dearer (from X
            // near B into G near B it is the source's 0.009 km).
            if (!c.Exact && onPair(l1) && onPair(l2)) {
              if (want >= 0) {
                EXPECT_GE(got, 0);
                EXPECT_LE(got, want + 1e-5);
              }
            } else {
              EXPECT_NEAR(got, want, 1e-5);
            }
          }
  }
}

// X one-way towards A, X -> G prohibited at A: a route from a place on X
// can only drive to A, where it may not turn into G; the prohibition holds
// for it where it goes on beyond G at B (through b or n2). The search must
// not give up a link it reached first through a movement that a longer
// record forbids later on: G is reached from X first, and only the way
// round n's dead end may go on from G to b or n2.
TEST_F(JoinedRouteTest, AProhibitionAtOneEndHoldsForARouteFromThePairBeyondIt) {
  TNetwork& net = OpenSource(JoinPairNetwork(0, cAttrOnewayToFrom));
  std::vector<TJoinTurn> turns = JoinPairRound();
  turns.push_back({{jpX, jpG1}, -1});
  for (const TJoinTurn& t : turns) net.TurnRestriction(0, t.links[0], t.links[1], t.value);
  const TIntegerArray IA = JoinAndOpen(true);
  for (const double p1 : {0.1, 0.9})
    for (const int32_t l2 : {jpB, jpN2})
      for (const double p2 : {0.1, 0.9}) {
        SCOPED_TRACE("X at " + std::to_string(p1) + " to link " + std::to_string(l2) + " at " + std::to_string(p2));
        const auto [s1, j1] = JoinedPlace(net, net.GISarray(), IA, jpX, p1);
        const auto [s2, j2] = JoinedPlace(net, net.GISarray(), IA, l2, p2);
        const float want = calcSource->RouteDyn(s1, s2);
        ASSERT_GT(want, 0);
        EXPECT_NEAR(calcJoined->RouteDyn(j1, j2), want, 1e-5);
      }
}

// Junctions on a grid, each pair of neighbours joined by a chain of one to
// three links and now and then by a second chain beside it, links digitised
// either way; two-link prohibitions and costs at random at every junction.
// Every route by time between two nodes of the joined network costs what it
// costs on the source network.
TEST_F(JoinedRouteTest, RoutesAsOnTheSourceOnRandomNetworks) {
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(0, 1);
  int32_t apart = 0;  // records that had to name their junction
  for (int32_t run = 0; run < 12; ++run) {
    SCOPED_TRACE(run);
    const int32_t size = 3 + run % 2;
    TTestNetworkWriter w;
    w.Unit = cuM;
    auto chain = [&](TFloatPoint p, TFloatPoint q, double bulge) {
      const int32_t k = 1 + int32_t(rng() % 3);
      TFloatPoint prev = p;
      for (int32_t i = 1; i <= k; ++i) {
        const double t = double(i) / k, s = std::sin(M_PI * t) * bulge;
        // The bulge runs square to the way from p to q.
        const TFloatPoint next =
            i == k ? q : TFloatPoint{p.x + t * (q.x - p.x) - s * (q.y - p.y), p.y + t * (q.y - p.y) + s * (q.x - p.x)};
        if (u(rng) < 0.5) w.AddLink({prev, next});
        else w.AddLink({next, prev});
        prev = next;
      }
    };
    for (int32_t x = 0; x < size; ++x)
      for (int32_t y = 0; y < size; ++y) {
        const TFloatPoint p{x * 200.0, y * 200.0};
        for (const TFloatPoint q : {TFloatPoint{p.x + 200, p.y}, TFloatPoint{p.x, p.y + 200}}) {
          if (q.x >= size * 200.0 || q.y >= size * 200.0) continue;
          chain(p, q, 0.1);
          if (u(rng) < 0.4) chain(p, q, -0.15);
        }
      }
    TNetwork& net = OpenSource(w);
    for (int32_t v = 1; v <= net.NodeCount(); ++v) {
      if (net.Degree(v) < 3) continue;
      for (const int32_t e1 : net.Adjacent(v))
        for (const int32_t e2 : net.Adjacent(v)) {
          if (e1 == e2) continue;
          const double r = u(rng);
          if (r < 0.15) net.TurnRestriction(0, std::abs(e1), std::abs(e2), -1);
          else if (r < 0.45) net.TurnRestriction(0, std::abs(e1), std::abs(e2), float(1 + rng() % 8) / 2);
        }
    }
    JoinAndOpen(false);
    const std::string file = ReadBytes(fTemp.File("joined_0.turn"));
    for (size_t at = file.find("\r\n6 "); at != std::string::npos; at = file.find("\r\n6 ", at + 1)) ++apart;
    ExpectSameNodeRoutes(1e-4);
  }
  // The networks hold such pairs: the test covers the records that name them.
  EXPECT_GT(apart, 100);
}

}  // namespace
