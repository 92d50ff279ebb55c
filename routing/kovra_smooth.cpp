#include "routing/kovra_smooth.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>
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

// The passes themselves, in place in P, which is at least as long as the
// last pass needs. Each pass runs from the last edge back to the first: the
// two points of edge k go to positions 2k and 2k + 1 (one further with
// keepEnds), never below k + 1 for k >= 1, so no edge still to come is
// overwritten. The same values as a pass through a second array, without
// one. Returns whether the last pass left two equal neighbours (earlier
// repeats carry over into it), so that the thinning need not read the
// result again to find none.
bool CutPasses(TFloatPointArray& Pnt, int32_t& n, int32_t passes, int32_t rounded, bool keepEnds) {
  if (rounded == 0) RaiseZeroDivide();
  const double w1 = double(rounded - 1) / double(rounded);
  const double w2 = 1.0 / double(rounded);
  TFloatPoint* P = Pnt.data();
  const int32_t shift = keepEnds ? 1 : 0;
  bool repeats = false;
  for (int32_t pass = 0; pass < passes; ++pass) {
    const TFloatPoint last = P[n - 1];
    // x and y side by side: the same operations on both, in one register
    // (each lane rounds as the scalar form would).
    using TPair = double __attribute__((vector_size(16)));
    const TPair v1 = {w1, w1}, v2 = {w2, w2};
    auto load = [](const TFloatPoint& q) {
      TPair r;
      std::memcpy(&r, &q, sizeof r);
      return r;
    };
    // b: the edge's second point, the first point of the edge done before.
    TPair b = load(last);
    TFloatPoint* out = P + 2 * (n - 2) + shift;
    // The point after v in the result: the u of the edge done before, and
    // for the last edge the ring's end (the first new point of a closed
    // ring, found once the loop is done).
    TPair after = load(last);
    int64_t equal = 0;  // lanes of equal neighbours, summed
    // Only the last pass looks: the others' repeats carry over into it.
    auto cut = [&](auto look) {
      for (int32_t k = n - 2; k >= 0; --k, out -= 2) {
        const TPair a = load(P[k]);
        const TPair u = v1 * a + v2 * b, v = v2 * a + v1 * b;
        std::memcpy(static_cast<void*>(&out[0]), &u, sizeof u);
        std::memcpy(static_cast<void*>(&out[1]), &v, sizeof v);
        if constexpr (decltype(look)::value) {
          const auto e1 = u == v, e2 = v == after;
          equal += (e1[0] & e1[1]) | (e2[0] & e2[1]);
          after = u;
        }
        b = a;
      }
    };
    if (pass + 1 == passes)
      cut(std::true_type{});
    else
      cut(std::false_type{});
    // Closed: the ring ends on its first new point; open: on its last point.
    const int32_t j = 2 * (n - 1) + shift;
    P[j] = keepEnds ? last : P[0];
    // The pairs the loop did not see: the last v against the closing point,
    // and with keepEnds the kept first point against the first u.
    if (n >= 2) {
      const TFloatPoint& lastV = P[j - 1];
      if (!keepEnds && lastV == P[j]) equal = 1;
      if (keepEnds && P[0] == P[1]) equal = 1;
    }
    repeats = equal != 0;
    n = j + 1;
  }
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
  if (int64_t(Ring.Pnt.size()) < target) Ring.Pnt.resize(size_t(target));
  CutPasses(Ring.Pnt, n, passes, rounded, keepEnds);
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
  if (p > 0 && rounded == 0) RaiseZeroDivide();
  if (int64_t(Ring.Pnt.size()) < target) Ring.Pnt.resize(size_t(target));
  const bool mayRepeat = p > 0 ? CutPasses(Ring.Pnt, n, p, rounded, keepEnds) : true;
  // The work array of the thinning, once per call.
  std::vector<uint8_t> keep;
  Simplify(Ring.Pnt.data(), n, unit, deviation, keep, mayRepeat);
  Ring.Last = n - 1;
}

}  // namespace kovra
