// The program as a user meets it, on the sample road network of
// scripts/sample.sh, under a German regional format: the real main window
// driven by clicks and keys (only the dialogs answer by themselves) imports
// the roads with their attribute, limit, name and id columns, opens the new
// network with the options a user picks, checks its statistics against
// python3 counts over the input's bytes, runs every topology check, closes
// and exits; the settings file then holds the row, and a second start shows
// it. A picture of each stage goes to $KOVRA_SCREENSHOT_DIR.
#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

#include "app/qt/studio_qtports.h"
#include "app_fixture.h"
#include "support/gdal_readback.h"
#include "topology_fixture.h"

using namespace studio;
using namespace studio::testsupport;
using kovra::testsupport::RunCommand;
namespace fs = std::filesystem;

namespace {

// What statistics_oracle.py says the report must show.
struct TExpectedReport {
  std::vector<std::string> Lines;
  std::map<int, int64_t> Classes;  // road class -> valid links
  std::map<int, int64_t> Limit1;   // value 1..255 -> valid links
  int64_t Invalid = -1;            // links the import rejects
};

TExpectedReport ReadOracle(const std::string& Text) {
  TExpectedReport out;
  std::istringstream in(Text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    int key = 0;
    int64_t count = 0;
    if (kind == "line")
      out.Lines.push_back(line.substr(5));
    else if (kind == "class" && words >> key >> count)
      out.Classes[key] = count;
    else if (kind == "limit1" && words >> key >> count)
      out.Limit1[key] = count;
    else if (kind == "invalid")
      words >> out.Invalid;
  }
  return out;
}

// The counts of the report's blocks: "c: N links, ..." under "Road Classes"
// and "Value v: N links" under "Limit 1:", up to the block's empty line.
void ReadReportBlocks(const QStringList& Lines, std::map<int, int64_t>& Classes, std::map<int, int64_t>& Limit1) {
  enum { none, classes, limit1 } block = none;
  for (const QString& line : Lines) {
    if (line == "Road Classes") {
      block = classes;
    } else if (line == "Limit 1:") {
      block = limit1;
    } else if (line.isEmpty()) {
      block = none;
    } else if (block == classes) {
      const QStringList w = line.split(' ');
      if (w.size() >= 3) Classes[w[0].chopped(1).toInt()] = w[1].toLongLong();
    } else if (block == limit1) {
      const QStringList w = line.split(' ');
      if (w.size() >= 4) Limit1[w[1].chopped(1).toInt()] = w[2].toLongLong();
    }
  }
}

class SampleWalk : public StudioTest {
protected:
  void SetUp() override {
    StudioTest::SetUp();
    // The number format of the user's locale, as the program's start takes it.
    InitLocale();
    const char* sample = std::getenv("KOVRA_SAMPLE_DIR");
    const char* shots = std::getenv("KOVRA_SCREENSHOT_DIR");
    ASSERT_TRUE(sample && shots) << "run through the ctest entry app_sample_walk";
    FShots = shots;
    fs::create_directories(FShots);
    FSampleRoads = std::string(sample) + "/shp/roads.shp";
    if (!fs::is_regular_file(FSampleRoads)) {
      const char* require = std::getenv("KOVRA_REQUIRE_SAMPLE");
      if (require && std::string(require) == "1")
        FAIL() << "no sample at " << FSampleRoads << "; scripts/sample.sh makes it";
      GTEST_SKIP() << "no sample at " << FSampleRoads << "; scripts/sample.sh makes it";
    }
  }
  void TearDown() override {
    form.reset();
    StudioTest::TearDown();
  }

  void ClickTab(QWidget* Tab) {
    QTabBar* bar = form->PageControl1->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(form->PageControl1->indexOf(Tab)).center());
    ASSERT_EQ(form->PageControl1->currentWidget(), Tab);
  }
  // A field chosen as a user does: typing the start of its name into the list.
  static void TypeField(QComboBox* List, const QString& Keys, const QString& Name) {
    List->setFocus();
    QTest::keyClicks(List, Keys);
    EXPECT_EQ(List->currentText().toUpper(), Name) << List->objectName().toStdString();
  }
  static void ClickBox(QAbstractButton* Box) { QTest::mouseClick(Box, Qt::LeftButton, {}, QPoint(4, Box->height() / 2)); }
  static void TypeOver(QLineEdit* Edit, const QString& Keys) {
    Edit->setFocus();
    QTest::keyClick(Edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(Edit, Keys);
    EXPECT_EQ(Edit->text(), Keys) << Edit->objectName().toStdString();
  }
  std::vector<FakeDialogs::TMessage> Complaints() const {
    std::vector<FakeDialogs::TMessage> out;
    for (const auto& m : dialogs.Messages)
      if (m.Kind == "error" || m.Kind == "information" || m.Kind == "question") out.push_back(m);
    return out;
  }
  // A picture of the window at Tab, differing from the same tab at start.
  QImage Shoot(QWidget* Tab, const std::string& Name) {
    const QImage shot = SaveScreenshot(*form, FShots, Name);
    EXPECT_GT(DifferingPixels(shot, FEmpty.at(size_t(form->PageControl1->indexOf(Tab)))), 1000)
        << Name << " looks as on a first start";
    return shot;
  }

  std::string FShots, FSampleRoads;
  std::unique_ptr<TForm1> form;
  std::vector<QImage> FEmpty;
};

const char* const cStepTexts[] = {"Exporting links",     "Exporting nodes",    "Exporting turns",
                                  "Objects check",       "Short links",        "Loop links",
                                  "Parallel links",      "Non-Connected Nodes", "Non-Connected Links",
                                  "Overpasses",          "Subnets",            "Subnets - extended",
                                  "Cul-de-sac - Uturn"};
// The layer each step writes, in the order above.
const char* const cStepLayers[] = {"Links",         "Nodes",             "Turns",
                                   "ObjectCheck",   "ShortLinks",        "LoopLinks",
                                   "ParallelLinks", "NonConnectedNodes", "NonConnectedLinks",
                                   "OverPasses",    "SubNet",            "SubNetEx",
                                   "CulDeSacUturn"};

}  // namespace

TEST_F(SampleWalk, ImportOpenCheckCloseAndExit) {
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(AppState().Regional.decimal, ",") << "run under LC_ALL=de_DE.UTF-8";
  ASSERT_EQ(AppState().Regional.group, ".");

  // The input: the sample's roads with the attribute word and limit 1 made
  // by the SQL of scripts/sample.sh.
  const fs::path in = dir / "input", net = dir / "net", checks = dir / "checks";
  for (const fs::path& p : {in, net, checks}) fs::create_directories(p);
  const std::string roads = (in / "roads.shp").string();
  std::string out;
  ASSERT_EQ(RunCommand("ogr2ogr -q -f 'ESRI Shapefile' -nlt LINESTRING -lco ENCODING=UTF-8 -dialect SQLite -sql @" +
                           std::string(KOVRA_PROJECT_DIR) + "/scripts/sample_attr.sql '" + roads + "' '" +
                           FSampleRoads + "'",
                       &out),
            0)
      << out;
  ASSERT_EQ(RunCommand("python3 " KOVRA_TEST_SCRIPTS_DIR "/statistics_oracle.py '" + roads + "' ATTR LIMIT1", &out), 0)
      << out;
  const TExpectedReport expected = ReadOracle(out);
  ASSERT_EQ(expected.Lines.size(), 5u) << out;
  ASSERT_GE(expected.Invalid, 0) << out;

  form = NewForm();
  for (QWidget* tab : {form->TabImport, form->TabNetworks, form->TabStatistics, form->TabTopology}) {
    form->PageControl1->setCurrentWidget(tab);
    QCoreApplication::processEvents();
    FEmpty.push_back(form->grab().toImage());
  }
  form->PageControl1->setCurrentWidget(form->TabNetworks);

  // --- Import: Add Files, Scan Files, the fields, the folder, Go ---
  ClickTab(form->TabImport);
  dialogs.Files.push_back(roads);
  QTest::mouseClick(form->ImportAddFilesButton, Qt::LeftButton);
  ASSERT_EQ(form->ImportFiles(), std::vector<std::string>{roads});
  QTest::mouseClick(form->ImportScanFileButton, Qt::LeftButton);
  ASSERT_TRUE(Complaints().empty()) << Complaints().front().Text;
  auto list = [this](TFieldListId id) { return form->ImportFieldLists[size_t(id)]; };
  TypeField(list(TFieldListId::flAttribute), "attr", "ATTR");
  TypeField(list(TFieldListId::flRoadname1), "name", "NAME");
  TypeField(list(TFieldListId::flLimit1), "limit1", "LIMIT1");
  TypeField(list(TFieldListId::flExternalIDstring), "link_id", "LINK_ID");
  dialogs.Files.push_back(net.string());
  QTest::mouseClick(form->sbImportOutputSelect, Qt::LeftButton);
  ASSERT_EQ(form->lbImportOutput->text().toStdString(), net.string() + "/");
  QTest::mouseClick(form->GoButton, Qt::LeftButton);
  ASSERT_TRUE(Complaints().empty()) << Complaints().front().Text;
  for (const char* f : {"kovra_config.ini", "network_report.txt", "attribute.bin", "limit1.bin", "index1.bin"})
    EXPECT_TRUE(fs::is_regular_file(net / f)) << f;
  ASSERT_EQ(form->NetworkList().Count(), 1);
  Shoot(form->TabImport, "walk-import");

  // --- Manage Networks: the new row, its options ---
  ClickTab(form->TabNetworks);
  const QRect row0 = form->DBGrid1->visualRect(form->DBGrid1->model()->index(0, 1));
  QTest::mouseClick(form->DBGrid1->viewport(), Qt::LeftButton, {}, row0.center());
  EXPECT_EQ(form->NetworkList().Current()->Path, net.string() + "/");
  ClickBox(form->rgLimit1->button(1));
  TypeOver(form->edRoadname, "1");
  ClickBox(form->rgExternalID->button(2));
  Shoot(form->TabNetworks, "walk-networks");

  // --- Open: the statistics report against python3 ---
  QTest::mouseClick(form->OpenNetwork, Qt::LeftButton);
  ASSERT_TRUE(Complaints().empty()) << Complaints().front().Text;
  ASSERT_TRUE(AppState().CurrentNetwork);
  const NetworkRow& opened = *form->NetworkList().Current();
  EXPECT_EQ(opened.Limit1, 1);
  EXPECT_EQ(opened.Roadname, 1);
  EXPECT_EQ(opened.ExternalID, 2);
  ClickTab(form->TabStatistics);
  const QStringList report = form->StatisticsMemo->toPlainText().split('\n');
  for (const std::string& line : expected.Lines)
    EXPECT_TRUE(report.contains(QString::fromStdString(line))) << "no line \"" << line << "\" in\n"
                                                               << form->StatisticsMemo->toPlainText().toStdString();
  std::map<int, int64_t> classes, limit1;
  ReadReportBlocks(report, classes, limit1);
  EXPECT_EQ(classes, expected.Classes);
  EXPECT_EQ(limit1, expected.Limit1);
  const QImage statistics = Shoot(form->TabStatistics, "walk-statistics");
  const QRect memo(form->StatisticsMemo->mapTo(form.get(), QPoint(0, 0)), form->StatisticsMemo->size());
  EXPECT_GT(DarkPixels(statistics, memo) -
                DarkPixels(FEmpty.at(size_t(form->PageControl1->indexOf(form->TabStatistics))), memo),
            2000)
      << "the report's text is not drawn";

  // --- Topology Checks: every option, the gaps typed with the regional mark ---
  ClickTab(form->TabTopology);
  for (QCheckBox* box : {form->cbExportLinks, form->cbExportNodes, form->cbExportTurns, form->cbObjectCheck,
                         form->cbShortLinks, form->cbLoopLinks, form->cbParallelLinks, form->cbNonConnectedN,
                         form->cbNonConnectedL, form->cbOverpasses, form->cbSubnet, form->cbSubnetEx,
                         form->cbCulDeSacCurb})
    if (!box->isChecked()) ClickBox(box);
  for (QLineEdit* ed : {form->edShortLink, form->edNonConnectedN, form->edNonConnectedL}) TypeOver(ed, "2,5");
  dialogs.Files.push_back(checks.string());
  QTest::mouseClick(form->sbTopoOutputSelect, Qt::LeftButton);
  QTest::mouseClick(form->bTopologyGo, Qt::LeftButton);
  ASSERT_TRUE(Complaints().empty()) << Complaints().front().Text;
  const std::string steps = form->TopologyMemo->toPlainText().toStdString();
  // Closed lines are rejected, so the network has no loop links: none
  // found without a run, and the subnet steps run. Each step's count is its
  // layer's as ogrinfo reads it ("none found" for an empty or absent one).
  const auto layers = OgrSummaries(checks.string());
  std::string want;
  for (size_t i = 0; i < std::size(cStepTexts); ++i) {
    const auto layer = layers.find(cStepLayers[i]);
    const int64_t count = i == 5 || layer == layers.end() ? 0 : layer->second.FeatureCount;
    want += std::string(cStepTexts[i]) + ": " +
            (count == 0 ? std::string("none found") : std::to_string(count) + (i < 3 ? " written" : " found")) + "\n";
  }
  EXPECT_EQ(steps, want + "Done");
  // Every file written opens with ogrinfo; Links holds the valid links.
  ASSERT_TRUE(layers.count("Links")) << steps;
  EXPECT_EQ(layers.at("Links").FeatureCount, AppState().CurrentNetwork->LinkCount() - expected.Invalid);
  for (const std::string& f : FilesIn(checks)) {
    if (f.size() > 4 && f.substr(f.size() - 4) == ".shp") {
      EXPECT_TRUE(layers.count(f.substr(0, f.size() - 4))) << f << " does not open";
    }
  }
  for (const char* always : {"Nodes", "ShortLinks", "OverPasses"}) EXPECT_TRUE(layers.count(always)) << always;
  Shoot(form->TabTopology, "walk-topology");

  // --- Close, Exit ---
  ClickTab(form->TabNetworks);
  QTest::mouseClick(form->CloseNetwork, Qt::LeftButton);
  EXPECT_FALSE(AppState().CurrentNetwork);
  form->Exit1->trigger();
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(Complaints().empty()) << Complaints().front().Text;

  // python3's configparser reads the row and the thresholds as typed.
  const std::string ini = DumpIni(SettingsFile());
  const std::string section = ini.substr(ini.find("[Network_1]"));
  for (const std::string& key : std::vector<std::string>{"ID=1\n", "Attributes=1\n", "ExternalID=2\n", "Limit1=1\n", "Roadname=1\n",
                                "SpatialIndex=1\n", "Path=" + net.string() + "/\n"})
    EXPECT_NE(section.find(key), std::string::npos) << key << " not in\n" << ini;
  EXPECT_NE(ini.find("NonConnectedLinksValue=2,5\n"), std::string::npos) << ini;

  // A second start on the same data folder shows the row as it was left.
  form.reset();
  form = NewForm();
  ASSERT_EQ(form->NetworkList().Count(), 1);
  EXPECT_EQ(form->DBGrid1->model()->index(0, 1).data().toString().toStdString(), net.string() + "/");
  EXPECT_EQ(form->rgLimit1->checkedId(), 1);
  EXPECT_EQ(form->rgExternalID->checkedId(), 2);
  EXPECT_EQ(form->edRoadname->text(), "1");
  EXPECT_EQ(form->edShortLink->text(), "2,5");

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  RecordProperty("seconds", std::to_string(seconds));
  std::printf("the walk took %.1f s\n", seconds);
}
