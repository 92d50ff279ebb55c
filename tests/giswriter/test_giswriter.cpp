/*
 * Tests the GIS writer base through a recording writer that logs, as text lines such as
 * "StartObject parts name", "WriteSection index points", "AddPoint" and "Close", what reaches the
 * format layer. The tests walk the call order StartHeader, AddField, then AddObject followed by
 * its declared AddSection calls, and check that each guard raises before anything is logged.
 * Further groups cover part joining under OptimizePLinesSections, great-circle densification, and
 * 16-character bound texts patched into a written file at recorded offsets. No writer is shared
 * between tests, and TempDir gives the file tests a private folder.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "giswriter/kovra_giswriter.h"
#include "support/test_parts.h"
#include "support/test_raises.h"
#include "platform/kovra_codepage.h"
#include "recording_writer.h"

using namespace kovra;
using namespace kovra::testsupport;

namespace {

using Log = std::vector<std::string>;

// Reads in binary mode, so byte comparisons see no newline conversion; a file that cannot be
// opened yields an empty string.
std::string ReadFile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Truncates first, so the file then holds exactly data; the bounds test uses it to restore the
// unpatched file.
void WriteFile(const std::string& name, const std::string& data) {
  std::ofstream f(name, std::ios::binary | std::ios::trunc);
  f << data;
}

// Each object owns a fresh folder under the system temp directory, named from the process id and a
// running counter so that objects in one process and parallel test processes get distinct names;
// the destructor deletes it with everything written into it.
class TempDir {
public:
  TempDir() {
    Path = std::filesystem::temp_directory_path() /
           ("kovra_giswriter_" + std::to_string(::getpid()) + "_" + std::to_string(Counter++));
    std::filesystem::create_directories(Path);
  }
  ~TempDir() { std::filesystem::remove_all(Path); }
  std::string File(const std::string& n) const { return (Path / n).string(); }
  std::filesystem::path Path;
  // Shared by all TempDir objects and post-incremented by each constructor.
  static inline int Counter = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Records, sets, palettes, small helpers

TEST(GISWriterBasics, DefaultsStylesSetsAndPalettes) {
  TRecordingWriter w;
  EXPECT_TRUE(w.Pen == DefaultPen);
  EXPECT_TRUE(w.Brush == DefaultBrush);
  EXPECT_TRUE(w.Symbol == DefaultSymbol);
  EXPECT_EQ(DefaultPen.Width, 1);
  EXPECT_EQ(DefaultPen.pattern, 2);
  EXPECT_EQ(DefaultPen.Color, 0u);
  EXPECT_EQ(DefaultBrush.fg_color, 0xFFFFFFu);
  EXPECT_EQ(DefaultSymbol.Shape, 33);
  EXPECT_EQ(DefaultSymbol.Size, 12);
  // The inequality operators are checked as well as equality: literals differing from the defaults
  // must compare unequal, and MakeMISymbol with the default shape 33 and size 12 must build a
  // symbol equal to DefaultSymbol, while shape 34 must not.
  EXPECT_TRUE((TMIPen{1, 2, 255} != DefaultPen));
  EXPECT_TRUE((TMIBrush{2, 0xFFFFFF, 1} != DefaultBrush));
  EXPECT_TRUE((MakeMISymbol(33, 0, 12) == DefaultSymbol));
  EXPECT_TRUE((MakeMISymbol(34, 0, 12) != DefaultSymbol));
  // The default system is WGS 84 in degrees, given three ways: a CoordSys line, the EPSG code and
  // a .prj WKT text.
  EXPECT_EQ(w.CoordSys, "CoordSys Earth Projection 1, 104");
  EXPECT_EQ(w.epsg, 4326);
  EXPECT_EQ(w.PRJ,
            "GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\",SPHEROID[\"WGS_1984\",6378137,298.257223563]],"
            "PRIMEM[\"Greenwich\",0],UNIT[\"Degree\",0.017453292519943295]]");
  // A fresh writer has no densification (GreatCircleDist 0), no joining and no array, and it has
  // written no records; a next file check of -1 means FileIsFull has not been asked yet.
  EXPECT_EQ(w.BlockSize, 512);
  EXPECT_EQ(w.GreatCircleDist, 0);
  EXPECT_FALSE(w.OptimizePLinesSections());
  EXPECT_EQ(w.GISarray, nullptr);
  EXPECT_EQ(w.WrittenRecords(), 0);
  EXPECT_EQ(w.GetNextFileCheck(), -1);

  // Ordinals 0 to 13 are the named formats: only DBF and CSV lack geometry, and six formats carry
  // their own code page.
  for (int f = 0; f <= 13; ++f) {
    TGISFormat gf = TGISFormat(f);
    EXPECT_EQ(InSet(GISFormatsWithGeometry, gf), gf != gfDBF && gf != gfCSV) << f;
    bool own = gf == gfArray || gf == gfGML2 || gf == gfKML2 || gf == gfGeoJSON || gf == gfMIF8 || gf == gfGPX;
    EXPECT_EQ(InSet(GISFormatsOwnCodepage, gf), own) << f;
  }
  // Of the ten field ordinals 0 to 9, five are numeric.
  for (int f = 0; f <= 9; ++f) {
    TGISField gf = TGISField(f);
    bool num = gf == gfInteger || gf == gfSmallInt || gf == gfDecimal || gf == gfFloat || gf == gfInt64;
    EXPECT_EQ(InSet(NumericGISFields, gf), num) << f;
  }
  // Unnamed ordinals are legal values and members of no set.
  EXPECT_FALSE(InSet(GISFormatsWithGeometry, TGISFormat(14)));
  EXPECT_FALSE(InSet(GISFormatsWithGeometry, TGISFormat(200)));
  EXPECT_FALSE(InSet(NumericGISFields, TGISField(255)));

  // Index 15 wraps to the colour of index 0, while index 14 still has its own colour; the band
  // colours come from a different table.
  EXPECT_EQ(GetCenterColor(0), 0xFF0000u);
  EXPECT_EQ(GetCenterColor(15), GetCenterColor(0));
  EXPECT_EQ(GetCenterColor(14), 0x8080FFu);
  EXPECT_EQ(GetCenterColor(5), 0x994D4Du);
  EXPECT_EQ(GetBandColor(5), 0x50A8FFu);
  EXPECT_EQ(GetBandColor(3), 0xFF00FFu);
}

TEST(GISWriterBasics, TrueTextAndISOTexts) {
  // The cases agree with a test on the first character only: 1, T or Y in either case counts as
  // true, so "10" and "yes" are true, while an empty text or a leading blank is false.
  for (const char* t : {"1", "T", "Y", "t", "y", "yes", "True", "10"}) EXPECT_TRUE(IsTrueText(t)) << t;
  for (const char* t : {"", "0", "F", "n", "no", " y", "x"}) EXPECT_FALSE(IsTrueText(t)) << t;

  // The formatters cut fixed positions (4 year, 2 month, 2 day; 2 hour, 2 minute, 2 second, rest
  // milliseconds) and insert every separator whatever the length: "" gives "--", "1234" gives
  // "12:34:." and "202103" gives "2021-03-" then "T" and an empty time "::.".
  EXPECT_EQ(FormatISODate("20210322"), "2021-03-22");
  EXPECT_EQ(FormatISODate(""), "--");
  EXPECT_EQ(FormatISODate("2021"), "2021--");
  EXPECT_EQ(FormatISOTime("235959123"), "23:59:59.123");
  EXPECT_EQ(FormatISOTime("1234"), "12:34:.");
  EXPECT_EQ(FormatISODateTime("20210322235959123"), "2021-03-22T23:59:59.123");
  EXPECT_EQ(FormatISODateTime("202103"), "2021-03-T::.");
}

// ---------------------------------------------------------------------------
// Protocol

TEST(GISWriterProtocol, StartHeaderAndFields) {
  TRecordingWriter w;
  // Fewer than one field raises EInvalidParameter, with the count in the message.
  EXPECT_EQ(MessageOf([&] { w.StartHeader(0, otPline); }), "NumFields must be >= 1: 0");
  EXPECT_THROW(w.StartHeader(-3, otPline), EInvalidParameter);
  w.StartHeader(2, otPline);
  w.AddField("a", gfInteger, 10, 0);
  w.AddField("b", gfChar, 20, 0);
  // Slot 0 is an unnamed entry, so two declared fields give three entries, with the names at 1 and
  // 2.
  ASSERT_EQ(w.FieldInfo().size(), 3u);
  EXPECT_EQ(w.FieldInfo()[1].Name, "a");
  EXPECT_EQ(w.FieldInfo()[1].FieldType, gfInteger);
  EXPECT_EQ(w.FieldInfo()[1].Width, 10);
  EXPECT_EQ(w.FieldInfo()[2].Name, "b");
  EXPECT_EQ(w.FieldInfo()[0].Name, "");
  // A surplus column would write past the declared table.
  EXPECT_EQ(MessageOf([&] { w.AddField("c", gfChar, 1, 0); }), "More fields than the 2 declared in StartHeader");
  // The refused column leaves the table as it was.
  EXPECT_EQ(w.FieldInfo().size(), 3u);
  w.Close();
  EXPECT_TRUE(w.FieldInfo().empty());
  // The log gives each field's type ordinal, width and decimals (gfInteger is 1, gfChar 0);
  // StartHeader itself is not logged, and Close empties the field table.
  EXPECT_EQ(w.Log, (Log{"AddField a 1 10 0", "AddField b 0 20 0", "Close"}));
}

TEST(GISWriterProtocol, RoutingThroughOnePolylineTable) {
  // Every geometry call becomes StartObject plus WriteSection: AddLine and AddLine2 each make a
  // one-part object with index 0, while AddSection2 and AddSection3 pass their own index through,
  // including -1.
  TRecordingWriter w;
  w.StartHeader(1, otPline);
  w.AddField("id", gfInteger, 5, 0);
  w.Log.clear();
  w.AddLine(1, 2, 3, 4, "1");
  w.AddLine2({5, 6}, {7, 8}, "2");
  w.AddObject(2, false, "3");
  w.AddSection2(7, 1, 1, 2, 2);
  w.AddSection3(-1, {3, 3}, {4, 4});
  TFloatPointArrayEx2 ring;
  ring.Pnt = {{0, 0}, {1, 0}, {1, 1}, {9, 9}};
  // Last is the index of the final point, so Last = 2 passes three points and the trailing {9, 9}
  // never reaches the writer.
  ring.Last = 2;
  w.AddObject(2, false, "4");
  w.AddSection1(0, ring, false);
  // The true flag reverses the part, which is written as 1,1 1,0 0,0.
  w.AddSection1(1, ring, true);
  // Points are logged without a StartObject, and AddObject with 0 parts still logs a StartObject.
  w.AddPoint(9, 9, "5");
  w.AddPoint2({8, 8}, "6");
  w.AddObject(0, false, "7");
  w.Close();
  EXPECT_EQ(w.Log, (Log{"StartObject 1 1", "WriteSection 0 1,2 3,4", "StartObject 1 2",
                        "WriteSection 0 5,6 7,8", "StartObject 2 3", "WriteSection 7 1,1 2,2",
                        "WriteSection -1 3,3 4,4", "StartObject 2 4", "WriteSection 0 0,0 1,0 1,1",
                        "WriteSection 1 1,1 1,0 0,0", "AddPoint 9,9 5", "AddPoint 8,8 6", "StartObject 0 7",
                        "Close"}));
  // Seven records: two lines, three AddObject calls and two points; sections are not counted.
  EXPECT_EQ(w.WrittenRecords(), 7);
}

TEST(GISWriterProtocol, TwoPointCallsOnlyInPolylineTables) {
  // Outside polyline tables, AddLine and AddLine2 are dropped silently: nothing is logged and
  // nothing raises.
  for (TObjectTypes ot : {otRegion, otPoint, otNone}) {
    TRecordingWriter w;
    w.StartHeader(1, ot);
    w.AddLine(1, 2, 3, 4, "a");
    w.AddLine2({1, 2}, {3, 4}, "b");
    EXPECT_TRUE(w.Log.empty()) << int(ot);
  }
  // In a region table two points are no ring; in a point table there are no parts.
  TRecordingWriter r;
  r.StartHeader(1, otRegion);
  r.AddObject(1, false, "a");
  // Two points cannot form a ring, so a two-point section in a region table fails the size rule.
  EXPECT_EQ(MessageOf([&] { r.AddSection2(0, 1, 2, 3, 4); }), "Region objects must have >=4 points");
  TRecordingWriter p;
  p.StartHeader(1, otPoint);
  // The point table refuses any object with parts before it logs anything.
  EXPECT_EQ(MessageOf([&] { p.AddObject(1, false, "a"); }), "Parts are not allowed in a point table");
  EXPECT_TRUE(p.Log.empty());
  // An attribute row without geometry is still fine in a point table.
  p.AddObject(0, false, "b");
  EXPECT_EQ(p.Log, (Log{"StartObject 0 b"}));
}

TEST(GISWriterProtocol, RecordsOfAGeometrylessTableCarryNoParts) {
  // In a geometryless table the object is logged with 0 parts and its sections are swallowed, even
  // an empty one, but the three declared parts still bound the count: the fourth section raises.
  TRecordingWriter w;
  w.StartHeader(1, otNone);
  w.AddObject(3, false, "a");
  TFloatPointArrayEx one = Part({{1, 1}});
  TFloatPointArrayEx none;
  w.AddSection(0, one);
  w.AddSection(0, none);  // dropped unchecked: there is no geometry to check it against
  w.AddSection2(0, 1, 2, 3, 4);
  EXPECT_EQ(MessageOf([&] { w.AddSection2(0, 1, 2, 3, 4); }), "More sections than the 3 parts declared in AddObject");
  w.AddObject(0, false, "b");
  EXPECT_EQ(w.Log, (Log{"StartObject 0 a", "StartObject 0 b"}));
  EXPECT_TRUE(w.Sections.empty());
}

TEST(GISWriterProtocol, GuardsRaiseBeforeTheFormatWriterSeesThePart) {
  struct Case {
    const char* name;
    TObjectTypes ot;
    TFloatPointArrayEx part;
    const char* message;
  };
  // The count is trusted only up to the buffer: -1 counts as empty and 3 against one stored point
  // is refused. Closure needs exact equality of first and last in both coordinates, so a y of
  // 1e-300 leaves the ring open, and a NaN first point never equals itself. The three-point ring
  // fails the size rule before the closure rule.
  const Case cases[] = {
      {"empty polyline part", otPline, Part({}), "Polyline parts must have >=1 point"},
      {"negative count", otPline, TFloatPointArrayEx{{{1, 1}}, -1}, "Polyline parts must have >=1 point"},
      {"count beyond the buffer", otPline, TFloatPointArrayEx{{{1, 1}}, 3},
       "Part has 3 points but room for only 1"},
      {"closed 3-point ring", otRegion, Part({{0, 0}, {1, 0}, {0, 0}}), "Region objects must have >=4 points"},
      {"open ring", otRegion, Part({{0, 0}, {1, 0}, {1, 1}, {0, 1}}), "Region objects must be closed"},
      {"ring open in y only", otRegion, Part({{0, 0}, {1, 0}, {1, 1}, {0, 1e-300}}),
       "Region objects must be closed"},
      {"NaN ring", otRegion,
       Part({{std::nan(""), 0}, {1, 0}, {1, 1}, {std::nan(""), 0}}), "Region objects must be closed"},
  };
  // A fresh writer per case, so that a raise in one case leaves no state for the next.
  for (const Case& c : cases) {
    TRecordingWriter w;
    w.StartHeader(1, c.ot);
    w.AddObject(1, false, "x");
    TFloatPointArrayEx part = c.part;
    EXPECT_EQ(MessageOf([&] { w.AddSection(0, part); }), c.message) << c.name;
    EXPECT_EQ(w.Log, (Log{"StartObject 1 x"})) << c.name;
  }
  // A closed 4-point ring passes.
  TRecordingWriter w;
  w.StartHeader(1, otRegion);
  w.AddObject(1, false, "x");
  TFloatPointArrayEx ring = Part({{0, 0}, {1, 0}, {1, 1}, {0, 0}});
  w.AddSection(0, ring);
  // First point equal to last and four points: the ring is logged unchanged.
  EXPECT_EQ(w.Log.back(), "WriteSection 0 0,0 1,0 1,1 0,0");

  // Surplus and missing sections.
  TRecordingWriter s;
  // The section count is kept per object: before any AddObject, 0 parts are declared. Starting a
  // new object, or an AddLine, while the previous object is short raises "Fewer sections" and logs
  // nothing new.
  s.StartHeader(1, otPline);
  TFloatPointArrayEx line = Part({{0, 0}, {1, 1}});
  EXPECT_EQ(MessageOf([&] { s.AddSection(0, line); }), "More sections than the 0 parts declared in AddObject");
  s.AddObject(1, false, "a");
  s.AddSection(0, line);
  EXPECT_EQ(MessageOf([&] { s.AddSection(0, line); }), "More sections than the 1 parts declared in AddObject");
  s.AddObject(2, false, "b");
  s.AddSection(0, line);
  EXPECT_EQ(MessageOf([&] { s.AddObject(1, false, "c"); }), "Fewer sections than the 2 parts declared in AddObject");
  EXPECT_EQ(MessageOf([&] { s.AddLine(0, 0, 1, 1, "d"); }), "Fewer sections than the 2 parts declared in AddObject");
  EXPECT_EQ(s.Log, (Log{"StartObject 1 a", "WriteSection 0 0,0 1,1", "StartObject 2 b", "WriteSection 0 0,0 1,1"}));
}

TEST(GISWriterProtocol, OnePointPolylinePartIsDoubled) {
  // A single-point polyline part is written with its point twice, so the format writer always gets
  // at least two points; the doubling happens on a copy.
  for (bool optimize : {false, true}) {
    TRecordingWriter w;
    w.SetOptimizePLinesSections(optimize);
    w.StartHeader(1, otPline);
    w.AddObject(2, false, "a");
    TFloatPointArrayEx p = Part({{5, 6}});
    TFloatPointArrayEx q = Part({{7, 8}});
    w.AddSection(0, p);
    w.AddSection(0, q);
    EXPECT_EQ(w.Log, (Log{"StartObject 2 a", "WriteSection 0 5,6 5,6", "WriteSection 0 7,8 7,8"})) << optimize;
    EXPECT_EQ(p.Count, 1);  // the caller's buffer is left alone
  }
  // A point part that continues the chain joins like any other.
  TRecordingWriter w;
  w.SetOptimizePLinesSections(true);
  w.StartHeader(1, otPline);
  w.AddObject(2, false, "a");
  w.AddSection2(0, 1, 1, 2, 2);
  TFloatPointArrayEx p = Part({{2, 2}});
  w.AddSection(0, p);
  // The log shows doubling before joining: {2, 2} becomes 2,2 2,2, the first copy merges with the
  // chain end and the second stays. The object is logged as one part because the two parts joined.
  EXPECT_EQ(w.Log, (Log{"StartObject 1 a", "WriteSection 0 1,1 2,2 2,2"}));
}

TEST(GISWriterProtocol, RingRuleForRegions) {
  // PolygonStarts records, per section, whether it opens a polygon: the first part of an object
  // always does, Index 1 marks a hole, and any other index (0, -1, 5) starts a new polygon.
  TRecordingWriter w;
  w.StartHeader(1, otRegion);
  TFloatPointArrayEx ring = Part({{0, 0}, {1, 0}, {1, 1}, {0, 0}});
  w.AddObject(4, true, "a");
  w.AddSection(5, ring);   // first part: starts a polygon whatever its Index
  w.AddSection(1, ring);   // hole
  w.AddSection(0, ring);   // new polygon
  w.AddSection(-1, ring);  // new polygon
  w.AddObject(1, false, "b");
  w.AddSection(3, ring);
  EXPECT_EQ(w.PolygonStarts, (std::vector<bool>{true, false, true, true, true}));
}

TEST(GISWriterProtocol, SwapDirectionReversesAndUsesOneScratchBuffer) {
  // Points 0 through Last are used, so {7, 7} is never written; true reverses them.
  TRecordingWriter w;
  w.StartHeader(1, otRegion);
  TFloatPointArrayEx2 ring;
  ring.Pnt = {{0, 0}, {2, 0}, {2, 2}, {0, 0}, {7, 7}};
  ring.Last = 3;
  w.AddObject(2, false, "a");
  w.AddSection1(0, ring, true);
  w.AddSection1(1, ring, false);
  EXPECT_EQ(w.Log, (Log{"StartObject 2 a", "WriteSection 0 0,0 2,2 2,0 0,0", "WriteSection 1 0,0 2,0 2,2 0,0"}));
  TFloatPointArrayEx2 bad;
  bad.Pnt = {{0, 0}};
  bad.Last = 4;
  w.AddObject(1, false, "b");
  // Last = 4 means five points, but the buffer holds one.
  EXPECT_EQ(MessageOf([&] { w.AddSection1(0, bad, false); }), "Part has 5 points but room for only 1");
}

// Values are split at blanks or commas. Double quotes keep separators inside a value, a doubled
// quote inside quotes is one quote, and an unclosed quote runs to the end. An empty value sits
// between two commas or after a trailing comma, and a blank after a comma does not add a value.
// The number of values must equal NumFields.
TEST(GISWriterProtocol, SplitAttributes) {
  struct Case {
    const char* text;
    std::vector<std::string> values;
  };
  const Case cases[] = {
      {"a b", {"a", "b"}},
      {"\"a b\"", {"a b"}},
      {"1,", {"1", ""}},
      {"", {}},
      {"\"a\"\"b\"", {"a\"b"}},
      {"\"abc, d", {"abc, d"}},
      {"1,,2", {"1", "", "2"}},
      {" x,y", {"x", "y"}},
      {"1, \"x, y\",,z", {"1", "x, y", "", "z"}},
      {"\"\"", {""}},
  };
  for (const Case& c : cases) {
    TRecordingWriter w;
    // At least one field, since StartHeader refuses zero; the empty text then yields 0 values
    // against 1 field and raises.
    w.StartHeader(int32_t(std::max<size_t>(c.values.size(), 1)), otPline);
    if (c.values.empty()) {
      EXPECT_EQ(MessageOf([&] { w.SplitAttributes(c.text); }),
                "Number of values must match number of fields. NumVal = 0, NumFields = 1, string = \"\"");
      continue;
    }
    w.SplitAttributes(c.text);
    EXPECT_EQ(w.SL(), c.values) << c.text;
  }
  TRecordingWriter w;
  w.StartHeader(3, otPline);
  EXPECT_EQ(MessageOf([&] { w.SplitAttributes("1,2"); }),
            "Number of values must match number of fields. NumVal = 2, NumFields = 3, string = \"1,2\"");
  // A typed writer splits before it writes or counts anything of the record.
  TRecordingWriter t;
  // With SplitOnStart the recording writer splits the text when the object starts: "1" against two
  // fields raises, no record is counted and no object is opened, so a following section finds 0
  // declared parts.
  t.SplitOnStart = true;
  t.StartHeader(2, otPline);
  EXPECT_THROW(t.AddObject(1, false, "1"), Exception);
  EXPECT_EQ(t.WrittenRecords(), 0);
  EXPECT_EQ(MessageOf([&] { t.AddSection2(0, 0, 0, 1, 1); }), "More sections than the 0 parts declared in AddObject");
}

// A column is Integer only if every value is a plain decimal within Int32, blanks allowed around
// it; a bare 0, a leading zero, a plus sign, $ hex, an empty value or a value beyond Int32 makes
// it Char. The width is the longest value, blanks included ("-2147483648" gives 11), counted under
// the writer's code page, so the same bytes give different widths. No values give Integer with
// width 1.
TEST(GISWriterProtocol, SL2GISFieldGuessesTypeAndWidth) {
  struct Case {
    const char* name;
    uint16_t codepage;
    std::vector<std::string> values;
    TGISField type;
    int32_t width;
  };
  const Case cases[] = {
      {"12 and 7", 1252, {"12", "7"}, gfInteger, 2},
      {"blank-padded 5", 1252, {" 5 "}, gfInteger, 3},
      {"negative", 1252, {"-2147483648", "2147483647"}, gfInteger, 11},
      {"zero", 1252, {"5", "0"}, gfChar, 1},
      {"007", 1252, {"007"}, gfChar, 3},
      {"empty", 1252, {"12", ""}, gfChar, 2},
      {"hex", 1252, {"$1F"}, gfChar, 3},
      {"plus", 1252, {"+5"}, gfChar, 2},
      {"beyond Int32", 1252, {"2147483648"}, gfChar, 10},
      {"minus alone", 1252, {"-"}, gfChar, 1},
      {"no values", 1252, {}, gfInteger, 1},
      {"e acute, UTF-8", 65001, {"\xC3\xA9"}, gfChar, 2},
      {"e acute, 1252", 1252, {"\xC3\xA9"}, gfChar, 1},
      {"two kanji, 932", 932, {"\xE6\x97\xA5\xE6\x9C\xAC"}, gfChar, 4},
      {"two kanji, 936", 936, {"\xE6\x97\xA5\xE6\x9C\xAC"}, gfChar, 4},
      {"two kanji, UTF-16", 1200, {"\xE6\x97\xA5\xE6\x9C\xAC"}, gfChar, 2},
  };
  for (const Case& c : cases) {
    // This writer accepts the code pages, such as 65001 and 1200, that the plain writer ignores.
    TRecordingWriterAllPages w;
    w.SetCodepage(c.codepage);
    ASSERT_EQ(w.Codepage(), c.codepage) << c.name;
    int32_t width = -1;
    EXPECT_EQ(w.SL2GISField(c.values, width), c.type) << c.name;
    EXPECT_EQ(width, c.width) << c.name;
  }
}

TEST(GISWriterProtocol, CodepageFileIsFullAndOptimizeSwitch) {
  TRecordingWriter w;
  // The plain writer keeps the system ANSI page when asked for 65001 or 1200, takes 1251, and
  // rejects an unknown page with a message, keeping the previous one.
  const uint16_t ansi = GetSystemAnsiCodePage();
  EXPECT_EQ(w.Codepage(), ansi);
  w.SetCodepage(65001);
  EXPECT_EQ(w.Codepage(), ansi);
  w.SetCodepage(1200);
  EXPECT_EQ(w.Codepage(), ansi);
  w.SetCodepage(1251);
  EXPECT_EQ(w.Codepage(), 1251);
  EXPECT_EQ(MessageOf([&] { w.SetCodepage(12345); }), "Code page 12345 is not supported");
  EXPECT_EQ(w.Codepage(), 1251);
  // The encoding stayed the 1251 one: Cyrillic still takes one byte per letter.
  int32_t width = 0;
  w.SL2GISField({"\xD0\x96\xD0\x96"}, width);
  EXPECT_EQ(width, 2);
  TRecordingWriterAllPages all;
  all.SetCodepage(65001);
  EXPECT_EQ(all.Codepage(), 65001);
  all.SetCodepage(0);  // the system ANSI code page
  EXPECT_EQ(all.Codepage(), ansi);
  EXPECT_EQ(MessageOf([&] { all.SetCodepage(895); }), "Code page 895 is not supported");
  EXPECT_EQ(all.Codepage(), ansi);

  // The first FileIsFull call arms the next check at 10000 records and reports false; setting the
  // flag makes it report true without moving that check.
  EXPECT_EQ(w.GetNextFileCheck(), -1);
  EXPECT_FALSE(w.FileIsFull());
  EXPECT_EQ(w.GetNextFileCheck(), 10000);
  w.SetFileIsFullFlag(true);
  EXPECT_TRUE(w.FileIsFull());
  EXPECT_EQ(w.GetNextFileCheck(), 10000);

  TRecordingWriter o;
  o.StartHeader(1, otPline);
  o.AddObject(2, false, "a");
  // Changing the switch between AddObject and the object's last declared section raises, while
  // setting the same value is allowed; after the second of two sections the object is complete,
  // and the switch may change.
  o.SetOptimizePLinesSections(false);  // same value inside an object: fine
  EXPECT_EQ(MessageOf([&] { o.SetOptimizePLinesSections(true); }),
            "Can not change the OptimizePLinesSections property during processing sections.");
  EXPECT_FALSE(o.OptimizePLinesSections());
  o.AddSection2(0, 0, 0, 1, 1);
  EXPECT_THROW(o.SetOptimizePLinesSections(true), Exception);
  o.AddSection2(0, 1, 1, 2, 2);
  o.SetOptimizePLinesSections(true);
  EXPECT_TRUE(o.OptimizePLinesSections());
  o.AddObject(2, false, "b");
  o.AddSection2(0, 0, 0, 1, 1);
  o.SetOptimizePLinesSections(true);
  EXPECT_THROW(o.SetOptimizePLinesSections(false), Exception);
}

// ---------------------------------------------------------------------------
// Part joining

TEST(GISWriterJoin, JoiningTable) {
  // With joining on, a multi-part polyline object is held back until its last declared section.
  // Then each part whose first point exactly equals the last point of the part just before is
  // merged into it, the shared point kept once, and StartObject reports the merged count. A
  // reversed part (B-A then B-C), a part that continues an earlier but not the previous one, or a
  // difference of 1e-12 in y does not join.
  struct Case {
    const char* name;
    std::vector<TFloatPointArrayEx> parts;
    Log expected;
  };
  const Case cases[] = {
      {"A-B, B-C, C-D chain",
       {Part({{0, 0}, {1, 0}}), Part({{1, 0}, {2, 0}}), Part({{2, 0}, {3, 0}, {3, 1}})},
       {"StartObject 1 r", "WriteSection 0 0,0 1,0 2,0 3,0 3,1"}},
      {"B-A, B-C stay apart",
       {Part({{1, 0}, {0, 0}}), Part({{1, 0}, {2, 0}})},
       {"StartObject 2 r", "WriteSection 0 1,0 0,0", "WriteSection 0 1,0 2,0"}},
      {"third continues only the first",
       {Part({{0, 0}, {1, 0}}), Part({{5, 5}, {6, 6}}), Part({{1, 0}, {2, 0}})},
       {"StartObject 3 r", "WriteSection 0 0,0 1,0", "WriteSection 0 5,5 6,6", "WriteSection 0 1,0 2,0"}},
      {"differs in y only",
       {Part({{0, 0}, {1, 0}}), Part({{1, 1e-12}, {2, 0}})},
       {"StartObject 2 r", "WriteSection 0 0,0 1,0", "WriteSection 0 1,1E-12 2,0"}},
      {"chain then break then chain",
       {Part({{0, 0}, {1, 0}}), Part({{1, 0}, {2, 0}}), Part({{9, 9}, {8, 8}}), Part({{8, 8}, {7, 7}})},
       {"StartObject 2 r", "WriteSection 0 0,0 1,0 2,0", "WriteSection 0 9,9 8,8 7,7"}},
  };
  // All cases through one writer: the pool is reused from object to object.
  TRecordingWriter w;
  w.SetOptimizePLinesSections(true);
  w.StartHeader(1, otPline);
  // One writer for all cases, with the log cleared between them, so buffers kept from earlier
  // objects are reused.
  for (const Case& c : cases) {
    w.Log.clear();
    w.AddObject(int32_t(c.parts.size()), false, "r");
    // Copied by value because AddSection may grow the caller's buffer, which would change the
    // table for the second loop.
    for (TFloatPointArrayEx p : c.parts) {
      EXPECT_TRUE(w.Log.empty()) << c.name << ": nothing reaches the format writer before the last part";
      w.AddSection(0, p);
    }
    EXPECT_EQ(w.Log, c.expected) << c.name;
  }
  // And each case on a fresh writer.
  for (const Case& c : cases) {
    TRecordingWriter f;
    f.SetOptimizePLinesSections(true);
    f.StartHeader(1, otPline);
    f.AddObject(int32_t(c.parts.size()), false, "r");
    for (TFloatPointArrayEx p : c.parts) f.AddSection(0, p);
    EXPECT_EQ(f.Log, c.expected) << c.name;
  }
}

TEST(GISWriterJoin, PoolGrowsAndIsReused) {
  // PoolSize counts the part buffers the writer keeps, one per part of the largest deferred object
  // so far; it never shrinks.
  TRecordingWriter w;
  w.SetOptimizePLinesSections(true);
  w.StartHeader(1, otPline);
  w.AddObject(2, false, "a");
  w.AddSection2(0, 0, 0, 1, 1);
  w.AddSection2(0, 5, 5, 6, 6);
  EXPECT_EQ(w.PoolSize(), 2u);
  // A larger second object whose parts do not chain grows the pool; one part
  // differs from the previous end in x only.
  w.Log.clear();
  w.AddObject(5, false, "b");
  w.AddSection2(0, 0, 0, 1, 1);
  w.AddSection2(0, 2, 1, 3, 3);
  w.AddSection2(0, 3, 3, 4, 4);
  w.AddSection2(0, 4, 5, 6, 6);
  w.AddSection2(0, 7, 7, 8, 8);
  // In object b, {2, 1} differs from the end {1, 1} in x and {4, 5} differs from {4, 4} in y, so
  // five parts become four.
  EXPECT_EQ(w.PoolSize(), 5u);
  EXPECT_EQ(w.Log, (Log{"StartObject 4 b", "WriteSection 0 0,0 1,1", "WriteSection 0 2,1 3,3 4,4",
                        "WriteSection 0 4,5 6,6", "WriteSection 0 7,7 8,8"}));
  // A smaller object later reuses the slots; a long chain grows one slot.
  w.Log.clear();
  const int n = 1000;
  w.AddObject(n, false, "c");
  for (int i = 0; i < n; ++i) w.AddSection2(0, i, 0, i + 1, 0);
  EXPECT_EQ(w.PoolSize(), 5u);
  // Sections collects every written part: two from a, four from b and c's single merged chain of n
  // + 1 points ending at x = n, which fits in one slot and leaves the pool at five.
  ASSERT_EQ(w.Sections.size(), 7u);
  EXPECT_EQ(w.Sections.back().size(), size_t(n + 1));
  EXPECT_EQ(w.Sections.back().back().x, n);
  EXPECT_EQ(w.Log.front(), "StartObject 1 c");
}

TEST(GISWriterJoin, NeverDeferredAndCloseDropsADeferredObject) {
  // One-part objects, region and point tables are written as they come.
  TRecordingWriter w;
  w.SetOptimizePLinesSections(true);
  w.StartHeader(1, otPline);
  w.AddObject(1, false, "a");
  EXPECT_EQ(w.Log, (Log{"StartObject 1 a"}));
  w.AddSection2(0, 0, 0, 1, 1);
  w.AddLine(1, 1, 2, 2, "b");
  // StartObject a, its section, then b's StartObject and section.
  EXPECT_EQ(w.Log.size(), 4u);

  TRecordingWriter r;
  r.SetOptimizePLinesSections(true);
  r.StartHeader(1, otRegion);
  r.AddObject(2, false, "a");
  EXPECT_EQ(r.Log, (Log{"StartObject 2 a"}));
  TFloatPointArrayEx ring = Part({{0, 0}, {1, 0}, {1, 1}, {0, 0}});
  TFloatPointArrayEx ring2 = Part({{0, 0}, {0, 1}, {1, 1}, {0, 0}});
  r.AddSection(0, ring);
  r.AddSection(0, ring2);
  EXPECT_EQ(r.Log.size(), 3u);

  TRecordingWriter p;
  p.SetOptimizePLinesSections(true);
  p.StartHeader(1, otPoint);
  p.AddPoint(1, 2, "a");
  p.AddObject(0, false, "b");
  EXPECT_EQ(p.Log, (Log{"AddPoint 1,2 a", "StartObject 0 b"}));

  // Close in the middle of a deferred object writes nothing of it.
  TRecordingWriter d;
  d.SetOptimizePLinesSections(true);
  d.StartHeader(1, otPline);
  d.AddObject(3, false, "x");
  d.AddSection2(0, 0, 0, 1, 1);
  d.AddSection2(0, 1, 1, 2, 2);
  d.Close();
  EXPECT_EQ(d.Log, (Log{"Close"}));
  EXPECT_EQ(d.WrittenRecords(), 0);
}

// ---------------------------------------------------------------------------
// Great-circle densification

namespace {

struct Vec3 {
  double x, y, z;
};
// Converts degrees to a point on the unit sphere, with z towards the north pole.
Vec3 UnitVector(const TFloatPoint& p) {
  double lon = p.x * M_PI / 180, lat = p.y * M_PI / 180;
  return {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
}
Vec3 Cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Norm(Vec3 a) { return std::sqrt(Dot(a, a)); }
// Uses atan2 of the cross and dot products, which keeps the angle accurate near 0 and near pi,
// where acos loses precision.
double Angle(Vec3 a, Vec3 b) { return std::atan2(Norm(Cross(a, b)), Dot(a, b)); }

// Checks the points inserted between A and B: on the great circle of A and B
// and at fractions j / (k + 1) of the arc, by a unit-vector computation.
void ExpectOnArc(const TFloatPoint& A, const TFloatPoint& B, const std::vector<TFloatPoint>& inserted,
                 const std::string& what) {
  // n is the unit normal of the plane through A and B; a point on their great circle has n·v = 0,
  // so asin(n·v) is its angular offset from the circle. Callers pass only segments that got
  // inserted points, where A and B are neither equal nor antipodal and nn is not zero.
  Vec3 a = UnitVector(A), b = UnitVector(B);
  Vec3 n = Cross(a, b);
  double nn = Norm(n);
  n = {n.x / nn, n.y / nn, n.z / nn};
  double d = Angle(a, b);
  const size_t k = inserted.size();
  for (size_t j = 1; j <= k; ++j) {
    const TFloatPoint& p = inserted[j - 1];
    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << what;
    EXPECT_GE(p.x, -180.0) << what;
    EXPECT_LE(p.x, 180.0) << what;
    Vec3 v = UnitVector(p);
    EXPECT_LT(std::fabs(std::asin(Dot(n, v))), 1e-9) << what << " cross-track at " << j;
    // Points must be evenly spaced: with k = 2 inserted, they sit at 1/3 and 2/3 of the arc.
    EXPECT_NEAR(Angle(a, v) / d, double(j) / double(k + 1), 1e-9) << what << " along-track at " << j;
  }
}

}  // namespace

// With a radius of 6378.13 km, a segment gets trunc(arc km / step) points: 250 km at 100 gives 2,
// 99 km gives 0, and 10 degrees (1113 km) towards the pole gives 11. Equal and antipodal points
// get none. The endpoints stay exact, and the caller's part grows.
TEST(GISWriterDensify, CountsAndCallerBufferGrows) {
  // 1 degree of latitude is 6378.13 * pi / 180 = 111.32 km.
  const double kmPerDeg = 6378.13 * M_PI / 180;
  struct Case {
    const char* name;
    TFloatPoint a, b;
    int inserted;
  };
  const Case cases[] = {
      {"250 km", {10, 0}, {10, 250 / kmPerDeg}, 2},
      {"99 km", {10, 0}, {10, 99 / kmPerDeg}, 0},
      {"equal points", {10, 20}, {10, 20}, 0},
      {"from the north pole", {0, 90}, {0, 80}, 0},
      {"from the south pole", {45, -90}, {45, -80}, 0},
      {"antipodal", {0, 0}, {180, 0}, 0},
      {"antipodal, tilted", {30, 45}, {-150, -45}, 0},
      {"towards the pole", {0, 80}, {0, 90}, 11},
  };
  for (const Case& c : cases) {
    TRecordingWriter w;
    w.GreatCircleDist = 100;
    w.StartHeader(1, otPline);
    w.AddObject(1, false, "a");
    TFloatPointArrayEx part = Part({c.a, c.b});
    w.AddSection(0, part);
    EXPECT_EQ(part.Count, 2 + c.inserted) << c.name;
    ASSERT_EQ(w.Sections.size(), 1u);
    ASSERT_EQ(w.Sections[0].size(), size_t(2 + c.inserted)) << c.name;
    EXPECT_TRUE(w.Sections[0].front() == c.a) << c.name;
    EXPECT_TRUE(w.Sections[0].back() == c.b) << c.name;
    for (const TFloatPoint& p : w.Sections[0]) EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y)) << c.name;
    if (c.inserted > 0)
      ExpectOnArc(c.a, c.b, std::vector<TFloatPoint>(w.Sections[0].begin() + 1, w.Sections[0].end() - 1), c.name);
  }
  // Off by default and for steps of 0 or less.
  for (double step : {0.0, -5.0, std::nan("")}) {
    TFloatPointArrayEx part = Part({{0, 0}, {50, 50}});
    DensifyGreatCircle(part, step);
    EXPECT_EQ(part.Count, 2);
  }
}

TEST(GISWriterDensify, RandomSegmentsLieOnTheGreatCircle) {
  // A fixed seed keeps failures reproducible: 1000 parts of 2 to 5 points, latitudes just short of
  // the poles, steps of 50 to 2000 km.
  std::mt19937_64 rng(20261210);
  std::uniform_real_distribution<double> lon(-180, 180), lat(-89.99, 89.99), step(50, 2000);
  for (int t = 0; t < 1000; ++t) {
    const int n = 2 + int(rng() % 4);
    TFloatPointArrayEx part;
    for (int i = 0; i < n; ++i) part.Pnt.push_back({lon(rng), lat(rng)});
    part.Count = n;
    const TFloatPointArrayEx original = part;
    const double s = step(rng);
    DensifyGreatCircle(part, s);
    // Walk the result: every original point in order, with the expected count between.
    int32_t at = 0;
    for (int i = 0; i + 1 < n; ++i) {
      const TFloatPoint a = original.Pnt[i], b = original.Pnt[i + 1];
      ASSERT_TRUE(part.Pnt[at] == a);
      // The expected count from the test's own formula; the tolerance of one in the check below
      // covers quotients that are exactly whole.
      int k = int(std::trunc(Angle(UnitVector(a), UnitVector(b)) * 6378.13 / s));
      // Exactly-integral quotients may round either way in the two formulas.
      int32_t next = at + 1;
      while (next < part.Count && !(part.Pnt[next] == b)) ++next;
      ASSERT_LT(next, part.Count);
      const int got = next - at - 1;
      EXPECT_LE(std::abs(got - k), 1);
      ExpectOnArc(a, b, std::vector<TFloatPoint>(part.Pnt.begin() + at + 1, part.Pnt.begin() + at + 1 + got),
                  "random " + std::to_string(t));
      // Moves past the inserted points, so at now indexes b, which starts the next segment.
      at += got + 1;
    }
    EXPECT_EQ(at, part.Count - 1);
    EXPECT_TRUE(part.Pnt[at] == original.Pnt[n - 1]);
  }
}

TEST(GISWriterDensify, AntimeridianAndDeferredObjects) {
  // The short way from 170 to -170 crosses the antimeridian: longitudes must stay within ±180 and
  // jump from positive to negative instead of running past 180.
  TFloatPointArrayEx part = Part({{170, 10}, {-170, 20}});
  DensifyGreatCircle(part, 100);
  ASSERT_GT(part.Count, 10);
  bool crossed = false;
  for (int i = 0; i < part.Count; ++i) {
    EXPECT_GE(part.Pnt[i].x, -180.0);
    EXPECT_LE(part.Pnt[i].x, 180.0);
    if (i > 0 && part.Pnt[i].x < 0 && part.Pnt[i - 1].x > 0) crossed = true;
  }
  EXPECT_TRUE(crossed);
  ExpectOnArc({170, 10}, {-170, 20}, std::vector<TFloatPoint>(part.Pnt.begin() + 1, part.Pnt.begin() + part.Count - 1),
              "antimeridian");

  // A deferred object is joined first, then densified.
  TRecordingWriter w;
  w.SetOptimizePLinesSections(true);
  w.GreatCircleDist = 100;
  w.StartHeader(1, otPline);
  w.AddObject(2, false, "a");
  const double kmPerDeg = 6378.13 * M_PI / 180;
  // Points 0, 250 and 500 km due north; joining makes one three-point part, and densifying adds 2
  // to each 250 km segment, giving 7.
  w.AddSection2(0, 0, 0, 0, 250 / kmPerDeg);
  w.AddSection2(0, 0, 250 / kmPerDeg, 0, 500 / kmPerDeg);
  ASSERT_EQ(w.Sections.size(), 1u);
  // Three joined points, two inserted on each 250 km segment.
  EXPECT_EQ(w.Sections[0].size(), 7u);
}

TEST(GISWriterDensify, AbsurdStepRaisesAndWritesNothing) {
  // From (0, 0) to (1, 1) is about 157 km; at 1e-9 km a step that needs over 1.5e11 points, beyond
  // Int32, so the call raises before logging and leaves the count at 2.
  TRecordingWriter w;
  w.GreatCircleDist = 1e-9;
  w.StartHeader(1, otPline);
  w.AddObject(1, false, "a");
  TFloatPointArrayEx part = Part({{0, 0}, {1, 1}});
  EXPECT_EQ(MessageOf([&] { w.AddSection(0, part); }),
            "GreatCircleDist of 1E-9 km gives more than 2147483647 points in one part");
  EXPECT_EQ(part.Count, 2);
  EXPECT_EQ(w.Log, (Log{"StartObject 1 a"}));
  EXPECT_THROW(DensifyGreatCircle(part, 1e-300), EInvalidParameter);

  // Deferred: nothing of the record reaches the format writer.
  TRecordingWriter d;
  // The changed step takes effect when the deferred object is flushed at its last section; the
  // raise drops the whole record and frees the pool, so object b is joined and written normally.
  d.SetOptimizePLinesSections(true);
  d.StartHeader(1, otPline);
  d.AddObject(2, false, "a");
  d.AddSection2(0, 0, 0, 1, 1);
  d.GreatCircleDist = 1e-9;
  EXPECT_THROW(d.AddSection2(0, 5, 5, 6, 6), EInvalidParameter);
  EXPECT_TRUE(d.Log.empty());
  // The pool is free again for the next record.
  d.GreatCircleDist = 0;
  d.AddObject(2, false, "b");
  d.AddSection2(0, 7, 7, 8, 8);
  d.AddSection2(0, 8, 8, 9, 9);
  EXPECT_EQ(d.Log, (Log{"StartObject 1 b", "WriteSection 0 7,7 8,8 9,9"}));
}

// ---------------------------------------------------------------------------
// Bounds patching

TEST(GISWriterBounds, BoundTexts) {
  // Every text is exactly 16 characters, so it can overwrite a 16-character placeholder without
  // shifting the file. Fixed point keeps as many decimals as fit, rounded: 123456.789012345678 has
  // 6 digits, a point and 9 decimals. -0.0 loses its sign, and a 15-digit integer keeps its
  // trailing point. In E-notation the mantissa loses digits as the sign and exponent take room.
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {-12.5, "-12.500000000000"},
      {123456.789012345678, "123456.789012346"},
      {10, "10.0000000000000"},
      {1, "1.00000000000000"},
      {-4, "-4.0000000000000"},
      {0, "0.00000000000000"},
      {-0.0, "0.00000000000000"},
      {123456789012345, "123456789012345."},
      {-123456.789012346, "-123456.78901235"},
      {123456789012345678.0, "1.23456789012E17"},
      {-123456789012345678.0, "-1.2345678901E17"},
      {1e15, "1000000000000000"},
      {1e-5, "0.00001000000000"},
      {-1.234567890123e-7, "-1.2345678901E-7"},
      {1e300, "1.0000000000E300"},
      {-1e-300, "-1.00000000E-300"},
  };
  for (const Case& c : cases) {
    std::string t = PatchBoundText(c.value);
    EXPECT_EQ(t, c.text) << c.value;
    EXPECT_EQ(t.size(), 16u) << c.value;
  }
  // Plain decimals (xsd:decimal): never E-notation; rounded where it must be.
  const Case decimals[] = {
      {-12.5, "-12.500000000000"},
      {1e15, "1000000000000000"},
      {-1.234567890123e-7, "-0.0000001234568"},
      {2.5e-20, "0.00000000000000"},
      {-123456789012345.0, "-123456789012345"},
  };
  for (const Case& c : decimals) {
    std::string t = PatchBoundText(c.value, true);
    EXPECT_EQ(t, c.text) << c.value;
    EXPECT_EQ(t.size(), 16u) << c.value;
  }
  for (double v : {1e16, -1e15, 1e300}) EXPECT_THROW(PatchBoundText(v, true), EInvalidParameter) << v;
}

TEST(GISWriterBounds, RandomBoundsReadBackInPython) {
  // Skipped when python3 cannot run.
  if (std::system("python3 -c 'pass' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
  TempDir dir;
  std::string data = dir.File("bounds.txt");
  {
    std::ofstream f(data);
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> expo(-300, 300), mant(1, 10);
    for (int i = 0; i < 5000; ++i) {
      // Magnitudes from 1e-300 to 1e300 with random signs; every fifth value is a 53-bit integer
      // scaled by a power of two, a plain binary fraction.
      double v = mant(rng) * std::pow(10.0, std::floor(expo(rng)));
      if (rng() & 1) v = -v;
      if (i % 5 == 0) v = std::ldexp(double(rng() >> 11), -int(rng() % 40));  // plain fractions
      char hex[64];
      // %a writes the double exactly in hex, so the script gets the very value that was formatted.
      std::snprintf(hex, sizeof hex, "%a", v);
      f << hex << " " << PatchBoundText(v) << "\n";
    }
  }
  std::string cmd = "python3 " KOVRA_TEST_SCRIPTS_DIR "/giswriter_bounds_oracle.py " + data;
  // The script's exit status 0 is the pass condition for all 5000 lines.
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST(GISWriterBounds, PatchAtRecordedOffsets) {
  TempDir dir;
  TRecordingWriter w;
  w.FileName = dir.File("layer");
  // The layer name holds the tags and a placeholder: only the recorded spots change.
  const std::string head = "<name><gml:X>0.00000000000000 minlon=\"0.00000000000000</name>";
  const std::string box = "<gml:X>0.00000000000000</gml:X><gml:Y>0.00000000000000</gml:Y>";
  const std::string file = head + box + box + "<tail/>";
  WriteFile(w.FileName + ".xml", file);
  // Each offset points at the start of a tag: a box's X part is 7 + 16 + 8 = 31 characters, so b1
  // + 31 is its <gml:Y>.
  const int64_t b1 = int64_t(head.size()), b2 = b1 + int64_t(box.size());
  w.SetBoundsOffset(0, b1);
  w.SetBoundsOffset(1, b1 + 31);
  w.SetBoundsOffset(2, b2);
  w.SetBoundsOffset(3, b2 + 31);
  w.StartHeader(1, otPoint);
  // Bounds become x 1 to 3 and y -4 to 2; offsets 0 to 3 receive min x, min y, max x, max y.
  w.ExtendBounds(1, 2);
  w.ExtendBounds(3, -4);
  w.PatchBounds(".xml", "<gml:X>", "<gml:Y>", "<gml:X>", "<gml:Y>");
  const std::string expected = head + "<gml:X>1.00000000000000</gml:X><gml:Y>-4.0000000000000</gml:Y>" +
                               "<gml:X>3.00000000000000</gml:X><gml:Y>2.00000000000000</gml:Y>" + "<tail/>";
  EXPECT_EQ(ReadFile(w.FileName + ".xml"), expected);

  // A patched file holds no placeholders any more: a second patch raises and changes nothing.
  EXPECT_NE(MessageOf([&] { w.PatchBounds(".xml", "<gml:X>", "<gml:Y>", "<gml:X>", "<gml:Y>"); }), "");
  EXPECT_EQ(ReadFile(w.FileName + ".xml"), expected);
  // A wrong offset raises before the first bound is written.
  WriteFile(w.FileName + ".xml", file);
  w.SetBoundsOffset(3, b2 + 32);
  // Off by one at the fourth offset: every spot is checked before any is written, so the file
  // stays unchanged; the message counts placeholders from 1.
  EXPECT_EQ(MessageOf([&] { w.PatchBounds(".xml", "<gml:X>", "<gml:Y>", "<gml:X>", "<gml:Y>"); }),
            "Bounds placeholder 4 (<gml:Y>) not found at byte " + std::to_string(b2 + 32) + " of \"" +
                w.FileName + ".xml\"");
  EXPECT_EQ(ReadFile(w.FileName + ".xml"), file);
  // Three bytes before the end, where a seven-character tag cannot fit.
  w.SetBoundsOffset(3, int64_t(file.size()) - 3);  // beyond the end
  EXPECT_THROW(w.PatchBounds(".xml", "<gml:X>", "<gml:Y>", "<gml:X>", "<gml:Y>"), Exception);
  EXPECT_EQ(ReadFile(w.FileName + ".xml"), file);
  TRecordingWriter unset;
  unset.FileName = w.FileName;
  // A writer with no recorded offsets raises too.
  EXPECT_THROW(unset.PatchBounds(".xml", "<gml:X>", "<gml:Y>", "<gml:X>", "<gml:Y>"), Exception);
  EXPECT_EQ(ReadFile(w.FileName + ".xml"), file);
  // A missing file is the stream's open error.
  w.FileName = dir.File("missing");
  EXPECT_THROW(w.PatchBounds(".xml", "<gml:X>", "<gml:Y>", "<gml:X>", "<gml:Y>"), EFOpenError);
}
