// The settings file as the running program keeps it: one copy of the
// program per file, a file that is damaged or hand-edited, the backup of
// every rewrite, and rows and texts that must come back as they went.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QLineEdit>
#include <cstring>
#include <random>
#include <regex>
#include <set>

#include "app/core/studio_settings.h"
#include "app_fixture.h"
#include "support/gdal_readback.h"

using namespace studio;
using namespace studio::testsupport;
using kovra::testsupport::ReadBytes;
using kovra::testsupport::RunCommand;
using kovra::testsupport::WriteBytes;
using Msg = FakeDialogs::TMessage;

namespace {

class SettingsSafetyTest : public StudioTest {
protected:
  std::string LockFile() const { return SettingsFile() + ".lock"; }
  // The exit status of flock(1) taking the lock without waiting: 0 when it
  // is free, 1 when someone holds it.
  int LockTool() const { return RunCommand("flock -n '" + LockFile() + "' true"); }
  std::set<std::string> DataFiles() const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(AppState().DataFolder))
      out.insert(e.path().filename().string());
    return out;
  }
  std::vector<std::string> Paths(TForm1& Form) {
    std::vector<std::string> out;
    for (const NetworkRow& r : Form.NetworkList().Rows()) out.push_back(r.Path);
    return out;
  }
  // The start's message on what it cannot use: Lines, each "  ...\n".
  std::string CannotUse(const std::string& Lines) const {
    const std::string file = SettingsFile();
    return "The settings file " + file + " holds what the program cannot use as it stands:\n" + Lines +
           "The file as it is now is kept as " + file + ".bak when the program rewrites it at close.";
  }
  std::string AlreadyRunning() const {
    return "Orvella Studio is already running with the settings file " + SettingsFile() +
           ". This copy does not start, so that neither loses the other's changes to the network list.";
  }
};

// A child process that holds the lock as the program does, until killed.
class LockingChild {
public:
  explicit LockingChild(const std::string& SettingsFile) {
    int fds[2];
    if (pipe(fds) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      close(fds[0]);
      TSettingsLock lock(SettingsFile);
      const char held = lock.State() == TSettingsLock::TState::Held ? '1' : '0';
      (void)!write(fds[1], &held, 1);
      for (;;) pause();
    }
    close(fds[1]);
    char held = '0';
    if (FPid > 0 && read(fds[0], &held, 1) == 1) FHeld = held == '1';
    close(fds[0]);
  }
  // Ends the child as a crash would: no destructor, no close.
  void Crash() {
    if (FPid <= 0) return;
    kill(FPid, SIGKILL);
    waitpid(FPid, nullptr, 0);
    FPid = -1;
  }
  ~LockingChild() { Crash(); }
  bool Held() const { return FHeld; }

private:
  pid_t FPid = -1;
  bool FHeld = false;
};

}  // namespace

// Two copies on one file: the second is told and not started, writes
// nothing, and the first keeps and saves the list; once it is closed, a
// next copy starts.
TEST_F(SettingsSafetyTest, SecondCopyOnOneFileIsNotStarted) {
  const std::string content = "[Network_1]\r\nID=1\r\nPath=/one/\r\n";
  WriteSettings(content);
  auto first = NewForm();
  EXPECT_TRUE(dialogs.Messages.empty());
  EXPECT_EQ(LockTool(), 1) << "flock(1) finds the file locked";

  auto second = NewForm();
  EXPECT_TRUE(second->AlreadyRunning());
  EXPECT_EQ(dialogs.Messages, (std::vector<Msg>{{"error", AlreadyRunning()}}));
  EXPECT_TRUE(second->NetworkList().Empty()) << "it reads nothing";
  // What the user did in the second copy before this guard lost the first's
  // changes; now its close leaves the file alone.
  second->NetworkList().Add("/two/", AppState().Regional);
  EXPECT_TRUE(second->close());
  EXPECT_EQ(ReadSettings(), content);

  first->NetworkList().Add("/three/", AppState().Regional);
  EXPECT_TRUE(first->close());
  EXPECT_EQ(LockTool(), 0) << "a closed copy holds no lock";
  dialogs.Messages.clear();
  auto third = NewForm();
  EXPECT_FALSE(third->AlreadyRunning());
  EXPECT_TRUE(dialogs.Messages.empty());
  EXPECT_EQ(Paths(*third), (std::vector<std::string>{"/one/", "/three/"}));
}

// Another process holds the file; when it crashes, the lock goes with it.
TEST_F(SettingsSafetyTest, LockOfACrashedCopyIsGone) {
  WriteSettings("[Network_1]\r\nID=1\r\nPath=/one/\r\n");
  LockingChild child(SettingsFile());
  ASSERT_TRUE(child.Held());
  {
    auto refused = NewForm();
    EXPECT_TRUE(refused->AlreadyRunning());
    EXPECT_EQ(dialogs.Messages, (std::vector<Msg>{{"error", AlreadyRunning()}}));
  }
  child.Crash();
  dialogs.Messages.clear();
  auto form = NewForm();
  EXPECT_FALSE(form->AlreadyRunning());
  EXPECT_TRUE(dialogs.Messages.empty());
  EXPECT_EQ(Paths(*form), std::vector<std::string>{"/one/"});
}

// A file that is no settings file at all is told, set aside whole (an
// earlier one is never replaced) and never appended to; the close writes a
// new settings file.
TEST_F(SettingsSafetyTest, FileThatIsNoSettingsFileIsSetAside) {
  std::mt19937 random(20261212);
  std::string noise(4096, '\0');
  for (char& c : noise) c = char(random() & 0xFF);
  struct Case {
    std::string name;
    std::string bytes;
    std::string why;  // a regular expression
  };
  const std::vector<Case> cases = {
      {"random bytes", noise, "it holds a NUL byte \\(line [0-9]+\\)"},
      {"notes without a section", "roads of the west\r\nsee=the folder\r\n", "none of its lines is a \\[section\\]"},
      {"mostly lines that cannot be read", "[Network_1]\r\nthese\r\nare\r\nnotes\r\n",
       "most of its lines are neither a \\[section\\] nor a key=value line"},
  };
  const std::string file = SettingsFile();
  std::vector<std::string> aside;
  for (const Case& c : cases) {
    WriteSettings(c.bytes);
    dialogs.Messages.clear();
    auto form = NewForm();
    aside.push_back(file + ".damaged" + (aside.empty() ? "" : "." + std::to_string(aside.size() + 1)));
    ASSERT_EQ(dialogs.Messages.size(), 1u) << c.name;
    const std::regex expected("The file " + std::regex_replace(file, std::regex("[.]"), "[.]") +
                              " is not a settings file: " + c.why + "[.] It was set aside as " +
                              std::regex_replace(aside.back(), std::regex("[.]"), "[.]") +
                              "; the program starts with its defaults and writes a new settings file when it "
                              "closes[.]");
    EXPECT_TRUE(std::regex_match(dialogs.Messages[0].Text, expected)) << c.name << ": " << dialogs.Messages[0].Text;
    EXPECT_TRUE(form->NetworkList().Empty()) << c.name;
    EXPECT_EQ(CheckedOutputFormat(*form), "SHP") << c.name << ": the defaults";
    EXPECT_TRUE(form->close());
    EXPECT_EQ(ReadSettings().substr(0, 3), "\xEF\xBB\xBF") << c.name;
    EXPECT_EQ(DumpIni(file).substr(0, 29), "[main]\noutputformat=0\nunit=0\n") << c.name << ": a settings file of its own";
    for (size_t i = 0; i < aside.size(); ++i)
      EXPECT_EQ(ReadBytes(aside[i]), cases[i].bytes) << c.name << ": " << aside[i] << " as it was";
  }
}

// A NUL byte in a settings file costs only the section that holds it: the
// whole file is set aside, the rest is read and becomes the settings file
// at once (a section the window does not know included), the message names
// the lines dropped and where the whole file is, and the close writes the
// intact rows back.
TEST_F(SettingsSafetyTest, ANulByteCostsOnlyItsSection) {
  const std::string file = SettingsFile();
  const std::string head = "[main]\r\nunit=1\r\n[Network_1]\r\nID=1\r\nPath=/one/\r\n";  // lines 1-5
  const std::string two = "[Network_2]\r\nID=2\r\nPath=/tw" + std::string(1, '\0') + "o/\r\nSpeed3=" +
                          std::string(3, '\0') + "\r\n";                                        // lines 6-9
  const std::string tail = "[Mine]\r\nk=v\r\n[Network_3]\r\nID=3\r\nPath=/three/\r\n";     // lines 10-14
  const std::string content = head + two + tail;
  WriteSettings(content);
  auto form = NewForm();
  EXPECT_EQ(dialogs.Messages,
            (std::vector<Msg>{{"error", "The settings file " + file + " was damaged. The whole file is kept as " + file +
                                            ".damaged; the program goes on with the rest of it, which is the settings "
                                            "file now. These lines of it were dropped:\n"
                                            "  lines 6 to 9, [Network_2]: line 8 holds a NUL byte"}}));
  EXPECT_EQ(ReadBytes(file + ".damaged"), content) << "the whole file, as it was";
  EXPECT_EQ(ReadSettings(), head + tail) << "the rest, at once";
  EXPECT_EQ(Paths(*form), (std::vector<std::string>{"/one/", "/three/"}));
  EXPECT_TRUE(form->Miles1->isChecked());
  form->Km1->trigger();
  EXPECT_TRUE(form->close());
  const std::string dump = DumpIni(file);
  for (const std::string s : {"unit=0\n", "[Mine]\nk=v\n", "[Network_1]\nID=1\n", "[Network_2]\nID=3\n"})
    EXPECT_NE(dump.find(s), std::string::npos) << s << " in\n" << dump;
  EXPECT_EQ(dump.find("[Network_3]"), std::string::npos) << dump;
  EXPECT_EQ(ReadBytes(file + ".damaged"), content) << "the close leaves it alone";
  dialogs.Messages.clear();
  auto again = NewForm();
  EXPECT_TRUE(dialogs.Messages.empty()) << dialogs.Messages.front().Text;
  EXPECT_EQ(Paths(*again), (std::vector<std::string>{"/one/", "/three/"}));
}

// Where a NUL byte stands decides what goes: the lines before the first
// section, a header, several sections; lines the rest still cannot use are
// told beside, numbered as the settings file now holds them. When no
// damaged-file name is free, the rest is read and the file left alone.
TEST_F(SettingsSafetyTest, DamagedLinesAreToldByTheirSection) {
  const std::string nul(1, '\0');
  const std::string file = SettingsFile();
  struct Case {
    std::string name;
    std::string content;
    std::vector<std::string> dropped;
    std::string report;  // what follows the list, after an empty line
    std::string after;   // the settings file after the start
    std::vector<std::string> paths;
    bool namesTaken = false;
  };
  const std::vector<Case> cases = {
      {"before the first section and in [main]",
       "stray" + nul + "\r\n[Network_1]\r\nID=1\r\nPath=/one/\r\n[main]\r\nun" + nul + "it=1\r\n",
       {"lines 1 to 1, before the first section: line 1 holds a NUL byte",
        "lines 5 to 6, [main]: line 6 holds a NUL byte"},
       "",
       "[Network_1]\r\nID=1\r\nPath=/one/\r\n",
       {"/one/"}},
      {"a header, and a line passed over in what stays",
       "[Network_1]\r\nID=1\r\nPath=/one/\r\n[Net" + nul + "work_2]\r\nID=2\r\nPath=/two/\r\n"
       "[Network_3]\r\nID=3\r\na note\r\nPath=/three/\r\n",
       {"lines 4 to 6, [Net?work_2]: line 4 holds a NUL byte"},
       CannotUse("  line 6 \"a note\": neither a [section] nor a key=value line; passed over\n"),
       "[Network_1]\r\nID=1\r\nPath=/one/\r\n[Network_3]\r\nID=3\r\na note\r\nPath=/three/\r\n",
       {"/one/", "/three/"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(AppState().DataFolder);
    WriteSettings(c.content);
    dialogs.Messages.clear();
    auto form = NewForm();
    std::string expected = "The settings file " + file + " was damaged. The whole file is kept as " + file +
                           ".damaged; the program goes on with the rest of it, which is the settings file now. "
                           "These lines of it were dropped:";
    for (const std::string& d : c.dropped) expected += "\n  " + d;
    if (!c.report.empty()) expected += "\n\n" + c.report;
    EXPECT_EQ(dialogs.Messages, (std::vector<Msg>{{"error", expected}})) << c.name;
    EXPECT_EQ(ReadSettings(), c.after) << c.name;
    EXPECT_EQ(ReadBytes(file + ".damaged"), c.content) << c.name;
    EXPECT_EQ(Paths(*form), c.paths) << c.name;
  }

  // Every name taken: nothing is renamed or written, now or at close.
  std::filesystem::remove_all(AppState().DataFolder);
  const std::string content = cases[0].content;
  WriteSettings(content);
  WriteBytes(file + ".damaged", "1");
  for (int n = 2; n <= 1000; ++n) WriteBytes(file + ".damaged." + std::to_string(n), "n");
  dialogs.Messages.clear();
  auto form = NewForm();
  EXPECT_EQ(dialogs.Messages,
            (std::vector<Msg>{{"error", "The settings file " + file + " was damaged, and it could not be set aside (" +
                                            std::strerror(EEXIST) +
                                            "), so it will not be changed when the program closes. The program goes "
                                            "on with the rest of it; these lines of it were not read:\n  " +
                                            cases[0].dropped[0] + "\n  " + cases[0].dropped[1]}}));
  EXPECT_EQ(Paths(*form), std::vector<std::string>{"/one/"});
  EXPECT_FALSE(form->SettingsWritable());
  form->Miles1->trigger();
  EXPECT_TRUE(form->close());
  EXPECT_EQ(ReadSettings(), content);
}

// Values that do not convert, lines that cannot be read and names that
// stand twice are told once at start, with what is used instead; the close
// keeps the file as it was as the backup.
TEST_F(SettingsSafetyTest, HandEditsThatCannotBeUsedAreTold) {
  const std::string content =
      "[main]\r\nunit=abc\r\noutputformat=3\r\n"
      "[topology]\r\nShortLinksValue=fast\r\nLinks=yes\r\nLinks=0\r\n"
      "a note\r\n"
      "[Network_1]\r\nID=abc\r\nPath=/one/\r\nSpeed5=fast\r\nAttributes=\r\n"
      "[NETWORK_1]\r\nID=2\r\nPath=/two/\r\n"
      "[main]\r\nunit=1\r\n";
  WriteSettings(content);
  auto form = NewForm();
  const std::string file = SettingsFile();
  EXPECT_EQ(
      dialogs.Messages,
      (std::vector<Msg>{
          {"error",
           CannotUse("  [topology] line 7: Links stands before in the section (line 6); this line is passed over\n"
                     "  line 8 \"a note\": neither a [section] nor a key=value line; passed over\n"
                     "  [NETWORK_1] line 14: the name stands before (line 9); its network is listed too, and "
                     "the network sections are numbered anew at close\n"
                     "  [main] line 17: the name stands before (line 1); this section is not read and stays as "
                     "it is\n"
                     "  [main] unit=abc: not an integer; 0 is used\n"
                     "  [topology] Links=yes: not an integer; 1 is used\n"
                     "  [topology] ShortLinksValue=fast: not a number; 2 is used\n"
                     "  [Network_1] ID=abc: not an integer; 0 is used\n"
                     "  [Network_1] Speed5=fast: not a number; 0 is used\n")}}));
  EXPECT_TRUE(form->Km1->isChecked());
  EXPECT_EQ(form->edShortLink->text(), "2");
  EXPECT_EQ(Paths(*form), (std::vector<std::string>{"/one/", "/two/"})) << "IDs 0 and 2";
  EXPECT_TRUE(form->close());
  EXPECT_EQ(ReadBytes(file + ".bak"), content);
  // The second [main] stays, so python's strict reader would refuse the file.
  const std::string after = ReadSettings();
  for (const std::string s : {"[Network_1]\r\nID=0\r\n", "[Network_2]\r\nID=2\r\n", "[main]\r\nunit=1\r\n[Network_1]"})
    EXPECT_NE(after.find(s), std::string::npos) << s << " in\n" << after;
}

// Numbers that convert but lie outside what their setting can use are told
// at start with what is used instead, and never reach the window: a unit
// that is neither Km nor Miles, an output format outside the menu, a
// threshold not above 0, a speed outside 0 to 300 km/h, a key no network
// can have.
TEST_F(SettingsSafetyTest, ValuesOutOfRangeAreToldWithWhatIsUsed) {
  const std::string content =
      "[main]\r\nunit=7\r\noutputformat=9\r\n"
      "[topology]\r\nShortLinksValue=0\r\nNonConnectedNodesValue=-3\r\nNonConnectedLinksValue=7.5\r\n"
      "[Network_1]\r\nID=1\r\nPath=/one/\r\nEncryption=4294967296\r\nSpeed5=-10\r\nSpeed6=99999\r\nSpeed7=300\r\n"
      "Speed8=0\r\n";
  WriteSettings(content);
  auto form = NewForm();
  const std::string file = SettingsFile();
  EXPECT_EQ(
      dialogs.Messages,
      (std::vector<Msg>{
          {"error", CannotUse("  [main] outputformat=9: out of range (0 SHP, 1 MIF, 2 TAB, 3 KML or 4 GML); no output "
                              "format is checked and layers are written as MIF\n"
                              "  [main] unit=7: out of range (0 Km or 1 Miles); 0 is used\n"
                              "  [topology] ShortLinksValue=0: out of range (above 0, up to 1000 meters); 2 is used\n"
                              "  [topology] NonConnectedNodesValue=-3: out of range (above 0, up to 100 meters); 5 is "
                              "used\n"
                              "  [Network_1] Encryption=4294967296: out of range (0 for none, or 1 to 4294967295); 0 "
                              "is used\n"
                              "  [Network_1] Speed5=-10: out of range (0 to 300 km/h); 0 is used\n"
                              "  [Network_1] Speed6=99999: out of range (0 to 300 km/h); 0 is used\n")}}));
  EXPECT_TRUE(form->Km1->isChecked());
  EXPECT_EQ(CheckedOutputFormat(*form), "");
  EXPECT_EQ(form->edShortLink->text(), "2");
  EXPECT_EQ(form->edNonConnectedN->text(), "5");
  EXPECT_EQ(form->edNonConnectedL->text(), "7.5");
  const NetworkRow& row = form->NetworkList().Row(0);
  EXPECT_EQ(row.Speed[5], 0);
  EXPECT_EQ(row.Speed[6], 0);
  EXPECT_EQ(row.Speed[7], 300);
  EXPECT_EQ(form->SpeedEdits[6]->text(), "0");
  EXPECT_TRUE(form->close());
  const std::string dump = DumpIni(file);
  for (const std::string s : {"unit=0\n", "outputformat=9\n", "ShortLinksValue=2\n", "NonConnectedNodesValue=5\n",
                              "NonConnectedLinksValue=7.5\n", "Encryption=0\n", "Speed5=0\nSpeed6=0\nSpeed7=300\nSpeed8=0\n"})
    EXPECT_NE(dump.find(s), std::string::npos) << s << " in\n" << dump;
  dialogs.Messages.clear();
  auto again = NewForm();
  ASSERT_EQ(dialogs.Messages.size(), 1u) << "only the output format, which a close keeps as it was";
  EXPECT_NE(dialogs.Messages[0].Text.find("outputformat=9"), std::string::npos);
}

// A threshold past its top (a gap that would write without end), and one
// that is no finite number, are told at start with the default used
// instead; the top itself is taken. The close writes what the boxes hold.
TEST_F(SettingsSafetyTest, ThresholdsPastTheirTopAreToldWithWhatIsUsed) {
  struct Case {
    const char* shortLinks;
    const char* nodes;
    const char* links;
    std::string report;  // the lines, each "  ...\n"
    const char* shown[3];
  };
  const Case cases[] = {
      {"1000.5", "1e300", "99999999999",
       "  [topology] ShortLinksValue=1000.5: out of range (above 0, up to 1000 meters); 2 is used\n"
       "  [topology] NonConnectedNodesValue=1e300: out of range (above 0, up to 100 meters); 5 is used\n"
       "  [topology] NonConnectedLinksValue=99999999999: out of range (above 0, up to 100 meters); 5 is used\n",
       {"2", "5", "5"}},
      {"inf", "nan", "1e999",
       "  [topology] ShortLinksValue=inf: not a number; 2 is used\n"
       "  [topology] NonConnectedNodesValue=nan: not a number; 5 is used\n"
       "  [topology] NonConnectedLinksValue=1e999: not a number; 5 is used\n",
       {"2", "5", "5"}},
      {"1000", "100", "1e2", "", {"1000", "100", "100"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.links);
    WriteSettings(std::string("[topology]\r\nShortLinksValue=") + c.shortLinks + "\r\nNonConnectedNodesValue=" +
                  c.nodes + "\r\nNonConnectedLinksValue=" + c.links + "\r\n");
    dialogs.Messages.clear();
    auto form = NewForm();
    if (c.report.empty())
      EXPECT_EQ(dialogs.Messages, std::vector<Msg>{});
    else
      EXPECT_EQ(dialogs.Messages, (std::vector<Msg>{{"error", CannotUse(c.report)}}));
    EXPECT_EQ(form->edShortLink->text().toStdString(), c.shown[0]);
    EXPECT_EQ(form->edNonConnectedN->text().toStdString(), c.shown[1]);
    EXPECT_EQ(form->edNonConnectedL->text().toStdString(), c.shown[2]);
    EXPECT_TRUE(form->close());
    const std::string dump = DumpIni(SettingsFile());
    for (const std::string s : {std::string("ShortLinksValue=") + c.shown[0] + "\n",
                                std::string("NonConnectedNodesValue=") + c.shown[1] + "\n",
                                std::string("NonConnectedLinksValue=") + c.shown[2] + "\n"})
      EXPECT_NE(dump.find(s), std::string::npos) << s << " in\n" << dump;
  }
}

// Each rewrite keeps the file it replaces; a close that changes nothing
// rewrites nothing, so the backup stays that of the last change.
TEST_F(SettingsSafetyTest, EachRewriteKeepsThePreviousFile) {
  std::string previous = "[Network_1]\r\nID=1\r\nPath=/one/\r\n";
  WriteSettings(previous);
  chmod(SettingsFile().c_str(), 0600);
  for (const std::string path : {"/two/", "/three/"}) {
    auto form = NewForm();
    form->NetworkList().Add(path, AppState().Regional);
    EXPECT_TRUE(form->close());
    EXPECT_EQ(ReadBytes(SettingsFile() + ".bak"), previous) << path;
    EXPECT_EQ(std::filesystem::status(SettingsFile() + ".bak").permissions(), std::filesystem::perms(0600))
        << "the rights of the file it keeps";
    previous = ReadSettings();
  }
  const std::string backup = ReadBytes(SettingsFile() + ".bak");
  auto unchanged = NewForm();
  EXPECT_TRUE(unchanged->close());
  EXPECT_EQ(ReadSettings(), previous);
  EXPECT_EQ(ReadBytes(SettingsFile() + ".bak"), backup);
  EXPECT_EQ(DataFiles(), (std::set<std::string>{"orvellastudio.ini", "orvellastudio.ini.bak",
                                                "orvellastudio.ini.lock"}));
}

// A section name written twice, in two spellings: every row is kept and
// the close numbers the sections anew (python3's configparser, which
// refuses a repeated section, reads the result).
TEST_F(SettingsSafetyTest, RepeatedNetworkSectionsKeepTheirRows) {
  WriteSettings("[Network_1]\r\nID=1\r\nPath=/one/\r\n[NETWORK_1]\r\nID=2\r\nPath=/two/\r\n"
                "[network_1]\r\nID=3\r\nPath=/three/\r\n");
  auto form = NewForm();
  EXPECT_EQ(Paths(*form), (std::vector<std::string>{"/one/", "/two/", "/three/"}));
  EXPECT_TRUE(form->close());
  const std::string dump = DumpIni(SettingsFile());
  for (const std::string s : {"[Network_1]\nID=1\n", "[Network_2]\nID=2\n", "[Network_3]\nID=3\n"})
    EXPECT_NE(dump.find(s), std::string::npos) << s << " in\n" << dump;
  dialogs.Messages.clear();
  auto again = NewForm();
  EXPECT_EQ(Paths(*again), (std::vector<std::string>{"/one/", "/two/", "/three/"}));
  EXPECT_TRUE(dialogs.Messages.empty()) << "nothing left to tell";
}

// Texts with blanks at an end or in quotes come back as they went, over two
// starts and closes.
TEST_F(SettingsSafetyTest, TextsSurviveStartAndClose) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {" /lead/", "turns.txt "},
      {"/trail/ ", "\t/tab.txt"},
      {"\"/quoted/\"", "'/single.txt'"},
      {"'/a/'", "\" /both \""},
  };
  {
    auto form = NewForm();
    const int32_t turn = FindNetworkField("Turn");
    for (const auto& [path, turnFile] : rows) {
      form->NetworkList().Add(path, AppState().Regional);
      form->NetworkList().SetFieldValue(turn, turnFile);
    }
    EXPECT_TRUE(form->close());
  }
  for (int cycle = 1; cycle <= 2; ++cycle) {
    auto form = NewForm();
    ASSERT_EQ(form->NetworkList().Count(), int32_t(rows.size())) << cycle;
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(form->NetworkList().Row(int32_t(i)).Path, rows[i].first) << "cycle " << cycle;
      EXPECT_EQ(form->NetworkList().Row(int32_t(i)).Turn, rows[i].second) << "cycle " << cycle;
    }
    EXPECT_TRUE(form->close());
  }
  EXPECT_TRUE(dialogs.Messages.empty());
}

// A lock file that cannot be made (a folder in its place) does not keep the
// program from its work, but the user learns that a second copy would go
// unnoticed.
TEST_F(SettingsSafetyTest, LockThatCannotBeMadeIsTold) {
  WriteSettings("[Network_1]\r\nID=1\r\nPath=/one/\r\n");
  std::filesystem::create_directories(LockFile());
  auto form = NewForm();
  EXPECT_FALSE(form->AlreadyRunning());
  EXPECT_EQ(dialogs.Messages,
            (std::vector<Msg>{{"error", "The lock file " + LockFile() + " could not be made: " + std::strerror(EISDIR) +
                                            ". A second copy of the program started on the same settings file would "
                                            "not be noticed."}}));
  form->NetworkList().Add("/two/", AppState().Regional);
  EXPECT_TRUE(form->close());
  EXPECT_NE(ReadSettings().find("Path=/two/"), std::string::npos) << "the close writes as ever";
}
