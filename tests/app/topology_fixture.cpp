/*
 * Builds the topology test network through the network test writer, names the row that opens it,
 * and reads results back through python3 and ogrinfo. WriteCheckNetwork adds each polyline in
 * order, so link ids follow the add calls and match the TCheckNetwork constants. It also keeps the
 * shifted points in Polylines. PythonShortLinks writes those same Polylines for a python3 script
 * that lists short links per threshold. OgrSummaries and FilesIn report what a check left on disk
 * as layers and as file names.
 */
#include "topology_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "network/kovra_network.h"
#include "network/support/network_writer.h"
#include "support/gdal_readback.h"
#include "support/test_files.h"

namespace studio::testsupport {

namespace fs = std::filesystem;
using kovra::TFloatPointArray;

TCheckNetwork WriteCheckNetwork(const fs::path& Folder, const TCheckNetworkOptions& Options) {
  kovra::testsupport::TTestNetworkWriter w;
  w.Unit = kovra::cuM;
  w.SpatialIndex = true;
  w.CoordSys = Options.CoordSys;
  w.Prj = Options.Prj;
  TCheckNetwork n;
  // Shifts by Origin before both storing and writing, so Polylines and the written links hold the
  // same coordinates. Returns the id AddLink gives, which is how Joining and Loop learn theirs:
  // 31, and then 32 or 31.
  const auto add = [&](TFloatPointArray Points, uint16_t Attribute = 0) {
    for (kovra::TFloatPoint& p : Points) p = {p.x + Options.Origin.x, p.y + Options.Origin.y};
    n.Polylines.push_back(Points);
    return w.AddLink(Points, Attribute);
  };
  // The block; its corner (100,0) has the highest degree and is node 1.
  add({{0, 0}, {100, 0}});
  add({{100, 0}, {100, 100}});
  add({{100, 100}, {0, 100}});
  add({{0, 100}, {0, 0}});
  // East: the short links between long ones, then a link that turns back.
  add({{100, 0}, {200, 0}});
  add({{200, 0}, {201.5, 0}});
  add({{201.5, 0}, {300, 0}});
  add({{300, 0}, {302, 0}});
  add({{302, 0}, {400, 0}});
  add({{400, 0}, {402.5, 0}});
  add({{402.5, 0}, {500, 0}, {460, 10}});
  // South: two links between the same nodes.
  add({{100, 0}, {100, -100}});
  add({{100, 0}, {150, -50}, {100, -100}});
  // Dead ends 4 m apart, the second road leading back north.
  add({{100, -100}, {200, -100}});
  add({{204, -100}, {300, -100}});
  add({{300, -100}, {300, 0}});
  // Dead ends 6 m apart.
  add({{100, 100}, {100, 200}});
  add({{106, 200}, {200, 200}});
  add({{200, 200}, {200, 0}});
  // A dead end 4 m from the middle of link 1.
  add({{0, 100}, {50, 4}});
  // One way into a triangle.
  add({{0, 0}, {-100, 0}}, kovra::cAttrOnewayFromTo);
  add({{-100, 0}, {-150, 50}});
  add({{-150, 50}, {-150, -50}});
  add({{-150, -50}, {-100, 0}});
  // The second road system.
  add({{1000, 0}, {1100, 0}});
  add({{1100, 0}, {1100, 100}});
  add({{1100, 100}, {1000, 100}});
  add({{1000, 100}, {1000, 0}});
  add({{1000, 0}, {1100, 100}});
  add({{1000, 100}, {1100, 0}});
  if (Options.Connected) n.Joining = add({{1000, 0}, {1000, -300}, {-50, -300}, {0, 0}});
  if (Options.LoopLink) n.Loop = add({{1100, 100}, {1150, 150}, {1150, 100}, {1100, 100}});
  // Attribute words for every link (the one-way bits above).
  for (int32_t l = 1; l <= w.LinkCount(); ++l)
    if (l != TCheckNetwork::Trap) w.SetAttribute(l, 0);

  if (!Options.RoadNames.empty()) {
    w.SetRoadNames(1, Options.RoadNames);
    n.RoadNames = true;
  }
  fs::create_directories(Folder);
  w.Write(Folder.string());
  n.Path = Folder.string() + "/";
  n.TurnFile = n.Path + "turns.txt";
  // One turn prohibition, from link 5 to link 6, in the "1 <from> <to> -1" form.
  kovra::testsupport::WriteBytes(n.TurnFile, "// Kovra Turn Restriction File, Version 2.33+\n1 5 6 -1\n");
  return n;
}

NetworkRow CheckNetworkRow(const TCheckNetwork& Net, bool SpatialIndex) {
  NetworkRow r = DefaultNetworkRow();
  r.ID = 1;
  r.Path = Net.Path;
  r.Attributes = true;
  r.SpatialIndex = SpatialIndex;
  r.Turn = Net.TurnFile;
  r.Roadname = Net.RoadNames ? 1 : 0;
  return r;
}

std::vector<std::map<int32_t, std::string>> PythonShortLinks(const TCheckNetwork& Net, const std::string& Folder,
                                                             const std::vector<double>& ThresholdsMetres) {
  std::ostringstream lines;
  lines.precision(17);
  for (const TFloatPointArray& p : Net.Polylines) {
    // Writes the points of one link on one line as "x y x y ...". Seventeen significant digits let
    // each double read back exactly.
    for (size_t i = 0; i < p.size(); ++i) lines << (i ? " " : "") << p[i].x << ' ' << p[i].y;
    lines << '\n';
  }
  // Folder is joined without a separator, so it must end in '/'.
  const std::string file = Folder + "polylines.txt";
  kovra::testsupport::WriteBytes(file, lines.str());
  std::ostringstream command;
  command.precision(17);
  command << "python3 " KOVRA_TEST_SCRIPTS_DIR "/short_links_oracle.py '" << file << "'";
  for (const double t : ThresholdsMetres) command << ' ' << t;
  std::string out;
  const int rc = kovra::testsupport::RunCommand(command.str(), &out);
  EXPECT_EQ(rc, 0) << out;
  std::vector<std::map<int32_t, std::string>> links(ThresholdsMetres.size());
  std::istringstream in(out);
  size_t position = 0;
  int32_t id = 0;
  std::string length;
  // Each output line is "position id length". A position beyond the thresholds given is dropped,
  // and an id repeated for one position keeps its last length.
  while (in >> position >> id >> length)
    if (position < links.size()) links[position][id] = length;
  return links;
}

std::map<std::string, TOgrSummary> OgrSummaries(const std::string& Source) {
  std::string text;
  // stderr is merged into the text, so a failing run shows why in the expectation message.
  const int rc = kovra::testsupport::RunCommand("ogrinfo -ro -so -al '" + Source + "' 2>&1", &text);
  EXPECT_EQ(rc, 0) << Source << "\n" << text;
  std::map<std::string, TOgrSummary> layers;
  // Field lines follow the extent and SRS: "Name: Type (width.precision)".
  static const std::regex name("Layer name: (.*)");
  static const std::regex count("Feature Count: (-?[0-9]+)");
  static const std::regex field("([A-Za-z_][A-Za-z0-9_]*): (Integer|Integer64|Real|String|Date) ?\\(.*");
  std::istringstream in(text);
  TOgrSummary* layer = nullptr;
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    // Counts and fields before the first "Layer name" line are ignored, since layer is still null.
    // A repeated layer name reuses its entry and appends to its fields.
    if (std::regex_match(line, m, name))
      layer = &layers[m[1].str()];
    else if (layer && std::regex_match(line, m, count))
      layer->FeatureCount = std::stoll(m[1].str());
    else if (layer && std::regex_match(line, m, field))
      layer->Fields.push_back(m[1].str() + ": " + m[2].str());
  }
  return layers;
}

std::vector<std::string> FilesIn(const fs::path& Folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Folder))
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace studio::testsupport
