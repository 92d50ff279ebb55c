// Attribute and limit files from table columns and read events: round trips
// through the network's own readers, value ranges, the checks that come
// before anything is written, the record count, cancel and the settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/kovra_configfile.h"
#include "import/kovra_import.h"
#include "import/kovra_importattributes.h"
#include "import/support/folder_state.h"
#include "import/support/import_fixtures.h"
#include "import/support/tab_fixture.h"
#include "network/kovra_network.h"
#include "network/support/network_writer.h"
#include "support/gdal_readback.h"
#include "support/test_files.h"
#include "support/test_raises.h"
#include "support/unprivileged.h"

using namespace kovra;
using namespace kovra::testsupport;
namespace fs = std::filesystem;

namespace {

// Values of a plain file of UInt16 (Bytes 2) or Byte (1) values.
std::vector<int64_t> PlainValues(const std::string& Path, int Bytes) {
  // Reads the whole file and splits it into values of Bytes bytes; two bytes are joined low byte
  // first, so the bytes 01 02 give 513.
  const std::string b = ReadBytes(Path);
  std::vector<int64_t> out;
  // The bound i + Bytes <= size drops a trailing byte that cannot make a whole value, so a
  // three-byte file read with Bytes 2 gives one value.
  for (size_t i = 0; i + size_t(Bytes) <= b.size(); i += size_t(Bytes))
    out.push_back(Bytes == 2 ? int64_t(uint8_t(b[i]) | (uint8_t(b[i + 1]) << 8)) : int64_t(uint8_t(b[i])));
  return out;
}

// Each line gets CRLF, the last one too; an empty list gives an empty string.
std::string CsvLines(const std::vector<std::string>& Lines) {
  std::string s;
  for (const auto& l : Lines) s += l + "\r\n";
  return s;
}

// Links side by side, none touching another.
std::vector<TJsonFeature> RoadsWith(const std::vector<std::string>& Properties) {
  // Feature i runs from (100·i, 0) to (100·i, 50), so the links stand 100 apart and share no end;
  // Properties[i] becomes feature i's properties.
  std::vector<TJsonFeature> f;
  for (size_t i = 0; i < Properties.size(); ++i)
    f.push_back({JsonLine({{100.0 * double(i), 0}, {100.0 * double(i), 50}}), Properties[i]});
  return f;
}

// Helpers shared by the tests: fOut is the output folder the importers write to and In() names a
// file in the input folder.
class AttributeImport : public TImportTest {
protected:
  // A network of Links links written as the import writes it, with its settings file.
  void Network(int32_t Links, int64_t Key = 0) {
    // Links stand 10 apart and are 5 long, so none meet; the key is set before Write so the
    // written files match what an import with that key would give.
    TTestNetworkWriter w;
    w.Key = Key;
    for (int32_t i = 0; i < Links; ++i) w.AddLink({{10.0 * i, 0}, {10.0 * i, 5}});
    w.Write(fOut + "/");
  }
  std::string Csv(const std::string& Name, const std::vector<std::string>& Lines) {
    // Tables go to the input folder, so a run can be checked to leave that folder as it was.
    const std::string path = In(Name);
    WriteBytes(path, CsvLines(Lines));
    return path;
  }
  std::string Out(const std::string& Name) const { return fOut + "/" + Name; }
  // Only the output directory is set; file list, key and indexes stay as each test sets them.
  void Prepare(TImportAttributes& A) const { A.SetDirectory(fOut); }
};

// ---------------------------------------------------------------------------
// Round trips through the network's readers

TEST_F(AttributeImport, RoundTripThroughTheNetworkPlainAndKeyed) {
  // 0 and 65535 are the ends of the UInt16 range and 513 has distinct low and high bytes, so a
  // swapped byte order would show.
  const std::vector<int64_t> attr{0, 1, 65535, 513, 1024, 31};
  // 0 and 255 are the ends of the Byte range a limit file holds.
  const std::vector<int64_t> lim{0, 255, 7, 30, 1, 128};
  std::vector<std::string> props, csv;
  for (size_t i = 0; i < attr.size(); ++i) {
    props.push_back("\"ATTR\":" + std::to_string(attr[i]) + ",\"LIM\":" + std::to_string(lim[i]));
    // Column 0 holds the text "x" and is never chosen, so the text source reads the attribute from
    // column 1 and the limit from column 2.
    csv.push_back("x," + std::to_string(attr[i]) + "," + std::to_string(lim[i]));
  }
  const std::string shp = Shapefile("roads.shp", RoadsWith(props));
  const std::string csvFile = Csv("roads.csv", csv);
  enum Source { dbf, text, event };
  // Two keys times three sources make six runs, each on a freshly imported network.
  for (int64_t key : {int64_t(0), int64_t(987654321)}) {
    for (Source source : {dbf, text, event}) {
      SCOPED_TRACE("key " + std::to_string(key) + " source " + std::to_string(source));
      // Emptying the output folder keeps one run's files from answering for the next.
      fs::remove_all(fOut);
      fs::create_directories(fOut);
      TImport imp;
      imp.SetDirectory(fOut);
      imp.SetEncryptionKey(key);
      imp.Add(shp);
      imp.Execute();

      TImportAttributes a;
      Prepare(a);
      a.SetEncryptionKey(key);
      // Limit file index 3 makes the limit run write limit3.bin instead of the default limit1.bin.
      a.SetLimitFileIndex(3);
      if (source == dbf) {
        a.Add(In("roads.dbf"));
        // Given a name, the DBF run looks the field up by name; index 0 is not what picks ATTR
        // here.
        a.ExecuteAttribute(0, "ATTR", fkDBF);
        a.ExecuteLimit(0, "LIM", fkDBF);
      } else if (source == text) {
        a.Add(csvFile);
        a.ExecuteAttribute(1, "", fkCSV);
        a.ExecuteLimit(2, "", fkCSV);
      } else {
        // Links are numbered from 1, so link - 1 indexes the vectors; last is raised on the sixth
        // call to end the sequence.
        a.OnReadAttribute = [&](TObject* s, int32_t link, uint16_t& v, bool& last) {
          // The handler's sender is the importer itself.
          EXPECT_EQ(s, &a);
          v = uint16_t(attr[size_t(link - 1)]);
          last = size_t(link) == attr.size();
        };
        a.OnReadLimit = [&](TObject*, int32_t link, uint8_t& v, bool& last) {
          v = uint8_t(lim[size_t(link - 1)]);
          last = size_t(link) == lim.size();
        };
        a.ExecuteAttributeEvent();
        a.ExecuteLimitEvent();
      }
      // Two bytes per attribute and one per limit give 12 and 6 bytes, with or without a key.
      EXPECT_EQ(fs::file_size(Out("attribute.bin")), 2 * attr.size());
      EXPECT_EQ(fs::file_size(Out("limit3.bin")), lim.size());
      // With key 0 the files hold the plain values; with a key only the attribute file is checked
      // to differ from them.
      if (key == 0) {
        EXPECT_EQ(PlainValues(Out("attribute.bin"), 2), attr);
        EXPECT_EQ(PlainValues(Out("limit3.bin"), 1), lim);
      } else {
        EXPECT_NE(PlainValues(Out("attribute.bin"), 2), attr);
      }

      // The reader is given the same key, so values read back equal to the inputs show the keyed
      // files decode to the same numbers.
      TNetwork net;
      net.SetDirectory(fOut);
      net.SetEncryptionKey(key);
      net.Open(true, false, false, 0);
      // Limit file 3 is opened here and its values are read below through GetLimit with first
      // argument 1.
      net.OpenLimit(3, 1, false);
      for (int32_t l = 1; l <= int32_t(attr.size()); ++l) {
        EXPECT_EQ(net.AttributeGet(l), attr[size_t(l - 1)]) << l;
        EXPECT_EQ(net.GetLimit(1, l), lim[size_t(l - 1)]) << l;
      }
      net.Close();
    }
  }
}

// ---------------------------------------------------------------------------
// Values out of range and the failures checked before anything is written

TEST_F(AttributeImport, OutOfRangeValuesLeaveThePreviousFile) {
  // Three links, so each three-line table below passes the record count check.
  Network(3);
  struct Case {
    bool limit;
    std::string value;
    std::string error;  // the value and where it is follow
  };
  // Each kind has its largest accepted value and the first values past either end of its range.
  const Case cases[] = {
      {false, "65535", ""}, {false, "65536", "Attribute value out of range"},
      {false, "-1", "Attribute value out of range"}, {true, "255", ""},
      {true, "256", "Limit value out of range"}, {true, "-1", "Limit value out of range"},
  };
  // Earlier files of other values, which a failed run must keep.
  WriteBytes(Out("attribute.bin"), std::string("\x07\0\x07\0\x07\0", 6));
  // Earlier files of 7s and 5s; an accepted case overwrites one of them, and each later failing
  // case must leave the folder as it was before that case.
  WriteBytes(Out("limit1.bin"), "\x05\x05\x05");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const std::string file = Csv("v.csv", {"1", c.value, "2"});
    const TFolderState inBefore = FolderState(fIn), before = FolderState(fOut);
    TImportAttributes a;
    Prepare(a);
    a.Add(file);
    // An accepted value raises nothing, so its message is empty and matches an empty error.
    const std::string msg = MessageOf<EOutOfRange>(
        [&] { c.limit ? a.ExecuteLimit(0, "", fkCSV) : a.ExecuteAttribute(0, "", fkCSV); });
    EXPECT_EQ(msg, c.error.empty() ? "" : c.error + ": " + c.value + " (" + file + " line 2, column 0)");
    // The check that reads the values before anything is written says the same.
    TImportAttributes check;
    check.Add(file);
    EXPECT_EQ(MessageOf<EOutOfRange>([&] { check.CheckValues(0, "", fkCSV, c.limit); }), msg);
    // Neither the table folder nor, for a failure, the output folder may keep a file of this run.
    EXPECT_TRUE(NoFileOfRunRemains(inBefore, fIn));
    if (!c.error.empty()) {
      EXPECT_TRUE(NoFileOfRunRemains(before, fOut));
    } else {
      // The three lines read 1, the tested value and 2, so 65535 gives {1, 65535, 2}.
      const std::vector<int64_t> want{1, std::stoll(c.value), 2};
      EXPECT_EQ(PlainValues(Out(c.limit ? "limit1.bin" : "attribute.bin"), c.limit ? 1 : 2), want);
      // An accepted run leaves no temporary file behind.
      EXPECT_EQ(TemporaryFiles(fOut), "");
    }
  }
  // Tables read as one sequence: a value is named in its own table, by its
  // number there.
  Shapefile("one.shp", RoadsWith({R"("ATTR":1)"}));
  // The bad value is the third record of the sequence but the second of two.dbf, and the message
  // names it that way.
  Shapefile("two.shp", RoadsWith({R"("ATTR":2)", R"("ATTR":70000)"}));
  const TFolderState before = FolderState(fOut);
  TImportAttributes a;
  Prepare(a);
  a.AddFiles({In("one.dbf"), In("two.dbf")});
  const std::string want = "Attribute value out of range: 70000 (field ATTR, record 2 of " + In("two.dbf") + ")";
  EXPECT_EQ(MessageOf<EOutOfRange>([&] { a.ExecuteAttribute(0, "", fkDBF); }), want);
  EXPECT_TRUE(NoFileOfRunRemains(before, fOut));
  // The same importer's check, run after the failed import, repeats its message.
  EXPECT_EQ(MessageOf<EOutOfRange>([&] { a.CheckValues(0, "", fkDBF, false); }), want);
}

TEST_F(AttributeImport, BadRequestsChangeNothing) {
  // Three links, which the record count messages below name.
  Network(3);
  WriteBytes(Out("attribute.bin"), std::string("\x07\0\x07\0\x07\0", 6));
  // a.dbf has the fields ATTR and B, so its valid indexes are 0..1; other.dbf has one field, so
  // the two tables differ in field count.
  Shapefile("a.shp", RoadsWith({R"("ATTR":1,"B":2)", R"("ATTR":2,"B":2)", R"("ATTR":3,"B":2)"}));
  Shapefile("other.shp", RoadsWith({R"("X":1)"}));
  Shapefile("two.shp", RoadsWith({R"("ATTR":1,"B":2)", R"("ATTR":2,"B":2)"}));
  // Tables of three, two and four lines test the record count against the three links.
  const std::string csv3 = Csv("three.csv", {"1,2", "3,4", "5,6"});
  const std::string csv2 = Csv("two.csv", {"1,2", "3,4"});
  const std::string csv4 = Csv("four.csv", {"1,2", "3,4", "5,6", "7,8"});
  const std::string text = Csv("text.csv", {"1", "two", "3"});
  // A number field whose second record holds text, as no writer makes it.
  Shapefile("word.shp", RoadsWith({R"("ATTR":1)", R"("ATTR":2)", R"("ATTR":3)"}));
  {
    // DBF header: bytes 8-9 hold the header length and 10-11 the record length, both low byte
    // first; the first field descriptor starts at 32, with its type at offset 11 and its width at
    // offset 16.
    std::string dbf = ReadBytes(In("word.dbf"));
    const size_t start = uint8_t(dbf[8]) | uint8_t(dbf[9]) << 8, length = uint8_t(dbf[10]) | uint8_t(dbf[11]) << 8;
    const size_t width = uint8_t(dbf[32 + 16]);
    // The patch is only meaningful if ATTR is a number field.
    ASSERT_EQ(dbf.substr(32 + 11, 1), "N");
    // Record 2 starts one record length after the header, and its first byte is the deletion flag,
    // so the +1 lands on the ATTR value, which becomes blanks ending in "x".
    dbf.replace(start + length + 1, width, std::string(width - 1, ' ') + "x");
    WriteBytes(In("word.dbf"), dbf);
  }
  struct Case {
    std::vector<std::string> files;
    TFileKind fk;
    int32_t index;
    std::string name;
    std::string error;
  };
  // %d is the record count of the case; two.dbf alone gives 2, a.dbf with two.dbf gives 3 + 2 = 5.
  const std::string countMsg = "Number of records (%d) differs from the number of links (3)";
  // A DBF field index is bounded by its field count, a CSV index only from below; the count is
  // checked over all tables together.
  const Case cases[] = {
      {{In("a.dbf")}, fkDBF, 0, "NOPE", "Field NOPE not found"},
      {{In("a.dbf")}, fkDBF, 2, "", "Field 2 not valid - should be 0..1"},
      {{In("a.dbf")}, fkDBF, -1, "", "Field -1 not valid - should be 0..1"},
      {{csv3}, fkCSV, -1, "", "Field -1 not valid - should be 0 or more"},
      {{}, fkCSV, 0, "", "Cannot find input file to import."},
      {{}, fkDBF, 0, "", "Cannot find input file to import."},
      {{In("a.dbf"), In("other.dbf")}, fkDBF, 0, "",
       "DBF files structure are different. Fields count of table " + In("other.dbf") + " is not the same as the first"},
      {{text}, fkCSV, 0, "", "'two' is not a valid integer value (" + text + " line 2, column 0)"},
      {{csv3, text}, fkCSV, 0, "", "'two' is not a valid integer value (" + text + " line 2, column 0)"},
      {{In("word.dbf")}, fkDBF, 0, "", "'x' is not a valid integer value (field ATTR, record 2 of " + In("word.dbf") + ")"},
      {{csv2}, fkCSV, 0, "", Format(countMsg, 2)},
      {{csv4}, fkCSV, 0, "", Format(countMsg, 4)},
      {{In("two.dbf")}, fkDBF, 0, "", Format(countMsg, 2)},
      {{In("a.dbf"), In("two.dbf")}, fkDBF, 0, "", Format(countMsg, 5)},
      {{In("missing.csv")}, fkCSV, 0, "", "Cannot open file"},
  };
  // Each case runs on a new importer with the output folder holding the network and the 7s
  // attribute file.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const TFolderState inBefore = FolderState(fIn), before = FolderState(fOut);
    TImportAttributes a;
    Prepare(a);
    a.AddFiles(c.files);
    const std::string msg = MessageOf([&] { a.ExecuteAttribute(c.index, c.name, c.fk); });
    // Only the expected start of the message is compared, so text that follows, as after "Cannot
    // open file", does not matter.
    EXPECT_EQ(msg.substr(0, c.error.size()), c.error);
    // Without this an empty error would match any message, or a run that raised nothing would
    // pass.
    EXPECT_FALSE(c.error.empty() || msg.empty());
    EXPECT_TRUE(NoFileOfRunRemains(before, fOut));
    EXPECT_TRUE(NoFileOfRunRemains(inBefore, fIn));
  }
  // The exception classes callers tell apart.
  TImportAttributes a;
  Prepare(a);
  a.Add(In("a.dbf"));
  EXPECT_THROW(a.ExecuteAttribute(0, "NOPE", fkDBF), EFieldNameNotFound);
  EXPECT_THROW(a.ExecuteAttribute(9, "", fkDBF), EInvalidFieldIndex);
  a.Clear();
  EXPECT_THROW(a.ExecuteLimit(0, "", fkDBF), EFileMissing);
  a.Add(csv3);
  EXPECT_THROW(a.ExecuteLimit(-3, "", fkCSV), EInvalidFieldIndex);
  a.Clear();
  a.Add(text);
  EXPECT_THROW(a.ExecuteLimit(0, "", fkCSV), EConvertError);
}

TEST_F(AttributeImport, ACorruptSettingsFileIsRefusedBeforeWriting) {
  Network(3);
  std::string ini = ReadBytes(Out(cConfigFileName));
  // "linkcount=" is 10 characters, so this flips the low bit of the first character of its value,
  // e.g. '3' becomes '2'.
  ini[ini.find("linkcount=") + 10] ^= 1;  // any change breaks the checksum
  WriteBytes(Out(cConfigFileName), ini);
  const TFolderState before = FolderState(fOut);
  TImportAttributes a;
  Prepare(a);
  a.Add(Csv("v.csv", {"1", "2", "3"}));
  // The settings file is refused by its checksum before any value is written.
  EXPECT_THROW(a.ExecuteAttribute(0, "", fkCSV), EConfigFileCheckSumError);
  EXPECT_TRUE(NoFileOfRunRemains(before, fOut));
}

// ---------------------------------------------------------------------------
// Tables

TEST_F(AttributeImport, CsvTablesAreOneSequenceAndIgnoreTheFieldName) {
  TImportAttributes a;
  // With no settings file the record count is not checked, so seven values pass.
  Prepare(a);  // no settings file: nothing to count against
  a.Add(Csv("a.csv", {"1,10", "2,20", "3,30"}));
  a.Add(Csv("b.csv", {"4,40", "5", "6,60", "7,70"}));
  // For CSV the name is ignored and column 1 is read; both tables feed one sequence in the order
  // added.
  a.ExecuteAttribute(1, "NO_SUCH_FIELD", fkCSV);
  // A line with fewer fields gives 0.
  EXPECT_EQ(PlainValues(Out("attribute.bin"), 2), (std::vector<int64_t>{10, 20, 30, 40, 0, 60, 70}));
}

// Two DBF tables read as one sequence, with NULL numbers and the field chosen by name.
TEST_F(AttributeImport, DbfTablesFromGdalWithNullsAndTheFieldNameFirst) {
  Shapefile("a.shp", RoadsWith({R"("ATTR":1,"LIM":9)", R"("ATTR":null,"LIM":8)", R"("ATTR":65535,"LIM":7)"}));
  Shapefile("b.shp", RoadsWith({R"("ATTR":4,"LIM":null)", R"("ATTR":5,"LIM":6)"}));
  // GDAL stores a NULL number as asterisks, which must read as 0.
  const std::string bytes = ReadBytes(In("a.dbf"));
  // Asserts that GDAL did write asterisks, so the test reaches that case.
  ASSERT_NE(bytes.find("*****"), std::string::npos);
  TImportAttributes a;
  Prepare(a);
  a.AddFiles({In("a.dbf"), In("b.dbf")});
  // "attr" finds ATTR although the case differs, and the invalid index 77 is never checked.
  a.ExecuteAttribute(77, "attr", fkDBF);  // the name wins over the index
  EXPECT_EQ(PlainValues(Out("attribute.bin"), 2), (std::vector<int64_t>{1, 0, 65535, 4, 5}));
  // Without a name, index 1 picks LIM; the default limit file index 1 gives limit1.bin.
  a.ExecuteLimit(1, "", fkDBF);
  EXPECT_EQ(PlainValues(Out("limit1.bin"), 1), (std::vector<int64_t>{9, 8, 7, 0, 6}));
}

TEST_F(AttributeImport, MapInfoTablesMidDatAndNativeX) {
  const auto feats = RoadsWith({R"("ID":1,"ATTR":300)", R"("ID":2,"ATTR":301)", R"("ID":3,"ATTR":302)"});
  // The same three features as a MIF/MID pair and as a TAB, whose table is t.dat.
  OgrConvert(feats, In("m.mif"), "-f 'MapInfo File' -dsco FORMAT=MIF");
  OgrConvert(feats, In("t.tab"), "-f 'MapInfo File'");
  TTabFixture nx;
  nx.NativeX = true;
  // The checks below show nx.dat's field 0 holding 5 - i and its field ZTO holding 200 + i.
  for (int32_t i = 0; i < 3; ++i) nx.Objects.push_back({8, {{0, 0}, {10, 10}}, false, false, 5 - i, 200 + i});
  WriteTabFixture(In("nx"), nx);
  const std::vector<int64_t> want{300, 301, 302};
  TImportAttributes a;
  Prepare(a);
  // A .mid is read as text: column 0 is ID and column 1 is ATTR.
  a.Add(In("m.mid"));
  a.ExecuteAttribute(1, "", fkCSV);
  EXPECT_EQ(PlainValues(Out("attribute.bin"), 2), want);
  // Clear drops the previous table, so each run reads only one.
  a.Clear();
  a.Add(In("t.dat"));
  a.ExecuteAttribute(0, "ATTR", fkDBF);
  EXPECT_EQ(PlainValues(Out("attribute.bin"), 2), want);
  a.Clear();
  a.Add(In("nx.dat"));
  a.ExecuteAttribute(0, "ZTO", fkDBF);
  EXPECT_EQ(PlainValues(Out("attribute.bin"), 2), (std::vector<int64_t>{200, 201, 202}));
  a.ExecuteLimit(0, "", fkDBF);
  EXPECT_EQ(PlainValues(Out("limit1.bin"), 1), (std::vector<int64_t>{5, 4, 3}));
}

// Each .mid is read as its own .mif declares it: a later table split at its
// Delimiter ";" (not as one field, which read 0 for every link), and a
// chosen column that stands elsewhere in a later table, is not declared, or
// a delimiter that cannot be read, refused before anything is written.
TEST_F(AttributeImport, EachMidIsReadAsItsMifDeclares) {
  // Header of a .mif with these column declarations; lines of its .mid.
  auto mif = [&](const std::string& Name, const std::string& Delimiter, const std::vector<std::string>& Columns,
                 const std::vector<std::string>& Lines) {
    // Writes a .mif whose header declares Delimiter and Columns, followed by one line object, plus
    // the .mid of Lines, and returns the .mid path.
    std::string text = "Version 300\r\nCharset \"WindowsLatin1\"\r\nDelimiter \"" + Delimiter + "\"\r\nColumns " +
                       std::to_string(Columns.size()) + "\r\n";
    for (const std::string& c : Columns) text += "  " + c + "\r\n";
    WriteBytes(In(Name + ".mif"), text + "Data\r\n\r\nLine 0 0 1 1\r\n");
    WriteBytes(In(Name + ".mid"), CsvLines(Lines));
    return In(Name + ".mid");
  };
  const std::string first = mif("first", ",", {"Id Integer", "Attr Integer"}, {"1,300", "2,301"});
  // The blanks around ";" in "4 ; 303" are accepted, as 303 in the expected values shows.
  const std::string semi = mif("semi", ";", {"Id Integer", "Attr Integer"}, {"3;302", "4 ; 303"});
  const std::string swapped = mif("swapped", ",", {"Attr Integer", "Id Integer"}, {"304,5", "305,6"});
  const std::string renamed = mif("renamed", ",", {"Id Integer", "Class Integer"}, {"7,306", "8,307"});
  const std::string narrow = mif("narrow", ",", {"Id Integer"}, {"9", "10"});
  // A delimiter of two characters, which cannot be read.
  const std::string two = mif("two", "ab", {"Id Integer", "Attr Integer"}, {"11ab308", "12ab309"});
  const std::string differ = ". Tables read together need the same columns in the same order; read such tables "
                             "separately.";
  struct Case {
    std::vector<std::string> files;
    int32_t field;
    std::vector<int64_t> want;
    std::string error;
  };
  // Tables with the same columns may be read in either order and keep it; any other difference
  // from the first table's columns, or a column past those declared, is refused.
  const Case cases[] = {
      {{first, semi}, 1, {300, 301, 302, 303}, ""},
      {{semi, first}, 1, {302, 303, 300, 301}, ""},
      {{first, swapped}, 1, {},
       "The columns of " + In("swapped.mif") + " differ from those of " + In("first.mif") +
           ": column 1 is Id there, Attr in the first" + differ},
      {{first, renamed}, 1, {},
       "The columns of " + In("renamed.mif") + " differ from those of " + In("first.mif") +
           ": column 1 is Class there, Attr in the first" + differ},
      {{first, narrow}, 1, {},
       "The columns of " + In("narrow.mif") + " differ from those of " + In("first.mif") +
           ": column 1 (Attr in the first) is not declared there" + differ},
      {{first}, 2, {}, In("first.mif") + " declares 2 columns: column 2 is not one of them"},
      {{first, two}, 1, {}, "Unsupported MID delimiter \"ab\" in " + In("two.mif")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.empty() ? c.files.front() : c.error);
    // Removing any earlier output makes the existence check of a failing case meaningful.
    fs::remove(Out("attribute.bin"));
    TImportAttributes a;
    Prepare(a);
    a.AddFiles(c.files);
    EXPECT_EQ(MessageOf([&] { a.ExecuteAttribute(c.field, "", fkCSV); }), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(PlainValues(Out("attribute.bin"), 2), c.want);
    } else {
      // CheckColumn, without writing, gives the same message as the run.
      EXPECT_EQ(MessageOf([&] { a.CheckColumn(c.field, "", fkCSV); }), c.error) << "the check says it first";
      EXPECT_FALSE(fs::exists(Out("attribute.bin")));
    }
  }
}

// A .mid whose .mif declares a TAB as its delimiter, or declares none (a
// TAB then): each TAB separates one field from the next, an empty field and
// the blanks of a field kept. Split at commas and blanks instead, "Oak Lane"
// shifted every later field of its record and two TABs around an empty
// field counted as one. The attribute words, external ids, road names and
// z-levels the library reads are those GDAL reads from the same MIF files.
TEST_F(AttributeImport, TabDelimitedMidsAreReadAsGdalReadsThem) {
  // Writes a MIF of six columns and one line per end, with the given .mid text, and returns the
  // .mif path; an empty DelimiterLine leaves the delimiter undeclared.
  const auto table = [&](const std::string& Name, const std::string& DelimiterLine,
                         const std::vector<TFloatPoint>& Ends, const std::string& Mid) {
    std::string text = "Version 300\r\nCharset \"WindowsLatin1\"\r\n" + DelimiterLine +
                       "CoordSys NonEarth Units \"m\" Bounds (-1000, -1000) (1000, 1000)\r\nColumns 6\r\n"
                       "  Id Integer\r\n  Name Char(24)\r\n  Word Integer\r\n  Ext Char(12)\r\n  ZF Integer\r\n"
                       "  ZT Integer\r\nData\r\n\r\n";
    // Links from the origin, so that the levels of their first ends decide
    // which of them meet.
    for (const TFloatPoint& p : Ends) text += "Line 0 0 " + JsonNumber(p.x) + " " + JsonNumber(p.y) + "\r\n";
    WriteBytes(In(Name + ".mif"), text);
    WriteBytes(In(Name + ".mid"), Mid);
    return In(Name + ".mif");
  };
  // The quoted name holds doubled quotes and a TAB; other lines have an empty field, leading
  // blanks and a blank before a number.
  const std::vector<std::string> mifs = {
      table("tab", "Delimiter \"\t\"\r\n", {{100, 0}, {0, 100}, {-100, 0}, {0, -100}},
            "1\tOak Lane\t20\tA 1\t0\t1\r\n"
            "2\t\t30\tB2\t1\t0\r\n"
            "3\t\"Elm \"\"Row\"\"\tx\"\t 7\tC3\t-1\t-1\r\n"
            "4\t  lead\t40\t D4 \t1\t1\r\n"),
      table("bare", "", {{70, 70}, {-70, 70}, {-70, -70}},
            "5\tMain Street East\t50\tE5\t0\t0\r\n"
            "6\t\t60\tF 6\t1\t2\r\n"
            "7\tx y\t70\tG7\t-1\t1\r\n"),
  };
  std::vector<std::string> mids;
  // The attribute runs read the .mid beside each .mif.
  for (const std::string& m : mifs) mids.push_back(fs::path(m).replace_extension(".mid").string());

  TImport imp;
  imp.SetDirectory(fOut);
  imp.AddFiles(mifs);
  // Columns 4 and 5 (ZF and ZT, counted from 0) give the levels of the first and last end of each
  // link.
  imp.SetZFromField(4);
  imp.SetZToField(5);
  imp.Execute();
  // Four links from the first table and three from the second.
  ASSERT_EQ(imp.LinkCount(), 7);
  TImportAttributes a;
  Prepare(a);
  a.AddFiles(mids);
  // Column 2 is Word and column 3 is Ext; the road names are taken by the name "Name", which wins
  // over index 0.
  a.ExecuteAttribute(2, "", fkCSV);
  a.ExecuteExternalIDstring(3, "", fkCSV);
  a.ExecuteRoadname(0, "Name", fkCSV);

  TNetwork net;
  net.SetDirectory(fOut);
  net.Open(true, false, false, 1);
  // Road name file 1 is the importer's default road name file index.
  net.OpenRoadName(1, false);
  int32_t link = 0;
  // Link numbers run on across tables in the order they were added, so link 5 is the first record
  // of the second table.
  for (const std::string& m : mifs) {
    const TOgrLayer gdal = ReadOgrLayer(m);
    ASSERT_EQ(gdal.Features.size(), m == mifs[0] ? 4u : 3u) << m;
    for (size_t k = 0; k < gdal.Features.size(); ++k) {
      ++link;
      SCOPED_TRACE("link " + std::to_string(link));
      EXPECT_EQ(net.AttributeGet(link), std::stoi(gdal.Value(k, "Word")));
      // Both sides are trimmed, so " D4 " compares as "D4".
      EXPECT_EQ(net.Link2ExternalID(link), std::string(TrimView(gdal.Value(k, "Ext"))));
      // A name is read back trimmed.
      EXPECT_EQ(net.Link2RoadName(1, link), std::string(TrimView(gdal.Value(k, "Name"))));
    }
  }
  // The quoted field keeps its doubled quotes as single ones and its inner TAB.
  EXPECT_EQ(net.Link2RoadName(1, 3), "Elm \"Row\"\tx");
  // Link 6's name field is empty.
  EXPECT_EQ(net.Link2RoadName(1, 6), "");

  // The z-levels: the same links from the MIF files GDAL writes of what it
  // reads (comma-delimited, texts quoted) make the same network.
  fs::create_directories(In("gdal"));
  // ogr2ogr writes each MIF again as GDAL reads it, comma-delimited with quoted texts.
  for (const std::string& m : mifs)
    ASSERT_EQ(RunCommand("ogr2ogr -f 'MapInfo File' -dsco FORMAT=MIF '" + In("gdal/") +
                         fs::path(m).filename().string() + "' '" + m + "' 2>&1"),
              0);
  const std::string again = In("again");
  fs::create_directories(again);
  TImport gdalImport;
  gdalImport.SetDirectory(again);
  for (const std::string& m : mifs) gdalImport.Add(In("gdal/") + fs::path(m).filename().string());
  gdalImport.SetZFromField(4);
  gdalImport.SetZToField(5);
  gdalImport.Execute();
  // GDAL's copy is comma-delimited, so the second import does not read TABs at all.
  ASSERT_NE(ReadBytes(In("gdal/tab.mif")).find("Delimiter \",\""), std::string::npos);
  // Equal coordinate, link, node and level files show both imports read the same levels.
  for (const char* file : {cCoordFileName, cLinkFileName, cNodeFileName, cCoord3FileName})
    EXPECT_EQ(ReadBytes(fOut + "/" + file), ReadBytes(again + "/" + file)) << file;
  // Levels 0 and 1 at the origin: two nodes there, not one.
  EXPECT_GT(net.NodeCount(), 8);
}

// ---------------------------------------------------------------------------
// Read events

TEST_F(AttributeImport, EventRuns) {
  Network(3);
  // An attribute file that a failing run must keep.
  WriteBytes(Out("attribute.bin"), std::string("\x07\0\x07\0\x07\0", 6));
  TImportAttributes a;
  Prepare(a);
  // Without a handler nothing happens, not even the directory check.
  const TFolderState before = FolderState(fOut);
  // No OnReadAttribute or OnReadLimit is set yet.
  a.ExecuteAttributeEvent();
  a.ExecuteLimitEvent();
  EXPECT_TRUE(NoFileOfRunRemains(before, fOut));

  struct Case {
    int32_t stopAt;   // lastrecord set at this link
    int32_t raiseAt;  // the handler raises at this link (0: never)
    std::string error;
  };
  // The handler is called for link after link until it raises last or throws; any count other than
  // the three links fails.
  const Case cases[] = {
      {3, 0, ""},
      {3, 3, "handler failed"},
      {2, 0, "Number of records (2) differs from the number of links (3)"},
      {4, 0, "Number of records (4) differs from the number of links (3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    // Taken per case, so the limit1.bin of the first case is what the failing cases must keep.
    const TFolderState prior = FolderState(fOut);
    a.OnReadLimit = [&](TObject*, int32_t link, uint8_t& v, bool& last) {
      if (link == c.raiseAt) throw Exception("handler failed");
      // Ten times the link number: 10, 20 and 30.
      v = uint8_t(link * 10);
      last = link == c.stopAt;
    };
    // The handler's exception reaches the caller with its message unchanged.
    EXPECT_EQ(MessageOf([&] { a.ExecuteLimitEvent(); }), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(PlainValues(Out("limit1.bin"), 1), (std::vector<int64_t>{10, 20, 30}));
    } else {
      EXPECT_TRUE(NoFileOfRunRemains(prior, fOut));
    }
  }

  // Without a settings file any count goes: lastrecord on the first call gives one value.
  fs::remove(Out(cConfigFileName));
  a.OnReadAttribute = [](TObject*, int32_t, uint16_t& v, bool& last) {
    v = 4242;
    last = true;
  };
  a.ExecuteAttributeEvent();
  EXPECT_EQ(PlainValues(Out("attribute.bin"), 2), (std::vector<int64_t>{4242}));
}

// ---------------------------------------------------------------------------
// Cancel, settings and the directory

TEST_F(AttributeImport, CancelKeepsThePreviousFileAndStaysSet) {
  Network(3);
  WriteBytes(Out("attribute.bin"), std::string("\x07\0\x07\0\x07\0", 6));
  const TFolderState before = FolderState(fOut);
  TImportAttributes a;
  Prepare(a);
  a.Add(Csv("v.csv", {"1", "2", "3"}));
  std::vector<int32_t> reports;
  // Cancels at the first report above 0.
  a.SetOnProgress([&](TObject*, int32_t p, bool& cancel) {
    reports.push_back(p);
    if (p > 0) cancel = true;
  });
  // A cancelled run returns normally and leaves the previous attribute file in place.
  a.ExecuteAttribute(0, "", fkCSV);
  EXPECT_TRUE(a.Cancelled());
  EXPECT_TRUE(NoFileOfRunRemains(before, fOut));
  ASSERT_FALSE(reports.empty());
  // The last progress report after the cancel is 0.
  EXPECT_EQ(reports.back(), 0);
  // The event paths neither clear nor test the flag.
  a.OnReadAttribute = [](TObject*, int32_t link, uint16_t& v, bool& last) {
    v = uint16_t(link);
    last = link == 3;
  };
  // The event run writes its file even though the flag stays set.
  a.ExecuteAttributeEvent();
  EXPECT_TRUE(a.Cancelled());
  EXPECT_EQ(PlainValues(Out("attribute.bin"), 2), (std::vector<int64_t>{1, 2, 3}));
  // A table run clears it first.
  a.SetOnProgress(nullptr);
  // The limit run reads the same v.csv.
  a.ExecuteLimit(0, "", fkCSV);
  EXPECT_FALSE(a.Cancelled());
  EXPECT_EQ(PlainValues(Out("limit1.bin"), 1), (std::vector<int64_t>{1, 2, 3}));
}

TEST_F(AttributeImport, SettingsAndFileIndexes) {
  TImportAttributes a;
  // The CSV codepage default is checked only when KOVRA_ANSI_CODEPAGE is not set.
  if (!std::getenv("KOVRA_ANSI_CODEPAGE")) {
    EXPECT_EQ(a.CodepageCSV(), 1252);
  }
  EXPECT_EQ(a.CodepageDbf(), 0);
  EXPECT_EQ(a.LimitFileIndex(), 1);
  EXPECT_EQ(a.RoadNameFileIndex(), 1);
  a.SetLimitFileIndex(4);
  // Values outside 1..9 raise and leave the index at 4.
  for (int32_t bad : {0, 10, -1})
    EXPECT_EQ(MessageOf([&] { a.SetLimitFileIndex(bad); }), "Limit file index should be 1..9");
  EXPECT_EQ(a.LimitFileIndex(), 4);
  // Road name indexes run from 1 to 99; 99 is accepted and 0 and 100 are not.
  a.SetRoadNameFileIndex(99);
  for (int32_t bad : {0, 100})
    EXPECT_EQ(MessageOf([&] { a.SetRoadNameFileIndex(bad); }), "Roadname file index should be 1..99");
  EXPECT_EQ(a.RoadNameFileIndex(), 99);
  Prepare(a);
  a.Add(Csv("v.csv", {"9"}));
  a.ExecuteLimit(0, "", fkCSV);
  // Limit index 4 names the file limit4.bin; it is the only file in a folder with no settings
  // file.
  EXPECT_TRUE(fs::exists(Out("limit4.bin")));
  EXPECT_EQ(FolderState(fOut).size(), 1u);
}

TEST_F(AttributeImport, DirectoryChecksComeFirst) {
  TImportAttributes a;
  a.SetDirectory(fOut + "/missing");
  a.Add(Csv("v.csv", {"1"}));
  // A handler is set so the event run does not stop at the no-handler case before reaching the
  // directory check.
  a.OnReadAttribute = [](TObject*, int32_t, uint16_t&, bool& last) { last = true; };
  // The unary + turns each captureless lambda into a plain function pointer, so both fit one list.
  for (auto run : {+[](TImportAttributes& x) { x.ExecuteAttribute(0, "", fkCSV); },
                   +[](TImportAttributes& x) { x.ExecuteAttributeEvent(); }})
    EXPECT_EQ(MessageOf([&] { run(a); }), "Output directory does not exist");
  // A failing run does not create the missing directory.
  EXPECT_FALSE(fs::exists(fOut + "/missing"));
  // Skipped when the test cannot run without privileges.
  if (const std::string why = UnprivilegedSkipReason(); !why.empty()) GTEST_SKIP() << why;
  // Read and search stay allowed, write is removed for everyone.
  fs::permissions(fOut, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                            fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  a.SetDirectory(fOut);
  // The message names the directory with a trailing slash.
  EXPECT_EQ(AsUnprivileged(fOut, [&] { return MessageOf([&] { a.ExecuteLimit(0, "", fkCSV); }); }),
            "Output directory is not writeable: " + fOut + "/");
  // Write permission comes back so the folder can be cleaned up.
  fs::permissions(fOut, fs::perms::owner_all);
  // The refused run wrote nothing.
  EXPECT_TRUE(fs::is_empty(fOut));
}

}  // namespace
