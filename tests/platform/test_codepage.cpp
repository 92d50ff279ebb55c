#include "platform/kovra_codepage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>
#include <atomic>
#include <algorithm>
#include <unistd.h>

#include "platform/kovra_sysutils.h"

using namespace kovra;

namespace {

const std::string cOracle = std::string("python3 ") + KOVRA_TEST_SCRIPTS_DIR + "/codepage_oracle.py";

std::string RunCmd(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  int rc = pclose(f);
  EXPECT_EQ(rc, 0) << cmd;
  return out;
}

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string Utf8(char32_t cp) {
  std::string s;
  AppendUtf8(s, cp);
  return s;
}

const std::vector<int> cSingleBytePages = {1252, 1250, 1256, 1251, 1253, 1255, 1254, 874, 1257, 1258,
                                           437, 850, 852, 857, 860, 861, 863, 865, 855, 864, 869,
                                           28591, 28592, 28593, 28594, 28595, 28596, 28597, 28598, 28599,
                                           737, 862, 866, 10000, 10006, 10007, 10029, 867, 868};
const std::vector<int> cMultiBytePages = {932, 936, 949, 950};

}  // namespace

// Every byte of every single-byte page decodes as python's codecs (uconv for
// 867 and 868) where they define it, to U+FFFD where they do not, and every
// defined character encodes back to python's byte.
TEST(CodePage, SingleBytePagesMatchPythonCodecs) {
  std::string cmd = cOracle + " sbcs";
  for (int cp : cSingleBytePages) cmd += " " + std::to_string(cp);
  std::istringstream lines(RunCmd(cmd));
  std::string line;
  int checked = 0;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    int cp;
    std::string byteHex, decHex, encHex;
    fields >> cp >> byteHex >> decHex >> encHex;
    const int b = std::stoi(byteHex, nullptr, 16);
    const TSingleByteTable& table = SingleByteTable(uint16_t(cp));
    const std::string byte(1, char(b));
    if (decHex == "-") {
      // python leaves it undefined; Windows (and ICU) may map it to a C1
      // control. Either way one character comes out.
      EXPECT_EQ(Utf16Length(CodePageToString(byte, uint16_t(cp))), 1u);
    } else {
      const char32_t c = char32_t(std::stoi(decHex, nullptr, 16));
      EXPECT_EQ(int(table[size_t(b)]), int(c)) << "cp" << cp << " byte " << byteHex;
      EXPECT_EQ(CodePageToString(byte, uint16_t(cp)), Utf8(c)) << "cp" << cp << " byte " << byteHex;
      EXPECT_EQ(StringToCodePage(Utf8(c), uint16_t(cp)), std::string(1, char(std::stoi(encHex, nullptr, 16))))
          << "cp" << cp << " byte " << byteHex;
      EXPECT_TRUE(TextFitsCodePage(Utf8(c), uint16_t(cp)));
    }
    ++checked;
  }
  EXPECT_EQ(checked, int(cSingleBytePages.size()) * 256);
}

// Characters a page lacks become '?', as python's errors='replace'; the rest stays.
TEST(CodePage, UnmappableCharactersBecomeQuestionMarks) {
  std::string cmd = cOracle + " replace";
  std::vector<int> pages = cSingleBytePages;
  pages.erase(std::remove_if(pages.begin(), pages.end(), [](int cp) { return cp == 867 || cp == 868; }),
              pages.end());
  pages.insert(pages.end(), cMultiBytePages.begin(), cMultiBytePages.end());
  for (int cp : pages) cmd += " " + std::to_string(cp);
  std::istringstream lines(RunCmd(cmd));
  std::string probeHex;
  std::getline(lines, probeHex);
  const std::string probe = FromHex(probeHex);
  int cp;
  std::string expectedHex;
  int n = 0;
  while (lines >> cp >> expectedHex) {
    std::string expected = FromHex(expectedHex);
    // Windows 936 has the euro sign at 0x80; python's gbk codec lacks it.
    if (cp == 936) expected[1] = '\x80';
    EXPECT_EQ(StringToCodePage(probe, uint16_t(cp)), expected) << "cp" << cp;
    ++n;
  }
  EXPECT_EQ(n, int(pages.size()));
}

// Python fixtures for the double-byte pages: one call and the incremental
// decoder split at every offset give the same text.
TEST(CodePage, DoubleBytePagesDecodeIncrementally) {
  const auto dir = std::filesystem::temp_directory_path() / ("kovra_cp_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  for (int cp : cMultiBytePages) {
    RunCmd(cOracle + " mbcs " + std::to_string(cp) + " " + dir.string());
    const std::string bytes = ReadFile(dir / ("cp" + std::to_string(cp) + ".bin"));
    const std::string expected = ReadFile(dir / ("cp" + std::to_string(cp) + ".txt"));
    ASSERT_GT(bytes.size(), 200u);
    EXPECT_TRUE(CodePageToString(bytes, uint16_t(cp)) == expected) << "cp" << cp;
    // Round trip only: for characters with two codes (932's NEC and IBM
    // rows) python and Windows choose different bytes.
    EXPECT_TRUE(CodePageToString(StringToCodePage(expected, uint16_t(cp)), uint16_t(cp)) == expected) << "cp" << cp;
    EXPECT_TRUE(TextFitsCodePage(expected, uint16_t(cp)));
    TCodePageDecoder dec{uint16_t(cp)};
    for (size_t split = 0; split <= bytes.size(); ++split) {
      std::string out;
      dec.Decode(bytes.data(), split, out);
      dec.Decode(bytes.data() + split, bytes.size() - split, out);
      dec.Finish(out);
      ASSERT_TRUE(out == expected) << "cp" << cp << " split " << split;
    }
    std::string out;
    for (char c : bytes) dec.Decode(&c, 1, out);
    dec.Finish(out);
    EXPECT_TRUE(out == expected) << "cp" << cp << " byte by byte";
  }
  std::filesystem::remove_all(dir);
}

TEST(CodePage, InvalidAndTruncatedSequencesGiveReplacement) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    uint16_t cp;
    std::string bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {932, "ab\x81", "ab" + fffd},                       // trailing lead byte
      {936, "ab\x81", "ab" + fffd},
      {949, "ab\x81", "ab" + fffd},
      {950, "ab\x81", "ab" + fffd},
      {65001, "ab\xE2\x82", "ab" + fffd + fffd},          // truncated at the end
      {65001, "a\xFF" "b", "a" + fffd + "b"},
      {65001, "a\xC3(b", "a" + fffd + "(b"},
      {65001, "\xED\xA0\x80", fffd + fffd + fffd},          // encoded surrogate
      {65001, "x\xEF\xBF\xBDy", "x" + fffd + "y"},        // a real U+FFFD stays one
      {1200, std::string("a\0\x3D\xD8", 4), "a" + fffd},  // lone high surrogate at the end
      {1200, std::string("a\0b", 3), "a" + fffd},         // odd last byte
      {1200, std::string("\x3D\xD8\x00\xDE", 4), "\xF0\x9F\x98\x80"},
      {1200, std::string("\x00\xDCx\0", 4), fffd + "x"},  // lone low surrogate
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CodePageToString(c.bytes, c.cp), c.expected) << "cp" << c.cp;
    // The same split at every offset.
    for (size_t split = 0; split <= c.bytes.size(); ++split) {
      TCodePageDecoder dec(c.cp);
      std::string out;
      dec.Decode(c.bytes.substr(0, split), out);
      dec.Decode(c.bytes.substr(split), out);
      dec.Finish(out);
      EXPECT_EQ(out, c.expected) << "cp" << c.cp << " split " << split;
    }
  }
  // A DBCS sequence that ICU rejects in the middle keeps the rest intact.
  const std::string mid = CodePageToString("a\x81\x20" "b", 932);
  EXPECT_NE(mid.find(fffd), std::string::npos);
  EXPECT_EQ(mid.substr(0, 1), "a");
  EXPECT_EQ(mid.substr(mid.size() - 1), "b");
}

// UTF-8 text split at every offset of a mixed sample, including 1-, 2-, 3- and
// 4-byte characters and invalid bytes, decodes as in one call.
TEST(CodePage, Utf8DecoderSplitsAnywhere) {
  const std::string sample = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80z\xFF\xE2\x82q\xC3";
  const std::string whole = CodePageToString(sample, 65001);
  for (size_t a = 0; a <= sample.size(); ++a)
    for (size_t b = a; b <= sample.size(); ++b) {
      TCodePageDecoder dec(65001);
      std::string out;
      dec.Decode(sample.substr(0, a), out);
      dec.Decode(sample.substr(a, b - a), out);
      dec.Decode(sample.substr(b), out);
      dec.Finish(out);
      ASSERT_EQ(out, whole) << a << " " << b;
    }
  // Random bytes: the validating copy agrees with the foundation's decoder.
  std::mt19937 gen(5);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes(size_t(gen() % 24), '\0');
    for (char& c : bytes) {
      const unsigned r = gen() % 8;
      c = char(r < 2 ? 0x41 + gen() % 26 : r < 5 ? 0x80 + gen() % 64 : 0xC0 + gen() % 64);
    }
    std::string reference;
    size_t pos = 0;
    while (pos < bytes.size()) AppendUtf8(reference, NextCodePoint(bytes, pos));
    ASSERT_EQ(CodePageToString(bytes, 65001), reference) << round;
  }
  EXPECT_EQ(StringToCodePage("\xF0\x9F\x98\x80", 1200), std::string("\x3D\xD8\x00\xDE", 4));
  EXPECT_EQ(StringToCodePage("x\xC3\xA4", 65001), "x\xC3\xA4");
}

TEST(CodePage, FitsTest) {
  struct Case {
    std::string text;
    uint16_t cp;
    bool fits;
  };
  const std::vector<Case> cases = {
      {"\xC3\x84rger", 1252, true},     // "Ärger"
      {"\xC3\x84rger", 1251, false},
      {"A\xCC\x88", 1252, true},        // "A" + combining diaeresis composes to "Ä"
      {"\xC4\x81", 1252, false},        // "ā": no best fit to "a"
      {"\xC4\x81", 1257, true},
      {"\xE4\xB8\xAD", 936, true},      // 中
      {"\xE4\xB8\xAD", 1252, false},
      {"\xEA\xB0\x80", 932, false},     // 가
      {"\xEA\xB0\x80", 949, true},
      {"\xF0\x9F\x98\x80", 65001, true},
      {"\xF0\x9F\x98\x80", 1200, true},
      {"\xF0\x9F\x98\x80", 1252, false},
      {"\xF0\x9F\x98\x80", 950, false},
      {"", 437, true},
  };
  for (const Case& c : cases) EXPECT_EQ(TextFitsCodePage(c.text, c.cp), c.fits) << c.text << " cp" << c.cp;
  // The fits-test leaves the thread's converter usable for conversion.
  EXPECT_EQ(StringToCodePage("a\xEA\xB0\x80", 932), "a?");
}

TEST(CodePage, UnsupportedPagesRaiseBeforeConverting) {
  for (uint16_t cp : {uint16_t(620), uint16_t(895), uint16_t(1), uint16_t(12345)}) {
    const std::string msg = "Code page " + std::to_string(cp) + " is not supported";
    EXPECT_FALSE(IsCodePageSupported(cp));
    try {
      CodePageToString("abc", cp);
      ADD_FAILURE() << cp;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), msg);
    }
    EXPECT_THROW(StringToCodePage("abc", cp), Exception);
    EXPECT_THROW(TextFitsCodePage("abc", cp), Exception);
    EXPECT_THROW(TCodePageDecoder{cp}, Exception);
    EXPECT_THROW(SingleByteTable(cp), Exception);
  }
  EXPECT_THROW(SingleByteTable(932), Exception);
  EXPECT_TRUE(IsSingleByteCodePage(1252));
  EXPECT_FALSE(IsSingleByteCodePage(932));
  EXPECT_FALSE(IsSingleByteCodePage(65001));
}

TEST(CodePage, AnsiCodePageRule) {
  struct Case {
    const char* text;
    uint16_t cp;
  };
  const Case cases[] = {{nullptr, 1252}, {"", 1252},     {"1251", 1251}, {"abc", 1252}, {"12a", 1252},
                        {"1200", 1252},  {"0", 1252},    {"65001", 65001}, {"99999", 1252}, {"-5", 1252},
                        {"620", 620}};
  for (const Case& c : cases) EXPECT_EQ(AnsiCodePageFromText(c.text), c.cp) << (c.text ? c.text : "(unset)");
}

// A value the rule cannot use is named, with the page that stands in.
TEST(CodePage, AnsiCodePageWarningNamesTheValue) {
  const std::string fallback = "; code page 1252 is used instead";
  struct Case {
    const char* text;
    std::string warning;
  };
  const Case cases[] = {
      {nullptr, ""},
      {"", ""},
      {"1251", ""},
      {"65001", ""},
      {"01252", ""},
      {"abc", "KOVRA_ANSI_CODEPAGE is \"abc\", not a code page number (1 to 65535)" + fallback},
      {"99999", "KOVRA_ANSI_CODEPAGE is \"99999\", not a code page number (1 to 65535)" + fallback},
      {"0", "KOVRA_ANSI_CODEPAGE is \"0\", not a code page number (1 to 65535)" + fallback},
      {"-5", "KOVRA_ANSI_CODEPAGE is \"-5\", not a code page number (1 to 65535)" + fallback},
      {"1252 ", "KOVRA_ANSI_CODEPAGE is \"1252 \", not a code page number (1 to 65535)" + fallback},
      {"12\n", "KOVRA_ANSI_CODEPAGE is \"12?\", not a code page number (1 to 65535)" + fallback},
      {"1200", "KOVRA_ANSI_CODEPAGE is \"1200\", UTF-16, which cannot be the system code page" + fallback},
      {"620", "KOVRA_ANSI_CODEPAGE is \"620\", a code page this system cannot convert: text in the system code "
              "page can be neither read nor written"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnsiCodePageProblem(c.text), c.warning) << (c.text ? c.text : "(unset)");
    // A warning exactly where the rule does not take the value as it stands.
    if (c.text && *c.text && c.warning.find(fallback) != std::string::npos) {
      EXPECT_EQ(AnsiCodePageFromText(c.text), 1252) << c.text;
    }
  }
}

// Run by ctest with and without KOVRA_ANSI_CODEPAGE set; KOVRA_EXPECT_ANSI
// holds the expected result (1252 when unset), KOVRA_EXPECT_WARNING=1 when
// the value is one to warn of.
TEST(CodePage, AnsiCodePageFromEnvironment) {
  const char* expect = std::getenv("KOVRA_EXPECT_ANSI");
  const uint16_t expected = expect ? uint16_t(std::atoi(expect)) : 1252;
  EXPECT_EQ(GetSystemAnsiCodePage(), expected);
  const char* warn = std::getenv("KOVRA_EXPECT_WARNING");
  EXPECT_EQ(AnsiCodePageWarning().empty(), !(warn && std::string(warn) == "1")) << AnsiCodePageWarning();
  EXPECT_EQ(AnsiCodePageWarning(), AnsiCodePageProblem(std::getenv("KOVRA_ANSI_CODEPAGE")));
  EXPECT_EQ(ResolveCodePage(0), expected);
  EXPECT_EQ(CodePageToString("\xC0", 0), CodePageToString("\xC0", expected));
  EXPECT_EQ(TCodePageDecoder(0).CodePage(), expected);
}

// Tables are built once and shared; converters are per thread.
TEST(CodePage, ConcurrentUse) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      const uint16_t cps[] = {1251, 932, 437, 1252};
      for (int i = 0; i < 200; ++i) {
        uint16_t cp = cps[(t + i) % 4];
        std::string s = cp == 932 ? "\xE3\x81\x82x" : "\xD0\x96x";
        if (cp == 437 || cp == 1252) s = "\xC3\xA9x";
        if (CodePageToString(StringToCodePage(s, cp), cp) != s) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}
