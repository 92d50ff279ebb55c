// TCalc iso polygon cost sites: the checks, the working rectangle, the sites
// (nodes, points along links, the start locations), one tree and one merge
// per origin, and the generation the caller gets.
//
// The merge keeps, per site, the smallest (cost, origin) pair: a cost c
// (the tree's cost plus the origin's offset, in double) below the limit
// replaces the site's when float(c) is smaller, or equal with a lower
// origin. That pair does not depend on the order of the merges, so a pooled
// run gives the sites of a run on one thread bit for bit.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "foundation/kovra_geometry.h"
#include "foundation/kovra_memorypool.h"
#include "foundation/kovra_random.h"
#include "network/kovra_coord3file.h"
#include "routing/kovra_calc.h"
#include "search/kovra_spatialsearch.h"

namespace kovra {

namespace {

inline constexpr const char* cMsgListsEmpty = "Both lists can not be empty";
inline constexpr const char* cMsgListsTooLong = "Lists are too long, max 65535 elements in total";
inline constexpr const char* cMsgAddNodes = "AddNodes should be >= 0";
inline constexpr const char* cMsgAddNodesEx = "AddNodesEx should be >= 0";
inline constexpr const char* cMsgAddNodesOrder = "AddNodes should be >= AddNodesEx";
inline constexpr const char* cMsgAddNodesExLinks = "AddNodesExLinks should be specified if AddNodesEx>0";
inline constexpr const char* cMsgMaxCost = "Maxcost should be >= 0";
inline constexpr const char* cMsgBuffer = "Buffer should be >= 0";
inline constexpr const char* cMsgBufferMaxCost = "When Buffer <> 0, Maxcost should be > 0";
inline constexpr const char* cMsgOffsetLength = "NodeList+LocationList && offset need to be of the same length";
inline constexpr const char* cMsgOffsetValue = "Offset values need to >= 0";
inline constexpr const char* cMsgIncludeLinksSize = "IncludeLinks has wrong size";
inline constexpr const char* cMsgAddNodesExLinksSize = "AddNodesExLinks has wrong size";
inline constexpr const char* cMsgTooManySites = "Too many cost sites, max %d";
inline constexpr const char* cMsgIsoPolyTooLarge =
    "Too many cost sites: %d sites need %d bytes, more than the %d bytes allowed";
inline constexpr const char* cMsgIsoPolyMaxBytes = "IsoPolyMaxBytes should be >= 0";

// At most 65535 origins: 65535 is the origin of no site.
inline constexpr int32_t cMaxOrigins = 65535;
inline constexpr int32_t cMaxSites = std::numeric_limits<int32_t>::max();

// The default bound of a generation's memory: half the physical memory, or
// half the address space allowed to the process where that is less.
int64_t DefaultIsoPolyMaxBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  uint64_t room = pages > 0 && page > 0 ? uint64_t(pages) * uint64_t(page) : uint64_t(1) << 32;
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    room = std::min<uint64_t>(room, limit.rlim_cur);
  return int64_t(std::min<uint64_t>(room / 2, uint64_t(std::numeric_limits<int64_t>::max())));
}

bool IsZeroRect(const TFloatRect& R) { return R.xmin == 0 && R.ymin == 0 && R.xmax == 0 && R.ymax == 0; }

bool Inside(const TFloatRect& R, const TFloatPoint& P) {
  return R.xmin <= P.x && P.x <= R.xmax && R.ymin <= P.y && P.y <= R.ymax;
}

// A large array of the sites, on memory whose pages cost nothing until
// first written (huge pages where the system offers them), and no pass on
// one thread writes it before the workers fill it. For items of an
// implicit-lifetime type, which assignment brings to life.
template <class T>
class TFreshArray {
public:
  TFreshArray() = default;
  explicit TFreshArray(size_t n) : fItems(static_cast<T*>(AllocZeroedBlock(n * sizeof(T)))), fBytes(n * sizeof(T)) {}
  TFreshArray(TFreshArray&& a) noexcept : fItems(std::exchange(a.fItems, nullptr)), fBytes(a.fBytes) {}
  TFreshArray& operator=(TFreshArray&& a) noexcept {
    std::swap(fItems, a.fItems);
    std::swap(fBytes, a.fBytes);
    return *this;
  }
  ~TFreshArray() { FreeZeroedBlock(fItems, fBytes); }
  T* get() const { return fItems; }
  T& operator[](size_t i) const { return fItems[i]; }

private:
  T* fItems = nullptr;
  size_t fBytes = 0;
};

}  // namespace

// Sites 0 .. nodeSites - 1 are nodes, nodeSites .. mergeSites - 1 points on
// links (ascending by link), the last nL the start locations, which no merge
// touches.
struct TCalc::TIsoPolyBatch {
  const TIntegerList* NL = nullptr;
  const TLocationList* LL = nullptr;
  const TCostArray* Offset = nullptr;
  int32_t nN = 0, nL = 0;
  // Trees from a node run to nodeLimit (the limit plus the largest link
  // cost, so that points on links leaving the last nodes are still priced),
  // trees from a location to limit (they add that extension themselves);
  // a merge takes a cost below limit.
  float limit = 0, nodeLimit = 0;
  double mergeLimit = 0;
  int32_t nodeSites = 0, mergeSites = 0;
  std::vector<int32_t> node;  // per node site
  TFreshArray<TLocation> loc;  // per link site, from index nodeSites
  // Per merged site its cost and origin as one key (SiteKey), so that the
  // merge rule is one comparison of integers.
  TFreshArray<uint64_t> best;
  // Where the sites are: per node its site (-1 none); per link the first of
  // its points (link L's are linkFirst[L] .. linkFirst[L + 1] - 1).
  std::vector<int32_t> nodeSite, linkFirst;
  // A merge visits only the sites the tree labelled (the settled record);
  // false: every site, as the tests' reference.
  bool touchedOnly = true;
  // Held by a merge of a pooled run; nil on one thread.
  std::mutex* mergeLock = nullptr;
};

namespace {

// The cost at which the calculator's last tree reaches a node site (its
// labels read through the public readers, checked once by the caller).
inline float TreeNodeCost(const TCalc& c, int32_t node) {
  if (!c.Turnmode() && c.LastSearch().OriginLocation().link == 0) return c.cost0(node);
  return c.NodeCost_raw(node);
}

// A site's cost and origin in one integer whose order is the merge rule's:
// the lower cost first, then the lower origin. Costs are never negative (nor
// -0), and the bits of non-negative floats order as their values.
inline uint64_t SiteKey(float cost, int32_t origin) {
  return uint64_t(std::bit_cast<uint32_t>(cost)) << 32 | uint32_t(origin);
}
inline float KeyCost(uint64_t key) { return std::bit_cast<float>(uint32_t(key >> 32)); }
inline int32_t KeyOrigin(uint64_t key) { return int32_t(uint32_t(key)); }

// A merge's candidates, in a buffer each thread keeps from tree to tree
// and that only grows (a site may be found more than once in turn mode or
// from a location). It starts at a huge page, so that a thread does not
// fault its way up through ever larger copies on its first trees.
struct TSiteCandidate {
  uint64_t key;
  int32_t i;
};
struct TCandidates {
  TFreshArray<TSiteCandidate> items;
  size_t size = 0;
  void Grow(size_t used) {
    const size_t want = std::max<size_t>((size_t(2) << 20) / sizeof(TSiteCandidate), 2 * size);
    TFreshArray<TSiteCandidate> more(want);
    std::copy(items.get(), items.get() + used, more.get());
    items = std::move(more);
    size = want;
  }
};
thread_local TCandidates tCandidates;

}  // namespace

void TCalc::IsoPolyMerge(TIsoPolyBatch& b, int32_t o) {
  CheckLabels();
  // On one thread each candidate is compared and stored at once. Pooled,
  // the candidates are first found on the clone's labels alone, outside any
  // lock, into found[0 .. nFound - 1]; then compared and stored in loops of
  // their own that ask for the sites' keys ahead, since the sites lie spread
  // over the array.
  uint64_t* const best = b.best.get();
  const bool pooled = b.mergeLock != nullptr;
  TCandidates& buffer = tCandidates;
  TSiteCandidate* found = buffer.items.get();
  size_t nFound = 0;
  {
    const double offset = b.Offset->empty() ? 0.0 : double((*b.Offset)[size_t(o)]);
    const double limit = b.mergeLimit;
    // The tree's cost tc of site i; an unreached site (1e38) is never taken,
    // whatever the limit.
    auto take = [&](int32_t i, float tc) __attribute__((always_inline)) {
      const double c = double(tc) + offset;
      if (!(c < limit && tc < cInfinity)) return;
      const uint64_t key = SiteKey(float(c), o);
      if (!pooled) {
        if (key < best[i]) best[i] = key;
        return;
      }
      if (nFound == buffer.size) {
        buffer.Grow(nFound);
        found = buffer.items.get();
      }
      found[nFound++] = {key, i};
    };
    auto nodeSite = [&](int32_t i, int32_t n) { take(i, TreeNodeCost(*this, n)); };
    auto linkSite = [&](int32_t i) { take(i, RouteToLocation(b.loc[size_t(i - b.nodeSites)], apIgnore, nullptr)); };
    const auto& from = FNW.Fromnodes();
    const auto& to = FNW.Tonodes();
    auto reached = [&](const TNodeLabel& l) { return l.stamp == fStamp && l.pred != cNoPred; };
    // Every point of link L, after a tree from a node: priced from the two end
    // labels (reached: labelled with a predecessor) in one pass, in the cost
    // to a location's own arithmetic (the full pass, which calls it per point,
    // is the tests' reference). No point costs less than its cheaper end.
    auto pointsFromEnds = [&](int32_t L, const TNodeLabel& fl, const TNodeLabel& tl) {
      if ((fS.Fanylimit && !LimitOK(L)) || (fS.FSkipLinkList && fS.FSkipLinkList->GetBit(L))) return;
      const int32_t e = fS.FIgnoreOneWay ? 0 : FNW.OneWayCode(L);
      if (e < 0 || e > 2) return;
      const bool forward = e != 2 && reached(fl);
      const bool backward = e != 1 && reached(tl);
      const float cf = forward ? fl.cost : cInfinity, ct = backward ? tl.cost : cInfinity;
      const float ft = CostFT(L, 0), tf = CostTF(L, 0);
      if (ft >= 0 && tf >= 0 && !(double(std::min(cf, ct)) + offset < limit)) return;
      const TLocation* loc = b.loc.get() - b.nodeSites;
      const int32_t first = b.linkFirst[size_t(L)], last = b.linkFirst[size_t(L) + 1];
      if (forward && backward) {
        for (int32_t i = first; i < last; ++i) {
          const double q = loc[i].percent;
          take(i, std::min(AddMulCost(ct, 1 - q, tf), AddMulCost(cf, q, ft)));
        }
      } else if (forward) {
        for (int32_t i = first; i < last; ++i) take(i, AddMulCost(cf, loc[i].percent, ft));
      } else {
        for (int32_t i = first; i < last; ++i) take(i, AddMulCost(ct, 1 - loc[i].percent, tf));
      }
    };
    if (!b.touchedOnly) {
      for (int32_t i = 0; i < b.nodeSites; ++i) nodeSite(i, b.node[size_t(i)]);
      for (int32_t i = b.nodeSites; i < b.mergeSites; ++i) linkSite(i);
    } else if (!FTurnMode && fResult.OriginLocation().link == 0) {
      // Only the sites whose cost the tree set: at the nodes it labelled and
      // on the links at them. A link's points once: from its from-node when
      // that is labelled (and so in the record), else from its to-node.
      // The record's nodes lie spread over the network's arrays: what the
      // coming entries read is asked for ahead, the node's own entries first.
      const TIntegerArray& record = SettledRecord();
      constexpr size_t cAhead = 8;
      for (size_t r = 0; r < record.size(); ++r) {
        if (r + 2 * cAhead < record.size()) {
          const int32_t m = record[r + 2 * cAhead];
          __builtin_prefetch(&b.nodeSite[size_t(m)]);
          if (fToGraph) __builtin_prefetch(&fToGraph[size_t(m)]);
        }
        if (r + cAhead < record.size()) {
          const int32_t m = record[r + cAhead];
          __builtin_prefetch(&NodeLabel(GraphNode(m)));
          __builtin_prefetch(FNW.Adjacent(m).data());
        }
        const int32_t n = record[r];
        const TNodeLabel& l = NodeLabel(GraphNode(n));
        const int32_t site = b.nodeSite[size_t(n)];
        if (site >= 0 && l.stamp == fStamp) take(site, l.cost);
        for (const int32_t e : FNW.Adjacent(n)) {
          const int32_t L = e < 0 ? -e : e;
          if (b.linkFirst[size_t(L)] == b.linkFirst[size_t(L) + 1]) continue;
          const int32_t fL = from[size_t(L)];
          if (n == fL) {
            pointsFromEnds(L, l, NodeLabel(GraphNode(to[size_t(L)])));
          } else {
            const TNodeLabel& fl = NodeLabel(GraphNode(fL));
            if (!reached(fl)) pointsFromEnds(L, fl, l);
          }
        }
      }
    } else {
      // Turn mode or a tree from a location: the sites at the nodes of the
      // link states it labelled and on their links (a site may be visited
      // twice; a second merge of the same cost changes nothing), or at the
      // nodes it labelled and on the links at them.
      auto atNode = [&](int32_t n) {
        const int32_t i = b.nodeSite[size_t(n)];
        if (i >= 0) nodeSite(i, n);
      };
      auto onLink = [&](int32_t L) {
        for (int32_t i = b.linkFirst[size_t(L)], last = b.linkFirst[size_t(L) + 1]; i < last; ++i) linkSite(i);
      };
      const TIntegerArray& record = SettledRecord();
      if (!FTurnMode) {
        for (const int32_t n : record) {
          atNode(n);
          for (const int32_t e : FNW.Adjacent(n)) {
            const int32_t L = e < 0 ? -e : e;
            if (b.linkFirst[size_t(L)] == b.linkFirst[size_t(L) + 1]) continue;
            if (n == from[size_t(L)] || P0array(from[size_t(L)]) == cNoPred) onLink(L);
          }
        }
      } else {
        // The origin of a tree from a node is in no state.
        if (fResult.OriginLocation().link == 0 && fResult.OriginNode() != 0) atNode(fResult.OriginNode());
        for (const int32_t v : record) {
          const int32_t L = v >> 1;
          const bool forward = (v & 1) == 0;
          atNode(forward ? to[size_t(L)] : from[size_t(L)]);
          if (forward || !StateReached(L, true)) onLink(L);
        }
      }
    }
  }
  if (!pooled) return;
  // A candidate no better than what its site holds already is dropped
  // before the lock (a site's key only ever falls, so a stale read drops
  // nothing that could win); the lock covers only the compare and store of
  // the rest.
  constexpr size_t cAhead = 16;
  size_t n = 0;
  for (size_t k = 0; k < nFound; ++k) {
    if (k + cAhead < nFound) __builtin_prefetch(best + found[k + cAhead].i);
    if (found[k].key < std::atomic_ref<uint64_t>(best[found[k].i]).load(std::memory_order_relaxed))
      found[n++] = found[k];
  }
  if (n == 0) return;
  std::lock_guard<std::mutex> guard(*b.mergeLock);
  for (size_t k = 0; k < n; ++k) {
    if (k + cAhead < n) __builtin_prefetch(best + found[k + cAhead].i, 1);
    std::atomic_ref<uint64_t> site(best[found[k].i]);
    if (found[k].key < site.load(std::memory_order_relaxed)) site.store(found[k].key, std::memory_order_relaxed);
  }
}

void TCalc::IsoPolyNodeWorker(TIsoPolyBatch& b, int32_t k) {
  TreeFromNode(b.NL->GetItem(k), b.nodeLimit, 0, nullptr, 0);
  IsoPolyMerge(b, k);
}

void TCalc::IsoPolyLocationWorker(TIsoPolyBatch& b, int32_t k) {
  TreeFromLocation(b.LL->GetItem(k).loc, b.limit, 0, nullptr, apIgnore, 0);
  IsoPolyMerge(b, b.nN + k);
}

void TCalc::IsoPolyParallel(int32_t items, const std::function<void(int32_t)>& Work) {
  // The pool's workers for work that grows no tree: each gets a bare
  // calculator (no labels), which it leaves alone.
  RunBatchWith(
      items, [this] { return std::make_unique<TCalc>(FNW, FTurnMode); },
      [&Work](TCalc&, int32_t k) {
        Work(k);
        return true;
      });
}

void TCalc::SetIsoPolyMaxBytes(int64_t bytes) {
  if (bytes < 0) throw EOutOfRange(cMsgIsoPolyMaxBytes);
  fIsoPolyMaxBytes = bytes;
}

std::unique_ptr<TPolyGeneration> TCalc::IsoPoly(const TIntegerList* NL, const TLocationList* LL,
                                                const TCostArray& Offset, float addnodes, float addnodesEx,
                                                const TFloatRect& MBR, const TBitArray* includeLinks,
                                                const TBitArray* addnodesExLinks) {
  return IsoPolyGenerate(NL, LL, Offset, addnodes, addnodesEx, MBR, 0, includeLinks, addnodesExLinks);
}

std::unique_ptr<TPolyGeneration> TCalc::IsoPolyFast(const TIntegerList* NL, const TLocationList* LL,
                                                    const TCostArray& Offset, float addnodes, float addnodesEx,
                                                    float buffer, const TBitArray* includeLinks,
                                                    const TBitArray* addnodesExLinks) {
  // Without a cost limit every reachable site counts: the whole network, not
  // a box around the origins that a limit of 0 would shrink to nothing.
  const TFloatRect R = fS.FMaxCost == 0 ? cZeroRect : cEmptyRect;
  return IsoPolyGenerate(NL, LL, Offset, addnodes, addnodesEx, R, buffer, includeLinks, addnodesExLinks);
}

std::unique_ptr<TPolyGeneration> TCalc::IsoPolyGenerate(const TIntegerList* NL, const TLocationList* LL,
                                                        const TCostArray& Offset, float addnodes, float addnodesEx,
                                                        const TFloatRect& MBR, float buffer,
                                                        const TBitArray* includeLinks,
                                                        const TBitArray* addnodesExLinks) {
  // 1. Checks, in this order.
  const int32_t nN = NL ? NL->Count() : 0;
  const int32_t nL = LL ? LL->Count() : 0;
  CheckNetwork(fS.FThreads < 2);
  if (nN > 0) FNW.CheckNodeList(*NL);
  if (nL > 0) FNW.CheckLocationList(*LL);
  const float maxCost = fS.FMaxCost;
  if (nN + nL == 0) throw EOutOfRange(cMsgListsEmpty);
  if (nN + nL > cMaxOrigins) throw EOutOfRange(cMsgListsTooLong);
  if (!(addnodes >= 0)) throw EOutOfRange(cMsgAddNodes);
  if (!(addnodesEx >= 0)) throw EOutOfRange(cMsgAddNodesEx);
  if (addnodes < addnodesEx) throw EOutOfRange(cMsgAddNodesOrder);
  if (addnodesEx > 0 && !addnodesExLinks) throw EOutOfRange(cMsgAddNodesExLinks);
  if (!(maxCost >= 0)) throw EOutOfRange(cMsgMaxCost);
  if (!(buffer >= 0)) throw EOutOfRange(cMsgBuffer);
  if (buffer != 0 && maxCost == 0) throw EOutOfRange(cMsgBufferMaxCost);
  if (!Offset.empty() && Offset.size() != size_t(nN + nL)) throw EOutOfRange(cMsgOffsetLength);
  for (const float v : Offset)
    if (!(v >= 0)) throw EOutOfRange(cMsgOffsetValue);
  const int64_t linkBits = int64_t(FNW.LinkCount()) + 1;
  if (includeLinks && includeLinks->Size() != linkBits) throw Exception(cMsgIncludeLinksSize);
  if (addnodesExLinks && addnodesExLinks->Size() != linkBits) throw Exception(cMsgAddNodesExLinksSize);
  const bool whole = IsZeroRect(MBR);
  TSpatialSearch search(FNW);
  if (!whole) CheckSearchIndex(search);

  // 2. Start points: the nodes of NL, then the locations of LL.
  auto gen = std::make_unique<TPolyGeneration>();
  TFloatPointArray& start = gen->StartPoints;
  start.reserve(size_t(nN + nL));
  for (int32_t i = 0; i < nN; ++i) start.push_back(FNW.Node2Coordinate_raw(NL->GetItem(i)));
  for (int32_t j = 0; j < nL; ++j) start.push_back(FNW.Location2Coordinate_raw(LL->GetItem(j).loc, 0));

  // 3. The working rectangle: MBR widened around every start point by what
  // MaxCost reaches as the crow flies (the lower-bound factor of the
  // criterion), plus buffer.
  TFloatRect R = MBR;
  if (!whole) {
    float alpha;
    switch (fS.FRouteCriteria) {
      case rcTime: alpha = FNW.TimeAlphaUpdateNeeded() ? FNW.ComputeAlpha(true) : FNW.TimeAlpha(); break;
      case rcCost: alpha = FNW.CostAlphaUpdateNeeded() ? FNW.ComputeAlpha(false) : FNW.CostAlpha(); break;
      default: alpha = FNW.LengthAlpha(); break;
    }
    double ymax = R.ymax;
    for (const TFloatPoint& p : start) ymax = std::max(ymax, p.y);
    // No cost limit reaches no farther than buffer; a factor of 0 bounds
    // nothing, so every node may be reached.
    const float r = maxCost == 0 ? buffer : float(double(maxCost) / double(alpha) + double(buffer));
    const TFloatRect half = GrowRectKm(TFloatRect{0, 0, 0, ymax}, FNW.CoordinateUnit(), FNW.DistFactor(), double(r));
    const double w = half.xmax, h = -half.ymin;
    if (std::isfinite(w) && std::isfinite(h)) {
      for (const TFloatPoint& p : start) {
        R.xmin = std::min(R.xmin, p.x - w);
        R.xmax = std::max(R.xmax, p.x + w);
        R.ymin = std::min(R.ymin, p.y - h);
        R.ymax = std::max(R.ymax, p.y + h);
      }
    } else {
      const TFloatRect& N = FNW.MBR();
      R = {std::min(R.xmin, N.xmin), std::min(R.ymin, N.ymin), std::max(R.xmax, N.xmax), std::max(R.ymax, N.ymax)};
      for (const TFloatPoint& p : start) ExtendRect(R, p);
    }
  }

  // 4. Sites.
  TIsoPolyBatch b;
  b.NL = NL;
  b.LL = LL;
  b.Offset = &Offset;
  b.nN = nN;
  b.nL = nL;
  // Nodes.
  {
    std::vector<uint8_t> keep;
    if (includeLinks) {
      keep.assign(size_t(FNW.NodeCount()) + 1, 0);
      const auto& from = FNW.Fromnodes();
      const auto& to = FNW.Tonodes();
      for (int32_t L = 1; L <= FNW.LinkCount(); ++L)
        if (includeLinks->GetBit(L)) keep[size_t(from[size_t(L)])] = keep[size_t(to[size_t(L)])] = 1;
      for (int32_t i = 0; i < nN; ++i) keep[size_t(NL->GetItem(i))] = 1;
    }
    auto take = [&](int32_t n) {
      if (includeLinks && !keep[size_t(n)]) return;
      b.node.push_back(n);
    };
    if (whole) {
      b.node.reserve(size_t(FNW.NodeCount()));
      for (int32_t n = 1; n <= FNW.NodeCount(); ++n) take(n);
    } else {
      TIntegerList list;
      search.SelectNodesInRect(R, list);
      for (int32_t i = 0; i < list.Count(); ++i) take(list.GetItem(i));
    }
    b.nodeSites = int32_t(b.node.size());
  }
  // Points along links, every q km: Trunc(length / q) of them, evenly
  // spaced strictly inside the link, ascending by link. Whole network: every
  // link, implicitly; a rectangle: the links it holds a vertex of,
  // ascending.
  TIntegerArray links;
  if (addnodes > 0 && !whole) {
    TIntegerList list;
    search.SelectLinksInRect(R, list);
    for (int32_t i = 0; i < list.Count(); ++i) links.push_back(list.GetItem(i));
  }
  const int32_t nLinks = addnodes <= 0 ? 0 : whole ? FNW.LinkCount() : int32_t(links.size());
  auto linkAt = [&](int32_t i) { return whole ? i + 1 : links[size_t(i)]; };
  const auto& length = FNW.Lengths();
  auto spacing = [&](int32_t L) -> float {
    if (includeLinks && !includeLinks->GetBit(L)) return 0;
    const float len = length[size_t(L)];
    if (addnodesExLinks) {
      const bool ex = addnodesExLinks->GetBit(L);
      if (ex && len > addnodesEx) return addnodesEx;
      if (!ex && len > addnodes) return addnodes;
      return 0;
    }
    return len > addnodes ? addnodes : 0;
  };
  // Per link the place of its first point. Counted before anything is
  // made: a tiny spacing must not exhaust the memory before it is refused.
  // In a rectangle, upper bounds: its points outside are left out later.
  std::vector<int32_t> first(static_cast<size_t>(nLinks) + 1), kept(static_cast<size_t>(nLinks));
  int64_t total = int64_t(b.nodeSites) + nL;
  for (int32_t i = 0; i < nLinks; ++i) {
    first[size_t(i)] = int32_t(total - nL);
    const int32_t L = linkAt(i);
    const float q = spacing(L);
    if (q != 0) total += int64_t(std::trunc(std::min(double(length[size_t(L)]) / double(q), double(cMaxSites) + 1)));
    if (total > cMaxSites) throw EOutOfRange(Format(cMsgTooManySites, cMaxSites));
  }
  first[size_t(nLinks)] = int32_t(total - nL);
  int32_t sites = int32_t(total);
  // Each site's point with its place among the sites, the key the sites
  // are sorted on at the end; P[i] belongs to site i.
  struct TKey {
    double y, x;
    int32_t i;
  };
  // What the sites take at once at the end: their keys, the generation, the
  // merged costs, the places along links and the nodes' numbers (at most
  // 2^31 sites of some 100 bytes: no overflow).
  {
    const int64_t linkSites = total - b.nodeSites - nL;
    const int64_t bytes = total * int64_t(sizeof(TKey) + sizeof(TCoordCostSite)) +
                          (total - nL) * int64_t(sizeof(uint64_t)) + linkSites * int64_t(sizeof(TLocation)) +
                          int64_t(b.nodeSites) * int64_t(sizeof(int32_t));
    const int64_t allowed = fIsoPolyMaxBytes > 0 ? fIsoPolyMaxBytes : DefaultIsoPolyMaxBytes();
    if (bytes > allowed) throw EOutOfRange(Format(cMsgIsoPolyTooLarge, total, bytes, allowed));
  }
  TFreshArray<TKey> P(static_cast<size_t>(sites));
  b.loc = TFreshArray<TLocation>(size_t(sites - b.nodeSites - nL));
  b.best = TFreshArray<uint64_t>(size_t(sites - nL));
  const uint64_t unreached = SiteKey(cInfinity, cNoCostSite);
  // Blocks of links and of nodes, made apart (on the workers with Threads
  // >= 2), each into its own places. On the whole network a block's
  // polylines come with two reads rather than one or two per link.
  constexpr int32_t cBlockLinks = 4096, cBlockNodes = 16384;
  const int32_t linkBlocks = (nLinks + cBlockLinks - 1) / cBlockLinks;
  const TCoord3File& vertices = *FNW.Coord3File();
  const auto& from = FNW.Fromnodes();
  const auto& to = FNW.Tonodes();
  IsoPolyParallel(linkBlocks + (b.nodeSites + cBlockNodes - 1) / cBlockNodes, [&](int32_t k) {
    if (k >= linkBlocks) {
      const int32_t a = (k - linkBlocks) * cBlockNodes, n = std::min(cBlockNodes, b.nodeSites - a);
      for (int32_t i = a; i < a + n; ++i) {
        const TFloatPoint p = FNW.Node2Coordinate_raw(b.node[size_t(i)]);
        P[size_t(i)] = {p.y, p.x, i};
        b.best[size_t(i)] = unreached;
      }
      return;
    }
    const int32_t a = k * cBlockLinks, n = std::min(cBlockLinks, nLinks - a);
    std::fill(b.best.get() + first[size_t(a)], b.best.get() + first[size_t(a + n)], unreached);
    TFloatPointArrayEx section;
    TIntegerArray firstVertex;
    TFloatPointArray inner;
    if (whole) vertices.ReadSections(a, n, firstVertex, inner);
    for (int32_t i = a; i < a + n; ++i) {
      const int32_t m = first[size_t(i) + 1] - first[size_t(i)];
      if (m == 0) continue;
      const int32_t L = linkAt(i);
      if (whole) {
        const int32_t f = firstVertex[size_t(i - a)], v = firstVertex[size_t(i - a) + 1] - f;
        if (section.Pnt.size() < size_t(v) + 2) section.Pnt.resize(size_t(v) + 2);
        section.Pnt[0] = FNW.Node2Coordinate_raw(from[size_t(L)]);
        std::copy(inner.begin() + f, inner.begin() + f + v, section.Pnt.begin() + 1);
        section.Pnt[size_t(v) + 1] = FNW.Node2Coordinate_raw(to[size_t(L)]);
        section.Count = v + 2;
      } else {
        FNW.GetGISSection_raw(L, section);
      }
      int32_t at = first[size_t(i)];
      for (int32_t j = 1; j <= m; ++j) {
        const TLocation loc{L, double(j) / double(m + 1)};
        const TFloatPoint p = FNW.Location2CoordinateOnSection(section, loc, 0);
        if (!whole && !Inside(R, p)) continue;
        b.loc[size_t(at - b.nodeSites)] = loc;
        P[size_t(at)] = {p.y, p.x, at};
        ++at;
      }
      kept[size_t(i)] = at - first[size_t(i)];
    }
  });
  // In a rectangle the points outside it leave gaps: closed up in order.
  int32_t at = b.nodeSites;
  for (int32_t i = 0; i < nLinks; ++i) {
    if (first[size_t(i)] != at)
      for (int32_t k = first[size_t(i)], end = k + kept[size_t(i)]; k < end; ++k) {
        b.loc[size_t(at - b.nodeSites)] = b.loc[size_t(k - b.nodeSites)];
        P[size_t(at)] = {P[size_t(k)].y, P[size_t(k)].x, at};
        ++at;
      }
    else
      at += kept[size_t(i)];
  }
  b.mergeSites = at;
  sites = b.mergeSites + nL;
  // Per link its points: link L's are linkFirst[L] .. linkFirst[L + 1] - 1.
  b.linkFirst.assign(size_t(FNW.LinkCount()) + 2, 0);
  for (int32_t i = 0; i < nLinks; ++i) b.linkFirst[size_t(linkAt(i)) + 1] = kept[size_t(i)];
  b.linkFirst[0] = b.linkFirst[1] = b.nodeSites;
  for (int32_t L = 1; L <= FNW.LinkCount(); ++L) b.linkFirst[size_t(L) + 1] += b.linkFirst[size_t(L)];
  // Start locations: reached at cost 0 by their own origin.
  for (int32_t j = 0; j < nL; ++j) {
    const TFloatPoint& p = start[size_t(nN + j)];
    P[size_t(b.mergeSites + j)] = {p.y, p.x, b.mergeSites + j};
  }

  // 5. Limits: MaxCost, or 1e37 when it is 0, kept here (MaxCost itself is
  // never written).
  if (addnodes > 0 && MaxICost() == 0) MaxLinkCostNetwork();
  b.limit = maxCost != 0 ? maxCost : cInfinity / 10;
  b.nodeLimit = AddCost(b.limit, EffectiveMaxLinkCost());
  b.mergeLimit = double(b.limit);

  // 7. Every site has its point already. 8. Randomisation: every site
  // moves by up to a millionth of the working rectangle (which has no extent
  // on the whole network).
  const int32_t count = sites;
  if (fS.FIsopolyRandomnization && !whole) {
    TRandom random;
    random.Randomize();
    const double dx = R.xmax - R.xmin, dy = R.ymax - R.ymin;
    for (int32_t k = 0; k < count; ++k) {
      TKey& p = P[size_t(k)];
      const double r1 = random.NextDouble();
      const double r2 = random.NextDouble();
      p.x = p.x + dx * (r1 - 0.5) / 1000000;
      p.y = p.y + dy * (r2 - 0.5) / 1000000;
    }
  }

  // 9. The generation's sites, sorted by P.y, then P.x: the order is found
  // on small keys, and sites at one point keep the order they were made in
  // (nodes, points along links, start locations). The keys are all
  // different, so any way of sorting gives the same order. The order does
  // not depend on the costs: with workers, the keys are sorted in parts in
  // place alongside the trees (below), and the generation is filled by bands
  // of y, each band merged from the parts' runs in it; the bands' bounds
  // come from a sample, and a y lies in one band only.
  auto before = [](const TKey& a, const TKey& c) {
    return a.y < c.y || (a.y == c.y && (a.x < c.x || (a.x == c.x && a.i < c.i)));
  };
  const bool pooled = fS.FThreads >= 2;
  const int32_t parts = !pooled || count < 65536 ? 1 : std::min(fS.FThreads, 64);
  auto part = [&](int32_t k) { return P.get() + ptrdiff_t(int64_t(count) * k / parts); };
  // The generation's array. With workers, its pages are first touched by
  // items of 2 MB spread among the trees: a construction on one thread would
  // take every page fault there, and many workers faulting at once slow
  // each other down.
  std::vector<TCoordCostSite> out;
  out.reserve(size_t(count));
  AdviseHugePages(out.data(), out.capacity() * sizeof(TCoordCostSite));
  constexpr size_t cTouchBytes = size_t(1) << 21;
  const int32_t touches = pooled ? int32_t((size_t(count) * sizeof(TCoordCostSite) + cTouchBytes - 1) / cTouchBytes) : 0;
  auto touch = [&](int32_t k) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(out.data());
    const size_t end = std::min(size_t(count) * sizeof(TCoordCostSite), (size_t(k) + 1) * cTouchBytes);
    for (size_t at = size_t(k) * cTouchBytes; at < end; at += 4096) bytes[at] = 0;
  };
  // The node batch's items with workers: the parts' sorts first, then the
  // trees (k >= 0) with a touch (-1 - t) after every few.
  std::vector<int32_t> items;
  if (pooled) {
    for (int32_t k = 0; k < parts; ++k) items.push_back(-1 - touches - k);
    const int32_t every = std::max(1, nN / std::max(1, touches));
    for (int32_t k = 0, t = 0; k < nN || t < touches;) {
      for (int32_t j = 0; j < every && k < nN; ++j) items.push_back(k++);
      if (t < touches) items.push_back(-1 - t++);
    }
  }
  // 6. Trees and merges: a batch of the node origins, then one of the
  // locations, each on this calculator in order (Threads < 2) or on the
  // workers' clones, with the merges under TC2; with workers, the first
  // batch's first items are the work above.
  b.touchedOnly = !fIsoPolyFullMerge;
  if (b.touchedOnly) {
    b.nodeSite.assign(size_t(FNW.NodeCount()) + 1, -1);
    for (int32_t i = 0; i < b.nodeSites; ++i) b.nodeSite[size_t(b.node[size_t(i)])] = i;
  }
  b.mergeLock = pooled ? &TC2 : nullptr;
  {
    // The record the merges read, on for the run (the clones copy the
    // switch) and put back after it.
    struct TRecordOn {
      TCalc& c;
      bool was;
      explicit TRecordOn(TCalc& calc) : c(calc), was(calc.RecordSettled()) { c.SetRecordSettled(true); }
      ~TRecordOn() { c.SetRecordSettled(was); }
    } record(*this);
    RunBatch(pooled ? int32_t(items.size()) : nN, [&](TCalc& calc, int32_t k) {
      const int32_t item = pooled ? items[size_t(k)] : k;
      if (item >= 0)
        calc.IsoPolyNodeWorker(b, item);
      else if (item >= -touches)
        touch(-1 - item);
      else
        std::sort(part(-1 - touches - item), part(-touches - item), before);
      return true;
    });
    RunBatch(nL, [&b](TCalc& calc, int32_t k) {
      calc.IsoPolyLocationWorker(b, k);
      return true;
    });
  }
  auto site = [&](const TKey& key) {
    const int32_t i = key.i;
    TCoordCostSite s;
    s.infotype = cSitePoint;
    s.P = {key.x, key.y};
    if (i < b.nodeSites) {
      s.Node = b.node[size_t(i)];
    } else if (i < b.mergeSites) {
      s.Location = b.loc[size_t(i - b.nodeSites)];
    } else {
      s.Location = LL->GetItem(i - b.mergeSites).loc;
    }
    if (i < b.mergeSites) {
      s.Cost = KeyCost(b.best[size_t(i)]);
      s.Site = KeyOrigin(b.best[size_t(i)]);
    } else {
      s.Cost = 0;
      s.Site = nN + (i - b.mergeSites);
    }
    return s;
  };
  if (parts == 1) {
    if (!pooled) std::sort(P.get(), P.get() + count, before);
    for (int32_t k = 0; k < count; ++k) out.push_back(site(P[size_t(k)]));
  } else {
    // Band k holds the y in [bounds[k - 1], bounds[k]), taken from a sample;
    // run[k][p] is the run of part p in band k.
    std::vector<double> bounds;
    const int32_t step = std::max(1, count / 8192);
    for (int32_t k = 0; k < count; k += step) bounds.push_back(P[size_t(k)].y);
    std::sort(bounds.begin(), bounds.end());
    const size_t samples = bounds.size();
    for (int32_t k = 1; k < parts; ++k) bounds[size_t(k) - 1] = bounds[samples * size_t(k) / size_t(parts)];
    bounds.resize(size_t(parts) - 1);
    std::vector<std::vector<std::pair<const TKey*, const TKey*>>> run(static_cast<size_t>(parts));
    std::vector<int32_t> bandFirst(size_t(parts) + 1, 0);
    for (int32_t k = 0; k < parts; ++k) {
      for (int32_t p = 0; p < parts; ++p) {
        const TKey* end = part(p + 1);
        const TKey* from = k == 0 ? part(p) : run[size_t(k) - 1][size_t(p)].second;
        const TKey* to = k == parts - 1 ? end : std::partition_point(from, end, [&](const TKey& t) {
          return t.y < bounds[size_t(k)];
        });
        run[size_t(k)].push_back({from, to});
        bandFirst[size_t(k) + 1] += int32_t(run[size_t(k)].back().second - from);
      }
      bandFirst[size_t(k) + 1] += bandFirst[size_t(k)];
    }
    out.resize(size_t(count));
    // Filled by bands on the workers, each merging its runs.
    IsoPolyParallel(parts, [&](int32_t k) {
      std::vector<std::pair<const TKey*, const TKey*>> heads = run[size_t(k)];
      TCoordCostSite* to = out.data() + bandFirst[size_t(k)];
      for (;;) {
        const TKey* next = nullptr;
        size_t from = 0;
        for (size_t h = 0; h < heads.size(); ++h)
          if (heads[h].first != heads[h].second && (!next || before(*heads[h].first, *next))) {
            next = heads[h].first;
            from = h;
          }
        if (!next) break;
        *to++ = site(*next);
        ++heads[from].first;
      }
    });
  }
  gen->CoordCostSiteList.Assign(std::move(out));
  return gen;
}

}  // namespace kovra
