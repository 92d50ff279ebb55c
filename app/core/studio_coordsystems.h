// The coordinate systems of the Import tab: the system each input file
// brings (a shapefile's .prj, a MIF's CoordSys line, a TAB's .map), and the
// tab's three boxes (CoordSys, PRJ, EPSG) held against them at Go. A box
// gives a system only to files that bring none (a shapefile without .prj);
// one that names another system than a file's own is refused before
// anything is written, naming both, as kovra-import refuses a --unit that a
// file's own system contradicts. No Qt here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/studio_import.h"

namespace studio {

// How a file states its system.
enum class TSystemForm : uint8_t {
  sfNone,      // states none: a shapefile without .prj (or one that cannot be read)
  sfPrj,       // a shapefile's .prj
  sfCoordSys,  // a MIF's CoordSys line, a TAB's .map
  sfLonLat     // a MIF without CoordSys line: longitude and latitude, no datum stated
};

struct TFileSystem {
  TSystemForm Form = TSystemForm::sfNone;
  std::string Text;    // the .prj's text or the CoordSys clause
  std::string Source;  // what states it ("roads.prj", "its CoordSys line", "roads.map"), or why none does
  // The system as messages and the tab name it: the .prj's system name, the
  // clause without its Bounds.
  std::string Name() const;
};

// The system File brings, as the import reads it.
TFileSystem FileSystem(const std::string& File);

// What the tab shows after a Scan: a line per file, its name and the system
// it brings, or that it brings none and takes the boxes'.
std::string FileSystemsText(const std::vector<std::string>& Files);
inline constexpr const char* cSystemLine = "%s: %s (%s)";
inline constexpr const char* cNoSystemLine = "%s: no coordinate system of its own (%s): it takes that of the boxes";

// The boxes' short names in messages.
inline constexpr const char* cBoxCoordSys = "MapInfo CoordSys string";
inline constexpr const char* cBoxPrj = "ESRI PRJ-file";
inline constexpr const char* cBoxEPSG = "EPSG code";

// Go, before anything is written: every box that is not empty must name the
// system of every file that brings one, and the boxes one system between
// them; else Exception naming the box, the file and both systems. Files
// that bring none take the boxes' system: Plan.CoordinateUnit (and Prj) are
// set for the import, from a file that brings one beside them, else from
// the boxes. Loads GDAL only for a box and a file of different forms.
void CheckCoordinateBoxes(TImportPlan& Plan);
inline constexpr const char* cMsgBoxOtherSystem =
    "\"%s\" names %s, another system than %s, which %s brings (%s). The boxes give a system only to files "
    "that have none: empty the box to import the file in its own system.";
inline constexpr const char* cMsgBoxUnknownSystem =
    "\"%s\" names %s, which cannot be compared with %s, which %s brings (%s): empty the box to import the file "
    "in its own system.";
inline constexpr const char* cMsgBoxesDisagree =
    "\"%s\" names %s, \"%s\" %s: the boxes name two systems for %s, which brings none.";
inline constexpr const char* cMsgNoClause = "\"%s\" holds no CoordSys clause: \"%s\"";

}  // namespace studio
