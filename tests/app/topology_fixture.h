// Test support of the topology checks: a small network in metres with one
// finding of every kind, written by the network test writer, and the GIS
// read-back through ogrinfo.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/core/studio_networklist.h"
#include "foundation/kovra_types.h"

namespace studio::testsupport {

struct TCheckNetworkOptions {
  // A link joins the second road system to the first.
  bool Connected = false;
  // A loop link at a corner of the second road system.
  bool LoopLink = false;
  // The network's MapInfo CoordSys; a TAB table needs one (its bounds hold
  // every coordinate). Metres on no map unless a test names a projection.
  std::string CoordSys = "CoordSys NonEarth Units \"m\" Bounds (-10000, -10000) (10000, 10000)";
  // Road-name file 1, the name of link l at l - 1; none when empty.
  std::vector<std::string> RoadNames;
  // The network's .prj (a shapefile's network); none by default.
  std::string Prj;
  // Added to every coordinate below: the network placed in a projection's
  // own area.
  kovra::TFloatPoint Origin{0, 0};
};

// The network (links numbered as below, in metres, spatial index, attribute
// words): a block of four links; a dead-end road east from the block with
// links of 1.5 m, exactly 2 m and 2.5 m between long ones and a last link
// that turns back on itself; two parallel links; two unjoined dead ends 4 m
// apart and two 6 m apart; a dead end 4 m from the middle of a block link; a
// one-way link into a triangle with no way back; and a second road system
// (a square with two diagonals crossing without a node). The turn file
// prohibits one turn.
struct TCheckNetwork {
  std::string Path;      // with the trailing '/'
  std::string TurnFile;  // "1 <from> <to> -1"
  std::vector<kovra::TFloatPointArray> Polylines;  // link l at l - 1
  static constexpr int32_t Block1 = 1;         // (0,0)-(100,0), on which the dead end looks
  static constexpr int32_t Short15 = 6, Exact2 = 8, Short25 = 10;
  static constexpr int32_t TurnsBack = 11;
  static constexpr int32_t Parallel1 = 12, Parallel2 = 13;
  static constexpr int32_t DeadEnd4mA = 14, DeadEnd4mB = 15;  // 4 m between their ends
  static constexpr int32_t DeadEndNearBlock = 20;
  static constexpr int32_t Trap = 21;           // one-way into the triangle 22..24
  static constexpr int32_t SecondFirst = 25, SecondLast = 30;  // 29 and 30 cross
  int32_t Joining = 0;  // with Connected
  int32_t Loop = 0;     // with LoopLink
  bool RoadNames = false;  // road-name file 1, which the row opens
};

TCheckNetwork WriteCheckNetwork(const std::filesystem::path& Folder, const TCheckNetworkOptions& Options = {});

// The row that opens it: attributes, the spatial index as asked, the turn
// file, the road names when it has them.
NetworkRow CheckNetworkRow(const TCheckNetwork& Net, bool SpatialIndex = true);

// For each threshold in metres, the ids and "Length" texts of the links
// python3 finds short (one run; Folder takes its input file).
std::vector<std::map<int32_t, std::string>> PythonShortLinks(const TCheckNetwork& Net, const std::string& Folder,
                                                             const std::vector<double>& ThresholdsMetres);

// What `ogrinfo -so -al` says of a layer: its feature count and each field
// as "Name: Type" in order.
struct TOgrSummary {
  int64_t FeatureCount = -1;
  std::vector<std::string> Fields;
};
// The layers of one data source (a GIS file, or a folder of MIF, TAB or
// shapefile layers) by name, in one ogrinfo run; empty when it does not open.
std::map<std::string, TOgrSummary> OgrSummaries(const std::string& Source);

// The files directly in Folder, by name.
std::vector<std::string> FilesIn(const std::filesystem::path& Folder);

}  // namespace studio::testsupport
