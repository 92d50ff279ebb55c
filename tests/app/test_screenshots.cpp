// Pictures of the window as a user sees it, one per tab and the about
// window, into $KOVRA_SCREENSHOT_DIR (build/screenshots). Each is checked by
// ImageMagick's identify: the widget's size, and more than one colour (a
// window that drew nothing is one colour); each tab differs from the same tab
// of a window started without settings, and the report shows dark text.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <cstdlib>

#include "app/qt/studio_about.h"
#include "app_fixture.h"
#include "network/support/network_writer.h"
#include "support/gdal_readback.h"
#include "topology_fixture.h"

using namespace studio;
using namespace studio::testsupport;

namespace {

class AppScreenshots : public StudioTest {
protected:
  void SetUp() override {
    StudioTest::SetUp();
    const char* folder = std::getenv("KOVRA_SCREENSHOT_DIR");
    ASSERT_NE(folder, nullptr) << "run through the ctest entry app_screenshots";
    FFolder = folder;
    std::filesystem::create_directories(FFolder);
    // Each tab as a first start shows it, before the settings exist.
    {
      const auto empty = NewForm();
      empty->resize(818, 635);
      for (QWidget* tab : {empty->TabImport, empty->TabNetworks, empty->TabStatistics, empty->TabTopology}) {
        empty->PageControl1->setCurrentWidget(tab);
        QCoreApplication::processEvents();
        FEmpty.push_back(empty->grab().toImage());
      }
    }
    // Two networks; the second, current after the start's first, has every
    // kind of option set.
    WriteSettings("[main]\r\noutputformat=3\r\nunit=0\r\n[topology]\r\nTurns=1\r\nShortLinksValue=2.5\r\n"
                  "[Network_1]\r\nID=1\r\nPath=/data/networks/london/\r\nAttributes=1\r\nSpatialIndex=1\r\n"
                  "[Network_2]\r\nID=4\r\nPath=/data/networks/south-east/\r\nAttributes=1\r\nCoord3cache=1\r\n"
                  "Encryption=73421\r\nExternalID=2\r\nLimit1=1\r\nLimit3=2\r\nRoadname=1\r\nSpatialIndex=1\r\n" +
                  Speeds() + "Turn=/data/networks/south-east/turns.txt\r\n");
    FForm = NewForm();
    // The size designed for, whatever the screen of the test.
    FForm->resize(818, 635);
    // The second row, as a user picks it.
    FForm->DBGrid1->selectRow(1);
    ScanImportFiles();
  }
  void TearDown() override {
    FForm.reset();
    StudioTest::TearDown();
  }

  QImage Shoot(QWidget& Widget, const std::string& Name) { return SaveScreenshot(Widget, FFolder, Name); }
  QImage ShootTab(QWidget* Tab, const std::string& Name) {
    FForm->PageControl1->setCurrentWidget(Tab);
    const QImage shot = Shoot(*FForm, Name);
    EXPECT_GT(DifferingPixels(shot, FEmpty.at(size_t(FForm->PageControl1->indexOf(Tab)))), 1000)
        << Name << " looks as on a first start";
    return shot;
  }

  // The import tab with a scanned file set: two MIF files of a county's
  // roads, the usual fields chosen, WGS84.
  void ScanImportFiles() {
    const std::string header =
        "Version 300\nCharset \"WindowsLatin1\"\nDelimiter \",\"\nCoordSys Earth Projection 1, 104\nColumns 8\n"
        "  Link_Id Integer\n  Z_From Smallint\n  Z_To Smallint\n  Road_Class Smallint\n  Name Char(60)\n"
        "  Ref Char(10)\n  Max_Height Decimal(4,1)\n  Survey Date\nData\n";
    for (const char* f : {"roads_north.mif", "roads_south.mif"}) dialogs.Files.push_back(Make(f, header));
    FForm->ImportAddFilesButtonClick();
    FForm->ImportScanFileButtonClick();
    auto choose = [this](TFieldListId id, const char* name) {
      QComboBox* list = FForm->ImportFieldLists[size_t(id)];
      list->setCurrentIndex(list->findText(name));
    };
    choose(TFieldListId::flZFrom, "Z_FROM");
    choose(TFieldListId::flZTo, "Z_TO");
    choose(TFieldListId::flAttribute, "ROAD_CLASS");
    choose(TFieldListId::flRoadname1, "NAME");
    choose(TFieldListId::flRoadname2, "REF");
    choose(TFieldListId::flLimit1, "MAX_HEIGHT");
    choose(TFieldListId::flExternalIDint, "LINK_ID");
    FForm->edImportCoordSys->setText(PresetWGS84().CoordSys);
    FForm->edImportEPSG->setText(QString::number(PresetWGS84().EPSG));
    dialogs.Messages.clear();
  }

  // Speeds by road class as a network of motorways down to tracks might have.
  static std::string Speeds() {
    std::string out;
    for (int c = 0; c < 32; ++c)
      out += "Speed" + std::to_string(c) + "=" + std::to_string(c < 8 ? 110 - 10 * c : c < 16 ? 50 : 30) + "\r\n";
    return out;
  }

  std::string FFolder;
  std::unique_ptr<TForm1> FForm;
  // The tabs, in tab order, of a window started without settings.
  std::vector<QImage> FEmpty;
};

}  // namespace

TEST_F(AppScreenshots, Networks) { ShootTab(FForm->TabNetworks, "networks"); }
TEST_F(AppScreenshots, Import) { ShootTab(FForm->TabImport, "import"); }
// The report of a network opened from the list: a grid in degrees with
// attribute words and a limit.
TEST_F(AppScreenshots, Statistics) {
  kovra::testsupport::TTestNetworkWriter w;
  w.Unit = kovra::cuDeg;
  w.Epsg = 4326;
  w.AddGrid({12, 12, 0.01, 3, 0.2});
  std::vector<uint8_t> limit(size_t(w.LinkCount()));
  for (int32_t l = 1; l <= w.LinkCount(); ++l) {
    w.SetAttribute(l, uint16_t((l % 7) | (l % 3) << 5 | (l % 11 == 0 ? 512 : 0)));
    limit[size_t(l - 1)] = uint8_t(l % 5 == 0 ? 35 : l % 5 == 1 ? 75 : 0);
  }
  w.SetLimit(1, limit);
  const std::filesystem::path net = dir / "grid";
  std::filesystem::create_directories(net);
  w.Write(net.string());
  NetworkRow row = DefaultNetworkRow();
  row.Path = net.string() + "/";
  row.Limit1 = 1;
  FForm->NetworkList().Append(row, AppState().Regional);
  FForm->NetworksChanged();
  FForm->OpenNetwork->click();
  ASSERT_TRUE(AppState().CurrentNetwork) << (dialogs.Messages.empty() ? "" : dialogs.Messages.back().Text);
  ASSERT_TRUE(FForm->StatisticsMemo->toPlainText().contains("Links: 264"));
  const QImage shot = ShootTab(FForm->TabStatistics, "statistics");
  // The report's text drawn (a missing font draws nothing).
  const QRect memo(FForm->StatisticsMemo->mapTo(FForm.get(), QPoint(0, 0)), FForm->StatisticsMemo->size());
  EXPECT_GT(DarkPixels(shot, memo) - DarkPixels(FEmpty.at(size_t(FForm->PageControl1->indexOf(FForm->TabStatistics))), memo), 2000);
}
// The step list of a run on a network with a finding of every kind.
TEST_F(AppScreenshots, Topology) {
  // The run's layers are KML, which holds longitude and latitude: the network lies on a map.
  TCheckNetworkOptions o;
  o.CoordSys = "CoordSys Earth Projection 8, 104, \"m\", 15, 0, 0.9996, 500000, 0 Bounds (-10000, -10000) (10000, 10000)";
  const TCheckNetwork net = WriteCheckNetwork(dir / "checks", o);
  FForm->NetworkList().Append(CheckNetworkRow(net), AppState().Regional);
  FForm->NetworksChanged();
  FForm->OpenNetwork->click();
  ASSERT_TRUE(AppState().CurrentNetwork) << (dialogs.Messages.empty() ? "" : dialogs.Messages.back().Text);
  FForm->cbCulDeSacCurb->setChecked(true);
  FForm->bTopologyGo->click();
  ASSERT_TRUE(dialogs.Messages.empty()) << dialogs.Messages.front().Text;
  ASSERT_TRUE(FForm->TopologyMemo->toPlainText().endsWith("Cul-de-sac - Uturn: 1 found\nDone"))
      << FForm->TopologyMemo->toPlainText().toStdString();
  ShootTab(FForm->TabTopology, "topology");
}

// The window on an 800 x 600 screen: each tab whole, nothing cut off.
TEST_F(AppScreenshots, SmallScreen) {
  FForm->resize(800, 600);
  const std::pair<QWidget*, const char*> tabs[] = {{FForm->TabImport, "import_800x600"},
                                                   {FForm->TabNetworks, "networks_800x600"},
                                                   {FForm->TabTopology, "topology_800x600"}};
  for (const auto& [tab, name] : tabs) {
    FForm->PageControl1->setCurrentWidget(tab);
    QCoreApplication::processEvents();
    const QImage shot = Shoot(*FForm, name);
    EXPECT_EQ(shot.size(), QSize(800, 600)) << name;
  }
}

TEST_F(AppScreenshots, About) {
  TAboutForm& about = FForm->AboutForm();
  QTimer::singleShot(0, [&] {
    Shoot(about, "about");
    about.close();
  });
  about.exec();
}
