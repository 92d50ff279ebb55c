// Result writers of the network: what GISoutputInit hands a writer, and how
// a layer the network writes ends when its writer fails.
#include <gtest/gtest.h>
#include <ogr_srs_api.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "foundation/kovra_geometry.h"
#include "giswriter/kovra_giswriter.h"
#include "giswriter/kovra_giswriter_array.h"
#include "giswriter/kovra_giswriter_dbf.h"
#include "giswriter/kovra_giswriter_json.h"
#include "giswriter/kovra_giswriter_text.h"
#include "giswriter/kovra_giswriter_xml.h"
#include "giswriter/mitab.h"
#include "network_fixture.h"
#include "support/gdal_readback.h"
#include "support/test_files.h"
#include "support/test_parts.h"
#include "support/test_raises.h"

using namespace kovra;
using namespace kovra::testsupport;

namespace {

// Makes the MITAB library look absent for the life of the guard.
class TMITABAbsent {
public:
  TMITABAbsent() {
    TMITABBinding absent;
    absent.Status = -2;
    fPresent = ReplaceMITABProcs(absent);
  }
  ~TMITABAbsent() { ReplaceMITABProcs(fPresent); }

private:
  TMITABBinding fPresent;
};

constexpr const char* cCoordSysBNG =
    "CoordSys Earth Projection 8, 79, \"m\", -2, 49, 0.9996012717, 400000, -100000";
constexpr const char* cPrjBNG = "PROJCS[\"British_National_Grid\",GEOGCS[\"GCS_OSGB_1936\"]]";

TEST(GISoutputInit, HandsEveryWriterTheNetworksReferenceUnlessItChoosesItsOwn) {
  TMITABAbsent noMITAB;
  ASSERT_FALSE(TGISWriter::MITAB_supported());
  ASSERT_FALSE(TGISWriter::EFAL_supported());
  TNetwork net;
  net.SetCoordsys(cCoordSysBNG);
  net.SetEPSG(27700);
  net.SetPRJ(cPrjBNG);
  net.SetCodepage(1250);
  net.SetCompactMIF(true);

  struct Case {
    TGISFormat GF;
    const std::type_info& Class;
    bool Configured;    // reference and file name set
    bool NetCodepage;   // the network's code page applied
  } const cases[] = {
      {gfArray, typeid(TGISWriterArray), false, false},
      {gfMIF, typeid(TGISWriterMIF), true, true},
      {gfSHP, typeid(TGISWriterSHP), true, true},
      {gfDBF, typeid(TGISWriterDBF), true, true},
      {gfCSV, typeid(TGISWriterCSV), true, true},
      {gfKML2, typeid(TGISWriterKML2), true, false},
      {gfGML2, typeid(TGISWriterGML2), true, false},
      {gfGeoJSON, typeid(TGISWriterGeoJSON), true, false},
      {gfGPX, typeid(TGISWriterGPX), true, false},
      {gfMIF8, typeid(TGISWriterMIF8), true, false},
      // Without their libraries the TAB formats write MIF/MID, which still
      // carries the network's CoordSys and code page.
      {gfMITAB, typeid(TGISWriterMIF), true, true},
      {gfEFALx, typeid(TGISWriterMIF), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.GF));
    const std::unique_ptr<TGISWriter> w = net.GISoutputInit("/tmp/out", c.GF);
    const std::unique_ptr<TGISWriter> fresh = TGISWriter::GetGISObject(c.GF);
    ASSERT_TRUE(w);
    EXPECT_TRUE(typeid(*w) == c.Class) << typeid(*w).name();
    EXPECT_EQ(w->FileName, c.Configured ? "/tmp/out" : "");
    EXPECT_EQ(w->CoordSys, c.Configured ? cCoordSysBNG : cCoordSysWGS84);
    EXPECT_EQ(w->PRJ, c.Configured ? cPrjBNG : cPrjWGS84);
    EXPECT_EQ(w->epsg, c.Configured ? 27700 : cEpsgWGS84);
    EXPECT_EQ(w->CompactMIF, c.Configured);
    EXPECT_EQ(w->Codepage(), c.NetCodepage ? 1250 : fresh->Codepage());
    if (!c.NetCodepage) {
      EXPECT_NE(w->Codepage(), 1250);
    }
  }
  // A UTF-8 network code page never reaches a byte-table writer: it keeps
  // the system's ANSI page.
  net.SetCodepage(65001);
  EXPECT_EQ(net.GISoutputInit("/tmp/out", gfDBF)->Codepage(), TGISWriter::GetGISObject(gfDBF)->Codepage());
}

// A writer that records the protocol and can fail at a chosen record.
struct TWriterLog {
  std::vector<std::string> Calls;
  int32_t FailAtObject = 0;  // 1-based AddObject that raises; 0 = none
  bool FailClose = false;
  bool Destroyed = false;
};

class TRecordingWriter : public TGISWriter {
public:
  explicit TRecordingWriter(TWriterLog& Log) : fLog(Log) {}
  ~TRecordingWriter() override { fLog.Destroyed = true; }
  void AddPoint(double, double, const std::string&) override {}
  void AddObject(int32_t NumParts, bool multiPolygon, const std::string& Attrib) override {
    fLog.Calls.push_back("AddObject " + Attrib);
    if (++fObjects == fLog.FailAtObject) throw Exception("disk on fire");
    TGISWriter::AddObject(NumParts, multiPolygon, Attrib);
    ++FWrittenRecords;
  }
  void Close() override {
    fLog.Calls.push_back("Close");
    if (fLog.FailClose) throw Exception("cannot finish");
    TGISWriter::Close();
  }
  void Drop() override {
    fLog.Calls.push_back("Drop");
    TGISWriter::Drop();
  }

private:
  TWriterLog& fLog;
  int32_t fObjects = 0;
};

class NetworkOutput : public TNetworkTest {
protected:
  // Links 1 and 2 each repeat a point; link 3 is clean.
  TNetwork& OpenDefective() {
    TTestNetworkWriter w;
    w.AddLink({{0, 0}, {5, 0}, {5, 0}, {10, 0}});
    w.AddLink({{20, 0}, {25, 0}, {25, 0}, {30, 0}});
    w.AddLink({{40, 0}, {45, 5}, {50, 0}});
    return Open(w);
  }
};

TEST_F(NetworkOutput, TheSeamSubstitutesTheWriterAndGISoutputInitStillConfiguresIt) {
  TNetwork net;
  net.SetCoordsys(cCoordSysBNG);
  net.SetCodepage(1250);
  TWriterLog log;
  TGISFormat asked = gfMIF;
  net.SetGISWriterFactory([&](TGISFormat GF) {
    asked = GF;
    return std::make_unique<TRecordingWriter>(log);
  });
  auto w = net.GISoutputInit("x", gfSHP);
  EXPECT_EQ(asked, gfSHP);
  EXPECT_TRUE(dynamic_cast<TRecordingWriter*>(w.get()));
  EXPECT_EQ(w->CoordSys, cCoordSysBNG);
  EXPECT_EQ(w->Codepage(), 1250);
  EXPECT_EQ(w->FileName, "x");
  w.reset();
  net.SetGISWriterFactory(nullptr);
  EXPECT_FALSE(dynamic_cast<TRecordingWriter*>(net.GISoutputInit("x", gfSHP).get()));
}

TEST_F(NetworkOutput, AFailingWriterIsDroppedAndDestroyedAndTheErrorPropagates) {
  TNetwork& net = OpenDefective();
  // A successful in-memory GeoJSON first, so that a later failure can be
  // seen to leave the network's text alone.
  ASSERT_EQ(net.ObjectCheck("", gfGeoJSON, 10), 2);
  const std::string before = net.GeoJSON();
  ASSERT_NE(before.find("\"Duplicate\""), std::string::npos);

  struct Case {
    const char* name;
    int32_t FailAtObject;
    bool FailClose;
    const char* message;
    std::vector<std::string> calls;
  } const cases[] = {
      {"second record", 2, false, "disk on fire", {"AddObject 1,1,0,0", "AddObject 2,1,0,0", "Drop", "Close"}},
      {"close", 0, true, "cannot finish", {"AddObject 1,1,0,0", "AddObject 2,1,0,0", "Close", "Drop", "Close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TWriterLog log;
    log.FailAtObject = c.FailAtObject;
    log.FailClose = c.FailClose;
    net.SetGISWriterFactory([&](TGISFormat) { return std::make_unique<TRecordingWriter>(log); });
    EXPECT_EQ(MessageOf([&] { net.ObjectCheck("", gfGeoJSON, 10); }), c.message);
    EXPECT_EQ(log.Calls, c.calls);
    EXPECT_TRUE(log.Destroyed);
    EXPECT_EQ(net.GeoJSON(), before);
  }
}

TEST_F(NetworkOutput, AFailedFileOutputLeavesNoFilesBehind) {
  TNetwork& net = OpenDefective();
  // The real shapefile writer under a writer that fails at the second record.
  struct TFailingSHP : TGISWriterSHP {
    void AddObject(int32_t NumParts, bool multiPolygon, const std::string& Attrib) override {
      if (WrittenRecords() == 1) throw Exception("disk on fire");
      TGISWriterSHP::AddObject(NumParts, multiPolygon, Attrib);
    }
  };
  net.SetGISWriterFactory([](TGISFormat) { return std::make_unique<TFailingSHP>(); });
  EXPECT_EQ(MessageOf([&] { net.ObjectCheck(PathOf("objects"), gfSHP, 10); }), "disk on fire");
  for (const auto& e : std::filesystem::directory_iterator(dir))
    EXPECT_NE(e.path().stem().string(), "objects") << e.path();
}

TEST_F(NetworkOutput, ArrayOutputFillsTheNetworksTableWhichOutlivesTheWriter) {
  TNetwork& net = OpenDefective();
  ASSERT_EQ(net.ObjectCheck("", gfArray, 10), 2);
  const TGISArray& t = net.GISarray();
  ASSERT_EQ(t.RecCount, 2);
  ASSERT_EQ(t.Field.size(), 4u);
  EXPECT_EQ(t.Field[3].Name, "SharpTurn");
  EXPECT_EQ(std::get<int32_t>(t.Rec[1].Attr[0]), 2);
  // The GeoJSON text is the network's only after a GeoJSON output.
  EXPECT_EQ(net.GeoJSON(), "");
}

TEST_F(NetworkOutput, AClosedNetworkRaisesBeforeAnyFileIsMade) {
  TNetwork net;
  EXPECT_EQ(MessageOf([&] { net.ObjectCheck(PathOf("o"), gfSHP, 10); }), "Network is not open");
  EXPECT_EQ(MessageOf([&] { net.ParallelLinks(PathOf("p"), gfMIF); }), "Network is not open");
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

}  // namespace

// --- the network's coordinate system in every format ---------------------------

namespace {

// As ogr2ogr writes them into a shapefile's .prj: ESRI's WKT, no EPSG code.
const std::string cPrjBNGFile =
    "PROJCS[\"British_National_Grid\",GEOGCS[\"GCS_OSGB_1936\",DATUM[\"D_OSGB_1936\",SPHEROID[\"Airy_1830\","
    "6377563.396,299.3249646]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
    "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",400000.0],"
    "PARAMETER[\"False_Northing\",-100000.0],PARAMETER[\"Central_Meridian\",-2.0],"
    "PARAMETER[\"Scale_Factor\",0.9996012717],PARAMETER[\"Latitude_Of_Origin\",49.0],UNIT[\"Meter\",1.0]]";
const std::string cPrjSweref =
    "PROJCS[\"SWEREF99_TM\",GEOGCS[\"GCS_SWEREF99\",DATUM[\"D_SWEREF99\",SPHEROID[\"GRS_1980\",6378137.0,"
    "298.257222101]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
    "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",500000.0],PARAMETER[\"False_Northing\",0.0],"
    "PARAMETER[\"Central_Meridian\",15.0],PARAMETER[\"Scale_Factor\",0.9996],"
    "PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]";
// Three national grids whose datum GDAL's MapInfo export drops (DHDN and
// Amersfoort become WGS 84) or whose false origin it drops (LAEA Europe).
const std::string cPrjDHDN =
    "PROJCS[\"DHDN_3_Degree_Gauss_Zone_3\",GEOGCS[\"GCS_Deutsches_Hauptdreiecksnetz\",DATUM["
    "\"D_Deutsches_Hauptdreiecksnetz\",SPHEROID[\"Bessel_1841\",6377397.155,299.1528128]],PRIMEM[\"Greenwich\",0.0],"
    "UNIT[\"Degree\",0.0174532925199433]],PROJECTION[\"Gauss_Kruger\"],PARAMETER[\"False_Easting\",3500000.0],"
    "PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",9.0],PARAMETER[\"Scale_Factor\",1.0],"
    "PARAMETER[\"Latitude_Of_Origin\",0.0],UNIT[\"Meter\",1.0]]";
const std::string cPrjRDNew =
    "PROJCS[\"RD_New\",GEOGCS[\"GCS_Amersfoort\",DATUM[\"D_Amersfoort\",SPHEROID[\"Bessel_1841\",6377397.155,"
    "299.1528128]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],PROJECTION["
    "\"Double_Stereographic\"],PARAMETER[\"False_Easting\",155000.0],PARAMETER[\"False_Northing\",463000.0],"
    "PARAMETER[\"Central_Meridian\",5.38763888888889],PARAMETER[\"Scale_Factor\",0.9999079],"
    "PARAMETER[\"Latitude_Of_Origin\",52.1561605555556],UNIT[\"Meter\",1.0]]";
const std::string cPrjLAEA =
    "PROJCS[\"ETRS_1989_LAEA\",GEOGCS[\"GCS_ETRS_1989\",DATUM[\"D_ETRS_1989\",SPHEROID[\"GRS_1980\",6378137.0,"
    "298.257222101]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],PROJECTION["
    "\"Lambert_Azimuthal_Equal_Area\"],PARAMETER[\"False_Easting\",4321000.0],PARAMETER[\"False_Northing\","
    "3210000.0],PARAMETER[\"Central_Meridian\",10.0],PARAMETER[\"Latitude_Of_Origin\",52.0],UNIT[\"Meter\",1.0]]";
// What the import stores for a shapefile in metres (Bounds: the data's
// extent), and for a MIF (its CoordSys line upper-cased).
const std::string cStandIn = "CoordSys NonEarth Units \"m\" Bounds (529000, 179000) (531000, 181000)";
const std::string cMifBNG = "COORDSYS EARTH PROJECTION 8, 79, \"M\", -2, 49, 0.9996012717, 400000, -100000";
// Transverse Mercator on MapInfo's GRS 80 datum: GDAL knows it, but no EPSG
// code whose own CoordSys it is.
const std::string cMifGRS80 = "COORDSYS EARTH PROJECTION 8, 33, \"M\", 15, 0, 0.9996, 500000, 0";
constexpr TFloatPoint cAt{530000, 180000};
// The import's stand-ins of shapefiles in DHDN and RD New: their Bounds hold
// the data.
const std::string cStandInDHDN = "CoordSys NonEarth Units \"m\" Bounds (3535468, 5596076) (3537432, 5598156)";
const std::string cStandInRDNew = "CoordSys NonEarth Units \"m\" Bounds (148973, 456858) (149238, 457321)";
// DHDN's datum by its published seven parameters, as GDAL reads MapInfo's
// datum 9999 (rotations the other way round).
const std::string cMifDHDN7 =
    "COORDSYS EARTH PROJECTION 8, 9999, 10, 598.1, 73.7, 418.2, -0.202, -0.045, 2.455, 6.7, 0, \"M\", 9, 0, 1, "
    "3500000, 0 BOUNDS (3535468, 5596076) (3537432, 5598156)";
// Belge 72 by the seven parameters of its published shift, MapInfo's way.
const std::string cMifBelge7 =
    "COORDSYS EARTH PROJECTION 3, 9999, 4, -106.8686, 52.2978, -103.7239, -0.3366, 0.457, -1.8422, -1.2747, 0, "
    "\"M\", 4.36748666666667, 90, 49.8333339, 51.1666672333333, 150000.013, 5400088.438 BOUNDS (151700, 170500) "
    "(152700, 171500)";
const std::string cPrjHongKong =
    "PROJCS[\"Hong_Kong_1980_Grid\",GEOGCS[\"GCS_Hong_Kong_1980\",DATUM[\"D_Hong_Kong_1980\",SPHEROID["
    "\"International_1924\",6378388.0,297.0]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
    "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",836694.05],PARAMETER[\"False_Northing\","
    "819069.8],PARAMETER[\"Central_Meridian\",114.178555555556],PARAMETER[\"Scale_Factor\",1.0],"
    "PARAMETER[\"Latitude_Of_Origin\",22.3121333333333],UNIT[\"Meter\",1.0]]";
// TAB tables whose datum their .map states by its shift (999, or 9999
// without rotations as the TAB library keeps it), as the TAB reader gives
// them: shifts MapInfo lists for a datum it numbers, which GDAL reads as that
// datum by name without the shift (ED50, Tokyo, NAD27, CH1903+); and South
// Yemen's, which no MapInfo datum has (our TAB of EPSG:2092 imported again).
const std::string cTabED50 =
    "COORDSYS EARTH PROJECTION 8, 9999, 4, -87, -98, -121, 0, 0, 0, 0, 0, \"M\", 3, 0, 0.9996, 500000, 0 BOUNDS "
    "(428500, 4583200) (429500, 4584200)";
const std::string cTabTokyo =
    "COORDSYS EARTH PROJECTION 8, 999, 10, -128, 481, 664, \"M\", 141, 0, 0.9996, 500000, 0 BOUNDS (382100, "
    "3948000) (383100, 3949000)";
const std::string cTabNAD27 =
    "COORDSYS EARTH PROJECTION 8, 9999, 7, -8, 160, 176, 0, 0, 0, 0, 0, \"M\", -117, 0, 0.9996, 500000, 0 BOUNDS "
    "(384200, 3767700) (385200, 3768700)";
const std::string cTabCH1903 =
    "COORDSYS EARTH PROJECTION 25, 999, 10, 674.374, 15.056, 405.346, \"M\", 7.43958333333333, 46.9524055555556, "
    "600000, 200000 BOUNDS (599600, 199400) (600600, 200400)";
const std::string cTabSouthYemen =
    "COORDSYS EARTH PROJECTION 8, 9999, 3, -76, -138, 67, 0, 0, 0, 0, 0, \"M\", 51, 0, 1, 9500000, 0 BOUNDS "
    "(9294700, 1609400) (9295700, 1610400)";
// A datum shift no EPSG system of the place has.
const std::string cMifOddShift =
    "COORDSYS EARTH PROJECTION 8, 999, 10, 700, 0, 400, \"M\", 9, 0, 1, 3500000, 0 BOUNDS (3535468, 5596076) "
    "(3537432, 5598156)";

// Metres between two places given in longitude and latitude.
double MetresApart(TFloatPoint A, TFloatPoint B) { return GreatCircleAngleDeg(A, B) * 6371000.0; }

struct TSrsDeleter {
  void operator()(OGRSpatialReferenceH h) const { OSRDestroySpatialReference(h); }
};
using TSrs = std::unique_ptr<std::remove_pointer_t<OGRSpatialReferenceH>, TSrsDeleter>;

TSrs SrsOf(const std::string& Wkt, const std::string& CoordSys) {
  TSrs s(OSRNewSpatialReference(nullptr));
  OSRSetAxisMappingStrategy(s.get(), OAMS_TRADITIONAL_GIS_ORDER);
  char* p = const_cast<char*>(Wkt.c_str());
  const OGRErr e = Wkt.empty() ? OSRImportFromMICoordSys(s.get(), CoordSys.c_str()) : OSRImportFromWkt(s.get(), &p);
  if (e != OGRERR_NONE) return nullptr;
  return s;
}

TSrs SrsOfUserInput(const std::string& Definition) {
  TSrs s(OSRNewSpatialReference(nullptr));
  OSRSetAxisMappingStrategy(s.get(), OAMS_TRADITIONAL_GIS_ORDER);
  if (OSRSetFromUserInput(s.get(), Definition.c_str()) != OGRERR_NONE) return nullptr;
  return s;
}

// Where on the earth (longitude, latitude) the system puts P.
TFloatPoint OnTheEarth(OGRSpatialReferenceH S, TFloatPoint P) {
  TSrs wgs84(OSRNewSpatialReference(nullptr));
  OSRSetAxisMappingStrategy(wgs84.get(), OAMS_TRADITIONAL_GIS_ORDER);
  OSRImportFromEPSG(wgs84.get(), 4326);
  OGRCoordinateTransformationH t = OCTNewCoordinateTransformation(S, wgs84.get());
  if (!t) return {1e300, 1e300};
  double x = P.x, y = P.y;
  if (!OCTTransform(t, 1, &x, &y, nullptr)) x = y = 1e300;
  OCTDestroyCoordinateTransformation(t);
  return {x, y};
}

// The CoordSys line our MIF writer gives a network with the .prj Prj (its
// datum stated by its shift where MapInfo has no number for it), as the
// import of that MIF keeps it.
std::string MifCoordSysOf(const std::string& Prj, const std::string& StandIn) {
  TNetwork net;
  net.SetCoordsys(StandIn);
  net.SetPRJ(Prj);
  net.SetEPSG(0);
  return UpperAscii(net.GISoutputInit("unused", gfMIF)->CoordSys);
}

// The first x y pair of a WKT geometry.
TFloatPoint FirstVertex(const std::string& Wkt) {
  const size_t open = Wkt.find_last_of('(', Wkt.find(')'));
  TFloatPoint p{1e300, 1e300};
  if (open == std::string::npos) return p;
  const char* s = Wkt.c_str() + open + 1;
  char* end = nullptr;
  p.x = std::strtod(s, &end);
  p.y = std::strtod(end, nullptr);
  return p;
}

}  // namespace

// A network keeps the system of its input's family: a shapefile's .prj, or a
// MIF's CoordSys. Every format gets the form it carries, and GDAL reads each
// layer back in the network's system: the same place on the earth, the EPSG
// code where GeoJSON and GML name one, placing it there too.
TEST(GISoutputInit, EveryFormatCarriesTheNetworksCoordinateSystem) {
  ASSERT_TRUE(TGISWriter::MITAB_supported());
  struct Case {
    const char* what;
    std::string CoordSys, Prj;
    int32_t code;    // the EPSG code GeoJSON and GML name; 0: none can be named
    bool earth;      // false: a plane not on the earth
    TFloatPoint At;  // a point of the data, inside the system's area of use
    // Not empty: the notice, with these words. A shapefile's network: no
    // CoordSys clause places the data, MIF and TAB say NonEarth. A MIF's
    // network: no .prj places them, and the shapefile gets none.
    std::string Notice = "";
    // Not empty: where the clause places the data (as GDAL takes a system
    // given by the user), where GDAL's reading of it does not; its MIF and
    // TAB, which keep the clause, are read as GDAL reads the clause.
    std::string Truth = "";
    // How far an EPSG system may place the data from there: its own shift
    // differs from the one MapInfo publishes (cPrjAgreeMetres).
    double Metres = 1.0;
  } const cases[] = {
      {"shapefile in British National Grid", cStandIn, cPrjBNGFile, 27700, true, cAt},
      {"shapefile in SWEREF99 TM", "CoordSys NonEarth Units \"m\" Bounds (674000, 6579000) (676000, 6581000)",
       cPrjSweref, 3006, true, {675000, 6580000}},
      {"shapefile in DHDN Gauss-Kruger zone 3",
       "CoordSys NonEarth Units \"m\" Bounds (3535468, 5596076) (3537432, 5598156)", cPrjDHDN, 31467, true,
       {3536000, 5596700}},
      {"shapefile in RD New", "CoordSys NonEarth Units \"m\" Bounds (148973, 456858) (149238, 457321)", cPrjRDNew,
       28992, true, {149000, 457000}},
      // MapInfo's Lambert azimuthal projection has no false origin.
      {"shapefile in LAEA Europe", "CoordSys NonEarth Units \"m\" Bounds (4320948, 2987504) (4321213, 2987967)",
       cPrjLAEA, 3035, true, {4321000, 2987600},
       "MIF and TAB layers of a network in \"ETRS_1989_LAEA\" (EPSG:3035) are written with a NonEarth CoordSys, "
       "which places them nowhere on the earth: no CoordSys clause places its coordinates where it does (GDAL's "
       "nearest, \"CoordSys Earth Projection 29, 115, \"m\", 10, 52, 90\", places them 5,527 km away); a "
       "shapefile's .prj keeps the system"},
      {"MIF in British National Grid", cMifBNG, "", 27700, true, cAt},
      {"MIF in a system without EPSG code", cMifGRS80, "", 0, true, {675000, 6580000}},
      // A datum stated by its shift (datum 999 or 9999): a .prj cannot state
      // it, and GDAL's .prj of the clause lost it (155 m and 112 m off).
      // The system of the place whose datum shift agrees stands for it.
      {"MIF in DHDN, its datum by three shifts", MifCoordSysOf(cPrjDHDN, cStandInDHDN), "", 5677, true,
       {3536000, 5596700}},
      {"MIF in RD New, its datum by three shifts", MifCoordSysOf(cPrjRDNew, cStandInRDNew), "", 28992, true,
       {149000, 457000}},
      // Of the systems like it, the one whose datum has these seven
      // parameters (DB_REF's lies a little nearer here).
      // GDAL reads a TAB's datum 9999 back as a MapInfo datum it names by
      // the parameters, without the shift (as it reads its own ogr2ogr's TAB
      // of the MIF): the TAB states the datum by three shifts instead.
      {"MIF in DHDN, its datum by seven parameters", cMifDHDN7, "", 5677, true, {3536000, 5596700}},
      {"MIF in Belge 72, its datum by seven parameters", cMifBelge7, "", 31370, true, {152200, 171067}},
      // GDAL's clause of Hong Kong 1980 states its datum by seven parameters,
      // which its TAB loses (300 m off).
      {"shapefile in Hong Kong 1980 Grid", "CoordSys NonEarth Units \"m\" Bounds (834000, 815800) (835000, 816700)",
       cPrjHongKong, 2326, true, {834529, 816234}},
      {"MIF in a datum no EPSG system has", cMifOddShift, "", 0, true, {3536000, 5596700},
       "Shapefile layers of a network in \"COORDSYS EARTH PROJECTION 8, 999, 10, 700, 0, 400, \"M\", 9, 0, 1, 3500000, "
       "0\" are written without a .prj, so they lie nowhere on the earth: a .prj cannot state the CoordSys's datum "
       "shift (the .prj GDAL derives places them 242 m away), and no EPSG system places them within 5 m of where the "
       "CoordSys does (the nearest, EPSG:5677, 87 m away); MIF and TAB layers keep the system"},
      {"MIF not on the earth", cStandIn, "", 0, false, cAt},
      {"TAB in ED50 by ED50's three shifts", cTabED50, "", 23031, true, {429041, 4583715}, "",
       "+proj=utm +zone=31 +ellps=intl +towgs84=-87,-98,-121 +units=m", cPrjAgreeMetres},
      // PROJ's shift for Tokyo places them 9 m from MapInfo's.
      {"TAB in Tokyo by Tokyo's three shifts", cTabTokyo, "", 0, true, {382652, 3948474},
       "Shapefile layers of a network in \"COORDSYS EARTH PROJECTION 8, 999, 10, -128, 481, 664, \"M\", 141, 0, "
       "0.9996, 500000, 0\" are written without a .prj, so they lie nowhere on the earth: a .prj cannot state the "
       "CoordSys's datum shift (the .prj GDAL derives places them 9.43 m away), and no EPSG system places them within "
       "5 m of where the CoordSys does (the nearest, EPSG:3095, 9.43 m away); MIF and TAB layers keep the system",
       "+proj=utm +zone=54 +ellps=bessel +towgs84=-128,481,664 +units=m"},
      {"TAB in NAD27 by NAD27's three shifts", cTabNAD27, "", 26711, true, {384709, 3768208}, "",
       "+proj=utm +zone=11 +ellps=clrk66 +towgs84=-8,160,176 +units=m", cPrjAgreeMetres},
      {"TAB in CH1903 by CH1903's three shifts", cTabCH1903, "", 21781, true, {600104, 199879}, "",
       "+proj=somerc +lat_0=46.9524055555556 +lon_0=7.43958333333333 +k_0=1 +x_0=600000 +y_0=200000 +ellps=bessel "
       "+towgs84=674.374,15.056,405.346 +units=m", cPrjAgreeMetres},
      {"TAB in South Yemen imported again", cTabSouthYemen, "", 2396, true, {9295228, 1609975}, "",
       "+proj=tmerc +lat_0=0 +lon_0=51 +k=1 +x_0=9500000 +y_0=0 +ellps=krass +towgs84=-76,-138,67 +units=m",
       cPrjAgreeMetres},
  };
  struct Format {
    TGISFormat GF;
    const char* ext;
    const char* layer;
  } const formats[] = {{gfMIF, ".mif", ""},     {gfMIF8, ".mif", ""},    {gfMITAB, ".tab", ""},
                       {gfSHP, ".shp", ""},     {gfGeoJSON, ".geojson", ""}, {gfGML2, ".xml", ""},
                       {gfKML2, ".kml", ""},    {gfGPX, ".gpx", "routes"}};
  TTempDir dir("kovra_netcrs");
  std::vector<std::string> notices;
  SetGISWriterNotice([&](const std::string& Text) { notices.push_back(Text); });
  int n = 0;
  for (const Case& c : cases) {
    notices.clear();
    // Where the notice is, what it tells of.
    const bool mapinfoNonEarth = !c.Notice.empty() && !c.Prj.empty(), noPrj = !c.Notice.empty() && c.Prj.empty();
    TNetwork net;
    net.SetCoordsys(c.CoordSys);
    net.SetPRJ(c.Prj);
    net.SetEPSG(0);
    const TSrs own = c.Truth.empty() ? SrsOf(c.Prj, c.CoordSys) : SrsOfUserInput(c.Truth);
    ASSERT_TRUE(own) << c.what;
    const TFloatPoint where = c.earth ? OnTheEarth(own.get(), c.At) : TFloatPoint{};
    const TFloatPoint asGdalReadsIt = c.Truth.empty() ? where : OnTheEarth(SrsOf("", c.CoordSys).get(), c.At);
    for (const Format& f : formats) {
      SCOPED_TRACE(std::string(c.what) + ", " + f.ext + " " + std::to_string(int(f.GF)));
      const std::string base = dir.File("layer" + std::to_string(++n));
      std::unique_ptr<TGISWriter> w = net.GISoutputInit(base, f.GF);
      auto write = [&] {
        w->StartHeader(1, otPline);
        w->AddField("id", gfInteger, 0, 0);
        w->AddObject(1, false, "1");
        Section(*w, 0, {c.At, {c.At.x + 100, c.At.y + 100}});
        w->Close();
      };
      const bool lonlat = f.GF == gfKML2 || f.GF == gfGPX;
      // GeoJSON without a code would be read as longitude and latitude.
      if ((f.GF == gfGeoJSON && c.earth && c.code == 0) || (lonlat && !c.earth)) {
        const std::string message = MessageOf(write);
        EXPECT_NE(message.find(c.CoordSys), std::string::npos) << message;
        EXPECT_FALSE(std::filesystem::exists(base + f.ext));
        continue;
      }
      write();
      const TOgrLayer l = ReadOgrLayer(base + f.ext, {{}, {}, f.layer, true});
      if (l.FeatureCount != 1) {
        ADD_FAILURE() << l.FeatureCount << " features read back";
        continue;
      }
      const TFloatPoint first = FirstVertex(l.Features[0].Wkt);
      if (f.GF == gfGeoJSON || f.GF == gfGML2) {
        // GeoJSON without a crs member is WGS 84 to its readers: only a
        // plane not on the earth is written so.
        EXPECT_EQ(l.Epsg, c.code > 0 ? c.code : f.GF == gfGeoJSON ? 4326 : 0);
        EXPECT_EQ(first.x, c.At.x);
        if (c.code == 0) continue;
      } else if (lonlat) {
        EXPECT_LT(MetresApart(first, where), 0.01) << first.x << " " << first.y;
        continue;
      }
      // MIF, TAB, shapefile, and GeoJSON and GML by their code: their own
      // system, read back, places the first vertex where the network's does,
      // within a metre (a datum read as WGS 84, or a shift lost, is 100 to
      // 450 m off, a false origin dropped thousands of km).
      EXPECT_NEAR(first.x, c.At.x, 0.01);
      const TSrs read = SrsOf(l.SrsWkt, "");
      const bool mapinfo = f.GF == gfMIF || f.GF == gfMIF8 || f.GF == gfMITAB;
      if (!c.earth || (mapinfoNonEarth && mapinfo) || (noPrj && f.GF == gfSHP)) {
        // A shapefile gets no .prj; MIF and TAB say NonEarth.
        if (f.GF == gfSHP)
          EXPECT_TRUE(l.SrsWkt.empty()) << l.SrsWkt;
        else
          EXPECT_TRUE(read && OSRIsLocal(read.get())) << l.SrsWkt;
        continue;
      }
      if (!read) {
        ADD_FAILURE() << "no coordinate system read back";
        continue;
      }
      const TFloatPoint there = OnTheEarth(read.get(), first);
      if (there.x == 1e300) {
        ADD_FAILURE() << "GDAL cannot place the layer's system on the earth: " << l.SrsWkt;
        continue;
      }
      EXPECT_LT(MetresApart(there, mapinfo ? asGdalReadsIt : where), mapinfo ? 1.0 : c.Metres) << l.SrsWkt;
    }
    // Said for each layer it concerns (the three MapInfo layers, or the
    // shapefile), and only where it is so.
    const size_t told = mapinfoNonEarth ? 3 : noPrj ? 1 : 0;
    EXPECT_EQ(notices, std::vector<std::string>(told, c.Notice)) << c.what;
  }
  SetGISWriterNotice(nullptr);
}

// A MIF whose CoordSys GDAL reads otherwise than MapInfo: MapInfo's NTF
// datum (1002, as GDAL itself writes EPSG:27572) by a datum name PROJ does not
// know, placed without NTF's shift to WGS 84 (53 m off in Paris); RT90 (1011),
// DHDN (1000), AGD84 (1006), AGD66 (1009) and NZGD49 (1010) likewise, which
// MapInfo places by its published shifts (and GDAL writes for no EPSG
// datum); GDAL's own clause of NAD27 / California zone V in US survey feet,
// whose false origin GDAL reads as metres (1,390 km east). The shapefile's
// .prj, KML and GPX, and the code of GeoJSON and GML lie where the clause's
// system does (its EPSG system as PROJ places it, within a metre, or within
// the few metres MapInfo's published shift and PROJ's own differ by). MIF
// and TAB keep MapInfo's own clause, which GDAL reads as it reads the input;
// the TAB, which the TAB library could not write for NTF, is written.
TEST(GISoutputInit, AClauseGdalMisreadsLiesWhereItsSystemDoes) {
  ASSERT_TRUE(TGISWriter::MITAB_supported());
  const struct {
    const char* What;
    std::string Clause;
    TFloatPoint At;
    int32_t Epsg;  // where the data lie, and the code GeoJSON and GML name
    int32_t Code;
    double Metres = 1.0;
  } cases[] = {
      {"NTF (Paris) / Lambert zone II",
       "COORDSYS EARTH PROJECTION 3, 1002, \"M\", 0, 46.7999999999999, 45.8989189643427, 47.6960145021065, 600000, "
       "2200000 BOUNDS (600500, 2427500) (601500, 2428500)",
       {600990.89, 2427961.51}, 27572, 27572},
      // Stockholm lies east of the area EPSG names for RT90 2.5 gon V, inside
      // RT90's.
      {"RT90 2.5 gon V", "COORDSYS EARTH PROJECTION 8, 1011, \"M\", 15.8082777777778, 0, 1, 1500000, 0 BOUNDS "
       "(1627800, 6580400) (1628800, 6581400)",
       {1628340.55, 6580969.95}, 3021, 3021},
      // Deutsche Bahn's zone 3 on DHDN lies nearest the published shift.
      {"DHDN 3-degree Gauss-Kruger zone 3", "COORDSYS EARTH PROJECTION 8, 1000, \"M\", 9, 0, 1, 3500000, 0 BOUNDS "
       "(3535000, 5595600) (3536000, 5596600)",
       {3535549.12, 5596143.72}, 31467, 5683, cPrjAgreeMetres},
      {"AGD84 AMG zone 56", "COORDSYS EARTH PROJECTION 8, 1006, \"M\", 153, 0, 0.9996, 500000, 10000000 BOUNDS "
       "(502300, 6960800) (503300, 6961800)",
       {502857.91, 6961317.62}, 20356, 20356, cPrjAgreeMetres},
      {"AGD66 AMG zone 55", "COORDSYS EARTH PROJECTION 8, 1009, \"M\", 147, 0, 0.9996, 500000, 10000000 BOUNDS "
       "(323300, 5813800) (324300, 5814800)",
       {323808.41, 5814306.40}, 20255, 20255, cPrjAgreeMetres},
      {"NZGD49 New Zealand Map Grid", "COORDSYS EARTH PROJECTION 18, 1010, \"M\", 173, -41, 2510000, 6023150 BOUNDS "
       "(2657700, 5988700) (2658700, 5989700)",
       {2658230.26, 5989250.55}, 27200, 27200, cPrjAgreeMetres},
      {"NAD27 California zone V in US survey feet",
       "COORDSYS EARTH PROJECTION 3, 62, \"SURVEY FT\", -118, 33.5, 34.0333333333333, 35.4666666666667, 2000000, 0 "
       "BOUNDS (1924000, 199700) (1925000, 200700)",
       {1924538.31, 200246.37}, 26745, 26745},
  };
  const struct {
    TGISFormat GF;
    const char* ext;
    const char* layer;
  } formats[] = {{gfSHP, ".shp", ""},  {gfGeoJSON, ".geojson", ""}, {gfGML2, ".xml", ""}, {gfKML2, ".kml", ""},
                 {gfGPX, ".gpx", "routes"}, {gfMIF, ".mif", ""},     {gfMITAB, ".tab", ""}};
  std::vector<std::string> notices;
  SetGISWriterNotice([&](const std::string& Text) { notices.push_back(Text); });
  TTempDir dir("kovra_netmisread");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    TSrs truth(OSRNewSpatialReference(nullptr));
    ASSERT_EQ(OSRImportFromEPSG(truth.get(), c.Epsg), OGRERR_NONE);
    OSRSetAxisMappingStrategy(truth.get(), OAMS_TRADITIONAL_GIS_ORDER);
    const TFloatPoint where = OnTheEarth(truth.get(), c.At);
    const TFloatPoint asGdalReadsIt = OnTheEarth(SrsOf("", c.Clause).get(), c.At);
    ASSERT_GT(MetresApart(where, asGdalReadsIt), 6) << "GDAL no longer misreads the clause";
    TNetwork net;
    net.SetCoordsys(c.Clause);
    net.SetPRJ("");
    net.SetEPSG(0);
    for (const auto& f : formats) {
      SCOPED_TRACE(f.ext);
      const std::string base = dir.File("layer" + std::to_string(++n));
      std::unique_ptr<TGISWriter> w = net.GISoutputInit(base, f.GF);
      w->StartHeader(1, otPline);
      w->AddField("id", gfInteger, 0, 0);
      w->AddObject(1, false, "1");
      Section(*w, 0, {c.At, {c.At.x + 100, c.At.y + 100}});
      w->Close();
      const TOgrLayer l = ReadOgrLayer(base + f.ext, {{}, {}, f.layer, true});
      ASSERT_EQ(l.FeatureCount, 1);
      const TFloatPoint first = FirstVertex(l.Features[0].Wkt);
      if (f.GF == gfKML2 || f.GF == gfGPX) {
        EXPECT_LT(MetresApart(first, where), c.Metres) << first.x << " " << first.y;
        continue;
      }
      EXPECT_NEAR(first.x, c.At.x, 0.01);
      if (f.GF == gfGeoJSON || f.GF == gfGML2) EXPECT_EQ(l.Epsg, c.Code);
      const TSrs read = SrsOf(l.SrsWkt, "");
      ASSERT_TRUE(read) << l.SrsWkt;
      const bool mapinfo = f.GF == gfMIF || f.GF == gfMITAB;
      EXPECT_LT(MetresApart(OnTheEarth(read.get(), first), mapinfo ? asGdalReadsIt : where), mapinfo ? 1.0 : c.Metres)
          << l.SrsWkt;
    }
  }
  SetGISWriterNotice(nullptr);
  EXPECT_EQ(notices, std::vector<std::string>{});
}
