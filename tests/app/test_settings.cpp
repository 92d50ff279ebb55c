// The settings file without the window: read, write, the network-section
// rule, unreadable files and failed writes.
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "app/core/studio_networklist.h"
#include "app/core/studio_settings.h"
#include "app_fixture.h"

using namespace studio;
using namespace studio::testsupport;
using kovra::testsupport::ReadBytes;
using kovra::testsupport::WriteBytes;

namespace {

// The two number formats the cases read and write under: decimal point with comma grouping, and
// decimal comma with point grouping, as the "regional decimal comma" case relies on to read 2,5 as
// 2.5.
const NumberFormat cDotFormat{".", ","};
const NumberFormat cCommaFormat{",", "."};

// The "topology" section as a save writes it: the keys the file had first,
// in its order, then the others in table order with their defaults.
std::string TopologyDump(const std::vector<std::pair<std::string, std::string>>& First = {}) {
  // The key order here is the order a save appends keys the file lacked, and DumpIni's text is
  // compared whole, so order and defaults must match the writer exactly; Turns and LoopLinks
  // default to 0, the rest of the switches to 1.
  const std::vector<std::pair<std::string, std::string>> defaults = {
      {"Links", "1"},         {"Nodes", "1"},           {"Turns", "0"},
      {"ObjectCheck", "1"},   {"ShortLinks", "1"},      {"ShortLinksValue", "2"},
      {"LoopLinks", "0"},     {"ParallelLinks", "1"},   {"NonConnectedNodes", "1"},
      {"NonConnectedNodesValue", "5"}, {"NonConnectedLinks", "1"}, {"NonConnectedLinksValue", "5"},
      {"Overpasses", "1"},    {"Subnet", "1"},          {"SubnetEx", "1"},
  };
  std::string out = "[topology]\n";
  // Keys given in First come first with their given values; a default is skipped when First names
  // its key. For example, TopologyDump({{"Links", "0"}}) yields
  // "[topology]\nLinks=0\nNodes=1\n..." with Links once.
  for (const auto& [k, v] : First) out += k + "=" + v + "\n";
  for (const auto& [k, v] : defaults) {
    bool seen = false;
    for (const auto& f : First) seen = seen || f.first == k;
    if (!seen) out += k + "=" + v + "\n";
  }
  return out;
}

class SettingsFileTest : public StudioTest {};

// Runs Body in a forked child (for what must not touch this process: a
// changed user, a file size limit) and returns the text it reports.
std::string InChild(const std::function<std::string()>& Body) {
  // The pipe carries the child's text back; the callers compare it to the expected strings, so "no
  // pipe" or "no fork" shows up as a failed comparison.
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  const pid_t child = fork();
  if (child < 0) return "no fork";
  // The child runs Body and leaves with _exit, so no atexit handlers or stdio flushes of the
  // copied test process run twice.
  if (child == 0) {
    const std::string r = Body();
    (void)!write(fds[1], r.data(), r.size());
    _exit(0);
  }
  // The parent closes its write end so that read returns 0 once the child has exited and its end
  // is closed too.
  close(fds[1]);
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, size_t(n));
  close(fds[0]);
  int status = 0;
  // The child is reaped but its status is not used; a child that ends without writing yields an
  // empty string.
  waitpid(child, &status, 0);
  return out;
}

}  // namespace

// File -> window state -> file, read back by python3's configparser.
TEST_F(SettingsFileTest, ReadThenWrittenBack) {
  // One round trip per case: the file before, the format it is read under, what the window state
  // must hold after the load, and what configparser must read after the save.
  struct Case {
    std::string name;
    // item is the checked output format; nullopt means none is checked, as for the out-of-range
    // values 9 and -1, whose key text is still written back.
    std::optional<std::string> before;  // none: no file
    NumberFormat fmt;
    std::optional<int32_t> item;
    kovra::TDistanceUnit unit;
    bool links;
    double shortLinks;
    std::string dump;  // what configparser reads after the save
  };
  using U = kovra::TDistanceUnit;
  // Sections keep the file's order and missing ones are appended, so a file with only [topology]
  // dumps topology before main.
  const std::string mainSHPKm = "[main]\noutputformat=0\nunit=0\n";
  const std::vector<Case> cases = {
      {"no file: the defaults", std::nullopt, cDotFormat, 0, U::duKm, true, 2, mainSHPKm + TopologyDump()},
      {"texts that do not convert: the defaults",
       "[main]\r\noutputformat=abc\r\nunit=abc\r\n[topology]\r\nLinks=abc\r\nShortLinksValue=abc\r\n", cDotFormat, 0,
       U::duKm, true, 2, "[main]\noutputformat=0\nunit=0\n" + TopologyDump({{"Links", "1"}, {"ShortLinksValue", "2"}})},
      {"a Boolean of 7 is true and written 1", "[topology]\r\nLinks=7\r\n", cDotFormat, 0, U::duKm, true, 2,
       TopologyDump() + "[main]\noutputformat=0\nunit=0\n"},
      {"Boolean 0", "[topology]\r\nLinks=0\r\n", cDotFormat, 0, U::duKm, false, 2,
       TopologyDump({{"Links", "0"}}) + "[main]\noutputformat=0\nunit=0\n"},
      {"outputformat 1", "[main]\r\noutputformat=1\r\n", cDotFormat, 1, U::duKm, true, 2,
       "[main]\noutputformat=1\nunit=0\n" + TopologyDump()},
      {"outputformat 2", "[main]\r\noutputformat=2\r\n", cDotFormat, 2, U::duKm, true, 2,
       "[main]\noutputformat=2\nunit=0\n" + TopologyDump()},
      {"outputformat 3", "[main]\r\noutputformat=3\r\n", cDotFormat, 3, U::duKm, true, 2,
       "[main]\noutputformat=3\nunit=0\n" + TopologyDump()},
      {"outputformat 4", "[main]\r\noutputformat=4\r\n", cDotFormat, 4, U::duKm, true, 2,
       "[main]\noutputformat=4\nunit=0\n" + TopologyDump()},
      {"outputformat 9: nothing checked, the key kept", "[main]\r\noutputformat=9\r\n", cDotFormat, std::nullopt,
       U::duKm, true, 2, "[main]\noutputformat=9\nunit=0\n" + TopologyDump()},
      {"outputformat -1", "[main]\r\noutputformat=-1\r\n", cDotFormat, std::nullopt, U::duKm, true, 2,
       "[main]\noutputformat=-1\nunit=0\n" + TopologyDump()},
      {"unit 1: Miles", "[main]\r\nunit=1\r\n", cDotFormat, 0, U::duMiles, true, 2,
       "[main]\nunit=1\noutputformat=0\n" + TopologyDump()},
      {"unit 2: the design's Km", "[main]\r\nunit=2\r\n", cDotFormat, 0, U::duKm, true, 2,
       "[main]\nunit=0\noutputformat=0\n" + TopologyDump()},
      {"regional decimal comma", "[topology]\r\nShortLinksValue=2,5\r\n", cCommaFormat, 0, U::duKm, true, 2.5,
       TopologyDump({{"ShortLinksValue", "2,5"}}) + "[main]\noutputformat=0\nunit=0\n"},
      {"'.' still reads after a change of locale", "[topology]\r\nShortLinksValue=2.5\r\n", cCommaFormat, 0, U::duKm,
       true, 2.5, TopologyDump({{"ShortLinksValue", "2,5"}}) + "[main]\noutputformat=0\nunit=0\n"},
      {"a decimal comma does not read under '.'", "[topology]\r\nShortLinksValue=2,5\r\n", cDotFormat, 0, U::duKm,
       true, 2, TopologyDump({{"ShortLinksValue", "2"}}) + "[main]\noutputformat=0\nunit=0\n"},
      {"numbers keep 15 digits", "[topology]\r\nShortLinksValue=999.123456789012\r\n", cDotFormat, 0, U::duKm, true,
       999.123456789012, TopologyDump({{"ShortLinksValue", "999.123456789012"}}) + "[main]\noutputformat=0\nunit=0\n"},
  };
  // The file is removed first so each case starts from its own content and not from the previous
  // case's save.
  for (const Case& c : cases) {
    std::filesystem::remove(SettingsFile());
    if (c.before) WriteSettings(*c.before);
    TWindowSettings s;
    // An empty load result means the file was read without a problem.
    ASSERT_FALSE(LoadSettingsFile(SettingsFile(), c.fmt, s, {})) << c.name;
    EXPECT_EQ(s.OutputItem, c.item) << c.name;
    EXPECT_EQ(s.Unit, c.unit) << c.name;
    EXPECT_EQ(s.Topology.Links, c.links) << c.name;
    EXPECT_EQ(s.Topology.ShortLinksValue, c.shortLinks) << c.name;
    // The save writes into the data folder, which nothing has made in the no-file case.
    std::filesystem::create_directories(AppState().DataFolder);
    SaveSettingsFile(SettingsFile(), s, c.fmt, {});
    EXPECT_EQ(ReadSettings().substr(0, 3), "\xEF\xBB\xBF") << c.name << ": UTF-8 with a byte order mark";
    EXPECT_EQ(DumpIni(SettingsFile()), c.dump) << c.name;
  }
}

// A rewrite has one line break throughout, CR LF as the writer's new lines,
// whatever breaks the file had (LF as scripts/studio.sh writes it, CR, an
// open last line).
TEST_F(SettingsFileTest, ARewriteHasOneLineBreakThroughout) {
  // Each case mixes breaks differently: LF only; a lone CR, CR LF and an open last line; a byte
  // order mark with an empty line and CR LF.
  const std::string cases[] = {
      "[Network_1]\nID=1\nPath=/one/\n[Mine]\nk=v\n",
      "[Network_1]\rID=1\r\nPath=/one/\n[Mine]\r\nk=v",
      "\xEF\xBB\xBF[Mine]\nk=v\n\n[Network_1]\r\nID=1\r\nPath=/one/\r\n",
  };
  for (const std::string& before : cases) {
    WriteSettings(before);
    TWindowSettings s;
    TNetworkList list;
    ASSERT_FALSE(LoadSettingsFile(SettingsFile(), cDotFormat, s, [&](kovra::TCustomIniFile& ini) { list.Load(ini, cDotFormat); }));
    // A value that differs from the file makes the save write something, so unit=1 must show in
    // the result.
    s.Unit = kovra::TDistanceUnit::duMiles;
    SaveSettingsFile(SettingsFile(), s, cDotFormat, [&](kovra::TCustomIniFile& ini) { list.Save(ini, cDotFormat); });
    const std::string after = ReadSettings();
    // Each CR must be followed by LF and each LF preceded by CR, whichever break the input used at
    // that spot.
    for (size_t i = 0; i < after.size(); ++i) {
      if (after[i] == '\r') EXPECT_EQ(after.substr(i, 2), "\r\n") << "a lone CR at " << i << " of\n" << after;
      if (after[i] == '\n') EXPECT_EQ(after.substr(i - 1, 2), "\r\n") << "a lone LF at " << i << " of\n" << after;
    }
    // The result ends with CR LF even when the input's last line had no break (second case).
    EXPECT_EQ(after.substr(after.size() - 2), "\r\n");
    for (const std::string part : {"[Mine]\r\nk=v\r\n", "[Network_1]\r\nID=1\r\n", "unit=1\r\n"})
      EXPECT_NE(after.find(part), std::string::npos) << part << " in\n" << after;
  }
}

// What the window does not know stays: other sections and keys, their order
// and their text, in any encoding the file had.
TEST_F(SettingsFileTest, UnknownSectionsAndKeysAndTheirTextStay) {
  struct Case {
    std::string name;
    std::string before;
    std::string dump;
  };
  // The known keys are added after the file's own: main keeps unit=1 and the unknown extra key,
  // then gains outputformat, then the whole topology section follows.
  const std::string rest = "outputformat=0\n" + TopologyDump();
  const std::vector<Case> cases = {
      {"UTF-8: Cyrillic and a character beyond the BMP",
       "\xEF\xBB\xBF[Other]\r\npath=/data/\xD0\xB4\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB3\xD0\xB8/\xF0\x9F\x9B\xA3\r\n"
       "[main]\r\nunit=1\r\nextra=a=b;c\r\n",
       "[Other]\npath=/data/\xD0\xB4\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB3\xD0\xB8/\xF0\x9F\x9B\xA3\n"
       "[main]\nunit=1\nextra=a=b;c\n" + rest},
      {"ANSI is rewritten as UTF-8", "[Other]\r\nname=Caf\xE9 \x80\r\n[main]\r\nunit=1\r\n",
       "[Other]\nname=Caf\xC3\xA9 \xE2\x82\xAC\n[main]\nunit=1\n" + rest},
  };
  for (const Case& c : cases) {
    WriteSettings(c.before);
    TWindowSettings s;
    ASSERT_FALSE(LoadSettingsFile(SettingsFile(), cDotFormat, s, {}));
    SaveSettingsFile(SettingsFile(), s, cDotFormat, {});
    EXPECT_EQ(DumpIni(SettingsFile()), c.dump) << c.name;
  }
}

TEST_F(SettingsFileTest, NetworkSectionsAreErasedByTheirRule) {
  struct Case {
    std::string section;
    bool network;
  };
  // The expected rule: the prefix in any case, then an integer that may be negative; no digits,
  // other characters, a longer prefix, or a number as large as 99999999999 make an ordinary
  // section.
  const std::vector<Case> cases = {
      {"Network_1", true},           {"NETWORK_7", true},        {"network_12", true},
      {"Network_-3", true},          {"Network_abc", false},     {"Network_", false},
      {"Network_99999999999", false}, {"Networks_1", false},     {"Network_1x", false},
      {"main", false},
  };
  std::string file;
  for (const Case& c : cases) {
    EXPECT_EQ(IsNetworkSection(c.section), c.network) << c.section;
    file += "[" + c.section + "]\r\nPath=/n/" + c.section + "/\r\n";
  }
  // The repeat merges into the first Network_1, so the reader sees the 10 names of the table and
  // no eleventh.
  file += "[Network_1]\r\nPath=again\r\n";  // a name written twice by hand
  WriteSettings(file);
  TWindowSettings s;
  std::vector<std::string> seen;
  ASSERT_FALSE(LoadSettingsFile(SettingsFile(), cDotFormat, s, [&](kovra::TCustomIniFile& ini) { ini.ReadSections(seen); }));
  EXPECT_EQ(seen.size(), cases.size()) << "the list reader sees every section";
  std::vector<std::string> written;
  // By the time the list writer runs, the four network sections are gone and topology is already
  // present; the Network_1 it writes goes to the end of the file.
  SaveSettingsFile(SettingsFile(), s, cDotFormat, [&](kovra::TCustomIniFile& ini) {
    ini.ReadSections(written);
    ini.WriteString("Network_1", "Path", "/new/");
  });
  EXPECT_EQ(written, (std::vector<std::string>{"Network_abc", "Network_", "Network_99999999999", "Networks_1",
                                               "Network_1x", "main", "topology"}))
      << "the list writer finds the old network sections erased";
  EXPECT_EQ(DumpIni(SettingsFile()),
            "[Network_abc]\nPath=/n/Network_abc/\n[Network_]\nPath=/n/Network_/\n"
            "[Network_99999999999]\nPath=/n/Network_99999999999/\n[Networks_1]\nPath=/n/Networks_1/\n"
            "[Network_1x]\nPath=/n/Network_1x/\n[main]\nPath=/n/main/\noutputformat=0\nunit=0\n" +
                TopologyDump() + "[Network_1]\nPath=/new/\n");
}

// A file that exists but cannot be read is neither read nor replaced.
TEST_F(SettingsFileTest, UnreadableFileIsReportedAndNeverReplaced) {
  const std::string name = SettingsFile();
  auto message = [&](int err) {
    return "The settings file " + name + " could not be read: " + std::strerror(err) +
           ". It will not be changed when the program closes.";
  };

  // A folder in its place: unreadable for root too.
  std::filesystem::create_directories(name);
  EXPECT_EQ(SettingsReadProblem(name), std::string(std::strerror(EISDIR)));
  TWindowSettings s;
  s.Unit = kovra::TDistanceUnit::duMiles;
  bool listRead = false;
  // An unreadable file gives the message and the list callback is never called, so no network
  // comes from it.
  EXPECT_EQ(LoadSettingsFile(name, cDotFormat, s, [&](kovra::TCustomIniFile&) { listRead = true; }), message(EISDIR));
  EXPECT_FALSE(listRead) << "no network is listed from an unreadable file";
  // The load still resets the state to an empty file's defaults, whatever the state held before.
  EXPECT_EQ(s.OutputItem, 0) << "the defaults of an empty file";
  // The save must refuse with the same message and leave the folder in place.
  try {
    SaveSettingsFile(name, s, cDotFormat, {});
    ADD_FAILURE() << "saved over a folder";
  } catch (const kovra::EIniFileException& e) {
    EXPECT_EQ(e.Message(), message(EISDIR));
  }
  EXPECT_TRUE(std::filesystem::is_directory(name));
  std::filesystem::remove(name);

  // Mode 000: as root the check runs in a child that is "nobody".
  const std::string content = "[main]\r\nunit=1\r\n[Network_1]\r\nPath=/keep/\r\n";
  WriteSettings(content);
  // The folders above are opened up so the file's own mode 0 is the only thing that blocks the
  // read.
  chmod(AppState().DataFolder.c_str(), 0755);
  chmod((dir / "config").c_str(), 0755);
  chmod(dir.c_str(), 0755);
  chmod(name.c_str(), 0);
  std::string problem;
  // Root passes permission checks, so mode 0 only blocks a read for another user.
  if (geteuid() != 0) {
    problem = SettingsReadProblem(name).value_or("");
  } else {
    problem = InChild([&] {
      const passwd* nobody = getpwnam("nobody");
      // The group is dropped before the user, since once the user is nobody the group can no
      // longer be changed.
      if (!nobody || setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0 ||
          setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)
        return std::string("cannot become nobody");
      return SettingsReadProblem(name).value_or("");
    });
  }
  EXPECT_EQ(problem, std::strerror(EACCES));
  // The mode is restored so the bytes can be read back to show the file was not changed.
  chmod(name.c_str(), 0644);
  EXPECT_EQ(ReadBytes(name), content);
}

// A save that fails leaves the old file whole and no temporary file behind,
// whether the backup or the file itself cannot be written.
TEST_F(SettingsFileTest, FailedSaveKeepsTheOldFile) {
  const std::string content = "[main]\r\nunit=1\r\n[Network_1]\r\nPath=/keep/\r\n";
  const std::string name = SettingsFile();
  struct Case {
    std::string name;
    // 16 bytes is too little even for the backup copy of the old file; 100 holds the backup but
    // not the rewritten file with its topology section.
    rlim_t limit;  // bytes a file may grow to: the old file's 46 fit in 100, the new one does not
    std::string message;
    std::set<std::string> files;
  };
  const std::vector<Case> cases = {
      {"the backup fails", 16, "Unable to write to " + name + ".bak: " + std::strerror(EFBIG) + ".",
       {"orvellastudio.ini"}},
      {"the file fails", 100, "Unable to write to " + name + ": " + std::strerror(EFBIG) + ".",
       {"orvellastudio.ini", "orvellastudio.ini.bak"}},
  };
  for (const Case& c : cases) {
    // The whole folder goes so that a backup from the previous case does not count toward this
    // one's files.
    std::filesystem::remove_all(AppState().DataFolder);
    WriteSettings(content);
    // In a child (root too), files may not grow past the limit: the write fails.
    const std::string result = InChild([&] {
      // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the child.
      signal(SIGXFSZ, SIG_IGN);
      rlimit limit{c.limit, c.limit};
      setrlimit(RLIMIT_FSIZE, &limit);
      try {
        TWindowSettings s;
        LoadSettingsFile(name, cDotFormat, s, {});
        SaveSettingsFile(name, s, cDotFormat, {});
      } catch (const std::exception& e) {
        return std::string(e.what());
      }
      return std::string("saved");
    });
    EXPECT_EQ(result, c.message) << c.name;
    EXPECT_EQ(ReadBytes(name), content) << c.name;
    std::set<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(AppState().DataFolder))
      files.insert(e.path().filename().string());
    // Comparing the whole set of names shows no extra file is left: only the old file when the
    // backup fails, and the file plus its backup when the file fails.
    EXPECT_EQ(files, c.files) << c.name << ": no temporary file left";
    // When the backup was made, it holds the old content unchanged.
    if (c.files.count("orvellastudio.ini.bak")) EXPECT_EQ(ReadBytes(name + ".bak"), content) << c.name;
  }
}
