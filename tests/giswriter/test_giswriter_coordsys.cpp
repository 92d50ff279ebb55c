// The coordinate system of the KML, GML, GPX and GeoJSON outputs as GDAL reads
// them back: the EPSG code they declare (none when it is unknown), and
// longitude and latitude in KML and GPX whatever the network's coordinates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>

#include "foundation/kovra_functions.h"
#include "giswriter/kovra_giswriter_json.h"
#include "giswriter/kovra_giswriter_tab.h"
#include "giswriter/kovra_giswriter_text.h"
#include "giswriter/kovra_giswriter_xml.h"
#include "support/gdal_readback.h"
#include "support/test_files.h"
#include "support/test_parts.h"
#include "support/test_raises.h"

using namespace kovra;
using namespace kovra::testsupport;

namespace {

// The .prj ogr2ogr writes for British National Grid: ESRI's WKT, no EPSG code.
const std::string cPrjBNGWithoutCode =
    "PROJCS[\"British_National_Grid\",GEOGCS[\"GCS_OSGB_1936\",DATUM[\"D_OSGB_1936\",SPHEROID[\"Airy_1830\","
    "6377563.396,299.3249646]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],"
    "PROJECTION[\"Transverse_Mercator\"],PARAMETER[\"False_Easting\",400000.0],"
    "PARAMETER[\"False_Northing\",-100000.0],PARAMETER[\"Central_Meridian\",-2.0],"
    "PARAMETER[\"Scale_Factor\",0.9996012717],PARAMETER[\"Latitude_Of_Origin\",49.0],UNIT[\"Meter\",1.0]]";
const std::string cNonEarth = "CoordSys NonEarth Units \"m\" Bounds (0, 0) (1000000, 1000000)";

// Grid reference TQ 30000 80000 in Westminster, and where it lies in WGS 84.
constexpr TFloatPoint cGrid{530000, 180000};
constexpr TFloatPoint cLonLat{-0.1283539, 51.5039908};
// Datum shifts are metres; the fault (metres as degrees) is 10^5 degrees off.
constexpr double cTolerance = 1e-4;

// A transverse Mercator CoordSys on the GRS 80 datum: GDAL converts it, but
// finds no EPSG code equal to it (its matches are near ones).
const std::string cCoordSysGRS80TM = "CoordSys Earth Projection 8, 33, \"m\", 15, 0, 0.9996, 500000, 0";

// A datum number MapInfo does not define: GDAL reads it as WGS 84 without a
// word, so nothing may be derived from it.
const std::string cCoordSysUnknownDatum = "CoordSys Earth Projection 8, 5000, \"m\", 15, 0, 0.9996, 500000, 0";

struct TCrsCase {
  const char* what;
  int32_t epsg;
  std::string PRJ;
  std::string CoordSys;
  TFloatPoint input;
  int32_t declared;  // the EPSG code GeoJSON and GML declare; 0 = none
  bool lonlat;       // KML and GPX can be written
  // GeoJSON can be written: refused for coordinates on the earth whose code
  // is unknown, which its readers would take for WGS 84.
  bool json = true;
  TFloatPoint where = cLonLat;  // the input in longitude and latitude
};

const std::vector<TCrsCase>& Cases() {
  static const std::vector<TCrsCase> cases = {
      {"EPSG code", cEpsgBNG, cPrjBNG, cCoordSysBNG, cGrid, cEpsgBNG, true},
      {"projection text without code", 0, cPrjBNGWithoutCode, "", cGrid, cEpsgBNG, true},
      // Its scale factor is cut to 9 digits: no system GDAL knows exactly, so no
      // code is declared, but it still converts.
      {"rounded projection text", 0, cPrjBNG, "", cGrid, 0, true, false},
      // GDAL's own CoordSys clause of EPSG:27700 is this one.
      {"MapInfo CoordSys only", 0, "", cCoordSysBNG, cGrid, cEpsgBNG, true},
      {"MapInfo CoordSys without a code", 0, "", cCoordSysGRS80TM, cGrid, 0, true, false, {15.2697096, 1.6284939}},
      {"MapInfo CoordSys GDAL does not know", 0, "", cCoordSysUnknownDatum, cGrid, 0, false, false},
      {"WGS 84", cEpsgWGS84, cPrjWGS84, cCoordSysWGS84, cLonLat, cEpsgWGS84, true},
      {"non-earth", 0, "", cNonEarth, cGrid, 0, false},
      {"nothing known", 0, "", "", cGrid, 0, false},
  };
  return cases;
}

void Configure(TGISWriter& w, const TCrsCase& c, const std::string& base) {
  w.FileName = base;
  w.epsg = c.epsg;
  w.PRJ = c.PRJ;
  w.CoordSys = c.CoordSys;
}

// One line record from the case's point 100 units north-east, or one point.
void WriteLayer(TGISWriter& w, TObjectTypes ot, const TCrsCase& c) {
  w.StartHeader(1, ot);
  w.AddField("id", gfInteger, 0, 0);
  const double d = c.input.x == cGrid.x ? 100 : 0.001;
  if (ot == otPoint) {
    w.AddPoint(c.input.x, c.input.y, "7");
  } else {
    w.AddObject(1, false, "7");
    Section(w, 0, {c.input, {c.input.x + d, c.input.y + d}});
  }
  w.Close();
}

// The first x y pair of a WKT text.
TFloatPoint FirstPosition(const std::string& Wkt) {
  static const std::regex number(R"((-?[0-9][0-9.eE+-]*) (-?[0-9][0-9.eE+-]*))");
  std::smatch m;
  if (!std::regex_search(Wkt, m, number)) return {1e300, 1e300};
  return {std::stod(m[1]), std::stod(m[2])};
}

void ExpectLonLat(const TFloatPoint& p, const std::string& what, const TFloatPoint& where = cLonLat) {
  EXPECT_NEAR(p.x, where.x, cTolerance) << what;
  EXPECT_NEAR(p.y, where.y, cTolerance) << what;
}

double Attribute(const std::string& text, const std::string& name) {
  const size_t at = text.find(name + "=\"");
  if (at == std::string::npos) return 1e300;
  return std::stod(text.substr(at + name.size() + 2));
}

}  // namespace

TEST(WriterCoordinateSystem, GeoJSONDeclaresOnlyAKnownCode) {
  TTempDir dir("kovra_crs");
  for (const TCrsCase& c : Cases()) {
    SCOPED_TRACE(c.what);
    const std::string base = dir.File(std::string("json_") + std::to_string(&c - Cases().data()));
    TGISWriterGeoJSON w;
    Configure(w, c, base);
    if (!c.json) {
      const std::string message = MessageOf([&] { WriteLayer(w, otPline, c); });
      EXPECT_NE(message.find(base + ".geojson"), std::string::npos) << message;
      EXPECT_NE(message.find(c.PRJ.empty() ? c.CoordSys : c.PRJ), std::string::npos) << message;
      EXPECT_FALSE(std::filesystem::exists(base + ".geojson"));
      // The in-memory text is refused the same way.
      TGISWriterGeoJSON memory;
      Configure(memory, c, "");
      EXPECT_NE(MessageOf([&] { WriteLayer(memory, otPline, c); }).find("Cannot write GeoJSON"), std::string::npos);
      continue;
    }
    WriteLayer(w, otPline, c);
    const std::string text = ReadBytes(base + ".geojson");
    const bool named = c.declared > 0 && c.declared != cEpsgWGS84;
    EXPECT_EQ(text.find("\"crs\"") != std::string::npos, named) << text;
    TOgrLayer l = ReadOgrLayer(base + ".geojson", {{"GeoJSON"}, {}, "", true});
    EXPECT_TRUE(l.Warnings.empty()) << l.Warnings.front();
    // GeoJSON without a crs member is WGS 84 to its readers.
    EXPECT_EQ(l.Epsg, named ? c.declared : cEpsgWGS84);
    // The coordinates stay the network's.
    const TFloatPoint p = FirstPosition(l.Features.at(0).Wkt);
    EXPECT_EQ(p.x, c.input.x);
    EXPECT_EQ(p.y, c.input.y);
  }
}

TEST(WriterCoordinateSystem, GMLNamesOnlyAKnownCode) {
  TTempDir dir("kovra_crs");
  for (TObjectTypes ot : {otPline, otPoint}) {
    for (const TCrsCase& c : Cases()) {
      SCOPED_TRACE(std::string(c.what) + (ot == otPoint ? ", points" : ", lines"));
      const std::string base = dir.File("gml_" + std::to_string(int(ot)) + "_" + std::to_string(&c - Cases().data()));
      TGISWriterGML2 w;
      Configure(w, c, base);
      WriteLayer(w, ot, c);
      const std::string text = ReadBytes(base + ".xml");
      EXPECT_EQ(text.find("srsName") != std::string::npos, c.declared > 0) << text;
      TOgrLayer l = ReadOgrLayer(base + ".xml", {{"GML"}, {}, "", true});
      EXPECT_EQ(l.Epsg, c.declared);
      EXPECT_EQ(l.SrsWkt.empty(), c.declared == 0);
      const TFloatPoint p = FirstPosition(l.Features.at(0).Wkt);
      EXPECT_EQ(p.x, c.input.x);
      EXPECT_EQ(p.y, c.input.y);
    }
  }
}

// KML and GPX hold longitude and latitude only: the network's coordinates are
// converted, or the layer is refused before any file exists.
TEST(WriterCoordinateSystem, KMLAndGPXHoldLongitudeAndLatitude) {
  TTempDir dir("kovra_crs");
  struct TFormat {
    const char* ext;
    std::function<std::unique_ptr<TGISWriter>()> make;
    TOgrReadOptions lines, points;
  };
  const std::vector<TFormat> formats = {
      {".kml", [] { return std::make_unique<TGISWriterKML2>(); }, {{"KML", "LIBKML"}, {}, "", true},
       {{"KML", "LIBKML"}, {}, "", true}},
      {".gpx", [] { return std::make_unique<TGISWriterGPX>(); }, {{"GPX"}, {}, "routes", true},
       {{"GPX"}, {}, "waypoints", true}},
  };
  int n = 0;
  for (const TFormat& f : formats) {
    for (TObjectTypes ot : {otPline, otPoint}) {
      for (const TCrsCase& c : Cases()) {
        SCOPED_TRACE(std::string(c.what) + " " + f.ext + (ot == otPoint ? " points" : " lines"));
        const std::string base = dir.File("layer" + std::to_string(++n));
        std::unique_ptr<TGISWriter> w = f.make();
        Configure(*w, c, base);
        if (!c.lonlat) {
          const std::string message = MessageOf([&] { WriteLayer(*w, ot, c); });
          EXPECT_NE(message.find(base + f.ext), std::string::npos) << message;
          EXPECT_NE(message.find(c.CoordSys.empty() ? "unknown" : c.CoordSys), std::string::npos) << message;
          EXPECT_FALSE(std::filesystem::exists(base + f.ext));
          continue;
        }
        WriteLayer(*w, ot, c);
        TOgrLayer l = ReadOgrLayer(base + f.ext, ot == otPoint ? f.points : f.lines);
        ASSERT_EQ(l.FeatureCount, 1);
        ExpectLonLat(FirstPosition(l.Features[0].Wkt), l.Features[0].Wkt, c.where);
        if (std::string(f.ext) == ".gpx") {
          // The bounds in the metadata are degrees too.
          const std::string text = ReadBytes(base + f.ext);
          EXPECT_NEAR(Attribute(text, "minlon"), c.where.x, cTolerance);
          EXPECT_NEAR(Attribute(text, "minlat"), c.where.y, cTolerance);
          EXPECT_LT(Attribute(text, "maxlat"), 90.0);
        }
      }
    }
  }
}

// A point the projection cannot carry to longitude and latitude is refused
// with the file named; nothing passes as a coordinate.
TEST(WriterCoordinateSystem, PointOutsideTheProjectionIsRefused) {
  TTempDir dir("kovra_crs");
  TGISWriterGPX w;
  w.FileName = dir.File("far");
  // An orthographic view of the earth: a point off its disc is on no meridian.
  w.epsg = 0;
  w.PRJ = "PROJCS[\"ortho\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,298.257223563]],"
          "PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION[\"Orthographic\"],"
          "PARAMETER[\"latitude_of_origin\",0],PARAMETER[\"central_meridian\",0],PARAMETER[\"false_easting\",0],"
          "PARAMETER[\"false_northing\",0],UNIT[\"metre\",1]]";
  w.StartHeader(1, otPoint);
  w.AddField("id", gfInteger, 0, 0);
  w.AddPoint(0, 0, "1");
  const std::string message = MessageOf([&] { w.AddPoint(1e8, 0, "2"); });
  EXPECT_NE(message.find(w.FileName + ".gpx"), std::string::npos) << message;
  w.Close();
  TOgrLayer l = ReadOgrLayer(w.FileName + ".gpx", {{"GPX"}, {}, "waypoints", true});
  ASSERT_EQ(l.FeatureCount, 1);
  EXPECT_EQ(l.Features[0].Wkt, "POINT (0 0)");
  // The same for a point inside a line's part: the bad point is the one named.
  TGISWriterKML2 k;
  k.FileName = dir.File("farline");
  k.epsg = 0;
  k.PRJ = w.PRJ;
  k.StartHeader(1, otPline);
  k.AddField("id", gfInteger, 0, 0);
  k.AddObject(1, false, "1");
  const std::string line = MessageOf([&] { Section(k, 0, {{0, 0}, {1e8, 0}, {1000, 0}}); });
  EXPECT_NE(line.find(k.FileName + ".kml: the point " + FloatToStrDot(1e8) + ", 0 has no longitude"),
            std::string::npos)
      << line;
}

// Without the data's extent (no rectangle, no Bounds in the stand-in) the
// clause is checked over the system's area of use: GDAL's own clause of
// British National Grid holds there; DHDN's datum differs from one shift by
// metres across Germany, so its MIF keeps the stand-in and the notice says so.
TEST(WriterCoordinateSystem, WithoutAnExtentTheAreaOfUseIsChecked) {
  const struct {
    int32_t Epsg;
    std::string CoordSys;  // what the writer keeps
    const char* Notice;    // its start; "" for none
  } cases[] = {
      {cEpsgBNG, "CoordSys Earth Projection 8, 79, \"m\", -2, 49, 0.9996012717, 400000, -100000", ""},
      {31467, "CoordSys NonEarth Units \"m\"",
       "MIF and TAB layers of a network in EPSG:31467 are written with a NonEarth CoordSys, which places them nowhere "
       "on the earth: no CoordSys clause places its coordinates where it does (GDAL's nearest, "},
  };
  std::vector<std::string> notices;
  SetGISWriterNotice([&](const std::string& Text) { notices.push_back(Text); });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Epsg);
    notices.clear();
    TGISWriterMIF w;
    w.epsg = c.Epsg;
    w.PRJ.clear();
    w.CoordSys = "CoordSys NonEarth Units \"m\"";
    w.DeriveCoordinateSystem(gfMIF, {});
    EXPECT_EQ(w.CoordSys, c.CoordSys);
    ASSERT_EQ(notices.size(), *c.Notice ? 1u : 0u);
    if (*c.Notice) EXPECT_EQ(notices[0].rfind(c.Notice, 0), 0u) << notices[0];
  }
  SetGISWriterNotice(nullptr);
}

// A MapInfo layer's Bounds hold every vertex of the network's rectangle,
// and the TAB library takes them: a stand-in stored to fifteen digits with
// its east bound rounded inward (the library refused the outermost vertex),
// and a network of one straight road, whose Bounds have no height (the
// library refused them). Bounds that hold the rectangle stay as they are.
TEST(WriterCoordinateSystem, MapInfoBoundsHoldTheNetworksRectangle) {
  ASSERT_TRUE(TGISWriter::MITAB_supported());
  const struct {
    const char* what;
    std::string CoordSys;
    TFloatRect R;
    bool same;  // the clause stays as it is
  } cases[] = {
      {"rounded inward", "CoordSys NonEarth Units \"m\" Bounds (157104.572916253, 462900.123456789) (158204.572916253, "
       "463300.123456789)", {157104.57291625324, 462900.12345678912, 158204.57291625324, 463300.12345678912}, false},
      {"flat", "CoordSys NonEarth Units \"m\" Bounds (0, 5) (100, 5)", {0, 5, 100, 5}, false},
      {"holding it", "CoordSys NonEarth Units \"m\" Bounds (-10000, -10000) (10000, 10000)", {0, 0, 100, 100}, true},
  };
  TTempDir dir("kovra_bounds");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TGISWriterMITAB w;
    w.epsg = 0;
    w.PRJ.clear();
    w.CoordSys = c.CoordSys;
    w.DeriveCoordinateSystem(gfMITAB, c.R);
    if (c.same) EXPECT_EQ(w.CoordSys, c.CoordSys);
    double xmin, ymin, xmax, ymax;
    TGISWriterMITAB::ParseMIFBounds(w.CoordSys.substr(w.CoordSys.find("Bounds")), xmin, ymin, xmax, ymax);
    EXPECT_TRUE(xmin <= c.R.xmin && ymin <= c.R.ymin && xmax >= c.R.xmax && ymax >= c.R.ymax &&
                xmin < xmax && ymin < ymax)
        << w.CoordSys;
    w.FileName = dir.File("bounds" + std::to_string(++n));
    w.StartHeader(1, otPline);
    w.AddField("id", gfInteger, 0, 0);
    w.AddObject(1, false, "1");
    Section(w, 0, {{c.R.xmin, c.R.ymin}, {c.R.xmax, c.R.ymax}});
    ASSERT_NO_THROW(w.Close());
    const TOgrLayer l = ReadOgrLayer(w.FileName + ".tab", {{"MapInfo File"}, {}, "", true});
    ASSERT_EQ(l.FeatureCount, 1);
    double x0, y0, x1, y1;
    ASSERT_EQ(std::sscanf(l.Features[0].Wkt.c_str(), "LINESTRING (%lf %lf,%lf %lf)", &x0, &y0, &x1, &y1), 4)
        << l.Features[0].Wkt;
    EXPECT_NEAR(x1, c.R.xmax, 1e-3);
    EXPECT_NEAR(y1, c.R.ymax, 1e-3);
  }
}

// Run by the ctest entry giswriter.WithoutGDAL, whose KOVRA_GDAL_LIBRARY
// names no file: GDAL is opened only when needed, and where it is missing
// the outputs that need it say so; WGS 84 layers and known codes need none.
TEST(WriterCoordinateSystemWithoutGDAL, RefusesOnlyWhatNeedsIt) {
  if (!std::getenv("KOVRA_EXPECT_NO_GDAL")) GTEST_SKIP() << "run through its ctest entry";
  TTempDir dir("kovra_crs");
  const TCrsCase& grid = Cases()[0];
  const TCrsCase& prjOnly = Cases()[1];
  const TCrsCase& wgs84 = Cases()[6];
  TGISWriterKML2 kml;
  Configure(kml, grid, dir.File("grid"));
  const std::string message = MessageOf([&] { WriteLayer(kml, otPline, grid); });
  EXPECT_NE(message.find("EPSG:27700"), std::string::npos) << message;
  EXPECT_NE(message.find("GDAL library"), std::string::npos) << message;
  EXPECT_FALSE(std::filesystem::exists(dir.File("grid.kml")));

  TGISWriterGPX gpx;
  Configure(gpx, wgs84, dir.File("wgs84"));
  WriteLayer(gpx, otPoint, wgs84);
  ExpectLonLat(FirstPosition(ReadOgrLayer(dir.File("wgs84.gpx"), {{"GPX"}, {}, "waypoints", true}).Features.at(0).Wkt),
               "wgs84");

  // Without GDAL a .prj names no code: GeoJSON, which could only pass the
  // grid's metres off as degrees, is refused, naming the system.
  TGISWriterGeoJSON json;
  Configure(json, prjOnly, dir.File("prj"));
  EXPECT_NE(MessageOf([&] { WriteLayer(json, otPline, prjOnly); }).find("none is known for \"" + prjOnly.PRJ),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir.File("prj.geojson")));
  TGISWriterGML2 gml;
  Configure(gml, grid, dir.File("gml"));
  WriteLayer(gml, otPline, grid);
  EXPECT_EQ(ReadOgrLayer(dir.File("gml.xml"), {{"GML"}, {}, "", true}).Epsg, cEpsgBNG);

  // A MIF of a shapefile's network keeps the import's NonEarth stand-in: no
  // clause can be checked. The notice says why, for each layer.
  std::vector<std::string> notices;
  SetGISWriterNotice([&](const std::string& Text) { notices.push_back(Text); });
  for (int i = 0; i < 2; ++i) {
    TGISWriterMIF mif;
    Configure(mif, prjOnly, dir.File("mif" + std::to_string(i)));
    mif.CoordSys = cNonEarth;
    mif.DeriveCoordinateSystem(gfMIF, {529000, 179000, 531000, 181000});
    EXPECT_EQ(mif.CoordSys, cNonEarth);
  }
  SetGISWriterNotice(nullptr);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1], notices[0]);
  EXPECT_EQ(notices[0].rfind("MIF and TAB layers of a network in \"British_National_Grid\" are written with a "
                             "NonEarth CoordSys, which places them nowhere on the earth: no CoordSys clause can be "
                             "checked: the GDAL library ",
                             0),
            0u)
      << notices[0];
}
