// The Topology Checks tab as a user drives it with clicks and keys: the
// threshold boxes, the output folder, "Go !" and its step list, the message
// of a failed run, and a run that no close or "Close" can interrupt.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <QProgressBar>
#include <chrono>
#include <map>
#include <sstream>

#include "app/qt/studio_busy.h"
#include "app_fixture.h"
#include "giswriter/kovra_giswriter.h"
#include "support/gdal_readback.h"
#include "topology_fixture.h"

using namespace studio;
using namespace studio::testsupport;
namespace fs = std::filesystem;

namespace {

class TopologyWindow : public StudioTest {
protected:
  void TearDown() override {
    form.reset();
    StudioTest::TearDown();
  }
  // The window with the check network in its list, opened.
  void OpenCheckNetwork(const TCheckNetworkOptions& Options = {}) {
    network = WriteCheckNetwork(dir / "net", Options);
    form = NewForm();
    form->NetworkList().Append(CheckNetworkRow(network), AppState().Regional);
    form->NetworksChanged();
    QTest::mouseClick(form->OpenNetwork, Qt::LeftButton);
    ASSERT_TRUE(AppState().CurrentNetwork) << (dialogs.Messages.empty() ? "" : dialogs.Messages.back().Text);
    form->PageControl1->setCurrentWidget(form->TabTopology);
  }
  std::vector<QCheckBox*> Boxes() const {
    return {form->cbExportLinks,   form->cbExportNodes,   form->cbExportTurns,   form->cbObjectCheck,
            form->cbShortLinks,    form->cbLoopLinks,     form->cbParallelLinks, form->cbNonConnectedN,
            form->cbNonConnectedL, form->cbOverpasses,    form->cbSubnet,        form->cbSubnetEx,
            form->cbCulDeSacCurb};
  }
  void TickAll() {
    for (QCheckBox* box : Boxes())
      if (!box->isChecked()) QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(4, box->height() / 2));
  }
  static void Type(QLineEdit* Edit, const QString& Keys) {
    Edit->clear();
    QTest::keyClicks(Edit, Keys);
  }
  std::string Memo() const { return form->TopologyMemo->toPlainText().toStdString(); }

  TCheckNetwork network;
  std::unique_ptr<TForm1> form;
};

// Every option with gaps of 2.5 m, each step with its count.
std::string EveryListOfNodes(int32_t Nodes) {
  return "Exporting links: 30 written\nExporting nodes: " + std::to_string(Nodes) +
         " written\nExporting turns: 1 written\nObjects check: 1 found\nShort links: 3 found\n"
         "Loop links: none found\nParallel links: 2 found\nNon-Connected Nodes: none found\n"
         "Non-Connected Links: none found\nOverpasses: 2 found\nSubnets: 6 found\nSubnets - extended: 1 found\n"
         "Cul-de-sac - Uturn: 1 found\nDone";
}

}  // namespace

// The boxes take digits and one decimal mark, '.' or the regional one.
TEST_F(TopologyWindow, ThresholdBoxesTakeDigitsAndADecimalMark) {
  struct Case {
    NumberFormat fmt;
    QString keys;
    std::string shown;
  };
  const Case cases[] = {
      {{",", "."}, "a-2,5.x", "2,5"},
      {{",", "."}, "4.5", "4.5"},
      {{".", ","}, "2,5", "25"},
      {{".", ","}, "1e 7.25", "17.25"},
      {{".", ","}, "3..5", "3.5"},
  };
  for (const Case& c : cases) {
    AppState().Regional = c.fmt;
    form = NewForm();
    for (QLineEdit* ed : {form->edShortLink, form->edNonConnectedN, form->edNonConnectedL}) {
      Type(ed, c.keys);
      EXPECT_EQ(ed->text().toStdString(), c.shown) << ed->objectName().toStdString();
    }
    form.reset();
  }
}

// Every option with the gaps typed "2,5" in a ',' format: the step list,
// the layers in the network's folder or the one chosen with the button.
TEST_F(TopologyWindow, GoRunsEveryTickedCheckIntoTheOutputFolder) {
  AppState().Regional = NumberFormat{",", "."};
  form = NewForm();
  EXPECT_FALSE(form->bTopologyGo->isEnabled());
  EXPECT_EQ(form->lbTopoOutput->text().toStdString(), "< not set >");
  form.reset();

  OpenCheckNetwork();
  EXPECT_TRUE(form->bTopologyGo->isEnabled());
  EXPECT_EQ(form->lbTopoOutput->text().toStdString(), network.Path);
  TickAll();
  for (QLineEdit* ed : {form->edShortLink, form->edNonConnectedN, form->edNonConnectedL}) Type(ed, "2,5");

  // The output folder from the button.
  const fs::path out = dir / "checks";
  fs::create_directories(out);
  dialogs.Files.push_back(out.string());
  QTest::mouseClick(form->sbTopoOutputSelect, Qt::LeftButton);
  EXPECT_EQ(form->lbTopoOutput->text().toStdString(), out.string() + "/");

  QTest::mouseClick(form->bTopologyGo, Qt::LeftButton);
  EXPECT_EQ(dialogs.Messages, (std::vector<FakeDialogs::TMessage>{{"folder", "Select output folder"}}));
  EXPECT_EQ(Memo(), EveryListOfNodes(AppState().CurrentNetwork->NodeCount()));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // A gap of 2.5 m finds neither pair of dead ends; 2.5 m takes all three
  // short links.
  // (The settings' default format, shapefiles.)
  EXPECT_FALSE(fs::exists(out / "NonConnectedNodes.shp"));
  const auto layers = OgrSummaries(out.string());
  EXPECT_EQ(layers.at("ShortLinks").FeatureCount, 3);
  EXPECT_EQ(layers.at("SubNet").FeatureCount, 6);
  EXPECT_FALSE(AppState().CurrentNetwork->OnProgress());

  // A second run starts a new list; "Close" keeps the chosen folder, the
  // next "Open" puts the network's back.
  for (QCheckBox* box : Boxes()) box->setChecked(box == form->cbOverpasses);
  QTest::mouseClick(form->bTopologyGo, Qt::LeftButton);
  EXPECT_EQ(Memo(), "Overpasses: 2 found\nDone");
  QTest::mouseClick(form->CloseNetwork, Qt::LeftButton);
  EXPECT_FALSE(form->bTopologyGo->isEnabled());
  EXPECT_EQ(form->lbTopoOutput->text().toStdString(), out.string() + "/");
  QTest::mouseClick(form->OpenNetwork, Qt::LeftButton);
  EXPECT_EQ(form->lbTopoOutput->text().toStdString(), network.Path);
}

// A box with no number: the run is refused before any layer is written
// (the layers of an earlier run stay as they were), the list and the
// message name the box and the text; the network stays open and "Go !"
// runs again.
TEST_F(TopologyWindow, ARunWithAnEmptyBoxIsRefusedBeforeItWritesAnything) {
  OpenCheckNetwork();
  for (QCheckBox* box : Boxes())
    box->setChecked(box == form->cbExportLinks || box == form->cbExportNodes || box == form->cbObjectCheck ||
                    box == form->cbShortLinks);
  QTest::mouseClick(form->bTopologyGo, Qt::LeftButton);
  ASSERT_EQ(dialogs.Messages, std::vector<FakeDialogs::TMessage>{});
  // Every file of the first run, dated back a day.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  std::map<std::string, fs::file_time_type> written;
  for (const auto& e : fs::directory_iterator(network.Path)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("Links.", 0) == 0 || name.rfind("Nodes.", 0) == 0 || name.rfind("ObjectCheck.", 0) == 0 ||
        name.rfind("ShortLinks.", 0) == 0) {
      fs::last_write_time(e.path(), old);
      written[name] = fs::last_write_time(e.path());
    }
  }
  ASSERT_TRUE(written.count("Links.shp") && written.count("Nodes.shp") && written.count("ShortLinks.shp"));

  form->edShortLink->clear();
  form->ProgressBar1->setValue(40);
  QTest::mouseClick(form->bTopologyGo, Qt::LeftButton);
  EXPECT_EQ(dialogs.Messages, (std::vector<FakeDialogs::TMessage>{
                                  {"error", "'' is not a valid floating point value for \"Short links, below X meters:\""}}));
  EXPECT_EQ(Memo(), "Exporting links: not run\nExporting nodes: not run\nObjects check: not run\n"
                   "Short links: not run\nFailed: '' is not a valid floating point value for \"Short links, below X "
                   "meters:\"")
      << "no step began";
  EXPECT_EQ(form->ProgressBar1->value(), 0);
  for (const auto& [name, time] : written)
    EXPECT_EQ(fs::last_write_time(network.Path + name), time) << name << " was written again";
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(BusyGuard::Active(*form));
  ASSERT_TRUE(AppState().CurrentNetwork);

  QTest::keyClicks(form->edShortLink, "2");
  QTest::mouseClick(form->bTopologyGo, Qt::LeftButton);
  EXPECT_EQ(Memo(), "Exporting links: 30 written\nExporting nodes: " +
                       std::to_string(AppState().CurrentNetwork->NodeCount()) +
                       " written\nObjects check: 1 found\nShort links: 1 found\nDone");
  EXPECT_EQ(dialogs.Messages.size(), 1u);
  EXPECT_GT(fs::last_write_time(network.Path + "ShortLinks.shp"), written.at("ShortLinks.shp"));
}

// A gap or length of 0 or less would run its check to find nothing, one
// above its top could write without end: Go and the close refuse it, naming
// the box, the text and the range, and write nothing. ("-4" or
// "99999999999" as a paste or an older settings file could put it there.)
TEST_F(TopologyWindow, AThresholdOutsideItsRangeRefusesTheRunAndTheClose) {
  OpenCheckNetwork();
  struct Box {
    QCheckBox* check;
    QLineEdit* edit;
    const char* range;
    std::vector<const char*> texts;
  };
  const Box boxes[] = {
      {form->cbShortLinks, form->edShortLink, "above 0, up to 1000 meters",
       {"-4", "0", "0.0", "1000.01", "99999999999"}},
      {form->cbNonConnectedN, form->edNonConnectedN, "above 0, up to 100 meters",
       {"-4", "0", "0.0", "100.5", "99999999999"}},
      {form->cbNonConnectedL, form->edNonConnectedL, "above 0, up to 100 meters",
       {"-4", "0", "0.0", "100.001", "99999999999"}},
  };
  const std::string refused =
      "\n\nThe program was not closed and the settings file is unchanged. Correct the number on the "
      "\"Topology Checks\" tab, then close again.";
  for (const Box& b : boxes) {
    for (const char* text : b.texts) {
      const std::string what = b.check->text().toStdString() + " " + text;
      for (QCheckBox* box : Boxes()) box->setChecked(box == b.check);
      b.edit->setText(text);
      dialogs.Messages.clear();
      QTest::mouseClick(form->bTopologyGo, Qt::LeftButton);
      const std::string message = "'" + std::string(text) + "' is out of range for \"" +
                                  b.check->text().toStdString() + "\" (" + b.range + ")";
      EXPECT_EQ(dialogs.Messages, (std::vector<FakeDialogs::TMessage>{{"error", message}})) << what;
      // No step ran: the list says so and ends with the refusal.
      const std::string memo = Memo();
      EXPECT_TRUE(memo.find(": not run\nFailed: " + message) != std::string::npos &&
                  memo.find("found") == std::string::npos)
          << what << ": " << memo;
      dialogs.Messages.clear();
      EXPECT_FALSE(form->close()) << what;
      EXPECT_EQ(dialogs.Messages, (std::vector<FakeDialogs::TMessage>{{"error", message + refused}})) << what;
    }
    b.edit->setText("5");
  }
  for (const auto& e : fs::directory_iterator(network.Path)) {
    const std::string name = e.path().stem().string();
    EXPECT_TRUE(name != "ShortLinks" && name != "NonConnectedNodes" && name != "NonConnectedLinks") << name;
  }
  // Above 0 it runs.
  form->cbNonConnectedN->setChecked(true);
  QTest::mouseClick(form->bTopologyGo, Qt::LeftButton);
  EXPECT_NE(Memo().find("Non-Connected Nodes"), std::string::npos) << Memo();
}

// Typed, no key takes a box past its top; the top itself runs, and finds
// what lies within it.
TEST_F(TopologyWindow, NoKeyTakesAThresholdPastItsTop) {
  OpenCheckNetwork();
  struct Case {
    QLineEdit* edit;
    const char* keys;
    const char* shown;
  };
  const Case cases[] = {
      {form->edShortLink, "99999999999", "999"},    {form->edShortLink, "1000.5", "1000."},
      {form->edShortLink, "1000", "1000"},          {form->edNonConnectedN, "99999999999", "99"},
      {form->edNonConnectedN, "100.5", "100."},     {form->edNonConnectedL, "99999999999", "99"},
      {form->edNonConnectedL, "250", "25"},         {form->edNonConnectedL, "100", "100"},
  };
  for (const Case& c : cases) {
    Type(c.edit, c.keys);
    EXPECT_EQ(c.edit->text().toStdString(), c.shown) << c.edit->objectName().toStdString() << " " << c.keys;
  }
  EXPECT_EQ(form->edNonConnectedL->toolTip(), "above 0, up to 100 meters");
  EXPECT_EQ(form->edShortLink->toolTip(), "above 0, up to 1000 meters");
  for (QCheckBox* box : Boxes())
    box->setChecked(box == form->cbShortLinks || box == form->cbNonConnectedN || box == form->cbNonConnectedL);
  dialogs.Messages.clear();
  QTest::mouseClick(form->bTopologyGo, Qt::LeftButton);
  EXPECT_EQ(dialogs.Messages, std::vector<FakeDialogs::TMessage>{});
  const std::string memo = Memo();
  for (const char* line : {"Short links: ", "Non-Connected Nodes: ", "Non-Connected Links: "})
    EXPECT_NE(memo.find(line), std::string::npos) << line << " in " << memo;
  EXPECT_EQ(memo.substr(memo.size() - 4), "Done") << memo;
  EXPECT_NE(memo.find("Short links: 30 found"), std::string::npos) << "every link is below a kilometre: " << memo;
}

// A step that fails on the way: the failure ends the list, not "Done",
// then the message; the layers of the steps before stay.
TEST_F(TopologyWindow, AFailedStepEndsTheListWithTheFailure) {
  OpenCheckNetwork();
  for (QCheckBox* box : Boxes()) box->setChecked(box == form->cbExportNodes || box == form->cbShortLinks);
  // The short-link layer cannot be made: a folder holds its name.
  fs::create_directories(network.Path + "ShortLinks.shp");
  QTest::mouseClick(form->bTopologyGo, Qt::LeftButton);
  ASSERT_EQ(dialogs.Messages.size(), 1u);
  EXPECT_EQ(dialogs.Messages[0].Kind, "error");
  EXPECT_EQ(Memo(), "Exporting nodes: " + std::to_string(AppState().CurrentNetwork->NodeCount()) +
                        " written\nShort links: failed\nFailed: " + dialogs.Messages[0].Text);
  EXPECT_NE(dialogs.Messages[0].Text.find("ShortLinks.shp"), std::string::npos) << dialogs.Messages[0].Text;
  EXPECT_EQ(form->ProgressBar1->value(), 0);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(BusyGuard::Active(*form));
  ASSERT_TRUE(AppState().CurrentNetwork);
  EXPECT_TRUE(fs::is_regular_file(network.Path + "Nodes.shp"));
}

// A close of the window and a click on "Close" that arrive while the checks
// run are dropped: the network stays open and the window with it.
TEST_F(TopologyWindow, ACloseDuringARunIsIgnored) {
  OpenCheckNetwork();
  QMetaObject::invokeMethod(form.get(), &QWidget::close, Qt::QueuedConnection);
  QPushButton* close = form->CloseNetwork;
  const QPoint at = close->rect().center();
  QCoreApplication::postEvent(close, new QMouseEvent(QEvent::MouseButtonPress, at, close->mapToGlobal(at),
                                                     Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(close, new QMouseEvent(QEvent::MouseButtonRelease, at, close->mapToGlobal(at),
                                                     Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
  QTest::mouseClick(form->bTopologyGo, Qt::LeftButton);
  EXPECT_EQ(Memo().substr(Memo().size() - 4), "Done");
  // Both were taken by the run's progress, not left for later.
  QCoreApplication::processEvents();
  EXPECT_TRUE(form->isVisible());
  ASSERT_TRUE(AppState().CurrentNetwork);
  EXPECT_NO_THROW(AppState().CurrentNetwork->CheckOpen());
  EXPECT_TRUE(form->CloseNetwork->isEnabled());
  EXPECT_TRUE(dialogs.Messages.empty()) << dialogs.Messages.front().Text;
}

// A network in LAEA Europe (a shapefile's network): no CoordSys clause
// places it, so its MIF layers say NonEarth. The warning is in the step
// list under each layer's line, on every run; before, it went once per
// process to standard error and the window said only "Done".
TEST_F(TopologyWindow, EachLayerWrittenNonEarthIsWarnedOfUnderItsStep) {
  TCheckNetworkOptions o;
  o.Prj = "PROJCS[\"ETRS_1989_LAEA\",GEOGCS[\"GCS_ETRS_1989\",DATUM[\"D_ETRS_1989\",SPHEROID[\"GRS_1980\",6378137.0,"
          "298.257222101]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],PROJECTION["
          "\"Lambert_Azimuthal_Equal_Area\"],PARAMETER[\"False_Easting\",4321000.0],PARAMETER[\"False_Northing\","
          "3210000.0],PARAMETER[\"Central_Meridian\",10.0],PARAMETER[\"Latitude_Of_Origin\",52.0],UNIT[\"Meter\",1.0]]";
  o.Origin = {4321000, 2987600};
  o.CoordSys = "CoordSys NonEarth Units \"m\" Bounds (4320000, 2987000) (4323000, 2989000)";
  OpenCheckNetwork(o);
  AppState().OutputFormat = kovra::gfMIF;
  for (QCheckBox* box : Boxes())
    box->setChecked(box == form->cbExportLinks || box == form->cbExportNodes || box == form->cbOverpasses);
  const std::string warning =
      "  Warning: MIF and TAB layers of a network in \"ETRS_1989_LAEA\" (EPSG:3035) are written with a NonEarth "
      "CoordSys, which places them nowhere on the earth: ";
  const std::vector<std::string> steps = {"Exporting links: 30 written",
                                          "Exporting nodes: " +
                                              std::to_string(AppState().CurrentNetwork->NodeCount()) + " written",
                                          "Overpasses: 2 found"};
  for (int run = 1; run <= 2; ++run) {
    QTest::mouseClick(form->bTopologyGo, Qt::LeftButton);
    EXPECT_TRUE(dialogs.Messages.empty()) << dialogs.Messages.front().Text;
    std::vector<std::string> lines;
    std::istringstream memo(Memo());
    for (std::string line; std::getline(memo, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 2 * steps.size() + 1) << "run " << run << ":\n" << Memo();
    for (size_t i = 0; i < steps.size(); ++i) {
      EXPECT_EQ(lines[2 * i], steps[i]) << "run " << run;
      EXPECT_EQ(lines[2 * i + 1].rfind(warning, 0), 0u) << "run " << run << ": " << lines[2 * i + 1];
    }
    EXPECT_EQ(lines.back(), "Done");
  }
  // What the warning says: the layers lie nowhere.
  const kovra::testsupport::TOgrLayer links = kovra::testsupport::ReadOgrLayer(network.Path + "Links.mif");
  EXPECT_NE(links.SrsWkt.find("Nonearth"), std::string::npos) << links.SrsWkt;
  // After the run the writers' warnings go where they went before it.
  std::vector<std::string> told;
  const kovra::TGISWriterNoticeEvent before =
      kovra::SetGISWriterNotice([&told](const std::string& Text) { told.push_back(Text); });
  QTest::mouseClick(form->bTopologyGo, Qt::LeftButton);
  EXPECT_EQ(told.size(), 0u);
  EXPECT_TRUE(kovra::SetGISWriterNotice(before) != nullptr) << "the handler set before the run is back";
}
