#include "routing/kovra_smooth.h"

#include <algorithm>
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

// The passes themselves. P and tmp are both at least as long as the last
// pass needs; they swap after every pass, so the result ends in P without a
// copy.
void CutPasses(TFloatPointArray& P, TFloatPointArray& tmp, int32_t& n, int32_t passes, int32_t rounded, bool keepEnds) {
  if (rounded == 0) RaiseZeroDivide();
  const double w1 = double(rounded - 1) / double(rounded);
  const double w2 = 1.0 / double(rounded);
  for (int32_t pass = 0; pass < passes; ++pass) {
    const TFloatPoint* p = P.data();
    TFloatPoint* t = tmp.data();
    int32_t j = 0;
    if (keepEnds) t[j++] = p[0];
    for (int32_t k = 0; k + 1 < n; ++k) {
      const TFloatPoint a = p[k], b = p[k + 1];
      t[j] = {w1 * a.x + w2 * b.x, w1 * a.y + w2 * b.y};
      t[j + 1] = {w2 * a.x + w1 * b.x, w2 * a.y + w1 * b.y};
      j += 2;
    }
    t[j] = keepEnds ? p[n - 1] : t[0];
    std::swap(P, tmp);
    n = j + 1;
  }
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

void Simplify(TFloatPoint* P, int32_t& n, TCoordinateUnit unit, int32_t deviation, std::vector<uint8_t>& keep) {
  // Repeated points: each run of equal neighbours keeps one point (the same
  // points as removing P[i] while it equals P[i + 1], in one pass).
  int32_t out = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (i + 1 < n && P[i] == P[i + 1]) continue;
    P[out++] = P[i];
  }
  n = out;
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
  out = 0;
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
  TFloatPointArray tmp(Ring.Pnt.size());
  CutPasses(Ring.Pnt, tmp, n, passes, rounded, keepEnds);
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
  // The work arrays, once per call.
  if (p > 0) {
    TFloatPointArray tmp(Ring.Pnt.size());
    CutPasses(Ring.Pnt, tmp, n, p, rounded, keepEnds);
  }
  std::vector<uint8_t> keep;
  Simplify(Ring.Pnt.data(), n, unit, deviation, keep);
  Ring.Last = n - 1;
}

}  // namespace kovra
