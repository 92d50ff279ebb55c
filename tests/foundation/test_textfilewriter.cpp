/*
 * Checks TTextFileWriter byte for byte across code pages and the mark flag, and shows that output
 * stays buffered until Close or the destructor. It reads large output back through TTextFileReader
 * and compares both directions against ICU's uconv tool. It also covers the error paths: a full
 * device, a path that cannot be created, a stream whose constructor raises, and unsupported code
 * pages. Every test writes into a private temporary folder that the WriterDir fixture creates and
 * removes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/kovra_textfilereader.h"
#include "foundation/kovra_textfilewriter.h"

using namespace kovra;
namespace fs = std::filesystem;

namespace {

using Lines = std::vector<std::string>;

// The folder name joins the process id with the test name, so concurrent test processes and
// different tests never share files; remove_all first clears anything an earlier crashed run left
// behind.
class WriterDir : public ::testing::Test {
protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() /
          ("kovra_writer_" + std::to_string(::getpid()) + "_" + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string Path(const std::string& name) { return (dir / name).string(); }

  fs::path dir;
};

// Reads in binary so CR, LF and NUL bytes come back untouched; a file that cannot be opened yields
// empty text, which the buffering test relies on.
std::string WrittenText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Returns the command's standard output and fails the test when the exit status is nonzero; if
// popen itself fails, the result is empty text with no failure recorded.
std::string UconvOutput(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << cmd;
  return out;
}

}  // namespace

TEST_F(WriterDir, ExactBytes) {
  struct Case {
    uint16_t codePage;
    bool bom;
    Lines lines;  // written with writeln; a leading "\x01" marks a plain write
    std::string expected;
  };
  const std::vector<Case> cases = {
      {65001, true, {}, "\xEF\xBB\xBF"},
      {65001, false, {}, ""},
      {1252, true, {}, ""},  // the mark only exists for UTF-8
      {1200, true, {}, ""},
      {65001, false, {""}, "\r\n"},
      {1252, false, {""}, "\r\n"},
      {65001, true, {"a\xC3\xA9"}, "\xEF\xBB\xBF" "a\xC3\xA9\r\n"},
      {1252, false, {"a\xC3\xA9\xE2\x82\xAC"}, "a\xE9\x80\r\n"},
      {1252, false, {"\xD0\x96x"}, "?x\r\n"},  // Zhe is not in 1252
      {0, false, {"\xC3\xA9"}, "\xE9\r\n"},    // 0 is the ANSI page, 1252 here
      {1200, false, {"a\xF0\x9F\x98\x80"}, std::string("a\0\x3D\xD8\x00\xDE\r\0\n\0", 10)},
      {932, false, {"\xE6\x97\xA5" "a"}, "\x93\xFA" "a\r\n"},
      {65001, false, {"\x01" "ab", "\x01", "c"}, "abc\r\n"},  // write, empty write, writeln
  };
  // Each case gets its own file, named w plus its index, so a failing case does not disturb the
  // next one.
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    std::string path = Path("w" + std::to_string(i));
    TTextFileWriter w(path, c.codePage, c.bom);
    for (const auto& line : c.lines) {
      if (!line.empty() && line[0] == '\x01')
        w.write(line.substr(1));
      else
        w.writeln(line);
    }
    // Close must come before reading, since the bytes sit in the writer's buffer until then.
    w.Close();
    EXPECT_EQ(WrittenText(path), c.expected) << "case " << i;
  }
}

TEST_F(WriterDir, NothingReachesTheFileBeforeCloseAndTheDestructorFlushes) {
  std::string path = Path("d");
  {
    TTextFileWriter w(path, 65001, false);
    w.writeln("kept");
    // The file already exists but is still empty after writeln, so the text is held in memory; the
    // closing brace runs the destructor, which must write it.
    EXPECT_EQ(WrittenText(path), "");
  }
  EXPECT_EQ(WrittenText(path), "kept\r\n");
}

TEST_F(WriterDir, LinesAcrossSeveralWindowsReadBack) {
  std::string path = Path("big");
  const int count = 150000;  // about 2.5 MiB: the 1 MiB window moves twice
  {
    TTextFileWriter w(path, 65001, true);
    for (int i = 0; i < count; ++i) w.writeln("line " + std::to_string(i) + " \xC3\xA9");
    w.Close();
  }
  TTextFileReader r(path, 65001);
  int i = 0;
  while (!r.Eof()) {
    std::string line = r.ReadLine();
    if (line != "line " + std::to_string(i) + " \xC3\xA9") {
      // Stops at the first mismatch, so a single shifted line does not produce thousands of
      // failures.
      ADD_FAILURE() << "line " << i << ": " << line;
      break;
    }
    ++i;
  }
  EXPECT_EQ(i, count);
}

// ICU's uconv judges both directions: our bytes decode to the source text, and
// its bytes read back to the source lines.
TEST_F(WriterDir, RoundTripAgainstUconv) {
  struct Case {
    uint16_t codePage;
    std::string icuName;
    Lines lines;
  };
  const std::vector<Case> cases = {
      {1251, "windows-1251", {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80", "", "\xD0\x81\xD0\xB6 \xE2\x82\xAC 12"}},
      {1253, "windows-1253", {"\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1", "\xCE\xA9\xCE\xB1 \xCE\xB2"}},
      {932, "windows-932", {"\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88", "\xEF\xBD\xB1\xEF\xBD\xB2 abc", ""  , "x"}},
      {65001, "utf-8", {"a\xC3\xA9\xF0\x9F\x98\x80", "\xE4\xB8\xAD"}},
  };
  for (const auto& c : cases) {
    std::string source;
    // Each line followed by CRLF, the same bytes writeln produces in ExactBytes.
    for (const auto& line : c.lines) source += line + "\r\n";

    std::string ours = Path("ours_" + std::to_string(c.codePage));
    TTextFileWriter w(ours, c.codePage, false);
    for (const auto& line : c.lines) w.writeln(line);
    w.Close();
    EXPECT_EQ(UconvOutput("uconv -f " + c.icuName + " -t utf-8 " + ours), source) << c.codePage;

    std::string srcPath = Path("src_" + std::to_string(c.codePage));
    std::ofstream(srcPath, std::ios::binary) << source;
    std::string theirs = Path("theirs_" + std::to_string(c.codePage));
    // Encodes the same text with uconv; a failing command is reported inside UconvOutput.
    UconvOutput("uconv -f utf-8 -t " + c.icuName + " -o " + theirs + " " + srcPath);
    TTextFileReader r(theirs, c.codePage);
    Lines back;
    while (!r.Eof()) back.push_back(r.ReadLine());
    Lines expected = c.lines;
    // A final empty line would not come back, because after the preceding CRLF the reader is
    // already at Eof.
    if (!expected.empty() && expected.back().empty()) expected.pop_back();
    EXPECT_EQ(back, expected) << c.codePage;
  }
}

TEST_F(WriterDir, FullDiskIsReportedByClose) {
  // Opening /dev/full succeeds but every write fails, so the failure only appears when Close
  // pushes out the buffered line.
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TTextFileWriter w("/dev/full", 65001, true);
  w.writeln("lost");
  EXPECT_THROW(w.Close(), EWriteError);
  // Once a write has failed, later writes keep raising.
  EXPECT_THROW(w.writeln("after"), EWriteError);
  // This writer is left to its destructor, whose flush also fails; the test only passes if that
  // failure does not escape as an exception.
  TTextFileWriter quiet("/dev/full", 65001, true);
  quiet.writeln("the destructor does not throw");
}

TEST_F(WriterDir, UncreatableFileRaisesCreateError) {
  // The parent folders do not exist, so the constructor itself must raise.
  std::string path = Path("no/such/dir/x.txt");
  try {
    TTextFileWriter w(path, 65001, false);
    FAIL();
  } catch (const EFCreateError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot create file \"" + path + "\"."), std::string::npos) << e.what();
  }
}

// A file whose first read fails (/proc/self/mem at address 0) makes the
// output stream's constructor raise: the error reaches the caller and the file
// stream is freed once.
TEST_F(WriterDir, FailingOutputStreamRaisesAndFreesOnce) {
  const std::string link = Path("mem.txt");
  // The link gives the writer an ordinary-looking .txt name while it actually opens
  // /proc/self/mem.
  fs::create_symlink("/proc/self/mem", link);
  EXPECT_THROW(TTextFileWriter(link, 65001, false), EReadError);
}

TEST_F(WriterDir, UnsupportedCodePageRaisesAtTheFirstWrite) {
  // For both pages the constructor succeeds, and only the first writeln raises.
  for (uint16_t cp : {620, 895}) {
    TTextFileWriter w(Path("u" + std::to_string(cp)), cp, true);
    try {
      w.writeln("x");
      FAIL() << cp;
    } catch (const Exception& e) {
      EXPECT_EQ(std::string(e.what()), "Code page " + std::to_string(cp) + " is not supported");
    }
    // Close after the rejected write must not raise, or the test fails with an uncaught exception.
    w.Close();
  }
}
