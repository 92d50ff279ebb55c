#include "routing/kovra_smooth.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "foundation/kovra_geometry.h"
#include "platform/kovra_sysutils.h"

namespace kovra {

namespace {

inline constexpr const char* cMsgCornerCutSize = "CornerCut: %d points with %d passes exceed the point limit";

// Points after one pass over n points.
inline int64_t CutCount(int64_t n, bool keepEnds) { return keepEnds ? 2 * n : 2 * (n - 1) + 1; }

// The points corner cutting leaves after passes passes; raises when they
// would pass the range of a point count.
int32_t CheckedCutCount(int32_t n, int32_t passes, bool keepEnds) {
  int64_t m = n;
  for (int32_t p = 0; p < passes; ++p) {
    m = CutCount(m, keepEnds);
    if (m > INT32_MAX) throw EOutOfRange(Format(cMsgCornerCutSize, n, passes));
  }
  return int32_t(m);
}

// x and y side by side: the same operations on both, in one register (each
// lane rounds as the scalar form would).
using TPair = double __attribute__((vector_size(16)));
// Lanes of a comparison of two pairs: -1 where equal, else 0.
using TMask = int64_t __attribute__((vector_size(16)));

inline TPair LoadPair(const TFloatPoint& q) {
  TPair r;
  std::memcpy(&r, &q, sizeof r);
  return r;
}

inline void Store(TFloatPoint& q, const TPair& v) { std::memcpy(static_cast<void*>(&q), &v, sizeof v); }

// Both lanes equal: -1, else 0.
inline int64_t Same(const TPair& a, const TPair& b) {
  const auto e = a == b;
  return e[0] & e[1];
}

// The passes of corner cutting as a chain of stages, one per pass. A stage
// takes the points of its pass in order and cuts each edge as its second
// point arrives; its output collects in a block of its own, small enough to
// stay in the first-level cache, that goes on to the next stage when full,
// and from the last stage to the ring. So every point of the result is
// written to the ring once, the points between the passes never reach
// memory, and the ring grows by appending, without first filling its new
// points with zeros. The values are those of pass after pass: the same
// operations on the same two points per edge.
class TCutChain {
 public:
  // Points per stage block.
  static constexpr int32_t cBlock = 128;

  // blocks: passes * cBlock points. The result goes to Out from index 0 on,
  // over its points and on past its end; Out must have room for it.
  TCutChain(TFloatPointArray& Out, int32_t passes, int32_t rounded, bool keepEnds, TFloatPoint* blocks)
      : fOut(Out), fPasses(passes), fKeepEnds(keepEnds) {
    const double w1 = double(rounded - 1) / double(rounded);
    const double w2 = 1.0 / double(rounded);
    fW1 = TPair{w1, w1};
    fW2 = TPair{w2, w2};
    for (int32_t s = 0; s < passes; ++s) fStages[size_t(s)].block = blocks + size_t(s) * cBlock;
  }

  // The next m points of the first pass's input.
  void Take(const TFloatPoint* in, int32_t m) { Take(0, in, m); }

  // Ends every pass in turn; returns whether the result holds two equal
  // neighbours (exactly: x and y).
  bool Finish() {
    for (int32_t s = 0; s < fPasses; ++s) {
      TStage& st = fStages[size_t(s)];
      // Closed: the ring ends on the pass's first point; open: on its last.
      Put(s, fKeepEnds || !st.cut ? st.prev : st.head);
      Hand(s);
    }
    return fEqual != 0;
  }

 private:
  struct TStage {
    TFloatPoint* block = nullptr;
    int32_t fill = 0;
    bool started = false;
    bool cut = false;  // an edge was cut: head holds the first point out
    TPair prev{};      // the last point taken
    TPair head{};
  };

  // The cut of the edges from a over in[0..m-1] into out (2m points);
  // returns the last point. Each point is multiplied by w1 and by w2 once:
  // its products serve the edge it ends and the edge it starts, as the same
  // operations on the same values. Two edges a round, so that the products
  // change places without copies. Only the last pass looks for equal
  // neighbours: each point out against the one before, the pairs' x and y
  // results gathered lane by lane.
  template <bool look>
  TPair Cut(TPair a, const TFloatPoint* in, int32_t m, TFloatPoint* out) {
    const TPair v1 = fW1, v2 = fW2;
    TPair a1 = v1 * a, a2 = v2 * a;
    TPair before = fBefore;
    TMask equal = {0, 0};
    // The two points of the edge from the point with products p1, p2 to q.
    auto edge = [&](const TPair& p1, const TPair& p2, const TPair& q1, const TPair& q2, TFloatPoint* o) {
      const TPair u = p1 + q2, v = p2 + q1;
      Store(o[0], u);
      Store(o[1], v);
      if constexpr (look) {
        const TMask e1 = before == u, e2 = u == v;
        equal |= __builtin_shufflevector(e1, e2, 0, 2) & __builtin_shufflevector(e1, e2, 1, 3);
        before = v;
      }
    };
    int32_t i = 0;
    for (; i + 1 < m; i += 2, out += 4) {
      const TPair b = LoadPair(in[i]), c = LoadPair(in[i + 1]);
      const TPair b1 = v1 * b, b2 = v2 * b;
      edge(a1, a2, b1, b2, out);
      a1 = v1 * c;
      a2 = v2 * c;
      edge(b1, b2, a1, a2, out + 2);
    }
    if (i < m) {
      const TPair b = LoadPair(in[i]);
      const TPair b1 = v1 * b, b2 = v2 * b;
      edge(a1, a2, b1, b2, out);
    }
    if constexpr (look) {
      fBefore = before;
      fEqual |= equal[0] | equal[1];
    }
    return LoadPair(in[m - 1]);
  }

  void Take(int32_t s, const TFloatPoint* in, int32_t m) {
    TStage& st = fStages[size_t(s)];
    int32_t i = 0;
    if (!st.started && m > 0) {
      st.started = true;
      st.prev = LoadPair(in[0]);
      i = 1;
      // Open: the first point stays.
      if (fKeepEnds) Put(s, st.prev);
    }
    while (i < m) {
      const int32_t room = (cBlock - st.fill) / 2;
      if (room == 0) {
        Hand(s);
        continue;
      }
      const int32_t e = std::min(room, m - i);
      TFloatPoint* out = st.block + st.fill;
      st.prev = s + 1 == fPasses ? Cut<true>(st.prev, in + i, e, out) : Cut<false>(st.prev, in + i, e, out);
      if (!st.cut) {
        st.cut = true;
        st.head = LoadPair(out[0]);
      }
      st.fill += 2 * e;
      i += e;
    }
  }

  // One point into stage s's block.
  void Put(int32_t s, const TPair& p) {
    TStage& st = fStages[size_t(s)];
    if (st.fill == cBlock) Hand(s);
    if (s + 1 == fPasses) {
      fEqual |= Same(fBefore, p);
      fBefore = p;
    }
    Store(st.block[st.fill++], p);
  }

  // Stage s's block to the next stage, from the last to the ring.
  void Hand(int32_t s) {
    TStage& st = fStages[size_t(s)];
    const int32_t m = st.fill;
    st.fill = 0;
    if (s + 1 < fPasses) {
      Take(s + 1, st.block, m);
      return;
    }
    // Over the ring's points first, then on past its end (the room is
    // reserved: no reallocation).
    const TFloatPoint* p = st.block;
    const size_t inside = std::min(size_t(m), fOut.size() > fAt ? fOut.size() - fAt : 0);
    std::copy(p, p + inside, fOut.data() + fAt);
    fOut.insert(fOut.end(), p + inside, p + m);
    fAt += size_t(m);
  }

  TFloatPointArray& fOut;
  size_t fAt = 0;
  const int32_t fPasses;
  const bool fKeepEnds;
  TPair fW1{}, fW2{};
  // The last point out and whether two equal neighbours went out; NaN
  // equals nothing, so the first point has no neighbour before it.
  TPair fBefore{__builtin_nan(""), __builtin_nan("")};
  int64_t fEqual = 0;
  // The passes are fewer: 2^31 points are past the range of a point count.
  std::array<TStage, 32> fStages{};
};

// passes passes of corner cutting of Pnt[0..n-1] into Pnt; n becomes the
// number of points out, target, which Pnt has room for or grows to (points
// past it stay). Returns whether the result holds two equal neighbours.
bool CutPasses(TFloatPointArray& Pnt, int32_t& n, int32_t target, int32_t passes, int32_t rounded, bool keepEnds) {
  if (rounded == 0) RaiseZeroDivide();
  // A single point of a closed ring stays as it is, through any number of
  // passes.
  if (n == 1 && !keepEnds) return false;
  // The work array: the stage blocks, then the ring's own points, which the
  // result overwrites from the front.
  const size_t blocks = size_t(passes) * TCutChain::cBlock;
  std::vector<TFloatPoint> work;
  work.reserve(blocks + size_t(n));
  work.resize(blocks);
  work.insert(work.end(), Pnt.begin(), Pnt.begin() + n);
  if (Pnt.capacity() < size_t(target)) {
    // Every point up to target is written: the new array need not carry the
    // old ones over. Made before the old one goes, should it fail.
    TFloatPointArray fresh;
    fresh.reserve(size_t(target));
    Pnt.swap(fresh);
  }
  TCutChain chain(Pnt, passes, rounded, keepEnds, work.data());
  chain.Take(work.data() + blocks, n);
  const bool repeats = chain.Finish();
  n = target;
  return repeats;
}

using TTurnAngle = int32_t (*)(const TFloatPoint&, const TFloatPoint&, const TFloatPoint&);

TTurnAngle TurnAngleFor(TCoordinateUnit unit) {
  switch (unit) {
    case cuRad:
      return TurnAngleRad;
    case cuDeg:
      return TurnAngleDeg;
    case cuGrad:
      return TurnAngleGrad;
    default:
      return TurnAnglePlanar;
  }
}

void Simplify(TFloatPoint* P, int32_t& n, TCoordinateUnit unit, int32_t deviation, std::vector<uint8_t>& keep,
              bool mayRepeat = true) {
  // Repeated points: each run of equal neighbours keeps one point (the same
  // points as removing P[i] while it equals P[i + 1], in one pass). Nothing
  // moves before the first repeat.
  int32_t first = mayRepeat ? 0 : n;
  while (first + 1 < n && !(P[first].x == P[first + 1].x && P[first].y == P[first + 1].y)) ++first;
  if (first + 1 < n) {
    int32_t out = first;
    for (int32_t i = first; i < n; ++i) {
      if (i + 1 < n && P[i] == P[i + 1]) continue;
      P[out++] = P[i];
    }
    n = out;
  }
  if (n <= 2 || deviation <= 0) return;

  // Greedy spans: from anchor a the span grows while every point between a
  // and a + b turns by at most deviation degrees on the way from a to a + b;
  // the point before the first span that bends is kept and becomes the next
  // anchor.
  const TTurnAngle turn = TurnAngleFor(unit);
  keep.assign(size_t(n), 0);
  keep[0] = 1;
  int32_t a = 0, b = 1;
  for (;;) {
    const int32_t e = a + b - 1;
    bool straight = true;
    for (int32_t j = a + 1; j <= e; ++j) {
      const int32_t x = turn(P[a], P[j], P[a + b]);
      if (!(x <= deviation || x >= 360 - deviation)) {
        straight = false;
        break;
      }
    }
    int32_t na = a, nb = b + 1;
    if (!straight) {
      keep[size_t(e)] = 1;
      na = e;
      nb = 1;
    }
    if (a + b == n - 1) {
      keep[size_t(n - 1)] = 1;
      break;
    }
    a = na;
    b = nb;
  }
  int32_t out = 0;
  for (int32_t i = 0; i < n; ++i)
    if (keep[size_t(i)]) P[out++] = P[i];
  n = out;
}

}  // namespace

int32_t SmoothPointCount(int32_t n, int32_t passes, bool keepEnds) {
  if (n < 1) return 0;
  int64_t m = keepEnds ? n : n - 1;
  // Doubling stops once past the bound: no shift can overflow.
  for (int32_t p = 0; p < passes && m <= cSmoothMaxPoints; ++p) m *= 2;
  if (!keepEnds) m += 1;
  return m > cSmoothMaxPoints ? 0 : int32_t(m);
}

void CornerCut(TFloatPointArrayEx2& Ring, int32_t& n, int32_t passes, int32_t rounded, bool keepEnds) {
  if (passes <= 0 || n < 1) return;
  const int32_t target = CheckedCutCount(n, passes, keepEnds);
  CutPasses(Ring.Pnt, n, target, passes, rounded, keepEnds);
}

void SimplifyByAngle(TFloatPointArrayEx2& Ring, int32_t& n, TCoordinateUnit unit, int32_t deviation) {
  std::vector<uint8_t> keep;
  Simplify(Ring.Pnt.data(), n, unit, deviation, keep);
}

void SmoothRing(TFloatPointArrayEx2& Ring, uint8_t passes, uint8_t rounded, uint8_t deviation, TCoordinateUnit unit,
                bool keepEnds) {
  if ((passes == 0 && deviation == 0) || Ring.Last < 2) return;
  int32_t n = Ring.Last + 1;
  int32_t p = passes;
  int32_t target = SmoothPointCount(n, p, keepEnds);
  while (target == 0 && p > 0) target = SmoothPointCount(n, --p, keepEnds);
  if (target == 0) return;
  const bool mayRepeat = p > 0 ? CutPasses(Ring.Pnt, n, target, p, rounded, keepEnds) : true;
  // The work array of the thinning, once per call.
  std::vector<uint8_t> keep;
  Simplify(Ring.Pnt.data(), n, unit, deviation, keep, mayRepeat);
  Ring.Last = n - 1;
}

}  // namespace kovra
