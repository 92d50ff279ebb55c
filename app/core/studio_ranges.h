// The values the window's number boxes take, typed or read from the
// settings file: what each check or setting can use. A value outside its
// range is refused where it is typed and reported where it is read, never
// used silently.
#pragma once

#include <cstdint>

namespace studio {

// The box's text is out of range: the text, what it is for, the range.
inline constexpr const char* cMsgOutOfRange = "'%s' is out of range for \"%s\" (%s)";
inline constexpr const char* cMsgOutOfRangeForField = "'%s' is out of range for field '%s' (%s)";

// A topology threshold in metres. A gap or a length of 0 or less finds
// nothing (the checks take what lies strictly below it), so it could only
// run a check that cannot find anything; the top keeps each check to what it
// is for and its layer to a size it can write.
struct TThresholdRange {
  double Max;         // metres
  const char* Range;  // as the messages say it
};
// Short links: the layer holds each link at most once whatever the length,
// but a kilometre-long link is an ordinary road, not the sliver the check
// looks for; above it the layer is the link export again.
inline constexpr TThresholdRange cShortLinkRange{1000, "above 0, up to 1000 meters"};
// The two non-connected checks: a gap is a near miss of digitising. Their
// layers grow with the square of the gap: on a city of 33,000 nodes a gap
// of 100 m writes some 460,000 node pairs (45 MB), one of 1 km 27 million
// (2.6 GB, past what a shapefile or DBF can hold), and an unbounded one
// writes until the disk is full.
inline constexpr TThresholdRange cGapRange{100, "above 0, up to 100 meters"};
inline bool ThresholdInRange(double Metres, const TThresholdRange& Range) {
  return Metres > 0 && Metres <= Range.Max;  // NaN fails both
}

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

// An encryption key: the library's (0 for none, else up to 2^32 - 1, the
// width of the cipher's running key), typed or read from the settings file.
inline constexpr int64_t cEncryptionKeyMax = 4294967295;
inline constexpr const char* cEncryptionKeyCaption = "Encryptionkey";
inline constexpr const char* cEncryptionKeyRange = "0 for none, or 1 to 4294967295";
inline bool EncryptionKeyInRange(int64_t Key) { return Key >= 0 && Key <= cEncryptionKeyMax; }

// The settings file's `unit` and `outputformat`.
inline constexpr const char* cUnitRange = "0 Km or 1 Miles";
inline constexpr const char* cOutputFormatRange = "0 SHP, 1 MIF, 2 TAB, 3 KML or 4 GML";

}  // namespace studio
