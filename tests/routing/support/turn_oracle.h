// Test support: an independent turn-mode shortest-path oracle for turn
// restrictions of any length, for the tests of longer restrictions.
//
// It reads the network folder's own files, not the library's reading of
// them: "link.bin" (the from- and to-node of every link), "length.bin" and
// "attribute.bin" (one-way bits), little-endian and not enciphered; the
// restrictions and the time column come from the caller (the generator's
// lists or a test's own). Its states are (link driven, direction, the links
// driven just before it, as many as the longest restriction can look back),
// made as the search meets them, so no state stands for two histories a
// restriction tells apart. A turn is refused when any restriction matching
// the links driven and the link entered prohibits it, else it costs the
// value of the longest matching one (0 under distance); U-turns only on
// links of dead-end trees (derived here by stripping nodes of one link);
// one-way bits as the attribute word gives them. Costs combine as the
// searches' do: float((double(turn) + double(cost so far)) + double(link)).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "foundation/kovra_types.h"

namespace kovra::testsupport {

struct TOracleRecord {
  std::vector<int32_t> links;
  float value = 0;
};

class TTurnOracle {
public:
  // Records in the order added: a repeated sequence takes the later value.
  TTurnOracle(const std::string& Directory, std::vector<TOracleRecord> Records);

  int32_t NodeCount() const { return fNodes; }
  int32_t LinkCount() const { return int32_t(fFrom.size()) - 1; }
  // The cost of each link: Times (entry 0 unused) or, when empty, the
  // lengths; turn costs count only with time.
  void SetCriterion(const std::vector<float>& Times);

  // Cost per node (entry 0 unused) from a tree at node s: s costs 0, every
  // other node the cheapest arrival state; 1e38 when unreached.
  std::vector<float> Tree(int32_t s) const;
  // The cheapest arrival per link direction (2L forward: at L's to-node,
  // 2L + 1 backward) from a place on link S at percent p, left in either
  // direction the link allows; 1e38 when unreached.
  std::vector<float> FromPlace(int32_t S, double p) const;
  // From those, the cost to a place on link L (not S) at percent q: each
  // arrival less the part of L beyond the place; 1e38 when there is none.
  float ToPlace(const std::vector<float>& arrivals, int32_t L, double q) const;
  // Whether a route (signed links, + driven from-node to to-node) may be
  // driven: consecutive links meet, each is driven in an allowed direction,
  // no U-turn off a dead-end tree and no prohibited turn; cost := its price
  // from node to node (turn costs included).
  bool Legal(const std::vector<int32_t>& Route, float& cost) const;

private:
  struct TState {
    std::vector<int32_t> history;  // links driven, the last one the current
    int32_t at = 0;                // node arrived at
  };
  // The turn value from history into L: < 0 prohibited.
  float Turn(const std::vector<int32_t>& history, int32_t L) const;
  bool MayLeave(int32_t node, int32_t L) const;
  bool UTurn(int32_t cur) const { return fDeadEnd[size_t(cur)] != 0; }
  // Dijkstra from seeded states (state, cost); per state its cost.
  void Run(std::vector<std::pair<TState, float>> seeds, const std::function<void(const TState&, float)>& settled) const;

  int32_t fNodes = 0;
  std::vector<int32_t> fFrom, fTo;
  std::vector<float> fLength, fWeight;
  std::vector<uint16_t> fAttr;
  std::vector<uint8_t> fDeadEnd;
  std::vector<std::vector<int32_t>> fAt;  // links at each node
  std::vector<TOracleRecord> fRecords;
  size_t fLookBack = 1;
  bool fTurnCosts = false;
};

}  // namespace kovra::testsupport
