// Go's plan from the tab's state: which fields and Execute calls, in which
// order, the texts converted, and what stops Go before anything is written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/studio_import.h"
#include "platform/kovra_sysutils.h"

using namespace studio;
using enum TFieldListId;
using enum TAttributeStep;

namespace {

// Scanned builds a state that passes every check before Go: two files listed, fields listed as
// after a scan, and an output folder. Only the first path can be changed, so the table-kind cases
// can vary the first file's extension while each test alters one thing at a time.
TImportState Scanned(const std::string& first = "/data/roads.shp") {
  TImportState s;
  s.Files = {first, "/data/more.shp"};
  s.FieldsListed = true;
  s.OutputFolder = "/out/";
  return s;
}

// The question callback appends each question to asked when a vector is given and returns the
// fixed answer, which defaults to yes. An empty optional means a question was answered No; a
// refused Go arrives as an exception instead.
std::optional<TImportPlan> Plan(const TImportState& s, std::vector<std::string>* asked = nullptr,
                                bool answer = true) {
  return BuildImportPlan(s, [&](const std::string& q) {
    if (asked) asked->push_back(q);
    return answer;
  });
}

// Writes the field index into the Fields slot the list's enum value indexes; -1 means no field, so
// field 0 is a real choice.
void Choose(TImportState& s, TFieldListId id, int32_t field) { s.Fields[size_t(id)] = field; }

}  // namespace

// Fields are picked in any order, but the Execute calls follow the fixed list order. Each call
// holds a step, a file number (0 for the single lists, 1 to 3 for the numbered road name and limit
// lists) and the field. RowAttributes depends only on whether the attribute list has a field.
TEST(ImportPlan, CallsFollowTheChosenListsInTheirFixedOrder) {
  struct Case {
    const char* what;
    std::vector<std::pair<TFieldListId, int32_t>> chosen;
    std::vector<TAttributeCall> calls;
  } cases[] = {
      {"nothing chosen", {}, {}},
      {"attribute only", {{flAttribute, 4}}, {{asAttribute, 0, 4}}},
      {"every list, chosen in reverse",
       {{flLimit3, 11}, {flLimit2, 10}, {flLimit1, 9}, {flRoadname3, 8}, {flRoadname2, 7}, {flRoadname1, 6},
        {flExternalIDstring, 5}, {flExternalIDint, 3}, {flAttribute, 2}},
       {{asAttribute, 0, 2}, {asExternalIDint, 0, 3}, {asExternalIDstring, 0, 5}, {asRoadname, 1, 6},
        {asRoadname, 2, 7}, {asRoadname, 3, 8}, {asLimit, 1, 9}, {asLimit, 2, 10}, {asLimit, 3, 11}}},
      {"gaps keep the file numbers", {{flRoadname2, 1}, {flLimit3, 0}}, {{asRoadname, 2, 1}, {asLimit, 3, 0}}},
      {"field 0 counts as chosen", {{flExternalIDint, 0}}, {{asExternalIDint, 0, 0}}},
  };
  // Every case starts from a fresh Scanned state, so choices never carry over, and SCOPED_TRACE
  // names the case in any failure below.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TImportState s = Scanned();
    for (auto [id, f] : c.chosen) Choose(s, id, f);
    const auto p = Plan(s);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Calls, c.calls);
    EXPECT_EQ(p->RowAttributes, s.Fields[size_t(flAttribute)] >= 0);
  }
}

// One z-level list alone would be dropped, and roads would join across every
// bridge: Go stops before any question, naming both lists.
TEST(ImportPlan, ZLevelsOnlyWithBothEndsAndOneAloneStopsGo) {
  // planFrom and planTo are read only when a plan is made; a refused case names the chosen list by
  // its field and the other as empty.
  struct Case {
    int32_t from, to, planFrom, planTo;
    const char* message;  // "" when a plan is made
  } cases[] = {
      {-1, -1, -1, -1, ""},
      {3, 4, 3, 4, ""},
      {0, 0, 0, 0, ""},
      {3, -1, 0, 0,
       "Z-levels need both lists: \"Z-level from\" is LAYER, \"Z-level to\" is empty. Choose its field too, or set "
       "\"Z-level from\" back to \"<pick a field>\" to import no z-levels."},
      {-1, 0, 0, 0,
       "Z-levels need both lists: \"Z-level to\" is LAYER, \"Z-level from\" is empty. Choose its field too, or set "
       "\"Z-level to\" back to \"<pick a field>\" to import no z-levels."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + "," + std::to_string(c.to));
    TImportState s = Scanned();
    // With the loop tick set, any question asked before the refusal would land in asked, so an
    // empty list shows the z-level check runs first.
    s.AllowLoops = true;
    Choose(s, flZFrom, c.from);
    Choose(s, flZTo, c.to);
    // FieldNames give the text the message quotes; only a chosen list gets one.
    if (c.from >= 0) s.FieldNames[size_t(flZFrom)] = "LAYER";
    if (c.to >= 0) s.FieldNames[size_t(flZTo)] = "LAYER";
    std::vector<std::string> asked;
    // A non-empty message marks a case that Go must refuse.
    if (*c.message) {
      try {
        Plan(s, &asked);
        ADD_FAILURE() << "no error";
      } catch (const kovra::Exception& e) {
        EXPECT_STREQ(e.what(), c.message);
      }
      EXPECT_TRUE(asked.empty()) << "refused before the loop question";
      continue;
    }
    const auto p = Plan(s, &asked);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->ZFromField, c.planFrom);
    EXPECT_EQ(p->ZToField, c.planTo);
  }
}

// CoordSys and Prj pass through unchanged, the numeric texts become integers, the folder and file
// list are copied, and the row's encryption equals the key.
TEST(ImportPlan, TextsAreConverted) {
  TImportState s = Scanned();
  s.CoordSys = "CoordSys Earth Projection 1, 104";
  s.Prj = "GEOGCS[]";
  s.MaxNodesPerCell = "120";
  s.EncryptionKey = "4711";
  auto p = Plan(s);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->EPSG) << "an empty EPSG text sets nothing";
  EXPECT_EQ(p->CoordSys, s.CoordSys);
  EXPECT_EQ(p->Prj, "GEOGCS[]");
  EXPECT_EQ(p->MaxNodesPerCell, 120);
  EXPECT_EQ(p->EncryptionKey, 4711);
  EXPECT_EQ(p->RowEncryption, 4711);
  EXPECT_EQ(p->Directory, "/out/");
  EXPECT_EQ(p->Files, s.Files);

  s.EPSG = "27700";
  // Every key the library takes: the largest is past 32-bit integers.
  s.EncryptionKey = "4294967295";
  p = Plan(s);
  EXPECT_EQ(p->EPSG, 27700);
  // 4294967295 is 2^32 − 1, beyond a signed 32-bit integer, so both plan fields must be wider than
  // int32_t.
  EXPECT_EQ(p->EncryptionKey, 4294967295);
  EXPECT_EQ(p->RowEncryption, 4294967295);

  // An empty key text becomes 0 and is not refused, whereas an empty MaxNodesPerCell text stops
  // Go.
  s.EncryptionKey = "";
  p = Plan(s);
  EXPECT_EQ(p->EncryptionKey, 0) << "no key text: plain files";
  EXPECT_EQ(p->RowEncryption, 0);
}

// A text that is no integer, or one too long for any integer (twenty digits), stops with the
// conversion message; a key one past 4294967295 gets the range message instead.
TEST(ImportPlan, TextsThatDoNotConvertStopWithTheConversionError) {
  struct Case {
    std::string TImportState::*text;
    const char* value;
    const char* message;
  } cases[] = {
      {&TImportState::EPSG, "abc", "'abc' is not a valid integer value"},
      {&TImportState::EncryptionKey, "99999999999999999999", "'99999999999999999999' is not a valid integer value"},
      // A key the library refuses, said before anything is written.
      {&TImportState::EncryptionKey, "4294967296",
       "'4294967296' is out of range for \"Encryptionkey\" (0 for none, or 1 to 4294967295)"},
      {&TImportState::MaxNodesPerCell, "", "'' is not a valid integer value"},
  };
  for (const Case& c : cases) {
    TImportState s = Scanned();
    // Assigning through the pointer to member lets one loop cover three different text fields.
    s.*c.text = c.value;
    try {
      Plan(s);
      ADD_FAILURE() << c.value << ": no error";
    } catch (const kovra::EConvertError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// The cell size of the spatial index within its hint's 25-500: a smaller
// one was silently not used by the import, a larger one is no cell size the
// box offers.
TEST(ImportPlan, MaxNodesPerCellOutsideItsRangeStopsGo) {
  // Both bounds are inclusive: 24 and 501 are refused, 25 and 500 are taken, and "050" reads as
  // decimal 50.
  const struct {
    const char* text;
    int32_t taken;  // 0: refused
  } cases[] = {{"5", 0}, {"24", 0}, {"0", 0}, {"501", 0}, {"25", 25}, {"500", 500}, {"050", 50}};
  for (const auto& c : cases) {
    TImportState s = Scanned();
    s.MaxNodesPerCell = c.text;
    try {
      const auto p = Plan(s);
      // ASSERT_TRUE inside the try returns from the whole test on failure, not just from this
      // case.
      ASSERT_TRUE(p) << c.text;
      EXPECT_EQ(p->MaxNodesPerCell, c.taken) << c.text;
    } catch (const kovra::EConvertError& e) {
      EXPECT_EQ(c.taken, 0) << c.text << ": " << e.what();
      EXPECT_EQ(e.what(), "'" + std::string(c.text) +
                              "' is out of range for \"Max Nodes Per Cell\" (an integer from 25 to 500)");
    }
  }
}

TEST(ImportPlan, TableKindFollowsTheFirstFile) {
  struct Case {
    const char* first;
    const char* ext;
    kovra::TFileKind kind;
  } cases[] = {{"/d/a.shp", "DBF", kovra::TFileKind::fkDBF}, {"/d/a.SHP", "DBF", kovra::TFileKind::fkDBF},
               {"/d/a.Tab", "DAT", kovra::TFileKind::fkDBF}, {"/d/a.mif", "MID", kovra::TFileKind::fkCSV},
               {"/d/a.MIF", "MID", kovra::TFileKind::fkCSV}};
  for (const Case& c : cases) {
    const auto p = Plan(Scanned(c.first));
    EXPECT_EQ(p->TableExt, c.ext) << c.first;
    EXPECT_EQ(p->Kind, c.kind) << c.first;
  }
}

// Entry 0 leaves each table its own code page (0); the first file's Charset
// is no code page of the others.
TEST(ImportPlan, CodePageIsTheChosenEntryElseEachTablesOwn) {
  // Entry 0 gives code page 0; entries 26 and 39 give 1252 and 65001, the numbers their list texts
  // start with.
  TImportState s = Scanned("/d/a.mif");
  EXPECT_EQ(Plan(s)->CodePage, 0);
  s.CodePageEntry = 26;
  EXPECT_EQ(Plan(s)->CodePage, 1252);
  s.CodePageEntry = 39;
  EXPECT_EQ(Plan(s)->CodePage, 65001);
}

// Without the tick nothing is asked and AllowLoops is false; with it, No gives no plan at all and
// Yes sets AllowLoops.
TEST(ImportPlan, LoopsAreAllowedOnlyAfterYes) {
  TImportState s = Scanned();
  std::vector<std::string> asked;
  EXPECT_FALSE(Plan(s, &asked)->AllowLoops);
  EXPECT_TRUE(asked.empty()) << "no question without the tick";

  s.AllowLoops = true;
  EXPECT_FALSE(Plan(s, &asked, false)) << "No: no plan";
  EXPECT_EQ(asked, std::vector<std::string>{"Are you really sure loop links should be allowed?"});
  const auto p = Plan(s, &asked, true);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->AllowLoops);
}

// Go before any Scan, or with no file listed (the lists stay after the last
// file is deleted), stops before the loop question.
TEST(ImportPlan, GoBeforeAnyScanOrWithoutFilesStopsBeforeTheQuestion) {
  // The neither case gets the empty-list message, so the file check wins over the scan check.
  TImportState noScan = Scanned();
  noScan.FieldsListed = false;
  TImportState noFiles = Scanned();
  noFiles.Files.clear();
  TImportState neither = noFiles;
  neither.FieldsListed = false;
  const std::pair<TImportState, const char*> cases[] = {
      {noScan, "Scan the input files first (Scan Files)"},
      {noFiles, "There is nothing to import: the file list is empty. Add Files first."},
      {neither, "There is nothing to import: the file list is empty. Add Files first."},
  };
  // The structured binding copies each state, so ticking AllowLoops leaves the array unchanged.
  for (auto [s, message] : cases) {
    s.AllowLoops = true;
    std::vector<std::string> asked;
    try {
      Plan(s, &asked);
      ADD_FAILURE() << "no error: " << message;
    } catch (const kovra::Exception& e) {
      EXPECT_STREQ(e.what(), message);
    }
    EXPECT_TRUE(asked.empty()) << message;
  }
}

// The new row takes its path from the plan's folder and its encryption from the key, with
// attributes as chosen. The spatial index is on, the 3D cache off, there is no turn table, and
// every speed is 60.
TEST(ImportPlan, TheNewRowHoldsPathKeyAndAttributes) {
  TImportState s = Scanned();
  s.EncryptionKey = "4711";
  Choose(s, flAttribute, 2);
  const NetworkRow row = ImportedNetworkRow(*Plan(s));
  EXPECT_EQ(row.Path, "/out/");
  EXPECT_EQ(row.Encryption, 4711);
  EXPECT_TRUE(row.Attributes);
  EXPECT_TRUE(row.SpatialIndex);
  EXPECT_FALSE(row.Coord3cache);
  EXPECT_EQ(row.ExternalID + row.Limit1 + row.Limit2 + row.Limit3 + row.Roadname, 0);
  EXPECT_TRUE(row.Turn.empty());
  for (double v : row.Speed) EXPECT_EQ(v, 60);
}

// Entry 0 is auto-detect and has no number; entries 1 to 39 rise strictly by number.
TEST(CodePageList, FortyEntriesWithNumberDashAndDescription) {
  ASSERT_EQ(cCodePageEntries.size(), 40u);
  EXPECT_EQ(CodePageEntryText(0), "Auto-detect codepage");
  EXPECT_EQ(CodePageEntryText(26), "1252 \u2014 West European Latin");
  EXPECT_EQ(CodePageEntryText(1), "437 \u2014 The original IBM PC code page");
  EXPECT_EQ(CodePageEntryText(39), "65001 \u2014 UTF-8 Unicode");
  for (int i = 2; i < 40; ++i) EXPECT_LT(cCodePageEntries[i - 1].Number, cCodePageEntries[i].Number) << i;
  // The text starts with the number the attribute import gets.
  for (int i = 1; i < 40; ++i) {
    // The text is cut at its first space, so the prefix before the dash must equal the number
    // written in decimal.
    const uint16_t cp = cCodePageEntries[i].Number;
    const std::string text = CodePageEntryText(i);
    EXPECT_EQ(text.substr(0, text.find(' ')), std::to_string(cp));
  }
}
