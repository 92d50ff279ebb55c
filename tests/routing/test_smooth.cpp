// Ring smoothing: corner cutting, the point bound that lowers the passes,
// the removal of repeated points and of points on nearly straight spans.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/kovra_types.h"
#include "platform/kovra_sysutils.h"
#include "routing/kovra_smooth.h"

using namespace kovra;

namespace {

TFloatPointArrayEx2 RingOf(const std::vector<TFloatPoint>& pts) {
  TFloatPointArrayEx2 r;
  r.Pnt = pts;
  r.Last = int32_t(pts.size()) - 1;
  return r;
}

std::vector<TFloatPoint> Points(const TFloatPointArrayEx2& r) {
  return std::vector<TFloatPoint>(r.Pnt.begin(), r.Pnt.begin() + (r.Last + 1));
}

const std::vector<TFloatPoint> kSquare = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}};

// Points on the edges of the square above, several per edge, closed.
std::vector<TFloatPoint> DenseSquare() {
  std::vector<TFloatPoint> v;
  for (int i = 0; i < 4; ++i) v.push_back({double(i), 0});
  for (int i = 0; i < 4; ++i) v.push_back({4, double(i)});
  for (int i = 4; i > 0; --i) v.push_back({double(i), 4});
  for (int i = 4; i > 0; --i) v.push_back({0, double(i)});
  v.push_back({0, 0});
  return v;
}

std::string NumText(double d) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

std::string PointsText(const std::vector<TFloatPoint>& v) {
  std::string s;
  for (const TFloatPoint& p : v) s += "(" + NumText(p.x) + "," + NumText(p.y) + ")";
  return s;
}

// The same doubles, bit for bit.
bool SameBits(const std::vector<TFloatPoint>& a, const std::vector<TFloatPoint>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(TFloatPoint)) == 0);
}

// (20, y) such that the line from (0, 0) over (10, 0) bends by deg degrees at (10, 0).
TFloatPoint Bend(double deg) { return {20, 10 * std::tan(deg * 3.141592653589793 / 180)}; }

}  // namespace

// The table of the settings: what comes out, point by point where the result
// is small enough to write down.
TEST(SmoothRing, Table) {
  struct TCase {
    std::string name;
    std::vector<TFloatPoint> in;
    uint8_t passes, rounded, deviation;
    bool keepEnds;
    std::vector<TFloatPoint> out;
  };
  const std::vector<TCase> cases = {
      {"off: passes and deviation 0", kSquare, 0, 4, 0, false, kSquare},
      {"off whatever rounded says", kSquare, 0, 0, 0, false, kSquare},
      {"square, one pass at 1/4 and 3/4",
       kSquare,
       1,
       4,
       0,
       false,
       {{1, 0}, {3, 0}, {4, 1}, {4, 3}, {3, 4}, {1, 4}, {0, 3}, {0, 1}, {1, 0}}},
      {"open line keeps its ends",
       {{0, 0}, {4, 0}, {4, 4}},
       1,
       4,
       0,
       true,
       {{0, 0}, {1, 0}, {3, 0}, {4, 1}, {4, 3}, {4, 4}}},
      {"Last < 2 is left alone", {{0, 0}, {4, 0}, {0, 0}}, 0, 0, 5, false, {{0, 0}, {4, 0}, {0, 0}}},
      {"two points are left alone", {{0, 0}, {4, 0}}, 3, 4, 5, true, {{0, 0}, {4, 0}}},
      {"deviation keeps the corners and both ends", DenseSquare(), 0, 0, 10, false, kSquare},
      {"deviation keeps a first point in mid-edge",
       {{2, 0}, {4, 0}, {4, 2}, {4, 4}, {0, 4}, {0, 0}, {2, 0}},
       0,
       0,
       10,
       false,
       {{2, 0}, {4, 0}, {4, 4}, {0, 4}, {0, 0}, {2, 0}}},
      {"repeated neighbours collapse before the angle test",
       {{0, 0}, {0, 0}, {2, 0}, {2, 0}, {2, 0}, {4, 0}, {4, 4}, {4, 4}, {0, 0}},
       0,
       0,
       1,
       false,
       {{0, 0}, {4, 0}, {4, 4}, {0, 0}}},
      {"repeats collapse after a cut without the angle test",
       {{0, 0}, {0, 0}, {4, 0}, {4, 4}, {0, 0}},
       1,
       4,
       0,
       false,
       {{0, 0}, {1, 0}, {3, 0}, {4, 1}, {4, 3}, {3, 3}, {1, 1}, {0, 0}}},
      // Out and back along one edge: the cuts of the two edges meet at the
      // turn, one of them goes.
      {"a spike's cuts meet at its tip",
       {{0, 0}, {4, 0}, {0, 0}},
       1,
       4,
       0,
       true,
       {{0, 0}, {1, 0}, {3, 0}, {1, 0}, {0, 0}}},
      {"a closed spike's cuts meet at both ends",
       {{0, 0}, {4, 0}, {0, 0}},
       1,
       4,
       0,
       false,
       {{1, 0}, {3, 0}, {1, 0}}},
      {"cut then thinned",
       {{0, 0}, {4, 0}, {8, 0}, {8, 8}, {0, 8}, {0, 0}},
       1,
       4,
       10,
       false,
       {{1, 0}, {7, 0}, {8, 2}, {8, 6}, {6, 8}, {2, 8}, {0, 6}, {0, 2}, {1, 0}}},
      // A turn of the deviation itself counts as straight, one degree more
      // does not.
      {"a bend of the deviation is straight", {{0, 0}, {10, 0}, Bend(5)}, 0, 0, 5, true, {{0, 0}, Bend(5)}},
      {"a bend past the deviation is kept", {{0, 0}, {10, 0}, Bend(6)}, 0, 0, 5, true, {{0, 0}, {10, 0}, Bend(6)}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TFloatPointArrayEx2 r = RingOf(c.in);
    SmoothRing(r, c.passes, c.rounded, c.deviation, cuM, c.keepEnds);
    EXPECT_EQ(PointsText(Points(r)), PointsText(c.out));
  }
}

// Off leaves the whole record as it was, spare points included.
TEST(SmoothRing, OffLeavesTheRecordAlone) {
  TFloatPointArrayEx2 r = RingOf(kSquare);
  r.Pnt.resize(40);
  r.Z1 = 3;
  SmoothRing(r, 0, 0, 0, cuDeg, false);
  EXPECT_EQ(r.Last, 4);
  EXPECT_EQ(r.Pnt.size(), 40u);
  EXPECT_EQ(r.Z1, 3);
}

// Counts: 2(n - 1) + 1 per pass on a closed ring, 2n on an open line, and
// the bound of a million points, which lowers the passes.
TEST(SmoothRing, PointCountsAndTheBound) {
  EXPECT_EQ(SmoothPointCount(5, 1, false), 9);
  EXPECT_EQ(SmoothPointCount(5, 2, false), 17);
  EXPECT_EQ(SmoothPointCount(3, 2, true), 12);
  EXPECT_EQ(SmoothPointCount(400000, 1, false), 799999);
  EXPECT_EQ(SmoothPointCount(400000, 2, false), 0);
  EXPECT_EQ(SmoothPointCount(500000, 1, true), 1000000);
  EXPECT_EQ(SmoothPointCount(500001, 1, true), 0);
  EXPECT_EQ(SmoothPointCount(1000000, 0, false), 1000000);
  EXPECT_EQ(SmoothPointCount(1000001, 0, false), 0);
  // No shift wider than the type: any number of passes gives 0 or a count.
  EXPECT_EQ(SmoothPointCount(2, 200, true), 0);
  EXPECT_EQ(SmoothPointCount(1, 200, false), 1);
  EXPECT_EQ(SmoothPointCount(0, 3, true), 0);

  TFloatPointArrayEx2 r = RingOf({{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}});
  SmoothRing(r, 2, 3, 0, cuM, false);
  EXPECT_EQ(r.Last, 16);
  EXPECT_EQ(r.Pnt[0], r.Pnt[16]);

  // 400,000 points on a circle, passes 5: lowered to one pass.
  std::vector<TFloatPoint> circle;
  for (int32_t i = 0; i < 399999; ++i) {
    const double a = 2 * 3.141592653589793 * i / 399999;
    circle.push_back({1000 * std::cos(a), 1000 * std::sin(a)});
  }
  circle.push_back(circle[0]);
  TFloatPointArrayEx2 big = RingOf(circle);
  SmoothRing(big, 5, 4, 0, cuM, false);
  EXPECT_EQ(big.Last, 799998);
  EXPECT_EQ(big.Pnt[0], big.Pnt[799998]);
  EXPECT_EQ(big.Pnt[0].x, 0.75 * circle[0].x + 0.25 * circle[1].x);

  // A ring that alone passes the bound is left as it is, even for the angle
  // test alone.
  std::vector<TFloatPoint> line(1000001, TFloatPoint{1, 1});
  TFloatPointArrayEx2 huge = RingOf(line);
  SmoothRing(huge, 1, 4, 10, cuM, false);
  EXPECT_EQ(huge.Last, 1000000);
}

// The cutting ratio is a divisor: 0 with passes is a division by zero, not
// a ring of NaN points.
TEST(SmoothRing, RoundedZeroWithPassesRaises) {
  TFloatPointArrayEx2 r = RingOf(kSquare);
  EXPECT_THROW(SmoothRing(r, 1, 0, 0, cuM, false), EZeroDivide);
  EXPECT_EQ(PointsText(Points(r)), PointsText(kSquare));
  int32_t n = 5;
  EXPECT_THROW(CornerCut(r, n, 1, 0, false), EZeroDivide);
  // Without passes the ratio is not used.
  SmoothRing(r, 0, 0, 10, cuM, false);
  EXPECT_EQ(r.Last, 4);
}

// CornerCut alone grows a point array that is too short for its result.
TEST(SmoothRing, CornerCutGrowsTheArray) {
  TFloatPointArrayEx2 r = RingOf({{0, 0}, {4, 0}, {4, 4}});
  int32_t n = 3;
  CornerCut(r, n, 3, 4, true);
  EXPECT_EQ(n, 24);
  ASSERT_GE(r.Pnt.size(), 24u);
  EXPECT_EQ(r.Pnt[0], (TFloatPoint{0, 0}));
  EXPECT_EQ(r.Pnt[23], (TFloatPoint{4, 4}));
  EXPECT_EQ(r.Last, 2);  // Last is the caller's
}

// The passes against their definition, one pass at a time between two
// arrays, on rings long enough for many blocks of points and with repeated
// points here and there (a repeat anywhere in the result must reach the
// thinning); the caller's array as long as the ring, with room reserved,
// longer than the ring, or longer than the result (its last points stay).
TEST(SmoothRing, CutsAsPassAfterPass) {
  auto passByPass = [](std::vector<TFloatPoint> p, int32_t passes, int32_t rounded, bool keepEnds) {
    const double w1 = double(rounded - 1) / double(rounded), w2 = 1.0 / double(rounded);
    for (int32_t k = 0; k < passes; ++k) {
      std::vector<TFloatPoint> q;
      if (keepEnds) q.push_back(p.front());
      for (size_t i = 0; i + 1 < p.size(); ++i) {
        q.push_back({w1 * p[i].x + w2 * p[i + 1].x, w1 * p[i].y + w2 * p[i + 1].y});
        q.push_back({w2 * p[i].x + w1 * p[i + 1].x, w2 * p[i].y + w1 * p[i + 1].y});
      }
      q.push_back(keepEnds ? p.back() : q.front());
      p = q;
    }
    return p;
  };
  auto withoutRepeats = [](std::vector<TFloatPoint> p) {
    std::vector<TFloatPoint> q;
    for (size_t i = 0; i < p.size(); ++i)
      if (i + 1 == p.size() || p[i] != p[i + 1]) q.push_back(p[i]);
    return q;
  };
  enum TArray { aExact, aReserved, aLonger, aLongerThanResult };
  for (const int32_t n : {2, 3, 64, 65, 129, 200})
    for (const int32_t passes : {1, 2, 3, 5})
      for (const bool keepEnds : {false, true})
        for (const TArray array : {aExact, aReserved, aLonger, aLongerThanResult}) {
          SCOPED_TRACE(std::to_string(n) + " points, " + std::to_string(passes) + " passes, keepEnds " +
                       std::to_string(keepEnds) + ", array " + std::to_string(int(array)));
          std::vector<TFloatPoint> in;
          for (int32_t i = 0; i < n; ++i) {
            const double a = 2 * 3.141592653589793 * (i * 7 % n) / n;
            in.push_back({100 + 30 * std::cos(a), 50 + 20 * std::sin(3 * a)});
            // A point twice: a repeat in every pass.
            if (i % 37 == 5 && int32_t(in.size()) < n) in.push_back(in.back());
            if (int32_t(in.size()) == n) break;
          }
          if (!keepEnds) in.back() = in.front();
          const int32_t rounded = 3 + n % 2;
          const std::vector<TFloatPoint> want = passByPass(in, passes, rounded, keepEnds);
          const size_t spare = want.size() + 7;
          auto prepared = [&] {
            TFloatPointArrayEx2 r = RingOf(in);
            if (array == aReserved) r.Pnt.reserve(want.size());
            if (array == aLonger) r.Pnt.resize(in.size() + 5, TFloatPoint{-1, -1});
            if (array == aLongerThanResult) r.Pnt.resize(spare, TFloatPoint{-1, -1});
            return r;
          };

          TFloatPointArrayEx2 cut = prepared();
          const size_t size = cut.Pnt.size();
          int32_t m = n;
          CornerCut(cut, m, passes, rounded, keepEnds);
          ASSERT_EQ(m, int32_t(want.size()));
          const std::vector<TFloatPoint> got(cut.Pnt.begin(), cut.Pnt.begin() + m);
          EXPECT_TRUE(SameBits(got, want)) << PointsText(got) << "\n" << PointsText(want);
          EXPECT_EQ(cut.Pnt.size(), std::max(size, want.size()));
          if (size > want.size()) {
            EXPECT_EQ(cut.Pnt.back(), (TFloatPoint{-1, -1}));
          }

          if (n < 3) continue;
          TFloatPointArrayEx2 smooth = prepared();
          SmoothRing(smooth, uint8_t(passes), uint8_t(rounded), 0, cuM, keepEnds);
          const std::vector<TFloatPoint> thinned = withoutRepeats(want);
          EXPECT_TRUE(SameBits(Points(smooth), thinned)) << PointsText(Points(smooth)) << "\n" << PointsText(thinned);
        }
}

// The turn angle follows the coordinate unit: at 80 degrees north a step of
// 0.1 degrees of latitude over one of longitude turns by some 6 degrees in
// the plane of longitude and latitude but by far more on the sphere, where
// a degree of longitude is short.
TEST(SmoothRing, TurnAngleOfTheCoordinateUnit) {
  struct TCase {
    TCoordinateUnit unit;
    double perDegree;  // units per degree
    int32_t last;      // 1: the middle point goes, 2: it stays
  };
  for (const TCase& c : std::vector<TCase>{{cuM, 1, 1},
                                           {cuDeg, 1, 2},
                                           {cuGrad, 200.0 / 180, 2},
                                           {cuRad, 3.141592653589793 / 180, 2},
                                           {cuM, 200.0 / 180, 1}}) {
    std::vector<TFloatPoint> line = {{0, 80}, {1, 80}, {2, 80.1}};
    for (TFloatPoint& p : line) p = {p.x * c.perDegree, p.y * c.perDegree};
    TFloatPointArrayEx2 r = RingOf(line);
    SmoothRing(r, 0, 0, 10, c.unit, true);
    EXPECT_EQ(r.Last, c.last) << int(c.unit) << " " << c.perDegree;
  }
}

// Spans, not neighbours: a gentle arc whose every corner turns by 2 degrees
// keeps a point wherever the span from the last kept point bends by more
// than the deviation, so small turns do not add up unnoticed.
TEST(SmoothRing, SpansAddUpSmallTurns) {
  std::vector<TFloatPoint> arc;
  double x = 0, y = 0, dir = 0;
  for (int i = 0; i <= 60; ++i) {
    arc.push_back({x, y});
    x += std::cos(dir * 3.141592653589793 / 180);
    y += std::sin(dir * 3.141592653589793 / 180);
    dir += 2;
  }
  TFloatPointArrayEx2 r = RingOf(arc);
  SmoothRing(r, 0, 0, 10, cuM, true);
  // 120 degrees of bending in spans that bend by at most about 10 degrees
  // at one point: more than a few points stay, far fewer than were there.
  EXPECT_GE(r.Last, 5);
  EXPECT_LE(r.Last, 20);
  EXPECT_EQ(r.Pnt[0], arc.front());
  EXPECT_EQ(r.Pnt[size_t(r.Last)], arc.back());
  // Every point left out lies on a span that is straight within the
  // deviation as seen from the kept point before it.
  size_t k = 0;
  for (size_t i = 1; i + 1 < arc.size(); ++i) {
    if (k + 1 <= size_t(r.Last) && arc[i] == r.Pnt[k + 1]) {
      ++k;
      continue;
    }
    const TFloatPoint a = r.Pnt[k], b = r.Pnt[k + 1];
    const double t = std::atan2(b.y - a.y, b.x - a.x) - std::atan2(arc[i].y - a.y, arc[i].x - a.x);
    EXPECT_LE(std::fabs(t) * 180 / 3.141592653589793, 10.5) << i;
  }
}
