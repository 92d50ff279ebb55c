// The coordinate-system code of the writers, shared by its sources: GDAL's
// calls (bound at the first need), spatial references, the text of CoordSys
// clauses, places of points on the earth, and the forms of a network's
// system each family of formats carries. Private to giswriter/: only the
// kovra_giswriter_*.cpp files of coordinate systems include it.
#pragma once

#include <cpl_conv.h>
#include <cpl_error.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/kovra_functions.h"
#include "giswriter/kovra_giswriter.h"
#include "giswriter/kovra_giswriter_shared.h"

namespace kovra::srs {

// --- GDAL (kovra_giswriter_gdal.cpp) -----------------------------------------

// The calls used, bound from the library named at build time.
struct TGdal {
  std::string Error;  // why GDAL is not there; empty when it is
  decltype(&OSRNewSpatialReference) NewSRS = nullptr;
  decltype(&OSRDestroySpatialReference) DestroySRS = nullptr;
  decltype(&OSRSetAxisMappingStrategy) SetAxisMappingStrategy = nullptr;
  decltype(&OSRImportFromWkt) ImportFromWkt = nullptr;
  decltype(&OSRImportFromEPSG) ImportFromEPSG = nullptr;
  decltype(&OSRImportFromMICoordSys) ImportFromMICoordSys = nullptr;
  decltype(&OSRClone) Clone = nullptr;
  decltype(&OSRExportToMICoordSys) ExportToMICoordSys = nullptr;
  decltype(&OSRExportToWkt) ExportToWkt = nullptr;
  decltype(&OSRMorphToESRI) MorphToESRI = nullptr;
  decltype(&OSRIsSameEx) IsSameEx = nullptr;
  decltype(&OSRFindMatches) FindMatches = nullptr;
  decltype(&OSRFreeSRSArray) FreeSRSArray = nullptr;
  decltype(&OSRGetAuthorityName) GetAuthorityName = nullptr;
  decltype(&OSRGetAuthorityCode) GetAuthorityCode = nullptr;
  decltype(&OSRCloneGeogCS) CloneGeogCS = nullptr;
  decltype(&OSRGetSemiMajor) GetSemiMajor = nullptr;
  decltype(&OSRGetInvFlattening) GetInvFlattening = nullptr;
  decltype(&OSRSetTOWGS84) SetTOWGS84 = nullptr;
  decltype(&OSRGetTOWGS84) GetTOWGS84 = nullptr;
  decltype(&OSRAddGuessedTOWGS84) AddGuessedTOWGS84 = nullptr;
  decltype(&OSRGetAreaOfUse) GetAreaOfUse = nullptr;
  decltype(&OSRCopyGeogCSFrom) CopyGeogCSFrom = nullptr;
  decltype(&OSRGetPrimeMeridian) GetPrimeMeridian = nullptr;
  decltype(&OSRIsProjected) IsProjected = nullptr;
  decltype(&OSRGetLinearUnits) GetLinearUnits = nullptr;
  decltype(&OSRGetProjParm) GetProjParm = nullptr;
  decltype(&OSRSetProjParm) SetProjParm = nullptr;
  decltype(&OSRGetCRSInfoListFromDatabase) GetCRSInfoList = nullptr;
  decltype(&OSRDestroyCRSInfoList) DestroyCRSInfoList = nullptr;
  decltype(&OCTNewCoordinateTransformation) NewCT = nullptr;
  decltype(&OCTDestroyCoordinateTransformation) DestroyCT = nullptr;
  decltype(&OCTTransformEx) Transform = nullptr;
  decltype(&VSIFree) Free = nullptr;
  decltype(&CPLPushErrorHandler) PushErrorHandler = nullptr;
  decltype(&CPLPopErrorHandler) PopErrorHandler = nullptr;
  decltype(&CPLQuietErrorHandler) QuietErrorHandler = nullptr;
  decltype(&CPLErrorReset) ErrorReset = nullptr;
  decltype(&CPLGetLastErrorMsg) GetLastErrorMsg = nullptr;
  // Reading a TAB's coordinate system back.
  decltype(&GDALAllRegister) AllRegister = nullptr;
  decltype(&GDALOpenEx) OpenEx = nullptr;
  decltype(&GDALDatasetGetLayer) GetLayer = nullptr;
  decltype(&OGR_L_GetSpatialRef) LayerSRS = nullptr;
  decltype(&GDALClose) Close = nullptr;
};

// Loaded once, at the first call, from whichever thread.
const TGdal& Gdal();

// GDAL reports through its error handler, which prints by default; the
// writers report through their own exceptions. The handler stack is per
// thread.
class TQuietGDAL {
public:
  TQuietGDAL() {
    Gdal().PushErrorHandler(Gdal().QuietErrorHandler);
    Gdal().ErrorReset();
  }
  ~TQuietGDAL() { Gdal().PopErrorHandler(); }
  TQuietGDAL(const TQuietGDAL&) = delete;
  TQuietGDAL& operator=(const TQuietGDAL&) = delete;
};

struct TSRSDeleter {
  void operator()(OGRSpatialReferenceH h) const { Gdal().DestroySRS(h); }
};
using TSRS = std::unique_ptr<std::remove_pointer_t<OGRSpatialReferenceH>, TSRSDeleter>;

struct TCTDeleter {
  void operator()(OGRCoordinateTransformationH h) const { Gdal().DestroyCT(h); }
};
using TCT = std::unique_ptr<std::remove_pointer_t<OGRCoordinateTransformationH>, TCTDeleter>;

// Spatial references, x the longitude or easting whatever the authority's
// axis order: empty, read from a WKT text (a .prj), an EPSG code or a
// CoordSys clause, and WGS 84's; null where GDAL reads none.
TSRS NewSRS();
TSRS SRSFromWkt(const std::string& Wkt);
TSRS SRSFromEpsg(int32_t Epsg);
TSRS SRSFromCoordSys(const std::string& CoordSys);
TSRS SRSWgs84();

// The system a CoordSys clause names, as MapInfo reads it. SRSFromCoordSys
// gives it as GDAL reads a MIF of the clause, which is what a written MIF
// or TAB is judged by; GDAL 3.6 reads some clauses otherwise than MapInfo:
// - it takes a false origin in the clause's unit for metres (a State Plane
//   clause in US survey feet lies 1,390 km east);
// - it drops the shift a datum 999 or 9999 clause states where the values
//   are those of a datum MapInfo numbers (999, 4, -87, -98, -121 is read as
//   ED50 by name, placed by another shift or none).
// Those are mended here where GDAL's own clause of the mended reading is the
// clause given (but for the datum it names the stated one by); otherwise,
// GDAL's reading. Null where GDAL reads no system. With Known: whether GDAL
// reads the clause as the system it names, as its own clause of the result
// (so checked) shows; a datum or projection it does not know it reads as
// WGS 84 without a word.
TSRS ClauseSRS(const std::string& Clause, bool* Known = nullptr);

// A text GDAL allocated, taken over.
std::string TakeText(char* Text);

// The CoordSys clause of S, without Bounds; empty when GDAL has only a
// non-earth one for it (it knows no MapInfo form of the system).
std::string CoordSysOf(OGRSpatialReferenceH S);

// ESRI's WKT of S, the dialect of a shapefile's .prj.
std::string EsriPrjOf(OGRSpatialReferenceH S);

// --- CoordSys text (kovra_giswriter_clause.cpp) -----------------------------

// A whole text that is a decimal number.
bool NumberOf(const std::string& S, double& Value);

// The words and numbers of a CoordSys clause without its keyword and Bounds,
// upper-cased: two clauses with equal lists name the same system.
std::vector<std::string> ClauseTokens(const std::string& CoordSys);

// Two clauses with equal ClauseTokens, numbers compared by value, a datum
// 9999 without rotations, scale and meridian as its 999 form.
bool SameClause(const std::string& A, const std::string& B);

// The comma-separated parts of a clause, as they stand (blanks kept):
// "CoordSys Earth Projection p", " 9999", " ellipsoid", " dx", ...
std::vector<std::string> ClauseParts(const std::string& Clause);

// GDAL writes a datum it has no number for in the eight-value form (9999),
// rotations and scale 0 included; a shift alone has MapInfo's three-value
// form (999): Clause in that form where it is such a clause, else Clause.
std::string ThreeShiftForm(const std::string& Clause);

// Where a CoordSys's Bounds clause starts; npos when it has none.
size_t BoundsAt(const std::string& CoordSys);

// Where the data lie: R when it is a rectangle (finite, ordered, not a
// point), else CoordSys's Bounds clause; false when neither is.
bool DataExtent(const TFloatRect* R, const std::string& CoordSys, TFloatRect& Out);

// The MapInfo datum number of a clause ("Earth Projection p, d, ..."); 0
// for any other.
int32_t DatumNumber(const std::string& CoordSys);

// The unit a clause names (its first quoted text, lower case), for the
// NonEarth clause that stands in for it; "degree" for longitude and latitude.
std::string ClauseUnit(const std::string& Clause);

// CoordSys with Bounds that hold every vertex of a network whose rectangle
// is R (the settings' rectangle, which holds every vertex with a margin):
// a table refuses a vertex outside its Bounds. A settings file written
// before bounds were rounded outward may keep the import's stand-in with
// Bounds a little inside the outermost vertex; those grow to R. A flat
// extent gets room, as a table refuses Bounds without area. A clause
// without Bounds, or whose Bounds hold R, stays as it is.
std::string WithOuterBounds(const std::string& CoordSys, const TFloatRect& R);

// --- EPSG codes and what GDAL derives (kovra_giswriter_epsg.cpp) -----------

// The EPSG systems GDAL finds like S, best first, with its confidence
// (percent); those of other authorities are left out.
struct TEpsgMatch {
  int32_t Epsg;
  int Confidence;
};

std::vector<TEpsgMatch> EpsgMatches(OGRSpatialReferenceH S);

// The seven parameters of S's datum shift to WGS 84, where S states one.
bool ShiftOf(OGRSpatialReferenceH S, double Shift[7]);

// S's datum has the one published shift to WGS 84 Shift gives (to the
// millimetre, and to 1e-4 of a second or part per million).
bool PublishedShiftIs(OGRSpatialReferenceH S, const double Shift[7]);

// What GDAL derives, looked up once per text: a lookup in its database takes
// milliseconds, and a program writes many layers of one network.
struct TDerived {
  bool Known = false;  // GDAL reads the text as the system it names
  // A CoordSys clause that states its datum's shift (StatesShift): Epsg and
  // Prj here are unchecked; CoordSysForms gives the ones that place the data.
  bool StatesShift = false;
  int32_t Epsg = 0;
  std::string Prj;
};

enum class TSource : char { Epsg = 'E', Prj = 'P', CoordSys = 'C' };

// What GDAL derives from Text, a system given by Source.
const TDerived& Derived(TSource Source, const std::string& Text);

// --- places on the earth (kovra_giswriter_placement.cpp) -------------------

// Points with a height: 0 in a system's own coordinates, and as GDAL gives
// it back (0 between two-dimensional systems).
struct TPoints {
  std::vector<double> X, Y, Z;
  size_t Count() const { return X.size(); }
  void Add(double x, double y) {
    X.push_back(x);
    Y.push_back(y);
    Z.push_back(0);
  }
};

// P carried from S into T by the transformation GDAL picks for each point
// (PROJ's best for the place: a grid where one covers it). With Partial a
// point that fails is dropped, else the call fails.
bool Carry(OGRSpatialReferenceH S, OGRSpatialReferenceH T, TPoints& P, bool Partial = false);

// A 5 x 5 grid over R: a datum grid's shifts change over tens of kilometres,
// and the corners and middles of a network's extent show it.
TPoints GridOver(const TFloatRect& R);

// The grid over the system's area of use, in its coordinates; empty when
// GDAL names none.
TPoints AreaOfUse(OGRSpatialReferenceH S);

// The largest distance, in metres, between the places of A and B (longitude,
// latitude); infinite when their counts differ.
double LargestApart(const TPoints& A, const TPoints& B);

// How far (metres) S places Points from There, their places on WGS 84;
// infinite where GDAL cannot carry them.
double MetresOff(OGRSpatialReferenceH S, OGRSpatialReferenceH Wgs84, const TPoints& Points, const TPoints& There);

// The three-parameter datum shift (metres, to the millimetre) that carries
// S's own longitude and latitude of Points to OnWgs84, where GDAL puts them:
// the mean over the points of the geocentric differences, both on their
// ellipsoids at height 0. Over a town it places every point within
// centimetres; over tens of kilometres a grid's bends or a shift's rotation
// show, and the check refuses it. False when GDAL cannot give S's own
// longitude and latitude or its ellipsoid.
bool FittedShift(OGRSpatialReferenceH S, const TPoints& Points, const TPoints& OnWgs84, double Shift[3]);

// A distance for a message: "12 km", "155 m", "2.31 m"; "no place" when
// infinite.
std::string Distance(double Metres);

// Every place of OnWgs84 lies in the area of use of S: a system made for
// another country, with the same projection and a like shift, names no
// data here.
bool InAreaOfUse(OGRSpatialReferenceH S, const TPoints& OnWgs84);

// --- MapInfo forms (kovra_giswriter_mapinfo.cpp) ---------------------------

// The clause for a system: empty when none agrees, with Why: what the notice
// gives as the reason.
struct TMapInfoForm {
  std::string CoordSys;  // without Bounds
  std::string Why;
};

// The cache key of a text looked up over an extent.
std::string ExtentKey(const TFloatRect* Extent, const std::string& Text);

// Looked up once per system, extent and kind of file (Tab: a TAB written
// through the TAB library), as Derived.
TMapInfoForm MapInfoForm(TSource Source, const std::string& Text, const TFloatRect* Extent, bool Tab);

// A TAB of a network whose layers carry an earth clause: the clause GDAL
// reads from the TAB's .map as the network's system places the data
// (TabForm; Source and Text name that system), else NonEarth, and the notice
// says so.
void KeepTabPlaced(TGISWriter& W, TSource Source, const std::string& Text, const TFloatRect& Bounds);

// --- datums (kovra_giswriter_datum.cpp) ------------------------------------

// The checked forms of a clause, with Why: where no .prj places the data,
// what the notice gives as the reason (empty where GDAL derives nothing at
// all, as for any clause it does not know).
struct TCoordSysForms {
  TDerived D;
  std::string Why;
  // The clause as KML and GPX must place it (WKT), where GDAL reads it
  // otherwise; empty where GDAL reads it right.
  std::string LonLat;
};

// The .prj and code of a CoordSys clause, as Derived, checked over the data's
// extent (Extent, else the clause's Bounds) where the clause states its
// datum's shift, or names a datum GDAL may read without it. Looked up once
// per clause and extent.
TCoordSysForms CoordSysForms(const std::string& CoordSys, const TFloatRect* Extent);

// --- the writer's system (kovra_giswriter_coordsys.cpp) --------------------

// The writer's system for a message: "EPSG:n", or the name a .prj gives
// itself (its first quoted text) with the code GDAL is sure of.
std::string SystemName(const TGISWriter& W);

// Given for every layer it concerns: a front end shows it with the layer. The
// default handler writes each text once per process, as a program that
// writes many layers of one network wants on its standard error.
void Notice(const std::string& Text);

// The writer's coordinate system, read from the source SRSName names.
TSRS WriterSRS(const TGISWriter& W);

}  // namespace kovra::srs
