/*
 * Tests the calculator base TCalc on a small km network written to a temporary directory: its
 * defaults, which setters refuse or ignore a value and leave every setting as it was, when a
 * chosen time column takes effect, turn slots by minute of the week, link costs under speed caps
 * and relative speeds, vehicle limits and closed links, the cached largest link cost, the
 * include-node window, label allocation, and the refusal of loop links by every search entry
 * point. Each fixture test calls Open first, which writes the network, opens it and loads limit
 * slots 1 and 2. A probe subclass reaches the protected settings so a test can set turn slots no
 * setter produces.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "network/kovra_network.h"
#include "network/support/network_writer.h"
#include "routing/kovra_calc.h"
#include "support/temp_dir_test.h"
#include "support/test_raises.h"

using namespace kovra;
using namespace kovra::testsupport;

namespace kovra {
// Reaches the settings a public setter cannot produce (differing slots).
// Also the queues each mode makes.
struct TCalcProbe : TCalc {
  using TCalc::TCalc;
  // Returns the settings by reference so a test can write FTurn entries directly, past the checks
  // the setters run.
  TCalcSettings& S() { return fS; }
  // The tests expect PQT only in turn mode and PQ1 with PQ2 only in node mode, so these two tell
  // which queues the constructor built.
  bool TurnQueue() const { return PQT != nullptr; }
  bool NodeQueues() const { return PQ1 != nullptr && PQ2 != nullptr; }
};
}  // namespace kovra

namespace {

// NaN and infinity feed the cases where a setter must ignore the value, for speeds, the matrix
// buffer and the start time.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Five links in km along the x axis and up, the fourth rejected:
//   1: (0,0)-(1,0)  1 km, value limit 40
//   2: (1,0)-(2,0)  1 km, bit pattern 0x05
//   3: (2,0)-(4,0)  2 km, one-way from->to, value limit 40
//   4: rejected
//   5: (4,0)-(4,3)  3 km, closed in both directions
class CalcTest : public TTempDirTest {
protected:
  // Builds and opens the five-link network described above; loop adds a sixth link from (4,3) back
  // to (4,3), which every search must refuse, and index writes and opens the spatial index that
  // SmartInit needs. Each call replaces net, so the returned reference lives until the next Open.
  TNetwork& Open(bool loop = false, bool index = false) {
    TTestNetworkWriter w;
    w.SpatialIndex = index;
    // With km as the unit, one coordinate unit is one km: link lengths come out as 1, 1, 2 and 3,
    // and a matrix buffer of 1 widens the window by one coordinate unit.
    w.Unit = cuKm;
    w.AddLink({{0, 0}, {1, 0}});
    w.AddLink({{1, 0}, {2, 0}});
    w.AddLink({{2, 0}, {4, 0}});
    // The rejected link still takes number 4, so the last link stays number 5; its length reads 0,
    // which the cost tests use to skip it.
    w.AddRejected();
    w.AddLink({{4, 0}, {4, 3}});
    if (loop) w.AddLink({{4, 3}, {5, 4}, {5, 3}, {4, 3}});
    w.SetAttribute(3, cAttrOnewayFromTo);
    w.SetAttribute(5, cAttrOneway);
    const uint8_t rest = 0;
    // One byte per link, link 1 first: value limit 40 on links 1 and 3, bit pattern 0x05 on link
    // 2, and 0 (no limit) elsewhere, including the loop link when it is added.
    std::vector<uint8_t> value{40, 0, 40, 0, 0}, pattern{0, 0x05, 0, 0, 0};
    if (loop) value.push_back(rest), pattern.push_back(rest);
    w.SetLimit(1, value);
    w.SetLimit(2, pattern);
    w.Write(dir.string() + "/");
    net = std::make_unique<TNetwork>();
    net->SetDirectory(dir.string() + "/");
    net->Open(true, false, index, 0);
    // Slot 1 is read as a value limit and slot 2 as a bit pattern (third argument true), as the
    // rows of LimitOK show.
    net->OpenLimit(1, 1, false);
    net->OpenLimit(2, 2, true);
    return *net;
  }
  // Linear scan over nodes 1..NodeCount with exact comparison, which holds since the writer gets
  // whole-number coordinates; returns 0 when no node sits there, so tests need not assume node
  // numbering.
  int32_t NodeAt(double x, double y) const {
    for (int32_t n = 1; n <= net->NodeCount(); ++n)
      if (net->X()[size_t(n)] == x && net->Y()[size_t(n)] == y) return n;
    return 0;
  }

  // Held by pointer so each Open can build a fresh network object.
  std::unique_ptr<TNetwork> net;
};

// --- Settings ----------------------------------------------------------------

TEST_F(CalcTest, NewCalculatorSearchesByDistanceWithoutTurnCosts) {
  TNetwork& nw = Open();
  nw.CreateArrayTime(1);
  // Link 3 gets time 7 in column 0, yet CostFT still reads its 2 km, proving the default criterion
  // is distance.
  nw.SetTime(0, 3, 7);
  for (bool turnmode : {false, true}) {
    TCalcProbe c(nw, turnmode);
    const TCalcSettings& s = c.Settings();
    EXPECT_EQ(s.FRouteCriteria, rcDist);
    EXPECT_FALSE(s.FTurnCosts);
    EXPECT_EQ(c.CostFT(3, 0), 2.0f);
    EXPECT_EQ(c.CostTF(3, 0), 2.0f);
    EXPECT_EQ(c.Turnmode(), turnmode);
    // The constructor allocates exactly one kind of queue, by mode.
    EXPECT_EQ(turnmode, c.TurnQueue());
    EXPECT_EQ(!turnmode, c.NodeQueues());
    // Defaults a caller sees.
    EXPECT_EQ(c.DistanceUnit(), duKm);
    EXPECT_EQ(c.DecimalsDist(), -1);
    EXPECT_EQ(c.DecimalsTime(), -1);
    // Defaults a caller sees before any setter: no smoothing beyond these values, one thread, no
    // speed cap, no matrix buffer and no skip list.
    EXPECT_EQ(c.MIPen(), (TMIPen{1, 2, 0}));
    EXPECT_EQ(c.Threads(), 1);
    EXPECT_EQ(c.RelativeSpeed(), 1.0);
    EXPECT_EQ(c.MaxSpeed(), 0.0f);
    EXPECT_EQ(c.MatrixBuffer(), 0.0);
    EXPECT_EQ(c.SkipLinkList(), nullptr);
    EXPECT_FALSE(c.SmartInit());
    EXPECT_FALSE(s.FSkipCulDeSacOptimization);  // cul-de-sac skipping on
    EXPECT_EQ(s.FLevelLimit[3], double(cInfinity));
    // Labels appear only after CheckNetwork(true), as LabelsValidFollowTheOpening shows.
    EXPECT_TRUE(c.NodeLabelCount() == 0 && c.StateLabelCount() == 0);  // not allocated before a search
  }
}

// Every refused setter: its message (or none when the value is ignored), and
// every setting as it was afterwards.
TEST_F(CalcTest, RefusedSettersChangeNothing) {
  TNetwork& nw = Open();
  // Two time columns (0 and 1) make SetTime(2) and SetTime(-1) out of range; with no cost column
  // SetCost(0) and SetCheapest are refused.
  nw.CreateArrayTime(2);  // no cost columns
  nw.CreateArrayTurn(2);  // set 0 of the open network and one more
  // The accepted size is LinkCount+1 bits (one per link number, 0 included); these are one short
  // and one long.
  TBitArray shortList(nw.LinkCount()), longList(int64_t(nw.LinkCount()) + 2);
  struct Case {
    const char* name;
    std::function<void(TCalc&)> set;
    std::string message;
  };
  // An empty message means the setter ignores the value without raising; either way the settings
  // must compare equal afterwards.
  const std::vector<Case> cases = {
      {"SetTime(2)", [](TCalc& c) { c.SetTime(2); }, "Index (2) must be defined in Network object (CreateArrayTime)"},
      {"SetTime(-1)", [](TCalc& c) { c.SetTime(-1); }, "Index (-1) must be defined in Network object (CreateArrayTime)"},
      {"SetCost(0)", [](TCalc& c) { c.SetCost(0); }, "Index (0) must be defined in Network object (CreateArrayCost)"},
      {"SetTurn(2)", [](TCalc& c) { c.SetTurn(2); }, "Index (2) must be defined in Network object (CreateArrayTurn)"},
      {"SetShortest, turn sets differ by minute", [](TCalc& c) { c.SetShortest(true); },
       "Only a single timeslot is allowed for turns"},
      // The refused criterion must not move the time column in force to the
      // one SetTime(1) chose.
      {"SetCheapest", [](TCalc& c) { c.SetCheapest(false); }, "Call SetCostFT and SetCostTF to define Cost-Array"},
      {"SetSkipLinkList short", [&](TCalc& c) { c.SetSkipLinkList(&shortList); }, "SkipLinkList has wrong size"},
      {"SetSkipLinkList long", [&](TCalc& c) { c.SetSkipLinkList(&longList); }, "SkipLinkList has wrong size"},
      {"RelativeSpeed 0", [](TCalc& c) { c.SetRelativeSpeed(0); }, ""},
      {"RelativeSpeed 1.5", [](TCalc& c) { c.SetRelativeSpeed(1.5); }, ""},
      {"RelativeSpeed NaN", [](TCalc& c) { c.SetRelativeSpeed(kNaN); }, ""},
      {"Threads 0", [](TCalc& c) { c.SetThreads(0); }, ""},
      {"Threads 256", [](TCalc& c) { c.SetThreads(256); }, ""},
      {"MaxSpeed -1", [](TCalc& c) { c.SetMaxSpeed(-1); }, ""},
      {"MaxSpeed NaN", [](TCalc& c) { c.SetMaxSpeed(kNaN); }, ""},
      {"MaxSpeed inf", [](TCalc& c) { c.SetMaxSpeed(kInf); }, ""},
      {"MatrixBuffer NaN", [](TCalc& c) { c.SetMatrixBuffer(kNaN); }, ""},
      {"Starttime inf", [](TCalc& c) { c.SetStarttime(-kInf); }, ""},
      {"SetSmoothing(1, 2, 0)", [](TCalc& c) { c.SetSmoothing(1, 2, 0); }, ""},
      {"SetSmoothing(6, 3, 0)", [](TCalc& c) { c.SetSmoothing(6, 3, 0); }, ""},
      {"SetSmoothing(1, 3, 16)", [](TCalc& c) { c.SetSmoothing(1, 3, 16); }, ""},
      {"SetLimit(0)", [](TCalc& c) { c.SetLimit(0, 5); }, ""},
      {"SetLimit(10)", [](TCalc& c) { c.SetLimit(10, 5); }, ""},
  };
  // Each case starts from a new calculator moved off its defaults, so a setter that changed
  // anything, even to a default, would show in the comparison.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TCalcProbe c(nw, false);
    // With two turn sets, the last minute pointing at set 1 makes turn sets differ by minute,
    // which SetShortest with turn costs refuses.
    c.S().FTurn[10079] = 1;  // the week's last minute uses the second turn set
    c.SetFastest(false);
    // SetTime only records column 1; it moves into FTimeSingleSlot at the next accepted criterion
    // setter, so a refused criterion must leave it at 0.
    c.SetTime(1);  // pending until the next criterion setter
    c.SetMaxSpeed(80);
    c.SetRelativeSpeed(0.5);
    c.SetThreads(4);
    c.SetSmoothing(2, 4, 5);
    c.SetLimit(1, 30);
    // Copied by value so the comparison at the end is against the state before the case ran.
    const TCalcSettings before = c.Settings();
    EXPECT_EQ(MessageOf([&] { k.set(c); }), k.message);
    EXPECT_TRUE(c.Settings() == before);
    EXPECT_EQ(c.Settings().FTimeSingleSlot, 0);
  }
}

// Boundary values that are accepted, each next to a refused neighbour from the previous test:
// smoothing all zero, relative speed 0.01, 255 threads, limit slot 9, and vehicle 0, which
// switches every limit off.
TEST_F(CalcTest, AcceptedSettersAndCriteria) {
  TNetwork& nw = Open();
  nw.CreateArrayTime(2);
  // Column 1 gives link 1 the time 9; column 0 keeps the value it started with, 1 for this 1 km
  // link.
  nw.SetTime(1, 1, 9);
  TCalc c(nw, true);
  c.SetSmoothing(0, 0, 0);
  EXPECT_EQ(c.Settings().Fpasses, 0);
  c.SetSmoothing(5, 6, 15);
  EXPECT_EQ(c.Settings().Fpasses, 5);
  c.SetSmoothing(0, 0, 0);  // switching smoothing off is accepted too
  EXPECT_EQ(c.Settings().Fdeviation, 0);
  c.SetRelativeSpeed(0.01);
  EXPECT_EQ(c.RelativeSpeed(), 0.01);
  c.SetThreads(255);
  EXPECT_EQ(c.Threads(), 255);
  c.SetLimit(9, 3);
  EXPECT_TRUE(c.Settings().Fanylimit);
  c.SetLimit(9, 0);
  EXPECT_FALSE(c.Settings().Fanylimit);

  // SetTime takes effect at the next criterion setter.
  c.SetRelativeSpeed(1);
  c.SetFastest(false);
  c.SetTime(1);
  // The criterion is already time but column 0 is still in force, so link 1 costs 1; the next
  // SetFastest brings in column 1 and the cost becomes 9.
  EXPECT_EQ(c.CostFT(1, 0), 1.0f);
  c.SetFastest(true);  // turn set 0 exists on an open network
  EXPECT_EQ(c.CostFT(1, 0), 9.0f);
  EXPECT_TRUE(c.Settings().FTurnCosts);
  c.SetShortest(true);
  // Back to distance: link 1's length, whatever the time columns hold.
  EXPECT_EQ(c.CostFT(1, 0), 1.0f);
  // SmartInit without a spatial index is ignored.
  c.SetSmartInit(true);
  // This network was opened without the spatial index, so the request is dropped silently.
  EXPECT_FALSE(c.SmartInit());
}

TEST_F(CalcTest, SmartInitNeedsTheSpatialIndex) {
  // Opened with the spatial index, both node and turn mode accept SmartInit, and false switches it
  // off again.
  TNetwork& nw = Open(false, true);
  TCalc n(nw, false), t(nw, true);
  n.SetSmartInit(true);
  t.SetSmartInit(true);
  EXPECT_TRUE(n.SmartInit() && t.SmartInit());
  n.SetSmartInit(false);
  EXPECT_FALSE(n.SmartInit());
}

TEST(CalcClosedNetwork, CriterionMessages) {
  // A never-opened network has no time column, no cost column and no turn set, so each criterion
  // fails on its own precondition.
  TNetwork nw;  // never opened: no time columns, no turn sets
  TCalc c(nw, true);
  const TCalcSettings before = c.Settings();
  EXPECT_EQ(MessageOf([&] { c.SetShortest(true); }), "One or more timeslots has not been defined through SetTurn(Period)");
  EXPECT_EQ(MessageOf([&] { c.SetFastest(false); }), "One or more timeslots points to a non-valid Time-Array");
  EXPECT_EQ(MessageOf([&] { c.SetCheapest(true); }), "Call SetCostFT and SetCostTF to define Cost-Array");
  // None of the three refusals may change a setting.
  EXPECT_TRUE(c.Settings() == before);
  // Distance without turn costs needs nothing from the network, so it is accepted even here.
  EXPECT_EQ(MessageOf([&] { c.SetShortest(false); }), "");
  // Calls that read the network raise ENetworkIsClosed rather than the plain error of the setters.
  EXPECT_EQ(MessageOf<ENetworkIsClosed>([&] { c.SetSkipLinkList(nullptr); }), "Network is not open");
  TBitArray BA;
  EXPECT_EQ(MessageOf<ENetworkIsClosed>([&] { c.SelectClosedLinks(BA, true); }), "Network is not open");
  EXPECT_EQ(MessageOf<ENetworkIsClosed>([&] { c.CheckNetwork(true); }), "Network is not open");
  EXPECT_EQ(c.StateLabelCount(), 0u);
}

TEST_F(CalcTest, TurnSlots) {
  TNetwork& nw = Open();
  TCalcProbe c(nw, true);
  // The opened network has only turn set 0, so a slot naming set 1 is refused even before sets
  // differ.
  c.S().FTurn[10079] = 1;  // a second turn set that does not exist
  EXPECT_EQ(MessageOf([&] { c.SetShortest(true); }), "One or more timeslots has not been defined through SetTurn(Period)");
  c.S().FTurn[10079] = 0;
  // With every minute back on set 0, the slots agree and FTurnSingleSlot becomes that single set.
  c.ValidateSlots();
  EXPECT_EQ(c.Settings().FTurnSingleSlot, 0);
  // Turn sets that differ by minute: the time criterion follows them, the
  // distance and cost criteria with turn costs refuse them.
  nw.CreateArrayTurn(2);
  nw.CreateArrayTime(1);
  nw.CreateArrayCost(1);
  c.S().FTurn[10079] = 1;
  EXPECT_EQ(MessageOf([&] { c.SetShortest(true); }), "Only a single timeslot is allowed for turns");
  EXPECT_EQ(MessageOf([&] { c.SetCheapest(true); }), "Only a single timeslot is allowed for turns");
  // Both refusals leave the criterion where it was, at distance.
  EXPECT_EQ(c.Settings().FRouteCriteria, rcDist);
  EXPECT_EQ(MessageOf([&] { c.SetFastest(true); }), "");
  // -1 marks turn slots that differ by minute, which only the time criterion accepts.
  EXPECT_EQ(c.Settings().FTurnSingleSlot, -1);
  EXPECT_EQ(MessageOf([&] { c.SetCheapest(false); }), "");
  // Cost without turn costs ignores turn slots, so differing slots do not block it.
  EXPECT_EQ(c.Settings().FRouteCriteria, rcCost);
  // The minute of the week is a floor modulo of the truncated time, also for
  // a negative start and for costs far beyond 32 bits.
  for (int32_t m = 0; m < cWeekMinutes; ++m) c.S().FTurn[size_t(m)] = m;
  // Traces: -1 + 0 truncates to -1, floor modulo 10080 gives 10079; -0.5 truncates to 0, so slot
  // 0; -10081 + 2 * 10080 = 10079; 10080 + 5.9 = 10085.9 truncates to 10085, modulo 10080 gives 5;
  // 3e12 is reduced in double so no 32-bit overflow.
  struct { float start, c; int32_t slot; } rows[] = {
      {0, 0, 0}, {-1, 0, 10079}, {-0.5f, 0, 0}, {-10081, 0, 10079}, {10080, 5.9f, 5}, {0, 3e12f, int32_t(std::fmod(std::trunc(double(3e12f)), 10080.0))},
  };
  for (const auto& r : rows) {
    c.SetStarttime(r.start);
    EXPECT_EQ(c.TurnSlot(r.c), r.slot) << r.start << " + " << r.c;
  }
}

// --- Link costs -----------------------------------------------------------------

TEST_F(CalcTest, GetTimeCapAndFactor) {
  // Times are in minutes: a 1 km link at a 60 km/h cap needs 1 minute, so the cap raises the
  // stored 0.5 to 1, and relative speed 0.5 doubles it to 2.
  TNetwork& nw = Open();
  nw.CreateArrayTime(1);
  nw.SetTime(0, 1, 0.5f);
  TCalc c(nw, false);
  EXPECT_EQ(c.GetTime(0, 1), 0.5f);
  c.SetMaxSpeed(60);
  EXPECT_EQ(c.GetTime(0, 1), 1.0f);
  c.SetRelativeSpeed(0.5);
  EXPECT_EQ(c.GetTime(0, 1), 2.0f);
  // The public form checks what the searches' form does not.
  EXPECT_EQ(MessageOf<EOutOfRange>([&] { c.GetTime(1, 1); }), "Index (1) must be defined in Network object (CreateArrayTime)");
  EXPECT_THROW(c.GetTime(0, 0), EOutOfRange);
  EXPECT_THROW(c.GetTime(0, nw.LinkCount() + 1), EOutOfRange);
}

// The searches' one-column reader gives the same floats as CostFT/CostTF under
// every criterion, cap and factor.
TEST_F(CalcTest, LinkCostReaderMatchesCostFT) {
  // Gives each link but the rejected one distinct time and cost values, so a reader taking the
  // wrong column or link would differ.
  TNetwork& nw = Open();
  nw.CreateArrayTime(1);
  nw.CreateArrayCost(1);
  for (int32_t l = 1; l <= nw.LinkCount(); ++l) {
    // Link 4 is rejected and has length 0; it gets no values.
    if (nw.Lengths()[size_t(l)] == 0) continue;
    nw.SetTime(0, l, 0.37f * float(l));
    nw.SetCost(0, l, 1.1f * float(l));
  }
  TCalc c(nw, true);
  for (int crit = 0; crit < 3; ++crit)
    for (float maxspeed : {0.0f, 33.3f})
      for (double rel : {1.0, 0.3}) {
        // Each criterion is combined with both speed caps and both relative speeds, set after the
        // criterion as a caller would.
        crit == 0 ? c.SetShortest(false) : crit == 1 ? c.SetFastest(false) : c.SetCheapest(false);
        c.SetMaxSpeed(maxspeed);
        c.SetRelativeSpeed(rel);
        // One reader per direction; each is called with a link number and must match the per-link
        // cost in that direction.
        const TLinkCost ft = c.LinkCostReader(true), tf = c.LinkCostReader(false);
        for (int32_t l = 1; l <= nw.LinkCount(); ++l) {
          EXPECT_EQ(ft(l), c.CostFT(l, 0));
          EXPECT_EQ(tf(l), c.CostTF(l, 0));
        }
      }
}

// --- Limits and closed links ----------------------------------------------------

TEST_F(CalcTest, LimitOK) {
  // Rows: vehicle 41 exceeds the value limit 40 on link 1, 40 and 0 pass; link 2 holds 0 in slot
  // 1, so no limit; in slot 2 vehicle 0x04 shares a bit with 0x05 and is refused, 0x02 shares
  // none; slot 5 was never loaded, so it limits nothing.
  TNetwork& nw = Open();
  struct Row {
    int32_t slot;
    uint8_t vehicle;
    int32_t link;
    bool ok;
  } rows[] = {
      {1, 41, 1, false}, {1, 40, 1, true}, {1, 0, 1, true},  // value limit 40
      {1, 255, 2, true},                                      // 0 on the link: no limit
      {2, 0x04, 2, false}, {2, 0x02, 2, true}, {2, 0, 2, true},  // bit pattern 0x05
      {5, 200, 1, true},                                     // beyond the network's loaded slots
  };
  for (const Row& r : rows) {
    TCalc c(nw, false);
    c.SetLimit(r.slot, r.vehicle);
    // The precondition runs before LimitOK is asked, as a search would run it.
    c.CheckNetwork(false);
    EXPECT_EQ(c.LimitOK(r.link), r.ok) << "slot " << r.slot << " vehicle " << int(r.vehicle) << " link " << r.link;
  }
}

TEST_F(CalcTest, SelectClosedLinksOnlyAddsBits) {
  TNetwork& nw = Open();
  TCalc c(nw, false);
  // Vehicle 41 is over the value limit 40 on links 1 and 3.
  c.SetLimit(1, 41);  // refuses links 1 and 3
  TBitArray BA(3);
  BA.SetBit2(2, true);  // kept, though link 2 is open
  // The three-bit array grows to LinkCount+1; bit 2, set by the caller, stays, since the call only
  // adds bits.
  c.SelectClosedLinks(BA, false);
  ASSERT_EQ(BA.Size(), nw.LinkCount() + 1);
  std::vector<bool> got;
  for (int32_t l = 0; l <= nw.LinkCount(); ++l) got.push_back(BA.GetBit(l));
  EXPECT_EQ(got, (std::vector<bool>{false, true, true, true, false, false}));
  // With the closed flag, link 5 (closed both ways) joins; link 3 is one-way, which still leaves
  // one direction open, so it gets no new bit.
  c.SelectClosedLinks(BA, true);  // link 5 is closed both ways; link 3's one-way is not
  got.clear();
  for (int32_t l = 0; l <= nw.LinkCount(); ++l) got.push_back(BA.GetBit(l));
  EXPECT_EQ(got, (std::vector<bool>{false, true, true, true, false, true}));

  // A list of LinkCount+1 bits is the size accepted; nullptr clears the list.
  TBitArray right(int64_t(nw.LinkCount()) + 1);
  c.SetSkipLinkList(&right);
  EXPECT_EQ(c.SkipLinkList(), &right);
  c.SetSkipLinkList(nullptr);
  EXPECT_EQ(c.SkipLinkList(), nullptr);
}

// --- Largest link cost ------------------------------------------------------------

TEST_F(CalcTest, LargestLinkCostFollowsSpeedsAndColumns) {
  TNetwork& nw = Open();
  // Column 0 holds 1, 1, 2, 0, 3 and column 1 gets 2.5 on link 2, so the largest over both columns
  // is 3.
  nw.CreateArrayTime(2);  // times start as the lengths: 1, 1, 2, 0, 3
  nw.SetTime(1, 2, 2.5f);
  TCalc c(nw, false);
  c.SetFastest(false);
  c.MaxLinkCostNetwork();
  EXPECT_EQ(c.MaxICost(), 3.0f);  // every time column counts
  // A lower speed cap makes links slower: the stored value would be too small.
  c.SetMaxSpeed(30);
  // Changing the cap clears the cached value to 0 until MaxLinkCostNetwork runs again.
  EXPECT_EQ(c.MaxICost(), 0.0f);
  c.MaxLinkCostNetwork();
  // At 30 km/h link 5's 3 km need 6 minutes, above its stored 3.
  EXPECT_EQ(c.MaxICost(), 6.0f);  // 3 km at 30 km/h
  c.SetRelativeSpeed(0.5);
  EXPECT_EQ(c.MaxICost(), 0.0f);
  c.MaxLinkCostNetwork();
  // Relative speed 0.5 doubles the 6 minutes.
  EXPECT_EQ(c.MaxICost(), 12.0f);
  // A changed network column invalidates it as well.
  nw.SetTime(0, 5, 100);
  // A time written into the network invalidates the cache just as a setter does.
  EXPECT_EQ(c.MaxICost(), 0.0f);
  c.MaxLinkCostNetwork();
  // Link 5 now stores 100 minutes, above its capped 6, and relative speed 0.5 gives 200.
  EXPECT_EQ(c.MaxICost(), 200.0f);
  TLocationList LL;
  LL.Add2(2, 0.5);
  // Only the target link counts: link 2's largest time is 2.5 in column 1, above the 2 minutes its
  // 1 km takes at the cap, and 2.5 / 0.5 = 5.
  c.MaxLinkCostTargets(LL);
  EXPECT_EQ(c.MaxICost(), float(2.5 / 0.5));
  c.SetMaxCostExt(1);
  // A value set from outside takes precedence over the computed one.
  EXPECT_EQ(c.EffectiveMaxLinkCost(), 1.0f);
  c.SetShortest(false);
  // The test expects the effective value to read 0 after the switch to distance.
  EXPECT_EQ(c.EffectiveMaxLinkCost(), 0.0f);
}

// --- Include-node window ----------------------------------------------------------

TEST_F(CalcTest, IncludeWindowBordersAreInside) {
  TNetwork& nw = Open();
  TCalc c(nw, false);
  TIntegerList NL;
  NL.Add(NodeAt(0, 0));
  // Without a matrix buffer no window is built and the result is nullptr.
  EXPECT_EQ(c.IncludeNodesFromNodes(NL, nullptr), nullptr);  // no buffer, no window
  c.SetMatrixBuffer(1);  // 1 km = 1 unit: the window is [-1, 1] x [-1, 1]
  auto W = c.IncludeNodesFromNodes(NL, nullptr);
  ASSERT_NE(W, nullptr);
  ASSERT_EQ(W->Size(), nw.NodeCount() + 1);
  EXPECT_TRUE(W->GetBit(NodeAt(0, 0)));
  // Node (1,0) lies exactly on the window's border and is inside; (2,0) lies beyond it.
  EXPECT_TRUE(W->GetBit(NodeAt(1, 0)));  // on the widened border
  EXPECT_FALSE(W->GetBit(NodeAt(2, 0)));
  TIntegerList NL2;
  NL2.Add(NodeAt(4, 3));
  // The second list widens the window to the box around both nodes plus the buffer, which holds
  // all nodes.
  W = c.IncludeNodesFromNodes(NL, &NL2);  // [-1, 5] x [-1, 4]
  EXPECT_EQ(W->CountTrue(), nw.NodeCount());

  TLocationList LL;
  // A location halfway along link 2 sits at (1.5, 0); the window spans [0.5, 2.5] in x, so nodes
  // (1,0) and (2,0) are in and (0,0) and (4,0) are out.
  LL.Add2(2, 0.5);  // (1.5, 0): window [0.5, 2.5]
  W = c.IncludeNodesFromLocations(LL, nullptr);
  EXPECT_FALSE(W->GetBit(NodeAt(0, 0)));
  EXPECT_TRUE(W->GetBit(NodeAt(1, 0)));
  EXPECT_TRUE(W->GetBit(NodeAt(2, 0)));
  EXPECT_FALSE(W->GetBit(NodeAt(4, 0)));
  EXPECT_EQ(c.DistanceFieldSuffix(), "");
}

// --- Precondition -------------------------------------------------------------------

TEST_F(CalcTest, LabelsFollowTheOpening) {
  TNetwork& nw = Open();
  TCalc n(nw, false), t(nw, true);
  n.CheckNetwork(true);
  t.CheckNetwork(true);
  // Node mode holds NodeCount+1 labels, each starting with no predecessor and infinite cost.
  EXPECT_EQ(n.NodeLabelCount(), size_t(nw.NodeCount()) + 1);
  EXPECT_EQ(n.P0array(1), cNoPred);
  EXPECT_EQ(n.cost0(1), cInfinity);
  EXPECT_EQ(n.StateLabelCount(), 0u);
  // Turn mode holds two state labels per link number, index 0 included, and no node labels.
  EXPECT_EQ(t.StateLabelCount(), 2 * (size_t(nw.LinkCount()) + 1));
  EXPECT_EQ(t.P2array(1), cNoPred);
  EXPECT_EQ(t.NodeLabelCount(), 0u);
  EXPECT_TRUE(n.LabelsValid() && t.LabelsValid());
  nw.Close();
  // Closing the network invalidates the labels.
  EXPECT_FALSE(n.LabelsValid());
  nw.Open(true, false, false, 0);
  // The labels belong to one opening, not only to its sizes, so a reopening needs CheckNetwork
  // again.
  EXPECT_FALSE(n.LabelsValid());  // same sizes, another opening
  n.CheckNetwork(true);
  EXPECT_TRUE(n.LabelsValid());
}

// Settings checked when they were made can be outgrown by the network: a
// reopening drops its columns, a caller may resize the skip list. The search
// precondition refuses them instead of reading past the arrays.
TEST_F(CalcTest, PreconditionRechecksColumnsAndSkipList) {
  TNetwork& nw = Open();
  nw.CreateArrayTime(1);
  nw.CreateArrayCost(1);
  // Three calculators, each depending on something the network or caller can take away: a time
  // column, a cost column and a skip list.
  TCalc fast(nw, false), cheap(nw, false), skip(nw, true);
  fast.SetFastest(false);
  cheap.SetCheapest(false);
  TBitArray list(int64_t(nw.LinkCount()) + 1);
  skip.SetSkipLinkList(&list);
  fast.CheckNetwork(true);
  cheap.CheckNetwork(true);
  skip.CheckNetwork(true);
  // The list shrinks after SetSkipLinkList accepted it; only the precondition can see this.
  list.SetSize(2);
  EXPECT_EQ(MessageOf([&] { skip.CheckNetwork(true); }), "SkipLinkList has wrong size");
  nw.Close();
  // The reopened network no longer has the time and cost columns created above.
  nw.Open(true, false, false, 0);
  EXPECT_EQ(MessageOf([&] { fast.CheckNetwork(true); }), "One or more timeslots points to a non-valid Time-Array");
  EXPECT_EQ(MessageOf([&] { cheap.CheckNetwork(false); }), "Call SetCostFT and SetCostTF to define Cost-Array");
  // A refused precondition leaves the labels invalid.
  EXPECT_FALSE(fast.LabelsValid());
}

// Every search entry point refuses a network with a loop link. Later search
// entry points add their rows.
struct EntryPoint {
  // Test name suffix, taken by the name generator below.
  const char* name;
  // Calls one entry point with minimal arguments on the calculator given.
  std::function<void(TCalc&)> run;
};

// Reuses CalcTest's Open, so each row gets its own network with the loop link.
class LoopLinkTest : public CalcTest, public ::testing::WithParamInterface<EntryPoint> {};

TEST_P(LoopLinkTest, Refused) {
  // The loop link is present in both modes; the check must come before any label is allocated.
  TNetwork& nw = Open(true);
  for (bool turnmode : {false, true}) {
    // A route calculator, so the rows for route entry points can cast the TCalc reference down to
    // it.
    TRouteCalc c(nw, turnmode);  // every entry point, the routes' too
    EXPECT_EQ(MessageOf([&] { GetParam().run(c); }), "Loop links are not allowed in the network");
    EXPECT_TRUE(c.NodeLabelCount() == 0 && c.StateLabelCount() == 0);
  }
}

// Arguments name node 2, link 1 at 0.5 and similar small places on this network; the refusal must
// come whatever they are.
INSTANTIATE_TEST_SUITE_P(Calc, LoopLinkTest,
                         ::testing::Values(EntryPoint{"CheckNetwork", [](TCalc& c) { c.CheckNetwork(false); }},
                                           EntryPoint{"CheckNetworkAllocate", [](TCalc& c) { c.CheckNetwork(true); }},
                                           EntryPoint{"IsoCost", [](TCalc& c) { c.IsoCost(1); }},
                                           EntryPoint{"IsoCostList",
                                                      [](TCalc& c) {
                                                        TIntegerList NL;
                                                        NL.Add(2);
                                                        c.IsoCostList(1, NL);
                                                      }},
                                           EntryPoint{"IsoCostListN",
                                                      [](TCalc& c) {
                                                        TIntegerList NL, IL;
                                                        NL.Add(2);
                                                        c.IsoCostListN(1, NL, IL, 1);
                                                      }},
                                           EntryPoint{"Nearest",
                                                      [](TCalc& c) {
                                                        TIntegerList NL;
                                                        NL.Add(2);
                                                        c.Nearest(1, NL);
                                                      }},
                                           EntryPoint{"NearestOpen",
                                                      [](TCalc& c) {
                                                        int32_t n, l;
                                                        float cost;
                                                        c.NearestOpen(1, n, l, cost);
                                                      }},
                                           EntryPoint{"IsoCostDyn", [](TCalc& c) { c.IsoCostDyn({1, 0.5}); }},
                                           EntryPoint{"IsoCostListDyn",
                                                      [](TCalc& c) {
                                                        TLocationList LL;
                                                        LL.Add2(1, 0.7);
                                                        c.IsoCostListDyn({1, 0.5}, LL);
                                                      }},
                                           EntryPoint{"IsoCostListNDyn",
                                                      [](TCalc& c) {
                                                        TLocationList LL;
                                                        TIntegerList IL;
                                                        LL.Add2(1, 0.7);
                                                        c.IsoCostListNDyn({1, 0.5}, LL, IL, 1);
                                                      }},
                                           EntryPoint{"NearestDyn",
                                                      [](TCalc& c) {
                                                        TLocationList LL;
                                                        LL.Add2(1, 0.7);
                                                        c.NearestDyn({1, 0.5}, LL);
                                                      }},
                                           EntryPoint{"NearestOpenDyn",
                                                      [](TCalc& c) {
                                                        int32_t n, l;
                                                        float cost;
                                                        c.NearestOpenDyn({1, 0.5}, n, l, cost);
                                                      }},
                                           EntryPoint{"IsoCostDynApproach",
                                                      [](TCalc& c) { c.IsoCostDynApproach({1, 0.5}, apForward); }},
                                           EntryPoint{"IsoCostListDynApproach",
                                                      [](TCalc& c) {
                                                        TLocationList LL;
                                                        LL.Add2(1, 0.7);
                                                        c.IsoCostListDynApproach({1, 0.5}, LL, apForward);
                                                      }},
                                           EntryPoint{"Route",
                                                      [](TCalc& c) { static_cast<TRouteCalc&>(c).Route(1, 2); }},
                                           EntryPoint{"RMatrix",
                                                      [](TCalc& c) {
                                                        TIntegerList NL;
                                                        NL.Add(1), NL.Add(2);
                                                        static_cast<TRouteCalc&>(c).RMatrix(NL, false, false);
                                                      }},
                                           EntryPoint{"RMatrix2",
                                                      [](TCalc& c) {
                                                        TIntegerList NL;
                                                        NL.Add(1);
                                                        static_cast<TRouteCalc&>(c).RMatrix2(NL, NL);
                                                      }},
                                           EntryPoint{"RMatrixOut",
                                                      [](TCalc& c) {
                                                        TIntegerList NL;
                                                        NL.Add(1), NL.Add(2);
                                                        static_cast<TRouteCalc&>(c).RMatrixOut(
                                                            "", gfArray, NL, NL, nullptr, nullptr, true, false,
                                                            false, false, false, false);
                                                      }},
                                           EntryPoint{"RouteDyn",
                                                      [](TCalc& c) {
                                                        static_cast<TRouteCalc&>(c).RouteDyn({1, 0.5}, {2, 0.5});
                                                      }},
                                           EntryPoint{"RouteDynEx",
                                                      [](TCalc& c) {
                                                        TRoute r;
                                                        static_cast<TRouteCalc&>(c).RouteDynEx({1, 0.5}, {2, 0.5}, r);
                                                      }},
                                           EntryPoint{"RouteDynApproach",
                                                      [](TCalc& c) {
                                                        static_cast<TRouteCalc&>(c).RouteDynApproach(
                                                            {1, 0.5}, {2, 0.5}, apForward, apIgnore);
                                                      }},
                                           EntryPoint{"RouteDynApproachEx",
                                                      [](TCalc& c) {
                                                        TRoute r;
                                                        static_cast<TRouteCalc&>(c).RouteDynApproachEx(
                                                            {1, 0.5}, {2, 0.5}, apIgnore, apReverse, r);
                                                      }},
                                           EntryPoint{"RMatrixDyn",
                                                      [](TCalc& c) {
                                                        TLocationList LL;
                                                        LL.Add2(1, 0.5), LL.Add2(2, 0.5);
                                                        static_cast<TRouteCalc&>(c).RMatrixDyn(LL, false, true);
                                                      }},
                                           EntryPoint{"RMatrixDyn2",
                                                      [](TCalc& c) {
                                                        TLocationList LL;
                                                        LL.Add2(1, 0.5);
                                                        static_cast<TRouteCalc&>(c).RMatrixDyn2(LL, LL);
                                                      }},
                                           EntryPoint{"RMatrixDynOut",
                                                      [](TCalc& c) {
                                                        TLocationList LL;
                                                        LL.Add2(1, 0.5), LL.Add2(2, 0.5);
                                                        static_cast<TRouteCalc&>(c).RMatrixDynOut(
                                                            "", gfArray, LL, LL, nullptr, nullptr, true, false,
                                                            false, false, false, false, true);
                                                      }},
                                           EntryPoint{"RMatrixPOut",
                                                      [](TCalc& c) {
                                                        TLocationList LL;
                                                        LL.Add5(0.5, 0.1), LL.Add5(1.5, 0.1);
                                                        static_cast<TRouteCalc&>(c).RMatrixPOut(
                                                            "", gfArray, LL, LL, nullptr, nullptr, true, false,
                                                            false, false, false, false, true, 30, false);
                                                      }},
                                           EntryPoint{"RoutePairs",
                                                      [](TCalc& c) {
                                                        TLocationList LL;
                                                        LL.Add2(1, 0.5);
                                                        static_cast<TRouteCalc&>(c).RoutePairs(
                                                            "", gfArray, LL, LL, nullptr, nullptr, true, false,
                                                            false, false, false, false);
                                                      }},
                                           EntryPoint{"RoutePairsP",
                                                      [](TCalc& c) {
                                                        TLocationList LL;
                                                        LL.Add5(0.5, 0.1);
                                                        static_cast<TRouteCalc&>(c).RoutePairsP(
                                                            "", gfArray, LL, LL, nullptr, nullptr, true, false,
                                                            false, false, false, false, 30);
                                                      }},
                                           EntryPoint{"Bridges",
                                                      [](TCalc& c) {
                                                        TIntegerArray IA;
                                                        static_cast<TRouteCalc&>(c).Bridges(IA);
                                                      }},
                                           EntryPoint{"RoadNameTest",
                                                      [](TCalc& c) {
                                                        static_cast<TRouteCalc&>(c).RoadNameTest("never", gfArray, 1,
                                                                                                 10);
                                                      }},
                                           EntryPoint{"Matrix",
                                                      [](TCalc& c) {
                                                        TIntegerList NL;
                                                        NL.Add(1), NL.Add(2);
                                                        c.Matrix(NL, false, true);
                                                      }},
                                           EntryPoint{"Matrix2Pooled",
                                                      [](TCalc& c) {
                                                        TIntegerList NL;
                                                        NL.Add(1), NL.Add(2);
                                                        // Threads are set to 4 first, so the refusal is also
                                                        // checked with more than one thread set.
                                                        c.SetThreads(4);
                                                        c.Matrix2(NL, NL);
                                                      }},
                                           EntryPoint{"MatrixDyn",
                                                      [](TCalc& c) {
                                                        TLocationList LL;
                                                        LL.Add2(1, 0.5), LL.Add2(2, 0.5);
                                                        c.MatrixDyn(LL, true, false);
                                                      }},
                                           EntryPoint{"MatrixDyn2Pooled",
                                                      [](TCalc& c) {
                                                        TLocationList LL;
                                                        LL.Add2(1, 0.5);
                                                        // Two threads here, for the location-based form of
                                                        // the same check.
                                                        c.SetThreads(2);
                                                        c.MatrixDyn2(LL, LL);
                                                      }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
