// Traffic assignment of TRouteCalc: the location-volume list (order and
// merge), the loading rules on a hand-made network (whole links, pieces,
// trips along one link, skips and errors), a piece-by-piece loading oracle
// with length conservation on generated networks with one-way streets,
// the node variant against Boost's Dijkstra with a predecessor map, the
// layer read back through GDAL, and the bad input.
#include <gtest/gtest.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <boost/graph/visitors.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "foundation/kovra_functions.h"
#include "giswriter/kovra_giswriter_array.h"
#include "giswriter/kovra_giswriter_text.h"
#include "network/kovra_network.h"
#include "network/kovra_routingresults.h"
#include "network/support/network_writer.h"
#include "routing/kovra_calc.h"
#include "routing/kovra_locationvolume.h"
#include "routing/support/bgl_oracle.h"
#include "routing/support/netgen.h"
#include "routing/support/netgen_test.h"
#include "search/kovra_spatialsearch.h"
#include "support/gdal_readback.h"
#include "support/temp_dir_test.h"
#include "support/test_raises.h"

using namespace kovra;
using namespace kovra::testsupport;

namespace {

// --- The location-volume list ------------------------------------------------

TLocationVolume VolumeItem(int32_t link, double percent, bool start, float volume) {
  return {{link, percent}, volume, start};
}

std::tuple<int32_t, double, int32_t, bool> Key(const TLocationVolume& v) {
  const double percent = v.Loc.percent;  // a packed field: copied, never bound to a reference
  return {std::abs(v.Loc.link), percent, v.Loc.link, v.Start};
}

// The order of the list: by link number, position, reverse before forward,
// ends before starts; merge joins equal neighbours only.
TEST(LocationVolumeList, OrderAndMerge) {
  TLocationVolumeList L;
  for (const TLocationVolume& v :
       {VolumeItem(5, 0.4, true, 1), VolumeItem(-5, 0.4, true, 2), VolumeItem(5, 0.4, false, 4), VolumeItem(-5, 0.4, false, 8),
        VolumeItem(3, 0.9, true, 16), VolumeItem(-5, 0.2, false, 32), VolumeItem(5, 0.6, true, 64), VolumeItem(5, 0.4, true, 128),
        VolumeItem(-3, 0.1, true, 256)})
    L.Add(v);
  L.Sort();
  L.merge();
  struct Want {
    int32_t link;
    double percent;
    bool start;
    float volume;
  };
  const std::vector<Want> want{{-3, 0.1, true, 256}, {3, 0.9, true, 16},  {-5, 0.2, false, 32},
                               {-5, 0.4, false, 8},  {-5, 0.4, true, 2},  {5, 0.4, false, 4},
                               {5, 0.4, true, 129},  {5, 0.6, true, 64}};
  ASSERT_EQ(L.Count(), int32_t(want.size()));
  for (size_t i = 0; i < want.size(); ++i) {
    const TLocationVolume& v = L.GetItem(int32_t(i));
    EXPECT_EQ(v.Loc.link, want[i].link) << i;
    EXPECT_EQ(double(v.Loc.percent), want[i].percent) << i;
    EXPECT_EQ(v.Start, want[i].start) << i;
    EXPECT_EQ(v.Volume, want[i].volume) << i;
  }
  EXPECT_TRUE(L.Sorted());
  // Equal needs the same signed link, kind and position.
  EXPECT_TRUE(L.Equal(VolumeItem(5, 0.4, true, 1), VolumeItem(5, 0.4, true, 9)));
  EXPECT_FALSE(L.Equal(VolumeItem(5, 0.4, true, 1), VolumeItem(-5, 0.4, true, 1)));
  EXPECT_FALSE(L.Equal(VolumeItem(5, 0.4, true, 1), VolumeItem(5, 0.4, false, 1)));
  EXPECT_FALSE(L.Equal(VolumeItem(5, 0.4, true, 1), VolumeItem(5, 0.4000001, true, 1)));
}

// Merge in one pass against merge by deleting in place, scanning from the
// end, on the same sorted list of many equal items: the same items, volumes
// equal bit for bit (the same additions in the same order). The sorted
// order is checked against the key tuple.
TEST(LocationVolumeList, MergeEqualsDeletingInPlace) {
  uint64_t r = 5;
  auto next = [&](uint64_t n) {
    r = r * 6364136223846793005ull + 1442695040888963407ull;
    return (r >> 33) % n;
  };
  for (const int32_t n : {0, 1, 2, 3, 50, 3000}) {
    SCOPED_TRACE(n);
    TLocationVolumeList L;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t link = int32_t(next(4)) + 1;
      L.Add(VolumeItem(next(2) ? link : -link, double(next(5)) / 8, next(2) == 1, float(next(1000) + 1) * 0.01f));
    }
    L.Sort();
    for (int32_t i = 1; i < L.Count(); ++i) ASSERT_LE(Key(L.GetItem(i - 1)), Key(L.GetItem(i))) << i;
    TLocationVolumeList ref;
    L.Clone(ref);
    for (int32_t i = ref.Count() - 1; i >= 1; --i)
      if (ref.Equal(ref.GetItem(i), ref.GetItem(i - 1))) {
        TLocationVolume v = ref.GetItem(i - 1);
        v.Volume = float(double(v.Volume) + double(ref.GetItem(i).Volume));
        ref.SetItem(i - 1, v);
        ref.Delete(i);
      }
    L.merge();
    ASSERT_EQ(L.Count(), ref.Count());
    for (int32_t i = 0; i < L.Count(); ++i) {
      EXPECT_EQ(Key(L.GetItem(i)), Key(ref.GetItem(i))) << i;
      EXPECT_EQ(L.GetItem(i).Volume, ref.GetItem(i).Volume) << i;
    }
    for (int32_t i = 1; i < L.Count(); ++i) EXPECT_FALSE(L.Equal(L.GetItem(i - 1), L.GetItem(i)));
    EXPECT_TRUE(L.Sorted());
  }
}

// --- Rows of the layer ---------------------------------------------------------

struct TRow {
  int32_t id = 0;
  double g = 0, s = 1, ft = 0, tf = 0;
  bool operator==(const TRow&) const = default;
};

[[maybe_unused]] std::ostream& operator<<(std::ostream& os, const TRow& r) {
  return os << "{" << r.id << ", [" << r.g << ", " << r.s << "], " << r.ft << ", " << r.tf << "}";
}

// x rounded to Single. Through a volatile: GCC 12 at -O2 drops the round
// trip of two such conversions into neighbouring fields (SLP vectorising).
double AsSingle(double x) {
  volatile float f = float(x);
  return f;
}

// The text of a Single, read back.
double SingleText(float v) { return std::stod(FloatToStrDot(double(v))); }

std::vector<TRow> Rows(const TRouteCalc& c, bool dyn) {
  const TGISArray& T = c.GISarray();
  std::vector<TRow> rows;
  for (int32_t i = 0; i < T.RecCount; ++i) {
    const TGISValueArray& a = T.Rec[size_t(i)].Attr;
    TRow r;
    r.id = std::get<int32_t>(a[0]);
    if (dyn) {
      r.g = std::get<double>(a[1]);
      r.s = std::get<double>(a[2]);
    }
    r.ft = std::get<double>(a[dyn ? 3 : 1]);
    r.tf = std::get<double>(a[dyn ? 4 : 2]);
    rows.push_back(r);
  }
  return rows;
}

std::vector<int32_t> Positions(const std::unique_ptr<TIntegerList>& errors) {
  std::vector<int32_t> v;
  if (errors)
    for (int32_t i = 0; i < errors->Count(); ++i) v.push_back(errors->GetItem(i));
  return v;
}

struct TTrip {
  TFloatPoint P1, P2;
  float V;
};

// Lists are objects with identity: made on the heap.
std::unique_ptr<TTrafficList> Trips(const std::vector<TTrip>& trips) {
  auto TL = std::make_unique<TTrafficList>();
  for (const TTrip& t : trips) TL->Add({t.P1, t.P2, t.V});
  return TL;
}

// --- The hand-made network -------------------------------------------------------
//
// In km, with a spatial index:
//   A(0,0) -1- B(1,0) -2- C(2,0) -3- D(3,0) -4- E(4,0)
//   X(10,10) -5- Y(11,10)          (apart: no route to it)
//   S(20,0) -6- T(21,0)            (alone: trips along one link)
//   U(30,0) -7-> V(31,0)           (one-way)
//   V(31,0) -8- W(31,1) -9- U2(30,1) -10- U(30,0)   (the way round)
class TrafficTest : public TTempDirTest {
protected:
  void SetUp() override {
    TTempDirTest::SetUp();
    TTestNetworkWriter w;
    w.Unit = cuKm;
    w.SpatialIndex = true;
    w.AddLink({{0, 0}, {1, 0}});
    w.AddLink({{1, 0}, {2, 0}});
    w.AddLink({{2, 0}, {3, 0}});
    w.AddLink({{3, 0}, {4, 0}});
    w.AddLink({{10, 10}, {11, 10}});
    w.AddLink({{20, 0}, {21, 0}});
    w.AddLink({{30, 0}, {31, 0}}, cAttrOnewayFromTo);
    w.AddLink({{31, 0}, {31, 1}});
    w.AddLink({{31, 1}, {30, 1}});
    w.AddLink({{30, 1}, {30, 0}});
    w.Write(dir.string() + "/");
    nw.SetDirectory(dir.string() + "/");
    nw.Open(true, false, true, 0);
  }
  std::string Out(const std::string& name) const { return (dir / name).string(); }

  TNetwork nw;
};

struct TCase {
  const char* name;
  bool dyn;
  std::vector<TTrip> trips;
  std::vector<TRow> rows;
  std::vector<int32_t> errors;
};

// Near a point of the line A..E, off the road by 0.1 km.
TFloatPoint On(double x) { return {x, 0.1}; }
// On link 6 at percent p; 0 and 1 from beyond its ends.
TFloatPoint On6(double p) {
  if (p == 0) return {19.9, 0};
  if (p == 1) return {21.1, 0};
  return {20 + p, 0.05};
}

// The cases of the Part and the loading of trips along one link, in both
// modes. Every trip list without a failing trip gives a null Errors.
TEST_F(TrafficTest, Cases) {
  std::vector<TCase> cases{
      {"forward trips add up, backward to VolumeTF",
       false,
       {{On(0), On(2), 2}, {On(0), On(2), 3}, {On(2), On(0), 4}},
       {{1, 0, 1, 5, 4}, {2, 0, 1, 5, 4}},
       {}},
      {"the same between locations", true,
       {{On(0), On(2), 2}, {On(0), On(2), 3}, {On(2), On(0), 4}},
       {{1, 0, 1, 5, 4}, {2, 0, 1, 5, 4}},
       {}},
      {"a start at 0.25 and an end at 0.75 cut link 3 in three; link 2 only inner", true,
       {{On(2.25), On(4), 3}, {On(0), On(2.75), 5}},
       {{1, 0, 1, 5, 0}, {2, 0, 1, 5, 0}, {3, 0, 0.25, 5, 0}, {3, 0.25, 0.75, 8, 0}, {3, 0.75, 1, 3, 0},
        {4, 0, 1, 3, 0}},
       {}},
      {"volumes are summed in double and written as Singles", true,
       {{On(2.25), On(4), 0.1f}, {On(0), On(2.75), 0.2f}},
       {{1, 0, 1, SingleText(0.2f), 0}, {2, 0, 1, SingleText(0.2f), 0}, {3, 0, 0.25, SingleText(0.2f), 0},
        {3, 0.25, 0.75, SingleText(0.3f), 0}, {3, 0.75, 1, SingleText(0.1f), 0}, {4, 0, 1, SingleText(0.1f), 0}},
       {}},
      {"backward: a start at 0.75 and an end at 0.25", true,
       {{On(2.75), On(0), 3}, {On(4), On(2.25), 5}},
       {{1, 0, 1, 0, 3}, {2, 0, 1, 0, 3}, {3, 0, 0.25, 0, 3}, {3, 0.25, 0.75, 0, 8}, {3, 0.75, 1, 0, 5},
        {4, 0, 1, 0, 5}},
       {}},
      {"two starts at one place, forward and backward", true,
       {{On(2.375), On(4), 1}, {On(2.375), On(4), 2}, {On(2.375), On(0), 4}},
       {{1, 0, 1, 0, 4}, {2, 0, 1, 0, 4}, {3, 0, 0.375, 0, 4}, {3, 0.375, 1, 3, 0}, {4, 0, 1, 3, 0}},
       {}},
      {"a negative volume is loaded like any other", true,
       {{On(0), On(2.5), 3}, {On(0), On(1.5), -1}},
       {{1, 0, 1, 2, 0}, {2, 0, 0.5, 2, 0}, {2, 0.5, 1, 3, 0}, {3, 0, 0.5, 3, 0}},
       {}},
      {"ends at one node are skipped", false,
       {{On(0), On(0.2), 7}, {On(0), On(1), 1}},
       {{1, 0, 1, 1, 0}},
       {}},
      {"ends at one location are an error", true,
       {{On(2.5), {2.5, 0.2}, 7}, {On(0), On(1.5), 1}},
       {{1, 0, 1, 1, 0}, {2, 0, 0.5, 1, 0}},
       {0}},
      {"volume 0 is skipped, no route is an error", false,
       {{On(0), {10, 10.1}, 0}, {On(0), {10, 10.1}, 2}, {On(4), On(3), 1}, {{11, 10}, On(1), 3}},
       {{4, 0, 1, 0, 1}},
       {1, 3}},
      {"the same between locations", true,
       {{On(0), {10, 10.1}, 0}, {On(0), {10, 10.1}, 2}, {On(4), On(3), 1}, {{11, 10}, On(1), 3}},
       {{4, 0, 1, 0, 1}},
       {1, 3}},
      {"a one-way link driven round the block", true,
       {{{30.75, -0.1}, {30.25, -0.1}, 2}},
       {{7, 0, 0.25, 2, 0}, {7, 0.75, 1, 2, 0}, {8, 0, 1, 2, 0}, {9, 0, 1, 2, 0}, {10, 0, 1, 2, 0}},
       {}},
  };
  // Along link 6 alone: exactly V on [min(p, q), max(p, q)], nothing else,
  // with p and q inside the link or at its ends, in both directions.
  const double ends[][2] = {{0.25, 0.75}, {0, 0.75}, {0.25, 1}, {0, 1}};
  for (const auto& e : ends)
    for (const bool forward : {true, false}) {
      const double p = forward ? e[0] : 1 - e[0], q = forward ? e[1] : 1 - e[1];
      const double lo = std::min(p, q), hi = std::max(p, q);
      cases.push_back({"along one link", true, {{On6(p), On6(q), 3}},
                       {{6, lo, hi, forward ? 3.0 : 0.0, forward ? 0.0 : 3.0}}, {}});
    }
  // The same mixed with trips over the whole link and from its ends.
  cases.push_back({"along one link among others", true,
                   {{On6(0.25), On6(0.75), 3}, {On6(0), On6(1), 1}, {On6(0.75), On6(0.5), 5}, {On6(0.5), On6(1), 2}},
                   {{6, 0, 0.25, 1, 0}, {6, 0.25, 0.5, 4, 0}, {6, 0.5, 0.75, 6, 5}, {6, 0.75, 1, 3, 0}},
                   {}});

  TRouteCalc node(nw, false), turn(nw, true);
  for (const TCase& k : cases)
    for (TRouteCalc* c : {&node, &turn}) {
      SCOPED_TRACE(std::string(k.name) + (c->Turnmode() ? ", turn mode" : ", node mode"));
      const auto TL = Trips(k.trips);
      auto errors = std::make_unique<TIntegerList>();  // reset on entry
      errors->Add(99);
      if (k.dyn)
        c->TrafficAssignmentDyn("", gfArray, *TL, errors);
      else
        c->TrafficAssignment("", gfArray, *TL, errors);
      EXPECT_EQ(Rows(*c, k.dyn), k.rows);
      EXPECT_EQ(Positions(errors), k.errors);
      EXPECT_EQ(errors == nullptr, k.errors.empty());
    }
}

// The layer as files, read back through GDAL: the columns, the features and
// the length of each piece; GeoJSON also as text on the calculator.
TEST_F(TrafficTest, LayerReadBack) {
  TRouteCalc c(nw, true);
  const auto TL = Trips({{On(2.25), On(4), 3}, {On(0), On(2.75), 5}});
  std::unique_ptr<TIntegerList> errors;
  c.TrafficAssignmentDyn(Out("dyn"), gfSHP, *TL, errors);
  TOgrReadOptions o;
  o.FailuresFailTest = false;  // the test network's CRS is unknown to PROJ
  TOgrLayer L = ReadOgrLayer(Out("dyn") + ".shp", o);
  ASSERT_TRUE(L.Opened);
  std::vector<std::string> fields;
  for (const TOgrField& f : L.Fields) fields.push_back(f.Name + ":" + f.Type);
  // The DBF writer gives every gfInteger column its full width (N(11)),
  // which OGR reads as a 64-bit integer; the declared width is 9.
  EXPECT_EQ(fields, (std::vector<std::string>{"ID:Integer64", "Percent1:Real", "Percent2:Real", "VolumeFT:Real",
                                              "VolumeTF:Real"}));
  EXPECT_EQ(L.FeatureCount, 6);
  EXPECT_EQ(L.GeometryType, "Line String");
  for (size_t f = 0; f < L.Features.size(); ++f) {
    SCOPED_TRACE(L.Features[f].Wkt);
    const int32_t id = std::stoi(L.Value(f, "ID"));
    const double g = std::stod(L.Value(f, "Percent1")), s = std::stod(L.Value(f, "Percent2"));
    // The line's length: the links are straight, so from its two ends.
    std::istringstream in(L.Features[f].Wkt.substr(L.Features[f].Wkt.find('(') + 1));
    double x1, y1, x2, y2;
    char comma;
    in >> x1 >> y1 >> comma >> x2 >> y2;
    ASSERT_FALSE(in.fail());
    EXPECT_NEAR(std::hypot(x2 - x1, y2 - y1), (s - g) * nw.LinkLength(id), 1e-6);
  }
  EXPECT_EQ(std::stod(L.Value(3, "VolumeFT")), 8);
  c.TrafficAssignmentDyn("", gfArray, *TL, errors);
  EXPECT_EQ(c.GISarray().Field[0].Width, 9);

  c.TrafficAssignment(Out("node"), gfGeoJSON, *TL, errors);
  EXPECT_EQ(RunCommand("jq -e '.features | length == 4' '" + Out("node") + ".geojson' > /dev/null"), 0);
  L = ReadOgrLayer(Out("node") + ".geojson", o);
  fields.clear();
  for (const TOgrField& f : L.Fields) fields.push_back(f.Name);
  EXPECT_EQ(fields, (std::vector<std::string>{"ID", "VolumeFT", "VolumeTF"}));
  EXPECT_EQ(L.FeatureCount, 4);
  // Without a file name the text is only on the calculator.
  c.TrafficAssignment("", gfGeoJSON, *TL, errors);
  EXPECT_EQ(RunCommand("jq -e '.features | length == 4' '" + Make("text.json", c.GeoJSON()) + "' > /dev/null"), 0);
}

// A writer that fails on its second record, as a full disk would.
template <class W>
class TFailing : public W {
protected:
  void StartObject(int32_t NumParts, const std::string& Attrib) override {
    if (++fRecords == 2) throw Exception("disk full");
    W::StartObject(NumParts, Attrib);
  }
  int32_t fRecords = 0;
};

// Every error raises before the layer starts and leaves Errors null and no
// file; a writer failing half-way leaves no file and an empty table.
TEST_F(TrafficTest, BadInput) {
  const auto goodList = Trips({{On(0), On(4), 1}, {On(0), {10, 10}, 1}});
  const TTrafficList& good = *goodList;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const bool dyn : {false, true}) {
    SCOPED_TRACE(dyn ? "locations" : "nodes");
    TRouteCalc c(nw, dyn);
    auto run = [&](TRouteCalc& calc, const std::string& name, const TTrafficList& TL) {
      auto errors = std::make_unique<TIntegerList>();
      const std::string msg = MessageOf([&] {
        dyn ? calc.TrafficAssignmentDyn(Out(name), gfMIF, TL, errors)
            : calc.TrafficAssignment(Out(name), gfMIF, TL, errors);
      });
      EXPECT_EQ(errors, nullptr);
      EXPECT_FALSE(std::filesystem::exists(Out(name) + ".mif"));
      return msg;
    };
    EXPECT_NE(run(c, "nan", *Trips({{On(0), On(4), 1}, {{nan, 0}, On(4), 1}})).find("are not valid coordinates"),
              std::string::npos);
    EXPECT_EQ(run(c, "volume", *Trips({{On(0), On(4), 1}, {On(0), On(4), float(nan)}})),
              "Volume of trip 1 must be a finite number");
    const float big = std::numeric_limits<float>::max();
    EXPECT_EQ(run(c, "overflow", *Trips({{On(0), On(4), big}, {On(0), On(4), big}})), "Floating point overflow");

    std::unique_ptr<TIntegerList> errors;
    c.TrafficAssignment("", gfArray, good, errors);
    ASSERT_GT(c.GISarray().RecCount, 0);
    for (const TGISFormat GF : {gfCSV, gfArray}) {
      nw.SetGISWriterFactory([](TGISFormat F) -> std::unique_ptr<TGISWriter> {
        if (F == gfArray) return std::make_unique<TFailing<TGISWriterArray>>();
        return std::make_unique<TFailing<TGISWriterCSV>>();
      });
      errors = std::make_unique<TIntegerList>();
      EXPECT_EQ(MessageOf([&] {
                  dyn ? c.TrafficAssignmentDyn(Out("fail"), GF, good, errors)
                      : c.TrafficAssignment(Out("fail"), GF, good, errors);
                }),
                "disk full");
      EXPECT_EQ(errors, nullptr);
      EXPECT_FALSE(std::filesystem::exists(Out("fail") + ".csv"));
      if (GF == gfArray) {
        EXPECT_EQ(c.GISarray().RecCount, 0);
      }
      nw.SetGISWriterFactory(nullptr);
    }
  }

  // Without the spatial index, on a closed network, with a loop link.
  TNetwork plain;
  plain.SetDirectory(dir.string() + "/");
  plain.Open(true, false, false, 0);
  TRouteCalc noIndex(plain, false);
  std::unique_ptr<TIntegerList> errors;
  EXPECT_EQ(MessageOf([&] { noIndex.TrafficAssignmentDyn(Out("x"), gfMIF, good, errors); }),
            "Spatial index need to be open");
  plain.Close();
  EXPECT_EQ(MessageOf([&] { noIndex.TrafficAssignment(Out("x"), gfMIF, good, errors); }), "Network is not open");
  EXPECT_FALSE(std::filesystem::exists(Out("x") + ".mif"));

  TTestNetworkWriter w;
  w.Unit = cuKm;
  w.SpatialIndex = true;
  w.AddLink({{0, 0}, {1, 0}});
  w.AddLink({{1, 0}, {2, 1}, {2, 0}, {1, 0}});
  std::filesystem::create_directory(dir / "loop");
  w.Write((dir / "loop").string() + "/");
  TNetwork loop;
  loop.SetDirectory((dir / "loop").string() + "/");
  loop.Open(false, false, true, 0);
  for (const bool dyn : {false, true}) {
    TRouteCalc c(loop, dyn);
    EXPECT_EQ(MessageOf([&] {
                dyn ? c.TrafficAssignmentDyn(Out("loop"), gfMIF, *Trips({}), errors)
                    : c.TrafficAssignment(Out("loop"), gfMIF, *Trips({}), errors);
              }),
              "Loop links are not allowed in the network");
    EXPECT_FALSE(std::filesystem::exists(Out("loop") + ".mif"));
  }
}

// --- Generated networks ----------------------------------------------------------

class TrafficOracleTest : public TGenNetworkTest {
protected:
  struct TRand {
    uint64_t r;
    double Next() {
      r = r * 6364136223846793005ull + 1442695040888963407ull;
      return double(r >> 11) / 9007199254740992.0;
    }
    int32_t Int(int32_t n) { return std::min(n - 1, int32_t(Next() * n)); }
  };

  // Random trips: points anywhere in the network's box, points on one link
  // (trips along it), node points (ends at 0 or 1) and repeats.
  std::unique_ptr<TTrafficList> RandomTrips(int32_t n, uint64_t seed) const {
    TRand rnd{seed};
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int32_t k = 1; k <= nw.NodeCount(); ++k) {
      x0 = std::min(x0, nw.X()[size_t(k)]), x1 = std::max(x1, nw.X()[size_t(k)]);
      y0 = std::min(y0, nw.Y()[size_t(k)]), y1 = std::max(y1, nw.Y()[size_t(k)]);
    }
    auto anywhere = [&] { return TFloatPoint{x0 + rnd.Next() * (x1 - x0), y0 + rnd.Next() * (y1 - y0)}; };
    auto node = [&] { return nw.Node2Coordinate_raw(rnd.Int(nw.NodeCount()) + 1); };
    auto list = std::make_unique<TTrafficList>();
    TTrafficList& TL = *list;
    for (int32_t i = 0; i < n; ++i) {
      const float V = float(0.1 + 10 * rnd.Next());
      const double kind = rnd.Next();
      if (kind < 0.45) {
        TL.Add({anywhere(), anywhere(), V});
      } else if (kind < 0.7) {
        int32_t l = 0;
        while (nw.Lengths()[size_t(l)] == 0) l = rnd.Int(nw.LinkCount()) + 1;
        const double p = rnd.Next(), q = rnd.Next() < 0.2 ? double(rnd.Int(2)) : rnd.Next();
        TL.Add({nw.Location2Coordinate_raw({l, p}, 0), nw.Location2Coordinate_raw({l, q}, 0), V});
      } else if (kind < 0.85) {
        TL.Add({node(), rnd.Next() < 0.5 ? node() : anywhere(), V});
      } else if (i > 0) {
        TTraffic t = TL.GetItem(rnd.Int(i));
        t.Volume = V;
        TL.Add(t);
      } else {
        TL.Add({anywhere(), anywhere(), 0});
      }
    }
    return list;
  }
};

// Location trips on generated networks with one-way streets, in node and
// turn mode, against the trips replayed on a second calculator: each
// trip's route loads an interval per link and direction (the part of its
// end links it drives, the whole of the others, [min(p, q), max(p, q)]
// for a trip along one link). Every written piece carries the volume of
// the intervals that cover it, no piece is negative, and per link and
// direction the pieces' volume x length equals the trips' volume x length
// driven on it (so nothing is left out); the errors are the trips whose
// replay finds no route.
TEST_F(TrafficOracleTest, PiecesCarryTheirTripsLocations) {
  TNetGenOptions o;
  o.Seed = 29;
  o.Nodes = 900;
  o.OneWay = 0.3;
  o.Restrictions2 = 80;
  Generate(o);
  const auto trips = RandomTrips(500, 3);
  const TTrafficList& TL = *trips;
  for (const bool turnmode : {false, true}) {
    SCOPED_TRACE(turnmode ? "turn mode" : "node mode");
    TRouteCalc c(nw, turnmode), replay(nw, turnmode);
    std::unique_ptr<TIntegerList> errors;
    c.TrafficAssignmentDyn("", gfArray, TL, errors);

    struct TInterval {
      double lo, hi;
      float V;
      bool forward;
    };
    std::map<int32_t, std::vector<TInterval>> loads;
    std::vector<int32_t> failed;
    TSpatialSearch search(nw);
    TRoute route;
    int32_t alongOne = 0;
    for (int32_t i = 0; i < TL.Count(); ++i) {
      const TTraffic& t = TL.GetItem(i);
      if (t.Volume == 0) continue;
      const TLocation L1 = search.NearestLocationSimple(t.P1), L2 = search.NearestLocationSimple(t.P2);
      if (!(replay.RouteDynEx(L1, L2, route) > 0)) {
        failed.push_back(i);
        continue;
      }
      const size_t m = route.links.size();
      alongOne += m == 1;
      const double p = L1.percent, q = L2.percent;
      for (size_t k = 0; k < m; ++k) {
        const int32_t l = route.links[k];
        double lo = 0, hi = 1;
        if (m == 1) {
          lo = std::min(p, q), hi = std::max(p, q);
        } else if (k == 0) {
          (l > 0 ? lo : hi) = p;
        } else if (k == m - 1) {
          (l > 0 ? hi : lo) = q;
        }
        if (hi > lo) loads[std::abs(l)].push_back({lo, hi, t.Volume, l > 0});
      }
    }
    EXPECT_EQ(Positions(errors), failed);
    EXPECT_GT(alongOne, 50);

    std::map<std::pair<int32_t, bool>, double> written;  // volume x share per link and direction
    for (const TRow& r : Rows(c, true)) {
      SCOPED_TRACE(::testing::PrintToString(r));
      // The positions are written with 15 digits: a piece is placed by its
      // middle, and one narrower than the rounding is only counted.
      ASSERT_LE(r.g, r.s);
      EXPECT_GE(r.ft, 0);
      EXPECT_GE(r.tf, 0);
      double ft = 0, tf = 0, scale = 1;
      const double mid = (r.g + r.s) / 2;
      for (const TInterval& v : loads[r.id]) {
        scale += v.V;
        if (v.lo < mid && mid < v.hi) {
          (v.forward ? ft : tf) += v.V;
        }
      }
      if (r.s - r.g > 1e-9) {
        EXPECT_NEAR(r.ft, ft, 1e-5 * scale);
        EXPECT_NEAR(r.tf, tf, 1e-5 * scale);
      }
      written[{r.id, true}] += r.ft * (r.s - r.g);
      written[{r.id, false}] += r.tf * (r.s - r.g);
    }
    double total[2] = {0, 0}, totalWritten[2] = {0, 0};
    for (const auto& [l, v] : loads) {
      double driven[2] = {0, 0}, scale = 1;
      for (const TInterval& x : v) {
        driven[x.forward ? 0 : 1] += double(x.V) * (x.hi - x.lo);
        scale += x.V;
      }
      for (const int d : {0, 1}) {
        const double w = written[{l, d == 0}];
        EXPECT_NEAR(w, driven[d], 1e-5 * scale) << "link " << l << (d == 0 ? " forward" : " backward");
        total[d] += driven[d] * nw.LinkLength(l);
        totalWritten[d] += w * nw.LinkLength(l);
      }
    }
    for (const int d : {0, 1}) EXPECT_NEAR(totalWritten[d], total[d], 1e-4 * total[d]);
  }
}

// The node variant against Boost's dijkstra_shortest_paths with a
// predecessor map over the oracle's node graph, on a network whose random
// lengths make every shortest path unique: VolumeFT and VolumeTF equal link
// by link, and the errors are the unreachable pairs.
TEST_F(TrafficOracleTest, NodeVariantEqualsBoostDijkstra) {
  TNetGenOptions o;
  o.Seed = 31;
  o.Nodes = 1200;
  o.OneWay = 0.25;
  o.Parallel = 0;
  o.Duplicate = 0;
  Generate(o);
  const auto trips = RandomTrips(400, 8);
  const TTrafficList& TL = *trips;
  TRouteCalc c(nw, false);
  std::unique_ptr<TIntegerList> errors;
  c.TrafficAssignment("", gfArray, TL, errors);

  struct TArc {
    float w;
    int32_t link;  // signed
  };
  using TGraph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property, TArc>;
  using TEdge = boost::graph_traits<TGraph>::edge_descriptor;
  TGraph g(size_t(nw.NodeCount()) + 1);
  const TBglOracle oracle(nw, {});
  for (int32_t n = 1; n <= nw.NodeCount(); ++n)
    for (const TOracleArc& a : oracle.NodeArcs(n))
      boost::add_edge(size_t(a.from), size_t(a.to),
                      TArc{a.weight.w, nw.Fromnodes()[size_t(a.link)] == a.from ? a.link : -a.link}, g);
  std::vector<float> FT(size_t(nw.LinkCount()) + 1, 0), TF(FT);
  std::vector<int32_t> failed;
  TSpatialSearch search(nw);
  std::vector<float> dist(boost::num_vertices(g));
  std::vector<TEdge> pred(boost::num_vertices(g));
  for (int32_t i = 0; i < TL.Count(); ++i) {
    const TTraffic& t = TL.GetItem(i);
    if (t.Volume == 0) continue;
    const int32_t a = search.NearestNodeSimple(t.P1), b = search.NearestNodeSimple(t.P2);
    if (a == b) continue;
    boost::dijkstra_shortest_paths(
        g, size_t(a),
        boost::weight_map(boost::get(&TArc::w, g))
            .distance_map(boost::make_iterator_property_map(dist.begin(), boost::get(boost::vertex_index, g)))
            .visitor(boost::make_dijkstra_visitor(boost::record_edge_predecessors(pred.data(), boost::on_edge_relaxed()))));
    if (dist[size_t(b)] == std::numeric_limits<float>::max()) {
      failed.push_back(i);
      continue;
    }
    for (size_t v = size_t(b); v != size_t(a); v = boost::source(pred[v], g)) {
      const int32_t l = g[pred[v]].link;
      AddVolume(l > 0 ? FT[size_t(l)] : TF[size_t(-l)], t.Volume);
    }
  }
  EXPECT_EQ(Positions(errors), failed);
  std::vector<TRow> want;
  for (int32_t l = 1; l <= nw.LinkCount(); ++l)
    if (FT[size_t(l)] != 0 || TF[size_t(l)] != 0) want.push_back({l, 0, 1, FT[size_t(l)], TF[size_t(l)]});
  // The written text of a Single reads back as the same Single.
  std::vector<TRow> got = Rows(c, false);
  for (TRow& r : got) {
    r.ft = AsSingle(r.ft);
    r.tf = AsSingle(r.tf);
  }
  EXPECT_GT(want.size(), size_t(nw.LinkCount() / 4));
  EXPECT_EQ(got, want);
}

}  // namespace
