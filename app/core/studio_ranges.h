// The values the window's number boxes take, typed or read from the
// settings file: what each check or setting can use. A value outside its
// range is refused where it is typed and reported where it is read, never
// used silently.
#pragma once

#include <cmath>
#include <cstdint>

namespace studio {

// The box's text is out of range: the text, what it is for, the range.
inline constexpr const char* cMsgOutOfRange = "'%s' is out of range for \"%s\" (%s)";
inline constexpr const char* cMsgOutOfRangeForField = "'%s' is out of range for field '%s' (%s)";

// A topology threshold in metres: a gap or a length of 0 or less finds
// nothing (the checks take what lies strictly below it), so it could only
// run a check that cannot find anything.
inline constexpr const char* cThresholdRange = "a number above 0";
inline bool ThresholdInRange(double Metres) { return Metres > 0 && std::isfinite(Metres); }

// A road class's speed in km/h. 0 is what a row without the key has; no
// road vehicle goes faster than the top, so a slip such as 1200 for 120 is
// caught.
inline constexpr double cSpeedMax = 300;
inline constexpr const char* cSpeedRange = "0 to 300 km/h";
inline bool SpeedInRange(double Kmh) { return Kmh >= 0 && Kmh <= cSpeedMax; }

// The import's cell size of the spatial index, as the box's hint gives it.
inline constexpr int32_t cMaxNodesPerCellMin = 25;
inline constexpr int32_t cMaxNodesPerCellMax = 500;
inline constexpr const char* cMaxNodesPerCellCaption = "Max Nodes Per Cell";
inline constexpr const char* cMaxNodesPerCellRange = "an integer from 25 to 500";

// The settings file's `unit` and `outputformat`.
inline constexpr const char* cUnitRange = "0 Km or 1 Miles";
inline constexpr const char* cOutputFormatRange = "0 SHP, 1 MIF, 2 TAB, 3 KML or 4 GML";

}  // namespace studio
