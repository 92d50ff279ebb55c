// The cost-site list and the iso-polygon generation's text file: the exact
// 23-character reals against a golden file that python3 reads back, the
// round trip, and files that are cut short, hold no number or are missing,
// none of which may change the generation.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "network/kovra_coordcostsitelist.h"
#include "network/kovra_routingresults.h"
#include "support/gdal_readback.h"
#include "support/temp_dir_test.h"
#include "support/test_raises.h"

using namespace kovra;
using namespace kovra::testsupport;

namespace {

// Builds one cost site whose infotype is always cSitePoint, so each site the tests make, export
// and read back carries that same kind.
TCoordCostSite Site(float cost, int32_t site, double x, double y) {
  TCoordCostSite s;
  s.Cost = cost;
  s.Site = site;
  s.infotype = cSitePoint;
  s.P = {x, y};
  return s;
}

// What a generation holds, for comparing before and after.
struct TSnapshot {
  TFloatPointArray points;
  std::vector<float> cost;
  std::vector<int32_t> site;
  std::vector<uint16_t> infotype;
  TFloatPointArray P;
  // The defaulted comparison checks every member in order, so two snapshots differ on any change
  // to a start point or to any field or position of a site.
  bool operator==(const TSnapshot&) const = default;
};

// Copies the start points and, in list order, each site's cost, site, infotype and point, so a
// reordered list gives a different snapshot too.
TSnapshot Snap(const TPolyGeneration& g) {
  TSnapshot s;
  s.points = g.StartPoints;
  for (int32_t i = 0; i < g.CoordCostSiteList.Count(); ++i) {
    const TCoordCostSite& c = g.CoordCostSiteList.GetItem(i);
    s.cost.push_back(c.Cost);
    s.site.push_back(c.Site);
    s.infotype.push_back(c.infotype);
    s.P.push_back(c.P);
  }
  return s;
}

// Starts from NaN because from_chars leaves the value untouched when it cannot parse; an
// unreadable token then fails every Digits15 check instead of passing as zero.
double Parse(const std::string& t) {
  double v = std::nan("");
  std::from_chars(t.data(), t.data() + t.size(), v);
  return v;
}

// Equal to 15 significant digits.
bool Digits15(double a, double b) { return a == b || std::fabs(a - b) <= 5.5e-15 * std::fabs(b); }

// The golden generation and its file.
void FillGolden(TPolyGeneration& g) {
  g.StartPoints = {{1, 2}, {-0.0025, 123456.789}};
  g.CoordCostSiteList.Add(Site(1, -5, -0.0025, 3));
  // The -0.0 x is written with a blank sign and zero digits, just like +0.
  g.CoordCostSiteList.Add(Site(cInfinity, cNoCostSite, -0.0, 1e-300));
  // 0.1f is stored as a Single, so the file holds its widened double 1.00000001490116E-0001; the y
  // keeps 15 significant digits and is rounded, giving -9.87654321123457E+0008.
  g.CoordCostSiteList.Add(Site(0.1f, 7, 6.02214076e23, -987654321.123456789));
}

// Each real takes 23 characters: a sign or blank, a digit, a point, 14 digits, 'E', a signed
// 4-digit exponent. Fields are split by one blank, so a positive real after another field shows
// two blanks. The first line holds the start point count, the points follow, then the site count
// and one "cost site x y" line per site, all ending in CR LF.
const std::string cGolden =
    "2\r\n"
    " 1.00000000000000E+0000  2.00000000000000E+0000\r\n"
    "-2.50000000000000E-0003  1.23456789000000E+0005\r\n"
    "3\r\n"
    " 1.00000000000000E+0000 -5 -2.50000000000000E-0003  3.00000000000000E+0000\r\n"
    " 9.99999968028569E+0037 65535  0.00000000000000E+0000  1.00000000000000E-0300\r\n"
    " 1.00000001490116E-0001 7  6.02214076000000E+0023 -9.87654321123457E+0008\r\n";

class PolyGenerationFile : public TTempDirTest {};

TEST_F(PolyGenerationFile, ExportWritesTheGoldenFileThatPythonReads) {
  TPolyGeneration g;
  FillGolden(g);
  const std::string path = (dir / "gen.txt").string();
  g.Export2Txt(path);
  // A byte-for-byte match, so padding, signs and line ends must all agree.
  EXPECT_EQ(ReadBytes(path), cGolden);

  // python3 checks every real's form (and the CR LF ends) and prints the
  // values it reads.
  const std::string script = Make("check.py", R"(import re, sys
data = open(sys.argv[1], 'rb').read().decode('ascii')
assert data.endswith('\r\n') and '\n' not in data.replace('\r\n', '')
real = re.compile(r'^[ -][0-9]\.[0-9]{14}E[+-][0-9]{4}$')
out = []
for line in data.split('\r\n')[:-1]:
    parts = re.split(r'(?<=[0-9]) ', line)
    for p in parts:
        if len(p) == 23:
            assert real.match(p), p
            out.append(repr(float(p)))
        else:
            assert re.match(r'^-?[0-9]+$', p), p
            out.append(p)
print(' '.join(out))
)");
  std::string text;
  // A failed assert makes the script exit non-zero, and that fails this check before any token is
  // compared.
  ASSERT_EQ(RunCommand("python3 " + script + " " + path, &text), 0);
  std::istringstream in(text);
  std::vector<std::string> tokens;
  // The script prints each real with repr, so each token is a plain decimal that Parse reads back.
  for (std::string t; in >> t;) tokens.push_back(t);
  // The reals in file order. cInfinity and 0.1f are widened from float because the file holds the
  // Single costs' double values.
  const std::vector<double> reals = {1, 2, -0.0025, 123456.789, 1, -0.0025, 3, double(cInfinity), 0, 1e-300,
                                     double(0.1f), 6.02214076e23, -987654321.123456789};
  const std::vector<std::string> ints = {"2", "3", "-5", "65535", "7"};
  // Order in the file: count, 4 reals, count, then per site real int real real.
  const std::vector<int> kind = {0, 1, 1, 1, 1, 0, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1};
  ASSERT_EQ(tokens.size(), kind.size()) << text;
  // r and n step through the reals and ints in the order that kind gives.
  size_t r = 0, n = 0;
  for (size_t k = 0; k < kind.size(); ++k) {
    if (kind[k] == 0) {
      EXPECT_EQ(tokens[k], ints[n++]);
    } else {
      // Only 15 digits are compared, because the file keeps no more; -987654321.123456789 is
      // written as -9.87654321123457E+0008.
      EXPECT_TRUE(Digits15(Parse(tokens[k]), reals[r])) << tokens[k] << " vs " << reals[r];
      ++r;
    }
  }
}

TEST_F(PolyGenerationFile, ExportThenImportReproducesTheGeneration) {
  TPolyGeneration g;
  // Enough lines to cross the reader's 1 MiB blocks several times.
  uint64_t x = 88172645463325252ull;
  // A xorshift64 generator with shifts 13, 7 and 17. The fixed seed gives the same sites on each
  // run, so a failure repeats.
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  auto value = [&] {
    // The mantissa runs from -1000 to 999.999 in steps of 0.001 and the exponent from -20 to 20,
    // so values of both signs spread over many magnitudes.
    const double m = double(next() % 2000000) / 1000.0 - 1000;
    const int e = int(next() % 41) - 20;
    return m * std::pow(10.0, e);
  };
  for (int i = 0; i < 40; ++i) g.StartPoints.push_back({value(), value()});
  for (int i = 0; i < 30000; ++i)
    g.CoordCostSiteList.Add(Site(float(std::fabs(value())), int32_t(next() % 200000) - 100000, value(), value()));
  // Two points at the edges of the double range: 1.7e308 near the top, and the smallest subnormal.
  g.CoordCostSiteList.Add(Site(0, 0, 1.7e308, std::numeric_limits<double>::denorm_min()));
  // The largest double, whose 15 digits rounded to nearest lie beyond it.
  g.CoordCostSiteList.Add(Site(0, 0, std::numeric_limits<double>::max(), -std::numeric_limits<double>::max()));
  const std::string path = (dir / "big.txt").string();
  g.Export2Txt(path);

  TPolyGeneration h;
  h.ImportFromText(path);
  ASSERT_EQ(h.StartPoints.size(), g.StartPoints.size());
  for (size_t i = 0; i < g.StartPoints.size(); ++i) {
    EXPECT_TRUE(Digits15(h.StartPoints[i].x, g.StartPoints[i].x)) << i;
    EXPECT_TRUE(Digits15(h.StartPoints[i].y, g.StartPoints[i].y)) << i;
  }
  ASSERT_EQ(h.CoordCostSiteList.Count(), g.CoordCostSiteList.Count());
  for (int32_t i = 0; i < g.CoordCostSiteList.Count(); ++i) {
    const TCoordCostSite& a = g.CoordCostSiteList.GetItem(i);
    const TCoordCostSite& b = h.CoordCostSiteList.GetItem(i);
    ASSERT_EQ(b.Cost, a.Cost) << i;  // a Single survives 15 digits exactly
    ASSERT_EQ(b.Site, a.Site) << i;
    // The file has no infotype column, so each imported site must come back as cSitePoint.
    ASSERT_EQ(b.infotype, cSitePoint);
    if (std::fabs(a.P.x) == std::numeric_limits<double>::max()) {
      // Rounding max to nearest at 15 digits would overflow, so the test expects the 15-digit
      // value just below it.
      EXPECT_EQ(b.P.x, 1.79769313486231e308);
      EXPECT_EQ(b.P.y, -1.79769313486231e308);
      continue;
    }
    // Subnormals hold fewer significant bits than 15 digits need, so for tiny values an absolute
    // error below 1e-320 is accepted.
    ASSERT_TRUE(Digits15(b.P.x, a.P.x) || (a.P.x < 1e-300 && std::fabs(b.P.x - a.P.x) < 1e-320)) << i;
    ASSERT_TRUE(Digits15(b.P.y, a.P.y) || (a.P.y < 1e-300 && std::fabs(b.P.y - a.P.y) < 1e-320)) << i;
  }
  // What was read writes the same file again.
  const std::string again = (dir / "again.txt").string();
  h.Export2Txt(again);
  // Reading 15 digits and writing them again gives the same digits, so the second file matches the
  // first byte for byte.
  EXPECT_EQ(ReadBytes(again), ReadBytes(path));
}

TEST_F(PolyGenerationFile, ImportAppendsWithoutSortingAndReadsAnyBlanks) {
  TPolyGeneration g;
  g.StartPoints = {{9, 9}, {8, 8}, {7, 7}};
  // A site already in the list shows that import appends to the list.
  g.CoordCostSiteList.Add(Site(4, 1, 0, 50));
  // LF and CR alone as line ends, tabs and runs of blanks, a '+' sign, short
  // reals and trailing text after the last site.
  const std::string path =
      Make("loose.txt", "1\n\t2.5   -1e3\r\r 2 \n 3 0 +1 -2\r\n  1.5E+0000\n-7 4 5  trailing words");
  g.ImportFromText(path);
  // The three old start points are gone, so import replaces the start points but keeps the old
  // sites.
  EXPECT_EQ(g.StartPoints, (TFloatPointArray{{2.5, -1000}}));
  ASSERT_EQ(g.CoordCostSiteList.Count(), 3);
  EXPECT_EQ(g.CoordCostSiteList.GetItem(0).P.y, 50);  // the site that was there stays first
  EXPECT_EQ(g.CoordCostSiteList.GetItem(1).Cost, 3.0f);
  EXPECT_EQ(g.CoordCostSiteList.GetItem(1).Site, 0);
  EXPECT_EQ(g.CoordCostSiteList.GetItem(1).P, (TFloatPoint{1, -2}));
  EXPECT_EQ(g.CoordCostSiteList.GetItem(2).Cost, 1.5f);
  EXPECT_EQ(g.CoordCostSiteList.GetItem(2).Site, -7);
  EXPECT_EQ(g.CoordCostSiteList.GetItem(2).P, (TFloatPoint{4, 5}));
  // The old site at y=50 comes before imported ones with smaller y, so the appended list is not
  // sorted.
  EXPECT_FALSE(g.CoordCostSiteList.Sorted());
}

TEST_F(PolyGenerationFile, AFailedImportChangesNothing) {
  // One character beyond the 64 that the last part of this test shows is still read.
  const std::string longToken(65, '1');
  struct TCase {
    const char* name;
    std::string text;
    const char* message;  // "" = EFOpenError for a missing file
  };
  const std::vector<TCase> cases = {
      {"cut in a start point", cGolden.substr(0, 60), "Unexpected end of file in %s at line 3"},
      {"cut before the site count", cGolden.substr(0, 101), "Unexpected end of file in %s at line 4"},
      {"cut in the last site", cGolden.substr(0, cGolden.size() - 29), "Unexpected end of file in %s at line 7"},
      {"cut in an exponent", cGolden.substr(0, cGolden.size() - 30), "Invalid number in %s at line 7"},
      {"empty", "", "Unexpected end of file in %s at line 1"},
      {"a word for a real", "1\r\n1 x\r\n0\r\n", "Invalid number in %s at line 2"},
      {"a real for a count", "1.0\r\n", "Invalid number in %s at line 1"},
      {"a negative count", "0\r\n-1\r\n", "Invalid number in %s at line 2"},
      {"a real for the site", "0\r\n1\r\n1 2.5 3 4\r\n", "Invalid number in %s at line 3"},
      {"a site beyond Integer", "0\n1\n1 2147483648 3 4\n", "Invalid number in %s at line 3"},
      {"a cost beyond Single", "0\n1\n1e39 1 3 4\n", "Invalid number in %s at line 3"},
      {"nan", "1\nnan 0\n0\n", "Invalid number in %s at line 2"},
      {"inf", "1\n\n\n0 -inf\n0\n", "Invalid number in %s at line 4"},
      {"a real beyond Double", "1\r\n1e400 0\r\n0\r\n", "Invalid number in %s at line 2"},
      {"a number with trailing text", "1\r\n1.5kg 0\r\n0\r\n", "Invalid number in %s at line 2"},
      {"a token of 65 characters", "1\r\n" + longToken + " 0\r\n0\r\n", "Invalid number in %s at line 2"},
      {"two signs", "1\r\n+-1 0\r\n0\r\n", "Invalid number in %s at line 2"},
      {"missing", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / "bad.txt").string();
    // Removes the last case's file so that the "missing" case really finds no file.
    std::filesystem::remove(path);
    if (std::string(c.name) != "missing") WriteBytes(path, c.text);
    TPolyGeneration g;
    FillGolden(g);
    const TSnapshot before = Snap(g);
    // An empty message marks the missing-file case, which raises EFOpenError rather than
    // EReadError.
    if (*c.message == 0) {
      EXPECT_NE(MessageOf<EFOpenError>([&] { g.ImportFromText(path); }), "");
    } else {
      EXPECT_EQ(MessageOf<EReadError>([&] { g.ImportFromText(path); }), Format(c.message, path));
    }
    // Start points and sites must both be as they were, so a failure partway through the file
    // still leaves the old generation.
    EXPECT_TRUE(Snap(g) == before);
  }
  // A token of exactly 64 characters is read.
  const std::string path = Make("long.txt", "0\r\n1\r\n1 7 " + std::string(62, '0') + "12 3\r\n");
  // 62 zeros followed by "12" make a 64-character token, which is read as 12.
  TPolyGeneration g;
  g.ImportFromText(path);
  ASSERT_EQ(g.CoordCostSiteList.Count(), 1);
  EXPECT_EQ(g.CoordCostSiteList.GetItem(0).P.x, 12);
}

TEST_F(PolyGenerationFile, ANonFiniteValueLeavesTheOldFile) {
  const std::string path = Make("keep.txt", "old");
  // NaN and infinity must each raise EMathError and leave the existing file's bytes as they were.
  for (const double v : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    TPolyGeneration g;
    g.StartPoints = {{1, v}};
    EXPECT_THROW(g.Export2Txt(path), EMathError);
    EXPECT_EQ(ReadBytes(path), "old");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);  // no temporary left
}

TEST(CoordCostSiteList, OrderAndRange) {
  TCoordCostSiteList L;
  // Both range queries raise on an empty list rather than return a value.
  EXPECT_EQ(MessageOf([&] { (void)L.xmin(); }), "CoordCostSiteList is empty");
  EXPECT_EQ(MessageOf([&] { (void)L.xmax(); }), "CoordCostSiteList is empty");
  L.Add(Site(1, 0, 5, 2));
  L.Add(Site(1, 0, -3, 2));
  L.Add(Site(1, 0, 4, 1));
  L.Add(Site(1, 0, 9, 2));
  // The x range is found on the list as added, before any sort.
  EXPECT_EQ(L.xmin(), -3);
  EXPECT_EQ(L.xmax(), 9);
  L.Sort();
  const TFloatPointArray order = {{4, 1}, {-3, 2}, {5, 2}, {9, 2}};  // by y, then x
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(L.GetItem(i).P, order[size_t(i)]);
  // The probe has cost 0 where the stored site has cost 1, yet it is found at position 2 of the
  // sorted order.
  EXPECT_EQ(L.IndexOf(Site(0, 0, 5, 2)), 2);
  // Items moved in: in order or not.
  L.Assign({Site(1, 0, 1, 1), Site(2, 0, 0, 2), Site(3, 0, 1, 2)});
  EXPECT_EQ(L.Count(), 3);
  EXPECT_TRUE(L.Sorted());
  EXPECT_EQ(L.IndexOf(Site(0, 0, 1, 2)), 2);
  // (1,1) comes before (2,0) here, which breaks the y order.
  L.Assign({Site(1, 0, 1, 1), Site(2, 0, 2, 0)});
  EXPECT_FALSE(L.Sorted());
  L.Add(Site(3, 0, 0, 0));
  // Sorting by y then x puts (0,0) and (2,0) before (1,1), so (1,1) ends up at index 2.
  L.Sort();
  EXPECT_EQ(L.GetItem(0).P, (TFloatPoint{0, 0}));
  EXPECT_EQ(L.GetItem(2).P, (TFloatPoint{1, 1}));
}

}  // namespace
