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
#include <ogr_srs_api.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "foundation/kovra_functions.h"
#include "giswriter/kovra_giswriter_shared.h"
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
  decltype(&OCTNewCoordinateTransformation) NewCT = nullptr;
  decltype(&OCTDestroyCoordinateTransformation) DestroyCT = nullptr;
  decltype(&OCTTransformEx) Transform = nullptr;
  decltype(&VSIFree) Free = nullptr;
  decltype(&CPLPushErrorHandler) PushErrorHandler = nullptr;
  decltype(&CPLPopErrorHandler) PopErrorHandler = nullptr;
  decltype(&CPLQuietErrorHandler) QuietErrorHandler = nullptr;
  decltype(&CPLErrorReset) ErrorReset = nullptr;
  decltype(&CPLGetLastErrorMsg) GetLastErrorMsg = nullptr;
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
  bind(g.NewCT, "OCTNewCoordinateTransformation");
  bind(g.DestroyCT, "OCTDestroyCoordinateTransformation");
  bind(g.Transform, "OCTTransformEx");
  bind(g.Free, "VSIFree");
  bind(g.PushErrorHandler, "CPLPushErrorHandler");
  bind(g.PopErrorHandler, "CPLPopErrorHandler");
  bind(g.QuietErrorHandler, "CPLQuietErrorHandler");
  bind(g.ErrorReset, "CPLErrorReset");
  bind(g.GetLastErrorMsg, "CPLGetLastErrorMsg");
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

// The EPSG code of the system S. From a .prj (Clause empty) only a match
// GDAL is sure of: a near match would label the output with another system
// than the network's. A CoordSys clause carries no names, so GDAL is never
// sure of it, and it reads a datum or projection it does not know as WGS 84
// without a word: a code counts only when its own CoordSys clause is the
// one given.
int32_t IdentifyEpsg(OGRSpatialReferenceH S, const std::string& Clause) {
  int n = 0;
  int* confidence = nullptr;
  OGRSpatialReferenceH* matches = Gdal().FindMatches(S, nullptr, &n, &confidence);
  int32_t code = 0;
  for (int i = 0; matches && i < n && code == 0; ++i) {
    const int32_t c = EpsgCode(matches[i]);
    if (c == 0) continue;
    if (Clause.empty()) {
      // Matches come best first: only the best, and only when GDAL is sure.
      if (confidence[i] == 100) code = c;
      break;
    }
    TSRS e = SRSFromEpsg(c);
    if (e && SameClause(CoordSysOf(e.get()), Clause)) code = c;
  }
  if (matches) Gdal().FreeSRSArray(matches);
  Gdal().Free(confidence);
  return code;
}

// What GDAL derives, looked up once per text: a lookup in its database takes
// milliseconds, and a program writes many layers of one network.
struct TDerived {
  bool Known = false;  // GDAL reads the text as the system it names
  int32_t Epsg = 0;
  std::string CoordSys, Prj;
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
  d.CoordSys = CoordSysOf(s.get());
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

// The writer's coordinate system, read from the source SRSName names.
TSRS WriterSRS(const TGISWriter& W) {
  if (W.epsg > 0) return SRSFromEpsg(W.epsg);
  if (!W.PRJ.empty()) return SRSFromWkt(W.PRJ);
  if (!W.CoordSys.empty()) {
    const TDerived& d = Derived(TSource::CoordSys, W.CoordSys);
    if (d.Epsg > 0) return SRSFromEpsg(d.Epsg);
    if (d.Known) return SRSFromCoordSys(W.CoordSys);
  }
  return nullptr;
}

}  // namespace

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
    return Derived(TSource::CoordSys, Writer.CoordSys).Epsg;
  return 0;
}

bool OnTheEarth(const TGISWriter& Writer) {
  return Writer.epsg > 0 || !Writer.PRJ.empty() || (!Writer.CoordSys.empty() && !IsNonEarthCoordSys(Writer.CoordSys));
}

void TGISWriter::DeriveCoordinateSystem(TGISFormat Format, const TFloatRect& Bounds) {
  const bool mapinfo = InSet(GISFormatBit(gfMIF) | GISFormatBit(gfMIF8) | GISFormatBit(gfMITAB) |
                                 GISFormatBit(gfMFAL) | GISFormatBit(gfEFAL) | GISFormatBit(gfEFALx),
                             Format);
  const bool shp = Format == gfSHP;
  if (epsg > 0 || !PRJ.empty()) {
    // A shapefile's network: its CoordSys is empty, or the import's non-earth
    // stand-in, which loses where on the earth the coordinates lie.
    if (mapinfo && (CoordSys.empty() || IsNonEarthCoordSys(CoordSys))) {
      const std::string& clause =
          epsg > 0 ? Derived(TSource::Epsg, IntToStr(epsg)).CoordSys : Derived(TSource::Prj, PRJ).CoordSys;
      if (!clause.empty()) {
        // The stand-in's Bounds keep the TAB's precision over the network.
        const size_t b = UpperAscii(CoordSys).find("BOUNDS");
        std::string bounds;
        if (b != std::string::npos)
          bounds = CoordSys.substr(b);
        else if (Bounds.xmin < Bounds.xmax && Bounds.ymin < Bounds.ymax)
          bounds = BoundsToStr(Bounds.xmin, Bounds.ymin, Bounds.xmax, Bounds.ymax);
        CoordSys = bounds.empty() ? clause : clause + " " + bounds;
      }
    }
    if (shp && PRJ.empty()) PRJ = Derived(TSource::Epsg, IntToStr(epsg)).Prj;
  } else if ((shp || Format == gfGeoJSON || Format == gfGML2) && !CoordSys.empty() && !IsNonEarthCoordSys(CoordSys)) {
    // A MapInfo table's network: the shapefile's .prj and the code of GeoJSON
    // and GML come from its CoordSys. Other formats would load GDAL for
    // nothing.
    const TDerived& d = Derived(TSource::CoordSys, CoordSys);
    if (shp) PRJ = d.Prj;
    else epsg = d.Epsg;
  }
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

}  // namespace kovra
