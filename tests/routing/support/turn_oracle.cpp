/*
 * Builds a turn-mode shortest-path reference from the network folder's raw link, length and
 * attribute files and from restriction records the caller passes in. The constructor loads 1-based
 * link arrays, the links at each node and the dead-end marks, and merges the records. SetCriterion
 * then picks the link weights. Run is a Dijkstra over states of a node plus the recent link
 * history, with Turn and MayLeave deciding each step. Tree and FromPlace seed Run and read it back
 * through a callback, ToPlace finishes a FromPlace result, and Legal replays a given route under
 * the same rules and cost arithmetic.
 */
#include "routing/support/turn_oracle.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <queue>
#include <stdexcept>
#include <tuple>

namespace kovra::testsupport {

namespace {

template <class T>
std::vector<T> ReadArray(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Throws when the file cannot be opened; trailing bytes that do not fill a whole element are
  // dropped, so a file shorter than one element gives an empty array.
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<T> v(bytes.size() / sizeof(T));
  // Little-endian on every machine the tests run on.
  std::copy(bytes.begin(), bytes.begin() + std::ptrdiff_t(v.size() * sizeof(T)), reinterpret_cast<char*>(v.data()));
  return v;
}

// Appends '/' only when it is missing, so "net" and "net/" both give "net/"; an empty Directory
// becomes "/".
std::string Slash(const std::string& d) { return !d.empty() && d.back() == '/' ? d : d + "/"; }

}  // namespace

TTurnOracle::TTurnOracle(const std::string& Directory, std::vector<TOracleRecord> Records) {
  // A turn set holds a sequence once: a later record replaces it, a value
  // of 0 removes it.
  std::map<std::vector<int32_t>, float> live;
  // The map is keyed by the whole sequence, so fRecords comes out in lexicographic order of the
  // links, not in the order given, and each sequence appears in it once.
  for (const TOracleRecord& r : Records) {
    if (r.value == 0) live.erase(r.links);
    else live[r.links] = r.value;
  }
  for (const auto& [links, value] : live) fRecords.push_back({links, value});
  const std::string dir = Slash(Directory);
  const auto ends = ReadArray<uint32_t>(dir + "link.bin");
  fLength = ReadArray<float>(dir + "length.bin");
  const int32_t links = int32_t(fLength.size());
  // Each link has two uint32 node numbers in link.bin, so that file must hold exactly twice as
  // many values as length.bin.
  if (int64_t(ends.size()) != 2 * int64_t(links)) throw std::runtime_error("link.bin and length.bin disagree");
  fAttr = ReadArray<uint16_t>(dir + "attribute.bin");
  // attribute.bin is padded with zero words (open both ways) or cut to one word per link, before
  // the inserted entry 0 shifts everything to 1-based indexing.
  fAttr.resize(size_t(links), 0);
  fAttr.insert(fAttr.begin(), 0);
  fLength.insert(fLength.begin(), 0.0f);
  fFrom.assign(size_t(links) + 1, 0);
  fTo.assign(size_t(links) + 1, 0);
  for (int32_t l = 1; l <= links; ++l) {
    fFrom[size_t(l)] = int32_t(ends[2 * size_t(l - 1)]);
    fTo[size_t(l)] = int32_t(ends[2 * size_t(l - 1) + 1]);
    // The node count is the largest node number any link names; numbers in between need not be
    // used.
    fNodes = std::max({fNodes, fFrom[size_t(l)], fTo[size_t(l)]});
  }
  // Zero-length links stay in the arrays but get no entry here, so no search enters them and they
  // add to no node's degree.
  fAt.assign(size_t(fNodes) + 1, {});
  for (int32_t l = 1; l <= links; ++l) {
    if (fLength[size_t(l)] == 0) continue;  // a rejected object
    fAt[size_t(fFrom[size_t(l)])].push_back(l);
    fAt[size_t(fTo[size_t(l)])].push_back(l);
  }
  // Dead-end trees: strip nodes with one remaining link.
  fDeadEnd.assign(size_t(links) + 1, 0);
  // Example: grid node G with a spur G-A-B. B starts at degree 1, so B-A is marked and A drops to
  // 1. Then A-G is marked and G drops from 4 to 3 and stays. A component that is a whole tree is
  // stripped completely.
  std::vector<int32_t> degree(size_t(fNodes) + 1), leaves;
  for (int32_t n = 1; n <= fNodes; ++n)
    if ((degree[size_t(n)] = int32_t(fAt[size_t(n)].size())) == 1) leaves.push_back(n);
  while (!leaves.empty()) {
    const int32_t n = leaves.back();
    leaves.pop_back();
    // A node can be pushed and later lose its last link from the far side, leaving degree 0; such
    // entries are skipped.
    if (degree[size_t(n)] != 1) continue;
    for (const int32_t l : fAt[size_t(n)]) {
      if (fDeadEnd[size_t(l)]) continue;
      fDeadEnd[size_t(l)] = 1;
      // from + to - n gives the far end of the link, whichever end n is.
      const int32_t m = fFrom[size_t(l)] + fTo[size_t(l)] - n;
      --degree[size_t(n)];
      if (--degree[size_t(m)] == 1) leaves.push_back(m);
      // Only the one unmarked link is removed per visit, since a leaf has exactly one left.
      break;
    }
  }
  // A record of n links needs the n - 1 links before its last one in the history, so states keep
  // that many; with no record of three or more links this stays 1.
  for (const TOracleRecord& r : fRecords) fLookBack = std::max(fLookBack, r.links.size() - 1);
  // Starts on lengths, with turn costs off.
  SetCriterion({});
}

void TTurnOracle::SetCriterion(const std::vector<float>& Times) {
  fTurnCosts = !Times.empty();
  // The times are copied into fWeight, so the caller's vector need not outlive this call.
  fWeight = fTurnCosts ? Times : fLength;
}

bool TTurnOracle::MayLeave(int32_t node, int32_t L) const {
  const int32_t code = (fAttr[size_t(L)] >> 9) & 3;  // 1: from-node to to-node only, 2: the other way, 3: closed
  if (fFrom[size_t(L)] == node) return code == 0 || code == 1;
  return fTo[size_t(L)] == node && (code == 0 || code == 2);
}

float TTurnOracle::Turn(const std::vector<int32_t>& history, int32_t L) const {
  float t = 0;
  size_t longest = 0;
  for (const TOracleRecord& r : fRecords) {
    const size_t n = r.links.size();
    // A record matches when its last link is L and its earlier links equal the tail of history;
    // one-link records never match.
    if (n < 2 || r.links.back() != L || n - 1 > history.size()) continue;
    if (!std::equal(r.links.begin(), r.links.end() - 1, history.end() - std::ptrdiff_t(n - 1))) continue;
    // Any matching prohibition wins at once, whatever its length.
    if (r.value < 0) return r.value;
    // Example: history {5, 7}, L = 9, records {7, 9} = 2 and {5, 7, 9} = 3. Both match and the
    // longer one gives 3.
    if (n > longest) longest = n, t = r.value;
  }
  // Under distance, prohibitions still apply but positive values count as 0.
  return fTurnCosts ? t : 0.0f;
}

void TTurnOracle::Run(std::vector<std::pair<TState, float>> seeds,
                      const std::function<void(const TState&, float)>& settled) const {
  using TKey = std::vector<int32_t>;  // the node arrived at, then the history
  auto keyOf = [](const TState& s) {
    TKey k{s.at};
    k.insert(k.end(), s.history.begin(), s.history.end());
    return k;
  };
  std::map<TKey, float> best;
  std::map<TKey, bool> done;
  using TItem = std::tuple<float, int64_t, TKey>;
  std::priority_queue<TItem, std::vector<TItem>, std::greater<>> q;
  // The running insertion number breaks cost ties, so states of equal cost settle in the order
  // they were pushed and runs repeat exactly.
  int64_t order = 0;
  auto push = [&](const TKey& k, float c) {
    auto it = best.find(k);
    // Only a strictly cheaper cost re-queues a state; the older queue entries stay and are skipped
    // when popped.
    if (it != best.end() && !(c < it->second)) return;
    best[k] = c;
    q.emplace(c, order++, k);
  };
  for (const auto& [s, c] : seeds) push(keyOf(s), c);
  while (!q.empty()) {
    const auto [c, o, k] = q.top();
    q.pop();
    if (done[k] || best[k] < c) continue;
    done[k] = true;
    TState s{TKey(k.begin() + 1, k.end()), k[0]};
    settled(s, c);
    const int32_t cur = s.history.back();
    for (const int32_t L : fAt[size_t(s.at)]) {
      if (!MayLeave(s.at, L)) continue;
      // Turning back onto the link just driven is allowed only on dead-end links.
      if (L == cur && !UTurn(cur)) continue;
      const float t = Turn(s.history, L);
      if (t < 0) continue;
      TState n{s.history, fFrom[size_t(L)] + fTo[size_t(L)] - s.at};
      n.history.push_back(L);
      // Trimming the history to fLookBack links lets two arrivals that no restriction can tell
      // apart share one state.
      if (n.history.size() > fLookBack) n.history.erase(n.history.begin());
      push(keyOf(n), float((double(t) + double(c)) + double(fWeight[size_t(L)])));
    }
  }
}

std::vector<float> TTurnOracle::Tree(int32_t s) const {
  std::vector<float> cost(size_t(fNodes) + 1, cInfinity);
  // s keeps cost 0 even when a later state arrives back at it, since the callback only lowers
  // costs.
  cost[size_t(s)] = 0;
  std::vector<std::pair<TState, float>> seeds;
  for (const int32_t L : fAt[size_t(s)])
    if (MayLeave(s, L)) seeds.push_back({{{L}, fFrom[size_t(L)] + fTo[size_t(L)] - s}, fWeight[size_t(L)]});
  Run(seeds, [&](const TState& st, float c) { cost[size_t(st.at)] = std::min(cost[size_t(st.at)], c); });
  return cost;
}

std::vector<float> TTurnOracle::FromPlace(int32_t S, double p) const {
  const float w = fWeight[size_t(S)];
  std::vector<std::pair<TState, float>> seeds;
  // p is a fraction measured from the from-node: with w = 100 and p = 0.25, leaving toward the
  // to-node costs 75 and toward the from-node 25.
  if (MayLeave(fFrom[size_t(S)], S)) seeds.push_back({{{S}, fTo[size_t(S)]}, float((1 - p) * double(w))});
  if (MayLeave(fTo[size_t(S)], S)) seeds.push_back({{{S}, fFrom[size_t(S)]}, float(p * double(w))});
  std::vector<float> best(2 * (size_t(LinkCount()) + 1), cInfinity);
  Run(seeds, [&](const TState& st, float c) {
    const int32_t L = st.history.back();
    // Driven forward when it arrived at the to-node.
    float& b = best[2 * size_t(L) + (st.at == fTo[size_t(L)] ? 0 : 1)];
    b = std::min(b, c);
  });
  return best;
}

float TTurnOracle::ToPlace(const std::vector<float>& arrivals, int32_t L, double q) const {
  const float w = fWeight[size_t(L)];
  float best = cInfinity;
  const float f = arrivals[2 * size_t(L)], b = arrivals[2 * size_t(L) + 1];
  // Example: w = 100, q = 0.3, forward arrival 500 and backward arrival 480 give 500 - 70 = 430
  // and 480 - 30 = 450, so the result is 430.
  if (f < cInfinity) best = float(double(f) - (1 - q) * double(w));
  if (b < cInfinity) best = std::min(best, float(double(b) - q * double(w)));
  return best;
}

bool TTurnOracle::Legal(const std::vector<int32_t>& Route, float& cost) const {
  cost = 0;
  std::vector<int32_t> history;
  // 0 means no link has been driven yet; nodes are numbered from 1.
  int32_t at = 0;
  for (const int32_t e : Route) {
    const int32_t L = e < 0 ? -e : e;
    const int32_t start = e > 0 ? fFrom[size_t(L)] : fTo[size_t(L)];
    if (at != 0 && start != at) return false;
    if (!MayLeave(start, L)) return false;
    float t = 0;
    // The first link has nothing to turn from, so it gets no turn cost and no U-turn check.
    if (!history.empty()) {
      if (L == history.back() && !UTurn(L)) return false;
      t = Turn(history, L);
      if (t < 0) return false;
    }
    cost = float((double(t) + double(cost)) + double(fWeight[size_t(L)]));
    history.push_back(L);
    at = fFrom[size_t(L)] + fTo[size_t(L)] - start;
  }
  // An empty route is legal, with cost 0.
  return true;
}

}  // namespace kovra::testsupport
