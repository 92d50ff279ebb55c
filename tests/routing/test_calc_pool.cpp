// The worker pool: pooled matrices equal single-thread ones bit for bit, the
// clones carry every setting, a failing item reaches the caller after every
// worker has ended, the batch runner's contract (items once each, early end,
// TRouteCalc clones), and the settled record of the trees.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "network/kovra_network.h"
#include "routing/kovra_calc.h"
#include "routing/support/determinism.h"
#include "routing/support/netgen.h"
#include "routing/support/netgen_test.h"
#include "routing/support/search_case.h"
#include "support/test_raises.h"

using namespace kovra;
using namespace kovra::testsupport;

namespace {

// Opens the batch runner to the tests.
class TBatchCalc : public TRouteCalc {
public:
  using TRouteCalc::TRouteCalc;
  using TCalc::RunBatch;
  using TCalc::TC2;
  using TRouteCalc::RunRouteBatch;
};

// Runs of each pooled batch at each thread count. The sanitizer builds,
// there to find races and memory faults rather than rare orders, make every
// thread and clone costly: they run two.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr int32_t cRepeats = 2;
#else
constexpr int32_t cRepeats = 20;
#endif

uint64_t Next(uint64_t& x) {
  x = x * 6364136223846793005ull + 1442695040888963407ull;
  return x >> 33;
}

class PoolTest : public TGenNetworkTest {
protected:
  void SetUp() override {
    TNetGenOptions o;
    o.Seed = 58;
    o.Nodes = 300;
    o.Restrictions2 = 60;
    o.Restrictions3 = 20;
    o.Areas = 2;
    o.TimeColumns = 2;
    o.CostColumns = 2;
    Generate(o);
    skip = EveryNth(nw.LinkCount(), 5, 17);
    uint64_t x = 7;
    auto node = [&] { return 1 + int32_t(Next(x) % uint64_t(nw.NodeCount())); };
    auto loc = [&] {
      const int32_t L = 1 + int32_t(Next(x) % uint64_t(nw.LinkCount()));
      return TLocation{L, double(Next(x) % 1001) / 1000};
    };
    for (int32_t i = 0; i < 4; ++i) NL1.Add(node());
    NL1.Add(NL1.GetItem(2));  // a node listed twice
    for (int32_t i = 0; i < 6; ++i) NL2.Add(node());
    for (int32_t i = 0; i < 4; ++i) LL1.Add1(loc());
    LL1.Add1(LL1.GetItem(1).loc);
    for (int32_t i = 0; i < 5; ++i) LL2.Add1(loc());
    LL2.Add1(LL1.GetItem(0).loc);  // an origin's own place
  }

  // The settings of one row of the determinism table.
  struct TConfig {
    const char* name;
    TSearchCase search;
    int32_t column;  // time or cost column chosen (0 or 1)
    bool smartInit, window, maxCostExt, hierarchy;
  };
  void Apply(TRouteCalc& c, const TConfig& k) {
    if (k.search.rc == rcTime) c.SetTime(k.column);
    if (k.search.rc == rcCost) c.SetCost(k.column);
    ApplySearchCase(c, k.search, c.Turnmode(), skip.get());
    c.SetSmartInit(k.smartInit);
    if (k.window) c.SetMatrixBuffer(0.3);
    if (k.maxCostExt) c.SetMaxCostExt(0.05f);
    if (k.hierarchy) {
      c.SetHierarchy(true);
      c.SetHierarchyLevel(5, 2, 1, 0.5);
    }
  }

  std::unique_ptr<TBitArray> skip;
  TIntegerList NL1, NL2;
  TLocationList LL1, LL2;
};

// Every tree-based matrix, pooled at 2, 4 and 7 threads (cRepeats runs each),
// equals the single-thread one bit for bit, in node and turn mode, under
// settings that reach every part of the clone.
TEST_F(PoolTest, PooledMatricesEqualSingleThreadBitForBit) {
  // Two rows per mode; between them every setting a clone must carry.
  const TConfig configs[] = {
      {"time column 1, speeds, skip links, no-drive-through, smart init, window, MaxCostExt",
       {.rc = rcTime, .speeds = true, .skipLinks = true, .noDriveThrough = true}, 1, true, true, true, false},
      {"cost column 1, limits, ignore one-way, route calculator with hierarchy",
       {.rc = rcCost, .limits = true, .ignoreOneway = true}, 1, false, false, false, true},
  };
  const std::vector<int32_t> counts{2, 4, 7};
  for (const bool turnmode : {false, true}) {
    for (const TConfig& k : configs) {
      SCOPED_TRACE(std::string(turnmode ? "turn mode, " : "node mode, ") + k.name);
      TRouteCalc c(nw, turnmode);
      Apply(c, k);
      auto differ = [&](const std::function<TBatchBytes(TCalc&)>& batch) {
        return ThreadsDiffer(c, batch, counts, cRepeats);
      };
      EXPECT_EQ(differ([&](TCalc& x) { return Bytes(x.Matrix(NL1, false, false)); }), "") << "Matrix";
      EXPECT_EQ(differ([&](TCalc& x) { return Bytes(x.Matrix2(NL1, NL2)); }), "") << "Matrix2";
      EXPECT_EQ(differ([&](TCalc& x) { return Bytes(x.MatrixDyn(LL1, true, false)); }), "") << "MatrixDyn";
      EXPECT_EQ(differ([&](TCalc& x) { return Bytes(x.MatrixDyn2(LL1, LL2)); }), "") << "MatrixDyn2";
      // The table is not vacuous: some cells are reached, some not.
      const TMatrix M = c.Matrix2(NL1, NL2);
      int32_t reached = 0;
      for (const auto& row : M)
        for (const float v : row) reached += v > 0 && v < cInfinity;
      EXPECT_GT(reached, 0);
    }
  }
}

// A clone takes every setting of its parent (Threads 1), the largest-link
// cost, the window, the skip lists, Alpha and DuplicateLinks; it has no
// progress handler and is not cancelled.
TEST_F(PoolTest, ClonesCarryEverySetting) {
  for (const bool turnmode : {false, true}) {
    SCOPED_TRACE(turnmode ? "turn mode" : "node mode");
    TRouteCalc c(nw, turnmode);
    auto window = EveryNth(nw.NodeCount(), 1, 2);
    auto skipNodes = EveryNth(nw.NodeCount(), 4, 31);
    c.SetDecimalsDist(3);
    c.SetDecimalsTime(2);
    c.SetMIPen(TMIPen{3, 5, 255});
    c.SetStarttime(600);
    c.SetUTurnAllowed(true);
    c.SetTime(1);
    c.SetCost(1);
    c.SetDistanceUnit(duMiles);
    c.SetIsopolyRandomnization(true);
    c.SetMatrixBuffer(2.5);
    c.SetSmoothing(2, 4, 5);
    c.SetNoDriveThrough(true);
    c.SetTimeFormatAsString(true);
    c.SetMaxSpeed(70);
    c.SetRelativeSpeed(0.9);
    c.SetThreads(6);
    c.SetMaxCost(12);
    c.SetMaxCostExt(0.4f);
    c.SetHierarchyLevel(9, 7, 5, 3);
    c.SetHierarchy(true);
    c.SetIgnoreOneway(true);
    c.SetSmartInit(true);
    c.SetSkipCulDeSacOptimization(true);
    c.SetLimit(1, 45);
    c.SetLimit(2, 0x10);
    c.SetSkipLinkList(skip.get());
    c.SetSkipNodeList(skipNodes.get());
    c.SetAlpha(0.7f);
    c.SetDuplicateLinks(false);
    c.SetIncludeNodes(window.get());
    c.SetFastest(turnmode);
    c.Route(NL1.GetItem(0), NL2.GetItem(0));  // the A* factor and base level in force
    c.MaxLinkCostNetwork();
    c.SetRecordSettled(true);
    c.SetOnProgress([](TObject*, int32_t, bool& cancel) { cancel = true; });
    c.ProgressExecuteZero();
    ASSERT_TRUE(c.Cancelled());
    ASSERT_GT(c.MaxICost(), 0);

    const TCalcSettings defaults = TRouteCalc(nw, turnmode).Settings();
    EXPECT_NE(c.Settings().fMatrixBuffer, defaults.fMatrixBuffer);
    EXPECT_NE(c.Settings().FTimeSingleSlot, defaults.FTimeSingleSlot);
    EXPECT_NE(c.Settings().Falpha, defaults.Falpha);

    TCalcSettings expected = c.Settings();
    expected.FThreads = 1;
    const std::unique_ptr<TRouteCalc> r = c.CloneForThread();
    const std::unique_ptr<TCalc> t = static_cast<const TCalc&>(c).CloneForThread();
    for (const TCalc* x : std::vector<const TCalc*>{r.get(), t.get()}) {
      EXPECT_TRUE(x->Settings() == expected);
      EXPECT_EQ(x->Threads(), 1);
      EXPECT_EQ(x->Turnmode(), turnmode);
      EXPECT_EQ(&x->Network(), &nw);
      EXPECT_EQ(x->IncludeNodes(), window.get());
      EXPECT_EQ(x->SkipLinkList(), skip.get());
      EXPECT_EQ(x->MaxICost(), c.MaxICost());
      EXPECT_TRUE(x->RecordSettled());
      EXPECT_FALSE(x->Cancelled());
      EXPECT_FALSE(x->EventAssigned());
      EXPECT_TRUE(x->LabelsValid());
    }
    EXPECT_EQ(r->Alpha(), c.Alpha());
    EXPECT_EQ(r->DuplicateLinks(), c.DuplicateLinks());
    EXPECT_EQ(r->SkipNodeList(), skipNodes.get());
    c.SetIncludeNodes(nullptr);
  }
}

// Fewer items than threads, more threads than nodes, a cancelled
// calculator, and the parent's labels: none changes a pooled result.
TEST_F(PoolTest, PoolEdgeCases) {
  for (const bool turnmode : {false, true}) {
    SCOPED_TRACE(turnmode ? "turn mode" : "node mode");
    TCalc c(nw, turnmode);
    c.SetFastest(false);
    TIntegerList two, ten;
    two.Add(NL1.GetItem(0)), two.Add(NL1.GetItem(1));
    for (int32_t i = 1; i <= 10; ++i) ten.Add(i);
    EXPECT_EQ(ThreadsDiffer(c, [&](TCalc& x) { return Bytes(x.Matrix2(two, NL2)); }, {8}, 3), "");
    EXPECT_EQ(ThreadsDiffer(c, [&](TCalc& x) { return Bytes(x.Matrix(ten, false, false)); }, {255}, 2), "");

    // The parent's labels stay those of its own last tree.
    c.IsoCost(NL1.GetItem(3));
    std::vector<float> before;
    for (int32_t n = 1; n <= nw.NodeCount(); ++n) before.push_back(c.NodeCost(n));
    const uint32_t generation = c.Generation();
    c.SetThreads(4);
    const TMatrix pooled = c.Matrix2(NL1, NL2);
    EXPECT_EQ(c.Generation(), generation);
    for (int32_t n = 1; n <= nw.NodeCount(); ++n) ASSERT_EQ(c.NodeCost(n), before[size_t(n - 1)]) << n;

    // A cancelled calculator still completes a pooled batch.
    c.SetOnProgress([](TObject*, int32_t, bool& cancel) { cancel = true; });
    c.ProgressExecuteZero();
    ASSERT_TRUE(c.Cancelled());
    EXPECT_EQ(Bytes(c.Matrix2(NL1, NL2)), Bytes(pooled));
    c.SetThreads(1);
    TCalc fresh(nw, turnmode);
    fresh.SetFastest(false);
    EXPECT_EQ(Bytes(fresh.Matrix2(NL1, NL2)), Bytes(pooled));
  }
}

// The workers keep their clones from batch to batch. A kept clone follows
// its parent as a new one would: settings changed between batches, batches
// of route calculators between plain ones, and a network opened anew with
// more nodes and links leave every pooled result equal to the single-thread
// one.
TEST_F(PoolTest, KeptClonesFollowTheParent) {
  TNetGenOptions o;
  o.Seed = 59;
  o.Nodes = 420;
  o.TimeColumns = 2;
  const TGenNetwork larger = GenerateNetwork(o);
  const std::string largerDir = dir.string() + "/larger";
  std::filesystem::create_directories(largerDir);
  larger.Write(largerDir);
  for (const bool turnmode : {false, true}) {
    SCOPED_TRACE(turnmode ? "turn mode" : "node mode");
    TBatchCalc c(nw, turnmode);
    auto matrix = [&](TCalc& x) { return Bytes(x.Matrix2(NL1, NL2)); };
    auto iso = [&](TCalc& x) {
      TCostArray best;
      TWordArray fac;
      x.IsoCostMulti(NL1, {}, best, fac);
      return Bytes(best);
    };
    // On route calculators: the curb matrix (turn mode only), or routes.
    auto routes = [&](TCalc& x) {
      TBatchBytes b;
      if (turnmode) {
        for (const TMatrix& m : static_cast<TRouteCalc&>(x).MatrixDynCurbIsochrone(LL1, false)) {
          const TBatchBytes one = Bytes(m);
          b.insert(b.end(), one.begin(), one.end());
        }
        return b;
      }
      std::vector<float> cost(size_t(NL1.Count()));
      static_cast<TBatchCalc&>(x).RunRouteBatch(NL1.Count(), [&](TRouteCalc& r, int32_t k) {
        cost[size_t(k)] = r.Route(NL1.GetItem(k), NL2.GetItem(k));
        return true;
      });
      return Bytes(cost);
    };
    struct TStep {
      const char* name;
      std::function<void()> change;
      std::function<TBatchBytes(TCalc&)> batch;
    };
    const std::vector<TStep> steps{
        {"defaults", [] {}, matrix},
        {"time column 1, skip links, limits, no-drive-through, smart init, window",
         [&] {
           Apply(c, {"", {.rc = rcTime, .skipLinks = true, .limits = true, .noDriveThrough = true}, 1, true, true,
                     false, false});
         },
         matrix},
        {"route clones", [] {}, routes},
        {"plain clones again, a cost limit, the settled record",
         [&] {
           float far = 0;
           for (const auto& row : c.Matrix2(NL1, NL2))
             for (const float v : row) far = v < cInfinity ? std::max(far, v) : far;
           c.SetMaxCost(far / 2);
         },
         iso},
        {"the defaults again",
         [&] {
           Apply(c, {"", {}, 0, false, false, false, false});
           c.SetMatrixBuffer(0);
           c.SetMaxCost(0);
         },
         matrix},
        {"a larger network in the same object",
         [&] {
           nw.Close();
           larger.Open(nw, largerDir);
         },
         matrix},
        {"the larger network, iso costs", [] {}, iso},
    };
    for (const TStep& step : steps) {
      SCOPED_TRACE(step.name);
      step.change();
      EXPECT_EQ(ThreadsDiffer(c, step.batch, {4}, 2), "");
    }
    nw.Close();
    gen.Open(nw, dir.string());
  }
}

struct EItemFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The what() of the E that f raises; "" when it raises nothing.
template <class E, class F>
std::string WhatOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "";
}

// An item that raises reaches the caller as the same exception, after every
// worker has ended, on either path; the calculator then works as before.
TEST_F(PoolTest, AFailingItemReachesTheCaller) {
  for (const bool turnmode : {false, true}) {
    for (const int32_t threads : {1, 3, 8}) {
      SCOPED_TRACE(std::string(turnmode ? "turn mode" : "node mode") + ", Threads " + std::to_string(threads));
      TCalc c(nw, turnmode);
      const TMatrix reference = c.Matrix2(NL1, NL2);
      c.SetThreads(threads);
      std::atomic<int32_t> items{0};
      c.SetBatchItemHookForTest([&](int32_t k) {
        ++items;
        if (k == 4) throw EItemFailure("item 4 failed");
      });
      EXPECT_EQ(WhatOf<EItemFailure>([&] { c.Matrix2(NL1, NL2); }), "item 4 failed");
      EXPECT_LE(items.load(), NL1.Count());
      // A library exception keeps its type too.
      c.SetBatchItemHookForTest([](int32_t k) {
        if (k == 0) throw EInvalidParameter("first item refused");
      });
      EXPECT_EQ(MessageOf<EInvalidParameter>([&] { c.MatrixDyn2(LL1, LL2); }), "first item refused");
      c.SetBatchItemHookForTest(nullptr);
      EXPECT_EQ(Bytes(c.Matrix2(NL1, NL2)), Bytes(reference));
      EXPECT_EQ(c.IncludeNodes(), nullptr);
    }
  }
}

// The runner: every item once, in order on one thread; an item that
// returns false ends the hand-out; TRouteCalc's form computes on route
// calculators carrying the route settings; merges under TC2.
TEST_F(PoolTest, BatchRunnerContract) {
  for (const int32_t threads : {1, 5}) {
    SCOPED_TRACE("Threads " + std::to_string(threads));
    TBatchCalc c(nw, false);
    c.SetThreads(threads);
    c.SetAlpha(0.5f);
    std::vector<int32_t> seen(40, 0), order;
    std::set<const TCalc*> calcs;
    c.RunBatch(40, [&](TCalc& x, int32_t k) {
      std::lock_guard<std::mutex> lock(c.TC2);
      ++seen[size_t(k)];
      order.push_back(k);
      calcs.insert(&x);
      return true;
    });
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 40);
    if (threads == 1) {
      EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
      EXPECT_EQ(calcs, std::set<const TCalc*>{&c});
    } else {
      EXPECT_EQ(calcs.count(&c), 0u);
      EXPECT_LE(calcs.size(), 5u);
    }
    // Item 3 ends the batch: on one thread nothing after it runs; with
    // workers only items already taken finish.
    std::atomic<int32_t> done{0};
    c.RunBatch(200, [&](TCalc&, int32_t k) {
      ++done;
      return k != 3;
    });
    if (threads == 1) EXPECT_EQ(done.load(), 4);
    else EXPECT_LT(done.load(), 200);
    // No items: nothing runs.
    c.RunBatch(0, [&](TCalc&, int32_t) -> bool { throw std::logic_error("no item expected"); });
    // Route calculators with the parent's Alpha.
    std::atomic<int32_t> routes{0};
    c.RunRouteBatch(6, [&](TRouteCalc& r, int32_t k) {
      EXPECT_EQ(r.Alpha(), 0.5f);
      if (r.Route(NL1.GetItem(k % NL1.Count()), NL2.GetItem(k % NL2.Count())) != 0) ++routes;
      return true;
    });
    EXPECT_GT(routes.load(), 0);
    // No more workers (clones) than items.
    calcs.clear();
    c.RunBatch(2, [&](TCalc& x, int32_t) {
      std::lock_guard<std::mutex> lock(c.TC2);
      calcs.insert(&x);
      return true;
    });
    EXPECT_LE(calcs.size(), 2u);
  }
  // A lowered time flags the network's factor as stale: the workers' route
  // searches take the factor for the columns as they are, and the network
  // itself is left alone (it is only read while others may search it).
  TBatchCalc c(nw, false);
  c.SetThreads(3);
  nw.SetTime_raw(0, 1, nw.Times()[0][1] / 2);
  ASSERT_TRUE(nw.TimeAlphaUpdateNeeded());
  const float stale = nw.TimeAlpha();
  const float fresh = nw.ComputeAlpha(true);
  ASSERT_NE(fresh, stale);
  std::vector<float> used(4, -1);
  c.RunRouteBatch(4, [&](TRouteCalc& r, int32_t k) {
    r.SetFastest(false);
    r.Route(NL1.GetItem(k), NL2.GetItem(k));
    used[size_t(k)] = r.Settings().Falpha;
    return true;
  });
  EXPECT_EQ(used, std::vector<float>(4, fresh));
  EXPECT_TRUE(nw.TimeAlphaUpdateNeeded());
  EXPECT_EQ(nw.TimeAlpha(), stale);
}

// A pooled route batch and a single calculator search one network on two
// threads while its time factor is stale. Neither writes the network (a
// batch that brought the network's factor up to date raced with the other
// calculator's reads of it: ThreadSanitizer's build runs this test), and
// both give the routes a calculator computes alone afterwards.
TEST_F(PoolTest, PooledBatchBesideASearchOnTheSameNetwork) {
  uint64_t x = 11;
  auto node = [&] { return 1 + int32_t(Next(x) % uint64_t(nw.NodeCount())); };
  for (int32_t round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (int32_t l = 1 + round; l <= nw.LinkCount(); l += 23)
      if (nw.Lengths()[size_t(l)] > 0) nw.SetTime(0, l, nw.Times()[0][size_t(l)] * 0.25f);
    ASSERT_TRUE(nw.TimeAlphaUpdateNeeded());
    const float stale = nw.TimeAlpha();
    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (int32_t k = 0; k < 24; ++k) pairs.emplace_back(node(), node());
    const int32_t n = int32_t(pairs.size());
    TBatchCalc pooled(nw, round == 1);
    TRouteCalc single(nw, round == 1);
    pooled.SetThreads(3);
    for (TRouteCalc* c : {static_cast<TRouteCalc*>(&pooled), &single}) c->SetFastest(false);
    std::vector<float> got1(size_t(n), -2), got2(size_t(n), -2);
    std::thread t1([&] {
      pooled.RunRouteBatch(n, [&](TRouteCalc& r, int32_t k) {
        got1[size_t(k)] = r.Route(pairs[size_t(k)].first, pairs[size_t(k)].second);
        return true;
      });
    });
    std::thread t2([&] {
      for (int32_t k = 0; k < n; ++k) got2[size_t(k)] = single.Route(pairs[size_t(k)].first, pairs[size_t(k)].second);
    });
    t1.join();
    t2.join();
    EXPECT_TRUE(nw.TimeAlphaUpdateNeeded());
    EXPECT_EQ(nw.TimeAlpha(), stale);
    TRouteCalc alone(nw, round == 1);
    alone.SetFastest(false);
    int32_t reached = 0;
    for (int32_t k = 0; k < n; ++k) {
      const float want = alone.Route(pairs[size_t(k)].first, pairs[size_t(k)].second);
      reached += want > 0;
      EXPECT_EQ(got1[size_t(k)], want) << k;
      EXPECT_EQ(got2[size_t(k)], want) << k;
    }
    EXPECT_GT(reached, n / 2);
  }
}

// The settled record: off by default; on, it lists what every tree labels,
// so that each node of cost below 1e38 is found from it.
TEST_F(PoolTest, SettledRecordCoversEveryReachedNode) {
  for (const bool turnmode : {false, true}) {
    SCOPED_TRACE(turnmode ? "turn mode" : "node mode");
    TCalc c(nw, turnmode);
    c.SetFastest(turnmode);
    c.IsoCost(NL1.GetItem(0));
    EXPECT_TRUE(c.SettledRecord().empty());
    c.SetRecordSettled(true);
    // Every node of cost below 1e38 is listed (node mode) or is the node of
    // a listed state or the origin (turn mode); returns how many there are.
    auto check = [&](int32_t origin) {
      std::vector<uint8_t> listed(size_t(nw.NodeCount()) + 1, 0);
      for (const int32_t v : c.SettledRecord()) {
        if (!turnmode) {
          listed[size_t(v)] = 1;
          continue;
        }
        const int32_t L = v / 2;
        EXPECT_TRUE(L >= 1 && L <= nw.LinkCount()) << v;
        if (L >= 1 && L <= nw.LinkCount())
          listed[size_t(v % 2 == 0 ? nw.Tonodes()[size_t(L)] : nw.Fromnodes()[size_t(L)])] = 1;
      }
      if (origin != 0) listed[size_t(origin)] = 1;
      int32_t reached = 0, missing = 0;
      for (int32_t n = 1; n <= nw.NodeCount(); ++n) {
        if (!(c.NodeCost(n) < cInfinity)) continue;
        ++reached;
        missing += listed[size_t(n)] == 0;
      }
      EXPECT_EQ(missing, 0);
      return reached;
    };
    c.IsoCost(NL1.GetItem(0));
    const int32_t whole = check(turnmode ? NL1.GetItem(0) : 0);
    EXPECT_GT(whole, 100);
    const size_t wholeRecord = c.SettledRecord().size();
    // A bounded tree lists less.
    const float far = c.NodeCost(NL2.GetItem(0));
    c.SetMaxCost(far < cInfinity ? far / 2 : 5);
    c.IsoCost(NL1.GetItem(0));
    EXPECT_LT(check(turnmode ? NL1.GetItem(0) : 0), whole);
    EXPECT_LT(c.SettledRecord().size(), wholeRecord);
    c.SetMaxCost(0);
    int32_t fromLocations = 0;
    for (int32_t i = 0; i < LL1.Count(); ++i) {
      c.IsoCostDyn(LL1.GetItem(i).loc);
      fromLocations += check(0);
      c.IsoCostListDyn(LL1.GetItem(i).loc, LL2);
      check(0);
    }
    EXPECT_GT(fromLocations, 100);
    c.SetRecordSettled(false);
    c.IsoCost(NL1.GetItem(1));
    EXPECT_TRUE(c.SettledRecord().empty());
  }
}

}  // namespace
