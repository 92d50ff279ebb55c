/*
 * Exercises the INI reader and writer in two forms: TIniFile rewrites the file on every write,
 * while TMemIniFile keeps one copy in memory that reaches the disk only through UpdateFile. The
 * IniFileTest fixture gives each test its own empty directory. Put and Get move raw bytes in and
 * out of test.ini, and Files lists the directory so a test can check that no temporary file is
 * left behind. Most tests are table driven: each row seeds the file, makes one call and compares
 * exact bytes. The rows cover line breaks, quoting, encodings, case-insensitive names, first-match
 * rules, notices and the messages of failed replacements.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/kovra_inifile.h"
#include "support/unprivileged.h"

using namespace kovra;
namespace fs = std::filesystem;

namespace {

class IniFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The directory name joins the process id and the test name, so two tests never share a
    // folder, and neither do two test processes running at once.
    dir_ = fs::temp_directory_path() /
           ("kovra_ini_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears whatever a previous run with the same pid and test name left, so every test starts
    // from an empty folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = (dir_ / "test.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Binary and truncating, so line breaks and odd bytes reach the file exactly as given, and
  // shorter content fully replaces longer content.
  void Put(const std::string& bytes) {
    std::ofstream f(file_, std::ios::binary | std::ios::trunc);
    f << bytes;
  }
  // If the file is absent, the stream yields nothing and the result is an empty string.
  std::string Get() const {
    std::ifstream f(file_, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // Holds only names, in directory order; a test that expects more than one name sorts them first,
  // because that order is unspecified.
  std::vector<std::string> Files() const {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir_)) v.push_back(e.path().filename().string());
    return v;
  }

  fs::path dir_;
  std::string file_;
};

}  // namespace

TEST_F(IniFileTest, WritesLinesAsTheProfileFunctionsDo) {
  struct Case {
    std::string name;
    std::string before;  // "" = no file
    std::string section, ident, value;
    std::string after;
  };
  // New lines get CRLF, but a replaced line keeps its file's own break. Section names match
  // case-insensitively ("a" finds [A]). A new key goes after the section's last key, before any
  // blank line. Each CR and each LF in a value becomes one blank. A new file stores UTF-8 input in
  // code page 1252, with "?" for what it lacks.
  const std::vector<Case> cases = {
      {"new file", "", "App", "key", "string", "[App]\r\nkey=string\r\n"},
      {"empty value", "", "App", "key", "", "[App]\r\nkey=\r\n"},
      {"blanks inside a value verbatim", "", "App", "key", "a = b", "[App]\r\nkey=a = b\r\n"},
      {"blanks at the ends: in quotes", "", "App", "key", "  a = b ", "[App]\r\nkey=\"  a = b \"\r\n"},
      {"new key after the last key of a section that another follows",
       "[A]\r\nx=1\r\n\r\n[B]\r\ny=2\r\n", "a", "z", "3", "[A]\r\nx=1\r\nz=3\r\n\r\n[B]\r\ny=2\r\n"},
      {"new key in an empty section", "[A]\r\n[B]\r\ny=2\r\n", "A", "k", "v", "[A]\r\nk=v\r\n[B]\r\ny=2\r\n"},
      {"new section appended without a blank line", "[A]\r\nx=1\r\n", "C", "k", "v",
       "[A]\r\nx=1\r\n[C]\r\nk=v\r\n"},
      {"existing key replaced in place, other breaks kept", "[A]\n X = old \ny=2\n", "a", "x", "new",
       "[A]\nx=new\ny=2\n"},
      {"unterminated last line gets its break", "[A]\r\nx=1", "A", "y", "2", "[A]\r\nx=1\r\ny=2\r\n"},
      {"untouched bytes kept (0x81 is unassigned in 1252)", "; \x81\xFE\n[A]\r\nk=1\r\n", "A", "k", "2",
       "; \x81\xFE\n[A]\r\nk=2\r\n"},
      {"CR and LF in a value become blanks", "", "A", "k", "one\r\ntwo\rthree\nfour",
       "[A]\r\nk=one  two three four\r\n"},
      {"ANSI code page", "", "A", "k", "\xE2\x82\xAC \xC3\xA4", "[A]\r\nk=\x80 \xE4\r\n"},
      {"unmappable character", "", "A", "k", "\xC4\x81", "[A]\r\nk=?\r\n"},
      {"first of two equal sections", "[A]\r\nx=1\r\n[a]\r\nx=2\r\n", "A", "x", "3",
       "[A]\r\nx=3\r\n[a]\r\nx=2\r\n"},
  };
  for (const Case& c : cases) {
    // An empty before leaves the file absent, so the write must create it.
    fs::remove(file_);
    if (!c.before.empty()) Put(c.before);
    TIniFile ini(file_);
    ini.WriteString(c.section, c.ident, c.value);
    EXPECT_EQ(Get(), c.after) << c.name;
  }
  // Checked once after every case: no write may leave another entry in the folder.
  EXPECT_EQ(Files(), std::vector<std::string>{"test.ini"}) << "no temporary file left";
}

TEST_F(IniFileTest, ReadsValuesTrimmedUnquotedAndIgnoringCase) {
  // Keys before the first section belong to none, so top stays unreadable even with an empty
  // section name. [ Other ] answers to "other", so blanks around a section name are trimmed.
  Put("top=ignored\r\n"
      "[Main]\r\n"
      "  name1 =  plain value \t\r\n"
      "name2=\"val2\"\r\n"
      "name3='a\"\r\n"
      "name4='single'\r\n"
      "name5=a=b=c\r\n"
      "NAME6=upper\r\n"
      "name6=second\r\n"
      "\r\n"
      "   \r\n"
      "empty=\r\n"
      "quoted=\"\"\r\n"
      "[ Other ]\r\n"
      "name1=other\r\n"
      "[main]\r\n"
      "name1=shadowed\r\n");
  TIniFile ini(file_);
  struct Case {
    std::string section, ident, expected;
  };
  // name3 shows that quotes are stripped only when both ends hold the same quote. name6 and [main]
  // show that the first match wins for keys and for sections. quoted="" reads as empty, the same
  // as empty=.
  const std::vector<Case> cases = {
      {"Main", "name1", "plain value"}, {"MAIN", "Name2", "val2"},    {"main", "name3", "'a\""},
      {"Main", "name4", "single"},      {"Main", "name5", "a=b=c"},   {"Main", "name6", "upper"},
      {"Main", "empty", ""},            {"Main", "quoted", ""},       {"other", "NAME1", "other"},
      {"Main", "missing", "<default>"}, {"None", "name1", "<default>"}, {"", "top", "<default>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ini.ReadString(c.section, c.ident, "<default>"), c.expected) << c.section << "." << c.ident;
}

TEST_F(IniFileTest, LineBreaksAndEncodings) {
  struct Case {
    std::string name;
    std::string bytes;
  };
  // "[Sect]", "k=Grüße €", "j=2" in several encodings and line-break styles.
  std::string utf16 = "\xFF\xFE";
  // After the FF FE mark, each UTF-16 unit is stored low byte first. Every character here fits in
  // one unit, so no surrogate pairs arise.
  for (char16_t c : std::u16string(u"[Sect]\rk=Grüße €\r\nj=2")) {
    utf16 += char(c & 0xFF);
    utf16 += char(c >> 8);
  }
  // In the mixed case, LF, CR and CRLF each end a line. Whatever the encoding of the file, every
  // read must hand back the same UTF-8 string.
  const std::vector<Case> cases = {
      {"lone CR", "[Sect]\rk=Gr\xFC\xDF" "e \x80\rj=2"},
      {"LF", "[Sect]\nk=Gr\xFC\xDF" "e \x80\nj=2\n"},
      {"mixed", "[Sect]\r\nk=Gr\xFC\xDF" "e \x80\n\r\rj=2\r\n"},
      {"UTF-8 with BOM", "\xEF\xBB\xBF[Sect]\r\nk=Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\r\nj=2\r\n"},
      {"UTF-16LE with BOM", utf16},
  };
  for (const Case& c : cases) {
    Put(c.bytes);
    TIniFile ini(file_);
    // Section and key are given in other cases than the file uses.
    EXPECT_EQ(ini.ReadString("sect", "K", ""), "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC") << c.name;
    EXPECT_EQ(ini.ReadInteger("sect", "j", 0), 2) << c.name;
  }

  // Writing into a UTF-16LE file keeps its encoding and its other units.
  Put(utf16);
  TIniFile ini(file_);
  ini.WriteString("Sect", "n", "€");
  // The new line gets CRLF even though the first break in the file is a lone CR. The former last
  // line, which had no break, gets one added before it.
  std::string expected = "\xFF\xFE";
  for (char16_t c : std::u16string(u"[Sect]\rk=Grüße €\r\nj=2\r\nn=€\r\n")) {
    expected += char(c & 0xFF);
    expected += char(c >> 8);
  }
  EXPECT_EQ(Get(), expected);

  // A UTF-16LE file cut after an odd byte: what is written after the cut line
  // must still read as UTF-16 units.
  Put(utf16 + "x");
  // A trailing odd byte cannot form a unit. The test asks only that later writes stay readable and
  // that the earlier value survives, not what becomes of that byte.
  TIniFile cut(file_);
  cut.WriteString("New", "key", "value");
  EXPECT_EQ(cut.ReadString("new", "key", ""), "value");
  EXPECT_EQ(cut.ReadString("sect", "k", ""), "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC");
}

TEST_F(IniFileTest, IntegersBooleansAndFloats) {
  Put("[N]\r\n"
      "dec=42\r\nneg=-7\r\nplus=+5\r\nhex=0x1F\r\nhexneg=0xFFFFFFFF\r\n"
      "trail=12abc\r\nbig=99999999999\r\nhexbig=0x100000000\r\nbare=0x\r\nempty=\r\nspace=1 2\r\n"
      "f1=1.5\r\nf2=1.5E3\r\nf3=12abc\r\nf4=1e400\r\nf5=-0.25e-2\r\nf6=nan\r\n"
      "b0=0\r\nb2=2\r\nbx=yes\r\n");
  TIniFile ini(file_);
  // The fallback -99 comes back for anything that is not a whole 32-bit number: trailing text, a
  // blank inside, a bare 0x, an empty value or more than 32 bits. 0xFFFFFFFF still fits 32 bits
  // and reads as -1, while 0x100000000 fails.
  const std::vector<std::pair<std::string, int32_t>> ints = {
      {"dec", 42},    {"neg", -7},     {"plus", 5},    {"hex", 31},    {"hexneg", -1},  {"trail", -99},
      {"big", -99},   {"hexbig", -99}, {"bare", -99},  {"empty", -99}, {"space", -99}, {"missing", -99},
  };
  for (const auto& [k, v] : ints) EXPECT_EQ(ini.ReadInteger("N", k, -99), v) << k;
  // An exponent is accepted (1.5E3 gives 1500). Trailing text, overflow past the double range
  // (1e400) and nan all give the default.
  const std::vector<std::pair<std::string, double>> floats = {
      {"f1", 1.5}, {"f2", 1500}, {"f3", -1}, {"f4", -1}, {"f5", -0.0025}, {"f6", -1}, {"missing", -1},
  };
  for (const auto& [k, v] : floats) EXPECT_EQ(ini.ReadFloat("N", k, -1), v) << k;
  // b2 shows that any nonzero integer counts as true. bx is read with a default of true, so it
  // only shows that "yes" does not turn into false.
  EXPECT_FALSE(ini.ReadBool("N", "b0", true));
  EXPECT_TRUE(ini.ReadBool("N", "b2", false));
  EXPECT_TRUE(ini.ReadBool("N", "bx", true));
  EXPECT_FALSE(ini.ReadBool("N", "missing", false));

  // The same object writes after its file is removed, so the file is created anew holding only
  // [W].
  fs::remove(file_);
  ini.WriteBool("W", "t", true);
  ini.WriteBool("W", "f", false);
  ini.WriteInteger("W", "i", -12);
  ini.WriteFloat("W", "x", 0.1);
  ini.WriteFloat("W", "y", 1e-5);
  // Booleans are written as 1 and 0. 0.1 comes out as 0.1 rather than its full binary expansion,
  // and 1e-5 as 1E-5, with an upper-case E and no padded exponent.
  EXPECT_EQ(Get(), "[W]\r\nt=1\r\nf=0\r\ni=-12\r\nx=0.1\r\ny=1E-5\r\n");
}

TEST_F(IniFileTest, SectionOperations) {
  // [A] and [a] are one name, so ReadSections lists it once and the section reads use only the
  // first. X repeats x, so ReadSection lists x once, and ReadSectionValues shows y with its quotes
  // stripped.
  Put("[A]\r\nx=1\r\ny=\"2\"\r\nX=dup\r\n\r\n[B]\r\nz=3\r\n[a]\r\nw=4\r\n");
  TIniFile ini(file_);
  std::vector<std::string> l;
  ini.ReadSections(l);
  EXPECT_EQ(l, (std::vector<std::string>{"A", "B"}));
  ini.ReadSection("a", l);
  EXPECT_EQ(l, (std::vector<std::string>{"x", "y"}));
  ini.ReadSectionValues("A", l);
  EXPECT_EQ(l, (std::vector<std::string>{"x=1", "y=2"}));
  EXPECT_TRUE(ini.SectionExists("b"));
  EXPECT_FALSE(ini.SectionExists("C"));
  EXPECT_TRUE(ini.ValueExists("B", "Z"));
  EXPECT_FALSE(ini.ValueExists("B", "x"));

  // Only the first key matching X case-insensitively, x=1, is removed; the later X=dup stays.
  ini.DeleteKey("A", "X");
  EXPECT_EQ(Get(), "[A]\r\ny=\"2\"\r\nX=dup\r\n\r\n[B]\r\nz=3\r\n[a]\r\nw=4\r\n");
  // Header and keys go, but the blank line before [B] lies inside the block of [A] and stays.
  ini.EraseSection("b");
  EXPECT_EQ(Get(), "[A]\r\ny=\"2\"\r\nX=dup\r\n\r\n[a]\r\nw=4\r\n");
  // Erasing or deleting something absent must leave the bytes exactly as they were.
  const std::string before = Get();
  ini.EraseSection("none");
  ini.DeleteKey("A", "none");
  EXPECT_EQ(Get(), before);
}

// One memory copy through reads and writes that jump between sections: the
// first section of a name answers every time, whatever changed before it.
TEST_F(IniFileTest, FirstSectionOfANameAfterEveryChange) {
  // Each name has two sections, so every read by name must pick the first one still present.
  Put("[A]\r\nk=a1\r\n[B]\r\nk=b\r\n[a]\r\nk=a2\r\n[b]\r\nk=b2\r\n");
  TMemIniFile mem(file_);
  struct Step {
    std::string what;
    std::function<void()> change;
    std::string a, b;  // k of "a" and of "B" afterwards
  };
  // Each step acts on the state that all earlier steps left behind.
  const std::vector<Step> steps = {
      {"reads", [] {}, "a1", "b"},
      {"a key written into A, before B", [&] { mem.WriteString("A", "new", "1"); }, "a1", "b"},
      {"A's key deleted", [&] { mem.DeleteKey("A", "k"); }, "", "b"},
      {"the first A erased: the second answers", [&] { mem.EraseSection("A"); }, "a2", "b"},
      {"the first B erased", [&] { mem.EraseSection("b"); }, "a2", "b2"},
      {"a new section after them", [&] { mem.WriteString("C", "k", "c"); }, "a2", "b2"},
      {"everything dropped", [&] { mem.Clear(); }, "", ""},
      {"written anew", [&] { mem.WriteString("b", "k", "B3"); mem.WriteString("A", "k", "A3"); }, "A3", "B3"},
  };
  for (const Step& s : steps) {
    s.change();
    // Alternate so that each read follows one of the other section.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(mem.ReadString("a", "k", ""), s.a) << s.what;
      EXPECT_EQ(mem.ReadString("B", "K", ""), s.b) << s.what;
    }
  }
  // Clear dropped even the sections erased earlier. Sections come out in the order they were
  // written anew, in the spelling of their first write.
  mem.UpdateFile();
  EXPECT_EQ(Get(), "[b]\r\nk=B3\r\n[A]\r\nk=A3\r\n");
}

TEST_F(IniFileTest, MemIniFileSavesOnUpdateOnly) {
  Put("[A]\r\nx=1\r\n");
  TMemIniFile mem(file_);
  mem.WriteString("A", "x", "2");
  // A 3000-byte value checks that no fixed buffer size cuts values anywhere on the way.
  mem.WriteString("B", "long", std::string(3000, 'v'));
  EXPECT_EQ(mem.ReadString("A", "x", ""), "2");
  // Reads are answered from memory while the disk still holds the seed.
  EXPECT_EQ(Get(), "[A]\r\nx=1\r\n");
  mem.UpdateFile();
  EXPECT_EQ(Get(), "[A]\r\nx=2\r\n[B]\r\nlong=" + std::string(3000, 'v') + "\r\n");
  // A separate TIniFile confirms that the long value really reached the file.
  TIniFile ini(file_);
  EXPECT_EQ(ini.ReadString("b", "LONG", "").size(), 3000u) << "no length cap";
}

TEST_F(IniFileTest, FailedWritesRaiseAndKeepTheOldFile) {
  const std::string missing = (dir_ / "no" / "such" / "x.ini").string();
  struct Case {
    std::string name;
    std::function<void()> action;
    std::string file;
  };
  // A directory named like an ini file makes the final replacement fail even though its folder
  // exists.
  fs::create_directory(dir_ / "folder.ini");
  const std::string folder = (dir_ / "folder.ini").string();
  const std::vector<Case> cases = {
      {"TIniFile, missing folder", [&] { TIniFile(missing).WriteString("A", "k", "v"); }, missing},
      {"TMemIniFile, missing folder",
       [&] {
         TMemIniFile m(missing);
         m.WriteString("A", "k", "v");
         m.UpdateFile();
       },
       missing},
      {"target is a folder", [&] { TIniFile(folder).WriteString("A", "k", "v"); }, folder},
  };
  for (const Case& c : cases) {
    try {
      c.action();
      // Reached only if the action returned. An exception of another type escapes the catch and
      // fails the test.
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const EIniFileException& e) {
      EXPECT_EQ(e.Message(), "Unable to write to " + c.file) << c.name;
    }
  }
  // Failed writes must neither create the missing folders nor replace the folder target.
  EXPECT_FALSE(fs::exists(dir_ / "no"));
  EXPECT_TRUE(fs::is_directory(folder));
  std::vector<std::string> files = Files();
  EXPECT_EQ(files, std::vector<std::string>{"folder.ini"}) << "no temporary file left";

  // A process with root rights would write despite a read-only directory. When the helper gives a
  // nonempty reason, the rest of the test is skipped with it.
  if (const std::string why = testsupport::UnprivilegedSkipReason(); !why.empty()) GTEST_SKIP() << why;
  Put("[A]\r\nk=old\r\n");
  // The file itself keeps its write bit, so the expected failure shows that a write needs to
  // create something in the folder rather than overwrite the file in place. It must also keep the
  // old content.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  EXPECT_EQ(testsupport::AsUnprivileged(dir_,
                                        [&]() -> std::string {
                                          try {
                                            TIniFile(file_).WriteString("A", "k", "new");
                                          } catch (const EIniFileException& e) {
                                            return e.Message();
                                          }
                                          return "written";
                                        }),
            "Unable to write to " + file_);
  // Write rights come back before TearDown, which needs them to remove the directory.
  fs::permissions(dir_, fs::perms::owner_all);
  EXPECT_EQ(Get(), "[A]\r\nk=old\r\n");
}

TEST_F(IniFileTest, MemIniFileChangesEncodingForTheNextSave) {
  std::string utf16 = "\xFF\xFE";
  for (char16_t c : std::u16string(u"[S]\nk=Grüße €\r\n")) {
    utf16 += char(c & 0xFF);
    utf16 += char(c >> 8);
  }
  struct Case {
    std::string name;
    std::string before;
    TIniData::TEncoding to;
    std::string after;  // after writing n=Ж
  };
  // SetEncoding makes the next save re-encode the kept lines, each with its own break, and the new
  // line n gets CRLF. A file already in the target encoding keeps its bytes and only gains n.
  const std::vector<Case> cases = {
      {"ANSI to UTF-8: bytes re-encoded, line breaks kept", "[S]\nk=Gr\xFC\xDF" "e \x80\r\n",
       TIniData::TEncoding::Utf8Bom,
       "\xEF\xBB\xBF[S]\nk=Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\r\nn=\xD0\x96\r\n"},
      {"UTF-16LE to UTF-8", utf16, TIniData::TEncoding::Utf8Bom,
       "\xEF\xBB\xBF[S]\nk=Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\r\nn=\xD0\x96\r\n"},
      {"UTF-8 to ANSI: what 1252 lacks is lost", "\xEF\xBB\xBF[S]\nk=Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC\r\n",
       TIniData::TEncoding::Ansi, "[S]\nk=Gr\xFC\xDF" "e \x80\r\nn=?\r\n"},
      {"same encoding: bytes untouched", "\xEF\xBB\xBF[S]\nk=x\n", TIniData::TEncoding::Utf8Bom,
       "\xEF\xBB\xBF[S]\nk=x\nn=\xD0\x96\r\n"},
  };
  for (const Case& c : cases) {
    Put(c.before);
    TMemIniFile mem(file_);
    mem.SetEncoding(c.to);
    EXPECT_EQ(mem.Encoding(), c.to) << c.name;
    mem.WriteString("S", "n", "\xD0\x96");
    mem.UpdateFile();
    EXPECT_EQ(Get(), c.after) << c.name;
  }
}

// Every value comes back as it was written, through the file and through a
// second write and read of everything read (a program that reads its file at
// start and writes it back at close); values a read keeps as they stand are
// written bare, as they always were.
TEST_F(IniFileTest, ValuesReadBackAsWrittenOverCycles) {
  struct Case {
    std::string value;
    std::string line;  // as written
  };
  // A value with a blank or tab at either end, or with the same quote at both ends, is written
  // inside an extra pair of quotes, so a read strips only that pair. A lone quote, mismatched
  // quotes or quotes not at both ends are written bare, because a read keeps them.
  const std::vector<Case> cases = {
      {"/data/net/", "k=/data/net/"},
      {"a = b", "k=a = b"},
      {"", "k="},
      {"\"", "k=\""},
      {"'a\"", "k='a\""},
      {"a\"b\"", "k=a\"b\""},
      {" /data/lead/", "k=\" /data/lead/\""},
      {"/data/trail/ ", "k=\"/data/trail/ \""},
      {"\t/tab/\t", "k=\"\t/tab/\t\""},
      {"\"/quoted/\"", "k=\"\"/quoted/\"\""},
      {"'/single/'", "k=\"'/single/'\""},
      {"\"\"", "k=\"\"\"\""},
      {"\" both ends \"", "k=\"\" both ends \"\""},
  };
  for (const Case& c : cases) {
    fs::remove(file_);
    TIniFile(file_).WriteString("S", "k", c.value);
    EXPECT_EQ(Get(), "[S]\r\n" + c.line + "\r\n") << "[" << c.value << "]";
    // Two read-then-write cycles must neither add nor lose a layer of quotes.
    for (int cycle = 1; cycle <= 2; ++cycle) {
      TMemIniFile mem(file_);
      const std::string read = mem.ReadString("S", "k", "<missing>");
      EXPECT_EQ(read, c.value) << "[" << c.value << "] cycle " << cycle;
      mem.WriteString("S", "k", read);
      mem.UpdateFile();
    }
    EXPECT_EQ(Get(), "[S]\r\n" + c.line + "\r\n") << "[" << c.value << "] written again the same";
  }
}

// A name that stands twice, also in another spelling: the lookups by name
// take the first as before, and the list of every section gives both with
// their own keys, so a caller can keep what the second holds.
TEST_F(IniFileTest, EverySectionOfANameIsListed) {
  // Network_1 appears in three spellings. The name with a non-ASCII letter and STRASSE count as
  // one under full case folding, so reads by name take the first of each.
  Put("\xEF\xBB\xBF[Network_1]\r\nPath=/one/\r\nID=1\r\n[main]\r\nunit=1\r\n[NETWORK_1]\r\nPath=/two/\r\npath=/shadowed/\r\n"
      "[network_1]\r\n[Stra\xC3\x9F" "e]\r\nk=1\r\n[STRASSE]\r\nk=2\r\n");
  TMemIniFile ini(file_);
  std::vector<std::string> names;
  ini.ReadSections(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Network_1", "main", "Stra\xC3\x9F" "e"}));
  EXPECT_EQ(ini.ReadString("network_1", "path", ""), "/one/");
  EXPECT_EQ(ini.ReadString("strasse", "k", ""), "1") << "full case folding";

  std::vector<TIniSection> all;
  // Every section is kept in file order, with its header line counted from 1 (the BOM does not
  // count a line). Within a section only the first of equal keys is kept, so /shadowed/ is
  // dropped.
  ini.ReadAllSections(all);
  using V = std::vector<std::pair<std::string, std::string>>;
  ASSERT_EQ(all.size(), 6u);
  const std::vector<std::tuple<std::string, int32_t, V>> expected = {
      {"Network_1", 1, V{{"Path", "/one/"}, {"ID", "1"}}},
      {"main", 4, V{{"unit", "1"}}},
      {"NETWORK_1", 6, V{{"Path", "/two/"}}},
      {"network_1", 9, V{}},
      {"Stra\xC3\x9F" "e", 10, V{{"k", "1"}}},
      {"STRASSE", 12, V{{"k", "2"}}},
  };
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(all[i].Name, std::get<0>(expected[i])) << i;
    EXPECT_EQ(all[i].Line, std::get<1>(expected[i])) << i;
    EXPECT_EQ(all[i].Values, std::get<2>(expected[i])) << i;
  }

  // Erasing by name takes the first each time, until none is left.
  ini.EraseSection("NETWORK_1");
  // With the first Network_1 gone, NETWORK_1 answers.
  EXPECT_EQ(ini.ReadString("Network_1", "Path", ""), "/two/");
  ini.EraseSection("Network_1");
  ini.EraseSection("Network_1");
  // The third erasure removes the last, empty section of that name.
  EXPECT_FALSE(ini.SectionExists("network_1"));
  // With no section of the name left, a new one is appended at the end in the spelling given here.
  ini.WriteString("Network_1", "Path", "/new/");
  ini.UpdateFile();
  EXPECT_EQ(Get(), "\xEF\xBB\xBF[main]\r\nunit=1\r\n[Stra\xC3\x9F" "e]\r\nk=1\r\n[STRASSE]\r\nk=2\r\n[Network_1]\r\nPath=/new/\r\n");
}

// What a read passes over is told, line by line; comments and blank lines
// are not.
TEST_F(IniFileTest, NoticesNameWhatAReadPassesOver) {
  // Notice lines count raw lines from 1, blank and comment lines included.
  Put("stray=1\r\n"            // 1
      "; a comment\r\n"        // 2
      "[A]\r\n"                // 3
      "x=1\r\n"                // 4
      "no equals sign\r\n"     // 5
      "X=2\r\n"                // 6
      "# another comment\r\n"  // 7
      "\r\n"                   // 8
      "[a]\r\n"                // 9
      "y=\x01\x02\r\n"         // 10
      "[B]\r\n"                // 11
      "  z = 3 \r\n");         // 12
  using K = TIniNotice::TKind;
  struct Expected {
    K kind;
    int32_t line;
    std::string section, key, text;
    int32_t first;
  };
  // Notices come in file order. FirstLine points to the earlier line of the same key or section,
  // and is 0 when there is nothing to point to. A key outside any section has an empty section
  // name, and the blanks around z do not raise a notice.
  const std::vector<Expected> expected = {
      {K::KeyOutsideSection, 1, "", "", "stray=1", 0},
      {K::Unreadable, 5, "A", "", "no equals sign", 0},
      {K::DuplicateKey, 6, "A", "X", "X=2", 4},
      {K::DuplicateSection, 9, "a", "", "[a]", 3},
      {K::ControlCharacter, 10, "a", "", "y=\x01\x02", 0},
  };
  // The constructor alone fills the notices; no read is made first.
  const std::vector<TIniNotice> got = TMemIniFile(file_).Notices();
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].Kind, expected[i].kind) << i;
    EXPECT_EQ(got[i].Line, expected[i].line) << i;
    EXPECT_EQ(got[i].Section, expected[i].section) << i;
    EXPECT_EQ(got[i].Key, expected[i].key) << i;
    EXPECT_EQ(got[i].Text, expected[i].text) << i;
    EXPECT_EQ(got[i].FirstLine, expected[i].first) << i;
  }
}

// A block erased by one of its lines: the section that holds it (a second
// of a name too, so the first answers again), or the lines before the
// first section; the rest keeps its bytes.
TEST_F(IniFileTest, EraseBlockAtTakesTheSectionOfALine) {
  // EraseBlockAt takes the line numbers shown beside each part. c ends without a line break.
  const std::string lead = "stray=1\r\n";                          // 1
  const std::string a = "[A]\r\nx=1\r\n";                          // 2-3
  const std::string b1 = "[B]\r\nk=first\r\n\r\n";                 // 4-6
  const std::string b2 = "[b]\r\nk=second\r\n";                    // 7-8
  const std::string c = "[C]\r\nlast=1";                           // 9-10, no line break
  struct Case {
    std::vector<int32_t> lines;  // erased in this order
    std::vector<std::pair<int32_t, int32_t>> ranges;
    std::string after;
  };
  const std::vector<Case> cases = {
      {{1}, {{1, 1}}, a + b1 + b2 + c},
      {{5}, {{4, 6}}, lead + a + b2 + c},
      {{8, 3}, {{7, 8}, {2, 3}}, lead + b1 + c},
      {{10}, {{9, 10}}, lead + a + b1 + b2},
      {{11, 0}, {{0, 0}, {0, 0}}, lead + a + b1 + b2 + c},
  };
  for (const Case& cs : cases) {
    Put(lead + a + b1 + b2 + c);
    TMemIniFile ini(file_);
    std::vector<std::pair<int32_t, int32_t>> ranges;
    for (int32_t line : cs.lines) ranges.push_back(ini.EraseBlockAt(line));
    EXPECT_EQ(ranges, cs.ranges) << cs.lines.front();
    EXPECT_EQ(ini.Serialize(), cs.after) << cs.lines.front();
  }
  // The second [B] answers once the first is gone; a key written later goes
  // into it, and a new section after the last line.
  Put(lead + a + b1 + b2 + c);
  TMemIniFile ini(file_);
  // Erasing [B] by its header leaves [b] as the section that B answers to.
  ini.EraseBlockAt(4);
  EXPECT_EQ(ini.ReadString("B", "k", ""), "second");
  ini.WriteString("B", "n", "2");
  ini.WriteString("D", "d", "4");
  // n follows the last key of [b]. The unterminated last line of c gets a break before the new
  // section [D] is appended.
  EXPECT_EQ(ini.Serialize(), lead + a + "[b]\r\nk=second\r\nn=2\r\n" + c + "\r\n[D]\r\nd=4\r\n");
}

// The replacement that does not raise says why it failed, for root too.
TEST_F(IniFileTest, TryReplaceFileBytesSaysWhy) {
  Put("old");
  std::string problem;
  EXPECT_TRUE(TryReplaceFileBytes(file_, "new", problem));
  EXPECT_EQ(Get(), "new");
  fs::create_directory(dir_ / "folder.ini");
  // Three ways to fail: the target is a folder, the path runs through a regular file, or the
  // folder is missing. problem must be exactly the strerror text of each errno.
  const struct {
    std::string file;
    int err;
  } cases[] = {
      {(dir_ / "folder.ini").string(), EISDIR},
      {(dir_ / "test.ini" / "x.ini").string(), ENOTDIR},
      {(dir_ / "no" / "x.ini").string(), ENOENT},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(TryReplaceFileBytes(c.file, "x", problem)) << c.file;
    EXPECT_EQ(problem, std::strerror(c.err)) << c.file;
  }
  // The failures left test.ini untouched and created nothing beside it.
  EXPECT_EQ(Get(), "new");
  std::vector<std::string> files = Files();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"folder.ini", "test.ini"})) << "no temporary file left";
}
