// The main window offscreen, with fake dialogs and shell: start, close,
// menus, help and the about window.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QToolButton>
#include <QScrollArea>
#include <QGuiApplication>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <set>

#include "app/qt/studio_about.h"
#include "app/qt/studio_qtports.h"
#include "app_fixture.h"

using namespace studio;
using namespace studio::testsupport;
using kovra::testsupport::ReadBytes;
using kovra::testsupport::WriteBytes;
using Msg = FakeDialogs::TMessage;

namespace {
class MainWindowTest : public StudioTest {};
// Run by the ctest entry app_help (tests/app/help_pages.py), which installs
// the build into a temporary prefix and names it.
class HelpInstalled : public StudioTest {};
}  // namespace

TEST_F(MainWindowTest, FirstStartMakesTheDataFolderAndShowsTheDefaults) {
  // A fresh account: none of the folders exists yet.
  AppState().DataFolder = (dir / "home" / ".config" / "orvellastudio").string() + "/";
  auto form = NewForm();
  EXPECT_TRUE(std::filesystem::is_directory(AppState().DataFolder));
  EXPECT_EQ(form->windowTitle().toStdString(), "Orvella Studio 1.07");
  EXPECT_EQ(form->PageControl1->tabText(form->PageControl1->currentIndex()).toStdString(), "Manage Networks");
  EXPECT_EQ(form->ImportCodePageList->currentText().toStdString(), "Auto-detect codepage");
  EXPECT_EQ(CheckedOutputFormat(*form), "SHP");
  EXPECT_EQ(AppState().OutputFormat, kovra::TGISFormat::gfSHP);
  EXPECT_TRUE(form->Km1->isChecked());
  EXPECT_EQ(form->ProgressBar1->value(), 0);
  const std::vector<std::pair<QCheckBox*, bool>> boxes = {
      {form->cbExportLinks, true},   {form->cbExportNodes, true},    {form->cbExportTurns, false},
      {form->cbObjectCheck, true},   {form->cbShortLinks, true},     {form->cbLoopLinks, false},
      {form->cbParallelLinks, true}, {form->cbNonConnectedN, true},  {form->cbNonConnectedL, true},
      {form->cbOverpasses, true},    {form->cbSubnet, true},         {form->cbSubnetEx, true},
      {form->cbCulDeSacCurb, false},
  };
  for (auto [box, ticked] : boxes) EXPECT_EQ(box->isChecked(), ticked) << box->objectName().toStdString();
  EXPECT_EQ(form->edShortLink->text(), "2");
  EXPECT_EQ(form->edNonConnectedN->text(), "5");
  EXPECT_EQ(form->edNonConnectedL->text(), "5");
  EXPECT_TRUE(dialogs.Messages.empty());
  EXPECT_TRUE(http.Requests.empty()) << "no update check at start";
  // The designed size, where the screen has room for it.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(screen.contains(form->frameGeometry()));
  EXPECT_EQ(form->width(), std::min(818, screen.width() - (form->frameGeometry().width() - form->width())));
}

// File -> controls -> user's changes -> file, in a German number format.
TEST_F(MainWindowTest, SettingsFromTheFileAndBackAtClose) {
  AppState().Regional = NumberFormatOf(QLocale(QLocale::German, QLocale::Germany));
  WriteSettings("[main]\r\noutputformat=3\r\nunit=1\r\n[topology]\r\nTurns=1\r\nShortLinksValue=2,5\r\n"
                "NonConnectedNodesValue=0.75\r\n[Network_3]\r\nID=3\r\nPath=/old/\r\n[Mine]\r\nk=v\r\n");
  auto form = NewForm();
  EXPECT_EQ(CheckedOutputFormat(*form), "KML");
  EXPECT_EQ(AppState().OutputFormat, kovra::TGISFormat::gfKML2);
  EXPECT_TRUE(form->Miles1->isChecked());
  EXPECT_TRUE(form->cbExportTurns->isChecked());
  EXPECT_EQ(form->edShortLink->text().toStdString(), "2,5");
  EXPECT_EQ(form->edNonConnectedN->text().toStdString(), "0,75") << "a '.' value shown regionally";

  form->GML1->trigger();
  EXPECT_EQ(AppState().OutputFormat, kovra::TGISFormat::gfGML2);
  form->GML1->trigger();  // the checked radio item stays checked
  EXPECT_EQ(CheckedOutputFormat(*form), "GML");
  form->Km1->trigger();
  form->cbExportLinks->setChecked(false);
  form->cbCulDeSacCurb->setChecked(true);
  form->edShortLink->setText("3.5");
  // The frame, which the file keeps, at 10,20 and 780 x 590.
  const QRect client = form->geometry(), outer = form->frameGeometry();
  form->setGeometry(QRect(10, 20, 780, 590)
                        .marginsRemoved(QMargins(client.left() - outer.left(), client.top() - outer.top(),
                                                 outer.right() - client.right(), outer.bottom() - client.bottom())));
  form->Exit1->trigger();
  EXPECT_FALSE(form->isVisible());
  EXPECT_TRUE(dialogs.Messages.empty());
  const std::string dump = DumpIni(SettingsFile());
  const std::string windowPart =
      "[main]\noutputformat=4\nunit=0\nleft=10\ntop=20\nwidth=780\nheight=590\nmaximized=0\n[topology]\nTurns=1\n"
      "ShortLinksValue=3,5\n"
      "NonConnectedNodesValue=0,75\nLinks=0\nNodes=1\nObjectCheck=1\nShortLinks=1\nLoopLinks=0\n"
      "ParallelLinks=1\nNonConnectedNodes=1\nNonConnectedLinks=1\nNonConnectedLinksValue=5\n"
      "Overpasses=1\nSubnet=1\nSubnetEx=1\n[Mine]\nk=v\n";
  EXPECT_EQ(dump.substr(0, windowPart.size()), windowPart)
      << "the cul-de-sac option not stored, other sections kept";
  EXPECT_EQ(dump.substr(windowPart.size(), 17), "[Network_1]\nID=3\n")
      << "the network section renumbered after the others";
}

// A number text that does not convert stops the close, File > Exit as
// well; the message names the box and the text and says the program stayed
// open. The file stays.
TEST_F(MainWindowTest, NumberTextThatDoesNotConvertStopsTheClose) {
  const std::string content = "[main]\r\nunit=1\r\n[Network_1]\r\nPath=/keep/\r\n";
  const std::string refused =
      "\n\nThe program was not closed and the settings file is unchanged. Correct the number on the "
      "\"Topology Checks\" tab, then close again.";

  WriteSettings(content);
  auto form = NewForm();
  form->edNonConnectedL->setText("5.");
  form->edShortLink->setText("");
  form->Exit1->trigger();
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(dialogs.Messages,
            (std::vector<Msg>{{"error", "'' is not a valid floating point value for \"Short links, below X meters:\"" +
                                            refused}}));
  form->edShortLink->setText("2");
  form->edNonConnectedN->setText(".");
  dialogs.Messages.clear();
  EXPECT_FALSE(form->close());
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(dialogs.Messages,
            (std::vector<Msg>{{"error", "'.' is not a valid floating point value for \"Non-connected nodes, gap in "
                                        "meters:\"" + refused}}));
  form->edNonConnectedN->setText("5");
  EXPECT_EQ(ReadSettings(), content);
  form->edShortLink->setText("4");
  EXPECT_TRUE(form->close());
  EXPECT_NE(ReadSettings(), content);
}

TEST_F(MainWindowTest, UnreadableSettingsAreShownAndLeftAlone) {
  // A folder in place of the file.
  std::filesystem::create_directories(SettingsFile());
  auto form = NewForm();
  EXPECT_EQ(dialogs.Messages,
            (std::vector<Msg>{{"error", "The settings file " + SettingsFile() + " could not be read: " +
                                            std::strerror(EISDIR) +
                                            ". It will not be changed when the program closes."}}));
  EXPECT_FALSE(form->SettingsWritable());
  EXPECT_EQ(CheckedOutputFormat(*form), "SHP") << "the window has its defaults";
  form->Miles1->trigger();
  dialogs.Messages.clear();
  EXPECT_TRUE(form->close());
  EXPECT_TRUE(dialogs.Messages.empty());
  EXPECT_TRUE(std::filesystem::is_directory(SettingsFile()));
  std::set<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(AppState().DataFolder))
    entries.insert(e.path().filename().string());
  EXPECT_EQ(entries, (std::set<std::string>{"orvellastudio.ini", "orvellastudio.ini.lock"}))
      << "no temporary file either";
}

TEST_F(MainWindowTest, DataFolderThatCannotBeMadeLeavesTheDesignState) {
  WriteBytes((dir / "blocker").string(), "a file, not a folder");
  AppState().DataFolder = (dir / "blocker" / "orvellastudio").string() + "/";
  auto form = NewForm();
  ASSERT_EQ(dialogs.Messages.size(), 1u);
  EXPECT_EQ(dialogs.Messages[0].Text,
            "Cannot create folder \"" + AppState().DataFolder + "\". " + std::strerror(ENOTDIR));
  EXPECT_EQ(form->windowTitle().toStdString(), "Orvella Studio");
  EXPECT_EQ(CheckedOutputFormat(*form), "");
  EXPECT_EQ(AppState().OutputFormat, kovra::TGISFormat::gfMIF);
  EXPECT_TRUE(form->close());
  EXPECT_EQ(ReadBytes((dir / "blocker").string()), "a file, not a folder");
}

// Settings that cannot be written at Exit keep the window open: the box
// names the file and the reason, and offers to try again (which saves once
// the cause is gone), to close without saving, or to go back. The obstacles
// fail for root too.
TEST_F(MainWindowTest, SettingsThatCannotBeWrittenKeepTheWindowOpen) {
  const std::string file = SettingsFile();
  const std::string content = "[Network_1]\r\nID=1\r\nPath=/one/\r\n";
  struct Case {
    std::string name;
    std::function<void()> block, unblock;
    std::string reason;
  };
  const std::string parked = (dir / "parked").string();
  const std::vector<Case> cases = {
      {"a folder holds the backup's name",
       [&] {
         std::filesystem::remove(file + ".bak");
         std::filesystem::create_directories(file + ".bak");
       },
       [&] { std::filesystem::remove(file + ".bak"); },
       "Unable to write to " + file + ".bak: " + std::strerror(EISDIR) + "."},
      {"the data folder went away", [&] { std::filesystem::rename(AppState().DataFolder, parked); },
       [&] { std::filesystem::rename(parked, AppState().DataFolder); },
       "Unable to write to " + file + ": " + std::strerror(ENOENT) + "."},
  };
  const std::string advice =
      "\n\nThe settings and the network list are not saved, and the program stays open. Put the cause right and "
      "choose \"Try again\", or \"Close without saving\" to lose the changes made since the program started.";
  for (const Case& c : cases) {
    std::filesystem::remove_all(AppState().DataFolder);
    WriteSettings(content);
    const Msg asked{"choice", c.reason + advice};
    {
      auto form = NewForm();
      form->CopyNetwork->click();
      c.block();
      dialogs.Messages.clear();
      // Escape (or "Cancel"): back to the program, nothing lost.
      form->Exit1->trigger();
      EXPECT_TRUE(form->isVisible()) << c.name;
      EXPECT_EQ(dialogs.Messages, std::vector<Msg>{asked}) << c.name;
      EXPECT_EQ(dialogs.ChoiceButtons,
                (std::vector<std::string>{"Try again", "Close without saving", "Cancel"}));
      // "Try again" while the cause stays asks again; put right, it saves.
      int asks = 0;
      dialogs.Choose = [&](const std::string&) {
        if (++asks == 2) c.unblock();
        return size_t(0);
      };
      form->Exit1->trigger();
      dialogs.Choose = nullptr;
      EXPECT_EQ(asks, 2) << c.name;
      EXPECT_FALSE(form->isVisible()) << c.name;
    }
    EXPECT_NE(ReadSettings().find("[Network_2]\r\nID=2\r\n"), std::string::npos) << c.name << ": the copy is saved";
    const std::string saved = ReadSettings();

    // "Close without saving" closes, and the file stays as it was.
    auto form = NewForm();
    form->CopyNetwork->click();
    c.block();
    dialogs.Messages.clear();
    dialogs.Choices = {1};
    EXPECT_TRUE(form->close()) << c.name;
    EXPECT_EQ(dialogs.Messages.size(), 1u) << c.name;
    c.unblock();
    EXPECT_EQ(ReadSettings(), saved) << c.name;
    // A closed window holds no lock: the next copy starts.
    dialogs.Messages.clear();
    auto next = NewForm();
    EXPECT_FALSE(next->AlreadyRunning()) << c.name;
  }
}

TEST_F(MainWindowTest, UnitMenuTellsWhatMilesChange) {
  auto form = NewForm();
  form->Km1->trigger();
  EXPECT_TRUE(dialogs.Messages.empty());
  form->Miles1->trigger();
  EXPECT_TRUE(form->Miles1->isChecked());
  EXPECT_EQ(dialogs.Messages, (std::vector<Msg>{{"information",
                                                  "This only affects the statistics. Distances in topology "
                                                  "checking output remain km"}}));
}

TEST_F(MainWindowTest, ProductHelpOpensTheHtmlHelp) {
  const std::string page = AppState().ProgramFolder + "help/index.html";
  auto form = NewForm();
  QApplication::setActiveWindow(form.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

  // Missing.
  QTest::keyClick(form.get(), Qt::Key_F1);
  EXPECT_EQ(dialogs.Messages, (std::vector<Msg>{{"error", "Help file not found: " + page}}));
  EXPECT_TRUE(shell.Urls.empty());

  // Beside the program: F1 opens it as a file address.
  std::filesystem::create_directories(AppState().ProgramFolder + "help");
  WriteBytes(page, "<html></html>");
  dialogs.Messages.clear();
  QTest::keyClick(form.get(), Qt::Key_F1);
  EXPECT_EQ(shell.Urls, std::vector<std::string>{"file://" + page});
  EXPECT_TRUE(dialogs.Messages.empty());

  // Nothing on the desktop opens it: the file to open by hand.
  shell.Result = false;
  form->Producthelp1->trigger();
  EXPECT_EQ(dialogs.Messages,
            (std::vector<Msg>{{"error", "No program could be found to open the help. Please open this file in a web "
                                        "browser:\n" + page}}));
}

// F1 in the installed layout: the program in bin/, the pages under share/.
TEST_F(HelpInstalled, F1OpensTheInstalledFirstPage) {
  const char* prefix = std::getenv("KOVRA_INSTALL_PREFIX");
  ASSERT_TRUE(prefix) << "run through the ctest entry app_help";
  AppState().ProgramFolder = std::string(prefix) + "/bin/";
  ASSERT_TRUE(std::filesystem::is_regular_file(AppState().ProgramFolder + "orvellastudio"));
  auto form = NewForm();
  QApplication::setActiveWindow(form.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
  QTest::keyClick(form.get(), Qt::Key_F1);
  EXPECT_TRUE(dialogs.Messages.empty()) << dialogs.Messages.front().Text;
  EXPECT_EQ(shell.Urls,
            std::vector<std::string>{"file://" + std::string(prefix) + "/share/doc/orvellastudio/html/index.html"});
}

TEST_F(MainWindowTest, AboutWindowAndItsSupportLink) {
  auto form = NewForm();
  TAboutForm& about = form->AboutForm();
  std::string title, version;
  QTimer::singleShot(0, [&] {
    title = about.windowTitle().toStdString();
    version = about.VersionLabel->text().toStdString();
    QTest::mouseClick(about.SupportButton, Qt::LeftButton);
  });
  form->About1->trigger();  // modal until the click
  EXPECT_EQ(title, "About Orvella Studio");
  EXPECT_EQ(version, "Version 1.07");
  EXPECT_FALSE(about.isVisible());
  EXPECT_EQ(shell.Urls, std::vector<std::string>{"mailto:support@orvellastudio.invalid?subject=Orvella Studio "
                                                 "1.07 Support&body=Version 1.07%0A"});

  // A click on the picture closes it too; the window goes on.
  QTimer::singleShot(0, [&] { QTest::mouseClick(about.ProgramIcon, Qt::LeftButton); });
  form->About1->trigger();
  EXPECT_FALSE(about.isVisible());
  EXPECT_EQ(shell.Urls.size(), 1u);
  EXPECT_TRUE(dialogs.Messages.empty());

  // No mail program: the address and subject to write to by hand.
  shell.Result = false;
  QTimer::singleShot(0, [&] { QTest::mouseClick(about.SupportButton, Qt::LeftButton); });
  form->About1->trigger();
  EXPECT_FALSE(about.isVisible());
  EXPECT_EQ(dialogs.Messages, (std::vector<Msg>{{"error", "No mail program could be started. Please write to "
                                                          "support@orvellastudio.invalid with the subject \"Orvella "
                                                          "Studio 1.07 Support\"."}}));
}

// One guard around every handler: an exception is a message, not the end.
TEST_F(MainWindowTest, AHandlerThatRaisesIsShownAndTheWindowGoesOn) {
  std::filesystem::create_directories(AppState().ProgramFolder + "help");
  WriteBytes(AppState().ProgramFolder + "help/index.html", "<html></html>");
  shell.Raise = "the shell broke";
  auto form = NewForm();
  form->Producthelp1->trigger();
  EXPECT_EQ(dialogs.Messages, (std::vector<Msg>{{"error", "the shell broke"}}));
  EXPECT_TRUE(form->isVisible());
  form->Miles1->trigger();
  EXPECT_EQ(dialogs.Messages.size(), 2u) << "the next command runs";
}

// On an 800 x 600 screen the whole window is there: every tab's run and
// open buttons and the progress bar lie inside it and inside the visible
// part of their tab. Smaller still, a tab scrolls to what it cuts off. The
// window's place is kept in the settings file and fitted onto the screen.
TEST_F(MainWindowTest, FitsAnd800x600ScreenAndKeepsItsPlace) {
  auto form = NewForm();
  // Visible in the window and, inside a scrolling tab, in its viewport.
  auto shown = [&](QWidget* w) {
    const QRect inWindow(w->mapTo(form.get(), QPoint(0, 0)), w->size());
    if (!form->rect().contains(inWindow)) return false;
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
      if (auto* area = qobject_cast<QScrollArea*>(p)) {
        const QRect inView(w->mapTo(area->viewport(), QPoint(0, 0)), w->size());
        if (!area->viewport()->rect().contains(inView)) return false;
      }
    return w->isVisible();
  };
  const std::vector<std::pair<QWidget*, std::vector<QWidget*>>> tabs = {
      {form->TabImport, std::vector<QWidget*>{form->GoButton, form->ImportAddFilesButton, form->sbImportOutputSelect,
                         form->ImportFieldLists.back(), form->edEncryptionKey}},
      {form->TabNetworks, std::vector<QWidget*>{form->OpenNetwork, form->CloseNetwork, form->DeleteNetwork, form->edTurn}},
      {form->TabTopology, std::vector<QWidget*>{form->bTopologyGo, form->cbCulDeSacCurb, form->TopologyMemo}},
  };
  form->resize(800, 600);
  QCoreApplication::processEvents();
  ASSERT_EQ(form->size(), QSize(800, 600)) << "the window may be made as small as the screen";
  for (const auto& [tab, widgets] : tabs) {
    form->PageControl1->setCurrentWidget(tab);
    QCoreApplication::processEvents();
    for (QWidget* w : widgets) EXPECT_TRUE(shown(w)) << w->objectName().toStdString() << " at 800 x 600";
    EXPECT_TRUE(shown(form->ProgressBar1));
    auto* area = qobject_cast<QScrollArea*>(tab);
    ASSERT_NE(area, nullptr);
    EXPECT_FALSE(area->horizontalScrollBar()->isVisible()) << tab->objectName().toStdString() << " fits across";
    EXPECT_FALSE(area->verticalScrollBar()->isVisible()) << tab->objectName().toStdString() << " fits down";
  }

  // Half that height: the tab scrolls to "Go !".
  form->resize(640, 300);
  form->PageControl1->setCurrentWidget(form->TabImport);
  QCoreApplication::processEvents();
  ASSERT_LE(form->height(), 300);
  auto* area = qobject_cast<QScrollArea*>(form->TabImport);
  ASSERT_NE(area, nullptr);
  EXPECT_TRUE(shown(form->ProgressBar1));
  area->ensureWidgetVisible(form->GoButton);
  QCoreApplication::processEvents();
  EXPECT_TRUE(shown(form->GoButton)) << "scrolled to";

  // The frame's place, title bar included, is kept at close and restored at
  // the next start (the client's would put the title bar above the screen
  // at a place kept at 0,0); a place off the screen is brought back onto it.
  form->showNormal();
  form->setGeometry(30, 40, 700, 500);
  QCoreApplication::processEvents();
  const QRect frame = form->frameGeometry();
  ASSERT_NE(frame, form->geometry()) << "the platform draws a frame";
  EXPECT_TRUE(form->close());
  const std::string dump = DumpIni(SettingsFile());
  const std::string kept = "\nleft=" + std::to_string(frame.left()) + "\ntop=" + std::to_string(frame.top()) +
                           "\nwidth=" + std::to_string(frame.width()) + "\nheight=" + std::to_string(frame.height()) +
                           "\nmaximized=0\n";
  EXPECT_NE(dump.find(kept), std::string::npos) << kept << " in\n" << dump;
  auto again = NewForm();
  EXPECT_EQ(again->frameGeometry(), frame);
  EXPECT_EQ(again->geometry(), QRect(30, 40, 700, 500));
  again.reset();
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  const struct {
    const char* keys;
    int height;  // of the frame
  } places[] = {{"left=5000\r\ntop=-300\r\nwidth=3000\r\nheight=500\r\n", 500},
                {"left=0\r\ntop=0\r\nwidth=5000\r\nheight=5000\r\n", screen.height()}};
  for (const auto& p : places) {
    WriteSettings(std::string("[main]\r\n") + p.keys);
    auto moved = NewForm();
    EXPECT_TRUE(screen.contains(moved->frameGeometry())) << p.keys;
    EXPECT_EQ(moved->frameGeometry().height(), p.height) << p.keys;
  }
}

// The window's place is read only when it is whole: four integers and a
// positive size; "maximized" is a Boolean beside them.
TEST_F(MainWindowTest, WindowPlaceKeysAreReadOnlyWhole) {
  const struct {
    const char* keys;
    std::optional<TWindowPlace> place;
  } cases[] = {
      {"left=1\r\ntop=2\r\nwidth=300\r\nheight=200\r\n", TWindowPlace{1, 2, 300, 200, false}},
      {"left=-8\r\ntop=-8\r\nwidth=816\r\nheight=580\r\nmaximized=1\r\n", TWindowPlace{-8, -8, 816, 580, true}},
      {"left=1\r\ntop=2\r\nwidth=300\r\n", std::nullopt},
      {"left=1\r\ntop=2\r\nwidth=0\r\nheight=200\r\n", std::nullopt},
      {"left=x\r\ntop=2\r\nwidth=300\r\nheight=200\r\n", std::nullopt},
      // Numbers as every integer key of the file reads them: no "$" hex.
      {"left=$10\r\ntop=2\r\nwidth=300\r\nheight=200\r\n", std::nullopt},
      {"left=0x10\r\ntop=2\r\nwidth=300\r\nheight=200\r\n", TWindowPlace{16, 2, 300, 200, false}},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    WriteSettings(std::string("[main]\r\nunit=1\r\n") + c.keys);
    TWindowSettings s;
    ASSERT_FALSE(LoadSettingsFile(SettingsFile(), AppState().Regional, s, {}));
    EXPECT_EQ(s.Place, c.place) << c.keys;
    EXPECT_EQ(s.Unit, kovra::TDistanceUnit::duMiles);
  }
}
