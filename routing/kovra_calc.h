// TCalc: the shortest-path calculator. It is created on a TNetwork, which it
// reads directly and never owns, in node mode (labels per node) or turn mode
// (labels per driving direction of every link), fixed for its whole life.
//
// What a calculator holds is split in three: Settings, the copyable choices
// of the caller (criterion, columns, limits, speeds, options) that a clone
// for a worker thread copies; the search state (labels, queues, stamps, the
// search graph they are numbered by), private, that every search refills;
// and the result view (TSearchResult), what the last search was, which the
// readers of its labels check against the network and the settings before
// they read. kovra_calc.cpp covers the settings, the cost of one
// link under them, the largest single-link cost, the include-node window of
// the matrices and the precondition of every search; kovra_calc_search.cpp
// the labels, the expansions and the rules they apply; kovra_calc_loop.h the
// one search loop of each mode, of which every search is a policy.
//
// Every setter checks before it changes anything: a refused value raises or
// is ignored and leaves every setting as it was. Values that must lie in a
// range are tested as !(lo <= v && v <= hi), so NaN and infinities are
// refused like any other value out of range.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "foundation/kovra_bitarray.h"
#include "foundation/kovra_integerlist.h"
#include "foundation/kovra_progress.h"
#include "foundation/kovra_types.h"
#include "giswriter/kovra_giswriter.h"
#include "network/kovra_coordcostsitelist.h"
#include "network/kovra_locationlist.h"
#include "network/kovra_network.h"
#include "network/kovra_turn.h"
#include "routing/kovra_costmath.h"
#include "routing/kovra_pq.h"
#include "routing/kovra_steplist.h"

namespace kovra {

class TSpatialSearch;
class TTurnPrefixes;
class TStepList;
class TConvexList;
class TAltRouteList;
class TTrafficList;
class TStepList;
namespace calcmatrix {
struct TPairColumns;
struct TPairRow;
class TFullStop;
}  // namespace calcmatrix

inline constexpr const char* cMsgLoopLinksNotAllowed = "Loop links are not allowed in the network";
inline constexpr const char* cMsgTimeSlotsNonValid = "One or more timeslots points to a non-valid Time-Array";
inline constexpr const char* cMsgCostArrayUndefined = "Call SetCostFT and SetCostTF to define Cost-Array";
inline constexpr const char* cMsgTurnSlotsUndefined = "One or more timeslots has not been defined through SetTurn(Period)";
inline constexpr const char* cMsgSingleTurnSlot = "Only a single timeslot is allowed for turns";
inline constexpr const char* cMsgCalcTimeIndex = "Index (%d) must be defined in Network object (CreateArrayTime)";
inline constexpr const char* cMsgCalcCostIndex = "Index (%d) must be defined in Network object (CreateArrayCost)";
inline constexpr const char* cMsgCalcTurnIndex = "Index (%d) must be defined in Network object (CreateArrayTurn)";
inline constexpr const char* cMsgSkipLinkListSize = "SkipLinkList has wrong size";
inline constexpr const char* cMsgNRange = "N (%d) should be between 1 and %d";
inline constexpr const char* cMsgCostArraysNotSetup = "Cost arrays has not been setup";
inline constexpr const char* cMsgTimeArraysNotSetup = "Time arrays has not been setup";
inline constexpr const char* cMsgNoSearch = "No search result: run a search on the open network first";
inline constexpr const char* cMsgResultsOutOfDate = "Search results are out of date: run the search again";
inline constexpr const char* cMsgIncludeNodesSize = "Include-node window has wrong size";
inline constexpr const char* cMsgRouteFindAfterLocation =
    "RouteFind needs a tree from a node; after a tree from a location use RouteFindDyn";
inline constexpr const char* cMsgRouteFindAfterLocationRoute =
    "RouteFind needs a tree from a node; after a route between locations use RouteDynEx";
inline constexpr const char* cMsgRouteWalk = "Route walk did not reach the origin within %d steps";
inline constexpr const char* cMsgOnlyTurnmode = "Only possible in turnmode";
inline constexpr const char* cMsgMatrixNotComplete = "Matrix is not complete (2 GB limit reached)";

// Minutes of the week: one time, cost and turn slot each.
inline constexpr int32_t cWeekMinutes = 10080;
using TSlotTable = std::array<int32_t, cWeekMinutes>;

// The caller's choices. Plain values only, so a clone copies them with one
// assignment; the skip list is a borrowed reference the clones share.
struct TCalcSettings {
  int16_t fDecimalsDist = -1;
  int16_t fDecimalsTime = -1;
  TMIPen fMIPen = DefaultPen;
  float FStarttime = 0;
  bool FUTurnAllowed = false;
  TSlotTable FTimeFT{};
  TSlotTable FTimeTF{};
  TSlotTable FTurn{};
  TDistanceUnit FDistanceUnit = duKm;
  bool FIsopolyRandomnization = false;
  double fMatrixBuffer = 0;
  int32_t Frounded = 0, Fpasses = 0, Fdeviation = 0;
  bool FNoDriveThrough = false;
  bool FTimeFormatAsString = false;
  float FMaxSpeed = 0;
  double FRelativeSpeed = 1.0;
  bool FRouteCostOK = true, FRouteTimeOK = true, FTurnsOK = true;
  int32_t FTimeSingleSlot = 0;
  int32_t FTurnSingleSlot = 0;
  int32_t FCostFT = 0, FCostTF = 0;
  int32_t FThreads = 1;
  float FMaxCost = 0;
  float FMaxCostExt = 0;
  bool FTurnCosts = false;
  std::array<double, 4> FLevelLimit{double(cInfinity), double(cInfinity), double(cInfinity), double(cInfinity)};
  float Falpha = 0;
  TRouteCriteria FRouteCriteria = rcDist;
  bool FHierarchy = false;
  int32_t Lmax = 0;
  bool Fanylimit = false;
  bool FIgnoreOneWay = false;
  bool FSmartInit = false;
  bool FSkipCulDeSacOptimization = false;
  std::array<uint8_t, 9> Flimit{};  // Flimit1 .. Flimit9
  const TBitArray* FSkipLinkList = nullptr;

  bool operator==(const TCalcSettings&) const = default;
};

// The cost of a link under the criterion of one search: one column read, with
// the speed cap and factor of the time criterion applied as GetTime applies
// them. Taken at the start of a search; it borrows the network's column.
struct TLinkCost {
  const float* Column = nullptr;
  const float* Length = nullptr;
  double MaxSpeed = 0;        // 0 = no cap
  double RelativeSpeed = 1;   // 1 = no factor
  bool Adjust = false;        // time criterion with a cap or a factor

  float operator()(int32_t link) const {
    if (!Adjust) return Column[link];
    double t = Column[link];
    if (MaxSpeed != 0) t = std::max(t, double(Length[link]) * 60.0 / MaxSpeed);
    if (RelativeSpeed != 1) t = t / RelativeSpeed;
    return float(t);
  }
};

// What one search lets its expansions admit besides the calculator's
// settings, by name rather than by position.
enum class TDeadEnds : uint8_t {
  Avoid,       // dead-end trees holding neither end are never entered
  LeaveStart,  // the start lies in one: entered until the search leaves it
  Enter        // every dead-end link may be entered
};
enum class TNoDriveThrough : uint8_t {
  Off,
  Ends,   // only links outside foreign areas (those of the two ends count as own)
  Origin  // the origin's area may be left, a foreign one entered but not passed
};
struct TExpandOptions {
  // false: every slot of the node whatever its one-way code and every
  // filter (the search for the nearest open link).
  bool filters = true;
  TDeadEnds deadEnds = TDeadEnds::Enter;
  TNoDriveThrough noDriveThrough = TNoDriveThrough::Off;
  // The road hierarchy against target (only searches toward a target).
  bool hierarchy = false;
  // Keys carry Alpha x the crow-fly distance to target.
  bool astar = false;
  TFloatPoint target{};
  // Turn mode: entries onto this link carry no estimate (the end link of a
  // location route, whose arrival lies inside it).
  int32_t noEstimateLink = 0;
  // Turn mode: taken off every estimate (never below 0), so that it stays a
  // lower bound where the target point lies off its link's chord.
  double lowering = 0;
};

// A place inside a link as every search that starts or ends there reads it,
// computed once per end of a search (TCalc::LocationEnd): the link and the
// percent, the link's end nodes and whole costs under the calculator's
// criterion, the sides open at the place (forward: driving from the
// from-node towards the to-node, to leave the place or to reach it) under
// the one-way rules, IgnoreOneway and the side asked for, and whether the
// link may be used at all (not skipped, admitted by the vehicle limits).
struct TLocationEnd {
  int32_t link = 0;
  double percent = 0;
  TApproach side = apIgnore;
  int32_t from = 0, to = 0;
  float ft = 0, tf = 0;  // the whole link driven forward, backward
  bool forward = false, backward = false;
  bool usable = false;
  // The part of the link from the place to its to-node (driven forward)
  // and to its from-node (driven backward).
  float ShareForward() const { return MulCost(1 - percent, ft); }
  float ShareBackward() const { return MulCost(percent, tf); }
};

// What the last search of a calculator was, for the readers of its labels
// (the result view): its kind and origin, the node a nearest-open tree
// found, and the network state and settings the search read. Every search
// marks itself (Mark); every reader first checks that the search still
// matches the network and the calculator's settings (Check), which raises
// "No search result: ..." unless the labels hold a search of the network as
// it is open now, and "Search results are out of date: ..." when a column,
// a limit slot, the attribute words or a setting the readers apply
// (vehicle values, skip list, IgnoreOneway, criterion, columns, speeds)
// changed since. The readers never apply other settings than the search
// did, and never read a limit slot that was replaced since.
class TSearchResult {
public:
  enum TSearchKind : uint8_t { skTreeFromNode, skTreeFromLocation, skLocationRoute, skRoute };

  void Mark(TSearchKind kind, const TNetwork& nw, const TCalcSettings& s) {
    fSearched = true;
    fKind = kind;
    fStamp = StampOf(nw, s);
  }
  // labelsValid: the calculator's labels are sized for the network's
  // current opening.
  void Check(const TNetwork& nw, const TCalcSettings& s, bool labelsValid) const;
  TSearchKind Kind() const { return fKind; }

  // The origin node of the last turn-mode tree from a node (0 after any
  // other search), and the origin of the last tree from a location (link 0
  // after any other search).
  int32_t OriginNode() const { return fOriginNode; }
  const TLocationEnd& OriginLocation() const { return fOrigin; }
  void SetOriginNode(int32_t node) { fOriginNode = node; }
  void SetOriginLocation(const TLocationEnd& origin) { fOrigin = origin; }
  void ClearOriginLocation() { fOrigin = TLocationEnd{}; }
  // The open link and its node the last nearest-open tree found (0, 0: none).
  int32_t NearLink() const { return fNearLink; }
  int32_t NearNode() const { return fNearNode; }
  void SetNear(int32_t link, int32_t node) {
    fNearLink = link;
    fNearNode = node;
  }

private:
  struct TStamp {
    uint64_t open = 0, columns = 0, attributes = 0;
    std::array<uint8_t, 9> vehicle{};
    const TBitArray* skipLinks = nullptr;
    TRouteCriteria criterion = rcDist;
    int32_t timeColumn = 0, costFT = 0, costTF = 0;
    float maxSpeed = 0;
    double relativeSpeed = 1;
    bool ignoreOneway = false;
    bool operator==(const TStamp&) const = default;
  };
  static TStamp StampOf(const TNetwork& nw, const TCalcSettings& s);

  bool fSearched = false;
  TSearchKind fKind = skTreeFromNode;
  TStamp fStamp;
  int32_t fOriginNode = 0;
  TLocationEnd fOrigin;
  int32_t fNearLink = 0, fNearNode = 0;
};

class TCalc : public TProgressCancel {
public:
  TCalc(TNetwork& NW, bool aTurnmode);
  ~TCalc() override;
  TCalc(const TCalc&) = delete;
  TCalc& operator=(const TCalc&) = delete;

  // --- Properties ------------------------------------------------------------

  int16_t DecimalsDist() const { return fS.fDecimalsDist; }
  void SetDecimalsDist(int16_t value) { fS.fDecimalsDist = value; }
  int16_t DecimalsTime() const { return fS.fDecimalsTime; }
  void SetDecimalsTime(int16_t value) { fS.fDecimalsTime = value; }
  TDistanceUnit DistanceUnit() const { return fS.FDistanceUnit; }
  void SetDistanceUnit(TDistanceUnit value) { fS.FDistanceUnit = value; }
  const std::string& GeoJSON() const { return FGeoJSON; }
  TGISArray& GISarray() const { return *FGISarray; }
  bool IgnoreOneway() const { return fS.FIgnoreOneWay; }
  void SetIgnoreOneway(bool value) { fS.FIgnoreOneWay = value; }
  bool IsopolyRandomnization() const { return fS.FIsopolyRandomnization; }
  void SetIsopolyRandomnization(bool value) { fS.FIsopolyRandomnization = value; }
  double MatrixBuffer() const { return fS.fMatrixBuffer; }
  // Non-finite values are ignored; <= 0 means no include-node window.
  void SetMatrixBuffer(double value);
  float MaxCost() const { return fS.FMaxCost; }
  void SetMaxCost(float value) { fS.FMaxCost = value; }
  float MaxCostExt() const { return fS.FMaxCostExt; }
  void SetMaxCostExt(float value) { fS.FMaxCostExt = value; }
  float MaxSpeed() const { return fS.FMaxSpeed; }
  // Negative and non-finite values are ignored.
  void SetMaxSpeed(float value);
  const TMIPen& MIPen() const { return fS.fMIPen; }
  void SetMIPen(const TMIPen& value) { fS.fMIPen = value; }
  bool NoDriveThrough() const { return fS.FNoDriveThrough; }
  void SetNoDriveThrough(bool value) { fS.FNoDriveThrough = value; }
  double RelativeSpeed() const { return fS.FRelativeSpeed; }
  // Values outside 0.01..1 (and NaN) are ignored.
  void SetRelativeSpeed(double value);
  bool SmartInit() const { return fS.FSmartInit; }
  // True only on a network with a spatial index (otherwise ignored).
  void SetSmartInit(bool value);
  float Starttime() const { return fS.FStarttime; }
  // Non-finite values are ignored.
  void SetStarttime(float value);
  int32_t Threads() const { return fS.FThreads; }
  // Values outside 1..255 are ignored.
  void SetThreads(int32_t value);
  bool TimeFormatAsString() const { return fS.FTimeFormatAsString; }
  void SetTimeFormatAsString(bool value) { fS.FTimeFormatAsString = value; }
  bool Turnmode() const { return FTurnMode; }
  bool UTurnAllowed() const { return fS.FUTurnAllowed; }
  void SetUTurnAllowed(bool value) { fS.FUTurnAllowed = value; }

  // Every setting at once: what a clone copies and what tests compare.
  const TCalcSettings& Settings() const { return fS; }
  TNetwork& Network() const { return FNW; }

  // --- Criteria and columns --------------------------------------------------

  void SetShortest(bool turncosts);
  void SetFastest(bool turncosts);
  void SetCheapest(bool turncosts);
  // The new column takes effect at the next SetShortest, SetFastest or
  // SetCheapest.
  void SetTime(int32_t index);
  void SetCost(int32_t index);
  void SetTurn(int32_t index);
  // Travel time of link in time column index under MaxSpeed and RelativeSpeed.
  // Checks the open network, the column and the link id.
  float GetTime(int32_t index, int32_t link) const;
  // The same without checks: the searches' form.
  float GetTime_raw(int32_t index, int32_t link) const {
    const float t0 = FNW.Times()[size_t(index)][size_t(link)];
    if (fS.FMaxSpeed == 0 && fS.FRelativeSpeed == 1) return t0;
    double t = t0;
    if (fS.FMaxSpeed != 0) t = std::max(t, double(FNW.Lengths()[size_t(link)]) * 60.0 / double(fS.FMaxSpeed));
    if (fS.FRelativeSpeed != 1) t = t / fS.FRelativeSpeed;
    return float(t);
  }

  // --- Limits, one-way and skip list -----------------------------------------

  // LimitID 1..9; other ids are ignored.
  void SetLimit(int32_t LimitID, uint8_t value);
  // nil or exactly LinkCount + 1 bits; the caller keeps ownership.
  void SetSkipLinkList(const TBitArray* list);
  const TBitArray* SkipLinkList() const { return fS.FSkipLinkList; }
  // Adds (never clears) the bit of every valid link the vehicle limits refuse,
  // with includeoneway also of every link closed in both directions.
  void SelectClosedLinks(TBitArray& BA, bool includeoneway);
  // Accepted when 1..5, 3..6 and 0..15, or all three 0; otherwise ignored.
  void SetSmoothing(int32_t passes, int32_t rounded, int32_t deviation);

  // --- Services of the searches -----------------------------------------------

  // Precondition of every search: open network without loop links; with
  // allocate the labels of the mode are sized for the network as it is now.
  void CheckNetwork(bool allocate);
  // True when the labels were sized for the network's current opening, so a
  // query on results may read them.
  bool LabelsValid() const;

  // The cost of driving link forward (from-node to to-node) or backward,
  // elapsed being the cost spent so far. Equal in every configuration the
  // setters can produce; no checks.
  float CostFT(int32_t link, float elapsed) const { (void)elapsed; return LinkCost(link, fS.FCostFT); }
  float CostTF(int32_t link, float elapsed) const { (void)elapsed; return LinkCost(link, fS.FCostTF); }
  // The column reader of one search (valid until the network's columns are
  // recreated).
  TLinkCost LinkCostReader(bool forward) const;

  // The vehicle-limit test over the limits CheckNetwork (or SelectClosedLinks)
  // last prepared. Searches call it only when Fanylimit.
  bool LimitOK(int32_t link) const {
    for (int32_t k = 0; k < fActiveLimitCount; ++k) {
      const TActiveLimit& a = fActiveLimits[size_t(k)];
      const uint8_t v = a.Values[link];
      if (a.BitPattern ? (a.Vehicle & v) != 0 : (v != 0 && v < a.Vehicle)) return false;
    }
    return true;
  }

  void ValidateSlots();

  // The largest single-link cost under the criterion; 0 when not computed or
  // computed under other network columns or another opening.
  float MaxICost() const;
  void MaxLinkCostNetwork();
  void MaxLinkCostTargets(const TLocationList& LL);
  float EffectiveMaxLinkCost() const;

  // The include-node window of a matrix: nil when MatrixBuffer <= 0.
  std::unique_ptr<TBitArray> IncludeNodesFromNodes(const TIntegerList& NL1, const TIntegerList* NL2) const;
  std::unique_ptr<TBitArray> IncludeNodesFromLocations(const TLocationList& LL1, const TLocationList* LL2) const;

  std::string DistanceFieldSuffix() const { return std::string(); }

  // Turn set in force after cost c spent from Starttime.
  int32_t TurnSlot(float c) const;

  // --- Search core (kovra_calc_search.cpp) ----------------------------------
  //
  // Labels are packed and stamped: an entry whose stamp is not the current
  // generation reads as unreached (cost 1e38, predecessor MaxInt), so a reset
  // is one increment instead of a pass over the network; when the generation
  // wraps the stamps are cleared once. The first write in a generation sets
  // every field of the entry.
  //
  // Node labels are held by the search graph's node numbers (neighbours on
  // the ground lie near each other there); every accessor below takes and
  // gives the network's node numbers. Link states keep the link ids.

  // Node mode, per node: the cost, the predecessor node and the link of the
  // item that settled the node (what route extraction follows).
  struct TNodeLabel {
    float cost;
    int32_t pred;
    int32_t link;
    uint32_t stamp;
  };
  // Turn mode, per link state: 2L forward (driven from-node to to-node, cost
  // on arrival at the to-node), 2L + 1 backward. The predecessor is a signed
  // link (+K driven forward into the node, -K backward), 0 from an origin.
  //
  // Where the turn sets hold restrictions of three or more links, a link
  // direction has further states, one per prefix of such a restriction that
  // the path driven so far ends with (kovra_calc_turns.h): state 2R or
  // 2R + 1 with R = LinkCount + the prefix's number, and predecessors refer
  // to them the same way (+R, -R). The readers below answer per link
  // direction from its cheapest reached state (on equal costs the state of
  // no prefix, then the lower prefix), and P1array / P2array give the link
  // of that state's predecessor; the route readers follow the states.
  struct TStateLabel {
    float cost;
    int32_t pred;
    uint32_t stamp;
  };
  // A* searches, per node: the crow-fly distance to the target, stamped
  // with its generation. Packed: 12 bytes instead of 16 per node. The
  // distance is read whole either way (x86 and ARMv8 load unaligned doubles).
  struct __attribute__((packed)) TDistEntry {
    double d;
    uint32_t stamp;
  };
  static_assert(sizeof(TDistEntry) == 12);

  // New generation: every label of the mode reads as unreached. Also takes
  // the settings, network arrays and bit arrays the expansions read, so it
  // comes after everything a search prepares (no-drive-through bits, window).
  void ResetNodeLabels();
  void ResetLinkLabels();

  float cost0(int32_t node) const {
    const TNodeLabel& l = NodeLabel(GraphNode(node));
    return l.stamp == fStamp ? l.cost : cInfinity;
  }
  int32_t P0array(int32_t node) const {
    const TNodeLabel& l = NodeLabel(GraphNode(node));
    return l.stamp == fStamp ? NetworkPred(l.pred) : cNoPred;
  }
  // The link over which node was settled; 0 when unreached or an origin.
  int32_t SettlingLink(int32_t node) const {
    const TNodeLabel& l = NodeLabel(GraphNode(node));
    return l.stamp == fStamp ? l.link : 0;
  }
  void SetNodeLabel(int32_t node, float cost, int32_t pred, int32_t link) {
    NodeLabelW(GraphNode(node)) = {cost, GraphPred(pred), link, fStamp};
  }

  float cost1(int32_t link) const { return StateCost(ArrivalState(link, true)); }
  float cost2(int32_t link) const { return StateCost(ArrivalState(link, false)); }
  int32_t P1array(int32_t link) const { return RefLinkSigned(StatePred(ArrivalState(link, true))); }
  int32_t P2array(int32_t link) const { return RefLinkSigned(StatePred(ArrivalState(link, false))); }
  // A state counts as reached only when its predecessor is not MaxInt; a
  // cost written alone does not reach it.
  bool StateReached(int32_t link, bool forward) const { return StatePred(ArrivalState(link, forward)) != cNoPred; }
  // The state the readers take for a link direction: its cheapest reached
  // state, or the state of no prefix when none is reached.
  int32_t ArrivalState(int32_t link, bool forward) const {
    const int32_t s = 2 * link + (forward ? 0 : 1);
    return fPrefixLast ? CheapestPrefixState(s) : s;
  }
  // The link of a state reference (a link id, or LinkCount + a prefix), and
  // the same with its sign; 0 and MaxInt stay.
  int32_t RefLink(int32_t ref) const { return ref <= fPrefixBase ? ref : fPrefixLast[size_t(ref - fPrefixBase)]; }
  int32_t RefLinkSigned(int32_t ref) const {
    if (ref == cNoPred) return ref;
    return ref < 0 ? -RefLink(-ref) : RefLink(ref);
  }
  // The state of a link direction that a state stands for (2L or 2L + 1).
  int32_t LinkState(int32_t state) const { return 2 * RefLink(state >> 1) + (state & 1); }
  void SetState(int32_t link, bool forward, float cost, int32_t pred) {
    StateLabelW(2 * link + (forward ? 0 : 1)) = {cost, pred, fStamp};
  }
  // Writes the cost alone: the predecessor stays (MaxInt in a new generation).
  void SetStateCost(int32_t link, bool forward, float cost) {
    TStateLabel& l = StateLabelW(2 * link + (forward ? 0 : 1));
    if (l.stamp != fStamp) l = {cost, cNoPred, fStamp};
    else l.cost = cost;
  }
  // Entries allocated (0 before the first search); node mode NodeCount + 1,
  // turn mode 2 (LinkCount + 1 + the prefixes of the turn sets in use).
  size_t NodeLabelCount() const { return fNodeLabels.size(); }
  size_t StateLabelCount() const { return fStateLabels.size(); }

  // Expansion of a settled node (node mode) with cost cost0(node) into PQ,
  // and of the settled state that arrived at node through link cur
  // (unsigned, 0 at an origin) with cost (turn mode). The items carry the
  // network's node numbers; the searches run the same expansions on the
  // search graph's numbers (ExpandGraphNode, ExpandGraphState).
  void ExpandNodeMode(TPQ& PQ, int32_t node, const TExpandOptions& o);
  void ExpandTurnMode(TPQturn& PQ, int32_t cur, int32_t node, float cost, const TExpandOptions& o);
  // The same into any queue with Enq (kovra_calc_search.h holds them).
  template <class Q>
  void ExpandNodeModeInto(Q& PQ, int32_t node, const TExpandOptions& o);
  template <class Q>
  void ExpandTurnModeInto(Q& PQ, int32_t cur, int32_t node, float cost, const TExpandOptions& o);
  // Turn mode: may the search leave node on cur, the link it arrived by?
  bool UTurnPermitted(int32_t cur, int32_t node) const {
    return UTurnPermittedFrom(FNW.Tonodes()[size_t(cur)] == node ? cur : -cur);
  }
  // The admitted hierarchy at crow-fly distance d (km) from the target.
  int32_t HierarchyLevel(double d, int32_t aLmax) const;
  // Turn mode: the signed slot (1-based) of the cheapest reached arrival at
  // node, + arriving forward, - backward; 0 when none. Ties keep the first.
  int32_t CheapestArrival(int32_t node) const;
  // Fills the no-drive-through bits of the mode for a search whose allowed
  // areas are area1 and area2 (0 = none): FNoDriveThroughBits in both modes,
  // the exit bits in node mode.
  void PrepareNoDriveThrough(int32_t area1, int32_t area2);
  // The include-node window of the running matrix (borrowed); nil = none.
  // Anything but NodeCount + 1 bits raises "Include-node window has wrong
  // size", here and at every search (the network may be reopened meanwhile).
  void SetIncludeNodes(const TBitArray* window);
  const TBitArray* IncludeNodes() const { return fIncludeNodes; }

  // Test hook: called before every tree of the network analyses
  // (SubNetSimple, SubNet, SubNetLimits), which report no progress, so a
  // test can make a run fail half-way.
  void SetAnalysisTreeHookForTest(std::function<void()> hook) { fAnalysisTreeHook = std::move(hook); }

  // The network's search graph the labels are numbered by (shared by every
  // calculator on the network); nil before the first search.
  const TSearchGraph* SearchGraphInUse() const { return fGraph.get(); }

  // Test hook: the next reset continues from this generation.
  void SetGenerationForTest(uint32_t stamp) { fStamp = stamp; }
  uint32_t Generation() const { return fStamp; }

  // --- Trees and costs from nodes (kovra_calc_tree.cpp) ---------------------

  // Every node reachable from node, up to MaxCost (0 = no limit).
  void IsoCost(int32_t node);
  // Until every distinct node of NL is settled (no cost limit).
  void IsoCostList(int32_t node, const TIntegerList& NL);
  // Until N distinct nodes of NL are settled, up to MaxCost; IL := the
  // positions in NL of the N cheapest reached (fewer when fewer are).
  void IsoCostListN(int32_t node, const TIntegerList& NL, TIntegerList& IL, int32_t N);
  // The first position in NL of the first target settled; -1 when none.
  // In node mode the origin itself is never found.
  int32_t Nearest(int32_t node, const TIntegerList& NL);
  // The nearest link that may be left (open), ignoring every filter on the
  // way there; node, link 0 and cost 0 when none is reachable.
  void NearestOpen(int32_t node, int32_t& NearestNode, int32_t& NearestLink, float& cost);
  // Readers of the last tree. They raise when no search has run on the
  // network as it is open now.
  float NodeCost(int32_t node) const;
  float LinkCost(int32_t link) const;
  TRoute RouteFind(int32_t node) const;
  // Price of a route from the cost columns and from the time column in
  // force, whatever the criterion.
  float RouteCost(const TRoute& route) const;
  float RouteTime(const TRoute& route) const;

  // Internal services of the trees for the other searches.
  // mode 0: to the end or the cost limit; 1: every target; 2: N targets;
  // 3: the first target (the result); 4: the first open link.
  int32_t TreeFromNode(int32_t s, float limit, int32_t mode, const TIntegerList* NL, int32_t N);
  bool LinkIsOpen(int32_t n, int32_t L) const;
  void SelectCheapestN(TCostArray& costs, TIntegerList& IL, int32_t N) const;
  TRoute ExtractRoute(int32_t t) const;
  // NodeCost without the argument check (never without the label check).
  float NodeCost_raw(int32_t node) const;
  // The one check of every reader of a search's results (TSearchResult::
  // Check against this calculator's network, settings and labels).
  void CheckLabels() const { fResult.Check(FNW, fS, LabelsValid()); }
  // Marks the labels as holding a search of the current opening, under the
  // current settings; kind tells the readers what kind it was.
  using TSearchKind = TSearchResult::TSearchKind;
  static constexpr TSearchKind skTreeFromNode = TSearchResult::skTreeFromNode;
  static constexpr TSearchKind skTreeFromLocation = TSearchResult::skTreeFromLocation;
  static constexpr TSearchKind skLocationRoute = TSearchResult::skLocationRoute;
  static constexpr TSearchKind skRoute = TSearchResult::skRoute;
  void MarkSearched(TSearchKind kind) { fResult.Mark(kind, FNW, fS); }
  TSearchKind LastSearchKind() const { return fResult.Kind(); }
  // What the last search was (its origin, the nearest-open result).
  const TSearchResult& LastSearch() const { return fResult; }
  // Turn mode: whether a turn rule in force can make a detour into a
  // dead-end tree pay (a prohibition, or a turn cost under time or cost).
  // Without one a shortest route never needs a dead end it does not start
  // or end in; with one the only place to turn round may lie in one.
  bool TurnRulesReachDeadEnds() const;

  // --- Network analyses (kovra_calc_subnet.cpp) ------------------------------
  //
  // Whole-network analyses by repeated trees. The settings a method changes
  // for its run are put back on every exit, also when a search or the
  // progress handler raises. IA and BA are the caller's arrays: cleared
  // first, LinkCount + 1 entries (entry 0 unused) once filled, left empty
  // when the run raises.

  // True when the network is not connected (one-way rules, limits and the
  // criterion set aside; the turn rules of turn mode still count).
  bool SubNetSimple();
  // IA: the 0-based component of each link of non-zero length (0 for the
  // others), component 0 holding node 1; the result is the highest number.
  // One-way rules and vehicle limits are set aside for the run.
  int32_t SubNet(TIntegerArray& IA);
  // The same under the vehicle limits; each blocked link gets a component
  // of its own after the others.
  int32_t SubNetLimits(TIntegerArray& IA);
  // The links of the routes from node to every node of NL as the polyline
  // layer filename, one column "LinkID".
  void Tree(const std::string& filename, TGISFormat GF, int32_t node, const TIntegerList& NL);
  // Node mode: BA := the links no shortest-path tree uses. Leaves MaxCost 0.
  void UnusedLinks(TBitArray& BA);
  // The node with the smallest positive weighted cost sum from the nodes of
  // positive weight (NodeCount + 1 entries); 0 when none.
  int32_t CenterNode(const TCostArray& nodeweights);
  // The cost midpoint of the route between two nodes far apart; {0, 0} when
  // none.
  TLocation CenterLocation1();

  // --- Spanning and Steiner trees (kovra_calc_mst.cpp) ----------------------

  // links := a minimum spanning tree of the part of the network holding the
  // cheapest link of non-zero length, travel direction ignored; all clear
  // when there is no such link.
  void MST(TBitArray& links);
  // links := the links of shortest routes (one-way rules ignored) joining
  // the nodes, grown by attaching the cheapest remaining node each pass.
  void SteinerTree(const TIntegerList& nodes, TBitArray& links);

  // --- Iso polygon cost sites (kovra_calc_isopoly.cpp) ----------------------
  //
  // The cloud of points the iso polygons of several origins are drawn from:
  // nodes and points placed along links, each with the lowest cost at which
  // an origin reaches it (its tree's cost plus the origin's offset, below
  // the cost limit) and that origin (0-based in NL, then count of NL +
  // position in LL; 65535 and 1e38 for a site none reaches), sorted by P.y,
  // then P.x. One tree per origin, on worker threads with Threads >= 2;
  // equal costs go to the lower origin, so every Threads gives the same
  // sites bit for bit. NL and LL may be nil (not both), Offset empty,
  // includeLinks and addnodesExLinks nil. Every argument is checked before
  // the generation is made; MaxCost is never written (0 counts as 1e37).

  // On the whole network (MBR all zero) or on MBR widened around the
  // origins by what MaxCost reaches as the crow flies.
  std::unique_ptr<TPolyGeneration> IsoPoly(const TIntegerList* NL, const TLocationList* LL, const TCostArray& Offset,
                                           float addnodes, float addnodesEx, const TFloatRect& MBR,
                                           const TBitArray* includeLinks, const TBitArray* addnodesExLinks);
  // On the box the origins reach within MaxCost, widened by buffer km; with
  // MaxCost 0 (and buffer 0) on the whole network.
  std::unique_ptr<TPolyGeneration> IsoPolyFast(const TIntegerList* NL, const TLocationList* LL,
                                               const TCostArray& Offset, float addnodes, float addnodesEx,
                                               float buffer, const TBitArray* includeLinks,
                                               const TBitArray* addnodesExLinks);
  std::unique_ptr<TPolyGeneration> IsoPolyGenerate(const TIntegerList* NL, const TLocationList* LL,
                                                   const TCostArray& Offset, float addnodes, float addnodesEx,
                                                   const TFloatRect& MBR, float buffer, const TBitArray* includeLinks,
                                                   const TBitArray* addnodesExLinks);
  // The sites, origins and limits of one generation, shared by its workers.
  struct TIsoPolyBatch;
  // Item k of a batch, on this calculator (the caller's or a worker's
  // clone): the tree from node k of NL (location k of LL) and its merge as
  // origin k (count of NL + k).
  void IsoPolyNodeWorker(TIsoPolyBatch& b, int32_t k);
  void IsoPolyLocationWorker(TIsoPolyBatch& b, int32_t k);
  // Merges this calculator's last tree into the batch's sites as origin o.
  void IsoPolyMerge(TIsoPolyBatch& b, int32_t o);
  // Test hook: the merges visit every site instead of those at the nodes and
  // link states the tree labelled (its settled record).
  void SetIsoPolyFullMergeForTest(bool on) { fIsoPolyFullMerge = on; }
  // The most memory the sites of one generation may take while it is made
  // (its points, costs, places along links and the generation itself),
  // estimated before any of it is allocated; a generation needing more is
  // refused ("Too many cost sites: N sites need B bytes, ..."). 0 (the
  // default): half the physical memory, or half the address space the
  // process may have where that is less.
  void SetIsoPolyMaxBytes(int64_t bytes);
  int64_t IsoPolyMaxBytes() const { return fIsoPolyMaxBytes; }

  // --- Alpha shapes (kovra_calc_alphashape.cpp) ------------------------------
  //
  // One region record per step of SL, the largest step first: the alpha
  // shape of the sites of PG whose cost is <= the step, from the alpha-shape
  // library (kovra_alphashape.h), as polygons with holes. Fields "sequence"
  // (step number, 1-based) and "cost" (the step). A polygon none of PG's
  // start points lies in or on is an island, left out unless IncludeIslands.
  // For gfSHP and gfArray outer rings run clockwise and holes
  // counter-clockwise; other formats keep the library's direction. Every
  // step is computed before the layer is started, so an open network, the
  // library and its answers are checked before any file exists: "Network is
  // not open", the load messages, "AlphaShape dll is not loaded.",
  // "AlphaShape calculation failed (status %d)" and "AlphaShape library
  // returned invalid edges". A step without sites or rings is a record
  // without parts; an empty SL a layer without records.
  void AlphaShape(const std::string& filename, TGISFormat GF, const TPolyGeneration& PG, const TStepList& SL,
                  bool IncludeIslands);

private:
  // Items 0 .. items - 1 of the work around the trees (points along links,
  // parts of the sort): in order on this thread (Threads < 2), else spread
  // over the pool.
  void IsoPolyParallel(int32_t items, const std::function<void(int32_t)>& Work);

public:
  // --- Trees from locations; cost and route to a location
  // (kovra_calc_location.cpp, kovra_calc_location_route.cpp) ------------------
  //
  // The origin is a point inside a link; the tree leaves it in the directions
  // the link's one-way code, IgnoreOneway and the departure side allow. A
  // target list stops the tree one largest-link cost after its targets' links
  // were reached, so each target can still be reached from its link's far end.

  // Every place reachable from Loc, up to MaxCost (0 = no limit).
  void IsoCostDyn(const TLocation& Loc);
  // Until every location of LL is reachable (no cost limit). In node mode a
  // target counts only when its link is the one that settles a node, so a
  // target on a link that never does (closed, or a longer parallel) lets the
  // tree run to the end of the reachable network; the costs are right
  // either way.
  void IsoCostListDyn(const TLocation& Loc, const TLocationList& LL);
  // Until N locations of LL are counted, up to MaxCost; IL := the positions
  // in LL of the N cheapest by CostToLocation.
  void IsoCostListNDyn(const TLocation& Loc, const TLocationList& LL, TIntegerList& IL, int32_t N);
  // The position in LL of the cheapest location (the first of equal ones);
  // -1 when none is reachable.
  int32_t NearestDyn(const TLocation& Loc, const TLocationList& LL);
  // Cost 0 and the nearer end when Loc's own link is open. Otherwise the
  // nearest open link through either end; a side whose search reports cost
  // 0 (nothing found, or an open link right at that end) counts as having
  // found nothing, which matches NearestOpen's cost 0 for "nothing found".
  void NearestOpenDyn(const TLocation& Loc, int32_t& NearestNode, int32_t& NearestLink, float& cost);
  // Turn mode only: leaving Loc on the given side.
  void IsoCostDynApproach(const TLocation& Loc, TApproach Approach);
  void IsoCostListDynApproach(const TLocation& Loc, const TLocationList& LL, TApproach Approach);

  // Cost of reaching loc from the last tree's origin; 1e38 when it cannot be
  // reached. After a tree from a node RouteFindDyn gives the cost with an
  // empty route (percent1 0, percent2 the target's percent). A route is
  // empty whenever the cost is 1e38.
  float LinkCostDyn(const TLocation& loc) const;
  float LinkCostDynApproach(const TLocation& loc, TApproach approach) const;
  float RouteFindDyn(const TLocation& Loc, TRoute& route) const;
  float RouteFindDynApproach(const TLocation& loc, TApproach approach, TRoute& route) const;
  // LinkCostDyn without the argument checks; never allocates.
  float CostToLocation(const TLocation& loc) const;
  // route == nullptr: cost only. In turn mode the route is the walk back
  // from the arrival state to the first predecessor that is the origin link
  // as the tree left it, so a shortest route that drove through the origin
  // link again on that side comes out without the loop before it.
  float RouteToLocation(const TLocation& loc, TApproach a, TRoute* route) const;

  // mode 0: to the end or the cost limit; 1: every location of LL; 2: N of
  // them; 3: the first target link reached. A refused list raises before
  // anything of the previous tree changes.
  void TreeFromLocation(const TLocation& Loc, float limit, int32_t mode, const TLocationList* LL, TApproach side,
                        int32_t N);
  // The place loc (link checked by the caller) as a search starting or
  // ending there reads it, the side asked for applied to the open sides.
  TLocationEnd LocationEnd(const TLocation& loc, TApproach side) const;

  // --- Drive-time polygons (kovra_calc_drivetime.cpp) ------------------------
  //
  // One tree from loc up to the largest step; per step the points reached
  // (node points, with IncludeLinks also the vertices of the reached parts
  // of links) are outlined by a hull around a centre that the first step of
  // 3 or more points fixes, made concave by angle (degrees, 0..45; 0 =
  // convex), smoothed by the calculator's smoothing settings and written as
  // one region per step (Sequence, Cost_start, Cost_end), with doughnut the
  // previous step's ring as a hole. Every argument and the spatial index are
  // checked before the tree grows; every ring is finished before the layer
  // starts, and a layer without records leaves no file. A ring of fewer than
  // 4 points or without area counts as empty: its step writes no record, and
  // the next step is a plain zone. Outer rings run counter-clockwise and
  // holes clockwise, except in gfSHP, whose rings take the format's
  // orientation. A doughnut that is no valid polygon (the rings share edges
  // or cross) is written as ring k minus ring k - 1, every polygon of the
  // difference in one record (no parts when nothing is left).
  void DriveTimeSimpleDyn(const std::string& filename, TGISFormat GF, const TLocation& loc, const TStepList& Steps,
                          double angle, bool doughnut, bool IncludeLinks);
  // The routines of DriveTimeSimpleDyn, public for their tests.
  // The middle of the bounding box of the points.
  TFloatPoint DriveTimeCentre(const TConvexList& points) const;
  // 0 when two indices are equal or the three points lie in line (cross
  // product below 1e-20 in magnitude), 1 clockwise, -1 counter-clockwise.
  int32_t DriveTimeOrientation(const TConvexList& points, int32_t a, int32_t b, int32_t c) const;
  // Angle and distance of every point around centre, the list sorted by
  // angle, incl set on the hull points (3 or more points; with fewer every
  // point is on the hull); with x > 0 (radians) also on the points the
  // concavity windows re-admit, which for k > 0 never cross rings[k - 1]
  // when that ring is not empty.
  void DriveTimeHull(TConvexList& points, const TFloatPoint& centre, double x, const TFloatPointArrayEx2Array& rings,
                     int32_t k) const;
  // Adds the points of the fractions start..stop (start <= stop) of line to
  // points: for 0..1 its vertices without the two end nodes, otherwise the
  // cut piece without a first point at 0 and a last point at 1. piece is
  // the work buffer.
  void DriveTimeAddSection(TConvexList& points, const TFloatPointArrayEx& line, double start, double stop,
                           TFloatPointArrayEx& piece) const;

  // --- Matrix outputs: the pieces the route-matrix, route-pair and tree
  // matrix outputs share (kovra_calc_matrixhelpers.cpp) -----------------------

  // A label list of an output: UTF-8 strings, or nil for positions.
  using TLabelList = std::vector<std::string>;
  // Declares the id column Name: from W.SL2GISField of SL when given (its
  // width too), else gfInteger of width 0. Returns the column's type, which
  // decides whether a row writes its labels bare.
  TGISField AddIDField(TGISWriter& W, const std::string& Name, const TLabelList* SL) const;
  // Raises "Time arrays has not been setup" / "Cost arrays has not been
  // setup" when a time (cost) value is asked and the calculator's time
  // (cost) slots do not name columns of the network as it is open now.
  void CheckValueColumns(bool time, bool cost) const;
  // Whether a row needs its route: for geometry, or for a value that is not
  // the criterion's own (time covers Time and TimeAsText).
  bool RouteFindNeeded(bool showRoute, bool dist, bool time, bool cost) const;
  // The values of a reached row: c is the search's result under the
  // criterion, the others are priced along route. Only asked values are
  // computed; the others stay 0.
  struct TRowValues {
    double Distance = 0, Time = 0, Cost = 0;
  };
  TRowValues RowValues(float c, const TRoute& route, bool dist, bool time, bool cost) const;
  // NearestOpenDyn of loc: when it finds another open link, loc moves to that
  // link's end at the node found and the result is true.
  bool MoveToNearestOpen(TLocation& loc);
  // Snaps the points of LL1 and LL2 (the same object or two) to the network
  // and writes the locations back, the points staying: with foffroadspeed
  // <> 0 by NearestLocation, filling fDist1 and fDist2 (the same array when
  // the lists are) with each point's distance to the network in km; else by
  // NearestLocationSimple. skiplinkbit keeps points off links whose skip
  // bit is set; nearestOpen then moves items onto open links (their
  // distance becomes 0). Everything is computed before anything is
  // written: on an error the lists and the distances stay as they were.
  void SnapMatrixPoints(TLocationList& LL1, TLocationList& LL2, bool nearestOpen, bool skiplinkbit);
  // The spatial-index guard of s's queries ("Spatial index need to be open"),
  // for a caller that must refuse before it writes anything.
  void CheckSearchIndex(const TSpatialSearch& s) const;

  // Work fields of the matrix outputs.
  bool fShowRoute = false;
  bool fCallRouteFind = false;
  float foffroadspeed = 0;
  std::shared_ptr<TDoubleArray> fDist1, fDist2;

  // --- Multi-facility iso costs (kovra_calc_isocost.cpp) and link-based iso
  // outputs (kovra_calc_isolink.cpp) -------------------------------------------

  // Per node, which facility of NL reaches it first and at what cost, each
  // facility's tree (up to MaxCost) shifted by its offset (Offset empty: all
  // 0). BestCost and BestFacility are cleared first and left empty when the
  // call fails; on success NodeCount + 1 entries, entry 0 holding 0 and 0, an
  // unreached node 1e38 and 65535. A node goes to the smallest (cost rounded
  // to Single, position in NL): the same result in any merge order, so at
  // any Threads. A NaN or infinite offset raises EInvalidOp.
  void IsoCostMulti(const TIntegerList& NL, const TCostArray& Offset, TCostArray& BestCost,
                    TWordArray& BestFacility);
  // Merges facility i's finished tree, grown on Tree (this calculator or a
  // worker's clone), into the arrays of the running IsoCostMulti.
  void IsoCostMultiMerge(int32_t i, const TCalc& Tree);
  // Item k of the running IsoCostMulti on Tree: the tree from facility k up
  // to Tree's MaxCost, then its merge.
  void IsoCostMultiWorker(TCalc& Tree, int32_t k);

  // The reached part of every link as polylines cut where a cost band ends
  // or two search fronts meet ("Center", "Link", "Step", "Cost1", "Cost2";
  // Center is the 0-based facility, or its label from SL, quoted). MaxCost
  // is the largest step during the call and comes back on every exit.
  void IsoLinkDriveTime(const std::string& filename, TGISFormat GF, const TIntegerList& NL,
                        const TCostArray& Offset, const TStepList& StepList, const TLabelList* SL);
  // Bands around one location, every cost raised by OffSet (>= 0): steps up
  // to OffSet are dropped, the others keep their numbers in StepList.
  void IsoLinkDriveTimeDyn(const std::string& filename, TGISFormat GF, const TLocation& loc, float OffSet,
                           const TStepList& StepList);
  // Every reached link piece with the facility that reaches it first
  // ("Center", "Link"), up to MaxCost (0 = no limit).
  void IsoLinkServiceArea(const std::string& filename, TGISFormat GF, const TIntegerList& NL,
                          const TCostArray& Offset);

protected:
  // --- The searches on the search graph's numbers (kovra_calc_loop.h,
  // kovra_calc_search.h) ------------------------------------------------------
  //
  // Inside a search, nodes are the graph's numbers ("graph nodes"): the
  // items of the node-mode queues, the node of a turn-mode step, the node
  // labels and the A* cache. A search maps its ends in (GraphNode) and its
  // readers map them out (NetworkNode); links are the network's ids
  // everywhere.

  // The one search loop of each mode (kovra_calc_loop.h): the policy P
  // seeds it, tells stale entries, decides at each entry whether to settle
  // it, stop or go on, and holds the expansion options the loop passes on.
  template <class P>
  void RunNodeSearch(P& p);
  template <class P>
  void RunTurnSearch(P& p);
  // A source of a search (kovra_calc_loop.h): node mode, graph node `node`
  // reached at cost; turn mode, the state fromLink (signed, 0 at an origin
  // node) arriving at graph node `node` with cost. Every search seeds its
  // queues through AddSource.
  enum class TSourceLabel : uint8_t {
    None,     // turn mode at an origin node: no state arrives there
    Cost,     // turn mode: the cost alone, so the state stays open to an arrival through the network
    Settled   // the cost with predecessor 0 (node mode: always)
  };
  struct TSource {
    int32_t node = 0;
    int32_t fromLink = 0;
    float cost = 0;
    TSourceLabel label = TSourceLabel::Settled;
    bool record = false;  // listed in the settled record (trees)
    bool expand = true;   // false: labelled, never passed through (a skip node)
  };
  void AddSource(TPQ& q, const TSource& s, const TExpandOptions& o);
  void AddSource(const TSource& s, const TExpandOptions& o);
  // The expansions of graph node v (node mode, cost its label) and of the
  // state that arrived at graph node v through the signed link fromLink (+K
  // driven forward into v, -K backward, 0 at an origin) with cost.
  template <class Q>
  void ExpandGraphNode(Q& PQ, int32_t v, const TExpandOptions& o);
  // What one node-mode expansion filters (ExpandGraphNode decides it, the
  // slot loop applies it).
  struct TNodeFilters {
    int32_t mode = 0;  // no-drive-through: 1 own areas only, 2 no exit from a foreign one
    int32_t level = 7;
    bool cds = false, any = false, everySlot = false;
  };
  template <bool AStar, bool Filtered, bool Adjust, class Q>
  void ExpandNodeSlots(Q& PQ, int32_t v, const TExpandOptions& o, const TNodeFilters& f);
  template <class Q>
  void ExpandGraphState(Q& PQ, int32_t fromLink, int32_t v, float cost, const TExpandOptions& o);
  // What one turn-mode expansion filters.
  struct TStateFilters {
    const uint32_t* skip = nullptr;
    int32_t level = 7;
    int32_t uturnLink = 0;  // the link arrived by, whose U-turn rule applies (0: none)
    int32_t prefix = 0;     // the prefix the path driven so far ends with (0: none)
    bool ownAreas = false, insideForeign = false, cds = false, hierarchy = false;
    bool anyLimit = false, turns = false, everySlot = false;
    bool track = false;     // the states entered may carry a prefix
  };
  template <bool AStar, bool Filtered, bool Adjust, class Q>
  void ExpandStateSlots(Q& PQ, int32_t fromLink, int32_t v, float cost, const TExpandOptions& o,
                        const TStateFilters& f);

  int32_t GraphNode(int32_t node) const { return fToGraph ? fToGraph[size_t(node)] : node; }
  int32_t NetworkNode(int32_t v) const { return fToNode ? fToNode[size_t(v)] : v; }
  // A predecessor in either numbering: 0 (an origin) and MaxInt stay.
  int32_t GraphPred(int32_t node) const { return node == 0 || node == cNoPred ? node : GraphNode(node); }
  int32_t NetworkPred(int32_t v) const { return v == 0 || v == cNoPred ? v : NetworkNode(v); }
  // The node labels by graph node.
  float GraphCost(int32_t v) const {
    const TNodeLabel& l = NodeLabel(v);
    return l.stamp == fStamp ? l.cost : cInfinity;
  }
  bool GraphReached(int32_t v) const {
    const TNodeLabel& l = NodeLabel(v);
    return l.stamp == fStamp && l.pred != cNoPred;
  }
  void SetGraphLabel(int32_t v, float cost, int32_t predV, int32_t link) { NodeLabelW(v) = {cost, predV, link, fStamp}; }
  // The state labels by state number (2L forward, 2L + 1 backward).
  bool StateReachedAt(int32_t state) const { return StatePred(state) != cNoPred; }
  void SetStateAt(int32_t state, float cost, int32_t pred) { StateLabelW(state) = {cost, pred, fStamp}; }
  // The U-turn rule for leaving on |fromLink| the node it arrived at.
  bool UTurnPermittedFrom(int32_t fromLink) const {
    const int32_t cur = fromLink < 0 ? -fromLink : fromLink;
    if (FNW.CulDeSacs().GetBit(cur)) return true;
    if (!fS.FUTurnAllowed) return false;
    // The flag of the end the vehicle would turn at: the to-node end when
    // cur was driven forward into the node.
    const uint16_t flag = fromLink > 0 ? cAttrUturnTo : cAttrUturnFrom;
    return (FNW.Attributes()[size_t(cur)] & flag) == 0;
  }
  // Crow-fly km from graph node v to target, cached per node for the
  // search: PrepareTargetDistances sizes the cache and starts a new
  // generation of it when the search or the target changed, so that an
  // expansion checks it once and reads it inline per link.
  double TargetDistance(int32_t v, const TFloatPoint& target) {
    PrepareTargetDistances(target);
    return CachedTargetDistance(v, target);
  }
  void PrepareTargetDistances(const TFloatPoint& target) {
    // Per expansion: the cache is almost always ready for this search.
    if (fDistForStamp == fStamp && target.x == fDistTarget.x && target.y == fDistTarget.y &&
        fDist.size() == size_t(FNW.NodeCount()) + 1)
      return;
    RestartTargetDistances(target);
  }
  void RestartTargetDistances(const TFloatPoint& target);
  double CachedTargetDistance(int32_t v, const TFloatPoint& target) {
    assert(size_t(v) < fDist.size());
    TDistEntry& e = fDist[size_t(v)];
    if (e.stamp != fDistGen) {
      const TFloatPoint p = fPoint ? fPoint[v] : FNW.Node2Coordinate_raw(NetworkNode(v));
      e = {FNW.DistanceBetweenPoints_raw(p, target), fDistGen};
    }
    return e.d;
  }

  // Route builders from a location on link S (also the location routes').
  // Turn mode: the walk back from L's state to S as it was left (S forward
  // with apForward, backward with apReverse, either with apIgnore); node
  // mode: the route to node, S in front and L behind, signs left to the
  // caller.
  void WalkToLocation(int32_t S, TApproach left, int32_t L, bool forward, TRoute& route) const;
  void WrapNodeRoute(int32_t S, int32_t node, int32_t L, TRoute& route) const;

  // Guards of the runs that change settings (kovra_calc_matrix.h).
  class TLimitRestore;
  class TSettingsRestore;
  // The frame of the pair outputs up to their writer (kovra_calc_matrix.h).
  class TPairOutput;

  // Pieces of the analyses (kovra_calc_subnet.cpp).
  // The first link at node 1 (slot 1); 0 when there is none.
  int32_t FirstLinkAtNode1() const;
  // The lowest link whose IA entry is value; 0 when none.
  static int32_t LowestAt(const TIntegerArray& IA, int32_t value);
  // A tree from {link, 0.5}, both sides, no limit, no targets.
  void FullTreeFromLocation(int32_t link);
  // After a tree from a location: link reached in either direction.
  bool LinkReached(int32_t link) const;
  // The component passes of SubNet and SubNetLimits in node mode (numbers
  // per node) and turn mode (numbers per link in IA, -1 = none yet).
  int32_t NodeComponents(TIntegerArray& comp);
  int32_t LinkComponents(TIntegerArray& IA, int32_t start);

  TCalcSettings fS;
  TNetwork& FNW;
  const bool FTurnMode;
  std::unique_ptr<TGISArray> FGISarray;
  std::string FGeoJSON;

  // --- Search state: what every search refills (labels, stamps and the
  // A* cache are private, below) ---------------------------------------------

  // Node mode two queues (the second for searches that start at both ends
  // of a link), turn mode one; their items hold graph nodes.
  std::unique_ptr<TPQ> PQ1, PQ2;
  std::unique_ptr<TPQstep> PQT;
  // The no-drive-through bits of the running search (PrepareNoDriveThrough).
  std::unique_ptr<TBitArray> FNoDriveThroughBits;
  std::unique_ptr<TBitArray> FExitLinkFTBits, FExitLinkTFBits;
  // What the last search was.
  TSearchResult fResult;

private:
  struct TSlotState {
    bool RouteTimeOK, RouteCostOK, TurnsOK;
    int32_t TimeSingleSlot, TurnSingleSlot;
  };
  TSlotState ComputeSlots() const;
  void CommitSlots(const TSlotState& s);
  // Raises the turn messages of a criterion setter.
  static void CheckTurnSlots(const TSlotState& s, bool turncosts, bool singleslot);
  void SetCriterion(TRouteCriteria rc, bool turncosts);
  void ClearMaxICost() { FMaxICost = 0; }
  void PrepareLimits();
  void CheckColumns() const;
  float LinkCost(int32_t link, int32_t costcolumn) const {
    switch (fS.FRouteCriteria) {
      case rcTime: return GetTime_raw(fS.FTimeSingleSlot, link);
      case rcCost: return FNW.Costs()[size_t(costcolumn)][size_t(link)];
      default: return FNW.Lengths()[size_t(link)];
    }
  }
  float LargestLinkCost(const int32_t* links, int64_t n) const;
  std::unique_ptr<TBitArray> NodesInRect(TFloatRect R) const;

  // Largest-link cost and the network state it was computed under.
  float FMaxICost = 0;
  uint64_t fMaxICostGeneration = 0, fMaxICostColumns = 0;

  struct TActiveLimit {
    const uint8_t* Values;
    uint8_t Vehicle;
    bool BitPattern;
  };
  std::array<TActiveLimit, 9> fActiveLimits{};
  int32_t fActiveLimitCount = 0;

  const TNodeLabel& NodeLabel(int32_t node) const {
    assert(size_t(node) < fNodeLabels.size());
    return fNodeLabels[size_t(node)];
  }
  TNodeLabel& NodeLabelW(int32_t node) {
    assert(size_t(node) < fNodeLabels.size());
    return fNodeLabels[size_t(node)];
  }
  float StateCost(int32_t state) const {
    assert(size_t(state) < fStateLabels.size());
    const TStateLabel& l = fStateLabels[size_t(state)];
    return l.stamp == fStamp ? l.cost : cInfinity;
  }
  int32_t StatePred(int32_t state) const {
    assert(size_t(state) < fStateLabels.size());
    const TStateLabel& l = fStateLabels[size_t(state)];
    return l.stamp == fStamp ? l.pred : cNoPred;
  }
  TStateLabel& StateLabelW(int32_t state) {
    assert(size_t(state) < fStateLabels.size());
    return fStateLabels[size_t(state)];
  }
  void NextGeneration();
  void PrepareExpansion();
  // The tree once FNodeOnOff is clear and sized.
  int32_t TreeFromNodeRun(int32_t s, float limit, int32_t mode, const TIntegerList* NL, int32_t N);
  // The turn value of turning from link cur, the path driven so far ending
  // with prefix q (0: none), into L, after cost c. A turn is prohibited when
  // any restriction of the set in force that the path and L match (its last
  // two links cur and L, its earlier ones the prefix's) prohibits it;
  // otherwise its cost is that of the longest matching restriction, 0 when
  // none matches.
  float TurnValue(int32_t cur, int32_t q, int32_t L, float c);
  // The prefixes of the turn sets the settings read, taken again when a set
  // changed; sizes the state labels for them when they are allocated.
  void TakeTurnPrefixes();
  // The state labels sized for the links and the prefixes in use: two per
  // link direction and prefix, element 0's pair unused.
  void SizeStateLabels();
  void UsePrefixes(std::shared_ptr<const TTurnPrefixes> p);
  // The cheapest reached state of the link direction of state s (2L or
  // 2L + 1) over s and its prefixes' states; s when none is reached.
  int32_t CheapestPrefixState(int32_t s) const;

  std::function<void()> fAnalysisTreeHook;
  bool fIsoPolyFullMerge = false;
  int64_t fIsoPolyMaxBytes = 0;
  // Work lists of the searches: the target nodes a tree from a node has still
  // to settle (clear between trees), per link the target locations a tree
  // from a location has still to count (all 0 between trees), the turn
  // restrictions ending at a link.
  std::unique_ptr<TBitArray> FNodeOnOff;
  std::vector<uint16_t> FLinkOnOff;
  TIntegerList FListOfTurns;
  std::vector<TNodeLabel> fNodeLabels;
  std::vector<TStateLabel> fStateLabels;
  uint32_t fStamp = 1;
  // The prefixes the labels refer to (nil: none), shared with the clones,
  // and what they were built from: the opening, the sets read and their
  // versions. fPrefixBase is LinkCount then (references above it are
  // prefixes), fPrefixLast their last links (nil without prefixes).
  std::shared_ptr<const TTurnPrefixes> fPrefixes;
  std::vector<uint64_t> fPrefixKey, fPrefixScratch;
  int32_t fPrefixBase = MaxInt;
  const int32_t* fPrefixLast = nullptr;
  std::vector<TDistEntry> fDist;
  uint32_t fDistGen = 1, fDistForStamp = 0;
  TFloatPoint fDistTarget{};
  const TBitArray* fIncludeNodes = nullptr;

  // The search graph the labels are numbered by, held until the next search
  // takes the network's current one, and the opening and attribute version
  // it was taken for.
  std::shared_ptr<const TSearchGraph> fGraph;
  uint64_t fGraphOpen = 0, fGraphAttributes = 0;
  const int32_t* fToGraph = nullptr;
  const int32_t* fToNode = nullptr;
  // The node coordinates by graph node, taken by a search that measures to
  // a target (A*, the road hierarchy); nil otherwise (the network's are read).
  const TFloatPoint* fPoint = nullptr;
  void TakeSearchGraph();
  // What the expansions read, taken at the last reset.
  struct TExpansionData {
    const TSearchGraph* graph = nullptr;
    const uint16_t* attr = nullptr;
    const uint32_t* cds = nullptr;
    const uint32_t* skip = nullptr;
    const uint32_t* window = nullptr;
    const uint32_t* ndt = nullptr;
    const uint32_t* exitFT = nullptr;
    const uint32_t* exitTF = nullptr;
    TLinkCost costFT, costTF;
    bool ignoreOneway = false, anyLimit = false, skipCulDeSacOpt = false;
    bool turnCosts = false, dist = false;
    // The calculator's own filters are in force (node mode: skip list or
    // limits; turn mode: also turn costs).
    bool nodeFilters = false, stateFilters = false;
    float alpha = 0;
  };
  TExpansionData fX;
  // Trees from locations: the counting of one tree, and whether the stored
  // largest-link cost was taken over target links only.
  struct TTargetCount {
    int32_t mode = 0;
    int64_t remaining = 0;
    float limit = 0;
  };
  void CountTargetsOnLink(TTargetCount& tc, int32_t L, float cost);
  void TreeFromLocationTurn(const TLocationEnd& S, TTargetCount& tc);
  void TreeFromLocationNode(const TLocationEnd& S, TTargetCount& tc);
  float NodeCostAfterLocation(int32_t node) const;
  bool fMaxICostTargets = false;
  // No-drive-through was in force for the last tree.
  bool fTreeNoDriveThrough = false;

  // The network state the labels were sized for.
  uint64_t fLabelGeneration = 0;
  int32_t fLabelLinks = -1, fLabelNodes = -1;

  // Work fields of the running IsoCostMulti (nil outside it).
  const TIntegerList* fNL1 = nullptr;
  const TCostArray* fOffSet = nullptr;
  TCostArray* fBestCost = nullptr;
  TWordArray* fBestFacility = nullptr;

  // === Batches, worker pool, clones, tree-based matrices and the settled ===
  // === record (kovra_calc_pool.cpp, kovra_calc_treematrix.cpp) ==============
public:
  // Cost matrices from one tree per origin, grown until every destination
  // is settled (no cost limit), under the calculator's criterion and
  // settings. Cell [i][j]: the cost from origin i to destination j, 1e38
  // when the tree did not reach it; cells no tree writes hold 0. Every list
  // is checked before the result is sized. With MatrixBuffer > 0 every tree
  // stays inside the box around the listed places grown by it.
  // Threads < 2: on the caller's thread, with progress (one step per origin)
  // and cancel (the rows from the one whose tree was cancelled on stay 0,
  // no exception: callers check Cancelled). symmetric: only the upper
  // triangle is searched and copied into the lower one. Threads >= 2: the
  // rows come from the worker pool, each from its own tree; symmetric and
  // the cancel flag are then not read. extra adds a last row and column of
  // 0.
  TMatrix Matrix(const TIntegerList& NL, bool extra, bool symmetric);
  TMatrix Matrix2(const TIntegerList& NL1, const TIntegerList& NL2);
  // The same between locations (their points are ignored); the trees leave
  // each origin on both sides the link allows.
  TMatrix MatrixDyn(const TLocationList& LL, bool extra, bool symmetric);
  TMatrix MatrixDyn2(const TLocationList& LL1, const TLocationList& LL2);

  // The calculator a worker thread computes on: a new calculator on the
  // same network and mode with every setting of this one (Threads 1), the
  // largest-link cost as computed, the off-road speed, the include-node
  // window and the settled-record switch; no progress handler, not
  // cancelled, its labels sized. Shares the network, the skip list and the
  // window, which no search changes.
  std::unique_ptr<TCalc> CloneForThread() const;

  // The settled record, off by default: when on, every tree from a node or
  // from a location (TreeFromNode, TreeFromLocation and every operation on
  // them) lists in SettledRecord what it labels, in the order it does so;
  // the list is emptied when the next tree starts. Entries may repeat.
  // - Node mode: nodes (the origin, or the seeded ends of the origin link,
  //   first). Every node whose NodeCost is below 1e38 is listed.
  // - Turn mode: link states, 2L for link L driven forward (its node: the
  //   to-node), 2L + 1 backward (its node: the from-node). A tree from a
  //   location begins with the origin link's states in the directions it
  //   left in, whose node gets the share of the origin link even when the
  //   state itself stays unreached. Every node whose NodeCost is below 1e38
  //   is the node of a listed state, except the origin of a tree from a
  //   node (FnodeTurnMode, cost 0), which no state lists.
  // Readers read the labels of the listed entries through the accessors
  // (NodeCost_raw, cost0, cost1/cost2, StateReached, CostToLocation); point-
  // to-point routes leave the record alone.
  void SetRecordSettled(bool on) {
    fRecordSettled = on;
    if (!on) fSettledRecord.clear();
  }
  bool RecordSettled() const { return fRecordSettled; }
  const TIntegerArray& SettledRecord() const { return fSettledRecord; }

  // Test hook: called with k before every item of every batch, on the
  // thread that does the item (the caller's or a worker's), so a test can
  // make a batch fail at a chosen item.
  void SetBatchItemHookForTest(std::function<void(int32_t)> hook) { fBatchItemHook = std::move(hook); }

protected:
  // --- The batch runner -------------------------------------------------------
  //
  // Runs the items 0 .. nItems - 1 of a batch (each: one tree and what is
  // done with it, a row of a result, rows of an output, a merge into a
  // shared result) by calling Work(calc, k), whose result false ends the
  // batch early (a full writer, a cancelled single-thread run).
  //
  // Threads < 2: Work(*this, k) for k = 0, 1, ... in order on the caller's
  // thread. The runner itself reports no progress and reads no cancel flag:
  // Work does what its operation's single-thread path does, through calc
  // (calc.ProgressExecute(k), calc.Cancelled()), so that one Work serves
  // both paths.
  //
  // Threads >= 2 (the pool): min(Threads, nItems, hardware threads) workers,
  // each computing on its own clone. The workers are std::threads of this
  // calculator, started by the first batch that needs them and parked
  // between batches with their clones (starting a thread, and sizing and
  // filling a clone's labels, cost more than many a short item); each batch
  // brings a kept clone up to date as CloneForThread makes a new one
  // (UpdateClone: every setting, the labels sized for the network as it is
  // now), and a clone whose part of a batch raised is dropped. The
  // calculator's destructor ends the workers and frees their clones. Items
  // are handed out one at a time in increasing order (NextItemIndex: an
  // atomic index and a stop flag); which worker takes which item is not
  // fixed, so neither is the order in which items finish. When Work returns
  // false no further item is handed out (items already taken finish). A
  // clone reports no progress and is never cancelled. Work runs on several
  // threads at once, so it
  // - grows its tree on calc and reads calc's labels, never this
  //   calculator's, whose labels stay those of its last own search;
  // - only reads what is shared: the network, this calculator's settings
  //   and the operation's lists and inputs (captured by the lambda);
  // - writes without a lock only places that belong to item k (row k of a
  //   result); holds TC2 (std::lock_guard<std::mutex> lock(TC2)) for each
  //   record written to a shared writer together with its sections, for
  //   each FileIsFull read, and for each merge of an item into a shared
  //   result; builds row text, routes and polylines outside it.
  // No batch writes the network: a route batch computes the lower-bound
  // factors the network flags as stale on the caller's thread into the
  // calculator, and its clones take them, so that other calculators may
  // search the same network meanwhile. The first exception raised on a
  // worker (by Work, by the hook, or by building the clone) stops the
  // hand-out; when every worker has finished its part it is rethrown on the
  // caller's thread as the same object, and the calculator is ready for the
  // next call. A worker that cannot be started stops the batch the same
  // way: the workers already started finish their part and the
  // std::system_error is rethrown. A successful pooled batch ends with
  // progress 0 (ProgressExecuteZero).
  //
  // Before RunBatch the operation runs its checks on the caller's thread
  // (CheckNetwork(Threads() < 2): a pooled run leaves this calculator's
  // labels alone; the lists), sizes its results and sets the include-node
  // window (calcmatrix::TIncludeWindow), which the clones share. One batch
  // at a time per calculator: Work never runs a batch on this calculator.
  //
  // progress (the operations whose single-thread path reports one step per
  // item, with the progress range set to nItems): while a pooled batch runs,
  // the caller's thread reports the number of items finished through
  // ProgressExecute, about ten times a second, when a handler is set. The
  // handler runs on the caller's thread only; the pool does not read its
  // cancel flag. Should it raise, no further item is handed out, and once
  // every worker has finished its part its exception is rethrown (a
  // worker's, if any, first).
  using TBatchWork = std::function<bool(TCalc& calc, int32_t k)>;
  void RunBatch(int32_t nItems, const TBatchWork& Work, bool progress = false);
  // The runner with the calculator a worker computes on, which Clone
  // returns: the clone the worker keeps from batch to batch (kept: made, or
  // brought up to date; TRouteCalc's form keeps TRouteCalc clones), or one
  // made for this batch alone (own, freed when the worker's part ends).
  using TCloneWork = std::function<TCalc&(std::unique_ptr<TCalc>& kept, std::unique_ptr<TCalc>& own)>;
  void RunBatchWith(int32_t nItems, const TCloneWork& Clone, const TBatchWork& Work, bool progress = false);
  // The same with a calculator Make makes for each worker for this batch
  // alone; the kept clones stay for later batches.
  void RunBatchWith(int32_t nItems, const std::function<std::unique_ptr<TCalc>()>& Make, const TBatchWork& Work);
  // Guards the shared results and writer of the running batch (see above).
  std::mutex TC2;
  // TC2 for the merge of one item. A merge holds it for microseconds, less
  // than a thread that slept on it takes to wake, so a waiter retries for a
  // moment before it sleeps.
  std::unique_lock<std::mutex> LockForMerge();
  // The part of a clone TCalc holds (the clones of both classes).
  void CopyToClone(TCalc& c) const;
  // c, a clone of this calculator, made a clone as CloneForThread makes one.
  void UpdateClone(TCalc& c) const;

private:
  // The pool of one batch; idle (no worker busy, nItems 0) between batches.
  void InitThreads(int32_t items, const TCloneWork& Clone, const TBatchWork& Work);
  // Gives worker i the batch (clone, then items until NextItemIndex says
  // none), starting its thread when it has none yet.
  void StartWorker(int32_t i);
  // The next item k while k < nItems and the stop flag is clear.
  bool NextItemIndex(int32_t& k);
  // Waits until every worker given the batch has finished its part (with
  // progress: reporting the items finished meanwhile), puts the pool back
  // to idle and rethrows the first worker exception, else the progress
  // handler's (with rethrow false: keeps them unraised).
  void WaitThreads(bool rethrow = true, bool progress = false);
  // Keeps the first exception of the batch and stops the hand-out.
  void WorkerFailed(std::exception_ptr e);
  // A thread of the pool, parked on wake until it is given a batch (given)
  // or the calculator ends the pool (end, from the destructor), and the
  // clone it keeps between batches. Each thread has a lock of its own, so
  // that starting one never waits for another.
  struct TPoolThread {
    std::mutex lock;
    std::condition_variable wake;
    bool given = false, end = false;
    std::unique_ptr<TCalc> kept;
    std::thread thread;
  };
  void WorkerThread(TPoolThread& t);
  // A worker's part of the batch: its clone, then items.
  void RunWorker(std::unique_ptr<TCalc>& kept, const TCloneWork& Clone, const TBatchWork& Work);
  void EndThreads();
  std::vector<std::unique_ptr<TPoolThread>> aThreads;
  // The batch's clone and work, set before any worker is given the batch;
  // the workers given it that have not finished their part, and the wait
  // of the caller's thread for the last of them.
  const TCloneWork* fBatchClone = nullptr;
  const TBatchWork* fBatchWork = nullptr;
  std::atomic<int32_t> fBatchBusy{0};
  std::mutex fPoolLock;
  std::condition_variable fPoolDone;
  int32_t nItems = 0;
  std::atomic<int32_t> NextItem{0};
  std::atomic<int32_t> fItemsDone{0};
  std::atomic<bool> fStopItems{false};
  std::exception_ptr fWorkerError;
  std::function<void(int32_t)> fBatchItemHook;
  // The settled record.
  void RecordSettledEntry(int32_t v) {
    if (fRecordSettled) fSettledRecord.push_back(v);
  }
  // A node of the search graph, listed by its network number.
  void RecordSettledGraphNode(int32_t v) {
    if (fRecordSettled) fSettledRecord.push_back(NetworkNode(v));
  }
  void StartSettledRecord() {
    if (fRecordSettled) fSettledRecord.clear();
  }
  bool fRecordSettled = false;
  TIntegerArray fSettledRecord;
  // === End of batches, worker pool and settled record ========================

  // === Matrix outputs (kovra_calc_matrixout.cpp) ==============================
public:
  // An origin-destination table as a GIS layer, one row per pair, each from
  // the tree grown from its origin (up to MaxCost, stopped once every
  // destination is settled): "ID_from", "ID_to" (labels, else 0-based
  // positions), then the asked columns "Distance" (km, or miles),
  // "Time" (minutes), "TimeAsText" (the duration text, with
  // TimeFormatAsString), "Cost" and "DirectDist"; with routeobject the route
  // line, except in gfCSV and gfDBF. "The same list" means the same object
  // (&LL1 == &LL2): its diagonal is never written. Every argument is
  // checked before the writer exists or a list changes. An unreached pair
  // is a row of -1 when MaxCost is 0; a set MaxCost leaves out the pairs
  // above it and the unreached ones. Labels are quoted with inner quotes
  // doubled (bare in an integer id column of MatrixOut).
  // Threads < 2: on the caller's thread with progress (one step per
  // origin) and cancel (the layer keeps the rows so far, no exception);
  // symmetric writes each pair of one list once, from the earlier to the
  // later, from shrinking target lists. Otherwise pooled, route lines too
  // (read from the vertices in memory or from the file): every ordered pair,
  // symmetric not read, the rows in the order of one thread (origin by
  // origin, each worker keeping one origin's rows until the origins before
  // it are written), progress from the caller's thread as origins are
  // written, no cancel. On a TRouteCalc with DuplicateLinks the location
  // rows also try the duplicate link of each end, as RouteDyn does: a
  // second tree for an origin whose link has one, the cheaper link for a
  // destination (the earlier combination on a tie). A file past 2 GB keeps
  // its rows and then raises
  // "Matrix is not complete (2 GB limit reached)", the lists committed.
  // Any other failure leaves no layer and the settings, the work fields and
  // the caller's lists as they were. gfArray rows go to GISarray, gfGeoJSON
  // text to GeoJSON.
  void MatrixOut(const std::string& filename, TGISFormat GF, const TIntegerList& NL1, const TIntegerList& NL2,
                 const TLabelList* SL1, const TLabelList* SL2, bool dist, bool time, bool cost, bool directdist,
                 bool symmetric, bool routeobject);
  // Between locations (trees leave the origins on both sides). nearestOpen
  // moves each location on a link that cannot be left onto the nearest
  // open link's end and writes it back into the caller's list.
  void MatrixDynOut(const std::string& filename, TGISFormat GF, TLocationList& LL1, TLocationList& LL2,
                    const TLabelList* SL1, const TLabelList* SL2, bool dist, bool time, bool cost, bool directdist,
                    bool symmetric, bool routeobject, bool nearestOpen);
  // Between the items' points, snapped to the network first (written back
  // into the caller's lists; needs the spatial index; skiplinkbit keeps
  // them off links whose skip bit is set). offroadspeed (km/h, >= 0) > 0
  // adds the legs from the points to the network, driven at that speed, to
  // distance and time, and draws them as parts of the line; an item that
  // nearestOpen moves has a leg of 0 km.
  void MatrixPOut(const std::string& filename, TGISFormat GF, TLocationList& LL1, TLocationList& LL2,
                  const TLabelList* SL1, const TLabelList* SL2, bool dist, bool time, bool cost, bool directdist,
                  bool symmetric, bool routeobject, bool nearestOpen, double offroadspeed, bool skiplinkbit);

private:
  // One run's lists, rows and 2 GB stop.
  struct TMatrixOutRun;
  // MatrixDynOut (points false) and MatrixPOut.
  void MatrixLocationOut(const std::string& filename, TGISFormat GF, TLocationList& LL1, TLocationList& LL2,
                         const TLabelList* SL1, const TLabelList* SL2, bool dist, bool time, bool cost,
                         bool directdist, bool symmetric, bool routeobject, bool nearestOpen, bool points,
                         double offroadspeed, bool skiplinkbit);
  // The layer: columns, progress, window and rows inside the output frame.
  void MatrixOutFrame(TMatrixOutRun& run, const std::string& filename, TGISFormat GF, bool symmetric);
  // The rows: the symmetric path, or every origin's through the batch runner.
  void MatrixOutRows(TMatrixOutRun& run, TGISWriter& W, bool symmetric);
  // The location rows of a route calculator try the duplicate link of
  // each end, as its location routes do (DuplicateLinks).
  virtual bool TriesDuplicateLinks() const { return false; }
  // A thread's rows of the origin it is doing.
  struct TOriginRows;
  // The rows (i, j), j = first .. count of the destinations - 1 (not i of
  // the same list), from the tree grown on calc (this calculator, or a
  // worker's clone) from origin i with targets: written at once on the
  // caller's thread, kept in out on a worker. False once the file is full
  // or the run is cancelled.
  bool OriginRowsNode(TMatrixOutRun& run, TGISWriter& W, TCalc& calc, int32_t i, int32_t first,
                      const TIntegerList& targets, TOriginRows& out);
  bool OriginRowsDyn(TMatrixOutRun& run, TGISWriter& W, TCalc& calc, int32_t i, int32_t first,
                     const TLocationList& targets, TOriginRows& out);
  // Row (i, j) from the tree on calc, or (kept) from the cell out holds,
  // built outside any lock. False once the file is full.
  bool WriteMatrixRow(TMatrixOutRun& run, TGISWriter& W, const TCalc& calc, int32_t i, int32_t j,
                      TOriginRows& out);
  bool WriteMatrixRowDyn(TMatrixOutRun& run, TGISWriter& W, const TCalc& calc, int32_t i, int32_t j, bool kept,
                         TOriginRows& out);
  // The duplicate links of the run's items, when TriesDuplicateLinks.
  void PrepareDuplicates(TMatrixOutRun& run) const;
  // The symmetric path's targets of row first: the items from first on,
  // with their duplicates.
  void SymmetricTargets(const TMatrixOutRun& run, int32_t first, TLocationList& T) const;
  // The tree's cost to destination j, the cheaper of its link and its
  // duplicate (its own link on a tie); at := the place that gives it.
  float DestinationCost(const TMatrixOutRun& run, const TCalc& calc, int32_t j, TLocation& at) const;
  // === End of matrix outputs ==================================================
};

// ---------------------------------------------------------------------------
// TRouteCalc: the route calculator. It runs goal-directed searches between
// two places on the search state of TCalc and stops as soon as the goal is
// settled. Where each method lives:
//
// | methods                                               | source                      |
// |-------------------------------------------------------|-----------------------------|
// | constructor, Alpha, DuplicateLinks, Hierarchy,        | kovra_routecalc.cpp         |
// | SkipCulDeSacOptimization, SetHierarchyLevel,          |                             |
// | SetSkipNodeList, UpdateAlpha, IsCulDeSacNode          |                             |
// | Route                                                 | kovra_routecalc_route.cpp   |
// | RouteDyn, RouteDynEx, RouteDynApproach(Ex)            | kovra_routecalc_dyn.cpp     |
// | RMatrix, RMatrix2, RMatrixDyn, RMatrixDyn2            | kovra_routecalc_matrix.cpp  |
// | RMatrixOut, RMatrixDynOut, RMatrixPOut                | kovra_routecalc_matrixout.cpp |
// | RoutePairs, RoutePairsP                               | kovra_routecalc_pairs.cpp   |
// | Bridges, RoadNameTest                                 | kovra_routecalc_bridges.cpp |
// | SubNetEx, CulDeSacCurb                                | kovra_routecalc_checks.cpp  |
// | AltRouteDyn                                           | kovra_routecalc_altroute.cpp |
// | TrafficAssignment, TrafficAssignmentDyn               | kovra_routecalc_traffic.cpp |
// | NearestNDyn, NearestNP                                | kovra_routecalc_nearestn.cpp |
// | MatrixDynCurbIsochrone, MatrixDynCurbRoute            | kovra_routecalc_curb.cpp    |
//
// Settings stay until changed and apply to every following search. The skip
// node list is borrowed: the caller keeps it alive and its size unchanged
// while it is set; clones share it read-only.
//
// Kept as they are, on purpose:
// - the hierarchy's current level (Lmax) is one value for the whole search,
//   taken from the link of the last entry taken from the queue;
// - Route picks its cul-de-sac mode from the two ends alone, whatever the
//   vehicle limits;
// - SetHierarchyLevel ignores a bad combination (NaN included) silently.
inline constexpr const char* cMsgSkipNodeListSize = "SkipNodeList has wrong size";
inline constexpr const char* cMsgNumOfRoutes = "NumOfRoutes should be >0";
inline constexpr const char* cMsgTooFewNodes = "NodeCount should be >1";

// The links whose removal disconnects their two ends in the undirected
// network of every link of non-zero length, whatever its one-way code:
// Bridge[link] := 1 for those, 0 for the others (LinkCount + 1 entries).
// Linear time; the network must be open.
void UndirectedBridges(const TNetwork& NW, std::vector<uint8_t>& Bridge);

// One position of a route in the road-name scan: the link, the length of the
// flagged run it belongs to (0 = none), its road-name id and the suggested
// road-name id.
struct Ty {
  int32_t id = 0;
  int32_t mark = 0;
  int32_t str = 0;
  int32_t str2 = 0;
};

// The road-name scan of one route, its positions in driving order with str
// filled: every run of other names between two positions of one name gets
// mark := the run's length and str2 := that name. A later run that covers a
// position again overwrites it (the last flag wins). Routes of two links or
// fewer flag nothing; mark and str2 are cleared first.
void ScanRoadNameRuns(std::span<Ty> route);
// Folds one scanned route into the per-link results (entry 0 unused): a
// flagged position sets its link's run length and suggestion when the link
// has none yet or a longer one.
void MergeRoadNameRuns(std::span<const Ty> route, TIntegerArray& RunLength, TIntegerArray& Suggestion);

class TRouteCalc : public TCalc {
public:
  TRouteCalc(TNetwork& NW, bool Turnmode);

  // Weight of the A* estimate; 0 gives plain Dijkstra order, above 1 a
  // weighted (inexact) search. Negative and non-finite values are ignored.
  float Alpha() const { return FXAlpha; }
  void SetAlpha(float value);
  bool DuplicateLinks() const { return FDuplicateLinks; }
  void SetDuplicateLinks(bool value) { FDuplicateLinks = value; }
  bool Hierarchy() const { return fS.FHierarchy; }
  void SetHierarchy(bool value) { fS.FHierarchy = value; }
  bool SkipCulDeSacOptimization() const { return fS.FSkipCulDeSacOptimization; }
  void SetSkipCulDeSacOptimization(bool value) { fS.FSkipCulDeSacOptimization = value; }

  // The hierarchy's distance thresholds (km), kept only when
  // h2 >= h3 >= h4 >= h5 > 0.
  void SetHierarchyLevel(double h2, double h3, double h4, double h5);
  // nil or exactly NodeCount + 1 bits (bit n: node n may be reached, never
  // passed through); a refused list leaves the previous one set.
  void SetSkipNodeList(const TBitArray* list);
  const TBitArray* SkipNodeList() const { return FSkipNodeList; }

  // The cost of the cheapest route from node1 to node2; 0 when they are
  // equal, -1 when there is none or either is a skip node. The labels then
  // describe the route for RouteFind and the other readers.
  float Route(int32_t node1, int32_t node2);

  // The cheapest route between two locations; -1 when there is none (also
  // when one-way rules, the approach sides, skip nodes or vehicle limits
  // close either end). With DuplicateLinks the duplicate of each end link
  // is tried too and the cheapest combination wins (the first on a tie).
  // The Ex forms clear aRoute first and fill it: signed links from the start
  // link to the end link, the nodes passed; empty with -1.
  float RouteDyn(const TLocation& loc1, const TLocation& loc2);
  float RouteDynEx(const TLocation& loc1, const TLocation& loc2, TRoute& aRoute);
  // With the side each location is left or reached from; the duplicate
  // links are not tried.
  float RouteDynApproach(const TLocation& loc1, const TLocation& loc2, TApproach Approach1, TApproach Approach2);
  float RouteDynApproachEx(const TLocation& loc1, const TLocation& loc2, TApproach Approach1, TApproach Approach2,
                           TRoute& aRoute);

  // --- Network checks by routes (kovra_routecalc_bridges.cpp) ----------------

  // The two-way links whose removal disconnects their two ends under the
  // calculator's other settings (criterion, turn mode and rules, limits,
  // skip lists, no-drive-through, hierarchy): IA[link] 1 for a bridge, 0
  // otherwise (zero-length and cul-de-sac links are never tested). Returns
  // the number of bridges. Each tested link is closed in the network for
  // its route, so no other calculator may use the network meanwhile; the
  // link and IgnoreOneway are restored on every exit, also when a route or
  // the progress handler raises (IA is then left empty). Every link's
  // answer is that of its own test: in node mode (without hierarchy,
  // no-drive-through or a node window) a link that the route found for an
  // admitted link drives from its from-node to its to-node is answered by
  // that route and not tested itself; every other link is tested, and an
  // answer once measured is never changed. A link that no route could
  // replace in any setting (UndirectedBridges) is a bridge without its
  // route: that route would search the whole side of the network it starts
  // in.
  int32_t Bridges(TIntegerArray& IA);
  // NumOfRoutes routes between random nodes (seeded from the process-wide
  // source): a run of other road names between two links of one name in
  // file RoadFileID is flagged with its length and that name; each link
  // keeps the shortest run it was found in. Writes the flagged links that
  // are not roundabouts as the polyline layer filename (ID, Count,
  // RoadName, Suggestion); gfGeoJSON leaves the text in GeoJSON, gfArray
  // the rows in GISarray. Every argument is checked before any route or
  // output; a failure while writing leaves no layer. A route of cost 0 and
  // routes of two links or fewer are not scanned.
  void RoadNameTest(const std::string& filename, TGISFormat GF, int32_t RoadFileID, int32_t NumOfRoutes);

  // --- One-way and curb checks (kovra_routecalc_checks.cpp) -----------------
  // IA: 1 for a flagged link, 0 otherwise (LinkCount + 1 entries, left empty
  // when the run raises); the result is the number flagged.

  // One-way links from whose end no route leads back to their start, under
  // the current settings with the vehicle limits off for the run.
  int32_t SubNetEx(TIntegerArray& IA);
  // Links that cannot be driven a second time in the same direction without
  // turning back on the link itself.
  int32_t CulDeSacCurb(TIntegerArray& IA);

  // Work of the last Route or location route: entries settled and entries
  // pushed (summed over the combinations of duplicate links).
  int64_t LastSettled() const { return fLastSettled; }
  int64_t LastPushed() const { return fLastPushed; }

  // --- Route matrices (kovra_routecalc_matrix.cpp) ---------------------------
  // One route per cell on the caller's thread. A cell that finds no route
  // under the road hierarchy is computed once more without it (Hierarchy is
  // back on afterwards, also after an error). With MatrixBuffer > 0 every
  // search stays inside the box around the listed places grown by it.
  // Cells: the cost, -1 without a route, 0 on the skipped diagonal of the
  // one-list forms and in the extra row and column (last, with extra).
  // The symmetric forms compute i -> j for i < j and store the same value
  // for j -> i, also on a network with one-way links.

  TMatrix RMatrix(const TIntegerList& NL, bool extra, bool symmetric);
  TMatrix RMatrix2(const TIntegerList& NL1, const TIntegerList& NL2);
  TMatrix RMatrixDyn(const TLocationList& LL, bool extra, bool symmetric);
  TMatrix RMatrixDyn2(const TLocationList& LL1, const TLocationList& LL2);

  // --- Route matrix outputs (kovra_routecalc_matrixout.cpp) ------------------
  // One row per pair, one route per row; "the same list" means the same
  // object (&LL1 == &LL2). Every argument is checked before the writer is
  // made or a list changes. A pair without a route is a row of -1 (dropped
  // when MaxCost is set). A pair of the same node or location is 0 without
  // geometry. Labels: bare in an integer id column, else in double quotes
  // with inner quotes doubled; the location outputs always quote them, also
  // in an integer column (the writers' comma-text split removes the
  // quotes). A text Time column holds "-1" for a pair without a route.
  // gfArray rows go to GISarray, gfGeoJSON text to GeoJSON; the writer is
  // always freed. A failure mid-run leaves no output, every setting and the
  // caller's lists as they were. No cancel and no 2 GB check.
  // RMatrixDynOut with nearestOpen and RMatrixPOut write the moved or
  // snapped locations back into the caller's lists (the points stay);
  // RMatrixPOut's offroadspeed must be >= 0 (NaN is refused).

  void RMatrixOut(const std::string& filename, TGISFormat GF, const TIntegerList& NL1, const TIntegerList& NL2,
                  const TLabelList* SL1, const TLabelList* SL2, bool dist, bool time, bool cost, bool directdist,
                  bool symmetric, bool routeobject);
  void RMatrixDynOut(const std::string& filename, TGISFormat GF, TLocationList& LL1, TLocationList& LL2,
                     const TLabelList* SL1, const TLabelList* SL2, bool dist, bool time, bool cost, bool directdist,
                     bool symmetric, bool routeobject, bool nearestOpen);
  void RMatrixPOut(const std::string& filename, TGISFormat GF, TLocationList& LL1, TLocationList& LL2,
                   const TLabelList* SL1, const TLabelList* SL2, bool dist, bool time, bool cost, bool directdist,
                   bool symmetric, bool routeobject, bool nearestOpen, double offroadspeed, bool skiplinkbit);

  // --- Route pairs (kovra_routecalc_pairs.cpp) -------------------------------
  // Trip i runs from LL1[i] to LL2[i]; one row per trip, without a second
  // try without the hierarchy. The caller's lists are never changed
  // (nearestopen moves copies; a moved end drops RoutePairsP's legs).
  // RoutePairsP snaps the items' points, needs the spatial index and an
  // offroadspeed >= 0, and with a speed > 0 adds the straight legs from
  // the points to the network (three-part lines).

  void RoutePairs(const std::string& filename, TGISFormat GF, const TLocationList& LL1, const TLocationList& LL2,
                  const TLabelList* SL1, const TLabelList* SL2, bool dist, bool time, bool cost, bool directdist,
                  bool routeobject, bool nearestopen);
  void RoutePairsP(const std::string& filename, TGISFormat GF, const TLocationList& LL1, const TLocationList& LL2,
                   const TLabelList* SL1, const TLabelList* SL2, bool dist, bool time, bool cost, bool directdist,
                   bool routeobject, bool nearestopen, double offroadspeed);

  // --- Alternative routes (kovra_routecalc_altroute.cpp) ---------------------
  // Penalty method: each pass rewrites cost column TmpCostIndex (length, or
  // the time of column TimeIndex >= 0, x Factor on every link an earlier
  // alternative used) and runs RouteDynEx; a pass whose route leaves the
  // penalised links for a run shorter than SmallDeviationsFactor x the
  // crow-fly km between the ends penalises that run too and searches again.
  // ARL (cleared) gets the alternatives sorted by sortvar; it stops at
  // NumRoutes (< 1: no limit), at the first repeated sort key (not kept
  // twice) or when no route is found. Every argument, both locations and the
  // time column RouteTime needs (when TimeIndex >= 0) are checked before
  // anything changes; a pass checks all its costs by SetCost's rule before
  // storing any, so on an error the column and ARL hold the completed passes.
  // Links of length 0 keep their entries. Kept as they are: the caller
  // selects TmpCostIndex (SetCost, SetCheapest); nothing checks that the
  // search uses it, and with another column every pass finds the same route
  // while TmpCostIndex is still overwritten. Alternatives of equal sortvar
  // count as one whatever their links.
  void AltRouteDyn(const TLocation& loc1, const TLocation& loc2, int32_t TimeIndex, int32_t TmpCostIndex,
                   int32_t NumRoutes, double SmallDeviationsFactor, double Factor, TAltRouteList& ARL);

  // --- Traffic assignment (kovra_routecalc_traffic.cpp) ----------------------
  // Each trip of volume <> 0 (a non-finite volume raises) takes the best
  // route of the current settings; the loaded links become the polyline
  // layer filename: ID, VolumeFT, VolumeTF (gfArray rows in GISarray,
  // gfGeoJSON text in GeoJSON). TrafficAssignment snaps the ends to nodes
  // (one node: skipped) and loads whole links; the Dyn form snaps them to
  // locations, loads the end links from and up to the locations and cuts
  // them into pieces (ID, Percent1, Percent2, VolumeFT, VolumeTF). Errors
  // is reset, then holds the 0-based positions of the trips without a
  // route (a route of cost 0 counts as none); nil when there are none. A
  // trip along one link loads just the stretch between its two ends. Every
  // route runs before the layer starts: a failure (one bad coordinate
  // fails the whole run) leaves no output.
  void TrafficAssignment(const std::string& filename, TGISFormat GF, const TTrafficList& TL,
                         std::unique_ptr<TIntegerList>& Errors);
  void TrafficAssignmentDyn(const std::string& filename, TGISFormat GF, const TTrafficList& TL,
                            std::unique_ptr<TIntegerList>& Errors);

private:
  // A matrix cell: Route (RouteDyn, RouteDynEx with route), once more
  // without the hierarchy when it found none.
  float CellRoute(int32_t node1, int32_t node2);
  float CellRouteDyn(const TLocation& loc1, const TLocation& loc2, TRoute* route);
  // The frame and rows of RMatrixDynOut (points false) and RMatrixPOut.
  void LocationMatrixOut(const std::string& filename, TGISFormat GF, TLocationList& LL1, TLocationList& LL2,
                         const TLabelList* SL1, const TLabelList* SL2, bool dist, bool time, bool cost,
                         bool directdist, bool symmetric, bool routeobject, bool nearestOpen, bool points,
                         double offroadspeed, bool skiplinkbit);
  // The frame and rows of RoutePairs (points false) and RoutePairsP.
  void RoutePairsRun(const std::string& filename, TGISFormat GF, const TLocationList& LL1, const TLocationList& LL2,
                     const TLabelList* SL1, const TLabelList* SL2, bool dist, bool time, bool cost,
                     bool directdist, bool routeobject, bool nearestopen, bool points, double offroadspeed);
  // The state of one location search (kovra_routecalc_dyn.cpp).
  struct TDynSearch;
  // route == nullptr: the cost only.
  float RouteDynDuplicates(const TLocation& loc1, const TLocation& loc2, TApproach Approach1, TApproach Approach2,
                           TRoute* route);
  float RouteDynSearch(const TLocation& loc1, const TLocation& loc2, TApproach Approach1, TApproach Approach2,
                       TRoute* route);
  float RouteDynTurnMode(TDynSearch& s);
  float RouteDynNodeMode(TDynSearch& s);
  void BuildRouteTurnMode(const TDynSearch& s, TRoute& route) const;
  void BuildRouteNodeMode(const TDynSearch& s, TRoute& route) const;
  void SetRouteSigns(const TDynSearch& s, TRoute& route) const;
  // Locations checked and the network open, in this order.
  void CheckDynArguments(const TLocation& loc1, const TLocation& loc2) const;

  // Falpha := the lower-bound factor of the criterion x Alpha. Never writes
  // the network: a factor the network flags as stale is computed here, once
  // per column version, so calculators on one network may search at once.
  void UpdateAlpha();
  bool IsCulDeSacNode(int32_t node) const;
  bool IsSkipNode(int32_t node) const { return FSkipNodeList && FSkipNodeList->GetBit(node); }
  // A fresh generation with nothing reached but, when origin != 0, origin.
  void StartEmptyRoute(int32_t origin);
  float RouteSearch(int32_t node1, int32_t node2, TDeadEnds deadEnds, TNoDriveThrough ndt);

  float FXAlpha = 1.0f;
  // The factors computed here for a network whose own are stale, and the
  // opening and column version they hold for.
  struct TFactorCache {
    uint64_t open = 0, columns = 0;
    bool valid = false;
    float factor = 0;
  };
  TFactorCache fTimeFactor, fCostFactor;
  float FreshFactor(TFactorCache& cache, bool time);
  // Brings the kept factors of every flagged column up to date, so that
  // clones taking them compute none of their own.
  void FreshFactors();
  const TBitArray* FSkipNodeList = nullptr;
  bool FDuplicateLinks = true;
  int64_t fLastSettled = 0, fLastPushed = 0;
  // Scratch routes of the duplicate combinations, kept for their capacity.
  TRoute fDynScratch, fDynBest;

  // === N nearest facilities (kovra_routecalc_nearestn.cpp) =================
public:
  // For every origin of LL1 its N cheapest facilities of LL2 (N 0 or above
  // the count: all of them) as the layer filename, ranked by the cost from
  // the facility to the origin (one tree per facility, grown with the
  // caller's settings up to MaxCost; at equal cost the earlier facility
  // first; unreached ones and those above MaxCost are left out, so an
  // origin no facility reaches has no row). Columns: "ID_from" (SL1[o], or
  // the position o), "ID_to" (SL2[f], or f), "N" (the rank from 1, absent
  // when the effective N is 1; a SmallInt column up to 32767 ranks, an
  // Integer one above), then the value columns of the tree matrix outputs
  // ("Time" in minutes, "TimeAsText" under TimeFormatAsString). A
  // label is bare in an integer id column, else in double quotes with inner
  // quotes doubled. The criterion's own value is the tree's cost; the
  // others, and with routeobject the polyline (formats with geometry), come
  // from the route from facility to origin, computed once more without the
  // hierarchy when it finds none. Kept as they are: that route may differ
  // from the tree (Cost from the tree, Distance and Time from the route); a
  // pair still without a route is written without geometry, its route
  // values -1. A route along one link that starts and ends at the same place
  // is a record without parts. The rows are written with Alpha 1, no skip
  // nodes and NoDriveThrough off; those and every other setting come back
  // on every exit. Every argument is checked before the ranking starts; a
  // failure while writing leaves no layer; a file reaching the 2 GB limit
  // ends the rows, is kept, and "Matrix is not complete (2 GB limit
  // reached)" is raised. The cancel flag is not read (a
  // cancelled calculator ranks from trees cut short).
  void NearestNDyn(const std::string& filename, TGISFormat GF, const TLocationList& LL1, const TLocationList& LL2,
                   int32_t N, const TLabelList* SL1, const TLabelList* SL2, bool dist, bool time, bool cost,
                   bool directdist, bool routeobject);
  // The same between points, snapped to the network first (the locations
  // are written into the caller's lists, the points stay; nearestopen moves
  // them onto open links). With offroadspeed > 0 (km/h; NaN and negative
  // values are refused) the legs from each point to the network join the
  // costs under rcDist and rcTime, the Distance and Time values under every
  // criterion, and each polyline as its first and last part.
  void NearestNP(const std::string& filename, TGISFormat GF, TLocationList& LL1, TLocationList& LL2, int32_t N,
                 const TLabelList* SL1, const TLabelList* SL2, bool dist, bool time, bool cost, bool directdist,
                 bool routeobject, bool nearestopen, double offroadspeed);

protected:
  // The working tables of the ranking: N x origins, one origin's column
  // contiguous (rank r of origin o at o * N + r), its facilities in
  // increasing cost and, at equal cost, in list order. Entries not filled
  // hold 1e38 and INT32_MAX.
  struct TNearestTables {
    int32_t N = 0;  // the effective N
    std::vector<float> Cost;
    std::vector<int32_t> Facility;  // position in the facility list
  };
  // One tree per facility of LL2 in list order (approach ignored, up to
  // MaxCost, every origin of LL1 a target); each origin keeps its N
  // cheapest (N 0 or above the count: every facility), leaving out the
  // unreached and those above MaxCost (when set). With foffroadspeed > 0
  // the legs fDist1[o] + fDist2[f] are added under rcDist and rcTime.
  // Progress runs over the facilities; the cancel flag is not read (a
  // cancelled calculator ranks from trees cut short). Needs
  // CheckNetwork(true) and checked lists.
  TNearestTables RankNearestFacilities(const TLocationList& LL1, const TLocationList& LL2, int32_t N);

private:
  // The checks both forms share, in their order.
  void CheckNearestN(const TLocationList& LL1, const TLocationList& LL2, int32_t N, const TLabelList* SL1,
                     const TLabelList* SL2, const calcmatrix::TPairColumns& asked, bool points, double offroadspeed);
  // The ranking and the layer, once the lists are prepared; full tells
  // whether the file filled up (the layer then ends there and is kept).
  void NearestNOut(const std::string& filename, TGISFormat GF, const TLocationList& LL1, const TLocationList& LL2,
                   int32_t N, const TLabelList* SL1, const TLabelList* SL2, const calcmatrix::TPairColumns& asked,
                   bool routeobject, bool points, calcmatrix::TFullStop& full);
  // === End of N nearest facilities ==========================================

  // === Curb matrices (kovra_routecalc_curb.cpp) ============================
public:
  // The cost between every ordered pair of LL's locations for each
  // combination of the side the origin is left from (a1) and the side the
  // destination is reached from (a2): matrix 2 a1 + a2 - 3 of the four,
  // forward/forward, forward/reverse, reverse/forward, reverse/reverse.
  // Each is (n + e) x (n + e), e = 1 with extra (a last row and column of
  // 0); the diagonal holds 0, a pair without a route 1e38. A location
  // listed twice is two rows and columns, its pair computed like any other.
  // MatrixDynCurbIsochrone: turn mode only ("Only possible in turnmode",
  // after the network's precondition and before the list is checked). One
  // tree per location and side, without a cost limit; pairs on one link
  // come from point-to-point searches. Threads >= 2: the worker pool, which
  // reads no cancel flag. On the caller's thread progress runs over the 2n
  // trees and a cancel ends the run: the rows not computed stay 0, no
  // exception (callers check Cancelled).
  TCurbMatrix MatrixDynCurbIsochrone(const TLocationList& LL, bool extra);
  // One point-to-point search per pair and combination, in either mode,
  // on the caller's thread; progress over the 4n(n - 1) pairs, no cancel.
  TCurbMatrix MatrixDynCurbRoute(const TLocationList& LL, bool extra);

protected:
  // Item k of the isochrone batch on T (this calculator or a worker's
  // clone): the tree from location k mod n left forward (k < n) or
  // backward, then StoreCurbItem. False ends the batch (cancelled).
  static bool CurbIsochroneWorker(TRouteCalc& T, int32_t k, const TLocationList& LL, TCurbMatrix& M);
  // Row k mod n of the two matrices of item k's origin side, from the tree
  // T holds: other links by the tree, then the same link by searches on T
  // (which replace its tree). Writes no other row.
  static void StoreCurbItem(int32_t k, TRouteCalc& T, const TLocationList& LL, TCurbMatrix& M);
  // === End of curb matrices =================================================

  // === Batches and clones of the route calculator (kovra_calc_pool.cpp) ====
public:
  // TCalc's clone plus Alpha, DuplicateLinks and the skip-node list (shared,
  // like the skip-link list).
  std::unique_ptr<TRouteCalc> CloneForThread() const;

protected:
  // TCalc::UpdateClone for a TRouteCalc clone.
  void UpdateClone(TRouteCalc& c) const;
  // TCalc::RunBatch with TRouteCalc clones: Work gets this calculator on
  // the caller's thread (Threads < 2) or a worker's TRouteCalc clone, for
  // the batches whose items run the route searches.
  using TRouteBatchWork = std::function<bool(TRouteCalc& calc, int32_t k)>;
  void RunRouteBatch(int32_t nItems, const TRouteBatchWork& Work);

private:
  bool TriesDuplicateLinks() const override { return FDuplicateLinks; }
  // === End of batches of the route calculator ===============================
};

}  // namespace kovra
