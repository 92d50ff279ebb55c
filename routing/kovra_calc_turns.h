// The prefixes of the turn restrictions of three or more links, which a
// turn-mode search carries in its states.
//
// A restriction (l0, ..., ln-1) holds for the turn into ln-1 only when the
// links driven so far end with l0 .. ln-2. A search state that knew only the
// link it arrived by would have to guess that history (and a label-setting
// search that settles each link direction once loses the arrivals a
// restriction forbids but another allows), so the searches keep one state
// per link direction and per prefix of such a restriction that the path
// driven so far ends with: a prefix is a sequence l0 .. lk with 1 <= k <= n-2
// of a restriction of n >= 3 links; it belongs to its last link lk. Only
// prefixes that occur in the sets get states, so a network whose sets hold
// two-link restrictions only has none and searches exactly as before.
//
// The prefixes form a trie with the longest-suffix links of a string
// matcher: the state after turning into L is the longest prefix that the
// path driven so far, L included, ends with (Next); every shorter prefix
// the path ends with lies on its chain of suffix links (Holds). Numbering:
// prefixes 1..Count(); a search refers to prefix q as LinkCount + q, beside
// the link ids 1..LinkCount of the states of no prefix.
//
// Built once per change of the turn sets a calculator reads, and shared
// read-only by the calculator and its clones.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "foundation/kovra_bitarray.h"

namespace kovra {

class TNetwork;

class TTurnPrefixes {
public:
  // The prefixes of the restrictions of sets first..last of nw (every live
  // restriction of three or more links); nil when there are none.
  static std::shared_ptr<const TTurnPrefixes> Build(const TNetwork& nw, int32_t first, int32_t last);

  // Prefixes 1..Count().
  int32_t Count() const { return int32_t(fLink.size()) - 1; }
  // The last link of each prefix, entry 0 unused.
  const int32_t* LastLinks() const { return fLink.data(); }
  // The prefix after driving from prefix q (0: none) of the link cur into L;
  // 0 when the path then ends with no prefix.
  int32_t Next(int32_t q, int32_t cur, int32_t L) const {
    for (;;) {
      if (q != 0 || fStarts.GetBit(cur)) {
        const int32_t c = Child(q != 0 ? fLinks + q : cur, L);
        if (c != 0) return c;
      }
      if (q == 0) return 0;
      q = fFail[size_t(q)];
    }
  }
  // Whether a path whose longest prefix is q (0: none) ends with prefix p
  // (p >= 1).
  bool Holds(int32_t q, int32_t p) const {
    while (q != 0 && fDepth[size_t(q)] > fDepth[size_t(p)]) q = fFail[size_t(q)];
    return q == p;
  }
  // Whether the path ending in prefix q may leave a prefix on the next turn
  // (q != 0, or a prefix begins with cur).
  bool Tracks(int32_t q, int32_t cur) const { return q != 0 || fStarts.GetBit(cur); }
  // The prefix l0 .. ln-2 of entry `entry` of set `set` (a GetList index);
  // 0 for a restriction of two links.
  int32_t PrefixOf(int32_t set, int32_t entry) const {
    if (size_t(set) >= fPrefixOf.size()) return 0;
    const std::vector<int32_t>& p = fPrefixOf[size_t(set)];
    return size_t(entry) < p.size() ? p[size_t(entry)] : 0;
  }
  // The prefixes whose last link is link, ascending.
  std::span<const int32_t> EndingAt(int32_t link) const;

private:
  explicit TTurnPrefixes(int32_t links);
  int32_t Child(int32_t parent, int32_t L) const {
    uint32_t i = Hash(parent, L) & fMask;
    for (;;) {
      const TEdge& e = fEdges[i];
      if (e.parent == 0) return 0;
      if (e.parent == parent && e.link == L) return e.child;
      i = (i + 1) & fMask;
    }
  }
  static uint32_t Hash(int32_t parent, int32_t L) {
    const uint64_t k = (uint64_t(uint32_t(parent)) << 32) | uint32_t(L);
    return uint32_t((k * 0x9E3779B97F4A7C15ull) >> 32);
  }

  // A trie edge: from parent (a link id, or LinkCount + the prefix) over L.
  struct TEdge {
    int32_t parent = 0, link = 0, child = 0;
  };
  int32_t fLinks;
  std::vector<int32_t> fLink, fDepth, fFail;  // per prefix, entry 0: no prefix (depth 1)
  std::vector<TEdge> fEdges;                  // open addressing, at most half full
  uint32_t fMask = 0;
  TBitArray fStarts;                          // per link: a prefix begins with it
  TBitArray fEnds;                            // per link: a prefix ends with it
  std::vector<int32_t> fByLink;               // the prefixes ordered by last link, then number
  std::vector<std::vector<int32_t>> fPrefixOf;  // per set, per entry
};

}  // namespace kovra
