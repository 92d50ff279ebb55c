// Road-name pairs from MID, CSV and DBF columns and from the read event:
// names read back through the network, the .mif column and code page, the
// two event passes, and failures that must leave the previous pair alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "foundation/kovra_configfile.h"
#include "import/kovra_importattributes.h"
#include "import/support/folder_state.h"
#include "import/support/import_fixtures.h"
#include "network/kovra_network.h"
#include "network/support/network_writer.h"
#include "support/gdal_readback.h"
#include "support/test_files.h"
#include "support/test_raises.h"

using namespace kovra;
using namespace kovra::testsupport;
namespace fs = std::filesystem;

namespace {

// Links side by side, none touching another.
std::vector<TJsonFeature> NamedRoads(const std::vector<std::string>& Properties) {
  // Feature i is a vertical line at x = 100·i carrying Properties[i], so no two lines touch.
  std::vector<TJsonFeature> f;
  for (size_t i = 0; i < Properties.size(); ++i)
    f.push_back({JsonLine({{100.0 * double(i), 0}, {100.0 * double(i), 50}}), Properties[i]});
  return f;
}

// In both lists the third name is empty and the fourth repeats the first, so each table holds an
// empty name and a repeated one; the last Cyrillic name contains double quotes.
const std::vector<std::string> cCyrillic{"Мира", "Ленина, 5", "", "Мира", "Ёлочная \"Б\""};
const std::vector<std::string> cSwedish{"Götgatan", "Åsögatan", "", "Götgatan", "Sankt Eriksgatan 1"};

// Only double quotes are escaped, so a name containing a backslash or control character would
// produce invalid JSON.
std::string JsonText(const std::string& s) {
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\\\"") : std::string(1, c);
  return out + "\"";
}

// Unlike the external-id fixture, Network here writes into the output folder without clearing it,
// so a network built once serves every case of a test.
class RoadNameImport : public TImportTest {
protected:
  void Network(int32_t Links) {
    TTestNetworkWriter w;
    for (int32_t i = 0; i < Links; ++i) w.AddLink({{10.0 * i, 0}, {10.0 * i, 5}});
    w.Write(fOut + "/");
  }
  std::string Out(const std::string& Name) const { return fOut + "/" + Name; }

  // Features with ID and NAME from Names, converted by ogr2ogr into In(Name)
  // with Args; the names as python3 reads them from the GeoJSON source.
  std::vector<std::string> Table(const std::string& Name, const std::vector<std::string>& Names,
                                 const std::string& Args) {
    // ID is the 1-based record number, and NAME is the escaped name.
    std::vector<std::string> props;
    for (size_t i = 0; i < Names.size(); ++i)
      props.push_back("\"ID\":" + std::to_string(i + 1) + ",\"NAME\":" + JsonText(Names[i]));
    const auto feats = NamedRoads(props);
    const std::string json = In(Name + ".json");
    WriteBytes(json, JsonCollection(feats));
    std::string out;
    // python3 prints each NAME as parsed from the GeoJSON, so the expected names do not depend on
    // how the conversion stores them.
    EXPECT_EQ(RunCommand("/usr/bin/python3 -c 'import json,sys\nfor f in json.load(open(sys.argv[1]))[\"features\"]: "
                         "print(f[\"properties\"][\"NAME\"])' '" +
                             json + "'",
                         &out),
              0);
    std::vector<std::string> names;
    size_t p = 0;
    // The output is split at '\n'. python3's print ends every line, so no trailing name is lost.
    for (size_t nl; (nl = out.find('\n', p)) != std::string::npos; p = nl + 1) names.push_back(out.substr(p, nl - p));
    OgrConvert(feats, In(Name), Args);
    return names;
  }

  // The names of every link of pair FileNumber, through the network.
  std::vector<std::string> NamesOf(int32_t FileNumber) const {
    // The network is opened, then pair FileNumber, and one name is collected per link from 1 to
    // LinkCount.
    TNetwork net;
    net.SetDirectory(fOut);
    net.Open(false, false, false, 0);
    net.OpenRoadName(FileNumber, false);
    std::vector<std::string> names;
    for (int32_t l = 1; l <= net.LinkCount(); ++l) names.push_back(net.Link2RoadName(FileNumber, l));
    net.Close();
    return names;
  }
};

// ---------------------------------------------------------------------------
// Round trips through the network's reader

TEST_F(RoadNameImport, TablesInTheirCodePagesReadBackThroughTheNetwork) {
  // Five links match the five names of each list.
  Network(5);
  struct Case {
    std::string file;  // input table
    std::string made;  // what ogr2ogr writes
    std::string args;
    const std::vector<std::string>* names;
    TFileKind fk;
  };
  // The MIF format writes a .mid beside the .mif and is read as fkCSV. The TAB format writes a
  // .dat, read as fkDBF like the shapefile's .dbf.
  const Case cases[] = {
      {"c.mid", "c.mif", "-f 'MapInfo File' -dsco FORMAT=MIF -lco ENCODING=CP1251", &cCyrillic, fkCSV},
      {"w.mid", "w.mif", "-f 'MapInfo File' -dsco FORMAT=MIF -lco ENCODING=CP1252", &cSwedish, fkCSV},
      {"c.dbf", "c.shp", "-lco ENCODING=CP1251", &cCyrillic, fkDBF},
      {"w.dbf", "w.shp", "-lco ENCODING=CP1252", &cSwedish, fkDBF},
      {"u.dbf", "u.shp", "-lco ENCODING=UTF-8", &cCyrillic, fkDBF},
      {"t.dat", "t.tab", "-f 'MapInfo File' -lco ENCODING=CP1252", &cSwedish, fkDBF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<std::string> want = Table(c.made, *c.names, c.args);
    ASSERT_EQ(want.size(), 5u);
    TImportAttributes a;
    a.SetDirectory(fOut);
    // Pair 3 is written, and NamesOf(3) reads it back.
    a.SetRoadNameFileIndex(3);
    a.Add(In(c.file));
    // The lower-case "name" has to find the NAME column, while index 0 points at ID.
    a.ExecuteRoadname(0, "name", c.fk);
    EXPECT_EQ(NamesOf(3), want);
  }
  // A UTF-8 shapefile says so in its .cpg, which must give code page 65001.
  EXPECT_EQ(ReadBytes(In("u.cpg")).substr(0, 5), "UTF-8");
}

// A ".csv" table is split at commas only: a name with blanks stays whole and
// the columns after it stay in place.
TEST_F(RoadNameImport, CsvNamesKeepTheirBlanks) {
  Network(4);
  const std::string csv = In("names.csv");
  // Row 2 is quoted around its comma, and row 3's outer blanks are trimmed while its inner double
  // blank is kept.
  WriteBytes(csv, "1,Main Street,x\r\n2,\"Kings Road, North\",x\r\n3, Old  Mill Lane ,x\r\n4,Main Street,x\r\n");
  TImportAttributes a;
  a.SetDirectory(fOut);
  a.SetCodepageCSV(65001);
  a.Add(csv);
  // Column 1 is the name column; the trailing x column must not affect it.
  a.ExecuteRoadname(1, "", fkCSV);
  EXPECT_EQ(NamesOf(1), (std::vector<std::string>{"Main Street", "Kings Road, North", "Old  Mill Lane", "Main Street"}));
}

TEST_F(RoadNameImport, Cp1251TextMadeByUconv) {
  Network(5);
  std::string csv;
  for (size_t i = 0; i < cCyrillic.size(); ++i) {
    std::string quoted;
    // Inner double quotes are doubled, as CSV needs, so the last name stays one field after
    // quoting.
    for (char ch : cCyrillic[i]) quoted += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    csv += std::to_string(i + 1) + ",\"" + quoted + "\"\n";
  }
  WriteBytes(In("utf8.csv"), csv);
  // uconv re-encodes the whole UTF-8 CSV into code page 1251.
  ASSERT_EQ(RunCommand("uconv -f UTF-8 -t cp1251 -o '" + In("c.csv") + "' '" + In("utf8.csv") + "'"), 0);
  TImportAttributes a;
  a.SetDirectory(fOut);
  a.SetCodepageCSV(1251);
  a.Add(In("c.csv"));
  // The field name is passed, but with an index given for CSV it goes unused.
  a.ExecuteRoadname(1, "ignored for csv", fkCSV);
  std::vector<std::string> want = cCyrillic;
  EXPECT_EQ(NamesOf(1), want);
  // The importer leaves the code page it was given unchanged.
  EXPECT_EQ(a.CodepageCSV(), 1251);
}

// ---------------------------------------------------------------------------
// The .mif of a MID input: column and code page

TEST_F(RoadNameImport, MifColumnsCharsetAndDelimiter) {
  Network(2);
  struct Case {
    std::string props1, props2;  // the two features
    std::string encoding;
    std::string sed;        // edit of the .mif, "" for none
    std::string midSed;     // edit of the .mid, "" for none
    std::string fieldname;  // looked up in the .mif
    std::vector<std::string> want;
    std::string error;      // with <mif> for the .mif path
    uint16_t codepage;      // CodepageCSV after the call (0: unchanged 1252)
  };
  // The first case reads Name from a CP1252 .mif and leaves CodepageCSV at 1252. The Cyrillic case
  // expects the .mif's CP1251 charset to set it to 1251.
  const Case cases[] = {
      {R"("Id":1,"Name":"a1","Name2":"b1")", R"("Id":2,"Name":"a2","Name2":"b2")", "CP1252", "", "", "Name",
       {"a1", "a2"}, "", 1252},
      // Declared first, NAMEX must not be taken for NAME.
      {R"("Id":1,"NAMEX":"wrong","NAME":"right")", R"("Id":2,"NAMEX":"wrong","NAME":"right2")", "CP1252", "", "",
       "name", {"right", "right2"}, "", 1252},
      {R"("Id":1,"Name":"a1","Name2":"b1")", R"("Id":2,"Name":"a2","Name2":"b2")", "CP1252", "", "", "Nam", {},
       "Field NAM not found in <mif>", 1252},
      {R"("Id":1,"Name":"Мира")", R"("Id":2,"Name":"Ленина")", "CP1251", "", "", "Name", {"Мира", "Ленина"}, "",
       1251},
      // Split at the delimiter it declares.
      {R"("Id":1,"Name":"a b")", R"("Id":2,"Name":"a2")", "CP1252", R"(s/^Delimiter ","/Delimiter ";"/)", "s/,/;/g",
       "Name", {"a b", "a2"}, "", 1252},
      {R"("Id":1,"Name":"a1")", R"("Id":2,"Name":"a2")", "CP1252", R"(s/^Delimiter ","/Delimiter ";;"/)", "", "Name",
       {}, "Unsupported MID delimiter \";;\" in <mif>", 1252},
  };
  // n gives every case its own file stem, so no case reads another case's .mif or .mid.
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fieldname + " " + c.error);
    const std::string stem = "m" + std::to_string(n++);
    OgrConvert(NamedRoads({c.props1, c.props2}), In(stem + ".mif"),
               "-f 'MapInfo File' -dsco FORMAT=MIF -lco ENCODING=" + c.encoding);
    // sed edits the converted files in place: the .mif header and, when needed, the .mid data.
    if (!c.sed.empty()) {
      ASSERT_EQ(RunCommand("sed -i '" + c.sed + "' '" + In(stem + ".mif") + "'"), 0);
    }
    if (!c.midSed.empty()) {
      ASSERT_EQ(RunCommand("sed -i '" + c.midSed + "' '" + In(stem + ".mid") + "'"), 0);
    }
    const TFolderState before = FolderState(fOut);
    TImportAttributes a;
    a.SetDirectory(fOut);
    // Starting from 1252 shows whether the .mif's Charset changed CodepageCSV.
    a.SetCodepageCSV(1252);
    a.Add(In(stem + ".mid"));
    std::string error = c.error;
    // <mif> is replaced by the full path of this case's .mif, as the message names it.
    if (const size_t p = error.find("<mif>"); p != std::string::npos) error.replace(p, 5, In(stem + ".mif"));
    EXPECT_EQ(MessageOf([&] { a.ExecuteRoadname(0, c.fieldname, fkCSV); }), error);
    if (error.empty()) {
      EXPECT_EQ(NamesOf(1), c.want);
      EXPECT_EQ(a.CodepageCSV(), c.codepage);
    } else {
      EXPECT_TRUE(NoFileOfRunRemains(before, fOut));
    }
  }
  // A MID without its .mif.
  WriteBytes(In("alone.mid"), "1,\"x\"\n2,\"y\"\n");
  // A .mid with no .mif beside it is refused before any column is read.
  TImportAttributes a;
  a.SetDirectory(fOut);
  a.Add(In("alone.mid"));
  EXPECT_EQ(MessageOf([&] { a.ExecuteRoadname(1, "", fkCSV); }),
            "Corresponding MIF file is missing for MID file " + In("alone.mid"));
}

// Several MID tables, each read in the code page of its own .mif's Charset
// (the first's made the second's UTF-8 names Latin-1: "GÃ¶tgatan"), unless
// UseMifCharset is off, when CodepageCSV stands for all. A column name is
// looked up in every .mif: one that stands elsewhere in a later table is
// refused, naming the table and the column.
TEST_F(RoadNameImport, EachMidInItsOwnCharsetAndColumns) {
  // Ten links hold two tables of five names read together.
  Network(10);
  const std::string mif = "-f 'MapInfo File' -dsco FORMAT=MIF -lco ENCODING=";
  const std::vector<std::string> latin = Table("latin.mif", cSwedish, mif + "CP1252");
  const std::vector<std::string> utf8 = Table("utf8.mif", cSwedish, mif + "UTF-8");
  // The CP1252 conversion must declare WindowsLatin1, the charset the first table is read in.
  ASSERT_NE(ReadBytes(In("latin.mif")).find("Charset \"WindowsLatin1\""), std::string::npos);
  // GDAL names no charset for UTF-8: the header is made to say so.
  ASSERT_EQ(RunCommand("sed -i 's/Charset \"Neutral\"/Charset \"UTF-8\"/' '" + In("utf8.mif") + "'"), 0);
  // swapped.mif declares NAME before ID, so NAME is column 0 there and column 1 in latin.mif.
  OgrConvert(NamedRoads({R"("NAME":"x","ID":1)", R"("NAME":"y","ID":2)"}), In("swapped.mif"), mif + "CP1252");
  // The UTF-8 names read as code page 1252, by python3.
  WriteBytes(In("names.txt"), [&] {
    // The UTF-8 table's names are written one per line for python3 to misread.
    std::string t;
    for (const std::string& n : utf8) t += n + "\n";
    return t;
  }());
  std::string out;
  // Decoding the UTF-8 bytes as cp1252 gives exactly what a 1252 reader makes of the UTF-8 table.
  ASSERT_EQ(RunCommand("/usr/bin/python3 -c 'import sys\nfor l in open(sys.argv[1], encoding=\"utf-8\"): "
                       "print(l.rstrip(\"\\n\").encode(\"utf-8\").decode(\"cp1252\"))' '" + In("names.txt") + "'",
                       &out),
            0);
  std::vector<std::string> misread;
  for (size_t p = 0, nl; (nl = out.find('\n', p)) != std::string::npos; p = nl + 1) misread.push_back(out.substr(p, nl - p));
  ASSERT_EQ(misread.size(), utf8.size());
  // The two UTF-8 bytes of ö read as two 1252 characters, Ã and ¶.
  ASSERT_EQ(misread[0], "G\u00c3\u00b6tgatan");
  auto join = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    std::vector<std::string> files;
    std::string fieldname;  // else column 1
    bool useMifCharset;
    std::vector<std::string> want;
    std::string error;
  };
  // With useMifCharset off, latin.mid still reads right, but utf8.mid gives the misread names, and
  // the swapped columns are refused with both .mif paths named.
  const Case cases[] = {
      {{In("latin.mid"), In("utf8.mid")}, "NAME", true, join(latin, utf8), ""},
      {{In("utf8.mid"), In("latin.mid")}, "", true, join(utf8, latin), ""},
      {{In("latin.mid"), In("utf8.mid")}, "", false, join(latin, misread), ""},
      {{In("latin.mid"), In("swapped.mid")}, "name", true, {},
       "The columns of " + In("swapped.mif") + " differ from those of " + In("latin.mif") +
           ": NAME is column 0 there, column 1 in the first. Tables read together need the same columns in the same "
           "order; read such tables separately."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.front() + " " + c.fieldname + (c.useMifCharset ? "" : " in 1252"));
    // The pair is removed first, so its absence after an error proves the failed run wrote
    // nothing.
    fs::remove(Out("roadname01.bin"));
    TImportAttributes a;
    a.SetDirectory(fOut);
    a.SetCodepageCSV(1252);
    a.SetUseMifCharset(c.useMifCharset);
    a.AddFiles(c.files);
    // Column 1 is used when fieldname is empty; otherwise the name is looked up in every .mif.
    EXPECT_EQ(MessageOf([&] { a.ExecuteRoadname(1, c.fieldname, fkCSV); }), c.error);
    if (c.error.empty())
      EXPECT_EQ(NamesOf(1), c.want);
    else
      EXPECT_FALSE(fs::exists(Out("roadname01.bin")));
  }
}

// ---------------------------------------------------------------------------
// File numbers, requests and failures

TEST_F(RoadNameImport, FileNumbersAndBadRequestsKeepThePreviousPair) {
  Network(3);
  WriteBytes(In("a.csv"), "1,\"x\"\n2,\"y\"\n3,\"x\"\n");
  TImportAttributes a;
  a.SetDirectory(fOut);
  a.Add(In("a.csv"));
  // Pair numbers are written with two digits, 07 and 12, both for the name file and the number
  // file.
  for (int32_t nn : {7, 12}) {
    a.SetRoadNameFileIndex(nn);
    a.ExecuteRoadname(1, "", fkCSV);
  }
  for (const char* f : {"roadname07.bin", "roadnumber07.bin", "roadname12.bin", "roadnumber12.bin"})
    EXPECT_TRUE(fs::exists(Out(f))) << f;
  EXPECT_EQ(NamesOf(7), (std::vector<std::string>{"x", "y", "x"}));

  // t.dbf has two fields, ID (index 0) and NAME (index 1), so index 2 is out of bounds.
  Table("t.shp", {"p", "q", "r"}, "");
  WriteBytes(In("two.csv"), "1,\"x\"\n2,\"y\"\n");
  WriteBytes(In("four.csv"), "1,\"x\"\n2,\"y\"\n3,\"x\"\n4,\"z\"\n");
  // Pair 7 holds "x","y","x" and is the pair the failing cases must leave alone.
  a.SetRoadNameFileIndex(7);
  struct Case {
    std::vector<std::string> files;
    TFileKind fk;
    int32_t index;
    std::string name;
    std::string error;
  };
  // Adding t.dbf twice gives 6 records, against the 3 links.
  const Case cases[] = {
      {{}, fkCSV, 1, "", "Cannot find input file to import."},
      {{}, fkDBF, 1, "", "Cannot find input file to import."},
      {{In("a.csv")}, fkCSV, -1, "", "Field -1 not valid - should be 0 or more"},
      {{In("two.csv")}, fkCSV, 1, "", "Number of records (2) differs from the number of links (3)"},
      {{In("four.csv")}, fkCSV, 1, "", "Number of records (4) differs from the number of links (3)"},
      {{In("t.dbf")}, fkDBF, 0, "", "Invalid field type"},
      {{In("t.dbf")}, fkDBF, 0, "NOPE", "Field Name not found"},
      {{In("t.dbf")}, fkDBF, 2, "", "FieldIndex out of bound"},
      {{In("t.dbf")}, fkDBF, -1, "", "FieldIndex out of bound"},
      {{In("t.dbf"), In("t.dbf")}, fkDBF, 0, "NAME", "Number of records (6) differs from the number of links (3)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    const TFolderState before = FolderState(fOut), inBefore = FolderState(fIn);
    // Clear empties the file list but keeps pair number 7.
    a.Clear();
    a.AddFiles(c.files);
    EXPECT_EQ(MessageOf([&] { a.ExecuteRoadname(c.index, c.name, c.fk); }), c.error);
    EXPECT_TRUE(NoFileOfRunRemains(before, fOut));
    EXPECT_TRUE(NoFileOfRunRemains(inBefore, fIn));
  }
}

// Pair 1 holds "old" names, and each cancelled run with "new" must leave it so.
TEST_F(RoadNameImport, CancelInEitherPassKeepsThePreviousPair) {
  Network(3);
  WriteBytes(In("old.csv"), "1,\"old\"\n2,\"old\"\n3,\"old\"\n");
  WriteBytes(In("new.csv"), "1,\"new\"\n2,\"new\"\n3,\"new\"\n");
  TImportAttributes a;
  a.SetDirectory(fOut);
  a.Add(In("old.csv"));
  a.ExecuteRoadname(1, "", fkCSV);
  a.Clear();
  a.Add(In("new.csv"));
  // Cancelling above 0 stops at the first report past 0, while 40 lets more of the run go before
  // cancelling.
  for (int32_t cancelAbove : {0, 40}) {
    SCOPED_TRACE(cancelAbove);
    const TFolderState before = FolderState(fOut);
    TObject* sender = nullptr;
    // The sender is recorded to show that the reporting object is not a itself.
    a.SetOnProgress([&](TObject* s, int32_t p, bool& cancel) {
      sender = s;
      if (p > cancelAbove) cancel = true;
    });
    a.ExecuteRoadname(1, "", fkCSV);
    EXPECT_TRUE(NoFileOfRunRemains(before, fOut));
    // The builder reports and cancels for itself.
    EXPECT_NE(sender, nullptr);
    EXPECT_NE(sender, &a);
    EXPECT_FALSE(a.Cancelled());
  }
  // Neither cancelled run replaced the old names.
  EXPECT_EQ(NamesOf(1), (std::vector<std::string>{"old", "old", "old"}));
}

// ---------------------------------------------------------------------------
// Read events

TEST_F(RoadNameImport, EventPasses) {
  Network(3);
  TImportAttributes a;
  a.SetDirectory(fOut);
  // Snapshot of the folder before any event run.
  const TFolderState empty = FolderState(fOut);
  a.ExecuteRoadnameEvent();  // no handler: nothing
  EXPECT_TRUE(NoFileOfRunRemains(empty, fOut));

  std::vector<std::string> first, second;
  int32_t calls = 0;
  // Names come from first for the first first.size() calls, then from second, and every call must
  // get an empty name.
  a.OnReadRoadName = [&](TObject* s, int32_t link, std::string& name, bool& last) {
    EXPECT_EQ(s, &a);
    EXPECT_TRUE(name.empty());
    const auto& names = calls++ < int32_t(first.size()) ? first : second;
    name = names[size_t(link - 1)];
    last = size_t(link) == names.size();
  };
  auto run = [&](std::vector<std::string> one, std::vector<std::string> two) {
    first = std::move(one);
    second = std::move(two);
    calls = 0;
    return MessageOf([&] { a.ExecuteRoadnameEvent(); });
  };
  // Both passes give the same names, so the pair is written.
  EXPECT_EQ(run({"B", "A", "B"}, {"B", "A", "B"}), "");
  // Records A then B, padded to one unit; ids 2, 1, 2.
  EXPECT_EQ(ReadBytes(Out("roadname01.bin")), std::string("A\0B\0", 4));
  // Each link gets a 4-byte little-endian name id, 1 for A and 2 for B, following the sorted order
  // of the names.
  EXPECT_EQ(ReadBytes(Out("roadnumber01.bin")), std::string("\2\0\0\0\1\0\0\0\2\0\0\0", 12));
  EXPECT_EQ(NamesOf(1), (std::vector<std::string>{"B", "A", "B"}));

  const TFolderState before = FolderState(fOut);
  // The second pass brings a name the first never gave.
  EXPECT_EQ(run({"B", "A", "B"}, {"B", "C", "B"}), "Road name not found in first pass: C");
  EXPECT_TRUE(NoFileOfRunRemains(before, fOut));
  // The second pass ends after 2 names, against 3 in the first.
  EXPECT_EQ(run({"B", "A", "B"}, {"B", "A"}), "Number of road names differs between passes (3, 2)");
  EXPECT_TRUE(NoFileOfRunRemains(before, fOut));
  // Both passes agree, but 2 names do not cover 3 links.
  EXPECT_EQ(run({"B", "A"}, {"B", "A"}), "Number of records (2) differs from the number of links (3)");
  EXPECT_TRUE(NoFileOfRunRemains(before, fOut));

  // Empty names are stored as a blank: a record width of 0 could not be read.
  EXPECT_EQ(run({"", "", ""}, {"", "", ""}), "");
  // The single blank record is padded to two bytes.
  EXPECT_EQ(ReadBytes(Out("roadname01.bin")), std::string(" \0", 2));
  EXPECT_EQ(NamesOf(1), (std::vector<std::string>{"", "", ""}));
  TNetwork net;
  net.SetDirectory(fOut);
  net.Open(false, false, false, 0);
  net.OpenRoadName(1, true);
  // Looking up a blank name gives id 1, the stored blank.
  EXPECT_EQ(net.RoadName2RoadNameID(1, " ", false), 1);
  net.Close();
}

}  // namespace
