// External-id index pairs from table columns and read events: every id found
// again through the network's reader, the pair checked byte for byte by a
// python3 oracle, repeated ids, widths, and failures and cancels that must
// leave the previous pair alone.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "import/kovra_importattributes.h"
#include "import/support/folder_state.h"
#include "import/support/import_fixtures.h"
#include "network/kovra_externid.h"
#include "network/support/network_writer.h"
#include "support/gdal_readback.h"
#include "support/test_files.h"
#include "support/test_raises.h"

using namespace kovra;
using namespace kovra::testsupport;
namespace fs = std::filesystem;

namespace {

// Lays feature i out as a vertical line at x = 100·i, for example i = 2 runs from (200,0) to
// (200,50), so no two features share a point and feature i carries Properties[i].
std::vector<TJsonFeature> IdRoads(const std::vector<std::string>& Properties) {
  std::vector<TJsonFeature> f;
  for (size_t i = 0; i < Properties.size(); ++i)
    f.push_back({JsonLine({{100.0 * double(i), 0}, {100.0 * double(i), 50}}), Properties[i]});
  return f;
}

// Network rebuilds the output folder before each case. Oracle and ExpectFound then check the
// written pair from two sides, the byte layout and the network's reader. Texts and Numbers turn a
// list into a read-event handler.
class ExternalIDImport : public TImportTest {
protected:
  // The output folder is removed and recreated first, so files left by one case never carry into
  // the next; link i runs from (10·i,0) to (10·i,5).
  void Network(int32_t Links) {
    fs::remove_all(fOut);
    fs::create_directories(fOut);
    TTestNetworkWriter w;
    for (int32_t i = 0; i < Links; ++i) w.AddLink({{10.0 * i, 0}, {10.0 * i, 5}});
    w.Write(fOut + "/");
  }
  std::string Out(const std::string& Name) const { return fOut + "/" + Name; }
  // Each line gets a trailing newline, and the returned path can go straight to Add.
  std::string Csv(const std::string& Name, const std::vector<std::string>& Lines) {
    std::string s;
    for (const auto& l : Lines) s += l + "\n";
    WriteBytes(In(Name), s);
    return In(Name);
  }
  // The oracle's verdict on the pair in the output folder, Keys the expected
  // key of every link.
  std::string Oracle(const std::vector<std::string>& Keys) {
    // The expected keys go to keys.txt one per line, in link order, and the script gets the output
    // folder and that list as its two arguments.
    std::string list;
    for (const auto& k : Keys) list += k + "\n";
    WriteBytes(In("keys.txt"), list);
    std::string out;
    RunCommand("/usr/bin/python3 '" KOVRA_TEST_SCRIPTS_DIR "/externid_oracle.py' '" + fOut + "' '" + In("keys.txt") + "'",
               &out);
    // Only the first line of the script's output is kept, so a verdict of "ok" compares exactly;
    // with no newline, find gives npos and the whole output is returned.
    return out.substr(0, out.find('\n'));
  }
  // Every key found at its link and every link giving its key, through the
  // network's reader.
  void ExpectFound(const std::vector<std::string>& Keys) {
    // Reading through TExternalID instead of raw bytes also covers how the network's reader
    // interprets the pair.
    TExternalID x;
    x.SetDirectory(fOut);
    x.Open(false, true);
    // The assertion ends the helper on a count mismatch, so the loop never indexes past Keys; keys
    // are 0-based and links 1-based, so Keys[k-1] belongs to link k.
    ASSERT_EQ(x.MaxIndex(), int32_t(Keys.size()));
    for (int32_t k = 1; k <= int32_t(Keys.size()); ++k) {
      int32_t link = 0;
      // link is reset to 0 for each key, so a failed lookup compares 0 rather than the previous
      // link's number.
      EXPECT_TRUE(x.FindIndex(ToUtf16(Keys[size_t(k - 1)]), link)) << Keys[size_t(k - 1)];
      EXPECT_EQ(link, k) << Keys[size_t(k - 1)];
      EXPECT_EQ(FromUtf16(x.FindExternalid(k)), Keys[size_t(k - 1)]);
    }
    x.Close();
  }
  // The handler gets a 1-based link and returns Ids[link-1], and it sets last on the final id, for
  // example at link 3 of 3. Ids is captured by value, so the handler stays usable after the
  // caller's list is gone.
  std::function<void(TObject*, int32_t, std::string&, bool&)> Texts(std::vector<std::string> Ids) {
    return [Ids](TObject*, int32_t link, std::string& id, bool& last) {
      id = Ids[size_t(link - 1)];
      last = size_t(link) == Ids.size();
    };
  }
  // Works the same way as Texts, for integer ids.
  std::function<void(TObject*, int32_t, int64_t&, bool&)> Numbers(std::vector<int64_t> Ids) {
    return [Ids](TObject*, int32_t link, int64_t& id, bool& last) {
      id = Ids[size_t(link - 1)];
      last = size_t(link) == Ids.size();
    };
  }
};

// ---------------------------------------------------------------------------
// Round trips

TEST_F(ExternalIDImport, EveryKindRoundTrips) {
  // big.shp holds an id of 2^40, a negative one and 261. text.shp is written with RESIZE, so the
  // DBF field is as wide as its longest value, and in UTF-8 to carry the non-ASCII key.
  Shapefile("big.shp", IdRoads({R"("ID":1099511627776)", R"("ID":-5)", R"("ID":261)"}));
  Shapefile("text.shp", IdRoads({R"("CODE":"ABCDEFGHIJ")", R"("CODE":"  a b ")", R"("CODE":"A")", R"("CODE":"Ä")"}),
            "-lco RESIZE=YES -lco ENCODING=UTF-8");
  // Each case gives the link count, the import to run, the expected key of every link, the 16-bit
  // little-endian value at the start of index1.bin and that file's total size.
  struct Case {
    std::string name;
    int32_t links;
    std::function<void(TImportAttributes&)> run;
    std::vector<std::string> keys;
    int32_t header;
    int64_t index1Size;
  };
  // The sizes follow 4 + entry size × links: 4 bytes per entry for int32, 8 for int64, and twice
  // the header width for text. For example, width 10 over 4 links gives 4 + 20·4 = 84.
  const Case cases[] = {
      {"int32 csv, clamped", 5,
       [&](TImportAttributes& a) {
         // Column 1 is the second CSV column. 3000000000 and -3000000000 do not fit in 32 bits and
         // are expected as 2147483647 and -2147483647, so the low side stops at -2147483647.
         a.Add(Csv("i.csv", {"x,5", "x,3000000000", "x,-3000000000", "x,261", "x,-1"}));
         a.ExecuteExternalIDint(1, "", fkCSV, false);
       },
       {"5", "2147483647", "-2147483647", "261", "-1"}, 0, 4 + 4 * 5},
      {"int64 dbf", 3,
       [&](TImportAttributes& a) {
         a.Add(In("big.dbf"));
         // The field is found by the name "ID", and the true flag asks for 64-bit entries, which
         // shows as header -1 and 8 bytes per link.
         a.ExecuteExternalIDint(0, "ID", fkDBF, true);
       },
       {"1099511627776", "-5", "261"}, -1, 4 + 8 * 3},
      {"dbf text of width 10", 4,
       [&](TImportAttributes& a) {
         a.Add(In("text.dbf"));
         // Keys come back trimmed, so "  a b " becomes "a b", while the width stays the declared
         // 10.
         a.ExecuteExternalIDstring(0, "CODE", fkDBF);
       },
       {"ABCDEFGHIJ", "a b", "A", "Ä"}, 10, 4 + 20 * 4},
      {"csv text, longest 7 after trimming", 3,
       [&](TImportAttributes& a) {
         // The width comes from the values after trimming: "  abc  " becomes "abc", and "abcdefg"
         // sets the width to 7.
         a.Add(Csv("t.csv", {"1,\"  abc  \"", "2,abcdefg", "3,\" x   \""}));
         a.ExecuteExternalIDstring(1, "", fkCSV);
       },
       {"abc", "abcdefg", "x"}, 7, 4 + 14 * 3},
      {"csv text in code page 1251", 2,
       [&](TImportAttributes& a) {
         // The code page is set before Add. The expected width of 4 equals the byte count of the
         // longer line.
         a.SetCodepageCSV(1251);
         a.Add(Csv("c.csv", {"\xcc\xe8\xf0\xe0", "\xc0"}));
         a.ExecuteExternalIDstring(0, "", fkCSV);
       },
       {"Мира", "А"}, 4, 4 + 8 * 2},
      {"event text cut to the width", 3,
       [&](TImportAttributes& a) {
         // Trimming comes before the cut: " wxyz9" gives "wxyz", not " wxy", and "abcd1234" is cut
         // to "abcd".
         a.OnReadExternalIDString = Texts({"abcd1234", " wxyz9", "k"});
         a.ExecuteExternalIDStringEvent(4);
       },
       {"abcd", "wxyz", "k"}, 4, 4 + 8 * 3},
      {"event int64", 3,
       [&](TImportAttributes& a) {
         // Ids of ±2^40 and 0 are passed with the 64-bit flag set.
         a.OnReadExternalIDInt = Numbers({int64_t(1) << 40, -(int64_t(1) << 40), 0});
         a.ExecuteExternalIDintEvent(true);
       },
       {"1099511627776", "-1099511627776", "0"}, -1, 4 + 8 * 3},
  };
  // Every case rebuilds the network with its own link count.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Network(c.links);
    TImportAttributes a;
    a.SetDirectory(fOut);
    c.run(a);
    // Bytes 0 and 1 are read as a little-endian 16-bit value, so the -1 of the 64-bit cases
    // compares as 0xFFFF and the 0 of the int32 case as 0.
    EXPECT_EQ(int32_t(ReadBytes(Out("index1.bin"))[0] & 0xFF) | (int32_t(ReadBytes(Out("index1.bin"))[1] & 0xFF) << 8),
              c.header & 0xFFFF);
    EXPECT_EQ(int64_t(fs::file_size(Out("index1.bin"))), c.index1Size);
    EXPECT_EQ(Oracle(c.keys), "ok");
    ExpectFound(c.keys);
  }
}

// ---------------------------------------------------------------------------
// Uniqueness, buckets and widths

TEST_F(ExternalIDImport, RepeatedIdsBucketsAndWidths) {
  // Failing cases carry the expected message and no keys, and succeeding cases have an empty
  // error.
  struct Case {
    std::string name;
    std::function<void(TImportAttributes&)> run;
    std::string error;
    std::vector<std::string> keys;  // when it succeeds
  };
  const Case cases[] = {
      {"clamped on the same side",
       [&](TImportAttributes& a) {
         // Both 3000000000 and 4000000000 become 2147483647 in a 32-bit index, so links 1 and 2
         // collide even though the raw ids differ.
         a.OnReadExternalIDInt = Numbers({3000000000, 4000000000, 7});
         a.ExecuteExternalIDintEvent(false);
       },
       "External ID is not unique in a 32-bit index, which holds ids from -2147483647 to 2147483647 and stores "
       "every id beyond as the nearer of the two: links 1 and 2 both get 2147483647 (a 64-bit index keeps each id)",
       {}},
      {"5 and 261 share bucket 5, -1 is in bucket 255",
       [&](TImportAttributes& a) {
         // 261 − 256 = 5, so 261 and 5 land in the same bucket named by the case, and -1 is
         // expected alone in bucket 255.
         a.OnReadExternalIDInt = Numbers({261, -1, 5});
         a.ExecuteExternalIDintEvent(false);
       },
       "", {"261", "-1", "5"}},
      {"5 twice",
       [&](TImportAttributes& a) {
         a.OnReadExternalIDInt = Numbers({5, 6, 5});
         a.ExecuteExternalIDintEvent(false);
       },
       "External ID is not unique: 5 is the id of link 1 and of link 3", {}},
      {"A and a",
       [&](TImportAttributes& a) {
         // Ids that differ only in letter case count as distinct.
         a.Add(Csv("aa.csv", {"A", "a", "b"}));
         a.ExecuteExternalIDstring(0, "", fkCSV);
       },
       "", {"A", "a", "b"}},
      {"' A' and 'A' from text",
       [&](TImportAttributes& a) {
         // The quoted " A" is trimmed to "A", which repeats link 2's id.
         a.Add(Csv("sp.csv", {"\" A\"", "A", "b"}));
         a.ExecuteExternalIDstring(0, "", fkCSV);
       },
       "External ID is not unique: \"A\" is the id of link 1 and of link 2", {}},
      {"equal after the cut",
       [&](TImportAttributes& a) {
         // A width of 3 cuts both ids to "abc", and the message names that width.
         a.OnReadExternalIDString = Texts({"abcX", "abcY", "q"});
         a.ExecuteExternalIDStringEvent(3);
       },
       "External ID is not unique once cut to 3 characters: \"abc\" is the id of link 1 and of link 2", {}},
      {"width 0",
       [&](TImportAttributes& a) {
         // Every value is empty, so the longest width is 0, which falls outside 1..254 and is
         // refused.
         a.Add(Csv("empty.csv", {"1,", "2,", "3,"}));
         a.ExecuteExternalIDstring(1, "", fkCSV);
       },
       "External ID width 0 must be 1..254", {}},
      {"width 255",
       [&](TImportAttributes& a) {
         // 255 is the first width past the allowed range.
         a.OnReadExternalIDString = Texts({"a", "b", "c"});
         a.ExecuteExternalIDStringEvent(255);
       },
       "External ID width 255 must be 1..254", {}},
      {"three event calls",
       [&](TImportAttributes& a) {
         // A width of 1 is enough for single-letter ids.
         a.OnReadExternalIDString = Texts({"x", "y", "z"});
         a.ExecuteExternalIDStringEvent(1);
       },
       "", {"x", "y", "z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Network(3);
    // This snapshot lets a failed run be checked for leaving no files of its own.
    const TFolderState before = FolderState(fOut);
    TImportAttributes a;
    a.SetDirectory(fOut);
    EXPECT_EQ(MessageOf([&] { c.run(a); }), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(Oracle(c.keys), "ok");
      ExpectFound(c.keys);
      // index2.bin is 1028 + 12 bytes. The 1028 fits a 4-byte start plus 256 bucket offsets of 4
      // bytes, read below at 4 + 4·bucket, and the 12 is 3 links × 4.
      EXPECT_EQ(fs::file_size(Out("index2.bin")), 1028u + 12u);
    } else {
      EXPECT_TRUE(NoFileOfRunRemains(before, fOut));
    }
  }
  // Ids 261 and 5 both in bucket 5 (offsets of buckets 5 and 6 two entries apart).
  Network(3);
  // This pair is written again outside the loop so its bucket layout can be read directly.
  TImportAttributes a;
  a.SetDirectory(fOut);
  a.OnReadExternalIDInt = Numbers({261, -1, 5});
  a.ExecuteExternalIDintEvent(false);
  const std::string i2 = ReadBytes(Out("index2.bin"));
  int32_t b5 = 0, b6 = 0, first5 = 0, last = 0;
  // The offset of bucket b sits at byte 4 + 4·b, so these read the offsets of buckets 5 and 6.
  std::memcpy(&b5, i2.data() + 4 + 4 * 5, 4);
  std::memcpy(&b6, i2.data() + 4 + 4 * 6, 4);
  // first5 is the first entry of bucket 5, and last is the final 4 bytes of the file, the last
  // entry of the highest bucket in use.
  std::memcpy(&first5, i2.data() + b5, 4);
  std::memcpy(&last, i2.data() + i2.size() - 4, 4);
  // Bucket 5 spans two 4-byte entries, one for 261 and one for 5.
  EXPECT_EQ(b6 - b5, 8);
  // Entries hold link numbers: link 3 (id 5) comes before link 1 (id 261), so a bucket is ordered
  // by id.
  EXPECT_EQ(first5, 3);  // 5 before 261
  EXPECT_EQ(last, 2);    // -1, alone in the last bucket
}

// Tables read together, each by its own declarations: a later DBF text
// field wider than the first's keeps its ids whole (cut to the first's width,
// "B0000001-EAST" and "B0000001-WEST" were both "B0000001"), and the check
// that reads a column before anything is written tells ids beyond 32 bits
// and names a repeated id with its links.
TEST_F(ExternalIDImport, TablesOfOtherWidthsAndIdsBeyond32Bits) {
  // RESIZE makes each CODE field exactly as wide as its longest value, 8 in narrow.dbf and 13 in
  // wide.dbf, which the next asserts confirm.
  Shapefile("narrow.shp", IdRoads({R"("CODE":"A0000001","NUM":7000000001)", R"("CODE":"A0000002","NUM":12)"}),
            "-lco RESIZE=YES");
  Shapefile("wide.shp",
            IdRoads({R"("CODE":"B0000001-EAST","NUM":-6000000002)", R"("CODE":"B0000001-WEST","NUM":7000000002)"}),
            "-lco RESIZE=YES");
  Shapefile("again.shp", IdRoads({R"("CODE":"A0000001","NUM":7000000001)"}), "-lco RESIZE=YES");
  Shapefile("small.shp", IdRoads({R"("CODE":"x","NUM":2147483647)", R"("CODE":"y","NUM":-2147483647)"}),
            "-lco RESIZE=YES");
  // The widths as declared (byte 16 of the first field descriptor).
  ASSERT_EQ(ReadBytes(In("narrow.dbf"))[32 + 16], 8);
  ASSERT_EQ(ReadBytes(In("wide.dbf"))[32 + 16], 13);
  // narrow.dbf supplies links 1 and 2 and wide.dbf links 3 and 4, in the order the files are
  // added.
  const std::vector<std::string> both{In("narrow.dbf"), In("wide.dbf")};
  const std::vector<std::string> keys{"A0000001", "A0000002", "B0000001-EAST", "B0000001-WEST"};

  Network(4);
  TImportAttributes a;
  a.SetDirectory(fOut);
  a.AddFiles(both);
  // Index 0 is given with the name "CODE"; the tables are read as one, so their ids must be unique
  // across both.
  a.ExecuteExternalIDstring(0, "CODE", fkDBF);
  EXPECT_EQ(ReadBytes(Out("index1.bin"))[0], 13) << "the widest table's width";
  EXPECT_EQ(Oracle(keys), "ok");
  ExpectFound(keys);

  struct Case {
    std::vector<std::string> files;
    bool text;
    bool beyond;
    std::string error;
  };
  const std::string repeated = "External ID is not unique: ";
  // Fields are files, text mode, whether ids beyond 32 bits are expected, and the error. Only the
  // numeric read of both tables holds such ids (±6000000002 and 7000000001). small.dbf's
  // ±2147483647 still fit, and again.dbf's record is link 3 after narrow.dbf's two.
  const Case cases[] = {
      {both, true, false, ""},
      {both, false, true, ""},
      {{In("small.dbf")}, false, false, ""},
      {{In("narrow.dbf"), In("again.dbf")}, false, false, repeated + "7000000001 is the id of link 1 and of link 3"},
      {{In("narrow.dbf"), In("again.dbf")}, true, false, repeated + "\"A0000001\" is the id of link 1 and of link 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files.back() + (c.text ? " text" : " numbers"));
    const TFolderState before = FolderState(fOut);
    TImportAttributes check;  // no Directory: it writes nothing
    check.AddFiles(c.files);
    bool beyond = false;
    // beyond stays false when the check throws. A text check never reports ids beyond 32 bits
    // here.
    EXPECT_EQ(MessageOf([&] { beyond = check.CheckExternalID(0, c.text ? "CODE" : "NUM", fkDBF, c.text); }), c.error);
    EXPECT_EQ(beyond, c.beyond);
    EXPECT_TRUE(NoFileOfRunRemains(before, fOut));
  }

  // What the check asked for keeps every id, 7000000001 too.
  a.ExecuteExternalIDint(0, "NUM", fkDBF, true);
  // With the 64-bit flag, 7000000001 and 7000000002 stay distinct instead of both becoming
  // 2147483647.
  const std::vector<std::string> numbers{"7000000001", "12", "-6000000002", "7000000002"};
  EXPECT_EQ(Oracle(numbers), "ok");
  ExpectFound(numbers);
}

// By the comments, the size is count × 2·width + 4: 100000000 × 22 + 4 = 2,200,000,004. 1073741822
// × 2 + 4 = 2,147,483,648 is the first case true, one past INT32_MAX, while 2,147,483,646 stays
// false. A width of 0 is false.
TEST(ExternalIDLarge, OffsetWidthFollowsTheSizeOfTheIds) {
  EXPECT_TRUE(ExternalIDLargeOffsets(100000000, 11));   // 2,200,000,004 bytes
  EXPECT_FALSE(ExternalIDLargeOffsets(100000000, 10));  // 2,000,000,004 bytes
  EXPECT_FALSE(ExternalIDLargeOffsets(1073741821, 1));  // 2,147,483,646 bytes
  EXPECT_TRUE(ExternalIDLargeOffsets(1073741822, 1));
  EXPECT_FALSE(ExternalIDLargeOffsets(5, 0));
}

// ---------------------------------------------------------------------------
// Failures and cancels keep the previous pair

TEST_F(ExternalIDImport, FailuresAndCancelsKeepThePreviousPair) {
  // The network is built once, and every case below runs against it and against the pair written
  // in the next block.
  Network(3);
  Shapefile("nul.shp", IdRoads({R"("ID":1)", R"("ID":null)", R"("ID":3)"}));
  const std::string text = Csv("text.csv", {"1,a", "2,b", "3,c"});
  const std::string rep = Csv("rep.csv", {"1", "2", "1"}), bad = Csv("bad.csv", {"1", "zz", "3"}),
                    two = Csv("two.csv", {"1,a", "2,b"});
  {
    // This writes the previous pair, ids 10, 20 and 30, whose bytes every case must leave
    // unchanged.
    TImportAttributes a;
    a.SetDirectory(fOut);
    a.OnReadExternalIDInt = Numbers({10, 20, 30});
    a.ExecuteExternalIDintEvent(false);
  }
  struct Case {
    std::string name;
    std::function<void(TImportAttributes&)> run;
    std::string error;  // "" for a cancel
  };
  const Case cases[] = {
      {"repeated", [&](TImportAttributes& a) {
         // rep.csv repeats id 1 at links 1 and 3.
         a.Add(rep);
         a.ExecuteExternalIDint(0, "", fkCSV, false);
       }, "External ID is not unique: 1 is the id of link 1 and of link 3"},
      {"no integer", [&](TImportAttributes& a) {
         a.Add(bad);
         a.ExecuteExternalIDint(0, "", fkCSV, true);
       }, "'zz' is not a valid integer value (" + bad + " line 2, column 0)"},
      {"NULL integer", [&](TImportAttributes& a) {
         a.Add(In("nul.dbf"));
         // A NULL in the DBF counts as an empty id for record 2.
         a.ExecuteExternalIDint(0, "ID", fkDBF, false);
       }, "External ID of record 2 is empty"},
      {"record count", [&](TImportAttributes& a) {
         a.Add(two);
         // Two records against three links fail the count check.
         a.ExecuteExternalIDstring(1, "", fkCSV);
       }, "Number of records (2) differs from the number of links (3)"},
      {"bad field", [&](TImportAttributes& a) {
         a.Add(In("nul.dbf"));
         a.ExecuteExternalIDint(0, "NOPE", fkDBF, false);
       }, "Field NOPE not found"},
      {"cancel in the first text pass", [&](TImportAttributes& a) {
         a.Add(text);
         // Cancelling at the very first progress report.
         a.SetOnProgress([](TObject*, int32_t, bool& cancel) { cancel = true; });
         a.ExecuteExternalIDstring(1, "", fkCSV);
       }, ""},
      {"cancel in the second text pass", [&](TImportAttributes& a) {
         a.Add(text);
         // Cancel turns true once progress passes 50 and stays true.
         a.SetOnProgress([](TObject*, int32_t p, bool& cancel) { cancel = cancel || p > 50; });
         a.ExecuteExternalIDstring(1, "", fkCSV);
       }, ""},
      {"cancel while index2.bin is written", [&](TImportAttributes& a) {
         a.Add(text);
         bool zero = false;
         // The run is cancelled at the first report after a report of 0, a restart of progress
         // that the case name ties to writing index2.bin. zero is captured by value with mutable,
         // so the handler keeps its own flag.
         a.SetOnProgress([zero](TObject*, int32_t p, bool& cancel) mutable {
           if (p == 0) zero = true;
           else if (zero) cancel = true;
         });
         a.ExecuteExternalIDstring(1, "", fkCSV);
       }, ""},
  };
  // Both files are captured once, since no case may change a byte of them.
  const std::string old1 = ReadBytes(Out("index1.bin")), old2 = ReadBytes(Out("index2.bin"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TFolderState before = FolderState(fOut), inBefore = FolderState(fIn);
    TImportAttributes a;
    a.SetDirectory(fOut);
    EXPECT_EQ(MessageOf([&] { c.run(a); }), c.error);
    if (c.error.empty()) {
      // A cancel returns without a message, and Cancelled is what tells it apart from success.
      EXPECT_TRUE(a.Cancelled());
    }
    EXPECT_TRUE(NoFileOfRunRemains(before, fOut));
    // The input folder is checked too, so temporary files written next to the inputs count.
    EXPECT_TRUE(NoFileOfRunRemains(inBefore, fIn));
  }
  EXPECT_EQ(ReadBytes(Out("index1.bin")), old1);
  EXPECT_EQ(ReadBytes(Out("index2.bin")), old2);
}

}  // namespace
