/*
 * Tests the settings-file writer and reader. WriteConfig puts a CRLF ini file with a trailing
 * checksum line into a directory, and ReadConfig reads it back, checks the sum and unscrambles the
 * values when the file is marked encrypted. Each test gets its own empty temporary directory from
 * the fixture. Put and Get move raw bytes in and out of that directory, and Files lists what is in
 * it. Oracle runs a separate python reader over finished files, so checksums and scrambled values
 * are checked against a second implementation.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/kovra_configfile.h"
#include "foundation/kovra_io.h"

using namespace kovra;
namespace fs = std::filesystem;

namespace {

// The euro sign in UTF-8 takes three bytes, but the writer stores it as one ANSI byte in plain
// files.
const std::string kEuro = "\xE2\x82\xAC";

class ConfigFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and separate tests out of each other's
    // directories. The trailing slash matters because File() and the library append a file name
    // directly.
    dir_ = (fs::temp_directory_path() /
            ("kovra_config_" + std::to_string(getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name()))
               .string() +
           "/";
    // Anything left under this name is cleared, so Files() can expect an exact listing.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string File() const { return dir_ + "kovra_config.ini"; }
  std::string Get() const {
    // Binary mode keeps the CRLF pairs as written, so tests can compare them byte for byte.
    std::ifstream f(File(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  void Put(const std::string& bytes) const {
    // Truncation makes Put replace the whole file rather than overwrite only its start.
    std::ofstream f(File(), std::ios::binary | std::ios::trunc);
    f << bytes;
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> v;
    // directory_iterator gives no fixed order, so callers either compare a single entry or sort
    // first.
    for (const auto& e : fs::directory_iterator(dir_)) v.push_back(e.path().filename().string());
    return v;
  }
  // The python reader's view of settings files, one map per file: "checksum",
  // "computed", "lines", "crlf_only", "header" and "value KEY" entries.
  static std::vector<std::map<std::string, std::string>> Oracle(const std::vector<std::string>& files) {
    std::string cmd = "python3 " KOVRA_TEST_SCRIPTS_DIR "/configfile_oracle.py";
    for (const std::string& f : files) cmd += " '" + f + "'";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return {};
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    std::vector<std::map<std::string, std::string>> all;
    std::istringstream in(out);
    std::string line;
    // Each output line is "KEY REST". A "file" line opens the next map, and lines before the first
    // "file" line are dropped.
    while (std::getline(in, line)) {
      const size_t sp = line.find(' ');
      std::string key = line.substr(0, sp), rest = sp == std::string::npos ? "" : line.substr(sp + 1);
      if (key == "file") all.emplace_back();
      if (all.empty()) continue;
      // "value linkcount=123456" is split at the first '=' and stored as map["value linkcount"] =
      // "123456".
      if (key == "value") {
        const size_t eq = rest.find('=');
        all.back()["value " + rest.substr(0, eq)] = rest.substr(eq + 1);
      } else {
        all.back()[key] = rest;
      }
    }
    EXPECT_EQ(all.size(), files.size()) << "python3 oracle output:\n" << out;
    // Resizing lets callers index every file even when the script printed fewer maps; the missing
    // entries then read as empty strings.
    all.resize(files.size());
    return all;
  }

  std::string dir_;
};

// The argument order is xmin, ymin, xmax, ymax, as the expected text in PlainFileByteForByte
// shows.
TFloatRect Rect(double a, double b, double c, double d) { return TFloatRect{a, b, c, d}; }

}  // namespace

TEST_F(ConfigFileTest, PlainFileByteForByte) {
  // The arguments are the directory, the encrypted flag, the unit, coordsys, prj, epsg, the link
  // count and the bounds. Empty texts and an epsg of 0 produce no line at all.
  WriteConfig(dir_, false, cuDeg, "", "", 0, 2, Rect(10.5, 55, 11, 56));
  EXPECT_EQ(Get(),
            "[kovra]\r\nversion=400\r\ncoordinateunit=Degrees\r\nlinkcount=2\r\n"
            "xmin=10.5\r\nymin=55\r\nxmax=11\r\nymax=56\r\nchecksum=18465\r\n");
  // The file must appear under its final name with no temporary file left behind.
  EXPECT_EQ(Files(), std::vector<std::string>{"kovra_config.ini"}) << "no temporary file left";
  auto o = Oracle({File()})[0];
  EXPECT_EQ(o["computed"], "18465");
  EXPECT_EQ(o["checksum"], "18465");
  // Nine lines: the header, seven values and the checksum.
  EXPECT_EQ(o["lines"], "9");
  EXPECT_EQ(o["crlf_only"], "1");

  const TConfig c = ReadConfig(dir_);
  EXPECT_EQ(c.VersionCode, 400);
  EXPECT_FALSE(c.Encrypted);
  EXPECT_EQ(c.Cu, cuDeg);
  EXPECT_EQ(c.CoordSys, "");
  EXPECT_EQ(c.Prj, "");
  EXPECT_EQ(c.Epsg, 0);
  EXPECT_EQ(c.LinkCount, 2);
  EXPECT_EQ(c.Mbr.xmin, 10.5);
  EXPECT_EQ(c.Mbr.ymax, 56);
  EXPECT_EQ(c.CheckSum, 18465);
  EXPECT_EQ(ConfigChecksum(dir_, 1), 18465);
}

TEST_F(ConfigFileTest, FullSettingsRoundTripPlainAndEncrypted) {
  // A long projection text with a character above 255 and line breaks inside.
  std::string prj;
  while (prj.size() < 3000) prj += "PROJCS[\"x" + kEuro + "\",UNIT[\"Meter\",1.0]]\r\n";
  prj += "END";
  // The reader returns each CR and each LF as one blank, so a "\r\n" becomes two blanks.
  std::string prjRead = prj;
  for (char& ch : prjRead)
    if (ch == '\r' || ch == '\n') ch = ' ';
  std::vector<std::string> files;
  for (bool encrypted : {false, true}) {
    WriteConfig(dir_, encrypted, cuSurveyft, cCoordSysBNG, prj, 27700, 123456,
                Rect(-0.1, 1e-5, 123456789012345678.0, 56.25));
    const TConfig c = ReadConfig(dir_);
    EXPECT_EQ(c.Encrypted, encrypted);
    EXPECT_EQ(c.VersionCode, 400);
    EXPECT_EQ(c.Cu, cuSurveyft);
    EXPECT_EQ(c.CoordSys, cCoordSysBNG);
    EXPECT_EQ(c.Prj, prjRead) << "whole, the euro sign kept, breaks as blanks";
    EXPECT_EQ(c.Epsg, 27700);
    EXPECT_EQ(c.LinkCount, 123456);
    EXPECT_EQ(c.Mbr.xmin, -0.1);
    EXPECT_EQ(c.Mbr.ymin, 1e-5);
    // 123456789012345678.0 needs 17 significant digits to read back exactly, and the oracle sees
    // 1.2345678901234568E17.
    EXPECT_EQ(c.Mbr.xmax, 123456789012345678.0) << "every digit the bound needs";
    EXPECT_EQ(c.Mbr.ymax, 56.25);
    const std::string raw = Get();
    if (encrypted) {
      // rfind with start 0 acts as a starts-with test. In an encrypted file the encrypted line
      // comes before the version line.
      EXPECT_EQ(raw.rfind("[kovra]\r\nencrypted=1\r\nversion=", 0), 0u) << raw.substr(0, 40);
      EXPECT_EQ(raw.find("Survey"), std::string::npos) << "values are scrambled";
    } else {
      EXPECT_EQ(raw.find("encrypted"), std::string::npos);
      EXPECT_NE(raw.find("prj=PROJCS[\"x\x80\""), std::string::npos) << "the ANSI byte of the euro sign";
    }
    // Each file is renamed aside, so the next pass cannot overwrite it and one oracle call can
    // check both. Plain comes first, so index 1 is the encrypted file.
    files.push_back(dir_ + (encrypted ? "encrypted.ini" : "plain.ini"));
    fs::rename(File(), files.back());
  }
  // An independent reader recomputes the checksums and unscrambles the values.
  const auto oracle = Oracle(files);
  for (size_t i = 0; i < files.size(); ++i) {
    auto o = oracle[i];
    EXPECT_EQ(o["computed"], o["checksum"]) << files[i];
    EXPECT_NE(o["checksum"], "");
    EXPECT_EQ(o["crlf_only"], "1");
    EXPECT_EQ(o["header"], "[kovra]");
    EXPECT_EQ(o["value encrypted"], i == 1 ? "1" : "");
    EXPECT_EQ(o["value version"], "400");
    EXPECT_EQ(o["value prj"], prjRead);
    EXPECT_EQ(o["value coordsys"], cCoordSysBNG);
    EXPECT_EQ(o["value coordinateunit"], "Survey Feet");
    EXPECT_EQ(o["value xmax"], "1.2345678901234568E17");
    EXPECT_EQ(o["value epsg"], "27700");
    EXPECT_EQ(o["value linkcount"], "123456");
  }
}

TEST_F(ConfigFileTest, AnyOneCharacterChangeIsRefused) {
  for (bool encrypted : {false, true}) {
    WriteConfig(dir_, encrypted, cuM, "CoordSys Earth", "", 4326, 7, Rect(1, 2, 3, 4));
    const std::string good = Get();
    ASSERT_NO_THROW(ReadConfig(dir_));
    const size_t lastLine = good.rfind("checksum=");
    // 9 is the length of "checksum=".
    const size_t valueStart = lastLine + 9;
    int checked = 0;
    for (size_t i = 0; i < good.size(); ++i) {
      const char c = good[i];
      if (c == '\r' || c == '\n') continue;
      if (i >= lastLine && i < valueStart) continue;  // the key of the last line matches ignoring case
      std::string bad = good;
      // Every byte is changed to 'x', or to 'y' where it already is 'x', so each pass really
      // alters the file.
      bad[i] = c == 'x' ? 'y' : 'x';
      Put(bad);
      try {
        ReadConfig(dir_);
        ADD_FAILURE() << "accepted a change at byte " << i << " (encrypted " << encrypted << ")";
      } catch (const EConfigFileCheckSumError& e) {
        EXPECT_STREQ(e.what(), "The config file is corrupted");
      }
      ++checked;
    }
    // The lower bound keeps the loop from passing without testing anything.
    EXPECT_GT(checked, 100);
  }
}

TEST_F(ConfigFileTest, ValueRules) {
  // cuUnknown <-> empty value.
  WriteConfig(dir_, false, cuUnknown, "", "", 0, 0, Rect(0, 0, 0, 0));
  // cuUnknown is written as an empty value, and an empty value reads back as cuUnknown.
  EXPECT_NE(Get().find("\r\ncoordinateunit=\r\n"), std::string::npos);
  EXPECT_EQ(ReadConfig(dir_).Cu, cuUnknown);

  // Hand-made files: the checksum line is computed over the lines as given.
  auto make = [&](const std::string& body) {
    Put(body);
    // The sum is taken over the body before any checksum line exists, then the body is written
    // again with that sum appended.
    const int32_t sum = ConfigChecksum(dir_, 0);
    Put(body + "checksum=" + std::to_string(sum) + "\r\n");
  };
  // The values probe the parser. "METER" matches regardless of case, 1.5E3 gives 1500, "12abc"
  // keeps the leading 12, 1e400 overflows, and ymax is absent.
  make("[kovra]\r\nversion=400\r\ncoordinateunit=METER\r\nlinkcount=1\r\nxmin=1.5E3\r\nymin=12abc\r\n"
       "xmax=1e400\r\n");
  TConfig c = ReadConfig(dir_);
  EXPECT_EQ(c.Cu, cuM);
  EXPECT_EQ(c.Mbr.xmin, 1500);
  EXPECT_EQ(c.Mbr.ymin, 12);
  EXPECT_EQ(c.Mbr.xmax, 0) << "overflow gives the default";
  EXPECT_EQ(c.Mbr.ymax, 0) << "missing gives 0";

  TMyinifile ini(File());
  // The overflowing xmax yields the default passed to ReadFloat.
  EXPECT_EQ(ini.ReadFloat("kovra", "xmax", -7.5), -7.5);
  EXPECT_EQ(ini.ReadFloat("kovra", "ymax", -7.5), 0);
  EXPECT_EQ(ini.ReadFloat("kovra", "ymin", -7.5), 12);
  // Once encoded mode is on, reads unscramble their result, defaults included, and writes scramble
  // the value.
  ini.SetEncoded(true);
  EXPECT_EQ(ini.ReadString("kovra", "missing", EncodeSettingValue("abc")), "abc") << "a default is unscrambled too";
  ini.WriteString("kovra", "note", "a\r\nb=c");
  ini.SetEncoded(false);
  EXPECT_EQ(ini.ReadString("kovra", "note", ""), EncodeSettingValue("a  b=c")) << "breaks become blanks first";

  // Unknown unit names.
  for (const char* name : {"", "Furlong", "meters"}) EXPECT_EQ(CoordinateUnitFromName(name), cuUnknown) << name;
  // Every unit value from 1 through cuNmi must survive the round trip from unit to name and back.
  for (uint8_t u = 1; u <= uint8_t(cuNmi); ++u) {
    const auto unit = TCoordinateUnit(u);
    EXPECT_EQ(CoordinateUnitFromName(CoordinateUnitName(unit)), unit);
  }
  EXPECT_EQ(CoordinateUnitFromName("nautical MILES"), cuNmi);
}

TEST_F(ConfigFileTest, Scrambling) {
  // Pinned: the alphabet is part of the file format.
  EXPECT_EQ(cSettingAlphabet, "RCv6/W0hOFlpUwQH4LB5bZnxNuf3MA79YV2d8EjgDk1cKsyqoItiXzGSTaJrP+em");
  // The sort shows the alphabet is a reordering of the 64 base64 symbols.
  std::string sorted(cSettingAlphabet);
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, "+/0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");

  struct Case {
    std::string plain;
    size_t symbols;
  };
  // Three bytes give four symbols and one byte gives two, with no padding symbols. The euro sign
  // also gives two, and the two-character four-byte text gives three, so text is reduced to one
  // byte per character before encoding.
  const std::vector<Case> cases = {
      {"", 0}, {"A", 2}, {"AB", 3}, {"ABC", 4}, {"ABCD", 6}, {kEuro, 2}, {"400", 4}, {"\xC3\xA4\xC3\xB6", 3},
  };
  for (const Case& c : cases) {
    const std::string s = EncodeSettingValue(c.plain);
    EXPECT_EQ(s.size(), c.symbols) << c.plain;
    EXPECT_EQ(s.find_first_not_of(cSettingAlphabet), std::string::npos);
    EXPECT_EQ(DecodeSettingValue(s), c.plain);
  }
  // The first bits of 'A' (0x41 = 010000 01....) pick symbols 16 and 16 (padding).
  EXPECT_EQ(EncodeSettingValue("A"), std::string(2, cSettingAlphabet[16]));
  // Decoding stops at a foreign symbol.
  const std::string abc = EncodeSettingValue("ABC");
  // The blank ends decoding after the first two symbols, which carry only "A".
  EXPECT_EQ(DecodeSettingValue(abc.substr(0, 2) + " " + abc.substr(2)), "A");
  // A foreign symbol in first place leaves nothing to decode.
  EXPECT_EQ(DecodeSettingValue("=" + abc), "");
}

TEST_F(ConfigFileTest, MissingFileAndRefusedWrites) {
  EXPECT_THROW(ReadConfig(dir_), EFOpenError);
  try {
    ReadConfig(dir_);
  } catch (const EFOpenError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot open file \""), std::string::npos) << e.what();
  }

  // The subdirectory does not exist, so the write fails with a message naming the full target
  // path.
  const std::string missing = dir_ + "no/";
  try {
    WriteConfig(missing, false, cuM, "", "", 0, 1, Rect(0, 0, 1, 1));
    ADD_FAILURE() << "no exception";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(e.Message(), "Unable to write to " + missing + "kovra_config.ini");
  }

  // A rewrite replaces the old file whole; a failing one leaves it as it was.
  WriteConfig(dir_, false, cuM, "", "", 0, 1, Rect(0, 0, 1, 1));
  WriteConfig(dir_, true, cuKm, "", "", 0, 2, Rect(0, 0, 1, 1));
  EXPECT_EQ(ReadConfig(dir_).LinkCount, 2);
  EXPECT_EQ(Files(), std::vector<std::string>{"kovra_config.ini"});
  const std::string before = Get();
  // Files of 40 bytes at most: the lines of the new file do not fit. The
  // child process keeps the limit to itself.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{};
    ::getrlimit(RLIMIT_FSIZE, &lim);
    lim.rlim_cur = 40;
    ::setrlimit(RLIMIT_FSIZE, &lim);
    try {
      WriteConfig(dir_, false, cuM, "", "", 0, 3, Rect(0, 0, 1, 1));
    } catch (const EIniFileException& e) {
      ::_exit(e.Message() == "Unable to write to " + File() ? 0 : 2);
    }
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  // The failed write must leave the earlier file unchanged.
  EXPECT_EQ(Get(), before);
  EXPECT_EQ(Files(), std::vector<std::string>{"kovra_config.ini"}) << "the temporary file is removed";
}

// The temporary file is the writer's own: a user's file of the name
// "kovra_config.ini.tmp" is neither written nor removed, and two writers at
// once (threads) each publish a whole file.
TEST_F(ConfigFileTest, TemporaryFileIsTheWritersOwn) {
  // A user's file carries the name a writer might choose for its temporary file.
  const std::string user = dir_ + "kovra_config.ini.tmp";
  {
    std::ofstream f(user, std::ios::binary);
    f << "the user's own notes";
  }
  WriteConfig(dir_, false, cuM, "", "", 0, 1, Rect(0, 0, 1, 1));
  EXPECT_EQ(ReadConfig(dir_).LinkCount, 1);
  std::vector<std::string> files = Files();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"kovra_config.ini", "kovra_config.ini.tmp"}));
  std::ifstream f(user, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  EXPECT_EQ(ss.str(), "the user's own notes");

  // Each round uses distinct link counts, so the file that survives shows which writer won.
  for (int round = 0; round < 10; ++round) {
    std::string failed[2];
    const auto writer = [&](int k) {
      try {
        if (k == 0)
          WriteConfig(dir_, false, cuM, "CoordSys A", "", 0, 1000 + round, Rect(0, 0, 1, 1));
        else
          WriteConfig(dir_, true, cuKm, "", "PROJCS B", 27700, 2000 + round, Rect(5, 5, 9, 9));
      } catch (const std::exception& e) {
        failed[k] = e.what();
      }
    };
    std::thread a(writer, 0), b(writer, 1);
    a.join();
    b.join();
    EXPECT_EQ(failed[0] + failed[1], "");
    // The checksum holds and the values are one writer's.
    const TConfig c = ReadConfig(dir_);
    if (c.LinkCount == 1000 + round) {
      EXPECT_EQ(c.CoordSys, "CoordSys A");
      EXPECT_FALSE(c.Encrypted);
    } else {
      EXPECT_EQ(c.LinkCount, 2000 + round);
      EXPECT_EQ(c.Prj, "PROJCS B");
      EXPECT_TRUE(c.Encrypted);
    }
  }
  // Only the settings file and the user's own file remain.
  EXPECT_EQ(Files().size(), 2u);
}
