// The "Import" tab offscreen, with fake dialogs: the file list, Scan, the
// field lists, and Go end to end on inputs made by ogr2ogr, opened back
// with the library.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "app_fixture.h"
#include "import/kovra_import.h"
#include "network/kovra_network.h"
#include "support/gdal_readback.h"
#include "support/test_raises.h"

using namespace studio;
using namespace studio::testsupport;
using kovra::testsupport::ReadBytes;
using kovra::testsupport::RunCommand;
using kovra::testsupport::WriteBytes;
using Msg = FakeDialogs::TMessage;
using enum TFieldListId;
namespace fs = std::filesystem;

namespace {

class ImportPageTest : public StudioTest {
protected:
  void SetUp() override {
    StudioTest::SetUp();
    form = NewForm();
    form->PageControl1->setCurrentWidget(form->TabImport);
  }
  void TearDown() override {
    form.reset();
    StudioTest::TearDown();
  }

  void AddFiles(const std::vector<std::string>& Files) {
    for (const std::string& f : Files) dialogs.Files.push_back(f);
    QTest::mouseClick(form->ImportAddFilesButton, Qt::LeftButton);
    dialogs.Files.clear();
  }
  std::vector<std::string> Listed() const { return form->ImportFiles(); }
  void SelectOutput(const std::string& Folder) {
    fs::create_directories(Folder);
    dialogs.Files.push_back(Folder);
    QTest::mouseClick(form->sbImportOutputSelect, Qt::LeftButton);
  }
  void Scan() { QTest::mouseClick(form->ImportScanFileButton, Qt::LeftButton); }
  void Go() { QTest::mouseClick(form->GoButton, Qt::LeftButton); }
  QComboBox* List(TFieldListId id) const { return form->ImportFieldLists[size_t(id)]; }
  // Chooses the entry named Name; fails when it is not listed.
  void Choose(TFieldListId id, const char* Name) {
    const int i = List(id)->findText(Name);
    ASSERT_GT(i, 0) << Name << " not in " << cFieldListCaptions[size_t(id)];
    List(id)->setCurrentIndex(i);
  }
  std::vector<std::string> Entries(TFieldListId id) const {
    std::vector<std::string> out;
    for (int i = 0; i < List(id)->count(); ++i) out.push_back(List(id)->itemText(i).toStdString());
    return out;
  }
  std::vector<Msg> Errors() const {
    std::vector<Msg> out;
    for (const Msg& m : dialogs.Messages)
      if (m.Kind == "error" || m.Kind == "information") out.push_back(m);
    return out;
  }
  // Every entry under Folder with the bytes of each file ("" for a folder).
  static std::map<std::string, std::string> FolderBytes(const std::string& Folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(Folder))
      out[fs::relative(e.path(), Folder).string()] = e.is_regular_file() ? ReadBytes(e.path().string()) : "";
    return out;
  }
  static std::set<std::string> FolderFiles(const std::string& Folder) {
    std::set<std::string> out;
    if (fs::exists(Folder))
      for (const auto& e : fs::directory_iterator(Folder)) out.insert(e.path().filename().string());
    return out;
  }

  std::unique_ptr<TForm1> form;
};

}  // namespace

TEST_F(ImportPageTest, StartsWithTheDesignState) {
  EXPECT_EQ(form->lbImportOutput->text(), "< not set >");
  EXPECT_TRUE(form->ImportAddFilesButton->isEnabled());
  EXPECT_FALSE(form->ImportScanFileButton->isEnabled());
  EXPECT_FALSE(form->sbImportOutputSelect->isEnabled());
  EXPECT_FALSE(form->GoButton->isEnabled());
  EXPECT_EQ(form->edMaxNodesPerCell->text(), "50");
  EXPECT_EQ(form->edEncryptionKey->text(), "0");
  EXPECT_FALSE(form->cbAllowLoops->isChecked());
  ASSERT_EQ(form->ImportCodePageList->count(), 40);
  EXPECT_EQ(form->ImportCodePageList->currentIndex(), 0);
  EXPECT_EQ(form->ImportCodePageList->itemText(26).toStdString(), "1252 \u2014 West European Latin");
  for (QComboBox* list : form->ImportFieldLists) EXPECT_EQ(list->count(), 0) << "empty until a Scan";
  EXPECT_EQ(form->ImportAddFilesButton->toolTip(), "Only one type (TAB, SHP, MIF) at a time");
  EXPECT_EQ(List(flAttribute)->toolTip(), "Values should be integers from 0 to 65535");
}

TEST_F(ImportPageTest, AddFilesKeepsOneKindAndSetsTheOutputFolder) {
  AddFiles({"/in/a.shp", "/in/b.SHP", "/in/c.tab"});
  EXPECT_EQ(Listed(), (std::vector<std::string>{"/in/a.shp", "/in/b.SHP"}));
  EXPECT_EQ(form->lbImportOutput->text(), "/in/");
  EXPECT_TRUE(form->ImportScanFileButton->isEnabled());
  EXPECT_TRUE(form->sbImportOutputSelect->isEnabled());
  AddFiles({"/other/d.mif"});
  EXPECT_EQ(Listed().size(), 2u) << "a later dialog adds nothing of another kind";
  EXPECT_EQ(form->lbImportOutput->text(), "/in/") << "the first file's folder";
  // A listed file is not added again (its roads would be imported twice):
  // said, and the listed one selected; new ones of the same dialog are added.
  dialogs.Messages.clear();
  AddFiles({"/in/e.shp", "/in/x/../a.shp", "/in/b.SHP"});
  EXPECT_EQ(Listed(), (std::vector<std::string>{"/in/a.shp", "/in/b.SHP", "/in/e.shp"}));
  EXPECT_EQ(dialogs.Messages.back(),
            (Msg{"information", "Already in the list, not added again:\n/in/x/../a.shp (listed as /in/a.shp)\n/in/b.SHP"}));
  std::vector<std::string> selected;
  for (const QListWidgetItem* item : form->ImportFileListBox->selectedItems()) selected.push_back(item->text().toStdString());
  std::sort(selected.begin(), selected.end());
  EXPECT_EQ(selected, (std::vector<std::string>{"/in/a.shp", "/in/b.SHP"}));
  // A cancelled dialog changes nothing.
  form->lbImportOutput->setText("/mine/");
  AddFiles({});
  EXPECT_EQ(form->lbImportOutput->text(), "/mine/");
}

TEST_F(ImportPageTest, DeleteKeyRemovesTheSelectedFiles) {
  AddFiles({"/in/1.mif", "/in/2.mif", "/in/3.mif", "/in/4.mif", "/in/5.mif"});
  QListWidget* box = form->ImportFileListBox;
  box->setFocus();
  box->setCurrentRow(3, QItemSelectionModel::ClearAndSelect);
  box->setCurrentRow(4, QItemSelectionModel::Select);
  QTest::keyClick(box, Qt::Key_Delete);
  EXPECT_EQ(Listed(), (std::vector<std::string>{"/in/1.mif", "/in/2.mif", "/in/3.mif"}));
  ASSERT_EQ(box->selectedItems().size(), 1);
  EXPECT_EQ(box->selectedItems()[0]->text(), "/in/3.mif") << "the last file is selected";
  EXPECT_TRUE(form->ImportScanFileButton->isEnabled());

  box->selectAll();
  QTest::keyClick(box, Qt::Key_Delete);
  EXPECT_TRUE(Listed().empty());
  EXPECT_FALSE(form->ImportScanFileButton->isEnabled());
  EXPECT_FALSE(form->sbImportOutputSelect->isEnabled());
}

TEST_F(ImportPageTest, ScanFillsTheListsFromTheMifHeader) {
  Scan();  // disabled: a click does nothing
  EXPECT_TRUE(dialogs.Messages.empty());
  form->ImportScanFileButtonClick();
  EXPECT_EQ(dialogs.Messages, (std::vector<Msg>{{"information", "Add one more files first"}}));

  const std::string mif = Make("r.MIF", "Version 300\nCharset \"WindowsLatin1\"\nColumns 3\n  Name Char(30)\n"
                                        "  Born DateTime\n  Class Smallint\nData\n");
  AddFiles({mif});
  Scan();
  EXPECT_EQ(Entries(flRoadname2), (std::vector<std::string>{"<pick a field>", "NAME"}));
  EXPECT_EQ(Entries(flLimit3), (std::vector<std::string>{"<pick a field>", "CLASS"}));
  EXPECT_EQ(List(flLimit3)->itemData(1).toInt(), 2) << "the column number, skipped ones counted";
  EXPECT_EQ(List(flExternalIDstring)->itemData(1).toInt(), 0);
  EXPECT_EQ(AppState().ImportCodePage, 1252);
  EXPECT_TRUE(form->GoButton->isEnabled());

  // The two external-id lists exclude each other.
  List(flExternalIDstring)->setCurrentIndex(1);
  List(flExternalIDint)->setCurrentIndex(1);
  EXPECT_EQ(List(flExternalIDstring)->currentIndex(), 0);
  List(flExternalIDstring)->setCurrentIndex(1);
  EXPECT_EQ(List(flExternalIDint)->currentIndex(), 0);

  // A failing Scan leaves "<pick a field>" and the code page at 0.
  WriteBytes(mif, "Columns x\n");
  Scan();
  EXPECT_EQ(dialogs.Messages.back(), (Msg{"error", "'X' is not a valid integer value"}));
  EXPECT_EQ(Entries(flRoadname2), (std::vector<std::string>{"<pick a field>"}));
  EXPECT_EQ(AppState().ImportCodePage, 0);
}

TEST_F(ImportPageTest, DigitFieldsTakeDigitsOnlyAndPresetsFillTheTexts) {
  QLineEdit* key = form->edEncryptionKey;
  key->clear();
  key->setFocus();
  QTest::keyClicks(key, "4a7-1");
  EXPECT_EQ(key->text(), "471");
  key->clear();
  key->insert("12ab");  // as a paste does
  EXPECT_EQ(key->text(), "");
  key->insert("4711");
  EXPECT_EQ(key->text(), "4711");
  // Every key the library takes, none past them.
  for (const auto& [typed, shown] : {std::pair{"42949672951", "4294967295"}, {"4294967296", "429496729"}}) {
    key->clear();
    QTest::keyClicks(key, typed);
    EXPECT_EQ(key->text(), shown);
  }
  form->edMaxNodesPerCell->clear();
  form->edMaxNodesPerCell->insert("1.5");
  EXPECT_EQ(form->edMaxNodesPerCell->text(), "");
  // Nothing past the largest cell size of its hint.
  form->edMaxNodesPerCell->setFocus();
  QTest::keyClicks(form->edMaxNodesPerCell, "5000");
  EXPECT_EQ(form->edMaxNodesPerCell->text(), "500");
  form->edMaxNodesPerCell->clear();
  QTest::keyClicks(form->edMaxNodesPerCell, "6001");
  EXPECT_EQ(form->edMaxNodesPerCell->text(), "60") << "each key past 500 is dropped";

  QTest::mouseClick(form->btBNG, Qt::LeftButton);
  EXPECT_EQ(form->edImportEPSG->text(), "27700");
  EXPECT_EQ(form->edImportPrj->text().toStdString(), PresetBNG().Prj);
  EXPECT_TRUE(form->edImportCoordSys->text().startsWith("CoordSys Earth Projection 8, 79"));
  QTest::mouseClick(form->btWGS84, Qt::LeftButton);
  EXPECT_EQ(form->edImportEPSG->text(), "4326");
  EXPECT_EQ(form->edImportCoordSys->text(), "CoordSys Earth Projection 1, 104");
  EXPECT_TRUE(form->edImportPrj->text().startsWith("GEOGCS[\"GCS_WGS_1984\""));
}

// ---------------------------------------------------------------------------
// Go end to end

namespace {

struct TRoad {
  int z_from, z_to, attr;
  const char* name1;
  int lim1, ext_int;
  const char* ext_txt;
  double x1, y1, x2, y2;
};

// A small network in degrees: a square with a diagonal and a spur.
const TRoad cRoads[] = {
    {0, 0, 65535, "Straße der Einheit", 0, 1001, "r-1", 0, 0, 0.01, 0},
    {0, 0, 17, "\u041d\u0435\u0432\u0441\u043a\u0438\u0439 \u043f\u0440\u043e\u0441\u043f\u0435\u043a\u0442", 255,
     1002, "r-2", 0.01, 0, 0.01, 0.01},
    {0, 1, 0, "Main Street", 3, 1003, "r-3", 0.01, 0.01, 0, 0.01},
    {1, 0, 4096, "", 12, 1004, "r-4", 0, 0.01, 0, 0},
    {0, 0, 300, "Straße der Einheit", 7, 1005, "r-5", 0, 0, 0.01, 0.01},
    {0, 0, 1, "Côte d'Azur", 200, 1006, "r-6", 0.01, 0.01, 0.02, 0.02},
};
constexpr int cRoadCount = int(std::size(cRoads));

// The roads in their order, or in reversed order.
std::string GeoJson(bool CyrillicOnly = false, bool Reversed = false) {
  std::string out = "{\"type\":\"FeatureCollection\",\"features\":[\n";
  for (int k = 0; k < cRoadCount; ++k) {
    const int i = Reversed ? cRoadCount - 1 - k : k;
    const TRoad& r = cRoads[i];
    std::string name = r.name1;
    if (CyrillicOnly && i != 1) name = "Road " + std::to_string(i + 1);
    out += std::string(k ? ",\n" : "") + "{\"type\":\"Feature\",\"properties\":{" +
           "\"z_from\":" + std::to_string(r.z_from) + ",\"z_to\":" + std::to_string(r.z_to) +
           ",\"attr\":" + std::to_string(r.attr) + ",\"name1\":\"" + name + "\",\"lim1\":" +
           std::to_string(r.lim1) + ",\"ext_int\":" + std::to_string(r.ext_int) + ",\"ext_txt\":\"" + r.ext_txt +
           "\"},\"geometry\":{\"type\":\"LineString\",\"coordinates\":[[" + std::to_string(r.x1) + "," +
           std::to_string(r.y1) + "],[" + std::to_string(r.x2) + "," + std::to_string(r.y2) + "]]}}";
  }
  return out + "\n]}\n";
}

class ImportGoTest : public ImportPageTest {
protected:
  // ogr2ogr makes the input from the GeoJSON; returns the input file.
  // Folder names the input's folder ("in_" + Kind when empty).
  std::string MakeInput(const std::string& Kind, const std::string& Options, const std::string& Json,
                        const std::string& Folder = "") {
    const std::string folder = (dir / ("in_" + (Folder.empty() ? Kind : Folder))).string();
    fs::create_directories(folder);
    const std::string json = folder + "/roads.geojson";
    WriteBytes(json, Json);
    const std::string file = folder + "/roads." + Kind;
    std::string out;
    EXPECT_EQ(RunCommand("ogr2ogr " + Options + " '" + file + "' '" + json + "' 2>&1", &out), 0) << out;
    return file;
  }
  // Every list chosen; the external id by number or by text.
  void ChooseAll(bool IdAsText) {
    Choose(flZFrom, "Z_FROM");
    Choose(flZTo, "Z_TO");
    Choose(flAttribute, "ATTR");
    Choose(flRoadname1, "NAME1");
    Choose(flRoadname2, "EXT_TXT");
    Choose(flRoadname3, "NAME1");
    Choose(flLimit1, "LIM1");
    Choose(flLimit2, "Z_TO");
    Choose(flLimit3, "LIM1");
    Choose(IdAsText ? flExternalIDstring : flExternalIDint, IdAsText ? "EXT_TXT" : "EXT_INT");
  }
  // Opens the network with the library and compares every link with the roads.
  void ExpectNetwork(const std::string& Folder, int64_t Key, bool IdAsText, bool CyrillicOnly = false) {
    kovra::TNetwork net;
    net.SetDirectory(Folder);
    net.SetEncryptionKey(Key);
    net.Open(true, false, true, 1);
    ASSERT_EQ(net.LinkCount(), cRoadCount);
    net.OpenRoadName(1, true);
    net.OpenRoadName(2, true);
    net.OpenLimit(1, 1, false);
    net.OpenLimit(2, 2, false);
    for (int i = 1; i <= cRoadCount; ++i) {
      const TRoad& r = cRoads[i - 1];
      SCOPED_TRACE("link " + std::to_string(i));
      EXPECT_EQ(net.Attributes()[size_t(i)], r.attr);
      EXPECT_EQ(net.GetLimit(1, i), r.lim1);
      EXPECT_EQ(net.GetLimit(2, i), r.z_to);
      const std::string name = CyrillicOnly && i != 2 ? "Road " + std::to_string(i) : r.name1;
      EXPECT_EQ(net.Link2RoadName(1, i), name);
      EXPECT_EQ(net.Link2RoadName(2, i), r.ext_txt);
      EXPECT_EQ(net.Link2ExternalID(i), IdAsText ? r.ext_txt : std::to_string(r.ext_int));
    }
  }
  // Go's plan of a shapefile into Out, without the tab: each call's field
  // found by its name in its list.
  struct TCallOf {
    TFieldListId List;
    TAttributeStep Step;
    int32_t FileIndex;
    const char* Name;
  };
  static TImportPlan ShapefilePlan(const std::string& Input, const std::string& Out, const std::vector<TCallOf>& Calls) {
    TImportPlan plan;
    plan.Files = {Input};
    plan.Directory = Out;
    plan.TableExt = "DBF";
    plan.Kind = kovra::fkDBF;
    const TScanResult scan = ScanFiles(Input);
    for (const TCallOf& c : Calls)
      for (const TFieldEntry& f : scan.Fields[size_t(c.List)])
        if (f.Name == c.Name) plan.Calls.push_back({c.Step, c.FileIndex, f.Number});
    EXPECT_EQ(plan.Calls.size(), Calls.size());
    return plan;
  }
  // The network files Go leaves with every list chosen.
  static std::set<std::string> CompleteFolder() {
    return {"attribute.bin",  "coord.bin",      "coord3.bin",      "coord3i.bin",    "index1.bin",
            "index2.bin",     "kovra_config.ini", "kovra_import.lock", "length.bin", "limit1.bin", "limit2.bin",
            "limit3.bin",     "link.bin",       "network_report.txt", "node.bin",    "roadname01.bin",
            "roadname02.bin", "roadname03.bin", "roadnumber01.bin", "roadnumber02.bin", "roadnumber03.bin",
            "spatialindex.bin"};
  }
};

}  // namespace

TEST_F(ImportGoTest, EveryFormatEveryListPlainAndEnciphered) {
  struct Case {
    const char* kind;
    std::string options;
    int codePageEntry;  // 0: auto-detect
  } cases[] = {
      {"shp", "-lco ENCODING=UTF-8", 0},  // a .cpg "UTF-8" beside the table
      {"mif", "-f 'MapInfo File' -dsco FORMAT=MIF", 39},
      {"tab", "-f 'MapInfo File'", 39},
  };
  for (const Case& c : cases) {
    const std::string input = MakeInput(c.kind, c.options, GeoJson());
    // GDAL declares no character set it knows for UTF-8 text: the header
    // (.mif) or table definition (.tab) is made to say so.
    if (std::string(c.kind) != "shp") {
      std::string text = ReadBytes(input);
      const std::string neutral = "Neutral";
      ASSERT_NE(text.find(neutral), std::string::npos) << text.substr(0, 200);
      for (size_t at; (at = text.find(neutral)) != std::string::npos;) text.replace(at, neutral.size(), "UTF-8");
      WriteBytes(input, text);
    }
    // A key past 32-bit integers, as the library takes them, typed.
    for (const int64_t key : {int64_t(0), int64_t(3000000000)}) {
      const bool idAsText = key != 0;
      SCOPED_TRACE(std::string(c.kind) + " key " + std::to_string(key));
      form->ImportFileListBox->clear();
      AddFiles({input});
      const std::string out = (dir / ("out_" + std::string(c.kind) + std::to_string(key))).string() + "/";
      SelectOutput(out);
      EXPECT_EQ(form->lbImportOutput->text().toStdString(), out);
      Scan();
      ChooseAll(idAsText);
      form->ImportCodePageList->setCurrentIndex(c.codePageEntry);
      form->edEncryptionKey->clear();
      QTest::keyClicks(form->edEncryptionKey, QString::number(key));
      ASSERT_EQ(form->edEncryptionKey->text(), QString::number(key));
      const int rows = form->NetworkList().Count();
      dialogs.Messages.clear();
      Go();
      ASSERT_EQ(Errors(), std::vector<Msg>{});
      EXPECT_EQ(FolderFiles(out), CompleteFolder());
      EXPECT_EQ(fs::file_size(out + "attribute.bin"), 2u * cRoadCount);
      ExpectNetwork(out, key, idAsText);

      ASSERT_EQ(form->NetworkList().Count(), rows + 1);
      const NetworkRow& row = *form->NetworkList().Current();
      EXPECT_EQ(row.Path, out);
      EXPECT_EQ(row.Encryption, key);
      EXPECT_TRUE(row.Attributes);
      EXPECT_TRUE(row.SpatialIndex);
      EXPECT_EQ(row.ID, form->NetworkList().HighestID());
      EXPECT_NE(ReadBytes(out + "network_report.txt").find("Links in database: 6"), std::string::npos);
    }
  }
}

// Go writes its tables for the network its own import made: another
// program that imports the same roads in reversed order into the folder
// while Go writes them is refused, every link keeps its own road's word, and
// the report describes Go's run.
TEST_F(ImportGoTest, GoBesideAReimportOfTheSameRoadsReversed) {
  const std::string input = MakeInput("shp", "-lco ENCODING=UTF-8", GeoJson());
  const std::string reversed = MakeInput("shp", "-lco ENCODING=UTF-8", GeoJson(false, true), "reversed");
  const std::string out = (dir / "out").string() + "/";
  fs::create_directories(out);
  const TImportPlan plan = ShapefilePlan(input, out, {{flAttribute, TAttributeStep::asAttribute, 0, "ATTR"}});
  std::string reimport = "not tried";
  const auto progress = [&](kovra::TObject* Sender, int32_t, bool&) {
    if (reimport != "not tried" || !dynamic_cast<kovra::TImportAttributes*>(Sender)) return;
    std::thread([&] {
      reimport = "";
      try {
        kovra::TImport imp;
        imp.SetDirectory(out);
        imp.Add(reversed);
        imp.Execute();
      } catch (const std::exception& e) {
        reimport = e.what();
      }
    }).join();
  };
  RunImportPlan(plan, progress);
  EXPECT_EQ(reimport, "Cannot create file \"" + out + "kovra_import.tmp/\". Another import is writing into this folder");
  kovra::TNetwork net;
  net.SetDirectory(out);
  net.Open(true, false, false, 0);
  ASSERT_EQ(net.LinkCount(), cRoadCount);
  int32_t checked = 0;
  for (int32_t link = 1; link <= net.LinkCount(); ++link) {
    if (net.Lengths()[size_t(link)] == 0) continue;
    const kovra::TFloatPoint a = net.Node2Coordinate(net.Link2FromNode(link));
    const kovra::TFloatPoint b = net.Node2Coordinate(net.Link2ToNode(link));
    for (const TRoad& r : cRoads)
      if (std::abs(a.x - r.x1) < 1e-9 && std::abs(a.y - r.y1) < 1e-9 && std::abs(b.x - r.x2) < 1e-9 &&
          std::abs(b.y - r.y2) < 1e-9) {
        EXPECT_EQ(net.AttributeGet(link), r.attr) << "link " << link;
        ++checked;
      }
  }
  EXPECT_GT(checked, 3);
  EXPECT_NE(ReadBytes(out + "network_report.txt").find(fs::path(input).lexically_normal().string()), std::string::npos);
}

TEST_F(ImportGoTest, AScanOfACyrillicMifDoesNotCarryOverToAShapefile) {
  // First a MIF in WindowsCyrillic is scanned (its code page noted) ...
  const std::string mif = MakeInput("mif", "-f 'MapInfo File' -dsco FORMAT=MIF -lco ENCODING=CP1251", GeoJson(true));
  ASSERT_NE(ReadBytes(mif).find("Charset \"WindowsCyrillic\""), std::string::npos);
  AddFiles({mif});
  Scan();
  EXPECT_EQ(AppState().ImportCodePage, 1251);
  // ... then a shapefile whose .cpg says UTF-8 is imported under auto-detect.
  form->ImportFileListBox->clear();
  const std::string shp = MakeInput("shp", "-lco ENCODING=UTF-8", GeoJson());
  AddFiles({shp});
  const std::string out = (dir / "out").string() + "/";
  SelectOutput(out);
  Scan();
  EXPECT_EQ(AppState().ImportCodePage, 0);
  ChooseAll(false);
  Go();
  ASSERT_EQ(Errors(), std::vector<Msg>{});
  ExpectNetwork(out, 0, false);
}

TEST_F(ImportGoTest, TheMidRecordCheck) {
  // A MIF of 100 two-point lines, written here, with MID files of 99 lines,
  // 100 lines and 100 lines followed by a blank line.
  const std::string folder = (dir / "count").string();
  fs::create_directories(folder);
  std::string mif = "Version 300\nCharset \"WindowsLatin1\"\nDelimiter \",\"\nColumns 1\n  attr Integer\nData\n";
  for (int i = 0; i < 100; ++i)
    mif += "Line " + std::to_string(i) + " 0 " + std::to_string(i + 1) + " 0\n";
  const std::string file = folder + "/roads.mif";
  WriteBytes(file, mif);
  auto mid = [](int lines, const char* end) {
    std::string s;
    for (int i = 0; i < lines; ++i) s += std::to_string(i) + "\r\n";
    return s + end;
  };
  WriteBytes(folder + "/roads.mid", mid(99, ""));
  AddFiles({file});
  Scan();
  Choose(flAttribute, "ATTR");
  const std::string out = (dir / "out").string() + "/";
  SelectOutput(out);
  dialogs.Messages.clear();
  Go();
  EXPECT_EQ(Errors(), (std::vector<Msg>{{"error", "The MIF and MID files do not have the same number of records"}}));
  EXPECT_EQ(form->ProgressBar1->value(), 0) << "the import ran to its end, then failed: the bar goes back";
  // Found once the roads are read, before the network is moved in: the
  // folder holds what it held (nothing but the lock of its writers).
  EXPECT_EQ(FolderFiles(out), std::set<std::string>{"kovra_import.lock"});
  EXPECT_EQ(form->NetworkList().Count(), 0) << "no row";

  for (const char* end : {"", "\r\n"}) {
    SCOPED_TRACE(end[0] ? "a blank last line" : "100 lines");
    WriteBytes(folder + "/roads.mid", mid(100, end));
    dialogs.Messages.clear();
    dialogs.Answers = {true};  // the second replaces the first's network
    Go();
    EXPECT_EQ(Errors(), std::vector<Msg>{});
    EXPECT_EQ(fs::file_size(out + "attribute.bin"), 200u);
  }
  EXPECT_EQ(form->NetworkList().Count(), 1) << "one folder, one row";

  // Beside a network: refused after the question, that network stays whole.
  const auto before = FolderBytes(out);
  WriteBytes(folder + "/roads.mid", mid(101, ""));
  dialogs.Messages.clear();
  dialogs.Answers = {true};
  Go();
  EXPECT_EQ(Errors(), (std::vector<Msg>{{"error", "The MIF and MID files do not have the same number of records"}}));
  EXPECT_EQ(FolderBytes(out), before);
}

namespace {

// N roads side by side, road i (from 1) with the properties Props(i) gives
// (a JSON object's members).
std::string SideBySide(int N, const std::function<std::string(int)>& Props) {
  std::string out = "{\"type\":\"FeatureCollection\",\"features\":[\n";
  for (int i = 1; i <= N; ++i) {
    const std::string x = std::to_string(i * 0.001);
    out += std::string(i > 1 ? ",\n" : "") + "{\"type\":\"Feature\",\"properties\":{" + Props(i) +
           "},\"geometry\":{\"type\":\"LineString\",\"coordinates\":[[" + x + ",0],[" + x + ",0.001]]}}";
  }
  return out + "\n]}\n";
}

// The columns of both deliveries below: limits, words, levels and ids.
std::string ValueColumns(int Lim1, int Attr, int Zf, int Ext) {
  return "\"lim1\":" + std::to_string(Lim1) + ",\"attr\":" + std::to_string(Attr) + ",\"zf\":" + std::to_string(Zf) +
         ",\"zt\":0,\"ext\":" + std::to_string(Ext);
}

}  // namespace

// A folder holds a network of 300 links with its side files. Go of 500
// roads whose Limit 1 column runs up to 599 replaced it, then stopped at
// the first limit past 255 without naming it: the folder held the new
// links and no limit file. Now every value Go writes is checked before
// anything is asked or touched, and one out of range is named with its
// table and record; z-levels are refused by the import before its network
// goes in. Whatever stops Go, the folder's network stays byte for byte,
// also when a table fails only once the check has passed.
TEST_F(ImportGoTest, ValuesOutOfRangeLeaveTheFoldersNetworkByteForByte) {
  const std::string old = MakeInput("shp", "", SideBySide(300, [](int i) {
    return ValueColumns(i % 256, i, 0, i) + ",\"name1\":\"Road " + std::to_string(i) + "\"";
  }), "old");
  const std::string out = (dir / "net").string() + "/";
  AddFiles({old});
  SelectOutput(out);
  Scan();
  Choose(flAttribute, "ATTR");
  Choose(flLimit1, "LIM1");
  Choose(flRoadname1, "NAME1");
  Choose(flExternalIDint, "EXT");
  Go();
  ASSERT_EQ(Errors(), std::vector<Msg>{});
  const auto before = FolderBytes(out);
  ASSERT_EQ(before.at("limit1.bin").size(), 300u);
  ASSERT_TRUE(before.count("roadname01.bin") && before.count("index1.bin"));
  const NetworkRow row = *form->NetworkList().Current();

  // Record i holds limit 99 + i, word 200 i, level 10 at 400 and id 1 again at 500.
  const std::string bad = MakeInput("shp", "", SideBySide(500, [](int i) {
    return ValueColumns(99 + i, 200 * i, i == 400 ? 10 : 0, i == 500 ? 1 : i) + ",\"name1\":\"x\"";
  }), "bad");
  const std::string dbf = (fs::path(bad).parent_path() / "roads.dbf").string();
  form->ImportFileListBox->clear();
  AddFiles({bad});
  Scan();
  const struct {
    std::vector<std::pair<TFieldListId, const char*>> Lists;
    std::string Message;
    bool Asked;  // whether to replace the network: refused before, or by the import after
  } cases[] = {
      {{{flLimit1, "LIM1"}}, "Limit value out of range: 256 (field LIM1, record 157 of " + dbf + ")", false},
      {{{flAttribute, "ATTR"}}, "Attribute value out of range: 65600 (field ATTR, record 328 of " + dbf + ")", false},
      {{{flExternalIDint, "EXT"}}, "External ID is not unique: 1 is the id of link 1 and of link 500", false},
      {{{flZFrom, "ZF"}, {flZTo, "ZT"}}, "Z-levels of out range (-9..9): 10 (field ZF, record 400 of " + dbf + ")",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    for (QComboBox* list : form->ImportFieldLists) list->setCurrentIndex(0);
    for (const auto& [id, name] : c.Lists) Choose(id, name);
    dialogs.Messages.clear();
    dialogs.Answers = {true};  // replace the network there
    Go();
    std::vector<Msg> want{{"error", c.Message}};
    if (c.Asked) want.insert(want.begin(), Msg{"question", kovra::Format(cMsgReplaceNetwork, out)});
    EXPECT_EQ(dialogs.Messages, want);
    EXPECT_EQ(FolderBytes(out), before);
    ASSERT_EQ(form->NetworkList().Count(), 1);
    EXPECT_EQ(*form->NetworkList().Current(), row);
  }

  // The tables pass the check, then change while the roads are read: the
  // run fails as it writes them, before its network goes in.
  const std::string good = MakeInput("shp", "", SideBySide(500, [](int i) {
    return ValueColumns(i % 256, i, 0, i) + ",\"name1\":\"x\"";
  }), "good");
  const std::string goodDbf = (fs::path(good).parent_path() / "roads.dbf").string();
  TImportPlan plan = ShapefilePlan(good, out, {{flAttribute, TAttributeStep::asAttribute, 0, "ATTR"},
                                               {flLimit1, TAttributeStep::asLimit, 1, "LIM1"}});
  CheckAttributeTables(plan);
  bool changed = false;
  const auto progress = [&](kovra::TObject* Sender, int32_t, bool&) {
    if (changed || !dynamic_cast<kovra::TImport*>(Sender)) return;
    WriteBytes(goodDbf, ReadBytes(dbf));
    changed = true;
  };
  EXPECT_EQ(kovra::testsupport::MessageOf<kovra::EOutOfRange>([&] { RunImportPlan(plan, progress); }),
            "Attribute value out of range: 65600 (field ATTR, record 328 of " + goodDbf + ")");
  EXPECT_TRUE(changed);
  EXPECT_EQ(FolderBytes(out), before);
}

TEST_F(ImportGoTest, GoStopsBeforeWritingOnBadInput) {
  const std::string shp = MakeInput("shp", "-lco ENCODING=UTF-8", GeoJson());
  AddFiles({shp});
  const std::string out = (dir / "out").string() + "/";
  SelectOutput(out);
  auto expectStop = [&](const std::string& message) {
    dialogs.Messages.clear();
    form->Guarded([&] { form->GoButtonClick(); });
    EXPECT_EQ(Errors(), (std::vector<Msg>{{"error", message}}));
    EXPECT_TRUE(FolderFiles(out).empty()) << message;
    EXPECT_EQ(form->NetworkList().Count(), 0);
  };
  // Go is enabled by a Scan only; the handler itself also refuses.
  EXPECT_FALSE(form->GoButton->isEnabled());
  expectStop("Scan the input files first (Scan Files)");

  Scan();
  form->edImportEPSG->setText("abc");
  expectStop("'abc' is not a valid integer value");
  form->edImportEPSG->setText("");
  form->edEncryptionKey->setText("99999999999");
  expectStop("'99999999999' is out of range for \"Encryptionkey\" (0 for none, or 1 to 4294967295)");
  form->edEncryptionKey->setText("0");

  // A loop question answered No: nothing happens.
  form->cbAllowLoops->setChecked(true);
  dialogs.Answers = {false};
  dialogs.Messages.clear();
  form->Guarded([&] { form->GoButtonClick(); });
  EXPECT_EQ(dialogs.Messages, (std::vector<Msg>{{"question", "Are you really sure loop links should be allowed?"}}));
  EXPECT_TRUE(FolderFiles(out).empty());
  form->cbAllowLoops->setChecked(false);

  // One record more in the table than entries in the index.
  const std::string shx = (fs::path(shp).parent_path() / "roads.shx").string();
  std::string bytes = ReadBytes(shx);
  WriteBytes(shx, bytes.substr(0, bytes.size() - 8));
  expectStop("This file isn't valid: " + shp);
}

// A second import into the folder of a listed network: asked first, No
// changes nothing, Yes replaces the network (its side files go) and updates
// its row instead of adding one with the same path. Adding files keeps the
// folder the user chose.
TEST_F(ImportGoTest, ASecondImportIntoAFolderAsksAndUpdatesItsRow) {
  const std::string shp = MakeInput("shp", "-lco ENCODING=UTF-8", GeoJson());
  const std::string out = (dir / "F").string() + "/";
  AddFiles({shp});
  SelectOutput(out);
  Scan();
  Choose(flRoadname1, "NAME1");
  Choose(flExternalIDstring, "EXT_TXT");
  dialogs.Messages.clear();
  Go();
  ASSERT_EQ(dialogs.Messages, std::vector<Msg>{}) << "an empty folder: nothing to ask";
  ASSERT_EQ(form->NetworkList().Count(), 1);
  EXPECT_EQ(form->lbImportResult->text().toStdString(),
            "Imported 6 links and 5 nodes into " + out + "; 0 objects rejected. Report: " + out +
                "network_report.txt");
  // The user opens it with its road names and ids.
  const int32_t id = form->NetworkList().Current()->ID;
  form->NetworkList().SetFieldValue(FindNetworkField("Roadname"), int32_t(1));
  form->NetworkList().SetFieldValue(FindNetworkField("ExternalID"), int32_t(1));
  form->NetworkList().SetFieldValue(SpeedField(4), 33.0);
  form->PostNetworkEdit();
  ASSERT_TRUE(fs::exists(out + "roadname01.bin"));
  ASSERT_TRUE(fs::exists(out + "index1.bin"));

  // Files added again: the chosen folder stays.
  form->ImportFileListBox->clear();
  AddFiles({shp});
  EXPECT_EQ(form->lbImportOutput->text().toStdString(), out);

  // Again into F with no field chosen.
  Scan();
  const std::set<std::string> before = FolderFiles(out);
  const std::string config = ReadBytes(out + "kovra_config.ini");
  const std::string names = ReadBytes(out + "roadname01.bin");
  const Msg ask{"question", "The folder " + out +
                                " already holds a network.\n\nImporting into it replaces that network: its network "
                                "files and its side files (attributes, road names, external ids, limits, spatial "
                                "index) are deleted or overwritten.\n\nReplace it?"};
  dialogs.Messages.clear();
  form->lbImportResult->setText("earlier");
  dialogs.Answers = {false};
  Go();
  EXPECT_EQ(dialogs.Messages, std::vector<Msg>{ask});
  EXPECT_EQ(FolderFiles(out), before);
  EXPECT_EQ(ReadBytes(out + "kovra_config.ini"), config);
  EXPECT_EQ(ReadBytes(out + "roadname01.bin"), names);
  EXPECT_EQ(form->NetworkList().Count(), 1);
  EXPECT_EQ(form->NetworkList().Current()->Roadname, 1);
  EXPECT_EQ(form->lbImportResult->text().toStdString(), "") << "nothing ran: the earlier import is not reported";

  dialogs.Messages.clear();
  dialogs.Answers = {true};
  Go();
  EXPECT_EQ(dialogs.Messages, std::vector<Msg>{ask});
  EXPECT_FALSE(fs::exists(out + "roadname01.bin"));
  EXPECT_FALSE(fs::exists(out + "index1.bin"));
  ASSERT_EQ(form->NetworkList().Count(), 1) << "the listed folder keeps one row";
  const NetworkRow row = *form->NetworkList().Current();
  EXPECT_EQ(row.ID, id);
  EXPECT_EQ(row.Path, out);
  EXPECT_EQ(row.Roadname, 0) << "no road-name file to open any more";
  EXPECT_EQ(row.ExternalID, 0);
  EXPECT_EQ(row.Speed[4], 33.0) << "the user's speeds stay";
  EXPECT_NE(form->lbImportResult->text().indexOf("Imported 6 links"), -1);

  // The row opens.
  dialogs.Messages.clear();
  form->PageControl1->setCurrentWidget(form->TabNetworks);
  QTest::mouseClick(form->OpenNetwork, Qt::LeftButton);
  EXPECT_EQ(dialogs.Messages, std::vector<Msg>{});
  ASSERT_TRUE(AppState().CurrentNetwork);
  EXPECT_EQ(AppState().CurrentNetwork->LinkCount(), cRoadCount);
  QTest::mouseClick(form->CloseNetwork, Qt::LeftButton);
}

// The same file added again, by its name, through a link or through "..":
// listed once, and Go imports its roads once.
TEST_F(ImportGoTest, TheSameFileAddedTwiceIsImportedOnce) {
  const std::string shp = MakeInput("shp", "-lco ENCODING=UTF-8", GeoJson());
  const std::string link = (dir / "link.shp").string();
  fs::create_symlink(shp, link);
  const std::string dotted = (dir / "in_shp" / ".." / "in_shp" / "roads.shp").string();
  AddFiles({shp});
  AddFiles({shp});
  AddFiles({link, dotted});
  EXPECT_EQ(Listed(), std::vector<std::string>{shp});
  EXPECT_EQ(Errors(), (std::vector<Msg>{{"information", "Already in the list, not added again:\n" + shp},
                                        {"information", "Already in the list, not added again:\n" + link +
                                                            " (listed as " + shp + ")\n" + dotted + " (listed as " +
                                                            shp + ")"}}));
  ASSERT_EQ(form->ImportFileListBox->selectedItems().size(), 1);
  const std::string out = (dir / "out").string() + "/";
  SelectOutput(out);
  Scan();
  dialogs.Messages.clear();
  Go();
  ASSERT_EQ(Errors(), std::vector<Msg>{});
  kovra::TNetwork net;
  net.SetDirectory(out);
  net.Open(false, false, false, 0);
  EXPECT_EQ(net.LinkCount(), cRoadCount);
  EXPECT_NE(form->lbImportResult->text().indexOf("Imported 6 links"), -1);
}

// Lengths in a plane that stretches them (Web Mercator at 48 degrees north)
// are said in the window; files of two systems are refused before the
// network there is touched.
TEST_F(ImportGoTest, ANoteOnStretchedLengthsAndFilesOfTwoSystems) {
  const std::string json =
      "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":{\"id\":1},"
      "\"geometry\":{\"type\":\"LineString\",\"coordinates\":[[11.5,48.1],[11.51,48.1],[11.51,48.11]]}}]}\n";
  const std::string mercator = MakeInput("shp", "-t_srs EPSG:3857", json, "mercator");
  const std::string utm = MakeInput("shp", "-t_srs EPSG:32632", json, "utm");
  const std::string out = (dir / "out").string() + "/";
  AddFiles({mercator});
  SelectOutput(out);
  Scan();
  dialogs.Messages.clear();
  Go();
  const std::string text = form->lbImportResult->text().toStdString();
  const size_t note = text.find("\nNote: Lengths are measured in the plane of "
                                "\"WGS_1984_Web_Mercator_Auxiliary_Sphere\", which over this network makes them 1.49");
  ASSERT_NE(note, std::string::npos) << text;
  EXPECT_EQ(Errors(), (std::vector<Msg>{{"information", text.substr(note + 7)}}));
  ASSERT_EQ(form->NetworkList().Count(), 1);

  const std::string config = ReadBytes(out + "kovra_config.ini");
  AddFiles({utm});
  Scan();
  dialogs.Messages.clear();
  dialogs.Answers = {true};  // replace the network there
  form->Guarded([&] { form->GoButtonClick(); });
  EXPECT_EQ(Errors(), (std::vector<Msg>{{"error", "Different coordinate systems in the input files: " + utm +
                                                      " is in \"WGS_1984_UTM_Zone_32N\", " + mercator +
                                                      " in \"WGS_1984_Web_Mercator_Auxiliary_Sphere\". Import files "
                                                      "of one system together (ogr2ogr -t_srs converts one into the "
                                                      "other's)"}}));
  EXPECT_EQ(ReadBytes(out + "kovra_config.ini"), config) << "the network there stays whole";
  EXPECT_EQ(form->lbImportResult->text().toStdString(), "");
  EXPECT_EQ(form->NetworkList().Count(), 1);
}

namespace {

// Two roads in longitude and latitude from (X, Y).
std::string TwoRoadsAt(double X, double Y) {
  auto at = [](double x, double y) { return "[" + std::to_string(x) + "," + std::to_string(y) + "]"; };
  return "{\"type\":\"FeatureCollection\",\"features\":[{\"type\":\"Feature\",\"properties\":{\"id\":1},"
         "\"geometry\":{\"type\":\"LineString\",\"coordinates\":[" + at(X, Y) + "," + at(X + 0.01, Y) + "]}},"
         "{\"type\":\"Feature\",\"properties\":{\"id\":2},\"geometry\":{\"type\":\"LineString\",\"coordinates\":[" +
         at(X + 0.01, Y) + "," + at(X + 0.01, Y + 0.01) + "]}}]}\n";
}

}  // namespace

// The coordinate-system boxes overrode a file's own system: a SWEREF 99 TM
// shapefile with "British National Grid" pressed was imported with the
// British grid's CoordSys and EPSG code, its MIF, TAB and KML layers
// 5,490 km off, and the boxes kept their text into later imports. Now a box
// that names another system than a file's own is refused, naming both,
// before anything is asked or written; one that names the file's own
// system is taken (the preset's rounded scale factor too); a shapefile
// without .prj takes the boxes' system, which must be one, and its network
// lies where its roads are, as GDAL places them. A Scan shows each file's
// system; a complete import empties the boxes.
TEST_F(ImportGoTest, TheCoordinateBoxesGiveASystemOnlyToFilesWithoutOne) {
  const std::string stockholm = TwoRoadsAt(18.06, 59.33), london = TwoRoadsAt(-0.13, 51.50);
  const std::string sweref = MakeInput("shp", "-s_srs EPSG:4326 -t_srs EPSG:3006", stockholm, "sweref");
  const std::string swerefMif =
      MakeInput("mif", "-f 'MapInfo File' -dsco FORMAT=MIF -s_srs EPSG:4326 -t_srs EPSG:3006", stockholm, "mif");
  const std::string bng = MakeInput("shp", "-s_srs EPSG:4326 -t_srs EPSG:27700", london, "bng");
  const std::string bare = MakeInput("shp", "-s_srs EPSG:4326 -t_srs EPSG:27700", london, "bare");
  fs::remove(fs::path(bare).replace_extension(".prj"));
  const std::string bngClause = PresetBNG().CoordSys;
  const std::string bngName = "\"" + bngClause.substr(0, bngClause.find(" Bounds")) + "\"";

  // A network in the folder, imported without boxes.
  const std::string out = (dir / "net").string() + "/";
  AddFiles({sweref});
  SelectOutput(out);
  Scan();
  Go();
  ASSERT_EQ(Errors(), std::vector<Msg>{});
  const auto before = FolderBytes(out);

  auto pick = [this](const std::string& File) {
    form->ImportFileListBox->clear();
    AddFiles({File});
    Scan();
  };
  const char* const boxesCaption = " The boxes give a system only to files that have none: empty the box to import "
                                   "the file in its own system.";
  const struct {
    std::string File;
    std::string Prj;  // typed over the preset's; "" keeps it
    std::string Systems;
    std::string Message;
  } refused[] = {
      {sweref, "", "roads.shp: \"SWEREF99_TM\" (roads.prj)",
       "\"ESRI PRJ-file\" names \"British_National_Grid\", another system than \"SWEREF99_TM\", which " + sweref +
           " brings (roads.prj)." + boxesCaption},
      {swerefMif, "", "", "\"MapInfo CoordSys string\" names " + bngName + ", another system than \"CoordSys Earth"},
      // Given to a file without one, the boxes must name one system.
      {bare, ReadBytes(fs::path(sweref).replace_extension(".prj").string()),
       "roads.shp: no coordinate system of its own (no .prj): it takes that of the boxes",
       "\"MapInfo CoordSys string\" names " + bngName + ", \"ESRI PRJ-file\" \"SWEREF99_TM\": the boxes name two "
       "systems for " + bare + ", which brings none."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.File);
    pick(c.File);
    if (!c.Systems.empty()) EXPECT_EQ(form->lbImportSystems->text().toStdString(), c.Systems);
    QTest::mouseClick(form->btBNG, Qt::LeftButton);
    if (!c.Prj.empty()) form->edImportPrj->setText(QString::fromStdString(c.Prj));
    dialogs.Messages.clear();
    dialogs.Answers = {true};  // replace the network there
    Go();
    ASSERT_EQ(dialogs.Messages.size(), 1u) << "refused before the question";
    EXPECT_EQ(dialogs.Messages[0].Kind, "error");
    EXPECT_EQ(dialogs.Messages[0].Text.substr(0, c.Message.size()), c.Message);
    EXPECT_NE(dialogs.Messages[0].Text.find(c.File), std::string::npos) << "names the file";
    EXPECT_EQ(FolderBytes(out), before);
    EXPECT_FALSE(form->edImportCoordSys->text().isEmpty()) << "a refused Go keeps the boxes to mend";
  }

  // The file's own system pressed or typed in another form, and a file
  // without one: each is imported in that system, and its links lie where
  // its roads are.
  const struct {
    std::string File;
    std::string Epsg;  // typed alone; "" presses the British grid
    int32_t NetworkEpsg;
    double X, Y;  // where its first road starts
  } taken[] = {{bng, "", 27700, -0.13, 51.50}, {bare, "", 27700, -0.13, 51.50}, {swerefMif, "3006", 3006, 18.06, 59.33}};
  for (const auto& c : taken) {
    const std::string& file = c.File;
    SCOPED_TRACE(file);
    pick(file);
    if (c.Epsg.empty())
      QTest::mouseClick(form->btBNG, Qt::LeftButton);
    else
      form->edImportEPSG->setText(QString::fromStdString(c.Epsg));
    const std::string folder = (dir / ("out_" + fs::path(file).parent_path().filename().string())).string() + "/";
    SelectOutput(folder);
    dialogs.Messages.clear();
    Go();
    ASSERT_EQ(Errors(), std::vector<Msg>{});
    for (QLineEdit* ed : {form->edImportCoordSys, form->edImportPrj, form->edImportEPSG})
      EXPECT_TRUE(ed->text().isEmpty()) << "the next files would take the boxes' system unseen";
    kovra::TNetwork net;
    net.SetDirectory(folder);
    net.Open(false, false, false, 0);
    EXPECT_EQ(net.EPSG(), c.NetworkEpsg);
    net.ExportLinks(folder + "links", kovra::TGISFormat::gfKML2, nullptr, nullptr);
    const kovra::testsupport::TOgrLayer kml = kovra::testsupport::ReadOgrLayer(folder + "links.kml");
    ASSERT_EQ(kml.Features.size(), 2u);
    double x = 0, y = 0;
    const std::string& wkt = kml.Features[0].Wkt;
    ASSERT_EQ(std::sscanf(wkt.c_str() + std::min(wkt.size(), wkt.find_first_of("-0123456789")), "%lf %lf", &x, &y), 2)
        << wkt;
    EXPECT_NEAR(x, c.X, 1e-4);
    EXPECT_NEAR(y, c.Y, 1e-4);
    net.Close();
  }
}

// A network imported again with the same fields keeps the options of its
// row; its key is the new import's.
TEST_F(ImportGoTest, AReimportWithTheSameFieldsKeepsTheRowsOptions) {
  const std::string shp = MakeInput("shp", "-lco ENCODING=UTF-8", GeoJson());
  const std::string out = (dir / "F").string() + "/";
  AddFiles({shp});
  SelectOutput(out);
  Scan();
  Choose(flAttribute, "ATTR");
  Choose(flRoadname1, "NAME1");
  Choose(flRoadname2, "EXT_TXT");
  Choose(flLimit1, "LIM1");
  Choose(flExternalIDstring, "EXT_TXT");
  Go();
  ASSERT_EQ(Errors(), std::vector<Msg>{});
  // The user's options, each opening a file of the network.
  TNetworkList& list = form->NetworkList();
  const std::string turns = (dir / "turns.txt").string();
  WriteBytes(turns, "// Kovra Turn Restriction File, Version 2.33+\n");
  const std::pair<const char*, TFieldValue> options[] = {
      {"Attributes", false},        {"Coord3cache", true}, {"ExternalID", int32_t(3)}, {"Limit1", int32_t(2)},
      {"Roadname", int32_t(2)},     {"SpatialIndex", false}, {"Turn", turns}};
  for (const auto& [field, value] : options) list.SetFieldValue(FindNetworkField(field), value);
  form->PostNetworkEdit();
  NetworkRow want = *list.Current();

  form->edEncryptionKey->setText("77");
  dialogs.Answers = {true};
  Go();
  ASSERT_EQ(Errors(), std::vector<Msg>{});
  ASSERT_EQ(list.Count(), 1);
  want.Encryption = 77;
  EXPECT_EQ(*list.Current(), want);

  // The row opens with them.
  form->PageControl1->setCurrentWidget(form->TabNetworks);
  QTest::mouseClick(form->OpenNetwork, Qt::LeftButton);
  EXPECT_EQ(Errors(), std::vector<Msg>{});
  ASSERT_TRUE(AppState().CurrentNetwork);
  EXPECT_EQ(AppState().CurrentNetwork->Link2RoadName(2, 1), "r-1");
  QTest::mouseClick(form->CloseNetwork, Qt::LeftButton);
}

namespace {

// Files under Folder that the process still holds although they were
// deleted: open descriptors and mappings.
std::vector<std::string> DeletedButHeld(const std::string& Folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = fs::read_symlink(e.path(), ec).string();
    if (!ec && target.rfind(Folder, 0) == 0 && target.find("(deleted)") != std::string::npos) out.push_back(target);
  }
  std::istringstream maps(ReadBytes("/proc/self/maps"));
  for (std::string line; std::getline(maps, line);)
    if (line.find(Folder) != std::string::npos && line.find("(deleted)") != std::string::npos) out.push_back(line);
  return out;
}

}  // namespace

// An import into the folder of the open network (a Scan enables Go while it
// is open) is refused, however the folder is named, before any question:
// the network stays open on its files. After "Close" the import runs.
TEST_F(ImportGoTest, AnImportIntoTheOpenNetworksFolderIsRefused) {
  const std::string shp = MakeInput("shp", "-lco ENCODING=UTF-8", GeoJson());
  const std::string out = (dir / "F").string() + "/";
  AddFiles({shp});
  SelectOutput(out);
  Scan();
  Choose(flRoadname1, "NAME1");
  Choose(flExternalIDint, "EXT_INT");
  Go();
  ASSERT_EQ(Errors(), std::vector<Msg>{});
  // Opened with its external ids and road names read from their files.
  TNetworkList& list = form->NetworkList();
  list.SetFieldValue(FindNetworkField("ExternalID"), int32_t(1));
  list.SetFieldValue(FindNetworkField("Roadname"), int32_t(1));
  form->PostNetworkEdit();
  form->PageControl1->setCurrentWidget(form->TabNetworks);
  QTest::mouseClick(form->OpenNetwork, Qt::LeftButton);
  ASSERT_TRUE(AppState().CurrentNetwork);
  const std::string config = ReadBytes(out + "kovra_config.ini");
  const std::set<std::string> files = FolderFiles(out);

  form->PageControl1->setCurrentWidget(form->TabImport);
  Scan();
  ASSERT_TRUE(form->GoButton->isEnabled());
  Choose(flRoadname1, "NAME1");
  Choose(flExternalIDint, "EXT_INT");
  fs::create_directory_symlink(dir / "F", dir / "alias");
  for (const std::string& folder : {out, (dir / "alias").string() + "/", (dir / "F" / ".." / "F").string() + "/"}) {
    SCOPED_TRACE(folder);
    form->lbImportOutput->setText(QString::fromStdString(folder));
    dialogs.Messages.clear();
    dialogs.Answers = {true};  // were it asked to replace the network
    Go();
    EXPECT_EQ(dialogs.Messages,
              (std::vector<Msg>{{"error", "The network in " + folder +
                                              " is open. Close it (Manage Networks, \"Close\") before importing into "
                                              "its folder."}}));
    EXPECT_EQ(DeletedButHeld(out), std::vector<std::string>{});
    EXPECT_EQ(ReadBytes(out + "kovra_config.ini"), config);
    EXPECT_EQ(FolderFiles(out), files);
    EXPECT_EQ(form->lbImportResult->text().toStdString(), "");
  }
  ASSERT_TRUE(AppState().CurrentNetwork);
  EXPECT_EQ(AppState().CurrentNetwork->Link2ExternalID(2), "1002");
  EXPECT_EQ(AppState().CurrentNetwork->Link2RoadName(1, 3), "Main Street");

  // Closed, the folder takes the import (asked first, as for any network).
  form->PageControl1->setCurrentWidget(form->TabNetworks);
  QTest::mouseClick(form->CloseNetwork, Qt::LeftButton);
  form->PageControl1->setCurrentWidget(form->TabImport);
  form->lbImportOutput->setText(QString::fromStdString(out));
  dialogs.Messages.clear();
  dialogs.Answers = {true};
  Go();
  ASSERT_EQ(dialogs.Messages.size(), 1u);
  EXPECT_EQ(dialogs.Messages[0].Kind, "question");
  EXPECT_NE(form->lbImportResult->text().indexOf("Imported 6 links"), -1);
  EXPECT_EQ(list.Current()->ExternalID, 1) << "the same fields: the row's options stay";
  EXPECT_EQ(list.Current()->Roadname, 1);
}

// ---------------------------------------------------------------------------
// Field choices and the tables they were made on

namespace {

// Roads as OSM exports have them, on the square of cRoads.
struct TOsmRoad {
  const char* osm_id;
  int link_id;
  const char* highway;
  const char* name;
  const char* oneway;
  int maxspeed;
};
const TOsmRoad cOsmRoads[] = {
    {"101", 11, "primary", "Avenyn", "yes", 50},
    {"102", 12, "residential", "Vasagatan", "no", 30},
    {"103", 13, "secondary", "Linnegatan", "yes", 40},
    {"104", 14, "tertiary", "Allen", "no", 70},
};

// The roads with the properties named in Columns, in that order (ogr2ogr
// keeps it in the table).
std::string OsmJson(const std::vector<std::string>& Columns) {
  const double xy[][4] = {{0, 0, 0.01, 0}, {0.01, 0, 0.01, 0.01}, {0.01, 0.01, 0, 0.01}, {0, 0.01, 0, 0}};
  std::string out = "{\"type\":\"FeatureCollection\",\"features\":[\n";
  for (size_t i = 0; i < std::size(cOsmRoads); ++i) {
    const TOsmRoad& r = cOsmRoads[i];
    std::string props;
    for (const std::string& c : Columns) {
      const std::string q = "\"";
      const std::string v = c == "osm_id"    ? q + r.osm_id + q
                            : c == "link_id" ? std::to_string(r.link_id)
                            : c == "highway" ? q + r.highway + q
                            : c == "name"    ? q + r.name + q
                            : c == "oneway"  ? q + r.oneway + q
                                             : std::to_string(r.maxspeed);
      props += (props.empty() ? "" : ",") + q + c + q + ":" + v;
    }
    out += std::string(i ? ",\n" : "") + "{\"type\":\"Feature\",\"properties\":{" + props +
           "},\"geometry\":{\"type\":\"LineString\",\"coordinates\":[[" + std::to_string(xy[i][0]) + "," +
           std::to_string(xy[i][1]) + "],[" + std::to_string(xy[i][2]) + "," + std::to_string(xy[i][3]) + "]]}}";
  }
  return out + "\n]}\n";
}

class FieldChoiceTest : public ImportGoTest {
protected:
  const std::vector<std::string> cShpColumns{"osm_id", "link_id", "highway", "name", "oneway"};
  const std::vector<std::string> cMifColumns{"osm_id", "highway", "name", "oneway", "maxspeed"};

  std::string Shp(const std::vector<std::string>& Columns, const std::string& Folder = "shp") {
    return MakeInput("shp", "", OsmJson(Columns), Folder);
  }
  std::string Mif(const std::vector<std::string>& Columns, const std::string& Folder = "mif") {
    return MakeInput("mif", "-f 'MapInfo File' -dsco FORMAT=MIF", OsmJson(Columns), Folder);
  }
  void DeleteAllFiles() {
    form->ImportFileListBox->selectAll();
    QTest::keyClick(form->ImportFileListBox, Qt::Key_Delete);
    ASSERT_TRUE(Listed().empty());
  }
  // The texts of road-name file Index of the network in Folder, by link.
  static std::vector<std::string> RoadNames(const std::string& Folder, int32_t Index) {
    kovra::TNetwork net;
    net.SetDirectory(Folder);
    net.Open(false, false, false, 0);
    net.OpenRoadName(Index, true);
    std::vector<std::string> out;
    for (int32_t l = 1; l <= net.LinkCount(); ++l) out.push_back(net.Link2RoadName(Index, l));
    return out;
  }
  static std::vector<std::string> Column(const char* TOsmRoad::*Field) {
    std::vector<std::string> out;
    for (const TOsmRoad& r : cOsmRoads) out.push_back(r.*Field);
    return out;
  }
  std::string Chosen(TFieldListId id) const { return List(id)->currentText().toStdString(); }
  int32_t ChosenNumber(TFieldListId id) const { return List(id)->currentData().toInt(); }
};

}  // namespace

// A shapefile is scanned and NAME (column 3) chosen; the file is deleted
// and a MIF with the columns in another order (NAME is column 2, column 3
// is ONEWAY) added without a Scan. Go reads the fields again and keeps each
// choice by its name: the road names are the names.
TEST_F(FieldChoiceTest, GoAfterTheFileListChangedKeepsTheChoicesByName) {
  AddFiles({Shp(cShpColumns)});
  const std::string out = (dir / "out").string() + "/";
  SelectOutput(out);
  Scan();
  Choose(flRoadname1, "NAME");
  ASSERT_EQ(ChosenNumber(flRoadname1), 3);
  DeleteAllFiles();
  const std::string mif = Mif(cMifColumns);
  AddFiles({mif});
  ASSERT_EQ(Listed(), std::vector<std::string>{mif});
  ASSERT_TRUE(form->GoButton->isEnabled());
  dialogs.Messages.clear();
  Go();
  ASSERT_EQ(dialogs.Messages, std::vector<Msg>{});
  EXPECT_EQ(RoadNames(out, 1), Column(&TOsmRoad::name));
  // The lists are the MIF's now, the choice on its column.
  EXPECT_EQ(Chosen(flRoadname1), "NAME");
  EXPECT_EQ(ChosenNumber(flRoadname1), 2);
  EXPECT_EQ(List(flLimit1)->findText("MAXSPEED"), 1);
  EXPECT_EQ(List(flLimit1)->findText("LINK_ID"), -1);
  EXPECT_EQ(form->NetworkList().Count(), 1);
}

// A choice whose column the new table lacks cannot be kept: Go names it,
// shows it as "<pick a field>" and stops before any question or file; the
// other choices are kept by name. The next Go imports without it.
TEST_F(FieldChoiceTest, AChoiceTheNewTableLacksIsNamedAndGoStops) {
  const std::string mif = Mif(cMifColumns);
  AddFiles({mif});
  const std::string out = (dir / "out").string() + "/";
  SelectOutput(out);
  Scan();
  Choose(flRoadname1, "NAME");
  Choose(flRoadname2, "HIGHWAY");
  Choose(flLimit1, "MAXSPEED");
  dialogs.Messages.clear();
  Go();
  ASSERT_EQ(Errors(), std::vector<Msg>{});
  ASSERT_TRUE(fs::exists(out + "limit1.bin"));
  const std::set<std::string> files = FolderFiles(out);
  const std::string config = ReadBytes(out + "kovra_config.ini");

  DeleteAllFiles();
  const std::string shp = Shp(cShpColumns);
  AddFiles({shp});
  dialogs.Messages.clear();
  dialogs.Answers = {true};  // were the network there to be replaced
  Go();
  EXPECT_EQ(dialogs.Messages,
            (std::vector<Msg>{{"information", "The files have changed since the last Scan: Go read the fields of " +
                                                  shp + " again and kept each choice by its name. These choices are "
                                                  "not in that table (or not of a type their list takes) and were "
                                                  "set back to \"<pick a field>\":\n  Limit 1 field: MAXSPEED\n"
                                                  "Choose again if you like, then press Go ! again."}}));
  EXPECT_EQ(FolderFiles(out), files);
  EXPECT_EQ(ReadBytes(out + "kovra_config.ini"), config);
  EXPECT_EQ(Chosen(flRoadname1), "NAME");
  EXPECT_EQ(ChosenNumber(flRoadname1), 3);
  EXPECT_EQ(Chosen(flRoadname2), "HIGHWAY");
  EXPECT_EQ(ChosenNumber(flRoadname2), 2);
  EXPECT_EQ(List(flLimit1)->currentIndex(), 0);
  EXPECT_EQ(form->lbImportResult->text().toStdString(), "");

  dialogs.Messages.clear();
  dialogs.Answers = {true};
  Go();
  ASSERT_EQ(dialogs.Messages.size(), 1u);
  EXPECT_EQ(dialogs.Messages[0].Kind, "question") << dialogs.Messages[0].Text;
  EXPECT_EQ(RoadNames(out, 1), Column(&TOsmRoad::name));
  EXPECT_EQ(RoadNames(out, 2), Column(&TOsmRoad::highway));
  EXPECT_FALSE(fs::exists(out + "limit1.bin"));
}

// Files imported together are read with one column number per choice: a
// file added after the Scan whose chosen column is elsewhere is refused,
// named, before anything is written. One of the same layout is imported.
TEST_F(FieldChoiceTest, AnAddedFileWithTheChosenColumnElsewhereIsRefused) {
  const std::string first = Mif(cMifColumns, "first");
  AddFiles({first});
  const std::string out = (dir / "out").string() + "/";
  SelectOutput(out);
  Scan();
  Choose(flRoadname1, "NAME");
  const std::string other = Mif({"osm_id", "name", "highway", "oneway", "maxspeed"}, "other");
  AddFiles({other});
  dialogs.Messages.clear();
  Go();
  EXPECT_EQ(Errors(), (std::vector<Msg>{{"error", "The columns of " + other + " differ from those of " + first +
                                                      ": NAME, chosen for \"Roadname field 1\", is not in the same "
                                                      "place. Files imported together need the same columns in the "
                                                      "same order; import such files separately."}}));
  EXPECT_TRUE(FolderFiles(out).empty());
  EXPECT_EQ(form->NetworkList().Count(), 0);

  form->ImportFileListBox->setCurrentRow(1, QItemSelectionModel::ClearAndSelect);
  QTest::keyClick(form->ImportFileListBox, Qt::Key_Delete);
  const std::string same = Mif(cMifColumns, "same");
  AddFiles({same});
  ASSERT_EQ(Listed(), (std::vector<std::string>{first, same}));
  dialogs.Messages.clear();
  Go();
  ASSERT_EQ(Errors(), std::vector<Msg>{});
  std::vector<std::string> twice = Column(&TOsmRoad::name);
  const std::vector<std::string> names = twice;
  twice.insert(twice.end(), names.begin(), names.end());
  EXPECT_EQ(RoadNames(out, 1), twice);
}

// Go with an empty file list says there is nothing to import, and asks
// nothing: not even whether to replace the network in the output folder.
TEST_F(FieldChoiceTest, GoWithAnEmptyFileListSaysSoAndAsksNothing) {
  AddFiles({Mif(cMifColumns)});
  const std::string out = (dir / "out").string() + "/";
  SelectOutput(out);
  Scan();
  WriteBytes(out + "kovra_config.ini", "[kovra]\r\n");
  DeleteAllFiles();
  ASSERT_TRUE(form->GoButton->isEnabled());
  for (const bool loops : {false, true}) {
    form->cbAllowLoops->setChecked(loops);
    dialogs.Messages.clear();
    dialogs.Answers = {true, true};
    Go();
    EXPECT_EQ(dialogs.Messages,
              (std::vector<Msg>{{"information", "There is nothing to import: the file list is empty. Add Files "
                                                "first."}}));
    EXPECT_EQ(FolderFiles(out), std::set<std::string>{"kovra_config.ini"});
  }
}

// ---------------------------------------------------------------------------
// Every table of an import read by what it declares

namespace {

// Roads on the square of cRoads with a name, a numeric id, a text code and
// a class, per road: Props[i] are the members of road i % 4's properties.
std::string SquareJson(const std::vector<std::string>& Props) {
  const double xy[][4] = {{0, 0, 0.01, 0}, {0.01, 0, 0.01, 0.01}, {0.01, 0.01, 0, 0.01}, {0, 0.01, 0, 0}};
  std::string out = "{\"type\":\"FeatureCollection\",\"features\":[\n";
  for (size_t i = 0; i < Props.size(); ++i) {
    const double* p = xy[i % 4];
    out += std::string(i ? ",\n" : "") + "{\"type\":\"Feature\",\"properties\":{" + Props[i] +
           "},\"geometry\":{\"type\":\"LineString\",\"coordinates\":[[" + std::to_string(p[0]) + "," +
           std::to_string(p[1]) + "],[" + std::to_string(p[2]) + "," + std::to_string(p[3]) + "]]}}";
  }
  return out + "\n]}\n";
}

// '#' stands for the prefix of the codes.
const std::vector<std::string> cSwedishRoads{
    R"("name":"Elektrovägen","code":"#1","class":3)", R"("name":"Alströmergatan","code":"#2","class":4)",
    R"("name":"Åsögatan","code":"#3","class":5)", R"("name":"Götgatan","code":"#4","class":6)"};

class TableDeclarationTest : public ImportGoTest {
protected:
  // A MIF of the Swedish roads in Encoding (ogr2ogr's -lco ENCODING) in
  // folder Folder, with Charset as its header names it (GDAL names none for
  // UTF-8) and its codes after Prefix.
  std::string SwedishMif(const std::string& Folder, const std::string& Encoding, const std::string& Charset,
                         const std::string& Prefix) {
    std::vector<std::string> props;
    for (std::string p : cSwedishRoads) props.push_back(p.replace(p.find('#'), 1, Prefix));
    const std::string mif =
        MakeInput("mif", "-f 'MapInfo File' -dsco FORMAT=MIF -lco ENCODING=" + Encoding, SquareJson(props), Folder);
    std::string text = ReadBytes(mif);
    const size_t at = text.find("Charset \"");
    EXPECT_NE(at, std::string::npos);
    text.replace(at, text.find('\n', at) - at, "Charset \"" + Charset + "\"");
    WriteBytes(mif, text);
    return mif;
  }
  // Field Name of every feature of each file, as GDAL reads it.
  static std::vector<std::string> GdalValues(const std::vector<std::string>& Files, const std::string& Name) {
    std::vector<std::string> out;
    for (const std::string& f : Files) {
      kovra::testsupport::TOgrReadOptions options;
      options.FailuresFailTest = true;
      const kovra::testsupport::TOgrLayer layer = kovra::testsupport::ReadOgrLayer(f, options);
      for (size_t i = 0; i < layer.Features.size(); ++i) out.push_back(layer.Value(i, Name));
    }
    return out;
  }
  // Each link's road name 1 and external id, and its attribute word.
  struct TLinks {
    std::vector<std::string> Names, Ids;
    std::vector<int32_t> Attributes;
  };
  static TLinks Links(const std::string& Folder) {
    kovra::TNetwork net;
    net.SetDirectory(Folder);
    net.Open(true, false, false, 1);
    net.OpenRoadName(1, true);
    TLinks out;
    for (int32_t l = 1; l <= net.LinkCount(); ++l) {
      out.Names.push_back(net.Link2RoadName(1, l));
      out.Ids.push_back(net.Link2ExternalID(l));
      out.Attributes.push_back(net.Attributes()[size_t(l)]);
      EXPECT_EQ(net.ExternalID2Link(out.Ids.back()), l) << out.Ids.back();
    }
    return out;
  }
  // Go on Files with the road names, the text id and the attribute chosen.
  void GoWithNamesIdsAndClass(const std::vector<std::string>& Files, const std::string& Out) {
    form->ImportFileListBox->clear();
    AddFiles(Files);
    SelectOutput(Out);
    Scan();
    Choose(flRoadname1, "NAME");
    Choose(flExternalIDstring, "CODE");
    Choose(flAttribute, "CLASS");
    dialogs.Messages.clear();
    dialogs.Answers = {true};
    Go();
  }
};

}  // namespace

// Two deliveries of one network, the first in WindowsLatin1 and the second
// in UTF-8 (either first): each file's names are read in its own Charset,
// as GDAL reads them, not in the first file's ("ElektrovÃ¤gen").
TEST_F(TableDeclarationTest, TwoMifsInOtherCharsetsGiveGdalsNames) {
  const std::string latin = SwedishMif("latin", "CP1252", "WindowsLatin1", "L");
  const std::string utf8 = SwedishMif("utf8", "UTF-8", "UTF-8", "U");
  ASSERT_NE(ReadBytes(fs::path(utf8).replace_extension("mid")).find("Elektrov\u00e4gen"), std::string::npos);
  ASSERT_NE(ReadBytes(fs::path(latin).replace_extension("mid")).find("Elektrov\xe4gen"), std::string::npos);
  int n = 0;
  for (const std::vector<std::string>& files : {std::vector<std::string>{latin, utf8}, {utf8, latin}}) {
    SCOPED_TRACE(files.front());
    const std::string out = (dir / ("out" + std::to_string(n++))).string() + "/";
    GoWithNamesIdsAndClass(files, out);
    ASSERT_EQ(Errors(), std::vector<Msg>{});
    const TLinks links = Links(out);
    const std::vector<std::string> names = GdalValues(files, "name");
    ASSERT_EQ(names.size(), 8u);
    EXPECT_EQ(names[0], "Elektrov\u00e4gen");
    EXPECT_EQ(names[4], names[0]);
    EXPECT_EQ(links.Names, names);
    EXPECT_EQ(links.Ids, GdalValues(files, "code"));
    EXPECT_EQ(links.Attributes, (std::vector<int32_t>{3, 4, 5, 6, 3, 4, 5, 6}));
  }
  // A code page chosen on the tab still stands for every table: 1252 reads
  // the UTF-8 file's names as Latin-1 letters, as asked.
  form->ImportCodePageList->setCurrentIndex(26);
  const std::string out = (dir / "chosen").string() + "/";
  GoWithNamesIdsAndClass({latin, utf8}, out);
  ASSERT_EQ(Errors(), std::vector<Msg>{});
  EXPECT_EQ(Links(out).Names[4], "Elektrov\u00c3\u00a4gen");
}

// A later MIF whose header says Delimiter ";" is split there: its names,
// ids and attributes are GDAL's, not empty and 0. One whose chosen column
// stands elsewhere is refused, naming it, before anything is written.
TEST_F(TableDeclarationTest, ALaterMifIsReadAtItsOwnDelimiter) {
  const std::string first = SwedishMif("first", "CP1252", "WindowsLatin1", "A");
  const std::string semi = SwedishMif("semi", "CP1252", "WindowsLatin1", "B");
  for (const char* ext : {"mif", "mid"}) {
    const std::string file = fs::path(semi).replace_extension(ext).string();
    std::string text = ReadBytes(file);
    if (std::string(ext) == "mif") {
      text.replace(text.find("Delimiter \",\""), 13, "Delimiter \";\"");
    } else {
      ASSERT_EQ(text.find(';'), std::string::npos);
      std::replace(text.begin(), text.end(), ',', ';');
    }
    WriteBytes(file, text);
  }
  const std::string out = (dir / "out").string() + "/";
  GoWithNamesIdsAndClass({first, semi}, out);
  ASSERT_EQ(Errors(), std::vector<Msg>{});
  const TLinks links = Links(out);
  EXPECT_EQ(links.Names, GdalValues({first, semi}, "name"));
  EXPECT_EQ(links.Ids, (std::vector<std::string>{"A1", "A2", "A3", "A4", "B1", "B2", "B3", "B4"}));
  EXPECT_EQ(links.Attributes, (std::vector<int32_t>{3, 4, 5, 6, 3, 4, 5, 6}));
}

// "Z-level from" chosen without "Z-level to" imported no z-levels and said
// nothing: roads joined across every bridge. Go now stops before anything
// is written, naming the empty list.
TEST_F(ImportGoTest, OneZLevelListAloneStopsGoBeforeWriting) {
  const std::string shp = MakeInput("shp", "-lco ENCODING=UTF-8", GeoJson());
  AddFiles({shp});
  const std::string out = (dir / "out").string() + "/";
  SelectOutput(out);
  Scan();
  Choose(flZFrom, "Z_FROM");
  Choose(flAttribute, "ATTR");
  dialogs.Messages.clear();
  Go();
  EXPECT_EQ(Errors(), (std::vector<Msg>{{"error", "Z-levels need both lists: \"Z-level from\" is Z_FROM, \"Z-level to\" "
                                                  "is empty. Choose its field too, or set \"Z-level from\" back to "
                                                  "\"<pick a field>\" to import no z-levels."}}));
  EXPECT_TRUE(FolderFiles(out).empty());
  EXPECT_EQ(form->NetworkList().Count(), 0);
  EXPECT_EQ(form->lbImportResult->text().toStdString(), "");
}

// Numeric ids beyond 32 bits were clamped to 2147483647 (a lookup of
// 7000000001 found nothing), and several stopped Go as "not unique" after
// the network was written. They get the 64-bit index now; ids that really
// repeat are named before anything is written. Text ids of a later table
// wider than the first's are kept whole.
TEST_F(TableDeclarationTest, IdsKeepTheirValuesAndRepeatsAreNamedBeforeWriting) {
  auto shapefile = [&](const std::string& Folder, const std::vector<std::string>& Props) {
    return MakeInput("shp", "-lco ENCODING=UTF-8 -lco RESIZE=YES", SquareJson(Props), Folder);
  };
  const std::string big = shapefile("big", {R"("id":7000000001,"code":"A0000001")", R"("id":-6000000002,"code":"A0000002")",
                                             R"("id":12,"code":"A0000003")", R"("id":7000000002,"code":"A0000004")"});
  const std::string wide = shapefile("wide", {R"("id":1,"code":"B0000001-EAST")", R"("id":2,"code":"B0000001-WEST")",
                                              R"("id":3,"code":"B0000002-EAST")", R"("id":4,"code":"B0000002-WEST")"});
  const std::string again = shapefile("again", {R"("id":5,"code":"C1")", R"("id":7000000001,"code":"C2")",
                                                R"("id":6,"code":"C3")", R"("id":8,"code":"A0000003")"});
  struct Case {
    std::vector<std::string> files;
    const char* list;  // the id's list: flExternalIDint or flExternalIDstring
    TFieldListId id;
    std::vector<std::string> ids;  // every link's id; empty when Go stops
    std::string error;
  };
  const Case cases[] = {
      {{big}, "ID", flExternalIDint, {"7000000001", "-6000000002", "12", "7000000002"}, ""},
      {{big, wide},
       "CODE",
       flExternalIDstring,
       {"A0000001", "A0000002", "A0000003", "A0000004", "B0000001-EAST", "B0000001-WEST", "B0000002-EAST",
        "B0000002-WEST"},
       ""},
      {{big, again}, "ID", flExternalIDint, {}, "External ID is not unique: 7000000001 is the id of link 1 and of link 6"},
      {{big, again}, "CODE", flExternalIDstring, {},
       "External ID is not unique: \"A0000003\" is the id of link 3 and of link 8"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.back() + " " + c.list);
    const std::string out = (dir / ("out" + std::to_string(n++))).string() + "/";
    // An old network there stays whole when Go stops.
    fs::create_directories(out);
    if (!c.error.empty()) WriteBytes(out + "kovra_config.ini", "[kovra]\r\n");
    form->ImportFileListBox->clear();
    AddFiles(c.files);
    SelectOutput(out);
    Scan();
    Choose(c.id, c.list);
    dialogs.Messages.clear();
    dialogs.Answers = {true};
    Go();
    if (!c.error.empty()) {
      EXPECT_EQ(Errors(), (std::vector<Msg>{{"error", c.error}}));
      EXPECT_EQ(FolderFiles(out), std::set<std::string>{"kovra_config.ini"});
      EXPECT_EQ(ReadBytes(out + "kovra_config.ini"), "[kovra]\r\n");
      continue;
    }
    ASSERT_EQ(Errors(), std::vector<Msg>{});
    kovra::TNetwork net;
    net.SetDirectory(out);
    net.Open(false, false, false, 1);
    ASSERT_EQ(net.LinkCount(), int32_t(c.ids.size()));
    for (int32_t l = 1; l <= net.LinkCount(); ++l) {
      EXPECT_EQ(net.Link2ExternalID(l), c.ids[size_t(l - 1)]);
      EXPECT_EQ(net.ExternalID2Link(c.ids[size_t(l - 1)]), l);
    }
    if (c.id == flExternalIDint) EXPECT_EQ(net.ExternalID2Link("2147483647"), 0) << "no clamped id";
  }
}
