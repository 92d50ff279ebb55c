// Matrix outputs of TCalc: the rows and their values on the hand-made
// network through a recording writer on the network's writer seam, the row
// sets of the three paths, the cells against Matrix2 and MatrixDyn2, the
// pooled rows against the single-thread ones, off-road legs, labels, the
// 2 GB stop, failures and cancel, the layers read back through GDAL, and
// the argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "giswriter/kovra_giswriter_dbf.h"
#include "giswriter/kovra_giswriter_text.h"
#include "giswriter/recording_writer.h"
#include "network/kovra_coord3file.h"
#include "network/kovra_network.h"
#include "routing/kovra_calc.h"
#include "routing/matrix_fixture.h"
#include "routing/support/determinism.h"
#include "routing/support/netgen.h"
#include "routing/support/netgen_test.h"
#include "support/failing_writer.h"
#include "support/filling_writer.h"
#include "support/gdal_readback.h"
#include "support/test_raises.h"

using namespace kovra;
using namespace kovra::testsupport;

namespace {

using TRows = std::vector<std::string>;

// Each record as the format writer gets it: "parts attrib", then " |" and
// the points of each part; the header as "fields object-type".
class TRecordsWriter : public TRecordingWriter {
public:
  TRecordsWriter(TRows* Records, std::string* Header) : fRecords(Records), fHeader(Header) {}
  void StartHeader(int32_t NumFields, TObjectTypes ObjectTypes) override {
    TRecordingWriter::StartHeader(NumFields, ObjectTypes);
    *fHeader = IntToStr(NumFields) + " " + IntToStr(int32_t(ObjectTypes));
  }

protected:
  void StartObject(int32_t NumParts, const std::string& Attrib) override {
    TRecordingWriter::StartObject(NumParts, Attrib);
    fRecords->push_back(IntToStr(NumParts) + " " + Attrib);
  }
  void WriteSection(int32_t Index, TFloatPointArrayEx& SegList) override {
    TRecordingWriter::WriteSection(Index, SegList);
    std::string& r = fRecords->back();
    r += " |";
    for (int32_t i = 0; i < SegList.Count; ++i) r += " " + PointText(SegList.Pnt[size_t(i)]);
  }

private:
  TRows* fRecords;
  std::string* fHeader;
};

TRows Sorted(TRows v) {
  std::sort(v.begin(), v.end());
  return v;
}

TBatchBytes InOrder(const TRows& rows) {
  TBatchBytes b;
  for (const std::string& r : rows) {
    b.insert(b.end(), r.begin(), r.end());
    b.push_back('\n');
  }
  return b;
}

// The number of a gfArray cell (gfFloat and gfInteger columns).
double CellNum(const TGISValue& v) {
  if (const double* d = std::get_if<double>(&v)) return *d;
  return double(std::get<int32_t>(v));
}

// --- The hand-made network -----------------------------------------------------

class MatrixOutTest : public MatrixFixture {
protected:
  void SetUp() override {
    MatrixFixture::SetUp();
    nw.CreateArrayCost(1);
    c = std::make_unique<TCalc>(nw, false);
  }
  void TearDown() override { nw.SetGISWriterFactory(nullptr); }
  // Rows and header through the recording writer.
  void Record() {
    rows.clear();
    header.clear();
    nw.SetGISWriterFactory([this](TGISFormat) { return std::make_unique<TRecordsWriter>(&rows, &header); });
  }
  std::unique_ptr<TCalc> c;
  TRows rows;
  std::string header;
};

// Which pairs each path writes: the symmetric path each pair of one list
// once, the pool every ordered pair, two list objects the diagonal too.
TEST_F(MatrixOutTest, RowSets) {
  const Nodes NL({A, D, E, P});
  const Nodes NL2({A, D, E, P});
  TLocationList LL, LL2;
  for (const int32_t l : {1, 3, 8, 4}) LL.Add2(l, 0.5), LL2.Add2(l, 0.5);
  auto pairs = [&] {
    TRows p;
    for (const std::string& r : rows) p.push_back(r.substr(2, r.find(',', r.find(',') + 1) - 2));
    return Sorted(p);
  };
  const TRows upper{"0,1", "0,2", "0,3", "1,2", "1,3", "2,3"};
  const TRows offDiagonal{"0,1", "0,2", "0,3", "1,0", "1,2", "1,3", "2,0", "2,1", "2,3", "3,0", "3,1", "3,2"};
  TRows all;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) all.push_back(IntToStr(i) + "," + IntToStr(j));
  struct Case {
    const char* name;
    int32_t threads;
    std::function<void()> run;
    TRows want;
  };
  const Case cases[] = {
      {"symmetric", 1, [&] { c->MatrixOut("x", gfMIF, NL, NL, 0, 0, 1, 0, 0, 0, true, false); }, upper},
      {"symmetric pooled", 4, [&] { c->MatrixOut("x", gfMIF, NL, NL, 0, 0, 1, 0, 0, 0, true, false); }, offDiagonal},
      {"one list", 1, [&] { c->MatrixOut("x", gfMIF, NL, NL, 0, 0, 1, 0, 0, 0, false, false); }, offDiagonal},
      {"two lists", 1, [&] { c->MatrixOut("x", gfMIF, NL, NL2, 0, 0, 1, 0, 0, 0, false, false); }, all},
      {"two lists pooled", 4, [&] { c->MatrixOut("x", gfMIF, NL, NL2, 0, 0, 1, 0, 0, 0, false, false); }, all},
      {"dyn symmetric", 1, [&] { c->MatrixDynOut("x", gfMIF, LL, LL, 0, 0, 1, 0, 0, 0, true, false, false); }, upper},
      {"dyn symmetric pooled", 4,
       [&] { c->MatrixDynOut("x", gfMIF, LL, LL, 0, 0, 1, 0, 0, 0, true, false, false); }, offDiagonal},
      {"dyn two lists", 1, [&] { c->MatrixDynOut("x", gfMIF, LL, LL2, 0, 0, 1, 0, 0, 0, false, false, false); }, all},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c->SetThreads(k.threads);
    Record();
    k.run();
    EXPECT_EQ(pairs(), k.want);
  }
  // The symmetric path writes its rows in list order, each from the earlier
  // to the later entry.
  c->SetThreads(1);
  Record();
  c->MatrixOut("x", gfMIF, NL, NL, 0, 0, 1, 0, 0, 0, true, false);
  EXPECT_EQ(rows, (TRows{"0 0,1,3", "0 0,2,4", "0 0,3,-1", "0 1,2,1", "0 1,3,-1", "0 2,3,-1"}));
}

// Values of [A, D, E] (E only reached over the one-way link D -> E) under
// the distance criterion, time and cost priced along the route.
TEST_F(MatrixOutTest, Values) {
  const Nodes NL({A, D, E});
  struct Case {
    const char* name;
    std::function<void()> set;
    bool dist, time, cost, direct;
    std::string header;
    TRows want;
  };
  const Case cases[] = {
      {"every value", [] {}, true, true, true, true, "6 3",
       {"0 0,1,3,3,3,3", "0 0,2,4,4,4,4", "0 1,0,3,3,3,3", "0 1,2,1,1,1,1", "0 2,0,-1,-1,-1,4", "0 2,1,-1,-1,-1,1"}},
      {"time as text", [&] { c->SetTimeFormatAsString(true); }, false, true, false, false, "4 3",
       {"0 0,1,3,\"3m 00s\"", "0 0,2,4,\"4m 00s\"", "0 1,0,3,\"3m 00s\"", "0 1,2,1,\"1m 00s\"", "0 2,0,-1,\"-1\"",
        "0 2,1,-1,\"-1\""}},
      // The duration text alone: the time is the tree's own under rcTime.
      {"text without time", [&] { c->SetTimeFormatAsString(true), c->SetFastest(false); }, false, false, false, false,
       "3 3", {"0 0,1,\"3m 00s\"", "0 0,2,\"4m 00s\"", "0 1,0,\"3m 00s\"", "0 1,2,\"1m 00s\"", "0 2,0,\"-1\"",
               "0 2,1,\"-1\""}},
      {"decimals", [&] { c->SetDecimalsDist(2), c->SetDecimalsTime(1); }, true, true, true, true, "6 3",
       {"0 0,1,3.00,3.0,3,3.00", "0 0,2,4.00,4.0,4,4.00", "0 1,0,3.00,3.0,3,3.00", "0 1,2,1.00,1.0,1,1.00",
        "0 2,0,-1.00,-1.0,-1,4.00", "0 2,1,-1.00,-1.0,-1,1.00"}},
      // Miles: reached distances converted, the -1 kept.
      {"miles", [&] { c->SetDistanceUnit(duMiles), c->SetDecimalsDist(3); }, true, false, false, true, "4 3",
       {"0 0,1,1.864,1.864", "0 0,2,2.485,2.485", "0 1,0,1.864,1.864", "0 1,2,0.621,0.621", "0 2,0,-1.000,2.485",
        "0 2,1,-1.000,0.621"}},
      // MaxCost leaves out the pairs above it and the unreached ones.
      {"MaxCost", [&] { c->SetMaxCost(3.5f); }, true, false, false, false, "3 3",
       {"0 0,1,3", "0 1,0,3", "0 1,2,1"}},
      {"MaxCost 10", [&] { c->SetMaxCost(10); }, true, false, false, false, "3 3",
       {"0 0,1,3", "0 0,2,4", "0 1,0,3", "0 1,2,1"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    c = std::make_unique<TCalc>(nw, false);
    k.set();
    Record();
    c->MatrixOut("x", gfMIF, NL, NL, nullptr, nullptr, k.dist, k.time, k.cost, k.direct, false, false);
    EXPECT_EQ(header, k.header);
    EXPECT_EQ(rows, k.want);
  }
}

// Geometry: the route line; none for a pair of cost 0 and none in gfCSV
// and gfDBF, whose layers have no object type.
TEST_F(MatrixOutTest, Geometry) {
  const Nodes NL({A, A, D});
  for (const bool turnmode : {false, true}) {
    SCOPED_TRACE(turnmode);
    TCalc t(nw, turnmode);
    Record();
    t.MatrixOut("x", gfMIF, NL, NL, nullptr, nullptr, true, true, true, false, false, true);
    EXPECT_EQ(header, "5 0");
    EXPECT_EQ(rows, (TRows{"0 0,1,0,0,0", "1 0,2,3,3,3 | 0,0 1,0 2,0 3,0", "0 1,0,0,0,0",
                           "1 1,2,3,3,3 | 0,0 1,0 2,0 3,0", "1 2,0,3,3,3 | 3,0 2,0 1,0 0,0",
                           "1 2,1,3,3,3 | 3,0 2,0 1,0 0,0"}));
    TLocationList LL;
    LL.Add2(1, 0.5), LL.Add2(3, 0.5);
    Record();
    t.MatrixDynOut("x", gfMIF, LL, LL, nullptr, nullptr, true, false, false, false, true, true, false);
    EXPECT_EQ(rows, (TRows{"1 0,1,2 | 0.5,0 1,0 2,0 2.5,0"}));
    for (const TGISFormat GF : {gfCSV, gfDBF}) {
      Record();
      t.MatrixOut("x", GF, NL, NL, nullptr, nullptr, true, false, false, false, false, true);
      EXPECT_EQ(header, "3 3");
      EXPECT_EQ(rows.size(), 6u);
      for (const std::string& r : rows) EXPECT_EQ(r.substr(0, 2), "0 ") << r;
    }
  }
}

// Off-road legs at 30 km/h: points 1 km and 0.5 km off the network gain
// 1.5 km and 3 minutes (cost unchanged), in three parts joined into one
// line; speed 0 snaps without legs; MaxCost holds for the totals.
TEST_F(MatrixOutTest, OffRoadLegs) {
  TLocationList LL;
  LL.Add5(0.5, 1);
  LL.Add5(2.5, -0.5);
  c->MatrixPOut(Out("legs"), gfSHP, LL, LL, nullptr, nullptr, true, true, true, true, false, true, false, 30, false);
  const TOgrLayer L = ReadOgrLayer(Out("legs") + ".shp");
  ASSERT_EQ(L.FeatureCount, 2);
  EXPECT_EQ(std::stod(L.Value(0, "Distance")), 3.5);
  EXPECT_EQ(std::stod(L.Value(0, "Time")), 5);
  EXPECT_EQ(std::stod(L.Value(0, "Cost")), 2);
  EXPECT_EQ(std::stod(L.Value(0, "DirectDist")), 2);  // between the snapped locations
  EXPECT_EQ(L.Features[0].Wkt, "LINESTRING (0.5 1,0.5 0,1 0,2 0,2.5 0,2.5 -0.5)");
  EXPECT_EQ(L.Features[1].Wkt, "LINESTRING (2.5 -0.5,2.5 0,2 0,1 0,0.5 0,0.5 1)");
  EXPECT_EQ(LL.GetItem(0).loc.link, 1);
  EXPECT_EQ(LL.GetItem(1).loc.link, 3);
  EXPECT_EQ(LL.GetItem(1).P.y, -0.5);  // the points stay
  EXPECT_EQ(c->fDist1, nullptr);       // the work fields are cleared
  EXPECT_EQ(c->foffroadspeed, 0.0f);
  // Speed 0: snapped, no legs, one part.
  Record();
  c->MatrixPOut("x", gfMIF, LL, LL, nullptr, nullptr, true, true, false, false, true, true, false, 0, false);
  EXPECT_EQ(rows, (TRows{"1 0,1,2,2 | 0.5,0 1,0 2,0 2.5,0"}));
  // The totals against MaxCost under rcDist, Distance asked or not: 3.5 > 3.
  c->SetMaxCost(3);
  Record();
  c->MatrixPOut("x", gfMIF, LL, LL, nullptr, nullptr, false, true, false, false, false, false, false, 30, false);
  EXPECT_TRUE(rows.empty());
  c->SetMaxCost(3.5f);
  Record();
  c->MatrixPOut("x", gfMIF, LL, LL, nullptr, nullptr, false, true, false, false, false, false, false, 30, false);
  EXPECT_EQ(rows, (TRows{"0 0,1,5", "0 1,0,5"}));
  c->SetMaxCost(0);
  // Under rcTime the time with its legs: 5 > 4.
  c->SetFastest(false);
  c->SetMaxCost(4);
  Record();
  c->MatrixPOut("x", gfMIF, LL, LL, nullptr, nullptr, true, false, false, false, false, false, false, 30, false);
  EXPECT_TRUE(rows.empty());
}

// nearestOpen: the location on the closed link 9 moves onto an open link at
// D and is written back (its point stays); the isolated open link 7 keeps
// its place. MatrixPOut gives a moved item no leg.
TEST_F(MatrixOutTest, NearestOpen) {
  TLocationList LL;
  LL.Add4({9, 0.5}, {3, 1});
  LL.Add2(7, 0.25);
  LL.Add2(1, 0);
  Record();
  c->MatrixDynOut("x", gfMIF, LL, LL, nullptr, nullptr, true, false, false, false, false, false, true);
  const TLocation moved = LL.GetItem(0).loc;
  EXPECT_TRUE(moved.link == 3 || moved.link == 8);
  EXPECT_EQ(nw.Location2Coordinate(moved, 0).x, 3.0);
  EXPECT_EQ(LL.GetItem(0).P.y, 1.0);
  EXPECT_TRUE(Same(Locs(LL), {moved, {7, 0.25}, {1, 0}}));
  EXPECT_EQ(rows, (TRows{"0 0,1,-1", "0 0,2,3", "0 1,0,-1", "0 1,2,-1", "0 2,0,3", "0 2,1,-1"}));
  EXPECT_FALSE(c->SmartInit());
  // Points: (3.5, 1) snaps onto the closed link 9 and moves to D without a
  // leg; (0.5, 1) keeps its 1 km leg at 60 km/h.
  TLocationList P;
  P.Add5(3.5, 1);
  P.Add5(0.5, 1);
  Record();
  c->MatrixPOut("x", gfMIF, P, P, nullptr, nullptr, true, true, false, false, false, false, true, 60, false);
  EXPECT_EQ(nw.Location2Coordinate(P.GetItem(0).loc, 0).x, 3.0);
  EXPECT_EQ(rows, (TRows{"0 0,1,3.5,3.5", "0 1,0,3.5,3.5"}));
}

// Labels: a quote and a comma in a text label, integers in an integer
// column; the later columns stay in place in CSV (read by GDAL) and in the
// in-memory table, for node rows (integers bare) and location rows
// (always quoted).
TEST_F(MatrixOutTest, Labels) {
  const Nodes NL({A, D, E});
  TLocationList LL;
  LL.Add2(1, 0), LL.Add2(3, 1), LL.Add2(8, 1);
  const std::vector<std::string> SL1{"a\"b,c", "x", "Zürich"}, SL2{"10", "20", "30"};
  Record();
  c->MatrixOut("x", gfMIF, NL, NL, &SL1, &SL2, true, false, false, true, true, false);
  EXPECT_EQ(rows, (TRows{"0 \"a\"\"b,c\",20,3,3", "0 \"a\"\"b,c\",30,4,4", "0 \"x\",30,1,1"}));
  Record();
  c->MatrixDynOut("x", gfMIF, LL, LL, &SL1, &SL2, true, false, false, true, true, false, false);
  EXPECT_EQ(rows, (TRows{"0 \"a\"\"b,c\",\"20\",3,3", "0 \"a\"\"b,c\",\"30\",4,4", "0 \"x\",\"30\",1,1"}));
  nw.SetGISWriterFactory(nullptr);

  for (const bool locations : {false, true}) {
    SCOPED_TRACE(locations);
    auto run = [&](const std::string& f, TGISFormat GF) {
      if (locations) c->MatrixDynOut(f, GF, LL, LL, &SL1, &SL2, true, false, false, true, true, false, false);
      else c->MatrixOut(f, GF, NL, NL, &SL1, &SL2, true, false, false, true, true, false);
    };
    run(Out("labels"), gfCSV);
    const TOgrLayer L = ReadOgrLayer(Out("labels") + ".csv");
    ASSERT_EQ(L.FeatureCount, 3);
    EXPECT_EQ(L.Value(0, "ID_from"), "a\"b,c");
    EXPECT_EQ(L.Value(0, "ID_to"), "20");
    EXPECT_EQ(L.Value(0, "Distance"), "3");
    EXPECT_EQ(L.Value(2, "ID_from"), "x");
    EXPECT_EQ(L.Value(2, "DirectDist"), "1");
    run("", gfArray);
    const TGISArray& T = c->GISarray();
    ASSERT_EQ(T.RecCount, 3);
    ASSERT_EQ(T.Field.size(), 4u);
    EXPECT_EQ(T.Field[0].FieldType, gfChar);
    EXPECT_EQ(T.Field[1].FieldType, gfInteger);
    EXPECT_EQ(std::get<std::string>(T.Rec[0].Attr[0]), "a\"b,c");
    EXPECT_EQ(std::get<int32_t>(T.Rec[0].Attr[1]), 20);
    EXPECT_EQ(CellNum(T.Rec[0].Attr[2]), 3);
    EXPECT_EQ(CellNum(T.Rec[2].Attr[3]), 1);
  }
}

// The layers as GDAL reads them, per format: names, types and count.
TEST_F(MatrixOutTest, ReadBack) {
  const Nodes NL({A, D, E});
  c->SetTimeFormatAsString(true);
  struct Case {
    TGISFormat GF;
    const char* file;
    std::vector<std::string> types;  // of ID_from .. DirectDist
  };
  const Case cases[] = {
      {gfSHP, "m.shp", {"Integer", "Integer", "Real", "Real", "String", "Real", "Real"}},
      {gfMIF, "m.mif", {"Integer", "Integer", "Real", "Real", "String", "Real", "Real"}},
      // GDAL types GeoJSON numbers by their values, whole numbers here.
      {gfGeoJSON, "m.geojson", {"Integer", "Integer", "Integer", "Integer", "String", "Integer", "Integer"}},
      {gfGML2, "m.xml", {"Integer", "Integer", "Real", "Real", "String", "Real", "Real"}},
  };
  const std::vector<std::string> names{"ID_from", "ID_to", "Distance", "Time", "TimeAsText", "Cost", "DirectDist"};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    std::filesystem::remove_all(Out("fmt"));
    std::filesystem::create_directory(Out("fmt"));
    c->MatrixOut(Out("fmt/m"), k.GF, NL, NL, nullptr, nullptr, true, true, true, true, false, true);
    TOgrReadOptions o;
    o.FailuresFailTest = false;  // the test network's CRS is unknown to PROJ
    const TOgrLayer L = ReadOgrLayer(Out("fmt/") + k.file, o);
    ASSERT_TRUE(L.Opened);
    std::vector<std::string> got, types;
    for (const TOgrField& f : L.Fields) {
      got.push_back(f.Name);
      types.push_back(f.Type.substr(0, f.Type.find_first_of("6(")) == "Integer" ? "Integer" : f.Type);
    }
    EXPECT_EQ(got, names);
    EXPECT_EQ(types, k.types);
    EXPECT_EQ(L.FeatureCount, 6);
    const int32_t row = 2;  // D -> A
    EXPECT_EQ(L.Value(row, "ID_from"), "1");
    EXPECT_EQ(std::stod(L.Value(row, "Distance")), 3);
    EXPECT_EQ(L.Value(row, "TimeAsText"), "3m 00s");
    // The GML writer writes every line as a multi-line.
    EXPECT_NE(L.Features[size_t(row)].Wkt.find("LINESTRING ("), std::string::npos);
    EXPECT_NE(L.Features[size_t(row)].Wkt.find("(3 0,2 0,1 0,0 0)"), std::string::npos);
    EXPECT_EQ(L.Features[4].Wkt, "");  // E -> A: not reached
  }
}

// Route lines on a network whose vertices are not cached are pooled too
// (the vertex reader's reads are positional): every item on a worker, the
// rows those of one thread in the same order, though the items finish out
// of order.
TEST_F(MatrixOutTest, UncachedLinesArePooledInOrder) {
  ASSERT_FALSE(nw.Coord3File()->Cached());
  const Nodes NL({A, B, C, D, E});
  Record();
  c->MatrixOut("x", gfMIF, NL, NL, nullptr, nullptr, true, false, false, false, false, true);
  const TRows single = rows;
  std::vector<std::thread::id> threads;
  std::mutex m;
  c->SetBatchItemHookForTest([&](int32_t k) {
    {
      std::lock_guard<std::mutex> lock(m);
      threads.push_back(std::this_thread::get_id());
    }
    // The first origins finish last.
    if (k < 2) std::this_thread::sleep_for(std::chrono::milliseconds(30 * (2 - k)));
  });
  c->SetThreads(4);
  Record();
  c->MatrixOut("x", gfMIF, NL, NL, nullptr, nullptr, true, false, false, false, false, true);
  EXPECT_EQ(rows, single);
  EXPECT_EQ(threads.size(), 5u);
  EXPECT_EQ(std::count(threads.begin(), threads.end(), std::this_thread::get_id()), 0);
}

// A pooled output reports progress on the caller's thread while the
// workers run (the origins written so far, growing, then 0), and a handler
// that raises ends the run with its error once every worker has stopped.
TEST_F(MatrixOutTest, PooledProgressOnTheCallersThread) {
  const Nodes NL({A, B, C, D, E, F});
  c->SetThreads(2);
  // Each item lasts at least 60 ms, so that the run outlasts the reports'
  // 100 ms period whatever the machine's speed.
  c->SetBatchItemHookForTest([](int32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(60)); });
  std::vector<int32_t> seen;
  std::vector<std::thread::id> on;
  c->SetOnProgress([&](TObject*, int32_t p, bool&) {
    seen.push_back(p);
    on.push_back(std::this_thread::get_id());
  });
  c->MatrixOut("", gfArray, NL, NL, nullptr, nullptr, true, false, false, false, false, false);
  EXPECT_EQ(c->GISarray().RecCount, 30);
  ASSERT_GE(seen.size(), 2u);
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int32_t p) { return p > 0 && p < 100; }));
  // Growing, then the zeros of the run's end.
  const auto end = std::find(seen.begin(), seen.end(), 0);
  EXPECT_TRUE(std::is_sorted(seen.begin(), end)) << ::testing::PrintToString(seen);
  EXPECT_TRUE(end != seen.end() && std::all_of(end, seen.end(), [](int32_t p) { return p == 0; }))
      << ::testing::PrintToString(seen);
  EXPECT_EQ(on, std::vector<std::thread::id>(on.size(), std::this_thread::get_id()));

  c->SetOnProgress([](TObject*, int32_t p, bool&) {
    if (p > 0) throw Exception("stop here");
  });
  EXPECT_EQ(MessageOf([&] { c->MatrixOut(Out("p"), gfCSV, NL, NL, 0, 0, 1, 0, 0, 0, 0, 0); }), "stop here");
  EXPECT_FALSE(std::filesystem::exists(Out("p") + ".csv"));
  EXPECT_EQ(c->IncludeNodes(), nullptr);
  // The pool is ready for the next run.
  c->SetOnProgress(nullptr);
  c->SetBatchItemHookForTest(nullptr);
  c->MatrixOut("", gfArray, NL, NL, nullptr, nullptr, true, false, false, false, false, false);
  EXPECT_EQ(c->GISarray().RecCount, 30);
}

// The 2 GB stop: the layer keeps the rows written until the writer
// reported a full file and is closed; the error comes after; the snapped
// locations stay in the caller's list, as the kept rows used them.
TEST_F(MatrixOutTest, FullFile) {
  const Nodes NL({A, B, C, D, E, F});  // 30 rows
  for (const int32_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    c->SetThreads(threads);
    int32_t closedWith = -1;
    nw.SetGISWriterFactory([&](TGISFormat) {
      auto w = std::make_unique<TFillingWriter>();
      w->Limit = 5;
      w->ClosedWith = &closedWith;
      return w;
    });
    EXPECT_EQ(MessageOf([&] { c->MatrixOut("", gfArray, NL, NL, 0, 0, 1, 0, 0, 0, 0, 0); }),
              "Matrix is not complete (2 GB limit reached)");
    // No row follows the one that filled the file, on any worker.
    EXPECT_EQ(closedWith, 5);
    TLocationList P;
    P.Add5(0.5, 1), P.Add5(2.5, -0.5), P.Add5(3.5, 0.1), P.Add5(1.5, 0.2);
    closedWith = -1;
    EXPECT_EQ(MessageOf([&] { c->MatrixPOut("", gfArray, P, P, 0, 0, 1, 0, 0, 0, 0, 0, 0, 30, 0); }),
              "Matrix is not complete (2 GB limit reached)");
    EXPECT_EQ(closedWith, 5);
    EXPECT_EQ(P.GetItem(0).loc.link, 1);
    EXPECT_EQ(c->foffroadspeed, 0.0f);
    EXPECT_EQ(c->IncludeNodes(), nullptr);

    // A shapefile whose size check starts a little below the limit.
    nw.SetGISWriterFactory([](TGISFormat) { return std::make_unique<TBiasedSHP>(uint64_t(cGISFileFullBytes) - 1500); });
    const std::string f = Out("full" + IntToStr(threads));
    EXPECT_EQ(MessageOf([&] { c->MatrixOut(f, gfSHP, NL, NL, 0, 0, 1, 1, 0, 0, 0, 1); }),
              "Matrix is not complete (2 GB limit reached)");
    const TOgrLayer L = ReadOgrLayer(f + ".shp");
    EXPECT_GT(L.FeatureCount, 0);
    EXPECT_LT(L.FeatureCount, 30);
    EXPECT_EQ(L.Fields.size(), 4u);
  }
}

// A writer raising mid-run, on the caller's thread or on a worker: no file,
// the error comes through, and the settings, work fields, window and the
// caller's lists are as they were.
TEST_F(MatrixOutTest, FailureMidRunLeavesNothing) {
  nw.SetGISWriterFactory([](TGISFormat) { return std::make_unique<TFailingCSV>(); });
  c->SetMatrixBuffer(50);
  c->SetTimeFormatAsString(true);
  const TCalcSettings before = c->Settings();
  TLocationList LL;
  LL.Add4({9, 0.5}, {0.5, 1});
  LL.Add4({2, 0.2}, {2.5, -0.5});
  LL.Add4({3, 0.3}, {3.5, 1});
  const std::vector<TLocation> locs = Locs(LL);
  const Nodes NL({A, D, E});
  for (const int32_t threads : {1, 4}) {
    c->SetThreads(threads);
    const TCalcSettings settings = c->Settings();
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(IntToStr(threads) + " " + IntToStr(k));
      const std::string f = Out("fail");
      EXPECT_EQ(MessageOf([&] {
                  if (k == 0) c->MatrixOut(f, gfCSV, NL, NL, 0, 0, 1, 1, 0, 0, 0, 0);
                  if (k == 1) c->MatrixDynOut(f, gfCSV, LL, LL, 0, 0, 1, 1, 0, 1, 0, 0, 1);
                  if (k == 2) c->MatrixPOut(f, gfCSV, LL, LL, 0, 0, 1, 1, 0, 1, 0, 0, 1, 30, 0);
                }),
                "disk full");
      EXPECT_FALSE(std::filesystem::exists(f + ".csv"));
      EXPECT_TRUE(Same(Locs(LL), locs));
      EXPECT_TRUE(c->Settings() == settings);
      EXPECT_FALSE(c->fDist1 || c->fDist2 || c->fShowRoute || c->fCallRouteFind);
      EXPECT_EQ(c->foffroadspeed, 0.0f);
      EXPECT_EQ(c->IncludeNodes(), nullptr);
    }
  }
  c->SetThreads(before.FThreads);
  EXPECT_TRUE(c->Settings() == before);
  // A later search is not held in the old window.
  c->IsoCost(Z);
  EXPECT_EQ(c->NodeCost(Z2), 1.0f);
}

// Cancel stops the single-thread loops after the tree it cancelled; the
// layer keeps the rows so far and no error is raised. The pool ignores it.
TEST_F(MatrixOutTest, Cancel) {
  const Nodes NL({A, B, C, D});
  c->SetOnProgress([](TObject*, int32_t p, bool& cancel) { cancel = cancel || p >= 25; });
  for (const bool symmetric : {false, true}) {
    SCOPED_TRACE(symmetric);
    c = std::make_unique<TCalc>(nw, false);
    c->SetOnProgress([](TObject*, int32_t p, bool& cancel) { cancel = cancel || p >= 25; });
    c->MatrixOut(Out("cancel"), gfCSV, NL, NL, 0, 0, 1, 0, 0, 0, symmetric, 0);
    EXPECT_TRUE(c->Cancelled());
    const TOgrLayer L = ReadOgrLayer(Out("cancel") + ".csv");
    EXPECT_EQ(L.FeatureCount, 3);  // the rows of the first origin
  }
  c->SetThreads(4);
  c->MatrixOut(Out("cancel"), gfCSV, NL, NL, 0, 0, 1, 0, 0, 0, false, 0);
  EXPECT_EQ(ReadOgrLayer(Out("cancel") + ".csv").FeatureCount, 12);
}

// Every argument error raises before a writer exists or a list changes.
TEST_F(MatrixOutTest, BadArguments) {
  TNetwork bare;  // no spatial index, no columns
  bare.SetDirectory(dir.string() + "/");
  bare.Open(true, false, false, 0);
  TCalc b(bare, false);
  const Nodes NL({A, D}), NL2({A, D});
  const TIntegerList empty;
  TLocationList LL, LL2, emptyL, badLink, badPoint;
  LL.Add4({2, 0.5}, {0.5, 1}), LL.Add4({3, 0.5}, {2.5, 1});
  LL2.Add4({2, 0.5}, {0.5, 1}), LL2.Add4({3, 0.5}, {2.5, 1});
  badLink.Add4({99, 0.5}, {0.5, 1});
  badPoint.Add4({2, 0.5}, {std::numeric_limits<double>::quiet_NaN(), 1});
  const std::vector<std::string> one{"x"};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  TCalc& k = *c;
  const std::string f = Out("f");
  struct Row {
    const char* name;
    std::function<void()> run;
    std::string message;  // "?": the error of the list or snapping check
  };
  const Row rows[] = {
      {"empty NL1", [&] { k.MatrixOut(f, gfCSV, empty, NL, 0, 0, 1, 0, 0, 0, 0, 0); }, "Nodelist is empty"},
      {"empty NL2", [&] { k.MatrixOut(f, gfCSV, NL, empty, 0, 0, 1, 0, 0, 0, 0, 0); }, "Nodelist is empty"},
      {"SL1", [&] { k.MatrixOut(f, gfCSV, NL, NL, &one, 0, 1, 0, 0, 0, 0, 0); }, "NL1 and SL1 need to have same length"},
      {"SL2", [&] { k.MatrixOut(f, gfCSV, NL, NL, 0, &one, 1, 0, 0, 0, 0, 0); }, "NL2 and SL2 need to have same length"},
      {"symmetric", [&] { k.MatrixOut(f, gfCSV, NL, NL2, 0, 0, 1, 0, 0, 0, 1, 0); },
       "Symmetric is not possible when NL1 and NL2 are different"},
      {"time", [&] { b.MatrixOut(f, gfCSV, NL, NL, 0, 0, 0, 1, 0, 0, 0, 0); }, "Time arrays has not been setup"},
      {"time as text", [&] { b.SetTimeFormatAsString(true), b.MatrixOut(f, gfCSV, NL, NL, 0, 0, 1, 0, 0, 0, 0, 0); },
       "Time arrays has not been setup"},
      {"cost", [&] { b.SetTimeFormatAsString(false), b.MatrixOut(f, gfCSV, NL, NL, 0, 0, 0, 0, 1, 0, 0, 0); },
       "Cost arrays has not been setup"},
      {"dyn empty", [&] { k.MatrixDynOut(f, gfCSV, emptyL, LL, 0, 0, 1, 0, 0, 0, 0, 0, 1); }, "Locationlist is empty"},
      {"dyn link", [&] { k.MatrixDynOut(f, gfCSV, LL, badLink, 0, 0, 1, 0, 0, 0, 0, 0, 1); }, "?"},
      {"dyn SL1", [&] { k.MatrixDynOut(f, gfCSV, LL, LL, &one, 0, 1, 0, 0, 0, 0, 0, 1); },
       "LL1 and SL1 need to have same length"},
      {"dyn SL2", [&] { k.MatrixDynOut(f, gfCSV, LL, LL2, 0, &one, 1, 0, 0, 0, 0, 0, 1); },
       "LL2 and SL2 need to have same length"},
      {"dyn symmetric", [&] { k.MatrixDynOut(f, gfCSV, LL, LL2, 0, 0, 1, 0, 0, 0, 1, 0, 1); },
       "Symmetric is not possible when LL1 and LL2 are different"},
      {"dyn cost", [&] { b.MatrixDynOut(f, gfCSV, LL, LL, 0, 0, 0, 0, 1, 0, 0, 0, 1); },
       "Cost arrays has not been setup"},
      {"P point", [&] { k.MatrixPOut(f, gfCSV, LL, badPoint, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0); }, "?"},
      {"P empty", [&] { k.MatrixPOut(f, gfCSV, LL, emptyL, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0); },
       "Locationlist is empty"},
      {"P SL1", [&] { k.MatrixPOut(f, gfCSV, LL, LL, &one, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0); },
       "LL1 and SL1 need to have same length"},
      {"P negative", [&] { k.MatrixPOut(f, gfCSV, LL, LL, 0, 0, 1, 0, 0, 0, 0, 0, 1, -1, 0); },
       "Offroadspeed must be >= 0"},
      {"P NaN", [&] { k.MatrixPOut(f, gfCSV, LL, LL, 0, 0, 1, 0, 0, 0, 0, 0, 1, nan, 0); },
       "Offroadspeed must be >= 0"},
      {"P symmetric", [&] { k.MatrixPOut(f, gfCSV, LL, LL2, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, 0); },
       "Symmetric is not possible when LL1 and LL2 are different"},
      {"P index", [&] { b.MatrixPOut(f, gfCSV, LL, LL, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0); },
       "Spatial index need to be open"},
      // Every link skipped: no point can snap.
      {"P skip all", [&] { k.MatrixPOut(f, gfCSV, LL, LL2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 30, 1); }, "?"},
  };
  for (int32_t l = 1; l <= nw.LinkCount(); ++l) nw.AttributeSetBit(l, 15, true);
  const std::vector<TLocation> before = Locs(LL), before2 = Locs(LL2);
  for (const int32_t threads : {1, 4}) {
    k.SetThreads(threads);
    b.SetThreads(threads);
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.name) + " " + IntToStr(threads));
      const std::string got = MessageOf([&] { r.run(); });
      if (r.message == "?") EXPECT_NE(got, "");
      else EXPECT_EQ(got, r.message);
      EXPECT_FALSE(std::filesystem::exists(f + ".csv"));
      EXPECT_TRUE(Same(Locs(LL), before) && Same(Locs(LL2), before2));
      EXPECT_FALSE(k.fShowRoute || k.fCallRouteFind || k.fDist1);
    }
  }
}

// --- Generated networks ----------------------------------------------------------

class MatrixOutGenTest : public TGenNetworkTest {
protected:
  void Make(bool cache) {
    TNetGenOptions o;
    o.Seed = 143;
    o.Nodes = 400;
    o.Restrictions2 = 40;
    o.CacheVertices = cache;
    Generate(o);
    uint64_t x = 7;
    auto next = [&x] {
      x = x * 6364136223846793005ull + 1442695040888963407ull;
      return int32_t(x >> 33);
    };
    while (NL1.Count() < 9) NL1.Add(1 + next() % nw.NodeCount());
    while (NL2.Count() < 7) NL2.Add(1 + next() % nw.NodeCount());
    while (LL1.Count() < 9) {
      const int32_t l = 1 + next() % nw.LinkCount();
      if (nw.Lengths()[size_t(l)] > 0) LL1.Add4({l, 0.1 * (1 + next() % 9)}, {0, 0});
    }
    while (LL2.Count() < 7) {
      const int32_t l = 1 + next() % nw.LinkCount();
      if (nw.Lengths()[size_t(l)] > 0) LL2.Add4({l, 0.1 * (1 + next() % 9)}, {0, 0});
    }
    // The points 0 .. 300 m off the locations.
    for (TLocationList* L : {&LL1, &LL2})
      for (int32_t i = 0; i < L->Count(); ++i) {
        TLocationListItem it = L->GetItem(i);
        const TFloatPoint p = nw.Location2Coordinate(it.loc, 0);
        it.P = {p.x + double(next() % 300), p.y - double(next() % 300)};
        L->SetItem(i, it);
      }
  }
  TRows Run(TCalc& c, const std::function<void(TCalc&)>& f) {
    TRows rows;
    std::string header;
    nw.SetGISWriterFactory([&](TGISFormat) { return std::make_unique<TRecordsWriter>(&rows, &header); });
    f(c);
    nw.SetGISWriterFactory(nullptr);
    return rows;
  }
  TIntegerList NL1, NL2;
  TLocationList LL1, LL2;
};

// The criterion's column equals the cell of Matrix2 and MatrixDyn2 exactly
// (the same trees), unreached cells being -1, in both modes, on the
// caller's thread and pooled.
TEST_F(MatrixOutGenTest, CellsEqualTheMatrices) {
  Make(false);
  for (const bool turnmode : {false, true})
    for (const bool fastest : {false, true})
      for (const int32_t threads : {1, 4}) {
        SCOPED_TRACE(IntToStr(turnmode) + IntToStr(fastest) + IntToStr(threads));
        TCalc c(nw, turnmode);
        if (fastest) c.SetFastest(false);
        c.SetThreads(threads);
        auto check = [&](const TMatrix& M, int32_t n1, int32_t n2) {
          const TGISArray& T = c.GISarray();
          ASSERT_EQ(T.RecCount, n1 * n2);
          int32_t reached = 0;
          for (int32_t r = 0; r < T.RecCount; ++r) {
            const TRec& rec = T.Rec[size_t(r)];
            const int32_t i = std::get<int32_t>(rec.Attr[0]), j = std::get<int32_t>(rec.Attr[1]);
            const float want = M[size_t(i)][size_t(j)];
            const double got = CellNum(rec.Attr[2]);
            if (want == cInfinity) {
              EXPECT_EQ(got, -1) << i << "," << j;
            } else {
              EXPECT_EQ(float(got), want) << i << "," << j;
              ++reached;
            }
          }
          EXPECT_GT(reached, n1 * n2 / 2);
        };
        c.MatrixOut("", gfArray, NL1, NL2, nullptr, nullptr, !fastest, fastest, false, false, false, false);
        check(c.Matrix2(NL1, NL2), NL1.Count(), NL2.Count());
        c.MatrixDynOut("", gfArray, LL1, LL2, nullptr, nullptr, !fastest, fastest, false, false, false, false, false);
        check(c.MatrixDyn2(LL1, LL2), LL1.Count(), LL2.Count());
      }
}

// Pooled rows equal the single-thread rows, in the same order, the values
// priced along the routes and the lines included, read from cached or
// uncached vertices; DirectDist and the off-road legs too.
TEST_F(MatrixOutGenTest, PooledRowsEqualSingleThread) {
  for (const bool cache : {false, true}) {
    SCOPED_TRACE(cache);
    NL1.Clear(), NL2.Clear(), LL1.Clear(), LL2.Clear();
    Make(cache);
    for (const bool turnmode : {false, true}) {
      SCOPED_TRACE(turnmode);
      TCalc c(nw, turnmode);
      c.SetTimeFormatAsString(true);
      auto differ = [&](const std::function<void(TCalc&)>& f) {
        return ThreadsDiffer(c, [&](TCalc& x) { return InOrder(Run(x, f)); }, {3, 4}, 2);
      };
      EXPECT_EQ(differ([&](TCalc& x) { x.MatrixOut("x", gfMIF, NL1, NL2, 0, 0, 1, 1, 1, 1, 0, 1); }), "");
      EXPECT_EQ(differ([&](TCalc& x) { x.MatrixDynOut("x", gfMIF, LL1, LL2, 0, 0, 1, 1, 1, 1, 0, 1, 0); }), "");
      EXPECT_EQ(differ([&](TCalc& x) { x.MatrixDynOut("x", gfMIF, LL1, LL1, 0, 0, 1, 0, 0, 1, 0, 1, 0); }), "");
      TLocationList P1, P2;
      for (int32_t i = 0; i < LL1.Count(); ++i) P1.Add(LL1.GetItem(i));
      for (int32_t i = 0; i < LL2.Count(); ++i) P2.Add(LL2.GetItem(i));
      EXPECT_EQ(differ([&](TCalc& x) { x.MatrixPOut("x", gfMIF, P1, P2, 0, 0, 1, 1, 0, 1, 0, 1, 0, 20, 0); }), "");
      // The rows are there, with lines: a pooled run that wrote nothing
      // would pass too.
      const TRows rows = Run(c, [&](TCalc& x) { x.MatrixOut("x", gfMIF, NL1, NL2, 0, 0, 1, 1, 1, 1, 0, 1); });
      EXPECT_EQ(rows.size(), size_t(NL1.Count() * NL2.Count()));
      EXPECT_GT(std::count_if(rows.begin(), rows.end(), [](const std::string& r) { return r.rfind("1 ", 0) == 0; }),
                NL1.Count());
    }
  }
}

// A route calculator's location rows try the duplicate link of each end
// as its location routes do: on a network with many duplicate pairs each
// row's value is RouteDyn's between the two places (-1 where there is
// none), in both modes, on one thread, pooled and on the symmetric path;
// with DuplicateLinks off the rows are the plain calculator's.
TEST_F(MatrixOutGenTest, RouteCalcRowsTryTheDuplicateLinks) {
  TNetGenOptions o;
  o.Seed = 151;
  o.Nodes = 300;
  o.Duplicate = 0.3;
  o.Limits = false;
  Generate(o);
  TLocationList LL;
  for (int32_t l = 1; l <= nw.LinkCount() && LL.Count() < 6; ++l)
    if (nw.GetDuplicateLink(l) > l) LL.Add2(l, 0.25 + 0.1 * LL.Count());
  ASSERT_EQ(LL.Count(), 6);
  // Both links of one pair, and places elsewhere.
  LL.Add2(nw.GetDuplicateLink(LL.GetItem(0).loc.link), 0.8);
  for (int32_t l = 7; LL.Count() < 11; l += 53)
    if (nw.Lengths()[size_t(l)] > 0 && nw.GetDuplicateLink(l) == 0) LL.Add2(l, 0.5);
  const int32_t n = LL.Count();
  for (const bool turnmode : {false, true})
    for (const bool fastest : {false, true}) {
      SCOPED_TRACE(IntToStr(turnmode) + IntToStr(fastest));
      TRouteCalc rc(nw, turnmode);
      if (fastest) rc.SetFastest(false);
      int32_t differs = 0;
      auto check = [&](bool symmetric) {
        const TGISArray& T = rc.GISarray();
        EXPECT_EQ(T.RecCount, symmetric ? n * (n - 1) / 2 : n * (n - 1));
        for (int32_t r = 0; r < T.RecCount; ++r) {
          const TRec& rec = T.Rec[size_t(r)];
          const int32_t i = std::get<int32_t>(rec.Attr[0]), j = std::get<int32_t>(rec.Attr[1]);
          const float want = rc.RouteDyn(LL.GetItem(i).loc, LL.GetItem(j).loc);
          EXPECT_EQ(float(CellNum(rec.Attr[2])), want) << i << "," << j;
        }
      };
      for (const int32_t threads : {1, 3}) {
        rc.SetThreads(threads);
        rc.MatrixDynOut("", gfArray, LL, LL, nullptr, nullptr, !fastest, fastest, false, false, false, false, false);
        check(false);
      }
      rc.SetThreads(1);
      rc.MatrixDynOut("", gfArray, LL, LL, nullptr, nullptr, !fastest, fastest, false, false, true, false, false);
      check(true);
      // Without the duplicates: the plain calculator's rows, which some
      // cells of this network need.
      TCalc plain(nw, turnmode);
      if (fastest) plain.SetFastest(false);
      rc.SetDuplicateLinks(false);
      const TRows without = Run(rc, [&](TCalc& x) { x.MatrixDynOut("x", gfMIF, LL, LL, 0, 0, 1, 1, 0, 1, 0, 1, 0); });
      EXPECT_EQ(without, Run(plain, [&](TCalc& x) { x.MatrixDynOut("x", gfMIF, LL, LL, 0, 0, 1, 1, 0, 1, 0, 1, 0); }));
      rc.SetDuplicateLinks(true);
      const TRows with = Run(rc, [&](TCalc& x) { x.MatrixDynOut("x", gfMIF, LL, LL, 0, 0, 1, 1, 0, 1, 0, 1, 0); });
      for (size_t r = 0; r < with.size() && r < without.size(); ++r) differs += with[r] != without[r] ? 1 : 0;
      EXPECT_GT(differs, n);
    }
}

}  // namespace
