// The prefix trie of the turn restrictions of three or more links.
#include "routing/kovra_calc_turns.h"

#include <algorithm>
#include <unordered_map>

#include "foundation/kovra_integerlist.h"
#include "network/kovra_network.h"
#include "network/kovra_turn.h"

namespace kovra {

// Entry 0 of fLink, fDepth and fFail is the "no prefix" state (depth 1), so prefix numbers start
// at 1; the bit arrays take links + 1 bits so link ids index them directly.
TTurnPrefixes::TTurnPrefixes(int32_t links) : fLinks(links), fLink{0}, fDepth{1}, fFail{0}, fStarts(int64_t(links) + 1), fEnds(int64_t(links) + 1) {}

std::shared_ptr<const TTurnPrefixes> TTurnPrefixes::Build(const TNetwork& nw, int32_t first, int32_t last) {
  const int32_t links = nw.LinkCount();
  std::shared_ptr<TTurnPrefixes> p(new TTurnPrefixes(links));
  // The trie's edges while it grows, keyed by parent and link.
  std::unordered_map<uint64_t, int32_t> edges;
  // Packs the parent into the high 32 bits and the link into the low 32, so every (parent, link)
  // pair gets its own key.
  auto key = [](int32_t parent, int32_t L) { return (uint64_t(uint32_t(parent)) << 32) | uint32_t(L); };
  // Parent id of each prefix (a link id at depth 2, LinkCount + prefix deeper), kept only to build
  // the suffix links.
  std::vector<int32_t> parentOf{0};
  p->fPrefixOf.resize(size_t(std::max(last + 1, 0)));
  TIntegerList list;
  for (int32_t set = first; set <= last; ++set) {
    const TTurnRestrictions& T = nw.TurnSet(set);
    std::vector<int32_t>& prefixOf = p->fPrefixOf[size_t(set)];
    const int32_t top = std::min(T.Size(), links);
    for (int32_t L = 1; L <= top; ++L) {
      if (!T.B().GetBit(L) || !T.GetList(L, list)) continue;
      for (int32_t i = 0; i < list.Count(); ++i) {
        const int32_t id = list.GetItem(i);
        const TTurnRestriction tr = T.GetTR(id);
        const size_t n = tr.links.size();
        if (n < 3) continue;
        if (std::any_of(tr.links.begin(), tr.links.end(), [links](int32_t l) { return l < 1 || l > links; })) continue;
        // E.g. restriction (5, 7, 9, 11): j = 1 adds prefix 5-7 under parent 5, j = 2 adds 5-7-9
        // under LinkCount + q, and q ends at 5-7-9, the prefix stored for this entry.
        int32_t parent = tr.links[0], q = 0;
        for (size_t j = 1; j + 1 < n; ++j) {
          // The map inserts 0 for an unseen edge, and no prefix is numbered 0, so 0 means the edge
          // is new.
          int32_t& child = edges[key(parent, tr.links[j])];
          if (child == 0) {
            child = int32_t(p->fLink.size());
            p->fLink.push_back(tr.links[j]);
            p->fDepth.push_back(int32_t(j) + 1);
            p->fFail.push_back(0);
            parentOf.push_back(parent);
            if (j == 1) p->fStarts.SetBit2(tr.links[0], true);
            p->fEnds.SetBit2(tr.links[j], true);
          }
          q = child;
          parent = links + q;
        }
        if (prefixOf.size() < size_t(T.Count())) prefixOf.resize(size_t(T.Count()), 0);
        prefixOf[size_t(id)] = q;
      }
    }
  }
  const int32_t count = p->Count();
  // Without restrictions of three or more links, Build returns nullptr.
  if (count == 0) return nullptr;

  // The flat edge table, at most half full.
  size_t capacity = 16;
  while (capacity < 2 * edges.size()) capacity *= 2;
  p->fEdges.assign(capacity, TEdge{});
  p->fMask = uint32_t(capacity - 1);
  for (const auto& [k, child] : edges) {
    const int32_t parent = int32_t(uint32_t(k >> 32)), L = int32_t(uint32_t(k));
    uint32_t i = Hash(parent, L) & p->fMask;
    while (p->fEdges[i].parent != 0) i = (i + 1) & p->fMask;
    p->fEdges[i] = {parent, L, child};
  }

  // Suffix links, shallower prefixes first: the longest proper suffix of
  // l0 .. lk that is a prefix extends a suffix of l0 .. lk-1 (its own chain,
  // down to the link lk-1 alone) by lk.
  std::vector<int32_t> order(static_cast<size_t>(count));
  for (int32_t q = 1; q <= count; ++q) order[size_t(q - 1)] = q;
  // Stable sort by depth, so a prefix's parent, one level shallower, gets its suffix link first.
  std::stable_sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return p->fDepth[size_t(a)] < p->fDepth[size_t(b)]; });
  for (const int32_t q : order) {
    // A two-link prefix keeps suffix link 0: its only proper suffix is one link, never a prefix.
    if (p->fDepth[size_t(q)] == 2) continue;
    const int32_t parent = parentOf[size_t(q)] - links;  // a prefix: depth >= 2
    const int32_t L = p->fLink[size_t(q)];
    int32_t f = p->fFail[size_t(parent)];
    for (;;) {
      // With f == 0 the candidate is the parent's last link taken as a root. E.g. for 5-7-9, f = 0
      // tries Child(7, 9), the prefix 7-9 if it exists.
      const int32_t c = p->Child(f != 0 ? links + f : p->fLink[size_t(parent)], L);
      if (c != 0 || f == 0) {
        p->fFail[size_t(q)] = c;
        break;
      }
      f = p->fFail[size_t(f)];
    }
  }

  p->fByLink.resize(size_t(count));
  for (int32_t q = 1; q <= count; ++q) p->fByLink[size_t(q - 1)] = q;
  // Stable, so prefixes with the same last link stay in ascending number order.
  std::stable_sort(p->fByLink.begin(), p->fByLink.end(),
                   [&](int32_t a, int32_t b) { return p->fLink[size_t(a)] < p->fLink[size_t(b)]; });
  return p;
}

std::span<const int32_t> TTurnPrefixes::EndingAt(int32_t link) const {
  // Links that end no prefix return empty without a search.
  if (!fEnds.GetBit(link)) return {};
  const auto lo = std::lower_bound(fByLink.begin(), fByLink.end(), link,
                                   [this](int32_t q, int32_t l) { return fLink[size_t(q)] < l; });
  auto hi = lo;
  while (hi != fByLink.end() && fLink[size_t(*hi)] == link) ++hi;
  return {fByLink.data() + (lo - fByLink.begin()), size_t(hi - lo)};
}

}  // namespace kovra
