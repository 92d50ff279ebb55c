// "Open" and "Close" as the window shows them: the report in the Statistics
// tab, the buttons, the message of a failure and the way back.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include "app_fixture.h"
#include "import/kovra_import.h"
#include "network/support/network_writer.h"
#include "support/test_files.h"

using namespace studio;
using namespace studio::testsupport;
namespace fs = std::filesystem;

namespace {

class OpenWindow : public StudioTest {
protected:
  void SetUp() override {
    StudioTest::SetUp();
    form = NewForm();
  }
  void TearDown() override {
    form.reset();
    StudioTest::TearDown();
  }
  // A 4 x 4 grid in metres (24 links); returns its folder with the '/'.
  std::string Network(const std::string& Name) {
    kovra::testsupport::TTestNetworkWriter w;
    w.AddGrid({4, 4, 1000, 1, 0.1});
    const fs::path folder = dir / Name;
    fs::create_directories(folder);
    w.Write(folder.string());
    return folder.string() + "/";
  }
  // Appends a row for Path and makes it current.
  void AddRow(const std::string& Path) {
    NetworkRow r = DefaultNetworkRow();
    r.Path = Path;
    r.SpatialIndex = false;
    form->NetworkList().Append(r, AppState().Regional);
    form->NetworksChanged();
  }
  // What the controls show, in the order of TOpenState.
  std::vector<bool> Controls() const {
    return {form->DBGrid1->isEnabled(),     form->AddNetwork->isEnabled(),  form->CopyNetwork->isEnabled(),
            form->DeleteNetwork->isEnabled(), form->OpenNetwork->isEnabled(), form->CloseNetwork->isEnabled(),
            form->bTopologyGo->isEnabled()};
  }
  const std::vector<bool> closed{true, true, true, true, true, false, false};
  const std::vector<bool> open{false, false, false, false, false, true, true};
  std::string Memo() const { return form->StatisticsMemo->toPlainText().toStdString(); }

  std::unique_ptr<TForm1> form;
};

}  // namespace

TEST_F(OpenWindow, OpenShowsReportAndCloseReleases) {
  EXPECT_EQ(Controls(), closed);
  EXPECT_EQ(form->lbTopoOutput->text().toStdString(), "< not set >");
  const std::string path = Network("grid");
  AddRow(path);
  form->OpenNetwork->click();
  ASSERT_TRUE(AppState().CurrentNetwork) << (dialogs.Messages.empty() ? "" : dialogs.Messages.back().Text);
  EXPECT_TRUE(dialogs.Messages.empty());
  EXPECT_EQ(Controls(), open);
  EXPECT_EQ(form->OptionsPanel->isEnabled(), false);
  EXPECT_EQ(form->lbTopoOutput->text().toStdString(), path);
  EXPECT_EQ(Memo().rfind("Path: " + path + "\n\nCoordsys: ", 0), 0u) << Memo();
  EXPECT_NE(Memo().find("\nLinks: 24\n"), std::string::npos) << Memo();
  EXPECT_NE(Memo().find(" km\n"), std::string::npos) << Memo();

  form->CloseNetwork->click();
  EXPECT_FALSE(AppState().CurrentNetwork);
  EXPECT_EQ(Controls(), closed);
  EXPECT_TRUE(form->OptionsPanel->isEnabled());
  EXPECT_EQ(form->OpenState().ImportGoEnabled, true);
  // The report described the network now closed: it goes with it.
  EXPECT_EQ(Memo(), "");

  // "Miles" in the Unit menu.
  form->Miles1->setChecked(true);
  form->OpenNetwork->click();
  ASSERT_TRUE(AppState().CurrentNetwork);
  EXPECT_NE(Memo().find(" miles\n"), std::string::npos) << Memo();
  EXPECT_NE(Memo().find(" sq mi"), std::string::npos) << Memo();
}

TEST_F(OpenWindow, FailureShowsMessageAndReturnsToClosedState) {
  const std::string good = Network("good");
  const std::string bad = Network("bad");
  fs::remove(bad + "link.bin");
  AddRow(good);
  AddRow(bad);
  // Where an earlier command left the bar.
  form->ProgressBar1->setValue(57);
  form->OpenNetwork->click();
  EXPECT_EQ(form->ProgressBar1->value(), 0) << "a failure leaves no bar standing";
  ASSERT_EQ(dialogs.Messages.size(), 1u);
  EXPECT_EQ(dialogs.Messages[0].Kind, "error");
  EXPECT_EQ(dialogs.Messages[0].Text, "File is missing: " + bad + "link.bin");
  EXPECT_FALSE(AppState().CurrentNetwork);
  EXPECT_EQ(Controls(), closed);

  // The good row opens without a restart.
  form->DBGrid1->selectRow(0);
  ASSERT_EQ(form->NetworkList().Current()->Path, good);
  form->OpenNetwork->click();
  EXPECT_TRUE(AppState().CurrentNetwork);
  EXPECT_EQ(Controls(), open);
  EXPECT_EQ(dialogs.Messages.size(), 1u);
}

TEST_F(OpenWindow, RowThatCannotBePostedOpensNothing) {
  AddRow(Network("grid"));
  form->edEncryption->setText("");
  form->NetworkList().SetFieldText(FindNetworkField("Encryption"), "");
  form->OpenNetwork->click();
  ASSERT_EQ(dialogs.Messages.size(), 1u);
  EXPECT_EQ(dialogs.Messages[0].Text, "Field 'Encryption' must have a value");
  EXPECT_FALSE(AppState().CurrentNetwork);
  EXPECT_EQ(Controls(), closed);
  EXPECT_EQ(Memo(), "");
}

// The Unit menu redraws the report on screen at once while the network is
// open; after "Close" there is none to redraw.
TEST_F(OpenWindow, AUnitChangeRedrawsTheReport) {
  AddRow(Network("grid"));
  form->Km1->trigger();
  EXPECT_EQ(Memo(), "") << "nothing opened: nothing to redraw";
  form->OpenNetwork->click();
  ASSERT_TRUE(AppState().CurrentNetwork);
  const std::string km = Memo();
  EXPECT_NE(km.find(" km\n"), std::string::npos) << km;
  EXPECT_EQ(km.find(" miles"), std::string::npos) << km;

  form->Miles1->trigger();
  const std::string miles = Memo();
  EXPECT_NE(miles.find("\nLength of network: "), std::string::npos) << miles;
  EXPECT_NE(miles.find(" miles\n"), std::string::npos) << miles;
  EXPECT_NE(miles.find(" sq mi"), std::string::npos) << miles;
  EXPECT_EQ(miles.find(" km\n"), std::string::npos) << miles;

  form->CloseNetwork->click();
  form->Km1->trigger();
  EXPECT_EQ(Memo(), "");
  form->Miles1->trigger();
  EXPECT_EQ(Memo(), "");
}

// A network the library enciphered with a key past 32-bit integers (as
// kovra-import takes keys up to 4294967295) could not be opened: the row
// refused the key. Typed into the row it opens, another key is refused by
// the network, and the key is kept in the settings file for the next start.
TEST_F(OpenWindow, ANetworkOfAKeyPast32BitIntegersOpens) {
  const fs::path in = dir / "in";
  fs::create_directories(in);
  kovra::testsupport::WriteBytes((in / "roads.mif").string(),
                                 "Version 300\nColumns 1\n  id Integer\nData\nLine 0 0 0.01 0\nLine 0.01 0 0.01 0.01\n");
  kovra::testsupport::WriteBytes((in / "roads.mid").string(), "1\n2\n");
  const std::string path = (dir / "big").string() + "/";
  constexpr int64_t key = 3000000000;
  {
    fs::create_directories(path);
    kovra::TImport imp;
    imp.Add((in / "roads.mif").string());
    imp.SetDirectory(path);
    imp.SetEncryptionKey(key);
    imp.Execute();
  }
  AddRow(path);
  auto type = [this](const QString& Text) {
    form->edEncryption->setFocus();
    form->edEncryption->selectAll();
    QTest::keyClick(form->edEncryption, Qt::Key_Backspace);
    QTest::keyClicks(form->edEncryption, Text);
  };
  type("3000000001");
  form->OpenNetwork->click();
  EXPECT_FALSE(AppState().CurrentNetwork) << "another key";
  ASSERT_EQ(dialogs.Messages.size(), 1u);
  EXPECT_EQ(dialogs.Messages[0].Kind, "error");

  dialogs.Messages.clear();
  type("3000000000");
  form->OpenNetwork->click();
  ASSERT_TRUE(AppState().CurrentNetwork) << (dialogs.Messages.empty() ? "" : dialogs.Messages.back().Text);
  EXPECT_EQ(AppState().CurrentNetwork->LinkCount(), 2);
  EXPECT_NE(Memo().find("\nLinks: 2\n"), std::string::npos) << Memo();
  form->CloseNetwork->click();

  EXPECT_TRUE(form->close());
  EXPECT_NE(DumpIni(SettingsFile()).find("\nEncryption=3000000000\n"), std::string::npos);
  form = NewForm();
  ASSERT_EQ(form->NetworkList().Count(), 1);
  EXPECT_EQ(form->NetworkList().Current()->Encryption, key);
  EXPECT_EQ(form->edEncryption->text(), "3000000000");
  form->OpenNetwork->click();
  EXPECT_TRUE(AppState().CurrentNetwork) << (dialogs.Messages.empty() ? "" : dialogs.Messages.back().Text);
}
