#include "network/kovra_roadclassspeed.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include "foundation/kovra_functions.h"

namespace kovra {

namespace {

void CheckRoadClassIndex(TRoadClass Index) {
  if (Index > cMaxRoadClass) throw EOutOfRange(Format(cMsgRoadClassIndex, Index));
}

// Miles to kilometres for the speed table: 1.609, not the 1.609344 used elsewhere.
constexpr double cSpeedMilesToKm = 1.609;

// The class of a speed key (Speed0 .. Speed31, in any case), -1 for another key.
int SpeedClass(std::string_view Key) {
  const std::string fold = IniNameFold(Key);
  for (int i = 0; i <= cMaxRoadClass; ++i)
    if (fold == IniNameFold("Speed" + IntToStr(i))) return i;
  return -1;
}

// The leading number of Text, as the lenient read takes it, has a digit
// other than 0 and no minus sign: a speed was meant, however small or large
// (a text too small for a Double reads as 0).
bool PositiveText(std::string_view Text) {
  size_t i = 0;
  while (i < Text.size() && Text[i] == ' ') ++i;
  if (i < Text.size() && (Text[i] == '+' || Text[i] == '-')) {
    if (Text[i] == '-') return false;
    ++i;
  }
  bool dot = false;
  for (; i < Text.size(); ++i) {
    if (Text[i] == '.' && !dot) dot = true;
    else if (Text[i] < '0' || Text[i] > '9') break;
    else if (Text[i] != '0') return true;
  }
  return false;
}

// The shortest text that reads back as the same Single.
std::string ShortestText(float v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

float TRoadClassCustom::Get(TRoadClass Index) const {
  CheckRoadClassIndex(Index);
  return Fspeed[Index];
}

void TRoadClassCustom::Put(TRoadClass Index, float Item) {
  (void)Item;
  CheckRoadClassIndex(Index);
}

TRoadClassSpeed::TRoadClassSpeed() { Fspeed.fill(60.0f); }

void TRoadClassSpeed::Put(TRoadClass Index, float Item) {
  TRoadClassCustom::Put(Index, Item);
  // A NaN passes every comparison below and would end up in the time column.
  CheckFinite(Item);
  if (Item <= 0) throw EOutOfRange(Format(cMsgRoadClassSpeed, Item));
  Fspeed[Index] = Item;
}

void TRoadClassSpeed::LoadFromINI(TCustomIniFile& INI, const std::string& section, bool mph) {
  const std::string& file = INI.FileName();
  const std::string fold = IniNameFold(section);
  std::vector<TIniSection> sections;
  INI.ReadAllSections(sections);
  // A key that stands twice is read once: the other value would be dropped
  // without a word, so the file is refused instead.
  for (const TIniNotice& n : INI.Notices()) {
    if (n.Kind != TIniNotice::TKind::DuplicateKey || IniNameFold(n.Section) != fold || SpeedClass(n.Key) < 0)
      continue;
    // The first of the two as its section holds it.
    std::string first = n.Key + "=" + INI.ReadString(section, n.Key, "");
    for (const TIniSection& s : sections)
      for (const auto& [key, value] : s.Values)
        if (s.Line < n.FirstLine && IniNameFold(s.Name) == fold && IniNameFold(key) == IniNameFold(n.Key))
          first = key + "=" + value;
    throw EIniFileException(Format(cMsgRoadClassSpeedTwice, file, n.Key, section, n.FirstLine, first, n.Line, n.Text));
  }
  const TIniSection* read = nullptr;
  for (const TIniSection& s : sections) {
    if (IniNameFold(s.Name) != fold) continue;
    if (!read) {
      read = &s;
      continue;
    }
    for (const auto& [key, value] : s.Values)
      if (SpeedClass(key) >= 0)
        throw EIniFileException(Format(cMsgRoadClassSectionTwice, file, section, read->Line, s.Line, key, value));
  }

  // Filled aside: a refused value leaves every class as it was.
  std::array<float, cMaxRoadClass + 1> speeds = Fspeed;
  for (int i = 0; i <= cMaxRoadClass; ++i) {
    const std::string key = "Speed" + IntToStr(i);
    const std::string text = INI.ReadString(section, key, "60");
    bool overflow = false;
    const double v = ParseFloatDot(text, overflow);
    const bool positive = PositiveText(text);
    // Beyond the range of a Single: an infinite speed would give times of
    // 0, a subnormal or zero one infinite times, or the class would keep a
    // speed it was not given.
    if (positive && (overflow || !std::isfinite(float(v)) ||
                     (mph && !std::isfinite(float(double(float(v)) * cSpeedMilesToKm)))))
      throw EOutOfRange(Format(cMsgRoadClassSpeedTooLarge, file, key, text, section,
                               ShortestText(mph ? float(FLT_MAX / cSpeedMilesToKm) : FLT_MAX),
                               mph ? "mph" : "km/h"));
    if (positive && !(std::fabs(float(v)) >= FLT_MIN))
      throw EOutOfRange(Format(cMsgRoadClassSpeedTooSmall, file, key, text, section, ShortestText(FLT_MIN),
                               mph ? "mph" : "km/h"));
    const float s = float(v);
    if (!(s > 0)) continue;
    speeds[size_t(i)] = mph ? float(double(s) * cSpeedMilesToKm) : s;
  }
  Fspeed = speeds;
}

void TRoadClassSpeed::LoadFromINI(const std::string& filename, const std::string& section, bool mph) {
  TMemIniFile ini(filename);
  LoadFromINI(ini, section, mph);
}

void TRoadClassSpeed::LoadFromINI(const std::string& filename, const std::string& section) {
  TMemIniFile ini(filename);
  LoadFromINI(ini, section, ini.ReadString("Setup", "SpeedUnits", "Km") == "Mi");
}

void TRoadClassTurnCost::Put(TRoadClass Index, float Item) {
  TRoadClassCustom::Put(Index, Item);
  CheckFinite(Item);
  if (Item < 0) throw EOutOfRange(Format(cMsgRoadClassCost, Item));
  Fspeed[Index] = Item;
}

}  // namespace kovra
