/*
 * Tests the general helpers: number texts (shortest general form, fixed decimals, DBF fields,
 * times, bounds), float and integer parsing, string hashing, XML escaping, units read from .prj
 * text, and file size, writability and sibling lookup. Where an outside reference exists, the test
 * compares against it through RunCmd: a python model script for number texts and hashes, xmllint
 * for escaped XML, and gdalsrsinfo for projection text. Each TempDir gets a fresh folder and
 * removes it when it goes out of scope.
 */
#include "foundation/kovra_functions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <regex>
#include <sstream>

#include "support/unprivileged.h"

using namespace kovra;
namespace fs = std::filesystem;

namespace {

const std::string cOracle = std::string("python3 ") + KOVRA_TEST_SCRIPTS_DIR + "/codepage_oracle.py";

// With no rcOut, a nonzero exit status fails the test. With rcOut, the caller receives the status
// instead, as the xmllint check needs, since there a failure is itself the result.
std::string RunCmd(const std::string& cmd, int* rcOut = nullptr) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  int rc = pclose(f);
  if (rcOut)
    *rcOut = rc;
  else
    EXPECT_EQ(rc, 0) << cmd;
  return out;
}

// A fresh empty folder, removed at the end of the test.
struct TempDir {
  fs::path path;
  TempDir() {
    // The static counter and the process id give each TempDir in the process its own name.
    static int counter = 0;
    path = fs::temp_directory_path() / ("kovra_fn_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ec;
    // Owner permissions come back first so a read-only folder cannot block removal. Errors go to
    // ec so the destructor never throws.
    fs::permissions(path, fs::perms::owner_all, ec);
    fs::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

void Touch(const std::string& p, const std::string& content = "") {
  std::ofstream f(p, std::ios::binary);
  f << content;
}

// The buffer is four characters longer than the field and filled with '#', so any trailing "####"
// shows that nothing was written past the width. For example, DBF(8, 2, -3.14159) gives "
// -3.14####", and a width of 0 or less gives just "####".
std::string DBF(int width, int decimals, double v) {
  std::string buf(size_t(std::max(width, 0)) + 4, '#');
  FormatDBFNumber(buf.data(), width, decimals, v);
  return buf;
}

// python's '%.15g' written the way the library writes exponents: "1E-5", "1.5E20".
std::string PythonGeneralToDot(const std::string& s) {
  if (s == "-0") return "0";  // the library writes no negative zero
  size_t e = s.find('e');
  if (e == std::string::npos) return s;
  std::string out = s.substr(0, e) + "E";
  size_t p = e + 1;
  if (s[p] == '-') out += '-';
  if (s[p] == '-' || s[p] == '+') ++p;
  while (p + 1 < s.size() && s[p] == '0') ++p;
  return out + s.substr(p);
}

}  // namespace

TEST(Functions, NumberTexts) {
  EXPECT_EQ(DBF(8, 2, -3.14159), "   -3.14####");
  EXPECT_EQ(DBF(3, 0, 12345), "123####");  // cut to the field width
  EXPECT_EQ(DBF(5, 2, 0.125), " 0.12####");  // exact binary tie to even
  EXPECT_EQ(DBF(5, 1, -0.04), "  0.0####");  // no '-' when all digits are 0
  EXPECT_EQ(DBF(0, 2, 1.5), "####");
  EXPECT_EQ(DBF(-3, 2, 1.5), "####");
  {
    std::vector<char> wide(400, '#');
    EXPECT_EQ(FormatDBFNumber(wide.data(), 400, 60, -1e300), 363);  // '-', 301 digits, '.', 60 decimals
    // The text is right-aligned: 400 - 363 leaves 37 blanks before "-1".
    EXPECT_EQ(std::string(wide.data(), 39), std::string(37, ' ') + "-1");
    EXPECT_EQ(std::string(wide.data() + 340, 60), std::string(60, '0'));
  }
  {
    char buf[8];
    EXPECT_EQ(FormatDBFNumber(buf, 3, 2, 0.55), 4);  // uncut length tells the caller
    EXPECT_EQ(std::string(buf, 3), "0.5");
    // 99999 fills a width of 5 exactly, so the returned length equals the width.
    EXPECT_EQ(FormatDBFNumber(buf, 5, 0, 99999), 5);
  }
  struct Case {
    double v;
    const char* text;
  };
  // Exponent form starts below 1e-4 and at 1e15, with up to fifteen significant digits. For
  // example, 0.1 + 0.2 rounds to "0.3", and 123456789012345678 becomes "1.23456789012346E17".
  const Case dot[] = {
      {0.0001, "0.0001"}, {0.00001, "1E-5"}, {123456789012345678.0, "1.23456789012346E17"}, {0.1, "0.1"},
      {0.5, "0.5"},       {3, "3"},          {-12.25, "-12.25"},   {0, "0"},   {-0.0, "0"},
      {1e20, "1E20"},     {1.5e-6, "1.5E-6"}, {999999999999999.0, "999999999999999"}, {1e15, "1E15"},
      {0.1 + 0.2, "0.3"}, {-1.5e300, "-1.5E300"},
  };
  for (const Case& c : dot) {
    EXPECT_EQ(FloatToStrDot(c.v), c.text) << c.v;
    // AppendFloatDot adds to the end of existing text and leaves the "7," prefix untouched.
    std::string appended = "7,";
    AppendFloatDot(appended, c.v);
    EXPECT_EQ(appended, std::string("7,") + c.text) << c.v;
  }

  struct DecCase {
    double v;
    int d;
    const char* text;
  };
  // Ties round to even (2.5 gives "2", 3.5 gives "4"). 1.005 gives "1.00" because its binary value
  // lies just below the tie. A rounded -0.001 loses its minus sign.
  const DecCase dec[] = {
      {1.23456, 20, "1.2345600000"}, {7.6, -1, "7.6"}, {2.5, 0, "2"}, {3.5, 0, "4"}, {-2.5, 0, "-2"},
      {1.005, 2, "1.00"},            {0.125, 2, "0.12"}, {-0.001, 2, "0.00"}, {12, 3, "12.000"}, {-0.0, 0, "0"},
  };
  for (const DecCase& c : dec) EXPECT_EQ(FloatToStrDecimals(c.v, c.d), c.text) << c.v << " " << c.d;

  // Seconds are truncated, not rounded: 59.999 minutes is 3599.94 s, which gives "59m 59s". 600.1
  // minutes is 36006 s, which gives "10h 00m 06s".
  const Case minutes[] = {
      {125.5, "2h 05m 30s"}, {5.25, "5m 15s"}, {0.5, "30s"},  {0, "0s"},      {60, "1h 00m 00s"},
      {59.999, "59m 59s"},   {-90.5, "-30s"},  {-1, "0s"},    {600.1, "10h 00m 06s"},
  };
  for (const Case& c : minutes) EXPECT_EQ(MinutesToStr(c.v), c.text) << c.v;
  EXPECT_EQ(MinutesToQuotedStr(5.25), "\"5m 15s\"");

  // At least two digits are written, with a zero in front of a single digit.
  EXPECT_EQ(IntToStrZeroPad(0), "00");
  EXPECT_EQ(IntToStrZeroPad(9), "09");
  EXPECT_EQ(IntToStrZeroPad(10), "10");
  EXPECT_EQ(IntToStrZeroPad(-5), "-5");
  EXPECT_EQ(BoundsToStr(10.5, 55, 12, 56.25), "Bounds (10.5, 55) (12, 56.25)");
  // Values smaller than 1e-7 in size are written as 0 here, while 1e-7 itself stays "1E-7".
  EXPECT_EQ(BoundsToStr(1e-8, -5e-8, 1e-7, 2), "Bounds (0, 0) (1E-7, 2)");
}

// Bounds that hold every vertex: fifteen digits rounded to nearest put the
// RD New network's outermost vertex (x 158204.57291625324) outside its TAB's
// Bounds, and the table refused it. Each bound reads back at or beyond its
// value; below 1e-7 a bound is 0 only where 0 lies outside the data.
TEST(Functions, OuterBoundsRoundOutward) {
  const double values[] = {158204.57291625324, 463123.45678901276, -158204.57291625324, 0.12345678901234567,
                           -73.123456789012349, 1234567.8901234567, 9.9999999999999999e5, 2.5e-5, -3.3333333333333333e-6,
                           100, -0.5};
  for (const double v : values) {
    SCOPED_TRACE(FloatToStrG(v, 17));
    // The same value is used for all four bounds, so the west bound shows rounding down and the
    // east bound shows rounding up, each from one value.
    const std::string text = OuterBoundsToStr(v, v, v, v);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, std::regex(R"(Bounds \((\S+), (\S+)\) \((\S+), (\S+)\))"))) << text;
    bool overflow = false;
    // The overflow flag is shared and never read. Only the parsed values matter here.
    const double lo = ParseFloatDot(m[1].str(), overflow), hi = ParseFloatDot(m[3].str(), overflow);
    EXPECT_LE(lo, v) << text;
    EXPECT_GE(hi, v) << text;
    // Never wider than the last of fifteen digits, and fifteen digits at most.
    EXPECT_LE(hi - lo, 2.5e-14 * std::fabs(v)) << text;
    std::string digits;  // the significant digits of the east bound
    // Counts the significant digits of the east bound's mantissa, skipping the sign, the point and
    // leading zeros.
    for (const char c : m[3].str().substr(0, m[3].str().find('E')))
      if (c >= '0' && c <= '9' && (c != '0' || !digits.empty())) digits += c;
    EXPECT_LE(digits.size(), 15u) << text;
  }
  // Exact numbers stay as they are.
  EXPECT_EQ(OuterBoundsToStr(-0.5, 155000, 100, 463000.125), "Bounds (-0.5, 155000) (100, 463000.125)");
  // 1e-8 becomes 0 because 0 still lies below it, while -5e-8 becomes -1E-7 because 0 would lie
  // above it.
  EXPECT_EQ(OuterBoundsToStr(1e-8, -5e-8, 1e-7, 2), "Bounds (0, -1E-7) (1E-7, 2)");
  EXPECT_EQ(OuterBoundsToStr(-1e-8, -2, -5e-8, 3e-8), "Bounds (-1E-7, -2) (0, 1E-7)");
}

TEST(Functions, NonFiniteAndOutOfRangeNumbersRaise) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  char buf[16];
  std::memset(buf, '#', sizeof buf);
  // Each helper raises EInvalidOp for NaN and for both infinities.
  for (double v : {nan, inf, -inf}) {
    EXPECT_THROW(FloatToStrDot(v), EInvalidOp);
    std::string appended;
    EXPECT_THROW(AppendFloatDot(appended, v), EInvalidOp);
    EXPECT_THROW(FloatToStrDecimals(v, 2), EInvalidOp);
    EXPECT_THROW(FloatToStrDecimals(v, 0), EInvalidOp);
    EXPECT_THROW(FormatDBFNumber(buf, 10, 2, v), EInvalidOp);
    EXPECT_THROW(MinutesToStr(v), EInvalidOp);
    EXPECT_THROW(BoundsToStr(0, v, 0, 0), EInvalidOp);
  }
  EXPECT_EQ(std::string(buf, 16), std::string(16, '#'));  // nothing written
  // 1e19 at 0 decimals and 1e300 minutes raise, while 1e300 at 1 decimal gives 303 characters: 301
  // digits, the point and one decimal.
  EXPECT_THROW(FloatToStrDecimals(1e19, 0), EInvalidOp);
  EXPECT_THROW(MinutesToStr(1e300), EInvalidOp);
  EXPECT_EQ(FloatToStrDecimals(1e300, 1).size(), 303u);  // fixed text itself has no range limit
}

// 10^6 random doubles against python's '%.15g' and '%.*f', with a German C
// locale in force (comma as decimal separator) to show the texts ignore it.
TEST(Functions, NumberTextsMatchPython) {
  // Fixed seeds make the million values repeatable from run to run.
  std::mt19937_64 gen(20261210);
  std::uniform_real_distribution<double> expo(-12, 17);
  std::vector<double> values;
#if defined(__SANITIZE_ADDRESS__)
  const int n = 200000;  // the unoptimised sanitizer build runs the same check on fewer values
#else
  const int n = 1000000;
#endif
  values.reserve(n);
  for (int i = 0; i < n; ++i) {
    double v;
    // Even indexes take random bit patterns, with non-finite values and zero replaced by 1/3. Odd
    // indexes take powers of ten between 1e-12 and 1e17 with a random sign, and every tenth is
    // rounded to eighths, so a value such as 2.625 at 2 decimals is an exact tie.
    if (i % 2 == 0) {
      uint64_t bits = gen();
      std::memcpy(&v, &bits, 8);
      if (!std::isfinite(v) || v == 0) v = 1.0 / 3.0;
    } else {
      v = std::pow(10.0, expo(gen)) * ((gen() & 1) ? -1 : 1);
      if (i % 10 == 1) v = std::round(v * 8) / 8;  // exact binary ties
    }
    values.push_back(v);
  }
  TempDir dir;
  const std::string in = dir / "values.bin";
  {
    std::ofstream f(in, std::ios::binary);
    // The values are written as raw native doubles, 8 bytes each, in index order.
    f.write(reinterpret_cast<const char*>(values.data()), std::streamsize(values.size() * sizeof(double)));
  }
  const std::string out = RunCmd(cOracle + " fixed " + in);
  const char* oldLocale = std::setlocale(LC_ALL, nullptr);
  const std::string saved = oldLocale ? oldLocale : "C";
  // A missing German locale fails the test but the comparison still runs, so the text checks are
  // not lost.
  const bool german = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  EXPECT_TRUE(german) << "de_DE.UTF-8 locale not available";
  int i = 0, mismatches = 0;
  const int decimals[] = {0, 1, 2, 5, 10};
  size_t pos = 0;
  // The loop stops at the end of the output or after n values. The check that i equals n
  // afterwards catches output that is too short.
  while (pos < out.size() && i < n) {
    size_t eol = out.find('\n', pos);
    if (eol == std::string::npos) eol = out.size();
    // Each line holds the general text, a blank, and then the fixed text for that value.
    const std::string_view line(out.data() + pos, eol - pos);
    pos = eol + 1;
    const size_t blank = line.find(' ');
    const std::string g(line.substr(0, blank));
    const double v = values[size_t(i)];
    // Every mismatch is counted, but only the first nine are reported.
    if (FloatToStrDot(v) != PythonGeneralToDot(g) && ++mismatches < 10)
      ADD_FAILURE() << "value " << g << ": " << FloatToStrDot(v);
    std::string appended = "7,";
    AppendFloatDot(appended, v);
    if (appended != "7," + PythonGeneralToDot(g) && ++mismatches < 10)
      ADD_FAILURE() << "value " << g << " appended: " << appended;
    // Fixed texts are compared only for values below 1e17 in size.
    if (std::fabs(v) < 1e17) {
      // The decimals cycle through 0, 1, 2, 5 and 10 by index.
      const int d = decimals[i % 5];
      std::string f(blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1));
      // Python writes a negative zero such as "-0.00", and the library writes none, so the minus
      // sign is removed before comparing.
      if (!f.empty() && f[0] == '-' && f.find_first_not_of("-0.") == std::string::npos) f.erase(0, 1);
      const std::string ours = FloatToStrDecimals(v, d);
      char buf[64];
      const int32_t len = FormatDBFNumber(buf, 40, d, v);
      // In a field of 40, the number is right-aligned, so its text is the last len characters.
      const std::string_view dbf(buf + (40 - len), size_t(len));
      if ((ours != f || dbf != f) && ++mismatches < 10)
        ADD_FAILURE() << "value " << g << " decimals " << d << ": " << ours << " / " << dbf << " python " << f;
    }
    ++i;
  }
  // The saved locale is restored so later tests run under it again.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(i, n);
  EXPECT_EQ(mismatches, 0);
}

TEST(Functions, ParseFloatDot) {
  struct Case {
    const char* text;
    double value;
    bool overflow;
  };
  // Parsing reads the longest valid prefix: "12abc" gives 12, "1,5" gives 1 and "1e" gives 1.
  // Leading blanks are skipped but a tab is not, so "\t5" gives 0. Overflow gives 0 and sets the
  // flag, while underflow gives 0 without it. Hex is not read, so "0x10" gives 0.
  const Case cases[] = {
      {"1.5E3", 1500, false},   {"12abc", 12, false},     {"  12.5", 12.5, false},  {"1,5", 1, false},
      {"1e400", 0, true},       {"-1E999", 0, true},      {"1e-400", 0, false},     {"", 0, false},
      {"+.5", 0.5, false},      {"1e", 1, false},         {"1e+", 1, false},        {"2.", 2, false},
      {".", 0, false},          {"-", 0, false},          {"0x10", 0, false},       {" -3.25e-2x", -0.0325, false},
      {"abc", 0, false},        {"1.7976931348623157e308", 1.7976931348623157e308, false},
      {"4.9e-324", 4.9e-324, false}, {"0.000e999", 0, false}, {"100000e-5", 1, false}, {"\t5", 0, false},
      {"1e99999999999999999999", 0, true}, {"-0.1E+1", -1, false},
      // Mantissas longer than the usual ones.
      {"0.000000000000000000000000000000000000000000000000000000000000000000000125", 1.25e-70, false},
      {"-.0000000000000000000000000000000000000000000000000000000000000000000000125e-2", -1.25e-73, false},
  };
  for (const Case& c : cases) {
    // The flag starts opposite to the expected result, which shows the function writes it in both
    // directions.
    bool overflow = !c.overflow;
    const double v = ParseFloatDot(c.text, overflow);
    EXPECT_EQ(v, c.value) << c.text;
    EXPECT_EQ(overflow, c.overflow) << c.text;
  }
}

TEST(Functions, StrictIntegerParse) {
  struct Case {
    const char* text;
    bool ok;
    int64_t value;
  };
  // Leading blanks are allowed, but a tab or any trailing character is refused. "$" and "0x" mark
  // hex, with an optional sign before the mark. The full int64 range is accepted, and
  // "$8000000000000000" is refused as out of range.
  const Case cases[] = {
      {"12", true, 12},     {"  -7", true, -7},   {"+5", true, 5},        {"$1F", true, 31},  {"0x10", true, 16},
      {"-0X1f", true, -31}, {"0", true, 0},       {"9223372036854775807", true, INT64_MAX},
      {"-9223372036854775808", true, INT64_MIN},  {"9223372036854775808", false, 0},
      {"$8000000000000000", false, 0},            {"12x", false, 0},      {"", false, 0},     {"  ", false, 0},
      {"-", false, 0},      {"12 ", false, 0},    {"1.5", false, 0},      {"$", false, 0},    {"0x", false, 0},
      {"\t1", false, 0},    {"--1", false, 0},
  };
  for (const Case& c : cases) {
    // -99 is a sentinel value: a failed parse must leave v untouched.
    int64_t v = -99;
    EXPECT_EQ(TryStrToInt64(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
      EXPECT_EQ(StrToInt64(c.text), c.value);
    } else {
      EXPECT_EQ(v, -99);
      try {
        StrToInt64(c.text);
        ADD_FAILURE() << c.text;
      } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), std::string("'") + c.text + "' is not a valid integer value");
      }
    }
  }
  // StrToInt keeps to the int32 range.
  EXPECT_EQ(StrToInt("-2147483648"), INT32_MIN);
  EXPECT_THROW(StrToInt("2147483648"), EConvertError);
}

TEST(Functions, SmallIntegerHelpers) {
  // The order of the two bounds does not matter: 5 lies between 9 and 1.
  EXPECT_TRUE(IsBetween(5, 9, 1));
  EXPECT_TRUE(IsBetween(1, 1, 9));
  EXPECT_FALSE(IsBetween(0, 1, 9));
  EXPECT_TRUE(IsBetween(9, 1, 9));
  struct Case {
    int32_t a, n;
  };
  // Values up to 1 give 1. Otherwise the result is the smallest n with 2^n >= a, so 5 gives 3 and
  // (1 << 30) + 1 gives 31.
  const Case cases[] = {{-5, 1}, {0, 1}, {1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 3},
                        {1 << 30, 30}, {(1 << 30) + 1, 31}, {MaxInt, 31}};
  for (const Case& c : cases) EXPECT_EQ(CeilLog2(c.a), c.n) << c.a;
  EXPECT_EQ(MaxStringLength({}), 0);
  EXPECT_EQ(MaxStringLength({"ab", "\xF0\x9F\x98\x80\xC3\xA4", "x"}), 3);  // UTF-16 units
  EXPECT_EQ(UTF8Length("\xC3\xA4x"), 3);
  EXPECT_TRUE(IsEmptyStr(""));
  EXPECT_TRUE(IsNotEmptyStr(" "));
  float f[4] = {1, 1, 1, 1};
  FillSingle(f + 1, 2, 2.5f);
  // A negative count writes nothing.
  FillSingle(f, -1, 9);
  EXPECT_EQ(f[0], 1);
  EXPECT_EQ(f[1], 2.5f);
  EXPECT_EQ(f[3], 1);
  int32_t ints[3] = {0, 0, 0};
  FillInteger(ints, 3, -4);
  EXPECT_EQ(ints[2], -4);
  uint16_t words[3] = {0, 0, 0};
  FillWord(words, 0, 7);
  FillWord(words + 1, 1, 7);
  EXPECT_EQ(words[0], 0);
  EXPECT_EQ(words[1], 7);
  EXPECT_EQ(words[2], 0);
}

TEST(Functions, HashStringMatchesPython) {
  // For "abc", (97 * 17 + 98) * 17 + 99 = 29798, which fits in the 0xFFFF mask.
  EXPECT_EQ(HashString("abc", 0xFFFF), 29798u);
  for (uint32_t mask : {0u, 0xFFu, 0xFFFFu, 0xFFFFFFFFu}) EXPECT_EQ(HashString("", mask), 0u);
  // UTF-16 text is hashed unit by unit, a lone surrogate as it stands.
  EXPECT_EQ(HashString(std::u16string(u"a\xD800"), 0xFFFFFFFFu), 97u * 17u + 0xD800u);
  const std::vector<std::string> texts = {"abc", "Stra\xC3\x9F" "e", "\xF0\x9F\x98\x80 road \xF0\x90\x8D\x88",
                                          std::string(200, 'z'), "\xE4\xB8\xAD\xE6\x96\x87"};
  TempDir dir;
  const std::string in = dir / "texts.txt";
  {
    std::ofstream f(in, std::ios::binary);
    for (const auto& t : texts) f << t << '\n';
  }
  // 255 * 256 + 3 is not a run of low one-bits, so the masking is tested with more than a plain
  // low-bit cut.
  const uint32_t masks[] = {0xFFu, 0xFFFFu, 255u * 256u + 3u, 0xFFFFFFFFu};
  std::string cmd = cOracle + " hash";
  for (uint32_t mask : masks) cmd += " " + std::to_string(mask);
  // The reads assume mask-major order: one number for every text under the first mask, then every
  // text under the next mask.
  std::istringstream out(RunCmd(cmd + " < " + in));
  for (uint32_t mask : masks) {
    for (const auto& t : texts) {
      uint64_t expected = 0;
      out >> expected;
      EXPECT_EQ(HashString(t, mask), expected) << t << " mask " << mask;
      // The UTF-8 text and its UTF-16 form must give the same hash.
      EXPECT_EQ(HashString(ToUtf16(t), mask), expected) << t << " mask " << mask;
    }
  }
}

TEST(Functions, EscapeXMLIsWellFormed) {
  EXPECT_EQ(EscapeXML(""), "");
  EXPECT_EQ(EscapeXML("a<b"), "a&lt;b");
  EXPECT_EQ(EscapeXML("&\"'>"), "&amp;&quot;&apos;&gt;");
  // Each '&' becomes the five characters "&amp;", so 300 of them give 1500.
  EXPECT_EQ(EscapeXML(std::string(300, '&')).size(), 1500u);
  // Control characters below 0x20 are dropped except tab, LF and CR, while 0x7F is kept.
  EXPECT_EQ(EscapeXML("a\tb\nc\rd\x01" "e\x1F" "f\x7F"), "a\tb\nc\rdef\x7F");
  EXPECT_EQ(EscapeXML("x\xEF\xBF\xBEy\xEF\xBF\xBFz"), "xyz");  // U+FFFE, U+FFFF dropped
  EXPECT_EQ(EscapeXML("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
  EXPECT_EQ(EscapeXML("a\xFF" "b"), "a\xEF\xBF\xBD" "b");  // invalid UTF-8 byte
  std::string all;
  for (int c = 0; c < 0x80; ++c) all += char(c);
  all += "\xEF\xBF\xBE\xEF\xBF\xBF\xF0\x9F\x98\x80\xC3\xA4";
  // An extra NUL in front, on top of the loop's own, checks that the embedded NULs are dropped and
  // do not end the text.
  all.insert(0, 1, '\0');
  const std::string esc = EscapeXML(all);
  TempDir dir;
  const std::string file = dir / "t.xml";
  // The escaped text goes into a double-quoted attribute, a single-quoted attribute and the
  // element content, so both kinds of quote must be escaped.
  Touch(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<r a=\"" + esc + "\" b='" + esc + "'>" + esc + "</r>\n");
  int rc = -1;
  const std::string msg = RunCmd("xmllint --noout " + file + " 2>&1", &rc);
  EXPECT_EQ(rc, 0) << msg;
  // The text content reads back as the input minus the forbidden characters.
  std::string expected;
  for (int c = 0; c < 0x80; ++c)
    if (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') expected += char(c);
  expected += "\xF0\x9F\x98\x80\xC3\xA4";
  std::string text = RunCmd("xmllint --xpath 'string(/r)' " + file);
  if (!text.empty() && text.back() == '\n') text.pop_back();  // xmllint ends its output with a break
  // XML parsers turn CR and CR LF into LF in text content.
  std::string norm = expected;
  // CR LF pairs become LF first, then any lone CR becomes LF.
  for (size_t p; (p = norm.find("\r\n")) != std::string::npos;) norm.erase(p, 1);
  for (char& ch : norm)
    if (ch == '\r') ch = '\n';
  EXPECT_EQ(text, norm);
}

TEST(Functions, PrjToCoordinateUnit) {
  struct Case {
    const char* epsg;
    TCoordinateUnit unit;
  };
  // gdalsrsinfo writes the .prj text for each code. If no UNIT is found in its output, the case
  // stops here before the unit is checked.
  const Case gdal[] = {{"EPSG:4326", cuDeg}, {"EPSG:27700", cuM}, {"EPSG:2256", cuFt}, {"EPSG:2227", cuSurveyft}};
  for (const Case& c : gdal) {
    const std::string wkt = RunCmd(std::string("gdalsrsinfo -o wkt_esri ") + c.epsg + " 2>/dev/null");
    ASSERT_NE(wkt.find("UNIT"), std::string::npos) << c.epsg;
    EXPECT_EQ(PrjToCoordinateUnit(wkt), c.unit) << c.epsg;
  }
  struct TextCase {
    const char* prj;
    TCoordinateUnit unit;
  };
  // Keywords are matched without regard to case, as "geogcs" and "unit" show. Malformed UNIT
  // clauses give cuUnknown.
  const TextCase texts[] = {
      {cPrjWGS84, cuDeg},
      {cPrjBNG, cuM},
      {"geogcs[\"x\",unit[\"degree\",0.0174532925199433]]", cuDeg},
      {"PROJCS[\"x\",UNIT[\"Foot_US\",0.3048006096012192]]", cuSurveyft},
      {"GEOGCS[\"x\",UNIT[\"Grad\",0.0157079632679489]]", cuGrad},
      {"PROJCS[\"x\",UNIT[\"Yard_Indian_1937\",0.91439880]]", cuYard},
      {"PROJCS[\"x\",UNIT[\"Link_Clarke\",0.201166195164]]", cuLink},
      {"PROJCS[\"x\",UNIT[\"Chain_Sears\",20.1167651215526]]", cuChain},
      {"PROJCS[\"x\",UNIT[\"Kilometer\",1000]]", cuKm},
      // Without a factor, ESRI's names.
      {"PROJCS[\"x\",UNIT[\"Foot_US\"]]", cuSurveyft},
      {"PROJCS[\"x\",UNIT[\"Grad\"]]", cuGrad},
      {"PROJCS[\"x\",UNIT[\"Yard_Indian_1937\"]]", cuYard},
      {"PROJCS[\"x\",UNIT[\"Meter", cuUnknown},  // no closing quote
      {"PROJCS[\"x\",UNIT[Meter]]", cuUnknown},   // no quote after UNIT
      {"metre\"rest\"", cuM},                     // no UNIT: the text before the first quote
      {"", cuUnknown},
  };
  for (const TextCase& t : texts) EXPECT_EQ(PrjToCoordinateUnit(t.prj), t.unit) << t.prj;
}

// A .prj names its unit as the tool that wrote it likes; its factor is the
// unit. Units as GDAL writes them into a .prj, and factors no unit has.
TEST(Functions, PrjUnitByItsFactor) {
  struct Case {
    const char* epsg;
    TCoordinateUnit unit;
    const char* name;  // as GDAL writes it
  };
  const Case gdal[] = {
      {"EPSG:2229", cuSurveyft, "US survey foot"},  // every US State Plane system in feet
      {"EPSG:2136", cuFt, "Gold Coast foot"},      // 1 part per million from the foot
      {"EPSG:2314", cuFt, "Clarke's foot"},        // 9 parts per million
      {"EPSG:3140", cuLink, "link"},
      {"EPSG:29871", cuChain, "British chain (Sears 1922)"},
      {"EPSG:4807", cuGrad, "Grad"},
      {"EPSG:3857", cuM, "Meter"},
  };
  for (const Case& c : gdal) {
    const std::string wkt = RunCmd(std::string("gdalsrsinfo -o wkt_esri ") + c.epsg + " 2>/dev/null");
    const TPrjUnit u = ReadPrjUnit(wkt);
    EXPECT_EQ(u.Unit, c.unit) << c.epsg;
    EXPECT_EQ(u.Name, c.name) << c.epsg;
    EXPECT_TRUE(u.Found) << c.epsg;
  }
  const struct {
    const char* prj;
    TCoordinateUnit unit;
    double factor;
    bool angular;
  } texts[] = {
      // No unit has these: a length would be wrong by its ratio.
      {"PROJCS[\"x\",UNIT[\"Fathom\",1.8288]]", cuUnknown, 1.8288, false},
      {"PROJCS[\"x\",UNIT[\"Nautical mile\",1852]]", cuUnknown, 1852, false},  // ours is 1853.184
      // A factor decides over a name: GDAL reads the factor.
      {"PROJCS[\"x\",UNIT[\"Meter\",0.3048]]", cuFt, 0.3048, false},
      {"GEOGCS[\"x\",UNIT[\"Radian\",1.0]]", cuRad, 1, true},
      // WKT2's clauses say what they measure.
      {"PROJCRS[\"x\",CS[Cartesian,2],LENGTHUNIT[\"kilometre\", 1000]]", cuKm, 1000, false},
      {"GEOGCRS[\"x\",CS[ellipsoidal,2],ANGLEUNIT[\"degree\",0.0174532925199433]]", cuDeg, 0.0174532925199433, true},
      {"PROJCS[\"x\",UNIT[\"Meter\",-1]]", cuM, 0, false},  // no factor: the name
  };
  for (const auto& t : texts) {
    const TPrjUnit u = ReadPrjUnit(t.prj);
    EXPECT_EQ(u.Unit, t.unit) << t.prj;
    EXPECT_EQ(u.Factor, t.factor) << t.prj;
    EXPECT_EQ(u.Angular, t.angular) << t.prj;
  }
  // The system name is returned in quotes. Text with no quoted name is quoted as it stands.
  EXPECT_EQ(PrjSystemName(RunCmd("gdalsrsinfo -o wkt_esri EPSG:25831 2>/dev/null")), "\"ETRS_1989_UTM_Zone_31N\"");
  EXPECT_EQ(PrjSystemName("no name"), "\"no name\"");
}

TEST(Functions, FileHelpers) {
  TempDir dir;
  // Truncating an empty file to 5 << 30 bytes gives a size above 2^32, so it can only be read
  // correctly as a 64-bit value.
  const std::string sparse = dir / "big.bin";
  {
    FILE* f = std::fopen(sparse.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    ASSERT_EQ(truncate(sparse.c_str(), 5LL << 30), 0);
  }
  EXPECT_EQ(GetFileSizeByName(sparse), 5LL << 30);
  // A missing file gives -1.
  EXPECT_EQ(GetFileSizeByName(dir / "missing.bin"), -1);
  Touch(dir / "five", "12345");
  EXPECT_EQ(GetFileSizeByName(dir / "five"), 5);
  fs::remove(sparse);

  EXPECT_TRUE(DirectoryIsWritable(dir.path.string()));
  EXPECT_TRUE(DirectoryIsWritable(dir.path.string() + "/"));
  // The writability probe leaves no file behind: "five" is still the only entry.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator{}), 1);  // only "five"
  // A missing folder is reported as not writable and is not created by the probe.
  EXPECT_FALSE(DirectoryIsWritable(dir / "missing"));
  EXPECT_FALSE(fs::exists(dir / "missing"));
  if (const std::string why = testsupport::UnprivilegedSkipReason(); !why.empty()) GTEST_SKIP() << why;
  const std::string ro = dir / "ro";
  fs::create_directory(ro);
  fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  EXPECT_EQ(testsupport::AsUnprivileged(ro, [&] { return std::string(DirectoryIsWritable(ro) ? "writable" : "not"); }),
            "not");
  // Owner permissions come back before the emptiness check so the folder can be read and later
  // removed.
  fs::permissions(ro, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(ro));
}

TEST(Functions, FindSibling) {
  TempDir dir;
  // The lookups below show the order: the extension as given, then lower case, then upper case,
  // then a case-insensitive scan of the folder. A leading dot on the extension is optional.
  const std::string dat = dir / "Roads.DAT";
  Touch(dat);
  EXPECT_EQ(FindSibling(dat, ".tab"), "");
  Touch(dir / "ROADS.TAB");
  EXPECT_EQ(FindSibling(dat, ".tab"), dir / "ROADS.TAB");  // case-insensitive scan
  Touch(dir / "roads.tab");
  Touch(dir / "rOads.tab");
  // The scan takes the first match in byte order, where upper-case letters come before lower-case
  // ones.
  EXPECT_EQ(FindSibling(dat, "tab"), dir / "ROADS.TAB");  // first in sorted order
  Touch(dir / "Roads.TAB");
  EXPECT_EQ(FindSibling(dat, ".tab"), dir / "Roads.TAB");  // upper-case extension before the scan
  Touch(dir / "Roads.tab");
  EXPECT_EQ(FindSibling(dat, ".tab"), dir / "Roads.tab");  // exact name first
  EXPECT_EQ(FindSibling(dat, ".Tab"), dir / "Roads.tab");  // then lower case
  fs::create_directory(dir / "Roads.cpg");
  EXPECT_EQ(FindSibling(dat, ".cpg"), "");  // a folder is not a file
  // The finder for many tables answers the same from one scan per folder.
  TSiblingFinder finder;
  EXPECT_EQ(finder.Find(dat, ".cpg"), "");
  EXPECT_EQ(finder.Find(dat, ".tab"), dir / "Roads.tab");
  EXPECT_EQ(finder.Find(dir / "other.dbf", ".TAB"), "");
  Touch(dir / "ROADS.PRJ");
  Touch(dir / "OTHER.TAB");
  EXPECT_EQ(FindSibling(dat, ".prj"), dir / "ROADS.PRJ");
  EXPECT_EQ(finder.Find(dat, ".prj"), "");  // scanned before the file was made
  EXPECT_EQ(finder.Find(dir / "other.dbf", ".tab"), "");
  EXPECT_EQ(TSiblingFinder().Find(dir / "other.dbf", ".tab"), dir / "OTHER.TAB");
  // A path without folder looks in the current folder.
  const fs::path old = fs::current_path();
  // The current folder is changed for the bare-name lookups, and the result is returned without a
  // folder part.
  fs::current_path(dir.path);
  EXPECT_EQ(FindSibling("Roads.DAT", "tab"), "Roads.tab");
  EXPECT_EQ(FindSibling("roads", "TAB"), "roads.tab");  // no extension on the path
  fs::current_path(old);
}
