// Test support: digests of what searches leave behind (every label of the
// mode, routes), for the tests that must see ties, predecessors and first
// targets, which costs alone cannot show.
#pragma once

#include <cstdint>
#include <cstring>

#include "network/kovra_network.h"
#include "routing/kovra_calc.h"

namespace kovra::testsupport {

// FNV-1a over the 4- and 8-byte values fed to it.
class TDigest {
public:
  void Add(uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      fH ^= (v >> (8 * i)) & 0xff;
      fH *= 0x100000001b3ull;
    }
  }
  void Int(int64_t v) { Add(uint64_t(v), 8); }
  void Float(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    Add(u, 4);
  }
  void Double(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    Add(u, 8);
  }
  uint64_t Value() const { return fH; }

private:
  uint64_t fH = 0xcbf29ce484222325ull;
};

// Every label of the mode: node mode cost, predecessor and settling link per
// node; turn mode cost and predecessor per link state.
inline void HashLabels(TDigest& h, const TCalc& c) {
  const TNetwork& nw = c.Network();
  if (!c.Turnmode()) {
    for (int32_t v = 1; v <= nw.NodeCount(); ++v) {
      h.Float(c.cost0(v));
      h.Int(c.P0array(v));
      h.Int(c.SettlingLink(v));
    }
  } else {
    for (int32_t L = 1; L <= nw.LinkCount(); ++L) {
      h.Float(c.cost1(L));
      h.Int(c.P1array(L));
      h.Float(c.cost2(L));
      h.Int(c.P2array(L));
    }
  }
}

inline void HashRoute(TDigest& h, const TRoute& r) {
  h.Int(int64_t(r.links.size()));
  for (const int32_t L : r.links) h.Int(L);
  h.Double(r.percent1);
  h.Double(r.percent2);
}

}  // namespace kovra::testsupport
