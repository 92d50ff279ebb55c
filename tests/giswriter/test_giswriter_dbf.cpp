// DBF and shapefile writers: header and record bytes, field types and
// overflow marks, shapefile records against their index, and read-back
// through GDAL, shapelib's dumpers and python.
#include <gtest/gtest.h>

#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "foundation/kovra_functions.h"
#include "foundation/kovra_random.h"
#include "giswriter/kovra_giswriter.h"
#include "giswriter/kovra_giswriter_dbf.h"
#include "support/gdal_readback.h"
#include "support/test_files.h"
#include "support/test_raises.h"
#include "support/test_parts.h"

using namespace kovra;
using namespace kovra::testsupport;

namespace {

// Reads four bytes as one big-endian unsigned number, the order the shapefile's file code, file
// length and record headers use; each byte is cast to uint8_t first so a negative char cannot
// spread its sign bits.
uint32_t BE32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
         uint32_t(uint8_t(b[at + 3]));
}
// Copies four bytes in host byte order, so on a little-endian host they read as the little-endian
// counts, shape types and lengths of the DBF and shapefile headers; LE16 and LEDouble do the same
// for two and eight bytes.
uint32_t LE32(const std::string& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t LE16(const std::string& b, size_t at) {
  uint16_t v;
  std::memcpy(&v, b.data() + at, 2);
  return v;
}
double LEDouble(const std::string& b, size_t at) {
  double v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}

// Fixed date source for the DBF header, passed to SetDBFDateSource as a function pointer so the
// header's date bytes are the same on every run.
TDBFHeaderDate NinthOfDecember2026() { return TDBFHeaderDate{2026, 12, 9}; }

// Pins the header date for the lifetime of the test.
class DBFWriterTest : public ::testing::Test {
protected:
  // Keeps the source that was set before, so TearDown can restore it and later tests see their own
  // dates.
  void SetUp() override { FOld = SetDBFDateSource(&NinthOfDecember2026); }
  void TearDown() override { SetDBFDateSource(FOld); }
  // Each test writes its files into this temporary folder.
  TTempDir Dir{"kovra_dbf"};

private:
  TDBFDateSource FOld = nullptr;
};

// Byte offset of record Rec (0-based) and its field starting at FieldOffset.
std::string FieldBytes(const std::string& dbf, int Rec, int FieldOffset, int Width) {
  // Header length sits at bytes 8 and 9 and record length at bytes 10 and 11; each record starts
  // with one deletion-flag byte, hence the +1 before the field's own offset within the record.
  const uint16_t headerLength = LE16(dbf, 8), recordLength = LE16(dbf, 10);
  return dbf.substr(size_t(headerLength) + size_t(Rec) * recordLength + 1 + size_t(FieldOffset), size_t(Width));
}

// Exposes the size seam of the limits.
template <typename Writer>
class TSeam : public Writer {
public:
  // Makes the writer's limit checks count Bytes more than were written, so the full-file and 4 GB
  // limits can be reached with a few small records.
  void SetSizeBias(uint64_t Bytes) { this->FSizeBias = Bytes; }
  // Sets the record counter directly, so the check on the largest record count can be reached
  // without writing that many rows.
  void SetRecordCount(uint32_t Count) { this->FNumRec = Count; }
};
using TSeamSHP = TSeam<TGISWriterSHP>;

bool DbfFileExists(const std::string& n) { return std::filesystem::exists(n); }

}  // namespace

// ---------------------------------------------------------------------------
// Header

TEST_F(DBFWriterTest, HeaderBytes) {
  struct Case {
    const char* name;
    uint16_t codepage;
    uint8_t ldid;
    int records;
  };
  // Each case gives a code page, the language-driver byte expected at offset 29 for it, and how
  // many records to write; the cp1257 case writes none, so the header is checked with a zero
  // count.
  const Case cases[] = {{"cp1252", 1252, 0x03, 3}, {"cp1257", 1257, 0x00, 0}, {"cp1251", 1251, 0xC9, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TGISWriterDBF w;
    w.FileName = Dir.File(c.name);
    w.SetCodepage(c.codepage);
    w.StartHeader(3, otNone);
    w.AddField("ID", gfInteger, 0, 0);
    w.AddField("NAME", gfChar, 20, 0);
    w.AddField("OK", gfLogical, 0, 0);
    // The three values of a record arrive in one string, here separated by spaces.
    for (int i = 0; i < c.records; ++i) w.AddObject(0, false, std::to_string(i) + " abc y");
    w.Close();
    const std::string b = ReadBytes(w.FileName + ".dbf");
    // 32 header bytes, 32 per field descriptor and one terminator give 32 * 3 + 33 = 129; a record
    // is the deletion flag, the integer's 11, the char's 20 and the logical's 1, which makes 33.
    const size_t headerLength = 32 * 3 + 33, recordLength = 1 + 11 + 20 + 1;
    // The final byte is the 0x1A end-of-file marker, checked at the last byte below.
    ASSERT_EQ(b.size(), headerLength + recordLength * size_t(c.records) + 1);
    EXPECT_EQ(uint8_t(b[0]), 3);
    // The year is stored as years since 1900, so the pinned year gives 126 here; month and day
    // follow at bytes 2 and 3.
    EXPECT_EQ(uint8_t(b[1]), 126);
    EXPECT_EQ(uint8_t(b[2]), 12);
    EXPECT_EQ(uint8_t(b[3]), 9);
    EXPECT_EQ(LE32(b, 4), uint32_t(c.records));
    EXPECT_EQ(LE16(b, 8), headerLength);
    EXPECT_EQ(LE16(b, 10), recordLength);
    // Bytes 12 to 28 and 30 to 31 must stay zero; only byte 29, the language driver, varies with
    // the code page.
    EXPECT_EQ(b.substr(12, 17), std::string(17, '\0'));
    EXPECT_EQ(uint8_t(b[29]), c.ldid);
    EXPECT_EQ(b.substr(30, 2), std::string(2, '\0'));
    // The header ends with 0x0D right after the last field descriptor.
    EXPECT_EQ(uint8_t(b[headerLength - 1]), 0x0D);
    EXPECT_EQ(uint8_t(b.back()), 0x1A);
    // Every record's deletion flag is a space, meaning the record is live.
    for (int i = 0; i < c.records; ++i) EXPECT_EQ(b[headerLength + size_t(i) * recordLength], ' ');
    EXPECT_EQ(w.WrittenRecords(), c.records);
  }
}

TEST_F(DBFWriterTest, EmptyLayerKeepsTheSentinelBox) {
  TGISWriterSHP w;
  w.FileName = Dir.File("empty");
  w.StartHeader(2, otPline);
  w.AddField("A", gfInteger, 0, 0);
  w.AddField("B", gfChar, 5, 0);
  w.Close();
  const std::string dbf = ReadBytes(w.FileName + ".dbf");
  // Two fields give a header of 32 + 64 + 1 = 97 bytes, plus the end-of-file marker and no
  // records: 98.
  EXPECT_EQ(dbf.size(), 32u * 2 + 34);
  EXPECT_EQ(LE32(dbf, 4), 0u);
  for (const char* ext : {".shp", ".shx"}) {
    SCOPED_TRACE(ext);
    const std::string b = ReadBytes(w.FileName + ext);
    ASSERT_EQ(b.size(), 100u);
    // The shapefile file code, stored big-endian.
    EXPECT_EQ(b.substr(0, 4), std::string("\x00\x00\x27\x0A", 4));
    // The file length is counted in 16-bit words: the bare 100-byte header is 50.
    EXPECT_EQ(BE32(b, 24), 50u);
    // Version 1000, then shape type 3, PolyLine, taken from the layer's otPline even with no
    // records.
    EXPECT_EQ(LE32(b, 28), 1000u);
    EXPECT_EQ(LE32(b, 32), 3u);
    // With no record the box is left at its start values: minima at +infinity and maxima at
    // -infinity, not a zero box.
    EXPECT_EQ(LEDouble(b, 36), double(cInfinity));
    EXPECT_EQ(LEDouble(b, 44), double(cInfinity));
    EXPECT_EQ(LEDouble(b, 52), -double(cInfinity));
    EXPECT_EQ(LEDouble(b, 60), -double(cInfinity));
    // The Z and M ranges from byte 68 to 99 stay zero.
    for (size_t at = 68; at < 100; at += 8) EXPECT_EQ(LEDouble(b, at), 0.0);
  }
  // GDAL and shapelib open the empty layer.
  TOgrLayer layer = ReadOgrLayer(w.FileName + ".shp");
  EXPECT_EQ(layer.FeatureCount, 0);
  EXPECT_EQ(layer.Fields.size(), 2u);
  std::string out;
  // shpdump must open the empty layer and report zero shapes, and dbfdump must exit cleanly on the
  // table.
  EXPECT_EQ(RunCommand("shpdump '" + w.FileName + ".shp' 2>&1", &out), 0);
  EXPECT_NE(out.find("# of Shapes: 0"), std::string::npos) << out;
  EXPECT_EQ(RunCommand("dbfdump '" + w.FileName + ".dbf' 2>&1", &out), 0);
}

// ---------------------------------------------------------------------------
// Field types

TEST_F(DBFWriterTest, EveryFieldType) {
  struct Case {
    const char* name;
    TGISField field;
    uint8_t width, decimals;
    const char* value;
    char letter;
    uint8_t tableWidth, tableDecimals;
    std::string bytes;
  };
  // Each case lists the declared type, width and decimals, the value written, and what the table
  // must hold: type letter, width and decimals replaced by the writer, and the exact field bytes;
  // char widths of 255 or 0 become 254, integer widths are fixed at 11 whatever is declared, and
  // bad numbers, dates or times are written as 0 or blanks.
  const Case cases[] = {
      {"CHAR", gfChar, 6, 0, "abc", 'C', 6, 0, "abc   "},
      {"CHARCUT", gfChar, 3, 0, "abcdef", 'C', 3, 0, "abc"},
      {"CHAR255", gfChar, 255, 0, "x", 'C', 254, 0, "x" + std::string(253, ' ')},
      {"CHAR0", gfChar, 0, 0, "y", 'C', 254, 0, "y" + std::string(253, ' ')},
      {"INT", gfInteger, 3, 2, "-42", 'N', 11, 0, "        -42"},
      {"SMALL", gfSmallInt, 0, 0, "123", 'N', 6, 0, "   123"},
      {"BIG", gfInt64, 0, 0, "9007199254740993", 'N', 20, 0, "    9007199254740993"},
      {"DEC", gfDecimal, 8, 2, "-3.14159", 'N', 8, 2, "   -3.14"},
      {"DECTEXT", gfDecimal, 6, 1, "abc", 'N', 6, 1, "   0.0"},
      {"FLOAT", gfFloat, 0, 0, "3.14159", 'N', 20, 8, "          3.14159000"},
      {"FLOATE", gfFloat, 12, 3, "2.5e3xyz", 'N', 12, 3, "    2500.000"},
      {"DATE", gfDate, 0, 0, "20261209", 'D', 8, 0, "20261209"},
      {"DATE7", gfDate, 0, 0, "2026129", 'D', 8, 0, "        "},
      {"LOGYES", gfLogical, 0, 0, "Yes", 'L', 1, 0, "T"},
      {"LOGEMPTY", gfLogical, 0, 0, "", 'L', 1, 0, "F"},
      {"LOGNO", gfLogical, 0, 0, "no", 'L', 1, 0, "F"},
      {"TIME", gfTime, 0, 0, "123456789", 'C', 9, 0, "123456789"},
      {"TIMEBAD", gfTime, 0, 0, "1234", 'C', 9, 0, "         "},
      {"DATETIME", gfDateTime, 0, 0, "20261209123456789", 'C', 17, 0, "20261209123456789"},
      {"ABCDEFGHIJKL", gfInteger, 0, 0, "7", 'N', 11, 0, "          7"},
  };
  const int n = int(std::size(cases));
  TGISWriterDBF w;
  w.FileName = Dir.File("types");
  w.StartHeader(n, otPline);
  std::string attrib;
  for (const Case& c : cases) {
    w.AddField(c.name, c.field, c.width, c.decimals);
    attrib += (attrib.empty() ? "\"" : ",\"") + std::string(c.value) + "\"";
  }
  // One record holds every case's value, each quoted and separated by commas.
  w.AddObject(0, false, attrib);
  // Width and decimals of the table replace the declared ones.
  for (int i = 0; i < n; ++i) {
    // The case's field is FieldInfo entry i + 1; the table's entries start at index 1.
    EXPECT_EQ(w.FieldInfo()[size_t(i) + 1].Width, cases[i].tableWidth) << cases[i].name;
    EXPECT_EQ(w.FieldInfo()[size_t(i) + 1].decimals, cases[i].tableDecimals) << cases[i].name;
  }
  w.Close();

  const std::string b = ReadBytes(w.FileName + ".dbf");
  int offset = 0;
  for (int i = 0; i < n; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Field descriptors follow the 32-byte file header, each 32 bytes: name in 0 to 10, type
    // letter at 11, width at 16, decimals at 17.
    const std::string d = b.substr(32 * size_t(i + 1), 32);
    std::string name(c.name);
    name = name.substr(0, 10);
    // Names longer than ten characters are cut to ten, so ABCDEFGHIJKL is stored, and read back
    // below, as ABCDEFGHIJ; the rest of the 11 bytes is NUL.
    EXPECT_EQ(d.substr(0, 11), name + std::string(11 - name.size(), '\0'));
    EXPECT_EQ(d[11], c.letter);
    EXPECT_EQ(uint8_t(d[16]), c.tableWidth);
    EXPECT_EQ(uint8_t(d[17]), c.tableDecimals);
    EXPECT_EQ(d.substr(12, 4), std::string(4, '\0'));
    EXPECT_EQ(d.substr(18), std::string(14, '\0'));
    // Fields lie side by side in the record, so each field's offset is the sum of the table widths
    // before it.
    EXPECT_EQ(FieldBytes(b, 0, offset, c.tableWidth), c.bytes);
    offset += c.tableWidth;
  }
  // The record length is the sum of every table width plus the deletion flag.
  EXPECT_EQ(LE16(b, 10), offset + 1);

  // GDAL reads the table with these types and values.
  TOgrLayer layer = ReadOgrLayer(w.FileName + ".dbf");
  ASSERT_EQ(layer.Features.size(), 1u);
  EXPECT_EQ(layer.Value(0, "CHAR"), "abc");
  EXPECT_EQ(layer.Value(0, "INT"), "-42");
  EXPECT_EQ(layer.Value(0, "SMALL"), "123");
  EXPECT_EQ(layer.Value(0, "DEC"), "-3.14");
  EXPECT_EQ(std::stod(layer.Value(0, "FLOAT")), 3.14159);
  EXPECT_EQ(layer.Value(0, "DATE"), "2026/12/09");
  EXPECT_EQ(layer.Value(0, "LOGYES"), "T");
  // GDAL finds the field only under its cut name.
  EXPECT_EQ(layer.Value(0, "ABCDEFGHIJ"), "7");
  EXPECT_EQ(layer.Fields[size_t(layer.FieldIndex("DATE"))].Type, "Date");
  EXPECT_EQ(layer.Value(0, "LOGEMPTY"), "F");
}

TEST(DBFNumber, OverflowNeverWritesAnotherNumber) {
  struct Case {
    int width, decimals;
    double value;
    std::string text;
  };
  // Each case gives width, decimals, value and the exact field text: fixed notation when it fits,
  // E-notation only when the whole shortest text of the value fits, otherwise asterisks across the
  // field.
  const Case cases[] = {
      // E-notation only in full: a mantissa rounded to fit is another number.
      {20, 8, double(cInfinity), "9.999999680285692E37"},
      {20, 8, 1e38, "                1E38"},
      {20, 8, -double(cInfinity), "********************"},
      {19, 8, -double(cInfinity), "*******************"},
      {10, 2, 1.23456789e15, "**********"},
      {8, 2, 123456789.5, "********"},
      {8, 2, 1.5e20, "  1.5E20"},
      {5, 1, 123456.0, "*****"},
      {4, 1, -123456.0, "****"},
      {3, 1, -123456.0, "***"},
      {3, 0, 12345.0, "***"},
      {11, 0, 1e12, "***********"},
      {8, 2, -3.14159, "   -3.14"},
      {20, 8, 0.5, "          0.50000000"},
      {20, 8, 1e-30, "          0.00000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out(size_t(c.width), '#');
    // Writes the value into exactly width bytes, right-aligned, choosing fixed, E-notation or
    // asterisks.
    FormatDBFField(out.data(), c.width, c.decimals, c.value);
    EXPECT_EQ(out, c.text);
    // A value that fits is exactly the plain fixed formatting.
    std::string plain(size_t(c.width), '#');
    // FormatDBFNumber returns the length the fixed text needs; only when that is no more than the
    // width must both results be the same bytes.
    if (FormatDBFNumber(plain.data(), c.width, c.decimals, c.value) <= c.width) {
      EXPECT_EQ(out, plain);
    }
  }
  // Seeded values of every magnitude: an E-notation field reads back as the
  // value itself, or the field is NULL.
  TRandom random;
  random.SetSeed(7);
  for (int i = 0; i < 2000; ++i) {
    // Values centred on zero and scaled over many powers of ten, with a width that varies too, so
    // every choice of the formatter is reached.
    const double value = (random.NextDouble() - 0.5) * std::pow(10.0, random.NextInt(60) - 10);
    const int width = 5 + random.NextInt(16);
    std::string out(size_t(width), '#');
    FormatDBFField(out.data(), width, 2, value);
    // The leading padding is cut off so from_chars sees the number itself.
    const std::string text = out.substr(out.find_first_not_of(' '));
    // Fixed text is rounded to two decimals, so only E-notation fields are held to an exact round
    // trip.
    if (text.find('E') == std::string::npos) continue;
    double back = 0;
    std::from_chars(text.data(), text.data() + text.size(), back);
    // An E-notation field must parse back to the same double, bit for bit.
    EXPECT_EQ(back, value) << text;
  }
}

TEST_F(DBFWriterTest, OverflowFieldsReadAsValueOrNull) {
  struct Case {
    const char* name;
    TGISField field;
    uint8_t width, decimals;
    const char* value;
    std::string bytes;
    bool isNull;
    double expect;
  };
  // Each case gives the declared type, width and decimals, the value written, the bytes expected,
  // and whether GDAL reads NULL; overflows such as 12345 in a width of 3 leave asterisks, which
  // the readers take for NULL.
  const Case cases[] = {
      {"COST", gfFloat, 0, 0, "9.99999968028569E37", " 9.99999968028569E37", false, 9.99999968028569e37},
      {"DEC30", gfDecimal, 3, 0, "12345", "***", true, 0},
      {"SMALL", gfSmallInt, 0, 0, "1234567", "******", true, 0},
      {"INT", gfInteger, 0, 0, "123456789012", "***********", true, 0},
      {"HUGE", gfFloat, 0, 0, "1e400", "********************", true, 0},
      {"FITS", gfDecimal, 8, 3, "-12.5", " -12.500", false, -12.5},
  };
  TGISWriterDBF w;
  w.FileName = Dir.File("overflow");
  w.StartHeader(int(std::size(cases)), otNone);
  std::string attrib;
  for (const Case& c : cases) {
    w.AddField(c.name, c.field, c.width, c.decimals);
    attrib += (attrib.empty() ? "" : ",") + std::string(c.value);
  }
  w.AddObject(0, false, attrib);
  w.Close();
  const std::string b = ReadBytes(w.FileName + ".dbf");
  TOgrLayer layer = ReadOgrLayer(w.FileName + ".dbf");
  ASSERT_EQ(layer.Features.size(), 1u);
  // shapelib: "NAME: value" lines, reformatted (NULL for the overflow mark) and raw.
  auto dumpLines = [&](const std::string& options) {
    std::string out;
    EXPECT_EQ(RunCommand("dbfdump " + options + " '" + w.FileName + ".dbf'", &out), 0);
    std::map<std::string, std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      const size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string v = line.substr(colon + 1);
      v.erase(0, v.find_first_not_of(' '));
      v.erase(v.find_last_not_of(' ') + 1);
      lines[line.substr(0, colon)] = v;
    }
    return lines;
  };
  // With -m the values come reformatted, NULL for the asterisks; with -r -m they come as the raw
  // field text.
  std::map<std::string, std::string> dump = dumpLines("-m"), raw = dumpLines("-r -m");
  int offset = 0;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // Fields are consecutive in the one record, so the offset grows by each case's byte length.
    EXPECT_EQ(FieldBytes(b, 0, offset, int(c.bytes.size())), c.bytes);
    offset += int(c.bytes.size());
    // GDAL's null flag for the field must follow the overflow mark and nothing else.
    EXPECT_EQ(layer.Features[0].IsNull[i], c.isNull) << layer.Features[0].Values[i];
    if (c.isNull) {
      EXPECT_EQ(dump[c.name], "(NULL)");
    } else {
      EXPECT_DOUBLE_EQ(std::stod(layer.Features[0].Values[i]), c.expect);
      EXPECT_DOUBLE_EQ(std::stod(dump[c.name]), c.expect);
    }
    // shapelib's raw value is the stored text without its leading padding, asterisks included.
    EXPECT_EQ(raw[c.name], c.bytes.substr(c.bytes.find_first_not_of(' ')));
  }
}

TEST_F(DBFWriterTest, DoubleByteCharacterIsNotCutInTwo) {
  // "ab" + two Japanese characters of two bytes each in code page 932.
  const std::string text = "ab\xE6\x97\xA5\xE6\x9C\xAC";
  TGISWriterDBF w;
  w.FileName = Dir.File("cp932");
  w.SetCodepage(932);
  w.StartHeader(2, otNone);
  w.AddField("T5", gfChar, 5, 0);
  w.AddField("T6", gfChar, 6, 0);
  w.AddObject(0, false, text + "," + text);
  w.Close();
  const std::string b = ReadBytes(w.FileName + ".dbf");
  // Byte 29 for code page 932 is 0x13.
  EXPECT_EQ(uint8_t(b[29]), 0x13);
  // Five bytes hold "ab" and one two-byte character; the second would be cut in half, so it is
  // left out and the space pads the field.
  EXPECT_EQ(FieldBytes(b, 0, 0, 5), "ab\x93\xfa ");
  EXPECT_EQ(FieldBytes(b, 0, 5, 6), "ab\x93\xfa\x96\x7b");
  // python decodes both fields strictly.
  const std::string script = "import sys\nb=open(sys.argv[1],'rb').read()\nh=b[8]|b[9]<<8\n"
                             "print(b[h+1:h+6].decode('cp932'),b[h+6:h+12].decode('cp932'),sep='|')\n";
  WriteBytes(Dir.File("decode.py"), script);
  std::string out;
  ASSERT_EQ(RunCommand("python3 '" + Dir.File("decode.py") + "' '" + w.FileName + ".dbf'", &out), 0);
  // The five-byte field comes back as "ab", the first character and a space; the six-byte field as
  // the whole text.
  EXPECT_EQ(out, "ab\xE6\x97\xA5 |" + text + "\n");
}

// ---------------------------------------------------------------------------
// Shapefile records

TEST_F(DBFWriterTest, RecordsMatchTheirIndex) {
  TGISWriterSHP w;
  w.FileName = Dir.File("lines");
  w.StartHeader(1, otPline);
  w.AddField("ID", gfInteger, 0, 0);
  w.AddObject(2, false, "1");
  // Part builds a point array from the listed points for AddSection.
  TFloatPointArrayEx a = Part({{0, 0}, {1, 1}}), b = Part({{5, 5}, {6, 4}, {7, 9}});
  w.AddSection(0, a);
  w.AddSection(1, b);
  w.AddObject(0, false, "2");  // Null record
  w.AddLine(-1, 2, 3, -4, "3");
  // No record results, so the count below is three.
  w.AddPoint(9, 9, "4");  // not in a polyline table
  w.Close();
  EXPECT_EQ(w.WrittenRecords(), 3);

  const std::string shp = ReadBytes(w.FileName + ".shp"), shx = ReadBytes(w.FileName + ".shx");
  // The index has a 100-byte header and eight bytes per record: offset and content length, both in
  // words.
  ASSERT_EQ(shx.size(), 100u + 8 * 3);
  // Both headers store the file length in 16-bit words.
  EXPECT_EQ(BE32(shx, 24), shx.size() / 2);
  EXPECT_EQ(BE32(shp, 24), shp.size() / 2);
  // Walk the .shp: each record where the index says, with its length.
  size_t at = 100;
  std::vector<uint32_t> contents;
  for (uint32_t rec = 1; at < shp.size(); ++rec) {
    SCOPED_TRACE(rec);
    ASSERT_LE(at + 8, shp.size());
    EXPECT_EQ(BE32(shp, at), rec);
    const uint32_t words = BE32(shp, at + 4);
    // The index entry of each record holds its offset in words, so it must equal half the byte
    // position reached by the walk.
    EXPECT_EQ(BE32(shx, 100 + 8 * (rec - 1)), at / 2);
    EXPECT_EQ(BE32(shx, 100 + 8 * (rec - 1) + 4), words);
    contents.push_back(words * 2);
    at += 8 + words * 2;
  }
  EXPECT_EQ(at, shp.size());
  // Two parts of 5 points: 4 type + 32 box + 4 + 4 counts + 2 * 4 part starts + 5 * 16 points =
  // 132; the Null record is its 4-byte type; a 2-point line is 44 + 4 + 32 = 80.
  EXPECT_EQ(contents, (std::vector<uint32_t>{132, 4, 80}));
  // The two-part line: type, box, counts, parts 0 and 2.
  EXPECT_EQ(LE32(shp, 108), 3u);
  EXPECT_EQ(LEDouble(shp, 112), 0.0);
  EXPECT_EQ(LEDouble(shp, 120), 0.0);
  EXPECT_EQ(LEDouble(shp, 128), 7.0);
  EXPECT_EQ(LEDouble(shp, 136), 9.0);
  EXPECT_EQ(LE32(shp, 144), 2u);
  // Five points in all; part starts at 152 and 156 are 0 and 2, where the second part begins.
  EXPECT_EQ(LE32(shp, 148), 5u);
  EXPECT_EQ(LE32(shp, 152), 0u);
  EXPECT_EQ(LE32(shp, 156), 2u);
  // Points start at 160, 16 bytes each: this is the y of the fifth point, 9.
  EXPECT_EQ(LEDouble(shp, 160 + 16 * 4 + 8), 9.0);
  // The first record takes 8 + 132 bytes from offset 100, so the Null record's content starts at
  // 248.
  EXPECT_EQ(LE32(shp, 100 + 140 + 8), 0u);  // the Null record's type
  // Layer box over every record.
  EXPECT_EQ(LEDouble(shp, 36), -1.0);
  EXPECT_EQ(LEDouble(shp, 44), -4.0);
  EXPECT_EQ(LEDouble(shp, 52), 7.0);
  EXPECT_EQ(LEDouble(shp, 60), 9.0);
  // The index carries the same box as the .shp.
  EXPECT_EQ(shx.substr(36, 32), shp.substr(36, 32));

  TOgrLayer layer = ReadOgrLayer(w.FileName + ".shp");
  ASSERT_EQ(layer.Features.size(), 3u);
  EXPECT_EQ(layer.Features[0].Wkt, "MULTILINESTRING ((0 0,1 1),(5 5,6 4,7 9))");
  EXPECT_EQ(layer.Features[1].Wkt, "");
  EXPECT_EQ(layer.Features[2].Wkt, "LINESTRING (-1 2,3 -4)");
  EXPECT_EQ(layer.Value(2, "ID"), "3");
  // No PRJ was given, yet GDAL reads the layer as EPSG:4326.
  EXPECT_EQ(layer.Epsg, 4326);
}

TEST_F(DBFWriterTest, JoinedAndDensifiedPartsKeepCountsAndIndex) {
  TGISWriterSHP w;
  w.FileName = Dir.File("joined");
  w.SetOptimizePLinesSections(true);
  w.StartHeader(1, otPline);
  w.AddField("ID", gfInteger, 0, 0);
  // Three parts, the first two touching: one record of two parts, 3 + 2 points.
  w.AddObject(3, false, "1");
  // With the option on, these two touching sections become one part 0,0 to 1,0 to 1,1.
  w.AddSection2(0, 0, 0, 1, 0);
  w.AddSection2(1, 1, 0, 1, 1);
  w.AddSection2(2, 5, 5, 6, 6);
  w.SetOptimizePLinesSections(false);
  w.GreatCircleDist = 50;  // km: one degree of longitude at the equator gets two more points
  w.AddLine(0, 0, 1, 0, "2");
  w.Close();
  const std::string shp = ReadBytes(w.FileName + ".shp"), shx = ReadBytes(w.FileName + ".shx");
  // Two parts of 3 and 2 points give 44 fixed bytes + 8 for part starts + 80 for points = 132,
  // read as words from the record header at 104.
  EXPECT_EQ(BE32(shp, 104) * 2, 44u + 4 * 2 + 16 * 5);
  EXPECT_EQ(LE32(shp, 144), 2u);
  EXPECT_EQ(LE32(shp, 148), 5u);
  // The second part starts at point 3, after the three joined points.
  EXPECT_EQ(LE32(shp, 156), 3u);
  // The second record starts after the 100-byte header, the first record's 8-byte header and its
  // 132 bytes.
  const size_t second = 100 + 8 + 44 + 8 + 80;
  EXPECT_EQ(BE32(shx, 108), second / 2);
  // The second record's point count is the 2 end points plus the 2 added on the great circle.
  EXPECT_EQ(LE32(shp, second + 48), 4u);
  EXPECT_EQ(BE32(shp, 24) * 2, shp.size());
  TOgrLayer layer = ReadOgrLayer(w.FileName + ".shp");
  ASSERT_EQ(layer.Features.size(), 2u);
  EXPECT_EQ(layer.Features[0].Wkt, "MULTILINESTRING ((0 0,1 0,1 1),(5 5,6 6))");
}

TEST_F(DBFWriterTest, PointsAndTablesWithoutGeometry) {
  TGISWriterSHP pts;
  pts.FileName = Dir.File("points");
  pts.StartHeader(1, otPoint);
  pts.AddField("N", gfChar, 4, 0);
  pts.AddPoint(1.5, -2.25, "a");
  pts.AddPoint2(TFloatPoint{3, 4}, "b");
  pts.Close();
  const std::string shp = ReadBytes(pts.FileName + ".shp");
  // Each point record is 8 header bytes plus 4 for type and 16 for x and y.
  ASSERT_EQ(shp.size(), 100u + 2 * 28);
  EXPECT_EQ(BE32(shp, 104), 10u);  // 20 bytes
  // Shape type 1, Point, followed by the x and y of the first point.
  EXPECT_EQ(LE32(shp, 108), 1u);
  EXPECT_EQ(LEDouble(shp, 112), 1.5);
  EXPECT_EQ(LEDouble(shp, 120), -2.25);
  TOgrLayer layer = ReadOgrLayer(pts.FileName + ".shp");
  ASSERT_EQ(layer.Features.size(), 2u);
  EXPECT_EQ(layer.Features[1].Wkt, "POINT (3 4)");
  EXPECT_EQ(layer.Value(1, "N"), "b");

  // otNone: the .dbf alone, rows from every kind of record.
  TGISWriterSHP none;
  none.FileName = Dir.File("none");
  none.StartHeader(1, otNone);
  none.AddField("N", gfInteger, 0, 0);
  none.AddObject(0, false, "1");
  none.AddPoint(1, 2, "2");
  none.AddObject(1, false, "3");
  TFloatPointArrayEx p = Part({{0, 0}, {1, 1}});
  none.AddSection(0, p);
  none.Close();
  // The otNone table counts two written records.
  EXPECT_EQ(none.WrittenRecords(), 2);
  EXPECT_TRUE(DbfFileExists(none.FileName + ".dbf"));
  // A table without geometry writes the .dbf only: no shapes, index, projection or code page file.
  for (const char* ext : {".shp", ".shx", ".prj", ".cpg"}) EXPECT_FALSE(DbfFileExists(none.FileName + ext)) << ext;
  TOgrLayer table = ReadOgrLayer(none.FileName + ".dbf");
  EXPECT_EQ(table.FeatureCount, 2);
}

TEST_F(DBFWriterTest, DoughnutPassesShapelibValidation) {
  TGISWriterSHP w;
  w.FileName = Dir.File("doughnut");
  w.StartHeader(1, otRegion);
  w.AddField("ID", gfInteger, 0, 0);
  w.AddObject(2, false, "1");
  // Outer ring clockwise, hole counter-clockwise, as given.
  TFloatPointArrayEx outer = Part({{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}});
  TFloatPointArrayEx hole = Part({{3, 3}, {7, 3}, {7, 7}, {3, 7}, {3, 3}});
  w.AddSection(0, outer);
  w.AddSection(1, hole);
  w.Close();
  std::string out;
  // -validate checks the ring order of each polygon; the writer must pass the rings through in the
  // given order for it to report none wrong.
  EXPECT_EQ(RunCommand("shpdump -validate '" + w.FileName + ".shp' 2>&1", &out), 0);
  EXPECT_NE(out.find("Polygon"), std::string::npos) << out;
  EXPECT_NE(out.find("0 object has invalid ring orderings"), std::string::npos) << out;
  TOgrLayer layer = ReadOgrLayer(w.FileName + ".shp");
  ASSERT_EQ(layer.Features.size(), 1u);
  EXPECT_EQ(layer.Features[0].Wkt, "POLYGON ((0 0,0 10,10 10,10 0,0 0),(3 3,7 3,7 7,3 7,3 3))");
}

// ---------------------------------------------------------------------------
// Read-back oracles: code pages, projection and the raw 64-bit texts

TEST_F(DBFWriterTest, GdalReadsCodePageAndProjection) {
  TGISWriterSHP w;
  w.FileName = Dir.File("cyr");
  w.SetCodepage(1251);
  // A projection text that names no EPSG code, which the writer stores in the .prj.
  w.PRJ =
      "PROJCS[\"British_National_Grid\",GEOGCS[\"GCS_OSGB_1936\",DATUM[\"D_OSGB_1936\",SPHEROID[\"Airy_1830\","
      "6377563.396,299.3249646]],PRIMEM[\"Greenwich\",0],UNIT[\"Degree\",0.0174532925199433]],"
      "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",400000],PARAMETER[\"False_Northing\","
      "-100000],PARAMETER[\"Central_Meridian\",-2],PARAMETER[\"Scale_Factor\",0.9996012717],"
      "PARAMETER[\"Latitude_Of_Origin\",49],UNIT[\"Meter\",1]]";
  w.StartHeader(3, otPoint);
  // The UTF-8 name is converted to code page 1251 for the table; GDAL converts it back through the
  // .cpg.
  w.AddField("\xD0\x98\xD0\x9C\xD0\xAF", gfChar, 20, 0);  // "ИМЯ"
  w.AddField("BIG", gfInt64, 0, 0);
  w.AddField("COST", gfFloat, 0, 0);
  w.AddPoint(400123.5, 100321.25, "\"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 1\",-9223372036854775807,2.5");
  w.Close();
  // The .cpg holds the page number alone, and the .prj the PRJ text byte for byte.
  EXPECT_EQ(ReadBytes(w.FileName + ".cpg"), "1251");
  EXPECT_EQ(ReadBytes(w.FileName + ".prj"), w.PRJ);

  TOgrLayer layer = ReadOgrLayer(w.FileName + ".shp");
  ASSERT_EQ(layer.Features.size(), 1u);
  EXPECT_EQ(layer.Fields[0].Name, "\xD0\x98\xD0\x9C\xD0\xAF");
  EXPECT_EQ(layer.Features[0].Values[0], "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0 1");
  EXPECT_EQ(layer.Features[0].Wkt, "POINT (400123.5 100321.25)");
  // GDAL matches the stored projection text to EPSG:27700.
  EXPECT_EQ(layer.Epsg, 27700);
  EXPECT_DOUBLE_EQ(std::stod(layer.Value(0, "COST")), 2.5);
  // GDAL takes N(20,0) for Real; shapelib hands back the exact text.
  std::string dump;
  ASSERT_EQ(RunCommand("dbfdump -r '" + w.FileName + ".dbf'", &dump), 0);
  // Only the raw dbfdump text shows every digit of the 64-bit value, since GDAL reads the field as
  // a Real.
  EXPECT_NE(dump.find("-9223372036854775807"), std::string::npos) << dump;
}

// ---------------------------------------------------------------------------
// Guards and bad input

TEST_F(DBFWriterTest, TooManyOrTooWideColumnsRaise) {
  TGISWriterDBF many;
  many.FileName = Dir.File("many");
  // 2046 is the largest field count accepted; the refusal comes before any file is made.
  EXPECT_EQ(MessageOf([&] { many.StartHeader(2047, otNone); }), "Too many fields for a DBF table (max 2046)");
  EXPECT_FALSE(DbfFileExists(many.FileName + ".dbf"));
  // Close after a failed StartHeader must raise nothing.
  many.Close();  // nothing was opened: nothing to finish

  TGISWriterSHP most;
  most.FileName = Dir.File("most");
  most.StartHeader(2046, otPoint);
  for (int i = 0; i < 2046; ++i) most.AddField("F" + std::to_string(i), gfLogical, 0, 0);
  // 2046 values "T" separated by commas.
  std::string attrib(2046 * 2 - 1, ',');
  for (size_t i = 0; i < attrib.size(); i += 2) attrib[i] = 'T';
  most.AddPoint(1, 1, attrib);
  most.Close();
  // 32 + 2046 * 32 + 1 = 65505 header bytes, still within the 16-bit header length.
  EXPECT_EQ(LE16(ReadBytes(most.FileName + ".dbf"), 8), 65505);

  // 258 columns of 254 make 65533 bytes a record; the 259th would wrap.
  TGISWriterDBF wide;
  wide.FileName = Dir.File("wide");
  wide.StartHeader(259, otNone);
  for (int i = 0; i < 258; ++i) wide.AddField("C" + std::to_string(i), gfChar, 254, 0);
  // 258 * 254 + 1 = 65533; one more 254-byte field would pass 65535 and no longer fit the 16-bit
  // record length.
  EXPECT_EQ(MessageOf([&] { wide.AddField("LAST", gfChar, 254, 0); }), "DBF record length exceeds 65535 bytes");
  // The refused field is not added: the last entry, at index 258, is still C257.
  EXPECT_EQ(wide.FieldInfo()[258].Name, "C257");
  // Drop deletes the file that StartHeader opened.
  wide.Drop();
  EXPECT_FALSE(DbfFileExists(wide.FileName + ".dbf"));
}

TEST_F(DBFWriterTest, WrongValueCountWritesNothingOfTheRecord) {
  TGISWriterSHP w;
  w.FileName = Dir.File("count");
  w.StartHeader(2, otPline);
  w.AddField("A", gfInteger, 0, 0);
  w.AddField("B", gfChar, 3, 0);
  w.AddLine(0, 0, 1, 1, "1,x");
  // The whole record is refused when the value count differs from the field count, and nothing of
  // it is written.
  EXPECT_EQ(MessageOf([&] { w.AddLine(0, 0, 2, 2, "1,2,3"); }),
            "Number of values must match number of fields. NumVal = 3, NumFields = 2, string = \"1,2,3\"");
  // A point in a polyline table is skipped with no message.
  EXPECT_EQ(MessageOf([&] { w.AddPoint(0, 0, "1"); }), "");  // no point in a polyline table
  w.AddLine(0, 0, 3, 3, "3,z");
  w.Close();
  EXPECT_EQ(w.WrittenRecords(), 2);
  TOgrLayer layer = ReadOgrLayer(w.FileName + ".shp");
  ASSERT_EQ(layer.Features.size(), 2u);
  EXPECT_EQ(layer.Value(1, "A"), "3");
  EXPECT_EQ(layer.Features[1].Wkt, "LINESTRING (0 0,3 3)");
  // Two records in the index: 100 + 2 * 8 bytes.
  EXPECT_EQ(ReadBytes(w.FileName + ".shx").size(), 116u);

  // A record before the last column, or a column type without a letter, is refused.
  TGISWriterDBF early;
  early.FileName = Dir.File("early");
  early.StartHeader(2, otNone);
  early.AddField("A", gfInteger, 0, 0);
  // A record before every declared field is added raises, leaving the table open for the second
  // field.
  EXPECT_THROW(early.AddObject(0, false, "1"), EWriteError);
  // A field type with no DBF letter raises, and the field is not added.
  EXPECT_THROW(early.AddField("B", TGISField(42), 0, 0), EInvalidFieldType);
  early.AddField("B", gfInteger, 0, 0);
  early.AddObject(0, false, "1,2");
  early.Close();
  EXPECT_EQ(LE32(ReadBytes(early.FileName + ".dbf"), 4), 1u);
  // 32 + 2 * 32 + 1 header bytes, one record of 1 + 11 + 11 bytes and the end marker.
  EXPECT_EQ(ReadBytes(early.FileName + ".dbf").size(), 32u * 2 + 33 + 23 + 1);

  TGISWriterDBF missing;
  missing.FileName = Dir.File("no/such/folder/t");
  // A folder that does not exist makes StartHeader raise the create error; Drop after it must not
  // raise.
  EXPECT_THROW(missing.StartHeader(1, otNone), EFCreateError);
  missing.Drop();
}

TEST_F(DBFWriterTest, ShapefileThatCannotBeCreatedLeavesNoPartialSet) {
  // A folder in the way of one file, the others free: nothing made stays.
  for (const char* blocked : {".shp", ".shx", ".cpg"}) {
    SCOPED_TRACE(blocked);
    // The file name takes the extension without its dot, so each case has its own base name.
    const std::string base = Dir.File(std::string("blocked") + (blocked + 1));
    std::filesystem::create_directory(base + blocked);
    TGISWriterSHP w;
    w.FileName = base;
    // The directory in place of one file makes the create fail, and every file already made must
    // be removed.
    EXPECT_THROW(w.StartHeader(1, otPline), EFCreateError);
    for (const char* ext : {".dbf", ".shp", ".shx", ".prj", ".cpg"})
      if (std::string(ext) != blocked) {
        EXPECT_FALSE(DbfFileExists(base + ext)) << ext;
      }
    EXPECT_TRUE(std::filesystem::is_directory(base + blocked));
    // Close and Drop after the failed start must raise nothing and must leave the blocking
    // directory where it is.
    EXPECT_NO_THROW(w.Close());
    w.Drop();
    EXPECT_TRUE(std::filesystem::is_directory(base + blocked));
  }
}

TEST_F(DBFWriterTest, FileIsFullAndTheFourGigabyteGuard) {
  TSeamSHP w;
  w.FileName = Dir.File("limit");
  w.StartHeader(1, otPline);
  w.AddField("ID", gfInteger, 0, 0);
  // Each line of 2 points: 8 + 44 + 4 + 32 = 88 bytes in the .shp.
  w.SetSizeBias(uint64_t(cGISFileFullBytes) - 100 - 88);
  w.AddLine(0, 0, 1, 1, "1");
  // FileIsFull is true only once the size is past the limit, so the second record makes it true.
  EXPECT_FALSE(w.FileIsFull());  // exactly at the limit is not past it
  w.AddLine(0, 0, 2, 2, "2");
  EXPECT_TRUE(w.FileIsFull());

  // The table alone: 32 + 33 header bytes and 12 per record.
  TSeam<TGISWriterDBF> d;
  d.FileName = Dir.File("limitdbf");
  d.StartHeader(1, otNone);
  d.AddField("ID", gfInteger, 0, 0);
  // One integer field gives a 65-byte header and 12-byte records: the first record reaches the
  // limit exactly.
  d.SetSizeBias(uint64_t(cGISFileFullBytes) - 65 - 12);
  d.AddPoint(0, 0, "1");
  EXPECT_FALSE(d.FileIsFull());
  d.AddObject(0, false, "2");
  EXPECT_TRUE(d.FileIsFull());
  // The record count stays within an Integer.
  d.SetRecordCount(uint32_t(MaxInt) - 1);
  d.AddObject(0, false, "3");
  // The message names the record limit, and no row is added for the refused record.
  EXPECT_EQ(MessageOf([&] { d.AddObject(0, false, "4"); }), "DBF table exceeds 2147483647 records");
  d.Close();

  // Near the format limit: a record that would pass it raises before any of
  // its bytes, one that ends exactly at it is still written.
  const uint64_t used = 100 + 2 * 88;
  w.SetSizeBias(cSHPMaxBytes - used - 88);
  w.AddLine(0, 0, 3, 3, "3");
  EXPECT_EQ(MessageOf([&] { w.AddLine(0, 0, 4, 4, "4"); }), "Shapefile exceeds the 4 GB format limit");
  EXPECT_EQ(w.WrittenRecords(), 3);
  w.Close();
  TOgrLayer layer = ReadOgrLayer(w.FileName + ".shp");
  ASSERT_EQ(layer.Features.size(), 3u);
  EXPECT_EQ(layer.Features[2].Wkt, "LINESTRING (0 0,3 3)");
  // The refused record left no bytes: the file ends with the third line.
  EXPECT_EQ(ReadBytes(w.FileName + ".shp").size(), used + 88);

  // A part that would pass the limit takes its whole record back out.
  TSeamSHP p;
  p.FileName = Dir.File("limit2");
  p.StartHeader(1, otPline);
  p.AddField("ID", gfInteger, 0, 0);
  p.AddLine(0, 0, 1, 1, "1");
  // Room is left for the record header, the 44 fixed bytes, two part starts and the first part's 3
  // points; the second part's points pass the limit.
  p.SetSizeBias(cSHPMaxBytes - 188 - 8 - 44 - 8 - 16 * 3);
  p.AddObject(2, false, "2");
  TFloatPointArrayEx a = Part({{0, 0}, {1, 0}, {1, 1}}), b = Part({{2, 2}, {3, 3}});
  p.AddSection(0, a);
  // The second part raises, and the record is not counted as written.
  EXPECT_EQ(MessageOf([&] { p.AddSection(1, b); }), "Shapefile exceeds the 4 GB format limit");
  EXPECT_EQ(p.WrittenRecords(), 1);
  // Close reports the record that lost parts, with how many of its parts were not written.
  EXPECT_EQ(MessageOf([&] { p.Close(); }), "Record 2 is not in the output: 1 of its 2 parts were not written");
  EXPECT_EQ(ReadBytes(p.FileName + ".shp").size(), 188u);
  EXPECT_EQ(ReadBytes(p.FileName + ".shx").size(), 108u);
  // All three files keep only the first record: 100 + 88 in the .shp, one index entry, one 12-byte
  // row and the end marker in the .dbf.
  EXPECT_EQ(ReadBytes(p.FileName + ".dbf").size(), 32u + 33 + 12 + 1);
  EXPECT_EQ(ReadOgrLayer(p.FileName + ".shp").Features.size(), 1u);
}

TEST_F(DBFWriterTest, CloseOnceThenDropDeletesEveryFile) {
  TGISWriterSHP w;
  w.FileName = Dir.File("life");
  w.StartHeader(1, otPoint);
  w.AddField("ID", gfInteger, 0, 0);
  w.AddPoint(1, 2, "1");
  w.Close();
  const std::string before = ReadBytes(w.FileName + ".shp") + ReadBytes(w.FileName + ".dbf");
  // A second Close changes neither file.
  w.Close();
  EXPECT_EQ(ReadBytes(w.FileName + ".shp") + ReadBytes(w.FileName + ".dbf"), before);
  for (const char* ext : {".dbf", ".shp", ".shx", ".prj", ".cpg"}) EXPECT_TRUE(DbfFileExists(w.FileName + ext)) << ext;
  // With no code page set, the .cpg names 1252.
  EXPECT_EQ(ReadBytes(w.FileName + ".cpg"), "1252");
  w.Drop();
  for (const char* ext : {".dbf", ".shp", ".shx", ".prj", ".cpg"}) EXPECT_FALSE(DbfFileExists(w.FileName + ext)) << ext;

  // Setting an unconvertible page is refused and leaves the writer as it was.
  TGISWriterDBF d;
  // Page 620 raises a message, and the writer keeps 1252.
  EXPECT_NE(MessageOf([&] { d.SetCodepage(620); }), "");
  EXPECT_EQ(d.Codepage(), 1252);
  // 65001 raises nothing here, but the page stays 1252 as well.
  d.SetCodepage(65001);
  EXPECT_EQ(d.Codepage(), 1252);
}
