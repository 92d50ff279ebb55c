// Joined links: links merged into longer objects (chains through nodes where
// only two link ends meet, or whole groups sharing their values), written as
// a polyline layer, with every turn set rewritten in the joined numbers so
// that the layer can be imported as a smaller network that keeps its turns.
//
// The depth-first visits (connected groups, spurs) use explicit stacks that
// visit the slots in the order a recursion would: a connected network of
// millions of links must not overflow the thread stack.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/kovra_functions.h"
#include "giswriter/kovra_giswriter.h"
#include "network/kovra_network.h"
#include "network/kovra_roadnamefile.h"
#include "network/kovra_turn.h"

namespace kovra {

namespace {

inline constexpr const char* cMsgJoinTopology = "Topology must be 0 to 3: %d";
inline constexpr const char* cMsgJoinNoCondition =
    "One of parameters Topology, RoadFileID and Attributes should be set. (0,0,false) is not allowed.";
inline constexpr const char* cMsgJoinEmptyName = "Join: file name must not be empty";

// The ends of a joined link whose links form one walk: the nodes (of the
// source network, which the joined network keeps) at which the walk starts
// and ends; both 0 for a group that is no single walk.
struct TGroupEnds {
  int32_t a = 0, b = 0;
  bool Known() const { return a != 0; }
  bool Has(int32_t v) const { return v == a || v == b; }
  int32_t Other(int32_t v) const { return v == a ? b : a; }
};

// The turn sets in joined numbers. A record of joined links holds wherever
// they are driven in that order. Where two joined links meet at both of
// their ends, a record of them alone would hold at both junctions although
// the source's turns there may differ; each such turn is written with every
// joined link that leads into its first link at the far end, which pins the
// junction, and a prohibition also with every joined link that leaves its
// last link at the far end (see Join in the network's header for what that
// leaves out). Records that come to the same joined links are merged by the
// rule of the searches: a prohibition decides, else the longer source
// record's cost (the higher cost between equally long ones).
class TJoinedTurns {
public:
  TJoinedTurns(const TNetwork& Net, const TIntegerArray& Map, const std::vector<TGroupEnds>& Ends)
      : from(Net.Fromnodes()), to(Net.Tonodes()), map(Map), ends(Ends), nodeCount(Net.NodeCount()) {}

  void Write(const TTurnRestrictions& set, const std::string& filename) {
    Collect(set);
    out.Clear();
    outValues.clear();
    std::vector<int32_t> walks[2];
    std::vector<int32_t> extended;
    // The sources of each sequence, in source order.
    std::vector<int32_t> first(size_t(seqs.Count()) + 1, 0), bySeq(sources.size());
    for (const TSource& src : sources) ++first[size_t(src.seq) + 1];
    for (size_t s = 1; s < first.size(); ++s) first[s] += first[s - 1];
    {
      std::vector<int32_t> next(first.begin(), first.end() - 1);
      for (size_t i = 0; i < sources.size(); ++i) bySeq[size_t(next[size_t(sources[i].seq)]++)] = int32_t(i);
    }
    for (int32_t s = 0; s < seqs.Count(); ++s) {
      const std::span<const int32_t> g = seqs.Links(s);
      const std::span<const int32_t> list(bySeq.data() + first[size_t(s)],
                                          size_t(first[size_t(s) + 1] - first[size_t(s)]));
      // The joined links may be driven in this order through two different
      // series of junctions: then each source record counts for the walk it
      // was driven on, unless one of its junctions is not known.
      bool apart = Walks(g, walks) == 2;
      std::optional<TValue> onWalk[2];
      TValue all = sources[size_t(list[0])].v;
      for (const int32_t i : list) {
        const TSource& src = sources[size_t(i)];
        all = Merge(all, src.v);
        if (!apart) continue;
        const std::span<const int32_t> j(junctions.data() + src.junctions, g.size() - 1);
        const int w = std::ranges::equal(j, walks[0]) ? 0 : std::ranges::equal(j, walks[1]) ? 1 : -1;
        if (w < 0) {
          apart = false;
          continue;
        }
        onWalk[w] = onWalk[w] ? Merge(*onWalk[w], src.v) : src.v;
      }
      if (!apart || (onWalk[0] && onWalk[1] && SameValue(onWalk[0]->value, onWalk[1]->value))) {
        Add(g, all);
        continue;
      }
      for (int w = 0; w < 2; ++w) {
        if (!onWalk[w]) continue;
        // The walk enters the first joined link at the end that is not its
        // first junction; every other joined link there leads into it, and
        // names the junction unless it ends at that junction too (a link
        // that also joins both ends, such as the second link itself).
        const int32_t entry = ends[size_t(g[0])].Other(walks[w][0]);
        for (const int32_t p : GroupsAt(entry)) {
          if (p == g[0] || ends[size_t(p)].Has(walks[w][0])) continue;
          extended.assign(1, p);
          extended.insert(extended.end(), g.begin(), g.end());
          Add(extended, *onWalk[w]);
        }
        // A route that starts on the first joined link has driven no link
        // before it. A prohibition holds for it too where it goes on beyond
        // the last joined link: through each link that leaves the last one
        // at the end the walk leaves it by, and only there.
        if (onWalk[w]->value >= 0) continue;
        const TGroupEnds& last = ends[size_t(g.back())];
        const int32_t exit = last.Other(walks[w].back());
        if (exit == walks[w].back()) continue;
        for (const int32_t q : GroupsAt(exit)) {
          if (q == g.back() || ends[size_t(q)].Has(walks[w].back())) continue;
          extended.assign(g.begin(), g.end());
          extended.push_back(q);
          Add(extended, *onWalk[w]);
        }
      }
    }
    TTurnTextWriter file(filename);
    for (int32_t i = 0; i < out.Count(); ++i) file.Write(out.Links(i), outValues[size_t(i)].value);
    file.Close();
  }

private:
  struct TValue {
    float value;
    int32_t length;  // links of the source record
  };
  // A source record in joined numbers.
  struct TSource {
    int32_t seq;
    int64_t junctions;  // into junctions: seq's link count - 1 nodes, 0 where unknown
    TValue v;
  };
  // Sequences of joined links, each stored once, numbered in the order first
  // seen; an open-addressing table of their numbers finds them.
  class TSequences {
  public:
    int32_t Intern(std::span<const int32_t> links, bool& added) {
      if (size_t(Count() + 1) * 2 > slots.size()) Grow();
      size_t at = Hash(links) & (slots.size() - 1);
      for (; slots[at] >= 0; at = (at + 1) & (slots.size() - 1))
        if (std::ranges::equal(Links(slots[at]), links)) {
          added = false;
          return slots[at];
        }
      added = true;
      slots[at] = Count();
      flat.insert(flat.end(), links.begin(), links.end());
      starts.push_back(int64_t(flat.size()));
      return slots[at];
    }
    int32_t Count() const { return int32_t(starts.size()) - 1; }
    std::span<const int32_t> Links(int32_t i) const {
      return {flat.data() + starts[size_t(i)], size_t(starts[size_t(i) + 1] - starts[size_t(i)])};
    }
    void Clear() {
      slots.clear();
      flat.clear();
      starts.assign(1, 0);
    }

  private:
    static uint64_t Hash(std::span<const int32_t> links) {
      uint64_t h = 0x9E3779B97F4A7C15ull;
      for (const int32_t l : links) h = (h ^ uint32_t(l)) * 0xFF51AFD7ED558CCDull;
      return h ^ (h >> 32);
    }
    void Grow() {
      slots.assign(std::max<size_t>(64, slots.size() * 2), -1);
      for (int32_t i = 0; i < Count(); ++i) {
        size_t at = Hash(Links(i)) & (slots.size() - 1);
        while (slots[at] >= 0) at = (at + 1) & (slots.size() - 1);
        slots[at] = i;
      }
    }
    std::vector<int32_t> slots;  // sequence numbers, -1 where free; a power of two long
    std::vector<int32_t> flat;
    std::vector<int64_t> starts{0};
  };

  static bool SameValue(float a, float b) { return (a < 0 && b < 0) || a == b; }
  static TValue Merge(const TValue& a, const TValue& b) {
    if (a.value < 0 || b.value < 0) return a.value < 0 ? a : b;
    if (a.length != b.length) return a.length > b.length ? a : b;
    return a.value >= b.value ? a : b;
  }

  // The node at which source links a and b meet; 0 when they do not, or
  // when they join the same two nodes (either end may be the junction).
  int32_t Junction(int32_t a, int32_t b) const {
    const int32_t fa = from[size_t(a)], ta = to[size_t(a)], fb = from[size_t(b)], tb = to[size_t(b)];
    if ((fa == fb && ta == tb) || (fa == tb && ta == fb)) return 0;
    if (ta == fb || ta == tb) return ta;
    if (fa == fb || fa == tb) return fa;
    return 0;
  }

  // Every live record of the set in joined numbers, with its junctions.
  void Collect(const TTurnRestrictions& set) {
    seqs.Clear();
    sources.clear();
    junctions.clear();
    std::vector<int32_t> g, j;
    set.ForEach([&](const TTurnRestriction& tr) {
      g.clear();
      j.clear();
      for (size_t i = 0; i < tr.links.size(); ++i) {
        const int32_t m = map[size_t(tr.links[i])];
        // A link the map leaves out (0) has no id to be written as.
        if (m == 0) return;
        if (!g.empty() && g.back() == m) continue;
        if (!g.empty()) j.push_back(Junction(tr.links[i - 1], tr.links[i]));
        g.push_back(m);
      }
      if (g.size() < 2) return;
      bool added;
      const int32_t s = seqs.Intern(g, added);
      sources.push_back({s, int64_t(junctions.size()), {tr.value, int32_t(tr.links.size())}});
      junctions.insert(junctions.end(), j.begin(), j.end());
    });
  }

  // The junction sequences of the walks that drive the joined links g in
  // order, entering the first at either end; returns how many differ (0 when
  // a link of g has no known ends, so that nothing is told apart).
  int Walks(std::span<const int32_t> g, std::vector<int32_t> (&walks)[2]) const {
    for (const int32_t l : g)
      if (!ends[size_t(l)].Known()) return 0;
    const TGroupEnds& e = ends[size_t(g[0])];
    int n = 0;
    for (const int32_t start : {e.a, e.b}) {
      if (n == 1 && start == e.a) break;  // a loop: one start
      std::vector<int32_t>& j = walks[n];
      j.clear();
      int32_t at = e.Other(start);
      bool valid = true;
      for (size_t k = 1; k < g.size() && valid; ++k) {
        const TGroupEnds& ek = ends[size_t(g[k])];
        valid = ek.Has(at);
        j.push_back(at);
        at = ek.Other(at);
      }
      if (valid) ++n;
    }
    if (n == 2 && walks[0] == walks[1]) n = 1;
    return n;
  }

  // The joined links with an end at node v, in ascending order.
  std::span<const int32_t> GroupsAt(int32_t v) {
    if (atStart.empty()) {
      atStart.assign(size_t(nodeCount) + 2, 0);
      for (size_t l = 1; l < ends.size(); ++l) {
        if (!ends[l].Known()) continue;
        ++atStart[size_t(ends[l].a) + 1];
        if (ends[l].b != ends[l].a) ++atStart[size_t(ends[l].b) + 1];
      }
      for (size_t n = 1; n < atStart.size(); ++n) atStart[n] += atStart[n - 1];
      atGroups.resize(size_t(atStart.back()));
      std::vector<int32_t> next(atStart.begin(), atStart.end() - 1);
      for (size_t l = 1; l < ends.size(); ++l) {
        if (!ends[l].Known()) continue;
        atGroups[size_t(next[size_t(ends[l].a)]++)] = int32_t(l);
        if (ends[l].b != ends[l].a) atGroups[size_t(next[size_t(ends[l].b)]++)] = int32_t(l);
      }
    }
    return {atGroups.data() + atStart[size_t(v)], size_t(atStart[size_t(v) + 1] - atStart[size_t(v)])};
  }

  void Add(std::span<const int32_t> g, const TValue& v) {
    bool added;
    const int32_t i = out.Intern(g, added);
    if (added) outValues.push_back(v);
    else outValues[size_t(i)] = Merge(outValues[size_t(i)], v);
  }

  const TIntegerArray& from;
  const TIntegerArray& to;
  const TIntegerArray& map;
  const std::vector<TGroupEnds>& ends;
  const int32_t nodeCount;
  TSequences seqs, out;
  std::vector<TSource> sources;
  std::vector<int32_t> junctions;
  std::vector<TValue> outValues;
  std::vector<int32_t> atStart, atGroups;
};

class TJoinRun {
public:
  TJoinRun(TNetwork& Net, int32_t RoadFileID, bool attributes, TIntegerArray& IA)
      : N(Net),
        from(Net.Fromnodes()),
        to(Net.Tonodes()),
        len(Net.Lengths()),
        IA(IA),
        L(Net.LinkCount()),
        RoadFileID(RoadFileID),
        attributes(attributes) {
    // Two links match when their keys are equal: the attribute word in the
    // high half (with attributes), the road-name id in the low half (with a
    // road-name slot).
    key.assign(size_t(L) + 1, 0);
    const TRoadNameFile* names = RoadFileID != 0 ? Net.RoadNameFile(RoadFileID) : nullptr;
    for (int32_t l = 1; l <= L; ++l) {
      if (len[size_t(l)] == 0) continue;
      uint64_t k = 0;
      if (attributes) k = uint64_t(Net.Attributes()[size_t(l)]) << 32;
      if (names) k |= uint32_t(names->RoadNameID1(l));
      key[size_t(l)] = k;
    }
    if (Net.TurnSetCount() > 0) {
      turnMap.assign(size_t(L) + 1, 0);
      ends.emplace_back();  // group 0
    }
  }

  const TIntegerArray& TurnMap() const { return turnMap; }
  const std::vector<TGroupEnds>& Ends() const { return ends; }

  void Run(TGISWriter& Writer, int32_t topology) {
    w = &Writer;
    switch (topology) {
      case 0: GroupByValues(); break;
      case 1: ConnectedGroups(); break;
      case 2: NodeToNode(); break;
      default: PassingSpurs(); break;
    }
  }

private:
  bool Placed(int32_t l) const { return IA[size_t(l)] != 0; }
  bool Valid(int32_t l) const { return len[size_t(l)] != 0; }
  int32_t Degree(int32_t v) const { return N.Degree_raw(v); }
  int32_t Far(int32_t l, int32_t v) const { return from[size_t(l)] + to[size_t(l)] - v; }
  // The other link at node v of degree 2, coming over link c.
  int32_t Other(int32_t v, int32_t c) const {
    const std::span<const int32_t> s = N.Adjacent(v);
    return std::abs(s[0]) + std::abs(s[1]) - c;
  }

  void Place(int32_t l, int32_t a) {
    IA[size_t(l)] = group;
    chain.push_back(from[size_t(l)] == a ? l : -l);
    N.ProgressExecute(placed);
    ++placed;
  }

  void WriteGroup() {
    if (chain.empty()) return;
    const int32_t count = int32_t(chain.size());
    const int32_t first = std::abs(chain[0]);
    text = IntToStr(group);
    if (RoadFileID != 0) {
      text += ',';
      AppendQuoted(text, N.RoadNameFile(RoadFileID)->RoadName1(first));
    }
    if (attributes) {
      text += ',';
      text += IntToStr(N.Attributes()[size_t(first)]);
    }
    w->AddObject(count, false, text);
    const bool anyForward = std::any_of(chain.begin(), chain.end(), [](int32_t e) { return e > 0; });
    if (!anyForward) {
      // Every link runs against the group: the parts go in reverse order,
      // each in its own direction, and join into one line in digitised order.
      for (int32_t i = count - 1; i >= 0; --i) {
        N.GetGISSection_raw(std::abs(chain[size_t(i)]), section);
        w->AddSection(count - i, section);
      }
    } else {
      for (int32_t i = 0; i < count; ++i) {
        const int32_t e = chain[size_t(i)];
        N.GetGISSection_raw(std::abs(e), section);
        if (e < 0) TNetwork::SwapList(section);
        w->AddSection(i + 1, section);
      }
    }
    if (!turnMap.empty()) {
      for (const int32_t e : chain) turnMap[size_t(std::abs(e))] = group;
      bool walk = true;
      for (size_t i = 1; i < chain.size() && walk; ++i) walk = EndOf(chain[i - 1]) == StartOf(chain[i]);
      ends.push_back(walk ? TGroupEnds{FirstNode(), LastNode()} : TGroupEnds{});
    }
    ++group;
    chain.clear();
  }

  // The nodes at which a chain entry is entered and left.
  int32_t StartOf(int32_t e) const { return e > 0 ? from[size_t(e)] : to[size_t(-e)]; }
  int32_t EndOf(int32_t e) const { return e > 0 ? to[size_t(e)] : from[size_t(-e)]; }
  int32_t FirstNode() const { return StartOf(chain.front()); }
  int32_t LastNode() const { return EndOf(chain.back()); }

  // A chain that comes back to its first node is cut where the running
  // length is closest to half the total (the first such link on a tie).
  void WriteRingSplit() {
    if (chain.size() < 2 || FirstNode() != LastNode()) {
      WriteGroup();
      return;
    }
    ring.assign(chain.begin(), chain.end());
    chain.clear();
    float total = 0;
    for (const int32_t e : ring) total += len[size_t(std::abs(e))];
    const float half = total / 2;
    float run = 0;
    float best = 0;
    size_t k = 0;
    for (size_t i = 0; i < ring.size(); ++i) {
      run += len[size_t(std::abs(ring[i]))];
      const float d = run > half ? run - half : half - run;
      if (i == 0 || d < best) {
        best = d;
        k = i;
      }
    }
    chain.assign(ring.begin(), ring.begin() + std::ptrdiff_t(k) + 1);
    WriteGroup();
    chain.assign(ring.begin() + std::ptrdiff_t(k) + 1, ring.end());
    for (const int32_t e : chain) IA[size_t(std::abs(e))] = group;
    WriteGroup();
  }

  // Topology 0. Links are bucketed by key, the keys taken in the order of
  // their lowest link: the same passes, in the same order, as one pass over
  // all links per group, without the quadratic cost.
  void GroupByValues() {
    std::unordered_map<uint64_t, int32_t> bucketOf;
    std::vector<int32_t> bucketStart;  // counts first, then starts
    std::vector<int32_t> bucketOfLink(size_t(L) + 1, -1);
    for (int32_t l = 1; l <= L; ++l) {
      if (!Valid(l)) continue;
      const auto [it, added] = bucketOf.try_emplace(key[size_t(l)], int32_t(bucketStart.size()));
      if (added) bucketStart.push_back(0);
      bucketOfLink[size_t(l)] = it->second;
      ++bucketStart[size_t(it->second)];
    }
    const size_t buckets = bucketStart.size();
    int32_t sum = 0;
    for (size_t b = 0; b < buckets; ++b) {
      const int32_t count = bucketStart[b];
      bucketStart[b] = sum;
      sum += count;
    }
    bucketStart.push_back(sum);
    std::vector<int32_t> links(static_cast<size_t>(sum));
    {
      std::vector<int32_t> next(bucketStart.begin(), bucketStart.end() - 1);
      for (int32_t l = 1; l <= L; ++l)
        if (bucketOfLink[size_t(l)] >= 0) links[size_t(next[size_t(bucketOfLink[size_t(l)])]++)] = l;
    }
    bucketOfLink = {};

    for (size_t b = 0; b < buckets; ++b) {
      const uint64_t ref = key[size_t(links[size_t(bucketStart[b])])];
      for (int32_t i = bucketStart[b]; i < bucketStart[b + 1]; ++i) {
        const int32_t link = links[size_t(i)];
        if (Placed(link)) continue;
        // Back to the start of the chain; on a ring of matching links the
        // walk would never end: it starts at the link it came round to.
        int32_t cur = link, v = from[size_t(link)];
        while (Degree(v) == 2) {
          const int32_t prev = cur, prevNode = v;
          cur = Other(v, cur);
          v = Far(cur, v);
          if (cur == link) {
            v = from[size_t(link)];
            break;
          }
          if (key[size_t(cur)] != ref) {
            cur = prev;
            v = prevNode;
            break;
          }
        }
        Place(cur, v);
        v = Far(cur, v);
        while (Degree(v) == 2) {
          const int32_t crossed = v;
          cur = Other(v, cur);
          v = Far(cur, crossed);
          // A placed link here means the chain came round a ring.
          if (key[size_t(cur)] != ref || Placed(cur)) break;
          Place(cur, crossed);
        }
      }
      WriteGroup();
    }
  }

  // Topology 1: collect(v) as a stack of (node, next slot) frames.
  struct TFrame {
    int32_t node;
    int32_t slot;
  };

  // Places l arriving from v, follows the chain through degree-2 nodes while
  // its links are unplaced and match, and from a junction beyond collects
  // further (depth first). After a stop the walk stands beyond the link that
  // stopped it.
  void PlaceAndWalk(int32_t l, int32_t v) {
    Place(l, v);
    int32_t cur = l, u = Far(l, v);
    while (Degree(u) == 2) {
      const int32_t crossed = u;
      cur = Other(u, cur);
      u = Far(cur, crossed);
      if (Placed(cur) || key[size_t(cur)] != key[size_t(reference)]) break;
      Place(cur, crossed);
    }
    if (Degree(u) > 2) stack.push_back({u, 0});
  }

  void Collect() {
    while (!stack.empty()) {
      TFrame& f = stack.back();
      const std::span<const int32_t> s = N.Adjacent(f.node);
      if (f.slot >= int32_t(s.size())) {
        stack.pop_back();
        continue;
      }
      const int32_t v = f.node;
      const int32_t l = std::abs(s[size_t(f.slot++)]);
      if (Placed(l)) continue;
      if (reference == 0) reference = l;
      if (key[size_t(l)] != key[size_t(reference)]) continue;
      PlaceAndWalk(l, v);  // may push: f is not used after this
    }
  }

  void ConnectedGroups() {
    reference = 0;
    for (int32_t node = 1; node <= N.NodeCount(); ++node) {
      stack.push_back({node, 0});
      Collect();
      WriteGroup();
      reference = 0;
    }
    // A link that matched neither of its nodes' groups still belongs in the
    // layer that stands for the network: it starts a group of its own.
    for (int32_t l = 1; l <= L; ++l) {
      if (!Valid(l) || Placed(l)) continue;
      reference = l;
      PlaceAndWalk(l, from[size_t(l)]);
      Collect();
      WriteGroup();
      reference = 0;
    }
  }

  // Topology 2.
  void NodeToNode() {
    for (int32_t node = 1; node <= N.NodeCount(); ++node) {
      const int32_t d = Degree(node);
      if (d == 2) continue;
      for (int32_t k = 0; k < d; ++k) {
        const int32_t l = std::abs(N.Adjacent(node)[size_t(k)]);
        if (Placed(l)) continue;
        Place(l, node);
        int32_t cur = l, v = Far(l, node);
        while (Degree(v) == 2) {
          const int32_t prev = cur, crossed = v;
          cur = Other(v, cur);
          v = Far(cur, crossed);
          if (key[size_t(cur)] != key[size_t(prev)]) WriteRingSplit();
          Place(cur, crossed);
        }
        WriteRingSplit();
      }
    }
    // What is left lies on rings of degree-2 nodes.
    for (int32_t l = 1; l <= L; ++l) {
      if (!Valid(l) || Placed(l)) continue;
      Place(l, from[size_t(l)]);
      int32_t cur = l, v = to[size_t(l)];
      while (Degree(v) == 2) {
        const int32_t prev = cur, crossed = v;
        cur = Other(v, cur);
        v = Far(cur, crossed);
        if (Placed(cur)) break;
        if (key[size_t(cur)] != key[size_t(prev)]) WriteRingSplit();
        Place(cur, crossed);
      }
      WriteRingSplit();
    }
  }

  // Topology 3: grow(v) goes on only where at most two link ends belong to
  // links that are not cul-de-sac links.
  bool Passable(int32_t v) const {
    const TBitArray& cds = N.CulDeSacs();
    int32_t through = 0;
    for (const int32_t e : N.Adjacent(v))
      if (!cds.GetBit(std::abs(e))) ++through;
    return through <= 2;
  }

  void Grow(int32_t start) {
    if (!Passable(start)) return;
    stack.push_back({start, 0});
    while (!stack.empty()) {
      TFrame& f = stack.back();
      const std::span<const int32_t> s = N.Adjacent(f.node);
      if (f.slot >= int32_t(s.size())) {
        stack.pop_back();
        continue;
      }
      const int32_t v = f.node;
      const int32_t l = std::abs(s[size_t(f.slot++)]);
      if (Placed(l) || key[size_t(l)] != key[size_t(reference)]) continue;
      Place(l, v);
      const int32_t u = Far(l, v);
      if (Passable(u)) stack.push_back({u, 0});  // f is not used after this
    }
  }

  void PassingSpurs() {
    for (int32_t l = 1; l <= L; ++l) {
      if (!Valid(l) || Placed(l)) continue;
      reference = l;
      Place(l, from[size_t(l)]);
      Grow(from[size_t(l)]);
      Grow(to[size_t(l)]);
      WriteGroup();
      reference = 0;
    }
  }

  TNetwork& N;
  const TIntegerArray& from;
  const TIntegerArray& to;
  const TCostArray& len;
  TIntegerArray& IA;
  const int32_t L;
  const int32_t RoadFileID;
  const bool attributes;
  std::vector<uint64_t> key;
  TIntegerArray turnMap;
  std::vector<TGroupEnds> ends;  // per group, with turn sets only
  TGISWriter* w = nullptr;
  std::vector<int32_t> chain;  // signed: negative where the group runs from the link's to-node
  std::vector<int32_t> ring;
  std::vector<TFrame> stack;
  int32_t group = 1;
  int32_t placed = 0;
  int32_t reference = 0;
  std::string text;
  TFloatPointArrayEx section;
};

}  // namespace

void TNetwork::Join(const std::string& filename, TGISFormat GF, int32_t topology, int32_t RoadFileID,
                    bool attributes, TIntegerArray& IA) {
  IA.clear();
  CheckOpen();
  if (RoadFileID != 0) CheckRoadNameFile(RoadFileID);
  if (topology < 0 || topology > 3) throw EOutOfRange(Format(cMsgJoinTopology, topology));
  if (topology == 0 && RoadFileID == 0 && !attributes) throw EOutOfRange(cMsgJoinNoCondition);
  // Without a name the turn files would land in the current folder as "_0.turn".
  if (filename.empty()) throw EInvalidParameter(cMsgJoinEmptyName);

  try {
    IA.assign(size_t(FLinkCount) + 1, 0);
    ProgressExecuteZero();
    // The progress value is the number of links placed, in every topology.
    SetProgressMaxValue(FLinkCount);
    SetProgressStart(0);
    SetProgressStop(100);
    TJoinRun run(*this, RoadFileID, attributes, IA);

    WriteOutput(filename, GF, {.DropEmpty = false, .ProgressZero = true}, [&](TGISWriter& w) {
      w.SetOptimizePLinesSections(true);
      w.StartHeader(1 + (RoadFileID != 0 ? 1 : 0) + (attributes ? 1 : 0), otPline);
      w.AddField("ID", gfInteger, 0, 0);
      if (RoadFileID != 0) {
        // The record width of the name file, as far as a field width goes.
        const int32_t width = std::min(FRoadNameFiles[size_t(RoadFileID)]->MaxRoadNameLength(), 254);
        w.AddField("Roadname" + IntToStr(RoadFileID), gfChar, uint8_t(width), 0);
      }
      if (attributes) w.AddField("Attribute", gfInteger, 5, 0);
      run.Run(w, topology);
    });

    if (TurnSetCount() > 0) {
      TJoinedTurns turns(*this, run.TurnMap(), run.Ends());
      for (int32_t k = 0; k < TurnSetCount(); ++k)
        turns.Write(*FTurnList[size_t(k)], filename + "_" + IntToStr(k) + ".turn");
    }
  } catch (...) {
    IA.clear();
    throw;
  }
}

}  // namespace kovra
