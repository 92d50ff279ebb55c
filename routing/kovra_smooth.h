// Ring smoothing: rounds a polygon ring (or an open line) by corner cutting
// and thins it again by dropping repeated points and points that lie almost
// on the line between their neighbours. The drive-time polygons use it to
// soften their jagged hull rings; the calculator's SetSmoothing holds the
// three settings (passes, rounded, deviation; all 0 = off).
//
//   TFloatPointArrayEx2 ring = ...;        // Pnt[0..Last], Pnt[Last] = Pnt[0]
//   SmoothRing(ring, 3, 4, 10, cuM, false);
//
// Points are in the network's coordinate unit, which picks the turn-angle
// function of the thinning (great-circle for cuRad, cuDeg, cuGrad).
#pragma once

#include <cstdint>

#include "foundation/kovra_types.h"

namespace kovra {

// More points than this after corner cutting lower the number of passes.
inline constexpr int32_t cSmoothMaxPoints = 1000000;

// Rounds and thins Ring in place; Last is set at the end and Pnt may grow.
// keepEnds: an open line whose two end points stay; otherwise a closed ring
// (last point = first). Nothing changes when passes and deviation are both
// 0, when Last < 2, or when the ring alone holds more than cSmoothMaxPoints
// points; passes are lowered until the cut ring fits that bound. rounded is
// the cutting ratio (4 cuts every edge at 1/4 and 3/4); rounded 0 with
// passes > 0 raises EZeroDivide. deviation is in whole degrees.
void SmoothRing(TFloatPointArrayEx2& Ring, uint8_t passes, uint8_t rounded, uint8_t deviation, TCoordinateUnit unit,
                bool keepEnds);

// Points after corner cutting n points with passes passes: n shl passes
// (keepEnds) or ((n - 1) shl passes) + 1 (closed); 0 when that exceeds
// cSmoothMaxPoints. passes <= 0 counts as 0; n < 1 gives 0.
int32_t SmoothPointCount(int32_t n, int32_t passes, bool keepEnds);

// passes rounds of corner cutting of Ring.Pnt[0..n-1]; n becomes the new
// number of points (nothing when passes <= 0). Pnt grows when it is too
// short for the result. Last is not touched.
void CornerCut(TFloatPointArrayEx2& Ring, int32_t& n, int32_t passes, int32_t rounded, bool keepEnds);

// Drops every point equal (x and y) to its successor, then, when n > 2 and
// deviation > 0, every point whose span from the last kept point to a later
// one turns by at most deviation degrees; the first and the last point
// always stay. n becomes the number kept. Last is not touched.
void SimplifyByAngle(TFloatPointArrayEx2& Ring, int32_t& n, TCoordinateUnit unit, int32_t deviation);

}  // namespace kovra
