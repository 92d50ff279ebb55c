// "Open" and "Close" without the window: the options a row opens with, the
// failures that leave the closed state and nothing touched on disk, and an
// import opened end to end against a count from the .shp bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "app/core/studio_opennetwork.h"
#include "import/kovra_import.h"
#include "import/support/import_fixtures.h"
#include "foundation/kovra_configfile.h"
#include "network/kovra_networkinstall.h"
#include "network/kovra_networkfile.h"
#include "network/support/network_writer.h"
#include "support/gdal_readback.h"
#include "support/test_files.h"
#include "support/test_raises.h"

using namespace studio;
using kovra::testsupport::MessageOf;
using kovra::testsupport::ReadBytes;
using kovra::testsupport::TTestNetworkWriter;
using kovra::testsupport::WriteBytes;
namespace fs = std::filesystem;

namespace {

// The format every Open in this file reports with, and the one FormatThousands uses below to build
// expected lines, so the report and the expectation format numbers the same way.
const NumberFormat cEnglishFormat{".", ","};

// Every file below Folder with its bytes.
std::map<std::string, std::string> Contents(const fs::path& Folder) {
  // Keyed by full path, so two snapshots compared with == catch any file added, removed or changed
  // in content.
  std::map<std::string, std::string> out;
  // Directories are walked but not stored; only regular files carry bytes.
  for (const auto& e : fs::recursive_directory_iterator(Folder))
    if (e.is_regular_file()) out[e.path().string()] = ReadBytes(e.path().string());
  return out;
}

// Whole-line equality: a report line that merely starts with Line does not count.
bool HasLine(const std::vector<std::string>& Lines, const std::string& Line) {
  return std::find(Lines.begin(), Lines.end(), Line) != Lines.end();
}

// The opener is built with current, and the tests read the opened network through it: it is set
// after a good Open and empty after Close or a failed Open.
class OpenNetworkTest : public kovra::testsupport::TTempDirTest {
protected:
  // A 3 x 3 grid in metres (12 links) with attribute words, limits 1..3,
  // external ids, road names 1 and a spatial index; Change adjusts the writer
  // first. Returns the folder with its trailing '/'.
  std::string Network(const std::string& Name, const std::function<void(TTestNetworkWriter&)>& Change = {}) {
    TTestNetworkWriter w;
    w.AddGrid({3, 3, 100, 2, 0.2});
    // The writer numbers links from 1; the 3 x 3 grid gives 12, which later checks rely on (12
    // links, 12 limit bytes).
    const int32_t L = w.LinkCount();
    std::vector<uint8_t> lim(size_t(L), 0);
    std::vector<int32_t> ids;
    std::vector<std::string> names;
    // Each link l gets attribute l % 4, limit l % 3, external id 1000 + l and name "Road l". For
    // example, link 7 gets attribute 3 and "Road 7", and link 5 gets id 1005 and limit 2, which
    // are the values the option cases read back.
    for (int32_t l = 1; l <= L; ++l) {
      w.SetAttribute(l, uint16_t(l % 4));
      // The limit vector is 0-based, so link l is stored at l - 1.
      lim[size_t(l - 1)] = uint8_t(l % 3);
      ids.push_back(1000 + l);
      names.push_back("Road " + std::to_string(l));
    }
    // All three slots get the same bytes, so cases differ only in how the row tells Open to read
    // each slot.
    w.SetLimit(1, lim);
    w.SetLimit(2, lim);
    w.SetLimit(3, lim);
    w.SetExternalIDs(ids);
    w.SetRoadNames(1, names);
    w.SpatialIndex = true;
    // Change runs after the defaults so it can override them, e.g. set a Key to write an encrypted
    // network.
    if (Change) Change(w);
    const fs::path folder = dir / Name;
    fs::create_directories(folder);
    w.Write(folder.string());
    // The trailing '/' lets tests build file paths by appending names, as in bare + "index1.bin".
    return folder.string() + "/";
  }
  // A default row with only ID and Path set; each test then changes the fields it is about.
  NetworkRow Row(const std::string& Path) const {
    NetworkRow r = DefaultNetworkRow();
    r.ID = 1;
    r.Path = Path;
    return r;
  }
  // Every open here uses km distances and the English format, and returns the report lines.
  std::vector<std::string> Open(const NetworkRow& R) { return opener.Open(R, kovra::duKm, cEnglishFormat); }

  std::unique_ptr<kovra::TNetwork> current;
  OpenNetwork opener{current};
};

}  // namespace

TEST_F(OpenNetworkTest, StateRecordFollowsOpenAndClose) {
  const std::string path = Network("grid");
  // Before any open the state is the closed one with no folder.
  EXPECT_EQ(opener.State(), ClosedState());
  const auto report = Open(Row(path));
  ASSERT_TRUE(current);
  EXPECT_EQ(report.front(), "Path: " + path);
  TOpenState open;
  // While open, the list, Open and import Go are off; Close and topology Go are on, and topology
  // output goes to the network's folder.
  open.ListEnabled = open.OpenEnabled = open.ImportGoEnabled = false;
  open.CloseEnabled = open.TopologyGoEnabled = true;
  open.TopologyOutputFolder = path;
  EXPECT_EQ(opener.State(), open);

  opener.Close();
  EXPECT_FALSE(current);
  // Import "Go !" comes back whether or not a scan was made; the output
  // folder stays where the open put it.
  EXPECT_EQ(opener.State(), ClosedState(path));
  EXPECT_TRUE(opener.State().ImportGoEnabled);
  // A second Close with nothing open must not throw.
  ASSERT_NO_THROW(opener.Close()) << "closing twice";
}

TEST_F(OpenNetworkTest, OptionsFromRowAndDirectory) {
  const std::string full = Network("full");
  // The same network without the optional files.
  const std::string bare = Network("bare");
  // The same network without the optional files, so each option can be tried with its file present
  // and absent.
  for (const char* f : {"spatialindex.bin", "index1.bin", "index2.bin", "attribute.bin"}) fs::remove(bare + f);

  struct Case {
    std::string what;
    std::string path;
    std::function<void(NetworkRow&)> row;
    std::function<void(const kovra::TNetwork&, const std::vector<std::string>&)> check;
  };
  // Each case sets one row option and checks both the opened network and the report lines.
  const std::vector<Case> cases = {
      {"spatial index ticked and present", full, [](NetworkRow& r) { r.SpatialIndex = true; },
       [](const kovra::TNetwork& n, auto&) { EXPECT_NO_THROW(n.FindQuadTreeCell({50, 50})); }},
      {"spatial index ticked, no file: opened without", bare, [](NetworkRow& r) { r.SpatialIndex = true; },
       [](const kovra::TNetwork& n, auto&) {
         EXPECT_EQ(MessageOf([&] { n.FindQuadTreeCell({50, 50}); }), "Spatial index need to be open");
       }},
      {"spatial index present, not ticked", full, [](NetworkRow& r) { r.SpatialIndex = false; },
       [](const kovra::TNetwork& n, auto&) {
         EXPECT_EQ(MessageOf([&] { n.FindQuadTreeCell({50, 50}); }), "Spatial index need to be open");
       }},
      {"external id 3 with index1.bin", full, [](NetworkRow& r) { r.ExternalID = 3; },
       [](const kovra::TNetwork& n, auto&) { EXPECT_EQ(n.Link2ExternalID(5), "1005"); }},
      {"external id 3 without index1.bin: mode 0", bare, [](NetworkRow& r) { r.ExternalID = 3; },
       [](const kovra::TNetwork& n, auto&) { EXPECT_NE(MessageOf([&] { n.Link2ExternalID(5); }), ""); }},
      {"external id 0 with index1.bin", full, [](NetworkRow& r) { r.ExternalID = 0; },
       [](const kovra::TNetwork& n, auto&) { EXPECT_NE(MessageOf([&] { n.Link2ExternalID(5); }), ""); }},
      {"limits scalar, bit pattern, out of range = scalar", full,
       [](NetworkRow& r) { r.Limit1 = 1, r.Limit2 = 2, r.Limit3 = 5; },
       [](const kovra::TNetwork& n, const std::vector<std::string>& rep) {
         // All three slots are opened: Limit1 = 1 reads scalar, Limit2 = 2 reads bits, and Limit3
         // = 5 is outside both and reads scalar.
         EXPECT_EQ(n.LimitSlots(), 3);
         EXPECT_FALSE(n.LimitIsBitPattern(1));
         EXPECT_TRUE(n.LimitIsBitPattern(2));
         EXPECT_FALSE(n.LimitIsBitPattern(3));
         // Link 5 has limit 5 % 3 = 2, read as a plain value.
         EXPECT_EQ(n.GetLimit(3, 5), 2);
         EXPECT_TRUE(HasLine(rep, "Limit 3:"));
       }},
      {"road names 1", full, [](NetworkRow& r) { r.Roadname = 1; },
       [](const kovra::TNetwork& n, auto&) { EXPECT_EQ(n.Link2RoadName(1, 7), "Road 7"); }},
      {"road names 100: none opened", full, [](NetworkRow& r) { r.Roadname = 100; },
       [](const kovra::TNetwork& n, auto&) { EXPECT_EQ(MessageOf([&] { n.Link2RoadName(1, 7); }), "Roadnamefile 1 is not open"); }},
      {"road names 0: none opened", full, [](NetworkRow& r) { r.Roadname = 0; },
       [](const kovra::TNetwork& n, auto&) { EXPECT_NE(MessageOf([&] { n.Link2RoadName(1, 7); }), ""); }},
      {"attributes opened", full, [](NetworkRow& r) { r.Attributes = true; },
       [](const kovra::TNetwork& n, const std::vector<std::string>& rep) {
         // Link 7 has attribute 7 % 4 = 3.
         EXPECT_EQ(n.AttributeGet(7), 3);
         EXPECT_TRUE(HasLine(rep, "Road Classes"));
       }},
      {"attributes ticked, no attribute.bin: all class 0", bare, [](NetworkRow& r) { r.Attributes = true; },
       [](const kovra::TNetwork& n, const std::vector<std::string>& rep) {
         EXPECT_EQ(n.AttributeGet(7), 0);
         EXPECT_TRUE(HasLine(rep, "Road Classes"));
         // rfind(..., 0) == 0 is a starts-with test on the line after "Road Classes": all 12 links
         // fall in class 0.
         EXPECT_EQ(rep[size_t(std::find(rep.begin(), rep.end(), "Road Classes") - rep.begin()) + 1].rfind("0: 12 links, ", 0), 0u);
       }},
      {"attributes not ticked: no blocks", full, [](NetworkRow& r) { r.Attributes = false; },
       [](const kovra::TNetwork& n, const std::vector<std::string>& rep) {
         EXPECT_EQ(n.AttributeGet(7), 0);
         EXPECT_FALSE(HasLine(rep, "Road Classes"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NetworkRow r = Row(c.path);
    // Both options start off so the case's row function sets only what it tests.
    r.Attributes = r.SpatialIndex = false;
    c.row(r);
    std::vector<std::string> report;
    ASSERT_NO_THROW(report = Open(r));
    ASSERT_TRUE(current);
    c.check(*current, report);
    // Closed between cases so each Open starts from the closed state.
    opener.Close();
  }
}

// A folder whose import stopped after its commit point, before the old
// network's value files were removed: Open finishes the move first, then
// chooses the files to open from what it leaves, and opens the new network.
TEST_F(OpenNetworkTest, AStoppedImportIsFinishedBeforeTheFilesAreChosen) {
  const std::string full = Network("full");
  const std::string bare = Network("bare");
  for (const char* f : {"spatialindex.bin", "index1.bin", "index2.bin", "attribute.bin"}) fs::remove(bare + f);
  const std::string stopped = (dir / "stopped").string() + "/";
  // The stopped folder starts as a full copy: the old network with all its optional files.
  fs::copy(full, stopped, fs::copy_options::recursive);
  const std::string sealed = stopped + kovra::cImportSealedFolder + "/";
  fs::create_directory(sealed);
  // The sealed folder holds only the bare network's files, so no optional files are waiting to be
  // moved in.
  for (const auto& e : fs::directory_iterator(bare))
    if (kovra::IsNetworkDirectoryFileName(e.path().filename().string()))
      fs::copy_file(e.path(), sealed + e.path().filename().string());
  fs::remove(stopped + kovra::cConfigFileName);
  NetworkRow r = Row(stopped);
  r.Attributes = r.SpatialIndex = true;
  r.ExternalID = 3;
  // Every option is ticked, so the files Open finds decide what is opened.
  ASSERT_NO_THROW(Open(r));
  ASSERT_TRUE(current);
  EXPECT_FALSE(fs::exists(sealed));
  // The old network's index1.bin is gone after Open, so external ids stay closed despite
  // ExternalID = 3, and attributes read as class 0.
  EXPECT_FALSE(fs::exists(stopped + "index1.bin"));
  EXPECT_EQ(current->AttributeGet(7), 0);
  EXPECT_NE(MessageOf([&] { current->Link2ExternalID(5); }), "");
}

TEST_F(OpenNetworkTest, TurnFileIntoTurnSetZero) {
  const std::string path = Network("grid");
  const std::string turns = (dir / "turns.txt").string();
  // Links 1 and 2 meet at a node of the grid's first row.
  WriteBytes(turns, "1 1 2 -1\n0 1001 1002 5\n");
  NetworkRow r = Row(path);
  // External ids are opened; the failure case below shows the same kind of turn line is refused
  // when they are not.
  r.ExternalID = 1;
  r.Turn = turns;
  ASSERT_NO_THROW(Open(r));
  // The file named in Turn is loaded into turn set 0.
  EXPECT_GE(current->TurnCount(0), 1);
}

TEST_F(OpenNetworkTest, FailureLeavesClosedStateAndFilesUntouched) {
  const std::string good = Network("good");
  struct Case {
    std::string what;
    std::function<std::string()> make;  // the folder of the bad network
    std::function<void(NetworkRow&)> row;
    std::string message;  // the start of the message
  };
  const std::vector<Case> cases = {
      {"missing link.bin", [&] {
         const std::string p = Network("nolink");
         fs::remove(p + "link.bin");
         return p;
       }, {}, "File is missing: "},
      {"encrypted without key", [&] { return Network("enc1", [](TTestNetworkWriter& w) { w.Key = 4711; }); }, {},
       "Network is encrypted, supply a key"},
      {"wrong key", [&] { return Network("enc2", [](TTestNetworkWriter& w) { w.Key = 4711; }); },
       [](NetworkRow& r) { r.Encryption = 4712; }, "Wrong encryption key or corrupted network file "},
      {"limit file one byte short", [&] {
         const std::string p = Network("short");
         const std::string b = ReadBytes(p + "limit2.bin");
         WriteBytes(p + "limit2.bin", b.substr(0, b.size() - 1));
         return p;
       }, [](NetworkRow& r) { r.Limit1 = 1, r.Limit2 = 1; }, "Wrong size of limitfile 11, expected 12"},
      {"limit 2 without limit 1", [&] { return Network("skip"); }, [](NetworkRow& r) { r.Limit2 = 1; },
       "Invalid limitID"},
      {"turn file with external ids not open", [&] {
         const std::string p = Network("turnext");
         WriteBytes(p + "turns.txt", "0 1001 1002 5\n");
         return p;
       }, [](NetworkRow& r) { r.Turn = r.Path + "turns.txt"; }, "TurnImport: External ID not opened (line 1)"},
      {"turn file missing", [&] { return Network("turnmissing"); },
       [](NetworkRow& r) { r.Turn = r.Path + "nosuch.txt"; }, ""},
      {"empty Path", [&] { return std::string(); }, {}, "File is missing: kovra_config.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The last good open put its folder into the state; a failure keeps it.
    ASSERT_NO_THROW(Open(Row(good)));
    opener.Close();
    const std::string path = c.make();
    NetworkRow r = Row(path);
    r.Attributes = r.SpatialIndex = false;
    if (c.row) c.row(r);
    // Snapshot of every file under dir, good and bad networks alike, taken just before the failing
    // open.
    const auto before = Contents(dir);
    // MessageOf gives the text of what Open throws.
    const std::string message = MessageOf([&] { Open(r); });
    // Prefix check: substr of a shorter message gives the whole message, which then fails to
    // match.
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
    EXPECT_NE(message, "");
    EXPECT_FALSE(current);
    EXPECT_EQ(opener.State(), ClosedState(good));
    EXPECT_TRUE(Contents(dir) == before) << "files changed";
    // No restart needed: the good network opens at once.
    ASSERT_NO_THROW(Open(Row(good)));
    EXPECT_TRUE(current);
    opener.Close();
  }
}

// An import of a shapefile made by ogr2ogr, opened: the report's counts
// against the oracle's reading of the .shp bytes.
TEST_F(OpenNetworkTest, ImportedShapefileReportMatchesOracle) {
  using kovra::TFloatPoint;
  std::vector<kovra::testsupport::TJsonFeature> features;
  // A fixed seed makes the same 400 lines each run, so the oracle and the import read the same
  // input.
  std::mt19937 rng(72);
  for (int i = 0; i < 400; ++i) {
    // End points lie on a 20 x 20 lattice 100 m apart, so many lines share ends and form nodes of
    // higher degree.
    TFloatPoint a{double(rng() % 20) * 100, double(rng() % 20) * 100};
    TFloatPoint b{double(rng() % 20) * 100, double(rng() % 20) * 100};
    // With i = 0, 37, ..., 370, eleven lines end where they start.
    if (i % 37 == 0) b = a;  // closed lines: rejected as loops
    // The middle vertex sits off the midpoint, so even a closed line has length.
    features.push_back({kovra::testsupport::JsonLine({a, {(a.x + b.x) / 2 + 13, (a.y + b.y) / 2 - 17}, b}), ""});
  }
  const fs::path in = dir / "in", out = dir / "out";
  fs::create_directories(in);
  fs::create_directories(out);
  const std::string shp = (in / "roads.shp").string();
  // EPSG:27700 is British National Grid in metres, which the report later names as Meter.
  kovra::testsupport::OgrConvert(features, shp, "-a_srs EPSG:27700");
  kovra::TImport imp;
  imp.SetDirectory(out.string());
  imp.Add(shp);
  imp.Execute();

  std::string text;
  // The oracle prints four word-number pairs, read in order as links, loops, nodes and highest
  // degree.
  ASSERT_EQ(kovra::testsupport::RunCommand("python3 " KOVRA_TEST_SCRIPTS_DIR "/shp_nodes_oracle.py '" + shp + "'", &text), 0)
      << text;
  std::istringstream oracle(text);
  std::string word;
  int64_t links = 0, loops = 0, nodes = 0, maxdegree = 0;
  oracle >> word >> links >> word >> loops >> word >> nodes >> word >> maxdegree;
  // At least one closed line reached the oracle as a loop.
  ASSERT_GT(loops, 0);

  const auto report = Open(Row(out.string() + "/"));
  // The expected count is formatted with the same thousands rule the report uses.
  EXPECT_TRUE(HasLine(report, "Links: " + FormatThousands(links, cEnglishFormat))) << text;
  EXPECT_TRUE(HasLine(report, std::to_string(loops) + " invalid links (see network_report.txt)")) << text;
  EXPECT_TRUE(HasLine(report, "Nodes: " + FormatThousands(nodes, cEnglishFormat))) << text;
  EXPECT_TRUE(HasLine(report, "Highest degree: " + FormatThousands(maxdegree, cEnglishFormat))) << text;
  EXPECT_TRUE(HasLine(report, "Coordinate unit: Meter"));
  // Closed lines show up in the invalid-links count, not as loop links of the opened network.
  EXPECT_TRUE(HasLine(report, "No loop links"));
}

// The same roads, 20 km by 15 km in British National Grid, as shapefiles in
// several linear units: each network's statistics give the area of the
// metre network's rectangle.
TEST_F(OpenNetworkTest, AreaLineInEveryLinearUnit) {
  using kovra::TFloatPoint;
  const fs::path in = dir / "in";
  fs::create_directories(in);
  // Two roads, 20 km east then 15 km north, so the bounding rectangle is 20 km x 15 km = 300 km2.
  const std::string metres = (in / "m.shp").string();
  kovra::testsupport::OgrConvert({{kovra::testsupport::JsonLine({{500000, 200000}, {520000, 200000}}), ""},
                                  {kovra::testsupport::JsonLine({{520000, 200000}, {520000, 215000}}), ""}},
                                 metres, "-a_srs EPSG:27700");
  // The grid definition ends in "+units=", so each unit's PROJ name is appended to it.
  const std::string grid =
      "+proj=tmerc +lat_0=49 +lon_0=-2 +k=0.9996012717 +x_0=400000 +y_0=-100000 +ellps=airy "
      "+towgs84=446.448,-125.157,542.06,0.15,0.247,0.842,-20.489 +units=";
  const struct {
    const char* Proj;  // PROJ's name of the unit; "" for the metre input itself
    const char* Unit;  // as the statistics name it
  } units[] = {{"", "Meter"}, {"us-ft", "Survey Feet"}, {"km", "Km"}, {"yd", "Yard"}, {"mi", "Miles"}};
  for (const auto& u : units) {
    SCOPED_TRACE(u.Unit);
    std::string shp = metres;
    // An empty Proj means the metre shapefile is imported as it is.
    if (*u.Proj) {
      shp = (in / (std::string(u.Proj) + ".shp")).string();
      std::string out;
      // Reprojects the metre shapefile into the same grid with the new unit; ogr2ogr's output is
      // shown if it fails.
      ASSERT_EQ(kovra::testsupport::RunCommand("ogr2ogr -s_srs EPSG:27700 -t_srs '" + grid + u.Proj + "' '" + shp +
                                                   "' '" + metres + "' 2>&1",
                                               &out),
                0)
          << out;
    }
    // One network folder per unit, so imports do not overwrite each other.
    const fs::path net = dir / (std::string("net-") + (*u.Proj ? u.Proj : "m"));
    fs::create_directories(net);
    kovra::TImport imp;
    imp.SetDirectory(net.string());
    imp.Add(shp);
    imp.Execute();
    const NetworkRow row = Row(net.string() + "/");
    const auto report = Open(row);
    ASSERT_TRUE(HasLine(report, std::string("Coordinate unit: ") + u.Unit));
    // 300 km2 and the rectangle's widening by 0.05 % on each side: 300.6.
    EXPECT_TRUE(HasLine(report, "Area of network (MBR): 301 km2"));
    // Closed first so the same row can be opened again with miles.
    opener.Close();
    // 300.6 km2 divided by about 2.59 km2 per square mile gives 116.06, shown as 116 sq mi.
    EXPECT_TRUE(HasLine(opener.Open(row, kovra::duMiles, cEnglishFormat), "Area of network (MBR): 116 sq mi"));
    opener.Close();
  }
}
