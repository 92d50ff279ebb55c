// The network list without the window: IDs, copy, the edit buffer and its
// post, and the list's sections of the settings file (read back by python3's
// configparser where a file is written).
#include <limits>

#include "app/core/studio_networklist.h"
#include "app/core/studio_settings.h"
#include "app_fixture.h"
#include "support/test_files.h"
#include "support/test_raises.h"

using namespace studio;
using namespace studio::testsupport;
using kovra::testsupport::MessageOf;
using kovra::testsupport::ReadBytes;
using kovra::testsupport::WriteBytes;

namespace {

// The first string is the decimal separator: under cDot a speed of 10.25 is written 10.25. Under
// cComma it is written 10,25, and the text 50,5 reads as 50.5.
const NumberFormat cDot{".", ","};
const NumberFormat cComma{",", "."};

// The row starts from DefaultNetworkRow, so only the ID and the path differ from the defaults. The
// path is never empty because a post refuses an empty Path.
NetworkRow RowWithID(int32_t ID, const std::string& Path = "/n/") {
  NetworkRow r = DefaultNetworkRow();
  r.ID = ID;
  r.Path = Path;
  return r;
}

// The IDs come in the list's own order. The list keeps its rows sorted by ID, so this vector shows
// where each row landed.
std::vector<int32_t> IDs(const TNetworkList& List) {
  std::vector<int32_t> out;
  for (const NetworkRow& r : List.Rows()) out.push_back(r.ID);
  return out;
}

// Paths tell apart rows that share an ID, such as the two rows with ID 4 in the load case.
std::vector<std::string> Paths(const TNetworkList& List) {
  std::vector<std::string> out;
  for (const NetworkRow& r : List.Rows()) out.push_back(r.Path);
  return out;
}

// A row with no field at its default, so a field that is lost shows.
NetworkRow FullRow() {
  NetworkRow r;
  r.ID = 5;
  r.Attributes = true;
  r.Coord3cache = true;
  r.Encryption = 3000000000;  // past 32-bit integers, as keys may be
  r.ExternalID = 2;
  r.Limit1 = 1;
  r.Limit2 = 2;
  // Limit3 is 1 and not the default 0, so a field copied into the wrong member fails the
  // field-table check.
  r.Limit3 = 1;
  r.Path = "/data/roads/";
  r.Roadname = 17;
  r.SpatialIndex = true;
  // Each speed is distinct and has a fraction: Speed0 is 10.25 and Speed31 is 41.25. A swapped
  // index or a lost decimal separator therefore shows in the output.
  for (int c = 0; c < cSpeedCount; ++c) r.Speed[size_t(c)] = 10 + c + 0.25;
  r.Turn = "/data/roads/turns.txt";
  return r;
}

// Adds saving and loading of the list through the settings file to StudioTest. The TEST_F cases
// also use that fixture's SettingsFile, WriteSettings and DumpIni.
class NetworkListTest : public StudioTest {
protected:
  // The list's sections through the settings file, as the window saves them.
  void SaveList(const TNetworkList& List, const NumberFormat& Fmt = cDot) {
    // The data folder is created first, so the settings file has a directory to be written into.
    std::filesystem::create_directories(AppState().DataFolder);
    // The lambda writes the list's sections into the same ini the settings save opens. The network
    // sections therefore share the file with the window settings.
    SaveSettingsFile(SettingsFile(), TWindowSettings(), Fmt,
                     [&](kovra::TCustomIniFile& ini) { List.Save(ini, Fmt); });
  }
  // Each load starts from an empty list. LoadSettingsFile is expected to return false for every
  // file these cases write.
  TNetworkList LoadList(const NumberFormat& Fmt = cDot) {
    TNetworkList list;
    TWindowSettings s;
    EXPECT_FALSE(LoadSettingsFile(SettingsFile(), Fmt, s, [&](kovra::TCustomIniFile& ini) { list.Load(ini, Fmt); }));
    return list;
  }
  // configparser's reading of the network sections only.
  std::string DumpNetworks() {
    // The whole file is read by configparser, and only the lines of network sections are kept.
    const std::string all = DumpIni(SettingsFile());
    std::string out;
    bool inNetwork = false;
    size_t at = 0;
    while (at < all.size()) {
      const size_t end = all.find('\n', at);
      const std::string line = all.substr(at, end - at);
      at = end + 1;
      // A line starting with '[' is a section header. Its name is the text between the brackets,
      // so the first and last characters are dropped. The flag then holds for every key line until
      // the next header.
      if (!line.empty() && line[0] == '[') inNetwork = IsNetworkSection(line.substr(1, line.size() - 2));
      // Lines before the first header are left out because the flag starts false.
      if (inNetwork) out += line + "\n";
    }
    return out;
  }
};

}  // namespace

TEST(NetworkFields, TheTableInItsOrderWithCaseFreeNames) {
  const auto& fields = NetworkFields();
  // The count is 11 named fields, plus 32 speeds, plus Turn, which makes 44.
  ASSERT_EQ(fields.size(), 44u);
  std::vector<std::string> names;
  for (const TNetworkField& f : fields) names.push_back(f.Name);
  std::vector<std::string> expected = {"ID",     "Attributes", "Coord3cache", "Encryption", "ExternalID", "Limit1",
                                       "Limit2", "Limit3",     "Path",        "Roadname",   "SpatialIndex"};
  for (int c = 0; c < 32; ++c) expected.push_back("Speed" + std::to_string(c));
  expected.push_back("Turn");
  EXPECT_EQ(names, expected);
  // Field lookup ignores case, so speed7, Speed7 and SPEED31 all resolve.
  EXPECT_EQ(FindNetworkField("speed7"), FindNetworkField("Speed7"));
  EXPECT_EQ(FindNetworkField("SPEED31"), SpeedField(31));
  // There are only 32 speeds (Speed0 to Speed31), so Speed32 finds nothing and gives -1.
  EXPECT_EQ(FindNetworkField("Speed32"), -1);
  // Every field reaches its own member: set each in turn on a default row and
  // only that field differs.
  const NetworkRow full = FullRow();
  // Each field is copied alone from FullRow into a default row. Every other field must then still
  // differ from FullRow, unless FullRow holds that field's default there.
  for (const TNetworkField& f : fields) {
    NetworkRow r;
    f.Set(r, f.Get(full));
    for (const TNetworkField& g : fields)
      EXPECT_EQ(g.Get(r) == g.Get(full), &g == &f || g.Get(NetworkRow()) == g.Get(full)) << f.Name << " / " << g.Name;
  }
}

TEST(NetworkListIDs, HighestIDAddAndTheAddDefaults) {
  TNetworkList list;
  // An empty list has highest ID 0 and no current row, shown as index -1.
  EXPECT_EQ(list.HighestID(), 0);
  EXPECT_EQ(list.CurrentIndex(), -1);
  // On an empty list Add takes 0 + 1, so the first ID is 1.
  list.Add("/first/", cDot);
  EXPECT_EQ(IDs(list), std::vector<int32_t>{1}) << "empty list: 1";

  list.Clear();
  // The rows are inserted out of order, 7 then 3, and the list sorts them as 3, 7.
  list.Insert(RowWithID(7));
  list.Insert(RowWithID(3));
  EXPECT_EQ(list.HighestID(), 7);
  // Add takes HighestID + 1 = 8, puts the row at its sorted index and makes it current.
  const int32_t at = list.Add("/added/", cDot);
  EXPECT_EQ(IDs(list), (std::vector<int32_t>{3, 7, 8}));
  EXPECT_EQ(list.CurrentIndex(), at);
  NetworkRow expected;
  expected.ID = 8;
  expected.Attributes = true;
  expected.SpatialIndex = true;
  // A new row from Add has every speed at 60, attributes and spatial index on, and all other
  // fields empty or 0.
  expected.Speed.fill(60);
  expected.Path = "/added/";
  EXPECT_EQ(*list.Current(), expected) << "attributes and spatial index on, speeds 60, the rest 0 or empty";

  // Deleting the last row moves the current row back to the new last one, at index 1.
  list.DeleteCurrent();
  EXPECT_EQ(IDs(list), (std::vector<int32_t>{3, 7}));
  EXPECT_EQ(list.CurrentIndex(), 1) << "the new last row after deleting the last";
  // IDs are not reserved: with 8 gone the highest is 7 again, so Add hands out 8 once more.
  list.Add("/again/", cDot);
  EXPECT_EQ(IDs(list), (std::vector<int32_t>{3, 7, 8})) << "8 again";

  // Only negative IDs: the highest is negative, not 0.
  list.Clear();
  // With only negative IDs, HighestID reports the largest of them, -5, and not 0.
  list.Insert(RowWithID(-5));
  EXPECT_EQ(list.HighestID(), -5);
}

TEST(NetworkListIDs, CopyKeepsEveryFieldButTheID) {
  TNetworkList list;
  list.Insert(RowWithID(9, "/other/"));
  const NetworkRow source = FullRow();
  // FullRow has ID 5, so it sorts before ID 9 and sits at index 0.
  list.Insert(source);
  list.SetCurrent(0, cDot);
  ASSERT_EQ(list.Current()->ID, 5);
  // The copy takes HighestID + 1 = 10. It sorts last, at index 2, and becomes current.
  const int32_t at = list.Copy(cDot);
  EXPECT_EQ(IDs(list), (std::vector<int32_t>{5, 9, 10}));
  EXPECT_EQ(at, 2);
  EXPECT_EQ(list.CurrentIndex(), 2);
  const NetworkRow& copy = list.Row(at);
  // Every field except ID must match the source, checked through the field table.
  for (const TNetworkField& f : NetworkFields()) {
    if (f.Name == "ID")
      EXPECT_EQ(copy.ID, 10);
    else
      EXPECT_TRUE(f.Get(copy) == f.Get(source)) << f.Name;
  }
  EXPECT_EQ(list.Row(0), source) << "the source is unchanged";
}

// What cannot run changes nothing.
TEST(NetworkListIDs, EmptyListAndTheLastFreeID) {
  struct Case {
    std::string name;
    std::vector<int32_t> ids;
    std::function<void(TNetworkList&)> op;
    std::string message;
  };
  // When a row already holds the largest int32_t, HighestID + 1 cannot be formed. Add, Copy and
  // Append then raise "No free network ID".
  const int32_t max = std::numeric_limits<int32_t>::max();
  // An empty message means the call raises no EDatabaseError. Delete on an empty list does
  // nothing, while Copy reports that no network is selected.
  const std::vector<Case> cases = {
      {"Copy on an empty list", {}, [](TNetworkList& l) { l.Copy(cDot); }, "No network selected"},
      {"Delete on an empty list", {}, [](TNetworkList& l) { l.DeleteCurrent(); }, ""},
      {"Add after the largest ID", {1, max}, [](TNetworkList& l) { l.Add("/n/", cDot); }, "No free network ID"},
      {"Copy after the largest ID", {1, max}, [](TNetworkList& l) { l.Copy(cDot); }, "No free network ID"},
      {"Append after the largest ID", {max}, [](TNetworkList& l) { l.Append(DefaultNetworkRow(), cDot); },
       "No free network ID"},
      {"Add below the largest ID", {max - 1}, [](TNetworkList& l) { l.Add("/n/", cDot); }, ""},
  };
  for (const Case& c : cases) {
    TNetworkList list;
    // Insert puts the IDs in place directly, including max. This is how the full-ID cases are set
    // up.
    for (int32_t id : c.ids) list.Insert(RowWithID(id));
    const auto before = list.Rows();
    EXPECT_EQ(MessageOf<EDatabaseError>([&] { c.op(list); }), c.message) << c.name;
    // A call that raises must leave every row exactly as before.
    if (!c.message.empty()) EXPECT_EQ(list.Rows(), before) << c.name;
  }
}

// Texts convert at post, all or none; a text that does not convert keeps the
// row in edit with its texts.
// A finished import's row: rows of its folder, however the path is
// written, take its options and keep their IDs and speeds; another folder
// gets a new row.
TEST(NetworkListIDs, AnImportedRowUpdatesTheRowsOfItsFolder) {
  TNetworkList list;
  list.Add("/a/", cDot);
  list.Add("/data/f/", cDot);
  list.Add("/b/", cDot);
  // This path has a "./" and no trailing slash, yet it names the same folder as "/data/f/". Both
  // row 1 and row 3 are matched by the import.
  list.Add("/data/./f", cDot);  // the same folder, written otherwise
  // Rows 1 and 3 get a road-name value and their own Speed0 of 26 or 28. The import must then
  // clear the first and keep the second.
  for (int32_t i : {1, 3}) {
    list.SetCurrent(i, cDot);
    list.SetFieldValue(FindNetworkField("Roadname"), int32_t(2));
    list.SetFieldValue(SpeedField(0), 25.0 + i);
    list.post(cDot);
  }
  // The current row is moved to 0 first, so the import can be seen moving it to the first matching
  // row, index 1.
  list.SetCurrent(0, cDot);
  NetworkRow imported = DefaultNetworkRow();
  imported.Path = "/data/f/";
  imported.Encryption = 9;
  // PutImported returns the index of the first row whose folder matches. Here that is 1, with no
  // row added.
  EXPECT_EQ(list.PutImported(imported, cDot), 1);
  ASSERT_EQ(list.Count(), 4) << "no row added";
  EXPECT_EQ(list.CurrentIndex(), 1);
  for (int32_t i : {1, 3}) {
    const NetworkRow& r = list.Row(i);
    // The rows keep their IDs from Add: index 1 has ID 2 and index 3 has ID 4.
    EXPECT_EQ(r.ID, i + 1);
    EXPECT_EQ(r.Roadname, 0) << "the road-name file of the old network is gone";
    EXPECT_EQ(r.Encryption, 9);
    // Both matching rows take the import's path as written, "/data/f/", including the one written
    // otherwise.
    EXPECT_EQ(r.Path, "/data/f/");
    EXPECT_EQ(r.Speed[0], 25.0 + i) << "speeds are the user's";
  }
  EXPECT_EQ(list.Row(0).Path, "/a/");

  imported.Path = "/data/g/";
  // A folder that matches no row gets a new row. It takes ID 5 (highest 4 + 1) at index 4 and
  // becomes current.
  EXPECT_EQ(list.PutImported(imported, cDot), 4);
  EXPECT_EQ(list.Count(), 5);
  EXPECT_EQ(list.Current()->ID, 5);
}

// A network imported again: each option of its row that opens a file stays
// when that file was there before and is there again; otherwise the new
// import's value. Options that open no file stay; the key is the new one.
TEST(NetworkListIDs, AReimportKeepsTheOptionsWhoseFilesStay) {
  NetworkRow old = DefaultNetworkRow();
  old.ID = 5;
  old.Path = "/data/f/";
  old.Attributes = false;  // the user's choice: an import gives true
  old.Coord3cache = true;
  old.SpatialIndex = false;
  old.Encryption = 5;
  old.ExternalID = 2;
  old.Limit1 = 1;
  old.Limit2 = 2;
  old.Roadname = 2;
  old.Turn = "/data/turns.txt";
  // These are the network file names of the folder, given as they were before the import and after
  // it.
  const TNetworkFileNames all = {"attribute.bin", "index1.bin", "index2.bin", "limit1.bin",
                                 "limit2.bin",    "roadname01.bin", "roadname02.bin", "roadnumber02.bin"};
  // Returns the full set minus the given names. This describes a folder that lacks those files.
  auto without = [&](std::initializer_list<const char*> Names) {
    TNetworkFileNames out = all;
    for (const char* n : Names) out.erase(n);
    return out;
  };
  struct Case {
    std::string name;
    TNetworkFileNames before, after;
    bool importedAttributes;  // the new import wrote attribute.bin
    bool attributes;
    int32_t externalID, limit1, limit2, roadname;
  };
  // The last case is traced here. index1.bin was missing before, so ExternalID takes the import's
  // 0. limit2.bin is gone after, so Limit2 drops to 0. Limit1 stays 1 and Roadname stays 2.
  const Case cases[] = {
      {"the same fields", all, all, true, false, 2, 1, 2, 2},
      {"no fields now", all, {}, false, false, 0, 0, 0, 0},
      {"no attribute file before: the import's", without({"attribute.bin"}), all, true, true, 2, 1, 2, 2},
      {"road names 1 only now", all, without({"roadname02.bin", "roadnumber02.bin"}), true, false, 2, 1, 2, 0},
      {"limit 2 gone, external ids new", without({"index1.bin"}), without({"limit2.bin"}), true, false, 0, 1, 0, 2},
  };
  for (const Case& c : cases) {
    TNetworkList list;
    // Add gives "/other/" ID 1 at index 0. The old row, ID 5, then sorts to index 1, which
    // PutImported returns.
    list.Add("/other/", cDot);
    list.Insert(old);
    NetworkRow imported = DefaultNetworkRow();
    imported.Path = "/data/./f";
    imported.Encryption = 9;
    imported.Attributes = c.importedAttributes;
    EXPECT_EQ(list.PutImported(imported, cDot, c.before, c.after), 1) << c.name;
    ASSERT_EQ(list.Count(), 2) << c.name;
    NetworkRow want = old;
    // The path becomes the import's text, "/data/./f". Coord3cache, SpatialIndex, Limit3 and Turn
    // keep the old row's values in every case.
    want.Path = imported.Path;
    want.Encryption = 9;
    want.Attributes = c.attributes;
    want.ExternalID = c.externalID;
    want.Limit1 = c.limit1;
    want.Limit2 = c.limit2;
    want.Roadname = c.roadname;
    EXPECT_EQ(list.Row(1), want) << c.name;
  }
}

// The network files of a folder by name, others left out; none for a
// folder that does not exist.
TEST(NetworkListIDs, NetworkFilesInAFolder) {
  kovra::testsupport::TTempDir temp;
  // Only the names of network files count. notes.txt and Links.mif are written too, to show they
  // are left out.
  for (const char* f : {"attribute.bin", "limit3.bin", "roadname07.bin", "notes.txt", "Links.mif"})
    kovra::testsupport::WriteBytes(temp.File(f), "x");
  EXPECT_EQ(NetworkFilesIn(temp.Path.string()), (TNetworkFileNames{"attribute.bin", "limit3.bin", "roadname07.bin"}));
  // A folder that does not exist gives an empty set and raises nothing.
  EXPECT_EQ(NetworkFilesIn(temp.File("none")), TNetworkFileNames{});
}

TEST(NetworkListPost, TextsConvertOrTheRowStaysInEdit) {
  struct Case {
    std::string field;
    std::string text;
    NumberFormat fmt;
    std::string message;  // empty: posts
    TFieldValue value;    // after a post
  };
  // Under cComma both "50,5" and "50.5" read as 50.5. Under cDot, "50,5" is refused.
  const std::vector<Case> cases = {
      {"Speed3", "", cDot, "Field 'Speed3' must have a value", {}},
      {"Speed3", "45", cDot, "", 45.0},
      {"Speed0", "50,5", cComma, "", 50.5},
      {"Speed0", "50.5", cComma, "", 50.5},
      {"Speed0", "50,5", cDot, "'50,5' is not a valid floating point value for field 'Speed0'", {}},
      {"Speed0", "1e400", cDot, "'1e400' is not a valid floating point value for field 'Speed0'", {}},
      {"Speed0", "-", cDot, "'-' is not a valid floating point value for field 'Speed0'", {}},
      // Speeds within 0 to 300 km/h.
      {"Speed0", "-10", cDot, "'-10' is out of range for field 'Speed0' (0 to 300 km/h)", {}},
      {"Speed5", "99999", cDot, "'99999' is out of range for field 'Speed5' (0 to 300 km/h)", {}},
      {"Speed5", "300,5", cComma, "'300,5' is out of range for field 'Speed5' (0 to 300 km/h)", {}},
      {"Speed5", "300", cDot, "", 300.0},
      {"Speed5", "0", cDot, "", 0.0},
      {"Encryption", "abc", cDot, "'abc' is not a valid integer value for field 'Encryption'", {}},
      {"Encryption", "-", cDot, "'-' is not a valid integer value for field 'Encryption'", {}},
      {"Encryption", "", cDot, "Field 'Encryption' must have a value", {}},
      // Every key the library takes, and none else.
      {"Encryption", "2147483648", cDot, "", int64_t(2147483648)},
      {"Encryption", "4294967295", cDot, "", int64_t(4294967295)},
      {"Encryption", "4294967296", cDot,
       "'4294967296' is out of range for field 'Encryption' (0 for none, or 1 to 4294967295)", {}},
      {"Encryption", "-1", cDot, "'-1' is out of range for field 'Encryption' (0 for none, or 1 to 4294967295)", {}},
      {"Encryption", "99999999999999999999", cDot,
       "'99999999999999999999' is not a valid integer value for field 'Encryption'", {}},
      {"Roadname", "", cDot, "", int32_t(0)},
      {"Roadname", "12", cDot, "", int32_t(12)},
      {"Path", "", cDot, "Field 'Path' must have a value", {}},
      {"Turn", "", cDot, "", std::string()},
      {"turn", "/t/turns.txt", cDot, "", std::string("/t/turns.txt")},
  };
  for (const Case& c : cases) {
    const std::string name = c.field + " '" + c.text + "'";
    TNetworkList list;
    // There are two rows, so SetCurrent(1) can be tried as a post point. The edits are expected to
    // land on index 0.
    list.Insert(FullRow());
    list.Insert(RowWithID(9));
    const auto before = list.Rows();
    const int32_t field = FindNetworkField(c.field);
    ASSERT_GE(field, 0) << name;
    // A valid change beside it: it must not land alone.
    list.SetFieldValue(FindNetworkField("Limit2"), int32_t(0));
    list.SetFieldText(field, c.text);
    EXPECT_TRUE(list.Editing()) << name;
    // Field edits stay in the edit buffer, and the rows change only at post.
    EXPECT_EQ(list.Rows(), before) << name << ": nothing changes before post";
    const std::string message = MessageOf<EDatabaseError>([&] { list.post(c.fmt); });
    EXPECT_EQ(message, c.message) << name;
    if (!c.message.empty()) {
      EXPECT_TRUE(list.Editing()) << name;
      // A refused post keeps the row in edit with the typed text, so it can be corrected.
      EXPECT_EQ(list.EditText(field), c.text) << name;
      EXPECT_EQ(list.Rows(), before) << name;
      // The same failure at every post point: a change of row, Add, Copy.
      EXPECT_EQ(MessageOf<EDatabaseError>([&] { list.SetCurrent(1, c.fmt); }), c.message) << name;
      EXPECT_EQ(MessageOf<EDatabaseError>([&] { list.Add("/n/", c.fmt); }), c.message) << name;
      EXPECT_EQ(MessageOf<EDatabaseError>([&] { list.Copy(c.fmt); }), c.message) << name;
      EXPECT_EQ(list.CurrentIndex(), 0) << name;
      EXPECT_EQ(list.Rows(), before) << name;
    } else {
      EXPECT_FALSE(list.Editing()) << name;
      const NetworkRow& row = *list.Current();
      // The value is compared as a TFieldValue, so its type must match too: double for speeds,
      // int64_t for Encryption, int32_t for Roadname, and string for Turn.
      EXPECT_TRUE(NetworkFields()[size_t(field)].Get(row) == c.value) << name;
      EXPECT_EQ(row.Limit2, 0) << name;
    }
  }
}

TEST(NetworkListPost, AnEditedIDMovesTheRowAndDeleteDropsTheEdit) {
  TNetworkList list;
  for (int32_t id : {2, 4, 6}) list.Insert(RowWithID(id, "/n" + std::to_string(id) + "/"));
  // The current row is the one with ID 2. Its ID is edited to 5 and posted.
  list.SetFieldText(FindNetworkField("ID"), "5");
  list.post(cDot);
  // The post sorts the list again: 2 becomes 5 and moves between 4 and 6.
  EXPECT_EQ(IDs(list), (std::vector<int32_t>{4, 5, 6}));
  EXPECT_EQ(list.Current()->Path, "/n2/") << "the current row follows its row";

  // An empty Speed0 would be refused at post. Deleting the row drops the edit without posting it,
  // so no error is raised.
  list.SetFieldText(FindNetworkField("Speed0"), "");
  list.DeleteCurrent();
  EXPECT_FALSE(list.Editing()) << "the pending edit went with its row";
  EXPECT_EQ(IDs(list), (std::vector<int32_t>{4, 6}));
  // The row after the deleted one, ID 6, is now at index 1 and becomes current.
  EXPECT_EQ(list.Current()->ID, 6) << "the next row becomes current";
  // Changing rows posts nothing, because the pending edit is gone.
  EXPECT_NO_THROW(list.SetCurrent(0, cDot));
}

// Section J is the J-th row by ID; IDs stay; the keys in their order.
TEST_F(NetworkListTest, SaveRenumbersSectionsAndKeepsIDs) {
  TNetworkList list;
  for (int32_t id : {3, 7, 12}) list.Insert(RowWithID(id, "/n" + std::to_string(id) + "/"));
  list.SetCurrent(0, cDot);
  // ID 3 is deleted before saving, so the saved sections start from ID 7.
  list.DeleteCurrent();
  SaveList(list);
  const std::string dump = DumpNetworks();
  // Sections are numbered by position, not by ID: Network_1 holds ID 7 and Network_2 holds ID 12.
  EXPECT_NE(dump.find("[Network_1]\nID=7\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("[Network_2]\nID=12\n"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("[Network_3]"), std::string::npos) << dump;
}

// The bytes of one row: key order, Booleans "1"/"0", decimal integers, speeds
// in the regional format.
TEST_F(NetworkListTest, OneRowGoldenFile) {
  TNetworkList list;
  NetworkRow row = FullRow();
  // Coord3cache is set to false, so a Boolean written as "0" appears beside the "1"s.
  row.Coord3cache = false;
  // 1234567.5 is written "1234567,5": cComma's ',' is the decimal mark, and no character is
  // written among the digits.
  row.Speed[1] = 1234567.5;
  list.Insert(row);
  const std::string file = (dir / "golden.ini").string();
  // The file is written straight from the ini class with CRLF line ends. The expected bytes are
  // therefore compared exactly.
  kovra::TMemIniFile ini(file);
  list.Save(ini, cComma);
  ini.UpdateFile();
  std::string expected =
      "[Network_1]\r\nID=5\r\nAttributes=1\r\nCoord3cache=0\r\nEncryption=3000000000\r\nExternalID=2\r\n"
      "Limit1=1\r\nLimit2=2\r\nLimit3=1\r\nPath=/data/roads/\r\nRoadname=17\r\nSpatialIndex=1\r\n"
      "Speed0=10,25\r\nSpeed1=1234567,5\r\n";
  // Speeds 2 to 31 follow FullRow's pattern 10 + c plus ",25", for example Speed2=12,25.
  for (int c = 2; c < 32; ++c) expected += "Speed" + std::to_string(c) + "=" + std::to_string(10 + c) + ",25\r\n";
  expected += "Turn=/data/roads/turns.txt\r\n";
  EXPECT_EQ(ReadBytes(file), expected);
}

// Stored sections as they come: missing and odd keys take the defaults,
// rows sort by ID with equal IDs in file order, nothing is dropped.
TEST_F(NetworkListTest, LoadTakesEveryNetworkSection) {
  // Network_5 has no ID and loads as 0. Network_4 has no Path and loads as "". [Mine] and
  // [Network_abc] are not network sections.
  WriteSettings(
      "[Network_1]\r\nID=9\r\nPath=/nine/\r\nAttributes=1\r\nCoord3cache=0\r\nSpatialIndex=5\r\nSpeed0=50\r\n"
      "Speed11=70\r\nSpeed13=abc\r\nExternalID=7\r\nUnknown=dropped\r\n"
      "[Mine]\r\nkey=value\r\n"
      "[network_2]\r\nID=4\r\nPath=/four-a/\r\n"
      "[NETWORK_30]\r\nid=4\r\npath=/four-b/\r\nspeed3=12.5\r\n"
      "[Network_abc]\r\nID=1\r\nPath=/not-a-network/\r\n"
      "[Network_4]\r\nID=1\r\nEncryption=4294967295\r\n"
      "[Network_5]\r\nPath=/no-id/\r\nLimit1=x\r\n");
  TNetworkList list = LoadList();
  // Sorted by ID: 0, 1, 4, 4, 9. The two rows with ID 4 stay in file order, network_2 before
  // NETWORK_30.
  EXPECT_EQ(IDs(list), (std::vector<int32_t>{0, 1, 4, 4, 9}));
  EXPECT_EQ(Paths(list), (std::vector<std::string>{"/no-id/", "", "/four-a/", "/four-b/", "/nine/"}));
  EXPECT_EQ(list.CurrentIndex(), 0) << "the first row is current";
  const NetworkRow& nine = list.Row(4);
  EXPECT_TRUE(nine.Attributes);
  EXPECT_FALSE(nine.Coord3cache);
  EXPECT_TRUE(nine.SpatialIndex) << "Boolean 5 is true";
  EXPECT_EQ(nine.ExternalID, 7) << "a value outside the radio group stays";
  EXPECT_EQ(nine.Speed[0], 50);
  EXPECT_EQ(nine.Speed[11], 70);
  EXPECT_EQ(nine.Speed[12], 0) << "a missing speed is 0";
  // Speed13=abc does not convert, and neither does Limit1=x, so both load as 0.
  EXPECT_EQ(nine.Speed[13], 0) << "a speed that does not convert is 0";
  EXPECT_EQ(list.Row(3).Speed[3], 12.5) << "keys match without regard to case";
  EXPECT_EQ(list.Row(1).Encryption, 4294967295) << "a key past 32-bit integers";
  EXPECT_EQ(list.Row(0).Limit1, 0);
  EXPECT_FALSE(list.Row(0).Attributes) << "a missing Boolean is false";

  // The save renumbers the sections by position. The row with ID 1 is written as Network_2 and the
  // row with ID 9 as Network_5.
  SaveList(list);
  std::string speeds0;
  for (int c = 0; c < 32; ++c) speeds0 += "Speed" + std::to_string(c) + "=0\n";
  const std::string dump = DumpNetworks();
  EXPECT_NE(dump.find("[Network_2]\nID=1\nAttributes=0\nCoord3cache=0\nEncryption=4294967295\nExternalID=0\nLimit1=0\n"
                      "Limit2=0\nLimit3=0\nPath=\nRoadname=0\nSpatialIndex=0\n" + speeds0 + "Turn=\n"),
            std::string::npos)
      << "a row without Path is written back\n" << dump;
  EXPECT_NE(dump.find("[Network_5]\nID=9\nAttributes=1\nCoord3cache=0\nEncryption=0\nExternalID=7\n"),
            std::string::npos)
      << dump;
  // Keys that name no field, such as Unknown, are not written back.
  EXPECT_EQ(dump.find("Unknown"), std::string::npos) << "keys that are no field are dropped";
  EXPECT_EQ(dump.find("not-a-network"), std::string::npos) << "[Network_abc] is no network section\n" << dump;
  // Sections outside the list, [Mine] and [Network_abc], are still in the file after the list's
  // save.
  const std::string all = DumpIni(SettingsFile());
  EXPECT_NE(all.find("[Mine]\nkey=value\n"), std::string::npos);
  EXPECT_NE(all.find("[Network_abc]\nID=1\nPath=/not-a-network/\n"), std::string::npos) << all;
}

// Paths of any length and any character, through a save and a load.
TEST_F(NetworkListTest, PathsRoundTripUnchanged) {
  // The paths are one of 300 characters, one with non-ASCII bytes plus comma, equals and space,
  // one with double quotes, and one with '=' and ';'.
  const std::vector<std::string> paths = {
      "/" + std::string(300, 'p') + "/",
      "/data/\xD0\xB4\xD0\xBE\xD1\x80\xD0\xBE\xD0\xB3\xD0\xB8/\xF0\x9F\x9B\xA3 a,b=c/",
      "/data/\"quoted\" name/",
      "/data/key=value;comment/",
  };
  TNetworkList list;
  int32_t id = 1;
  for (const std::string& p : paths) {
    // The IDs run 1 to 4, so the loaded rows come back in the same order for the comparison.
    NetworkRow r = RowWithID(id++, p);
    r.Turn = p + "turns.txt";
    list.Insert(r);
  }
  SaveList(list);
  const TNetworkList back = LoadList();
  EXPECT_EQ(back.Rows(), list.Rows());
  const std::string dump = DumpNetworks();
  // Each path must appear whole in configparser's reading of the file.
  for (const std::string& p : paths) EXPECT_NE(dump.find("\nPath=" + p + "\n"), std::string::npos) << p;
}

TEST_F(NetworkListTest, RegionalSpeedsAndAThousandSections) {
  // A thousand sections in descending ID: loaded whole and in ID order.
  std::string file;
  // Section j holds ID 1001 - j, so Network_1 has ID 1000 and Network_1000 has ID 1.
  for (int j = 1; j <= 1000; ++j)
    file += "[Network_" + std::to_string(j) + "]\r\nID=" + std::to_string(1001 - j) + "\r\nPath=/n" +
            std::to_string(1001 - j) + "/\r\nSpeed0=50,5\r\n";
  WriteSettings(file);
  // The file is read with cComma, so "50,5" loads as 50.5.
  TNetworkList list = LoadList(cComma);
  ASSERT_EQ(list.Count(), 1000);
  for (int32_t i = 0; i < 1000; ++i) {
    // After sorting, row i has ID i + 1. This is the reverse of the file order.
    ASSERT_EQ(list.Row(i).ID, i + 1);
    ASSERT_EQ(list.Row(i).Path, "/n" + std::to_string(i + 1) + "/");
    ASSERT_EQ(list.Row(i).Speed[0], 50.5);
  }
  SaveList(list, cComma);
  const std::string dump = DumpNetworks();
  // After saving, the last section, Network_1000, holds the highest ID, 1000.
  EXPECT_NE(dump.find("[Network_1000]\nID=1000\n"), std::string::npos);
  EXPECT_NE(dump.find("\nSpeed0=50,5\n"), std::string::npos) << "speeds in the regional format";
  // Loading the saved file again gives exactly the same rows.
  EXPECT_EQ(LoadList(cComma).Rows(), list.Rows());
}
