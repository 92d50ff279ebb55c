// Curb matrices: the four approach-side matrices by hand on the matrix
// network, the isochrone form against the route form on a generated turn-
// mode network with one-way links and turn restrictions, threads 1 and 4
// bit for bit, the single-thread cancel, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "network/kovra_network.h"
#include "routing/kovra_calc.h"
#include "routing/matrix_fixture.h"
#include "routing/support/determinism.h"
#include "routing/support/netgen.h"
#include "routing/support/netgen_test.h"
#include "support/test_raises.h"

using namespace kovra;
using namespace kovra::testsupport;

namespace {

constexpr float Inf = cInfinity;

// A location list made in place.
struct CurbLocations {
  CurbLocations(std::initializer_list<TLocation> ls) {
    for (const TLocation& l : ls) L.Add1(l);
  }
  operator const TLocationList&() const { return L; }
  TLocationList L;
};

TBatchBytes CurbBytes(const TCurbMatrix& M) {
  TBatchBytes b;
  for (const TMatrix& m : M) {
    const TBatchBytes one = Bytes(m);
    b.insert(b.end(), one.begin(), one.end());
  }
  return b;
}

// --- The matrix network ------------------------------------------------------
//
// A -1- B -2- C -3- D -8-> E (one-way into the dead end E) and D -9- F
// (closed): links 1 to 3 form a dead-end tree hanging off D, so a car may
// turn at A, B, C and D; at E it is stuck.

class CurbTest : public MatrixFixture {};

TEST_F(CurbTest, FourMatricesByHand) {
  // 0 and 3 the same place (x 1.5), 1 and 2 on one link (x 2.5 and 2.25),
  // 4 on the one-way link into E.
  const CurbLocations LL({{2, 0.5}, {3, 0.5}, {3, 0.25}, {2, 0.5}, {8, 0.5}});
  // Left forward, reached forward: 1 -> 0 drives to D, turns, back to B,
  // turns, on to x 1.5 (0.5 + 1 + 1 + 0.5).
  const TMatrix ff{{0, 1, 0.75f, 0, 2}, {3, 0, 1.75f, 3, 1}, {3.25f, 0.25f, 0, 3.25f, 1.25f}, {0, 1, 0.75f, 0, 2},
                   {Inf, Inf, Inf, Inf, 0}};
  // Reached backward: 0 -> 3, the same place, turns at C (0.5 + 0.5).
  const TMatrix fr{{0, 2, 2.25f, 1, Inf}, {2, 0, 1.25f, 2, Inf}, {2.25f, 1.25f, 0, 2.25f, Inf}, {1, 2, 2.25f, 0, Inf},
                   {Inf, Inf, Inf, Inf, 0}};
  const TMatrix rf{{0, 2, 1.75f, 1, 3}, {2, 0, 0.75f, 2, 2}, {1.75f, 0.75f, 0, 1.75f, 1.75f},
                   {1, 2, 1.75f, 0, 3}, {Inf, Inf, Inf, Inf, 0}};
  const TMatrix rr{{0, 3, 3.25f, 0, Inf}, {1, 0, 0.25f, 1, Inf}, {0.75f, 1.75f, 0, 0.75f, Inf}, {0, 3, 3.25f, 0, Inf},
                   {Inf, Inf, Inf, Inf, 0}};
  const TCurbMatrix want{ff, fr, rf, rr};
  for (const int32_t threads : {1, 3}) {
    SCOPED_TRACE("Threads " + std::to_string(threads));
    TRouteCalc c(nw, true);
    c.SetThreads(threads);
    const TCurbMatrix iso = c.MatrixDynCurbIsochrone(LL, false);
    EXPECT_EQ(iso, want);
    EXPECT_EQ(c.MatrixDynCurbRoute(LL, false), want);
    // extra: a last row and column of 0 in each matrix, the rest unchanged.
    const TCurbMatrix wide = c.MatrixDynCurbIsochrone(LL, true);
    ASSERT_EQ(wide.size(), 4u);
    for (size_t m = 0; m < 4; ++m) {
      ASSERT_EQ(wide[m].size(), 6u);
      for (size_t i = 0; i < 6; ++i) {
        ASSERT_EQ(wide[m][i].size(), 6u);
        for (size_t j = 0; j < 6; ++j)
          EXPECT_EQ(wide[m][i][j], i == 5 || j == 5 ? 0.0f : want[m][i][j]) << m << " " << i << " " << j;
      }
    }
    EXPECT_EQ(c.MatrixDynCurbRoute(LL, true), wide);
  }
  // The route form in node mode.
  TRouteCalc n(nw, false);
  EXPECT_EQ(n.MatrixDynCurbRoute(LL, false), want);
}

// On one thread a cancel ends the run after the item whose progress set it:
// the later rows stay 0 and the call returns normally; pooled runs read no
// cancel flag.
TEST_F(CurbTest, CancelOnOneThread) {
  const CurbLocations LL({{1, 0.5}, {2, 0.5}, {3, 0.5}, {2, 0.25}, {1, 0.75}});
  TRouteCalc full(nw, true);
  const TCurbMatrix all = full.MatrixDynCurbIsochrone(LL, false);
  TRouteCalc c(nw, true);
  std::vector<int32_t> seen;
  // 10 items: item k reports 10 k percent.
  c.SetOnProgress([&](TObject*, int32_t p, bool& cancel) {
    seen.push_back(p);
    if (p == 30) cancel = true;
  });
  const TCurbMatrix cut = c.MatrixDynCurbIsochrone(LL, false);
  EXPECT_TRUE(c.Cancelled());
  EXPECT_EQ(seen, (std::vector<int32_t>{0, 10, 20, 30, 0}));
  const TCostArray zeros(5, 0.0f);
  for (size_t m = 0; m < 4; ++m)
    for (size_t o = 0; o < 5; ++o) {
      // Items 0 .. 3 are origins 0 .. 3 left forward (matrices 0 and 1).
      const bool done = m < 2 && o <= 3;
      EXPECT_EQ(cut[m][o], done ? all[m][o] : zeros) << m << " " << o;
      EXPECT_NE(all[m][o], zeros) << m << " " << o;
    }
  c.SetThreads(4);
  EXPECT_EQ(c.MatrixDynCurbIsochrone(LL, false), all);
}

TEST_F(CurbTest, Refusals) {
  const CurbLocations one({{1, 0.5}});
  const TLocationList none;
  const CurbLocations bad({{1, 0.5}, {nw.LinkCount() + 1, 0.5}});
  const std::string badMessage = MessageOf([&] { nw.CheckLocationList(bad); });
  ASSERT_NE(badMessage, "");
  TRouteCalc node(nw, false), turn(nw, true);
  // Node mode: after the network's precondition, before the list.
  EXPECT_EQ(MessageOf([&] { node.MatrixDynCurbIsochrone(none, false); }), "Only possible in turnmode");
  EXPECT_EQ(MessageOf([&] { node.MatrixDynCurbIsochrone(bad, false); }), "Only possible in turnmode");
  EXPECT_EQ(MessageOf([&] { node.MatrixDynCurbRoute(none, false); }), "Locationlist is empty");
  for (const int32_t threads : {1, 4}) {
    turn.SetThreads(threads);
    EXPECT_EQ(MessageOf([&] { turn.MatrixDynCurbIsochrone(none, false); }), "Locationlist is empty");
    EXPECT_EQ(MessageOf([&] { turn.MatrixDynCurbIsochrone(bad, true); }), badMessage);
  }
  EXPECT_EQ(MessageOf([&] { turn.MatrixDynCurbRoute(bad, false); }), badMessage);
  // One location: the diagonal alone.
  EXPECT_EQ(turn.MatrixDynCurbIsochrone(one, false), (TCurbMatrix(4, TMatrix{{0}})));
  EXPECT_EQ(node.MatrixDynCurbRoute(one, true), (TCurbMatrix(4, TMatrix{{0, 0}, {0, 0}})));

  nw.Close();
  for (TRouteCalc* c : {&node, &turn}) {
    EXPECT_EQ(MessageOf([&] { c->MatrixDynCurbIsochrone(one, false); }), "Network is not open");
    EXPECT_EQ(MessageOf([&] { c->MatrixDynCurbRoute(one, false); }), "Network is not open");
  }

  TTestNetworkWriter w;
  w.Unit = cuKm;
  w.AddLink({{0, 0}, {1, 0}});
  w.AddLink({{1, 0}, {2, 1}, {2, 0}, {1, 0}});
  std::filesystem::create_directory(dir / "loop");
  w.Write((dir / "loop").string() + "/");
  TNetwork loop;
  loop.SetDirectory((dir / "loop").string() + "/");
  loop.Open(false, false, false, 0);
  for (const bool turnmode : {false, true}) {
    TRouteCalc c(loop, turnmode);
    EXPECT_EQ(MessageOf([&] { c.MatrixDynCurbIsochrone(one, false); }), "Loop links are not allowed in the network");
    EXPECT_EQ(MessageOf([&] { c.MatrixDynCurbRoute(one, false); }), "Loop links are not allowed in the network");
  }
}

// --- A generated network -----------------------------------------------------

class CurbGenTest : public TGenNetworkTest {
protected:
  void SetUp() override {
    TNetGenOptions o;
    o.Seed = 145;
    o.Nodes = 400;
    o.OneWay = 0.25;
    o.Restrictions2 = 80;
    o.Restrictions3 = 20;
    Generate(o);
    uint64_t x = 31;
    auto next = [&x] {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      return x >> 33;
    };
    for (int32_t i = 0; i < 10; ++i)
      LL.Add2(1 + int32_t(next() % uint64_t(nw.LinkCount())), double(next() % 1001) / 1000);
    // Two more on the links of the first two, and the third listed twice.
    LL.Add2(LL.GetItem(0).loc.link, 1 - LL.GetItem(0).loc.percent);
    LL.Add2(LL.GetItem(1).loc.link, LL.GetItem(1).loc.percent / 2);
    LL.Add1(LL.GetItem(2).loc);
  }
  TLocationList LL;
};

bool NearCurbCost(float ours, float theirs) {
  if (!(theirs < cInfinity)) return ours == theirs;
  return std::fabs(double(ours) - double(theirs)) <= 1e-5 * std::max(1.0, std::fabs(double(theirs)));
}

// Every cell read from a tree equals the point-to-point search's, under the
// distance and the time criterion with turn costs.
TEST_F(CurbGenTest, IsochroneEqualsRouteForm) {
  for (const bool fastest : {false, true}) {
    SCOPED_TRACE(fastest ? "time with turn costs" : "distance");
    TRouteCalc c(nw, true);
    if (fastest) c.SetFastest(true);
    const TCurbMatrix iso = c.MatrixDynCurbIsochrone(LL, false);
    const TCurbMatrix route = c.MatrixDynCurbRoute(LL, false);
    int32_t reached = 0, unreached = 0;
    for (size_t m = 0; m < 4; ++m)
      for (size_t i = 0; i < iso[m].size(); ++i)
        for (size_t j = 0; j < iso[m].size(); ++j) {
          ASSERT_TRUE(NearCurbCost(iso[m][i][j], route[m][i][j]))
              << "matrix " << m << ", " << i << " -> " << j << ": " << iso[m][i][j] << " against "
              << route[m][i][j];
          reached += i != j && iso[m][i][j] < Inf;
          unreached += iso[m][i][j] == Inf;
        }
    EXPECT_GT(reached, 200);
    EXPECT_GT(unreached, 0);
  }
}

// Threads 1 and 4 give the same bytes, also with MaxCost, Alpha and the
// hierarchy set, and with a time lowered just before the call (the A*
// factor of the same-link searches is then stale).
TEST_F(CurbGenTest, ThreadsAgreeBitForBit) {
  TRouteCalc c(nw, true);
  c.SetFastest(false);
  auto batch = [&](TCalc& x) { return CurbBytes(static_cast<TRouteCalc&>(x).MatrixDynCurbIsochrone(LL, true)); };
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
  const int32_t repeats = 1;
#else
  const int32_t repeats = 3;
#endif
  EXPECT_EQ(ThreadsDiffer(c, batch, {4}, repeats), "");
  c.SetMaxCost(2);
  c.SetAlpha(0.7f);
  c.SetHierarchy(true);
  c.SetHierarchyLevel(5, 2, 1, 0.5);
  EXPECT_EQ(ThreadsDiffer(c, batch, {4}, repeats), "");
  for (int32_t L = 1; L <= nw.LinkCount(); L += 7) nw.SetTime_raw(0, L, nw.Times()[0][size_t(L)] / 3);
  ASSERT_TRUE(nw.TimeAlphaUpdateNeeded());
  EXPECT_EQ(ThreadsDiffer(c, batch, {4}, repeats), "");
}

}  // namespace
