// The writers' coordinate system through GDAL's spatial references: the EPSG
// code a .prj text or a CoordSys clause stands for, each family's form of a
// network's system from the other's, and longitude and latitude for KML and
// GPX.
//
// GDAL is opened at the first need, not linked: with its hundred libraries it
// would triple the start-up of every program of the library, though most
// layers never ask it anything. Its C interface is bound by name; its headers
// give the types only.
#include <cpl_conv.h>
#include <cpl_error.h>
#include <dlfcn.h>
#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <mutex>
#include <vector>

#include "foundation/kovra_functions.h"
#include "foundation/kovra_geometry.h"
#include "giswriter/kovra_giswriter_shared.h"
#include "giswriter/kovra_giswriter_tab.h"
#include "platform/kovra_library.h"
#include "platform/kovra_sysutils.h"

namespace kovra {

namespace {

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

TGdal LoadGdal() {
  TGdal g;
  void* h = OpenOutsideLibrary("KOVRA_GDAL_LIBRARY", KOVRA_GDAL_SONAME);
  if (!h) {
    g.Error = std::string("the GDAL library ") + KOVRA_GDAL_SONAME + " could not be loaded";
    return g;
  }
  bool complete = true;
  const auto bind = [&](auto& target, const char* name) {
    target = reinterpret_cast<std::remove_reference_t<decltype(target)>>(::dlsym(h, name));
    if (!target) complete = false;
  };
  bind(g.NewSRS, "OSRNewSpatialReference");
  bind(g.DestroySRS, "OSRDestroySpatialReference");
  bind(g.SetAxisMappingStrategy, "OSRSetAxisMappingStrategy");
  bind(g.ImportFromWkt, "OSRImportFromWkt");
  bind(g.ImportFromEPSG, "OSRImportFromEPSG");
  bind(g.ImportFromMICoordSys, "OSRImportFromMICoordSys");
  bind(g.Clone, "OSRClone");
  bind(g.ExportToMICoordSys, "OSRExportToMICoordSys");
  bind(g.ExportToWkt, "OSRExportToWkt");
  bind(g.MorphToESRI, "OSRMorphToESRI");
  bind(g.IsSameEx, "OSRIsSameEx");
  bind(g.FindMatches, "OSRFindMatches");
  bind(g.FreeSRSArray, "OSRFreeSRSArray");
  bind(g.GetAuthorityName, "OSRGetAuthorityName");
  bind(g.GetAuthorityCode, "OSRGetAuthorityCode");
  bind(g.CloneGeogCS, "OSRCloneGeogCS");
  bind(g.GetSemiMajor, "OSRGetSemiMajor");
  bind(g.GetInvFlattening, "OSRGetInvFlattening");
  bind(g.SetTOWGS84, "OSRSetTOWGS84");
  bind(g.GetTOWGS84, "OSRGetTOWGS84");
  bind(g.AddGuessedTOWGS84, "OSRAddGuessedTOWGS84");
  bind(g.GetAreaOfUse, "OSRGetAreaOfUse");
  bind(g.CopyGeogCSFrom, "OSRCopyGeogCSFrom");
  bind(g.GetPrimeMeridian, "OSRGetPrimeMeridian");
  bind(g.GetCRSInfoList, "OSRGetCRSInfoListFromDatabase");
  bind(g.DestroyCRSInfoList, "OSRDestroyCRSInfoList");
  bind(g.NewCT, "OCTNewCoordinateTransformation");
  bind(g.DestroyCT, "OCTDestroyCoordinateTransformation");
  bind(g.Transform, "OCTTransformEx");
  bind(g.Free, "VSIFree");
  bind(g.PushErrorHandler, "CPLPushErrorHandler");
  bind(g.PopErrorHandler, "CPLPopErrorHandler");
  bind(g.QuietErrorHandler, "CPLQuietErrorHandler");
  bind(g.ErrorReset, "CPLErrorReset");
  bind(g.GetLastErrorMsg, "CPLGetLastErrorMsg");
  bind(g.AllRegister, "GDALAllRegister");
  bind(g.OpenEx, "GDALOpenEx");
  bind(g.GetLayer, "GDALDatasetGetLayer");
  bind(g.LayerSRS, "OGR_L_GetSpatialRef");
  bind(g.Close, "GDALClose");
  // Never unloaded: the bound calls live as long as the process.
  if (!complete) g.Error = std::string("the GDAL library ") + KOVRA_GDAL_SONAME + " lacks spatial references";
  return g;
}

// Loaded once, at the first call, from whichever thread.
const TGdal& Gdal() {
  static const TGdal g = LoadGdal();
  return g;
}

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

TSRS NewSRS() {
  TSRS s(Gdal().NewSRS(nullptr));
  // x is the longitude (or easting) whatever the authority's axis order.
  if (s) Gdal().SetAxisMappingStrategy(s.get(), OAMS_TRADITIONAL_GIS_ORDER);
  return s;
}

TSRS SRSFromWkt(const std::string& Wkt) {
  TSRS s = NewSRS();
  // A .prj is ESRI's dialect of WKT; GDAL recognises it and reads it as such.
  char* p = const_cast<char*>(Wkt.c_str());
  if (!s || Gdal().ImportFromWkt(s.get(), &p) != OGRERR_NONE) return nullptr;
  return s;
}

TSRS SRSFromEpsg(int32_t Epsg) {
  TSRS s = NewSRS();
  if (s && Gdal().ImportFromEPSG(s.get(), Epsg) != OGRERR_NONE) return nullptr;
  return s;
}

TSRS SRSFromCoordSys(const std::string& CoordSys) {
  TSRS s = NewSRS();
  if (s && Gdal().ImportFromMICoordSys(s.get(), CoordSys.c_str()) != OGRERR_NONE) return nullptr;
  return s;
}

// A text GDAL allocated, taken over.
std::string TakeText(char* Text) {
  std::string r = Text ? Text : "";
  Gdal().Free(Text);
  return r;
}

// The CoordSys clause of S, without Bounds; empty when GDAL has only a
// non-earth one for it (it knows no MapInfo form of the system).
std::string CoordSysOf(OGRSpatialReferenceH S) {
  char* text = nullptr;
  if (Gdal().ExportToMICoordSys(S, &text) != OGRERR_NONE) {
    Gdal().Free(text);
    return {};
  }
  std::string clause = TakeText(text);
  if (clause.empty() || IsNonEarthCoordSys(clause)) return {};
  return "CoordSys " + clause;
}

// ESRI's WKT of S, the dialect of a shapefile's .prj.
std::string EsriPrjOf(OGRSpatialReferenceH S) {
  TSRS c(Gdal().Clone(S));
  if (!c || Gdal().MorphToESRI(c.get()) != OGRERR_NONE) return {};
  char* out = nullptr;
  if (Gdal().ExportToWkt(c.get(), &out) != OGRERR_NONE) {
    Gdal().Free(out);
    return {};
  }
  return TakeText(out);
}

// A whole text that is a decimal number.
bool NumberOf(const std::string& S, double& Value) {
  const char* end = S.data() + S.size();
  const auto r = std::from_chars(S.data(), end, Value);
  return r.ec == std::errc() && r.ptr == end;
}

// The words and numbers of a CoordSys clause without its keyword and Bounds,
// upper-cased: two clauses with equal lists name the same system.
std::vector<std::string> ClauseTokens(const std::string& CoordSys) {
  std::string t = UpperAscii(CoordSys);
  const size_t b = t.find("BOUNDS");
  if (b != std::string::npos) t.erase(b);
  std::vector<std::string> tokens;
  std::string cur;
  for (char ch : t) {
    if (ch == ',' || ch == ' ' || ch == '\t') {
      if (!cur.empty()) tokens.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += ch;
    }
  }
  if (!cur.empty()) tokens.push_back(std::move(cur));
  if (!tokens.empty() && tokens.front() == "COORDSYS") tokens.erase(tokens.begin());
  return tokens;
}

bool SameClause(const std::string& A, const std::string& B) {
  const std::vector<std::string> a = ClauseTokens(A), b = ClauseTokens(B);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    double x = 0, y = 0;
    // Numbers compare by value: 2 and 2.0 are one parameter.
    if (!NumberOf(a[i], x) || !NumberOf(b[i], y)) return false;
    if (std::fabs(x - y) > 1e-10 * std::max(1.0, std::fabs(x))) return false;
  }
  return true;
}

int32_t EpsgCode(OGRSpatialReferenceH S) {
  const char* auth = Gdal().GetAuthorityName(S, nullptr);
  const char* value = Gdal().GetAuthorityCode(S, nullptr);
  int64_t v = 0;
  if (auth && value && std::string_view(auth) == "EPSG" && TryDecimalInt(value, 1, INT32_MAX, v)) return int32_t(v);
  return 0;
}

// The EPSG systems GDAL finds like S, best first, with its confidence
// (percent); those of other authorities are left out.
struct TEpsgMatch {
  int32_t Epsg;
  int Confidence;
};

std::vector<TEpsgMatch> EpsgMatches(OGRSpatialReferenceH S) {
  int n = 0;
  int* confidence = nullptr;
  OGRSpatialReferenceH* matches = Gdal().FindMatches(S, nullptr, &n, &confidence);
  std::vector<TEpsgMatch> r;
  for (int i = 0; matches && i < n; ++i)
    if (const int32_t c = EpsgCode(matches[i]); c > 0) r.push_back({c, confidence[i]});
  if (matches) Gdal().FreeSRSArray(matches);
  Gdal().Free(confidence);
  return r;
}

// The EPSG code of the system S. From a .prj (Clause empty) only a match
// GDAL is sure of: a near match would label the output with another system
// than the network's. A CoordSys clause carries no names, so GDAL is never
// sure of it, and it reads a datum or projection it does not know as WGS 84
// without a word: a code counts only when its own CoordSys clause is the
// one given.
int32_t IdentifyEpsg(OGRSpatialReferenceH S, const std::string& Clause) {
  const std::vector<TEpsgMatch> matches = EpsgMatches(S);
  // Matches come best first: from a .prj only the best, and only when GDAL
  // is sure.
  if (Clause.empty()) return !matches.empty() && matches[0].Confidence == 100 ? matches[0].Epsg : 0;
  for (const TEpsgMatch& m : matches) {
    TSRS e = SRSFromEpsg(m.Epsg);
    if (e && SameClause(CoordSysOf(e.get()), Clause)) return m.Epsg;
  }
  return 0;
}

// The seven parameters of S's datum shift to WGS 84, where S states one.
bool ShiftOf(OGRSpatialReferenceH S, double Shift[7]) { return Gdal().GetTOWGS84(S, Shift, 7) == OGRERR_NONE; }

// The clause gives its datum's shift to WGS 84 itself (datum 999 or 9999):
// GDAL places its coordinates by that shift, and only the clause states it.
// A named MapInfo datum GDAL reads by its name, as it reads a .prj's.
bool StatesShift(OGRSpatialReferenceH S) {
  double shift[7];
  return ShiftOf(S, shift);
}

// S's datum has the one published shift to WGS 84 Shift gives (to the
// millimetre, and to 1e-4 of a second or part per million).
bool PublishedShiftIs(OGRSpatialReferenceH S, const double Shift[7]) {
  TSRS p(Gdal().Clone(S));
  double own[7];
  if (!p || Gdal().AddGuessedTOWGS84(p.get()) != OGRERR_NONE || !ShiftOf(p.get(), own)) return false;
  for (int i = 0; i < 7; ++i)
    if (std::fabs(own[i] - Shift[i]) > (i < 3 ? 1e-3 : 1e-4)) return false;
  return true;
}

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

TDerived Derive(TSource Source, const std::string& Text) {
  TDerived d;
  // Without GDAL nothing is known: the outputs then declare nothing.
  if (!Gdal().Error.empty()) return d;
  TQuietGDAL quiet;
  TSRS s;
  switch (Source) {
    case TSource::Epsg: {
      int64_t v = 0;
      if (TryDecimalInt(Text, 1, INT32_MAX, v)) s = SRSFromEpsg(int32_t(v));
      if (s) d.Epsg = int32_t(v);
      break;
    }
    case TSource::Prj: s = SRSFromWkt(Text); break;
    case TSource::CoordSys: s = SRSFromCoordSys(Text); break;
  }
  if (!s) return d;
  if (Source == TSource::CoordSys) {
    d.StatesShift = StatesShift(s.get());
    d.Epsg = IdentifyEpsg(s.get(), Text);
    // A code's own text names the system, where the clause's gives none.
    if (d.Epsg > 0) s = SRSFromEpsg(d.Epsg);
    // Otherwise GDAL knows the clause only when it gives it back.
    d.Known = s && (d.Epsg > 0 || SameClause(CoordSysOf(s.get()), Text));
    if (d.Known) d.Prj = EsriPrjOf(s.get());
    return d;
  }
  d.Known = true;
  if (Source == TSource::Prj) d.Epsg = IdentifyEpsg(s.get(), std::string());
  if (Source == TSource::Epsg) d.Prj = EsriPrjOf(s.get());
  return d;
}

const TDerived& Derived(TSource Source, const std::string& Text) {
  static std::mutex m;
  static std::map<std::string, TDerived> known;
  std::lock_guard<std::mutex> lock(m);
  const std::string key = char(Source) + Text;
  auto it = known.find(key);
  if (it == known.end()) it = known.emplace(key, Derive(Source, Text)).first;
  // Entries are never erased: the reference stays valid.
  return it->second;
}

// ---------------------------------------------------------------------------
// A CoordSys clause for a system known by its .prj or EPSG code, checked where
// the data lie: GDAL's MapInfo export drops what MapInfo has no number for (a
// datum becomes WGS 84, LAEA's false origin is lost), without a word.

struct TCTDeleter {
  void operator()(OGRCoordinateTransformationH h) const { Gdal().DestroyCT(h); }
};
using TCT = std::unique_ptr<std::remove_pointer_t<OGRCoordinateTransformationH>, TCTDeleter>;

TSRS SRSWgs84() {
  TSRS s = NewSRS();
  if (s && Gdal().ImportFromEPSG(s.get(), cEpsgWGS84) != OGRERR_NONE) return nullptr;
  return s;
}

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
bool Carry(OGRSpatialReferenceH S, OGRSpatialReferenceH T, TPoints& P, bool Partial = false) {
  TCT ct(Gdal().NewCT(S, T));
  if (!ct || P.Count() == 0) return false;
  std::vector<int> ok(P.Count());
  Gdal().Transform(ct.get(), int(P.Count()), P.X.data(), P.Y.data(), P.Z.data(), ok.data());
  TPoints kept;
  for (size_t i = 0; i < P.Count(); ++i) {
    if (ok[i] && std::isfinite(P.X[i]) && std::isfinite(P.Y[i]) && std::isfinite(P.Z[i])) {
      kept.X.push_back(P.X[i]);
      kept.Y.push_back(P.Y[i]);
      kept.Z.push_back(P.Z[i]);
    } else if (!Partial) {
      return false;
    }
  }
  P = std::move(kept);
  return P.Count() > 0;
}

// A 5 x 5 grid over R: a datum grid's shifts change over tens of kilometres,
// and the corners and middles of a network's extent show it.
TPoints GridOver(const TFloatRect& R) {
  TPoints p;
  for (int i = 0; i <= 4; ++i)
    for (int j = 0; j <= 4; ++j) p.Add(R.xmin + (R.xmax - R.xmin) * i / 4, R.ymin + (R.ymax - R.ymin) * j / 4);
  return p;
}

// The grid over the system's area of use, in its coordinates; empty when
// GDAL names none.
TPoints AreaOfUse(OGRSpatialReferenceH S) {
  double west = 0, south = 0, east = 0, north = 0;
  const char* name = nullptr;
  if (!Gdal().GetAreaOfUse(S, &west, &south, &east, &north, &name)) return {};
  // An area across the antimeridian ends east of it.
  if (east < west) east += 360;
  TPoints p = GridOver({west, south, east, north});
  TSRS wgs84 = SRSWgs84();
  if (!wgs84 || !Carry(wgs84.get(), S, p, true)) return {};
  return p;
}

// The largest distance, in metres, between the places of A and B (longitude,
// latitude); infinite when their counts differ.
double LargestApart(const TPoints& A, const TPoints& B) {
  if (A.Count() != B.Count()) return INFINITY;
  double d = 0;
  for (size_t i = 0; i < A.Count(); ++i)
    d = std::max(d, GreatCircleAngleDeg({A.X[i], A.Y[i]}, {B.X[i], B.Y[i]}) * 6371008.8);
  return d;
}

// How far (metres) S places Points from There, their places on WGS 84;
// infinite where GDAL cannot carry them.
double MetresOff(OGRSpatialReferenceH S, OGRSpatialReferenceH Wgs84, const TPoints& Points, const TPoints& There) {
  TPoints p = Points;
  return S && Carry(S, Wgs84, p) ? LargestApart(There, p) : INFINITY;
}

// Geocentric coordinates (metres) of a place on the ellipsoid of semi-major
// axis A and inverse flattening InvF (0: a sphere).
void Geocentric(double Lon, double Lat, double H, double A, double InvF, double Out[3]) {
  const double f = InvF > 0 ? 1 / InvF : 0, e2 = f * (2 - f);
  const double lam = Lon * M_PI / 180, phi = Lat * M_PI / 180;
  const double n = A / std::sqrt(1 - e2 * std::sin(phi) * std::sin(phi));
  Out[0] = (n + H) * std::cos(phi) * std::cos(lam);
  Out[1] = (n + H) * std::cos(phi) * std::sin(lam);
  Out[2] = (n * (1 - e2) + H) * std::sin(phi);
}

// The three-parameter datum shift (metres, to the millimetre) that carries
// S's own longitude and latitude of Points to OnWgs84, where GDAL puts them:
// the mean over the points of the geocentric differences, both on their
// ellipsoids at height 0. Over a town it places every point within
// centimetres; over tens of kilometres a grid's bends or a shift's rotation
// show, and the check refuses it. False when GDAL cannot give S's own
// longitude and latitude or its ellipsoid.
bool FittedShift(OGRSpatialReferenceH S, const TPoints& Points, const TPoints& OnWgs84, double Shift[3]) {
  TSRS own(Gdal().CloneGeogCS(S));
  if (!own) return false;
  Gdal().SetAxisMappingStrategy(own.get(), OAMS_TRADITIONAL_GIS_ORDER);
  TPoints p = Points;
  OGRErr e1 = OGRERR_NONE, e2 = OGRERR_NONE;
  const double a = Gdal().GetSemiMajor(S, &e1), invf = Gdal().GetInvFlattening(S, &e2);
  if (e1 != OGRERR_NONE || e2 != OGRERR_NONE || !Carry(S, own.get(), p) || p.Count() != OnWgs84.Count()) return false;
  double sum[3] = {0, 0, 0};
  for (size_t i = 0; i < p.Count(); ++i) {
    double from[3], to[3];
    Geocentric(p.X[i], p.Y[i], p.Z[i], a, invf, from);
    Geocentric(OnWgs84.X[i], OnWgs84.Y[i], OnWgs84.Z[i], 6378137.0, 298.257223563, to);
    for (int k = 0; k < 3; ++k) sum[k] += to[k] - from[k];
  }
  for (int k = 0; k < 3; ++k) Shift[k] = std::round(sum[k] / double(p.Count()) * 1000) / 1000;
  return true;
}

// GDAL writes a datum it has no number for in the eight-value form (9999),
// rotations and scale 0 included; a shift alone has MapInfo's three-value
// form (999).
// The comma-separated parts of a clause, as they stand (blanks kept):
// "CoordSys Earth Projection p", " 9999", " ellipsoid", " dx", ...
std::vector<std::string> ClauseParts(const std::string& Clause) {
  std::vector<std::string> parts;
  size_t from = 0;
  for (size_t comma; (comma = Clause.find(',', from)) != std::string::npos; from = comma + 1)
    parts.push_back(Clause.substr(from, comma - from));
  parts.push_back(Clause.substr(from));
  return parts;
}

std::string ThreeShiftForm(const std::string& Clause) {
  // "CoordSys Earth Projection p, 9999, ellipsoid, dx, dy, dz, rx, ry, rz, scale, meridian, ..."
  const std::vector<std::string> parts = ClauseParts(Clause);
  if (parts.size() < 11 || TrimView(parts[1]) != "9999") return Clause;
  for (size_t i = 6; i <= 10; ++i) {
    double v = 1;
    if (!NumberOf(std::string(TrimView(parts[i])), v) || v != 0) return Clause;
  }
  std::string r = parts[0] + ", 999";
  for (size_t i = 2; i < parts.size(); ++i)
    if (i < 6 || i > 10) r += "," + parts[i];
  return r;
}

// The clause of S with its datum stated by the three shifts Shift (datum
// 999); empty where GDAL gives none. GDAL keeps the seven parameters of a
// datum that S states by them (9999) whatever shift is set on it: that
// clause gets the three shifts in their place.
std::string ThreeShiftClause(OGRSpatialReferenceH S, const double Shift[3]) {
  TSRS fitted(Gdal().Clone(S));
  if (!fitted || Gdal().SetTOWGS84(fitted.get(), Shift[0], Shift[1], Shift[2], 0, 0, 0, 0) != OGRERR_NONE) return {};
  const std::string clause = ThreeShiftForm(CoordSysOf(fitted.get()));
  const std::vector<std::string> parts = ClauseParts(clause);
  double meridian = 1;
  if (parts.size() < 12 || TrimView(parts[1]) != "9999" || !NumberOf(std::string(TrimView(parts[10])), meridian) ||
      meridian != 0)
    return clause;
  std::string r = parts[0] + ", 999," + parts[2];
  for (int k = 0; k < 3; ++k) r += ", " + FloatToStrDot(Shift[k]);
  for (size_t i = 11; i < parts.size(); ++i) r += "," + parts[i];
  return r;
}

std::string Distance(double Metres) {
  if (!std::isfinite(Metres)) return "no place";
  if (Metres >= 10000) return Format("%.*n km", 0, Metres / 1000);
  return Format("%.*f m", Metres < 10 ? 2 : 0, Metres);
}

// The rectangle of P, widened where it is flat: a table's Bounds must have room.
TFloatRect RectOf(const TPoints& P) {
  TFloatRect r{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (size_t i = 0; i < P.Count(); ++i) {
    r.xmin = std::min(r.xmin, P.X[i]);
    r.ymin = std::min(r.ymin, P.Y[i]);
    r.xmax = std::max(r.xmax, P.X[i]);
    r.ymax = std::max(r.ymax, P.Y[i]);
  }
  if (!(r.xmin < r.xmax)) r = {r.xmin - 1, r.ymin, r.xmax + 1, r.ymax};
  if (!(r.ymin < r.ymax)) r = {r.xmin, r.ymin - 1, r.xmax, r.ymax + 1};
  return r;
}

// A folder of its own under the system's temporary folder, removed with the
// object.
class TScratchFolder {
public:
  TScratchFolder() {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "kovra-tab-XXXXXX").string();
    if (!ec && ::mkdtemp(pattern.data())) FPath = pattern;
  }
  ~TScratchFolder() {
    std::error_code ec;
    if (!FPath.empty()) std::filesystem::remove_all(FPath, ec);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  const std::string& Path() const { return FPath; }

private:
  std::string FPath;  // empty when no folder could be made
};

// The coordinate system GDAL reads from a TAB whose CoordSys is Clause
// (without Bounds), written by the TAB library as every TAB layer is, over
// the rectangle of Points. GDAL keeps a TAB's system in the .map in its own
// encoding, not the clause's text, and reads some clauses back as another
// system than the MIF's text (a datum stated by seven parameters, 9999, as
// "Luxembourg 1930", 300 m off in Hong Kong). Written and read once per
// clause: the .map does not depend on the Bounds. Null, with Why, when the
// library refuses the clause or GDAL reads no system back; null with Unknown
// set where no test table can be made (no temporary folder): then the TAB
// is judged as the clause's text.
TSRS TabReading(const std::string& Clause, const TPoints& Points, std::string& Why, bool& Unknown) {
  struct TRead {
    std::string Wkt, Why;
    bool Unknown = false;
  };
  static std::mutex m;
  static std::map<std::string, TRead> known;
  std::lock_guard<std::mutex> lock(m);
  auto it = known.find(Clause);
  if (it == known.end()) {
    TRead r;
    TScratchFolder folder;
    const std::string base = folder.Path() + "/probe";
    r.Unknown = folder.Path().empty();
    try {
      if (!r.Unknown) {
        const TFloatRect box = RectOf(Points);
        TGISWriterMITAB w;
        w.CoordSys = Clause + " " + OuterBoundsToStr(box.xmin, box.ymin, box.xmax, box.ymax);
        w.FileName = base;
        w.StartHeader(1, otPoint);
        w.AddField("id", gfInteger, 0, 0);
        w.AddPoint((box.xmin + box.xmax) / 2, (box.ymin + box.ymax) / 2, "1");
        w.Close();
      }
    } catch (const std::exception& e) {
      r.Why = std::string("the TAB library does not write it (") + e.what() + ")";
    }
    if (r.Why.empty() && !r.Unknown) {
      TQuietGDAL quiet;
      Gdal().AllRegister();
      const char* const drivers[] = {"MapInfo File", nullptr};
      GDALDatasetH ds = Gdal().OpenEx((base + ".tab").c_str(), GDAL_OF_VECTOR | GDAL_OF_READONLY, drivers, nullptr,
                                      nullptr);
      OGRLayerH layer = ds ? Gdal().GetLayer(ds, 0) : nullptr;
      OGRSpatialReferenceH read = layer ? Gdal().LayerSRS(layer) : nullptr;
      char* wkt = nullptr;
      if (read && Gdal().ExportToWkt(read, &wkt) == OGRERR_NONE) r.Wkt = TakeText(wkt);
      else Gdal().Free(wkt);
      if (ds) Gdal().Close(ds);
      if (r.Wkt.empty()) r.Why = "GDAL reads no coordinate system from its TAB";
    }
    it = known.emplace(Clause, std::move(r)).first;
  }
  Why = it->second.Why;
  Unknown = it->second.Unknown;
  return it->second.Wkt.empty() ? nullptr : SRSFromWkt(it->second.Wkt);
}

// The clause for a system: empty when none agrees, with Why: what the notice
// gives as the reason.
struct TMapInfoForm {
  std::string CoordSys;  // without Bounds
  std::string Why;
};

// The first clause that places Points where S does, as GDAL reads it (with
// Tab, also from a TAB's .map): Own, when given; GDAL's own clause of S;
// the clause of its datum's one published shift; datum 999 with the three
// shifts GDAL applies over the points.
TMapInfoForm CheckedCoordSys(OGRSpatialReferenceH S, const TPoints& Points, bool Tab, const std::string& Own = {}) {
  TMapInfoForm r;
  TSRS wgs84 = SRSWgs84();
  TPoints there = Points;
  if (!wgs84 || !Carry(S, wgs84.get(), there)) {
    r.Why = "GDAL cannot place its coordinates on the earth";
    return r;
  }
  std::vector<std::string> tried;
  double nearest = INFINITY;
  std::string nearestClause, tabWhy;
  bool tabMisread = false;  // a clause GDAL reads right as text, not from a TAB
  const auto agrees = [&](const std::string& Clause) {
    if (Clause.empty() || std::find(tried.begin(), tried.end(), Clause) != tried.end()) return false;
    tried.push_back(Clause);
    TSRS read = SRSFromCoordSys(Clause);
    double apart = MetresOff(read.get(), wgs84.get(), Points, there);
    if (Tab && apart <= cCoordSysAgreeMetres) {
      std::string why;
      bool unknown = false;
      TSRS fromTab = TabReading(Clause, Points, why, unknown);
      if (!unknown) apart = fromTab ? MetresOff(fromTab.get(), wgs84.get(), Points, there) : INFINITY;
      tabMisread = tabMisread || !(apart <= cCoordSysAgreeMetres);
      if (tabWhy.empty()) tabWhy = why;
    }
    if (apart < nearest || nearestClause.empty()) {
      nearest = apart;
      nearestClause = Clause;
    }
    return apart <= cCoordSysAgreeMetres;
  };
  if (agrees(r.CoordSys = Own)) return r;
  // GDAL's own clause: right where MapInfo numbers the datum and projection.
  if (agrees(r.CoordSys = CoordSysOf(S))) return r;
  // The datum's published shift, where GDAL knows just one.
  TSRS published(Gdal().Clone(S));
  if (published && Gdal().AddGuessedTOWGS84(published.get()) == OGRERR_NONE &&
      agrees(r.CoordSys = CoordSysOf(published.get())))
    return r;
  // The shift GDAL applies over these points, as three parameters: a datum
  // grid, or one of several published shifts, is as good as one shift over
  // a town's or a region's extent.
  double shift[3];
  if (FittedShift(S, Points, there, shift) && agrees(r.CoordSys = ThreeShiftClause(S, shift))) return r;
  r.CoordSys.clear();
  const std::string read = tabMisread ? " as GDAL reads it from a TAB" : "";
  if (tried.empty())
    r.Why = "GDAL has no CoordSys clause for it";
  else if (std::isfinite(nearest))
    r.Why = "no CoordSys clause places its coordinates where it does" + read + " (GDAL's nearest, \"" +
            nearestClause + "\", places them " + Distance(nearest) + " away)";
  else
    r.Why = "no CoordSys clause places its coordinates where it does" + read +
            (tabWhy.empty() ? std::string() : " (\"" + nearestClause + "\": " + tabWhy + ")");
  return r;
}

TMapInfoForm DeriveMapInfoForm(TSource Source, const std::string& Text, const TFloatRect* Extent, bool Tab) {
  TMapInfoForm f;
  if (!Gdal().Error.empty()) {
    f.Why = "no CoordSys clause can be checked: " + Gdal().Error;
    return f;
  }
  TQuietGDAL quiet;
  TSRS s;
  int64_t code = 0;
  if (Source == TSource::Epsg && TryDecimalInt(Text, 1, INT32_MAX, code)) s = SRSFromEpsg(int32_t(code));
  if (Source == TSource::Prj) s = SRSFromWkt(Text);
  if (!s) {
    f.Why = "GDAL does not know the system";
    return f;
  }
  const TPoints points = Extent ? GridOver(*Extent) : AreaOfUse(s.get());
  if (points.Count() == 0) {
    f.Why = "the data's extent is unknown, and GDAL names no area of use for the system";
    return f;
  }
  return CheckedCoordSys(s.get(), points, Tab);
}

// The cache key of a text looked up over an extent.
std::string ExtentKey(const TFloatRect* Extent, const std::string& Text) {
  return (Extent ? BoundsToStr(Extent->xmin, Extent->ymin, Extent->xmax, Extent->ymax) : "") + "|" + Text;
}

// Looked up once per system, extent and kind of file (Tab: a TAB written
// through the TAB library), as Derived.
TMapInfoForm MapInfoForm(TSource Source, const std::string& Text, const TFloatRect* Extent, bool Tab) {
  static std::mutex m;
  static std::map<std::string, TMapInfoForm> known;
  std::lock_guard<std::mutex> lock(m);
  const std::string key = char(Source) + std::string(Tab ? "T" : "M") + ExtentKey(Extent, Text);
  auto it = known.find(key);
  if (it == known.end()) it = known.emplace(key, DeriveMapInfoForm(Source, Text, Extent, Tab)).first;
  return it->second;
}

// The clause a TAB layer carries for a network's earth clause Clause
// (without Bounds): Clause itself where GDAL reads the TAB's .map of it as
// the network's system places the data (Source and Text: its code or .prj,
// else Clause's own text, as a MIF is read), else the first other clause
// that it reads so (CheckedCoordSys); empty, with Why, where none does.
// Where GDAL cannot read the system the clause is kept unchecked. Looked up
// once per clause, system and extent.
TMapInfoForm TabForm(const std::string& Clause, TSource Source, const std::string& Text, const TFloatRect* Extent) {
  static std::mutex m;
  static std::map<std::string, TMapInfoForm> known;
  std::lock_guard<std::mutex> lock(m);
  const std::string key = char(Source) + Text + "|" + ExtentKey(Extent, Clause);
  auto it = known.find(key);
  if (it != known.end()) return it->second;
  TMapInfoForm f{Clause, {}};
  if (Gdal().Error.empty()) {
    TQuietGDAL quiet;
    TSRS s;
    int64_t code = 0;
    if (Source == TSource::Epsg && TryDecimalInt(Text, 1, INT32_MAX, code)) s = SRSFromEpsg(int32_t(code));
    if (Source == TSource::Prj) s = SRSFromWkt(Text);
    if (Source == TSource::CoordSys) s = SRSFromCoordSys(Clause);
    const TPoints points = !s ? TPoints() : Extent ? GridOver(*Extent) : AreaOfUse(s.get());
    if (points.Count() > 0) f = CheckedCoordSys(s.get(), points, true, Clause);
  }
  return known.emplace(key, f).first->second;
}

// ---------------------------------------------------------------------------
// A .prj and an EPSG code for a CoordSys clause that states its datum's shift
// (datum 999 or 9999), checked where the data lie: ESRI's .prj has no room
// for a shift, and GDAL's .prj of such a clause names a datum its readers
// place as if it had none (DHDN 155 m off, Amersfoort 112 m), without a word.

// Where a CoordSys's Bounds clause starts; npos when it has none.
size_t BoundsAt(const std::string& CoordSys) { return UpperAscii(CoordSys).find("BOUNDS"); }

// Where the data lie: R when it is a rectangle (finite, ordered, not a
// point), else CoordSys's Bounds clause; false when neither is.
bool DataExtent(const TFloatRect* R, const std::string& CoordSys, TFloatRect& Out) {
  if (R && std::isfinite(R->xmin) && std::isfinite(R->ymin) && std::isfinite(R->xmax) && std::isfinite(R->ymax) &&
      R->xmin <= R->xmax && R->ymin <= R->ymax && (R->xmin < R->xmax || R->ymin < R->ymax)) {
    Out = *R;
    return true;
  }
  const size_t b = BoundsAt(CoordSys);
  if (b == std::string::npos) return false;
  try {
    TGISWriterMITAB::ParseMIFBounds(CoordSys.substr(b), Out.xmin, Out.ymin, Out.xmax, Out.ymax);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// Every place of OnWgs84 lies in the area of use of S: a system made for
// another country, with the same projection and a like shift, names no
// data here.
bool InAreaOfUse(OGRSpatialReferenceH S, const TPoints& OnWgs84) {
  double west = 0, south = 0, east = 0, north = 0;
  const char* name = nullptr;
  if (!Gdal().GetAreaOfUse(S, &west, &south, &east, &north, &name)) return false;
  for (size_t i = 0; i < OnWgs84.Count(); ++i) {
    const double lon = OnWgs84.X[i], lat = OnWgs84.Y[i];
    // An area across the antimeridian ends east of it.
    const bool inLon = west <= east ? lon >= west && lon <= east : lon >= west || lon <= east;
    if (!inLon || lat < south || lat > north) return false;
  }
  return true;
}

// The .prj of an EPSG system, and how far from There it places Points: the
// farther of its code (as GeoJSON's and GML's readers take it) and its .prj
// read back (as a shapefile's do). Infinite outside its area of use.
struct TPlaced {
  std::string Prj;
  double Off = INFINITY;
};

TPlaced PlacedBy(int32_t Epsg, OGRSpatialReferenceH Wgs84, const TPoints& Points, const TPoints& There) {
  TPlaced r;
  TSRS e = SRSFromEpsg(Epsg);
  if (!e || !InAreaOfUse(e.get(), There)) return r;
  r.Prj = EsriPrjOf(e.get());
  TSRS read = SRSFromWkt(r.Prj);
  r.Off = std::max(MetresOff(e.get(), Wgs84, Points, There), MetresOff(read.get(), Wgs84, Points, There));
  return r;
}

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

// Tried in turn, over the extent: the code whose own clause this is, else
// GDAL's .prj of the clause (right where the shift is slight); then, of the
// EPSG systems GDAL finds like the clause whose area of use holds the data,
// the first whose datum's published shift is the clause's (a MapInfo user's
// DHDN with its seven parameters), else the nearest (for a datum 999 clause
// our MIF writer fitted to a national grid's shift, that system itself,
// within centimetres).
TCoordSysForms CheckedShiftForms(const std::string& Clause, const TDerived& Unchecked, const TFloatRect* Extent) {
  TCoordSysForms r;
  r.D.Known = Unchecked.Known;
  r.D.StatesShift = true;
  TQuietGDAL quiet;
  TSRS s = SRSFromCoordSys(Clause), wgs84 = SRSWgs84();
  if (!Unchecked.Known || !s || !wgs84) return r;
  const TPoints points = Extent ? GridOver(*Extent) : TPoints();
  TPoints there = points;
  if (points.Count() == 0) {
    r.Why = "the data's extent is unknown, so no .prj can be checked";
    return r;
  }
  if (!Carry(s.get(), wgs84.get(), there)) {
    r.Why = "GDAL cannot place its coordinates on the earth";
    return r;
  }
  double ownOff = INFINITY;
  if (Unchecked.Epsg > 0) {
    const TPlaced p = PlacedBy(Unchecked.Epsg, wgs84.get(), points, there);
    if (p.Off <= cPrjAgreeMetres) {
      r.D.Epsg = Unchecked.Epsg;
      r.D.Prj = p.Prj;
      return r;
    }
    ownOff = p.Off;
  } else {
    TSRS read = SRSFromWkt(Unchecked.Prj);
    ownOff = MetresOff(read.get(), wgs84.get(), points, there);
    if (ownOff <= cPrjAgreeMetres) r.D.Prj = Unchecked.Prj;
  }
  double shift[7] = {};
  ShiftOf(s.get(), shift);
  int32_t nearest = 0, published = 0;
  TPlaced best;
  for (const TEpsgMatch& m : EpsgMatches(s.get())) {
    if (m.Epsg == Unchecked.Epsg) continue;
    TPlaced p = PlacedBy(m.Epsg, wgs84.get(), points, there);
    if (p.Off <= cPrjAgreeMetres && PublishedShiftIs(SRSFromEpsg(m.Epsg).get(), shift)) {
      published = m.Epsg;
      best = std::move(p);
      break;
    }
    // Of systems equally near (a centimetre), GDAL's better match.
    if (p.Off + 0.01 < best.Off) {
      best = std::move(p);
      nearest = m.Epsg;
    }
  }
  if (published > 0) nearest = published;
  if (best.Off <= cPrjAgreeMetres) {
    r.D.Epsg = nearest;
    if (r.D.Prj.empty()) r.D.Prj = best.Prj;
  }
  if (r.D.Prj.empty())
    r.Why = "a .prj cannot state the CoordSys's datum shift (the .prj GDAL derives places them " +
            Distance(ownOff) + " away), and " +
            (nearest > 0 ? "no EPSG system places them within " + FloatToStrDot(cPrjAgreeMetres) +
                               " m of where the CoordSys does (the nearest, EPSG:" + IntToStr(nearest) + ", " +
                               Distance(best.Off) + " away)"
                         : std::string("GDAL finds no EPSG system like the CoordSys for their place"));
  return r;
}

// ---------------------------------------------------------------------------
// A clause of a named MapInfo datum that GDAL places without the datum's
// shift: it reads several datums (NTF's 1002 among them) by a name PROJ does
// not know, and PROJ then applies no shift at all (NTF 53 m off in Paris).
// PROJ knows the datum by its EPSG number: the EPSG geographic system that
// GDAL writes with the clause's datum number names it.

// The MapInfo datum number of a clause ("Earth Projection p, d, ..."); 0
// for any other.
int32_t DatumNumber(const std::string& CoordSys) {
  const std::vector<std::string> t = ClauseTokens(CoordSys);
  int64_t v = 0;
  if (t.size() < 4 || t[0] != "EARTH" || t[1] != "PROJECTION" || !TryDecimalInt(t[3], 1, INT32_MAX, v)) return 0;
  return int32_t(v);
}

// The EPSG geographic systems in use (their codes and areas of use), read
// from GDAL's database once.
struct TGeographic {
  int32_t Epsg;
  double West, South, East, North;
};

const std::vector<TGeographic>& GeographicSystems() {
  static const std::vector<TGeographic> list = [] {
    std::vector<TGeographic> r;
    int n = 0;
    OSRCRSInfo** info = Gdal().GetCRSInfoList("EPSG", nullptr, &n);
    for (int i = 0; info && i < n; ++i) {
      const OSRCRSInfo& c = *info[i];
      int64_t code = 0;
      if (c.eType == OSR_CRS_TYPE_GEOGRAPHIC_2D && !c.bDeprecated && c.bBboxValid &&
          TryDecimalInt(c.pszCode, 1, INT32_MAX, code))
        r.push_back({int32_t(code), c.dfWestLongitudeDeg, c.dfSouthLatitudeDeg, c.dfEastLongitudeDeg,
                     c.dfNorthLatitudeDeg});
    }
    if (info) Gdal().DestroyCRSInfoList(info);
    return r;
  }();
  return list;
}

// The MapInfo datum number GDAL writes for an EPSG geographic system; looked
// up once per code.
int32_t DatumNumberOf(int32_t Epsg) {
  static std::mutex m;
  static std::map<int32_t, int32_t> known;
  std::lock_guard<std::mutex> lock(m);
  auto it = known.find(Epsg);
  if (it == known.end()) {
    TSRS e = SRSFromEpsg(Epsg);
    it = known.emplace(Epsg, e ? DatumNumber(CoordSysOf(e.get())) : 0).first;
  }
  return it->second;
}

// Clause on the EPSG datum of its MapInfo datum number, as GDAL reads it
// (S), over Read (S's places of the data): the EPSG geographic systems whose
// area of use holds them, with the clause's datum number and prime
// meridian, each as the clause's geographic system. One that moves a place
// more than a datum could (2 km: another unit) is no such system; one whose
// datum's published shift places the data elsewhere (cPrjAgreeMetres) is
// another datum. Null when none is left, or those left disagree.
TSRS ClauseOnEpsgDatum(OGRSpatialReferenceH S, const std::string& Clause, const TPoints& Points, const TPoints& Read,
                       OGRSpatialReferenceH Wgs84) {
  const int32_t number = DatumNumber(Clause);
  if (number == 0 || number == 104 || number == 999 || number == 9999) return nullptr;
  const double meridian = Gdal().GetPrimeMeridian(S, nullptr);
  TSRS found;
  TPoints foundThere;
  for (const TGeographic& g : GeographicSystems()) {
    bool inside = true;
    for (size_t i = 0; inside && i < Read.Count(); ++i) {
      const double lon = Read.X[i], lat = Read.Y[i];
      const bool inLon = g.West <= g.East ? lon >= g.West && lon <= g.East : lon >= g.West || lon <= g.East;
      inside = inLon && lat >= g.South && lat <= g.North;
    }
    if (!inside || DatumNumberOf(g.Epsg) != number) continue;
    TSRS geographic = SRSFromEpsg(g.Epsg);
    TSRS on(Gdal().Clone(S));
    // (A meridian given in grads comes back to about 1e-8 degrees.)
    if (!geographic || !on || std::fabs(Gdal().GetPrimeMeridian(geographic.get(), nullptr) - meridian) > 1e-6 ||
        Gdal().CopyGeogCSFrom(on.get(), geographic.get()) != OGRERR_NONE)
      continue;
    Gdal().SetAxisMappingStrategy(on.get(), OAMS_TRADITIONAL_GIS_ORDER);
    TPoints there = Points;
    if (!Carry(on.get(), Wgs84, there) || LargestApart(there, Read) > 2000) continue;
    double shift[7];
    TSRS published(Gdal().Clone(S));
    TSRS guessed(Gdal().Clone(geographic.get()));
    if (published && guessed && Gdal().AddGuessedTOWGS84(guessed.get()) == OGRERR_NONE &&
        ShiftOf(guessed.get(), shift) &&
        Gdal().SetTOWGS84(published.get(), shift[0], shift[1], shift[2], shift[3], shift[4], shift[5], shift[6]) ==
            OGRERR_NONE &&
        !(MetresOff(published.get(), Wgs84, Points, there) <= cPrjAgreeMetres))
      continue;
    if (found) {
      if (!(LargestApart(there, foundThere) <= cPrjAgreeMetres)) return nullptr;
      continue;
    }
    found = std::move(on);
    foundThere = std::move(there);
  }
  return found;
}

// The checked forms of a named-datum clause over Extent: where GDAL places
// the data more than cPrjAgreeMetres from where the clause's EPSG datum
// does, the .prj and code that place them there (the code whose own clause
// it is, else an EPSG system GDAL finds like it, else the .prj of the clause
// on that datum), and LonLat, the clause on that datum for KML and GPX.
// Otherwise as Derived: GDAL applies the datum's shift itself.
TCoordSysForms CheckedNamedForms(const std::string& Clause, const TDerived& Unchecked, const TFloatRect* Extent) {
  TCoordSysForms r;
  r.D = Unchecked;
  if (!Extent) return r;
  TQuietGDAL quiet;
  TSRS s = SRSFromCoordSys(Clause), wgs84 = SRSWgs84();
  const TPoints points = GridOver(*Extent);
  TPoints read = points;
  if (!s || !wgs84 || !Carry(s.get(), wgs84.get(), read)) return r;
  TSRS on = ClauseOnEpsgDatum(s.get(), Clause, points, read, wgs84.get());
  TPoints there = points;
  if (!on || !Carry(on.get(), wgs84.get(), there)) return r;
  const double misread = LargestApart(read, there);
  if (misread <= cPrjAgreeMetres) return r;
  char* wkt = nullptr;
  if (Gdal().ExportToWkt(on.get(), &wkt) == OGRERR_NONE) r.LonLat = TakeText(wkt);
  else Gdal().Free(wkt);
  r.D.Prj.clear();
  r.D.Epsg = 0;
  if (Unchecked.Epsg > 0) {
    const TPlaced p = PlacedBy(Unchecked.Epsg, wgs84.get(), points, there);
    if (p.Off <= cPrjAgreeMetres) {
      r.D.Epsg = Unchecked.Epsg;
      r.D.Prj = p.Prj;
    }
  }
  // An EPSG system GDAL finds like it names the system best (NTF (Paris) /
  // Lambert zone II).
  for (const TEpsgMatch& m : r.D.Epsg > 0 ? std::vector<TEpsgMatch>() : EpsgMatches(on.get())) {
    TPlaced p = PlacedBy(m.Epsg, wgs84.get(), points, there);
    if (p.Off > cPrjAgreeMetres) continue;
    r.D.Epsg = m.Epsg;
    r.D.Prj = std::move(p.Prj);
    break;
  }
  if (r.D.Prj.empty()) {
    const std::string prj = EsriPrjOf(on.get());
    TSRS back = SRSFromWkt(prj);
    if (MetresOff(back.get(), wgs84.get(), points, there) <= cPrjAgreeMetres) r.D.Prj = prj;
  }
  if (r.D.Prj.empty())
    r.Why = "GDAL reads the CoordSys's datum without its shift to WGS 84 (" + Distance(misread) +
            " off), and no .prj places them within " + FloatToStrDot(cPrjAgreeMetres) +
            " m of where the datum places them";
  return r;
}

// The .prj and code of a CoordSys clause, as Derived, checked over the data's
// extent (Extent, else the clause's Bounds) where the clause states its
// datum's shift, or names a datum GDAL may read without it. Looked up once
// per clause and extent.
TCoordSysForms CoordSysForms(const std::string& CoordSys, const TFloatRect* Extent) {
  const TDerived& d = Derived(TSource::CoordSys, CoordSys);
  if (!d.Known && !d.StatesShift) return {d, {}, {}};
  static std::mutex m;
  static std::map<std::string, TCoordSysForms> known;
  TFloatRect extent{};
  const bool hasExtent = DataExtent(Extent, CoordSys, extent);
  std::lock_guard<std::mutex> lock(m);
  const std::string key = ExtentKey(hasExtent ? &extent : nullptr, CoordSys);
  auto it = known.find(key);
  if (it == known.end())
    it = known
             .emplace(key, d.StatesShift ? CheckedShiftForms(CoordSys, d, hasExtent ? &extent : nullptr)
                                         : CheckedNamedForms(CoordSys, d, hasExtent ? &extent : nullptr))
             .first;
  return it->second;
}

// The writer's system for a message: "EPSG:n", or the name a .prj gives
// itself (its first quoted text) with the code GDAL is sure of.
std::string SystemName(const TGISWriter& W) {
  if (W.epsg > 0) return "EPSG:" + IntToStr(W.epsg);
  const size_t open = W.PRJ.find('"'), close = open == std::string::npos ? open : W.PRJ.find('"', open + 1);
  if (close == std::string::npos) return "\"" + W.PRJ + "\"";
  const int32_t code = Derived(TSource::Prj, W.PRJ).Epsg;
  return W.PRJ.substr(open, close + 1 - open) + (code > 0 ? " (EPSG:" + IntToStr(code) + ")" : std::string());
}

std::mutex gNoticeLock;
TGISWriterNoticeEvent gNotice;

std::set<std::string> gNoticesTold;  // by the default handler

// Given for every layer it concerns: a front end shows it with the layer. The
// default handler writes each text once per process, as a program that
// writes many layers of one network wants on its standard error.
void Notice(const std::string& Text) {
  TGISWriterNoticeEvent handler;
  bool told = false;
  {
    std::lock_guard<std::mutex> lock(gNoticeLock);
    handler = gNotice;
    if (!handler) told = !gNoticesTold.insert(Text).second;
  }
  if (handler)
    handler(Text);
  else if (!told)
    std::fputs(("kovra: warning: " + Text + "\n").c_str(), stderr);
}

// The writer's coordinate system, read from the source SRSName names.
TSRS WriterSRS(const TGISWriter& W) {
  if (W.epsg > 0) return SRSFromEpsg(W.epsg);
  if (!W.PRJ.empty()) return SRSFromWkt(W.PRJ);
  if (!W.CoordSys.empty()) {
    const TDerived& d = Derived(TSource::CoordSys, W.CoordSys);
    // A clause that states its datum's shift places the data itself; an
    // EPSG system is at best near it.
    if (d.Epsg > 0 && !d.StatesShift) return SRSFromEpsg(d.Epsg);
    if (d.Known) return SRSFromCoordSys(W.CoordSys);
  }
  return nullptr;
}

// The unit a clause names (its first quoted text, lower case), for the
// NonEarth clause that stands in for it; "degree" for longitude and latitude.
std::string ClauseUnit(const std::string& Clause) {
  const size_t open = Clause.find('"'), close = open == std::string::npos ? open : Clause.find('"', open + 1);
  if (close == std::string::npos) return "degree";
  std::string unit = Clause.substr(open + 1, close - open - 1);
  for (char& c : unit) c = char(std::tolower(static_cast<unsigned char>(c)));
  return unit;
}

// A TAB of a network whose layers carry an earth clause: the clause GDAL
// reads from the TAB's .map as the network's system places the data
// (TabForm; Source and Text name that system), else NonEarth, and the notice
// says so.
void KeepTabPlaced(TGISWriter& W, TSource Source, const std::string& Text, const TFloatRect& Bounds) {
  const size_t b = BoundsAt(W.CoordSys);
  const std::string clause(TrimView(std::string_view(W.CoordSys).substr(0, b)));
  const std::string bounds = b == std::string::npos ? std::string() : W.CoordSys.substr(b);
  TFloatRect extent{};
  const bool known = DataExtent(&Bounds, W.CoordSys, extent);
  const TMapInfoForm f =
      TabForm(clause, Source, Source == TSource::CoordSys ? clause : Text, known ? &extent : nullptr);
  if (!f.CoordSys.empty()) {
    if (f.CoordSys != clause) W.CoordSys = bounds.empty() ? f.CoordSys : f.CoordSys + " " + bounds;
    return;
  }
  const std::string name = Source == TSource::CoordSys ? "\"" + clause + "\"" : SystemName(W);
  std::string outer = bounds;
  if (outer.empty() && known) outer = OuterBoundsToStr(extent.xmin, extent.ymin, extent.xmax, extent.ymax);
  W.CoordSys = "CoordSys NonEarth Units \"" + ClauseUnit(clause) + "\"" + (outer.empty() ? "" : " " + outer);
  Notice("TAB layers of a network in " + name +
         " are written with a NonEarth CoordSys, which places them nowhere on the earth: " + f.Why + "; " +
         (Source == TSource::CoordSys ? "MIF layers keep" : "a MIF or a shapefile keeps") + " the system");
}

// CoordSys with Bounds that hold every vertex of a network whose rectangle
// is R (the settings' rectangle, which holds every vertex with a margin):
// a table refuses a vertex outside its Bounds. A settings file written
// before bounds were rounded outward may keep the import's stand-in with
// Bounds a little inside the outermost vertex; those grow to R. A flat
// extent gets room, as a table refuses Bounds without area. A clause
// without Bounds, or whose Bounds hold R, stays as it is.
std::string WithOuterBounds(const std::string& CoordSys, const TFloatRect& R) {
  const size_t b = BoundsAt(CoordSys);
  if (b == std::string::npos) return CoordSys;
  TFloatRect o{};
  try {
    TGISWriterMITAB::ParseMIFBounds(CoordSys.substr(b), o.xmin, o.ymin, o.xmax, o.ymax);
  } catch (const Exception&) {
    return CoordSys;  // the writer that needs them says what is wrong
  }
  const TFloatRect given = o;
  if (std::isfinite(R.xmin) && std::isfinite(R.ymin) && std::isfinite(R.xmax) && std::isfinite(R.ymax) &&
      R.xmin <= R.xmax && R.ymin <= R.ymax && (R.xmin < R.xmax || R.ymin < R.ymax)) {
    o = {std::min(o.xmin, R.xmin), std::min(o.ymin, R.ymin), std::max(o.xmax, R.xmax), std::max(o.ymax, R.ymax)};
  }
  if (!(o.xmin < o.xmax)) {
    const double d = o.ymin < o.ymax ? (o.ymax - o.ymin) / 2 : 1;
    o.xmin -= d;
    o.xmax += d;
  }
  if (!(o.ymin < o.ymax)) {
    const double d = (o.xmax - o.xmin) / 2;
    o.ymin -= d;
    o.ymax += d;
  }
  if (o.xmin == given.xmin && o.ymin == given.ymin && o.xmax == given.xmax && o.ymax == given.ymax) return CoordSys;
  std::string head = CoordSys.substr(0, b);
  while (!head.empty() && head.back() == ' ') head.pop_back();
  return head + " " + OuterBoundsToStr(o.xmin, o.ymin, o.xmax, o.ymax);
}

}  // namespace

TGISWriterNoticeEvent SetGISWriterNotice(TGISWriterNoticeEvent Handler) {
  std::lock_guard<std::mutex> lock(gNoticeLock);
  std::swap(gNotice, Handler);
  return Handler;
}

bool IsNonEarthCoordSys(const std::string& CoordSys) {
  const std::vector<std::string> t = ClauseTokens(CoordSys);
  return !t.empty() && t.front() == "NONEARTH";
}

std::string SRSName(const TGISWriter& W) {
  if (W.epsg > 0) return "EPSG:" + IntToStr(W.epsg);
  if (!W.PRJ.empty()) return "\"" + W.PRJ + "\"";
  if (!W.CoordSys.empty()) return "\"" + W.CoordSys + "\"";
  return {};
}

int32_t KnownEpsg(const TGISWriter& Writer) {
  if (Writer.epsg > 0) return Writer.epsg;
  if (!Writer.PRJ.empty()) return Derived(TSource::Prj, Writer.PRJ).Epsg;
  if (!Writer.CoordSys.empty() && !IsNonEarthCoordSys(Writer.CoordSys))
    return CoordSysForms(Writer.CoordSys, nullptr).D.Epsg;
  return 0;
}

bool OnTheEarth(const TGISWriter& Writer) {
  return Writer.epsg > 0 || !Writer.PRJ.empty() || (!Writer.CoordSys.empty() && !IsNonEarthCoordSys(Writer.CoordSys));
}

void TGISWriter::DeriveCoordinateSystem(TGISFormat Format, const TFloatRect& Bounds) {
  const bool mapinfo = InSet(GISFormatBit(gfMIF) | GISFormatBit(gfMIF8) | GISFormatBit(gfMITAB) |
                                 GISFormatBit(gfMFAL) | GISFormatBit(gfEFAL) | GISFormatBit(gfEFALx),
                             Format);
  // A TAB written through the TAB library: GDAL reads its .map, not the
  // clause's text.
  const bool tab = Format == gfMITAB && MITAB_supported();
  const bool shp = Format == gfSHP;
  const bool earthClause = !CoordSys.empty() && !IsNonEarthCoordSys(CoordSys);
  if (epsg > 0 || !PRJ.empty()) {
    const TSource source = epsg > 0 ? TSource::Epsg : TSource::Prj;
    const std::string text = epsg > 0 ? IntToStr(epsg) : PRJ;
    // A shapefile's network: its CoordSys is empty, or the import's non-earth
    // stand-in, which loses where on the earth the coordinates lie.
    if (mapinfo && !earthClause) {
      // The stand-in's Bounds keep the TAB's precision over the network.
      const size_t b = BoundsAt(CoordSys);
      const std::string standInBounds = b == std::string::npos ? std::string() : CoordSys.substr(b);
      // Where the data lie: the network's rectangle, else the stand-in's.
      TFloatRect extent{};
      const bool known = DataExtent(&Bounds, CoordSys, extent);
      const TMapInfoForm form = MapInfoForm(source, text, known ? &extent : nullptr, tab);
      if (!form.CoordSys.empty()) {
        std::string bounds = standInBounds;
        if (bounds.empty() && Bounds.xmin < Bounds.xmax && Bounds.ymin < Bounds.ymax)
          bounds = OuterBoundsToStr(Bounds.xmin, Bounds.ymin, Bounds.xmax, Bounds.ymax);
        CoordSys = bounds.empty() ? form.CoordSys : form.CoordSys + " " + bounds;
      } else if (tab && !MapInfoForm(source, text, known ? &extent : nullptr, false).CoordSys.empty()) {
        Notice("TAB layers of a network in " + SystemName(*this) +
               " are written with a NonEarth CoordSys, which places them nowhere on the earth: " + form.Why +
               "; a MIF or a shapefile keeps the system");
      } else {
        Notice("MIF and TAB layers of a network in " + SystemName(*this) +
               " are written with a NonEarth CoordSys, which places them nowhere on the earth: " + form.Why +
               "; a shapefile's .prj keeps the system");
      }
    } else if (tab && earthClause) {
      KeepTabPlaced(*this, source, text, Bounds);
    }
    if (shp && PRJ.empty()) PRJ = Derived(TSource::Epsg, IntToStr(epsg)).Prj;
  } else if (earthClause) {
    // A MapInfo table's network: the shapefile's .prj, the code of GeoJSON
    // and GML, and the system KML and GPX are converted from come from its
    // CoordSys. Other formats would load GDAL for nothing.
    if (tab) {
      KeepTabPlaced(*this, TSource::CoordSys, CoordSys, Bounds);
    } else if (shp || Format == gfGeoJSON || Format == gfGML2 ||
               // A clause that states its shift places KML and GPX itself.
               ((Format == gfKML2 || Format == gfGPX) && !Derived(TSource::CoordSys, CoordSys).StatesShift)) {
      const TCoordSysForms f = CoordSysForms(CoordSys, &Bounds);
      if (shp) {
        PRJ = f.D.Prj;
        if (PRJ.empty() && !f.Why.empty())
          Notice("Shapefile layers of a network in \"" +
                 std::string(TrimView(CoordSys.substr(0, BoundsAt(CoordSys)))) +
                 "\" are written without a .prj, so they lie nowhere on the earth: " + f.Why +
                 "; MIF and TAB layers keep the system");
      } else if (Format == gfGeoJSON || Format == gfGML2) {
        epsg = f.D.Epsg;
      } else if (!f.LonLat.empty()) {
        // GDAL's own reading of the clause misplaces the data.
        if (f.D.Epsg > 0) epsg = f.D.Epsg;
        else PRJ = f.LonLat;
      }
    }
  }
  if (mapinfo) CoordSys = WithOuterBounds(CoordSys, Bounds);
}

struct TLonLatTransform::TImpl {
  OGRCoordinateTransformationH CT = nullptr;
  // A part's coordinates as GDAL takes them, and each point's success; reused.
  std::vector<double> X, Y;
  std::vector<int> Ok;
  ~TImpl() {
    if (CT) Gdal().DestroyCT(CT);
  }
};

TLonLatTransform::TLonLatTransform(const TGISWriter& Writer, const std::string& File) : fFile(File) {
  if (Writer.epsg == cEpsgWGS84) return;
  const std::string name = SRSName(Writer);
  const std::string head = "Cannot write " + File + ": its coordinates are longitude and latitude, and the ";
  if (name.empty())
    throw Exception(head + "network's coordinate system is unknown (no EPSG code, projection text or CoordSys)");
  if (!Gdal().Error.empty())
    throw Exception(head + "coordinate system " + name + " cannot be converted to them: " + Gdal().Error);
  TQuietGDAL quiet;
  TSRS src = WriterSRS(Writer);
  TSRS wgs84 = NewSRS();
  if (!src || !wgs84 || Gdal().ImportFromEPSG(wgs84.get(), cEpsgWGS84) != OGRERR_NONE)
    throw Exception(head + "coordinate system " + name + " is not one GDAL knows");
  const char* same[] = {"CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS", nullptr};
  if (Gdal().IsSameEx(src.get(), wgs84.get(), same)) return;
  auto impl = std::make_unique<TImpl>();
  impl->CT = Gdal().NewCT(src.get(), wgs84.get());
  if (!impl->CT) {
    std::string why = Gdal().GetLastErrorMsg();
    throw Exception(head + "coordinate system " + name + " cannot be converted to them" +
                    (why.empty() ? std::string() : " (" + why + ")"));
  }
  fImpl = std::move(impl);
}

TLonLatTransform::~TLonLatTransform() = default;

void TLonLatTransform::Convert(int32_t Count, const TFloatPoint* Src, TFloatPoint* Dst) const {
  // One call for the whole part: GDAL's set-up per call outweighs a point's
  // conversion.
  TImpl& t = *fImpl;
  const size_t n = size_t(Count);
  t.X.resize(n);
  t.Y.resize(n);
  t.Ok.resize(n);
  for (size_t i = 0; i < n; ++i) {
    t.X[i] = Src[i].x;
    t.Y[i] = Src[i].y;
  }
  TQuietGDAL quiet;
  Gdal().Transform(t.CT, Count, t.X.data(), t.Y.data(), nullptr, t.Ok.data());
  for (size_t i = 0; i < n; ++i) {
    if (!t.Ok[i] || !std::isfinite(t.X[i]) || !std::isfinite(t.Y[i]))
      throw Exception("Cannot write " + fFile + ": the point " + FloatToStrDot(Src[i].x) + ", " +
                      FloatToStrDot(Src[i].y) + " has no longitude and latitude in the network's coordinate system");
    Dst[i] = {t.X[i], t.Y[i]};
  }
}

void TLonLatTransform::Apply(double& X, double& Y) const {
  if (!fImpl) return;
  TFloatPoint p{X, Y};
  Convert(1, &p, &p);
  X = p.x;
  Y = p.y;
}

const TFloatPointArrayEx& TLonLatTransform::Apply(const TFloatPointArrayEx& Src, TFloatPointArrayEx& Scratch) const {
  if (!fImpl) return Src;
  if (Scratch.Pnt.size() < size_t(Src.Count)) Scratch.Pnt.resize(size_t(Src.Count));
  Scratch.Count = Src.Count;
  Convert(Src.Count, Src.Pnt.data(), Scratch.Pnt.data());
  return Scratch;
}


// ---------------------------------------------------------------------------
// The import's questions about its input's systems.

bool SameCoordSysClause(const std::string& A, const std::string& B) { return SameClause(A, B); }

bool SamePrjSystem(const std::string& A, const std::string& B) {
  auto words = [](const std::string& S) {
    std::string t;
    for (const char c : S)
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') t += c;
    return t;
  };
  if (words(A) == words(B)) return true;
  if (!Gdal().Error.empty()) return false;
  TQuietGDAL quiet;
  TSRS a = SRSFromWkt(A), b = SRSFromWkt(B);
  if (!a || !b) return false;
  const char* same[] = {"CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS", nullptr};
  return Gdal().IsSameEx(a.get(), b.get(), same) != 0;
}

TProjectionStretch ProjectionStretch(int32_t Epsg, const std::string& Prj, const std::string& CoordSys,
                                     double MetresPerUnit, const TFloatRect& Extent) {
  TProjectionStretch r;
  if (!Gdal().Error.empty() || !(MetresPerUnit > 0) || !(Extent.xmin <= Extent.xmax && Extent.ymin <= Extent.ymax))
    return r;
  TQuietGDAL quiet;
  TSRS s;
  if (Epsg > 0) {
    s = SRSFromEpsg(Epsg);
  } else if (!Prj.empty()) {
    s = SRSFromWkt(Prj);
  } else if (!CoordSys.empty() && !IsNonEarthCoordSys(CoordSys)) {
    const TDerived& d = Derived(TSource::CoordSys, CoordSys);
    // GDAL reads a clause's false origin in metres whatever its unit (a
    // State Plane clause in feet 4,600 km off): a clause in another unit
    // counts only as the EPSG system whose own clause it is.
    if (d.Epsg > 0)
      s = SRSFromEpsg(d.Epsg);
    else if (d.Known && std::fabs(MetresPerUnit - 1) < 1e-12)
      s = SRSFromCoordSys(CoordSys);
  }
  if (!s) return r;
  // The system's own longitude and latitude: no datum shift between them.
  TSRS g(Gdal().CloneGeogCS(s.get()));
  if (!g) return r;
  Gdal().SetAxisMappingStrategy(g.get(), OAMS_TRADITIONAL_GIS_ORDER);
  OGRErr err = OGRERR_NONE;
  const double a = Gdal().GetSemiMajor(g.get(), &err);
  if (err != OGRERR_NONE || !(a > 0)) return r;
  const double invF = Gdal().GetInvFlattening(g.get(), &err);
  if (err != OGRERR_NONE) return r;
  const double f = invF > 0 ? 1 / invF : 0, e2 = f * (2 - f);
  // Each place with four short steps from it (10 m): east, north and the two
  // diagonals, so that a projection that is not conformal shows its
  // extremes too.
  const double step = 10 / MetresPerUnit, d = step / std::sqrt(2.0);
  const double dirs[4][2] = {{step, 0}, {0, step}, {d, d}, {d, -d}};
  TPoints places = GridOver(Extent), p;
  for (size_t i = 0; i < places.Count(); ++i) {
    p.Add(places.X[i], places.Y[i]);
    for (const auto& dir : dirs) p.Add(places.X[i] + dir[0], places.Y[i] + dir[1]);
  }
  TCT ct(Gdal().NewCT(s.get(), g.get()));
  if (!ct) return r;
  std::vector<int> ok(p.Count());
  Gdal().Transform(ct.get(), int(p.Count()), p.X.data(), p.Y.data(), p.Z.data(), ok.data());
  bool any = false;
  for (size_t i = 0; i < p.Count(); i += 5) {
    if (!ok[i] || !std::isfinite(p.X[i]) || !std::isfinite(p.Y[i])) continue;
    const double phi = p.Y[i] * M_PI / 180, w = 1 - e2 * std::sin(phi) * std::sin(phi);
    // Radii of curvature along the meridian and the parallel.
    const double m = a * (1 - e2) / (w * std::sqrt(w)), n = a / std::sqrt(w);
    for (size_t k = 1; k <= 4; ++k) {
      const size_t j = i + k;
      if (!ok[j] || !std::isfinite(p.X[j]) || !std::isfinite(p.Y[j])) continue;
      double dLon = p.X[j] - p.X[i];
      if (dLon > 180) dLon -= 360;
      if (dLon < -180) dLon += 360;
      const double dn = m * (p.Y[j] - p.Y[i]) * M_PI / 180, de = n * std::cos(phi) * dLon * M_PI / 180;
      const double ground = std::hypot(dn, de);
      if (!(ground > 0)) continue;
      const double planar = std::hypot(dirs[k - 1][0], dirs[k - 1][1]) * MetresPerUnit;
      const double stretch = planar / ground;
      r.Least = any ? std::min(r.Least, stretch) : stretch;
      r.Most = any ? std::max(r.Most, stretch) : stretch;
      any = true;
    }
  }
  r.Known = any;
  return r;
}

}  // namespace kovra
