// Tables indexed by a link's road class (bits 0-4 of its attribute word): the
// driving speed per class, from which the network fills a time column, and a
// turn-cost weight per class for generated turn costs. A caller fills one and
// passes it to the network, which keeps no reference.
#pragma once

#include <array>
#include <string>

#include "foundation/kovra_types.h"
#include "platform/kovra_inifile.h"

namespace kovra {

inline constexpr const char* cMsgRoadClassIndex = "Index for RoadClass should be 0 to 31 (is %d)";
inline constexpr const char* cMsgRoadClassSpeed = "Speed for RoadClass should be >0 (is %n)";
inline constexpr const char* cMsgRoadClassCost = "Cost for RoadClass should be >=0 (is %n)";
// A speeds file that cannot be read as it stands: file, key, value, section,
// then the bound and its unit.
inline constexpr const char* cMsgRoadClassSpeedTooLarge =
    "%s: %s=%s in [%s] is a speed too large to hold (above %s %s)";
inline constexpr const char* cMsgRoadClassSpeedTooSmall =
    "%s: %s=%s in [%s] is a speed too small to hold (below %s %s)";
// File, key, section, the line of the value read and its text, the line of
// the repeat and its text.
inline constexpr const char* cMsgRoadClassSpeedTwice =
    "%s: %s stands twice in [%s] (line %d: %s; line %d: %s); give each speed once";
// File, section, the lines of the two headers, the key and value never read.
inline constexpr const char* cMsgRoadClassSectionTwice =
    "%s: [%s] stands twice (lines %d and %d), and the second holds %s=%s, which is never read; give each speed "
    "once";

class TRoadClassCustom : public TObject {
public:
  // Index 32 or more: EOutOfRange "Index for RoadClass should be 0 to 31 (is %d)".
  float Get(TRoadClass Index) const;
  // Checks Index (as Get) and stores nothing; the tables override it.
  virtual void Put(TRoadClass Index, float Item);

protected:
  std::array<float, cMaxRoadClass + 1> Fspeed{};
};

// Speeds in km/h, 60 for every class until changed.
class TRoadClassSpeed : public TRoadClassCustom {
public:
  TRoadClassSpeed();
  // The index check, then Item <= 0: EOutOfRange "Speed for RoadClass should
  // be >0 (is %n)"; a NaN or infinite Item raises the platform's math error.
  // Nothing changes on a failure.
  void Put(TRoadClass Index, float Item) override;

  // Speed0..Speed31 of section (default "60"), each read leniently with '.'
  // ("12abc" is 12, ".5" is 0.5, "abc" is 0). A value of 0 or below, or
  // one without a number, leaves its class unchanged; with mph the value is
  // multiplied by 1.609. A missing file, section or key raises nothing.
  // A file the tables cannot take as it stands is refused, naming the file,
  // key and value, and nothing changes: EOutOfRange for a positive number
  // that is no normal Single (too large, also once converted from mph, or
  // below FLT_MIN, where a time would overflow or the class would silently
  // keep its old speed); EIniFileException for a speed key that stands twice
  // in the section, or in a second section of that name (a read takes only
  // the first).
  void LoadFromINI(TCustomIniFile& INI, const std::string& section, bool mph);
  // The same from the file filename; a missing file reads as empty, so every
  // class gets the default 60.
  void LoadFromINI(const std::string& filename, const std::string& section, bool mph);
  // mph when key SpeedUnits of section Setup is exactly "Mi" (default "Km").
  void LoadFromINI(const std::string& filename, const std::string& section);
};

// Turn-cost weights in the user's cost unit, 0 for every class until changed.
class TRoadClassTurnCost : public TRoadClassCustom {
public:
  // The index check, then Item < 0: EOutOfRange "Cost for RoadClass should be
  // >=0 (is %n)"; a NaN or infinite Item raises the platform's math error.
  void Put(TRoadClass Index, float Item) override;
};

}  // namespace kovra
