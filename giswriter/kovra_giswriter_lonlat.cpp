// The writers' coordinate system through GDAL's spatial references: the EPSG
// code a .prj text stands for, and longitude and latitude for KML and GPX.
//
// GDAL is opened at the first need, not linked: with its hundred libraries it
// would triple the start-up of every program of the library, though most
// layers never ask it anything. Its C interface is bound by name; its headers
// give the types only.
#include <cpl_conv.h>
#include <cpl_error.h>
#include <dlfcn.h>
#include <ogr_srs_api.h>

#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "foundation/kovra_functions.h"
#include "giswriter/kovra_giswriter_shared.h"
#include "platform/kovra_library.h"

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

// The text that names the writer's coordinate system in messages; empty
// when it has none.
std::string SRSName(const TGISWriter& W) {
  if (W.epsg > 0) return "EPSG:" + IntToStr(W.epsg);
  if (!W.PRJ.empty()) return "\"" + W.PRJ + "\"";
  if (!W.CoordSys.empty()) return "\"" + W.CoordSys + "\"";
  return {};
}

// The writer's coordinate system, read from the source SRSName names.
TSRS WriterSRS(const TGISWriter& W) {
  TSRS s;
  if (W.epsg > 0) {
    s = NewSRS();
    if (s && Gdal().ImportFromEPSG(s.get(), W.epsg) != OGRERR_NONE) s.reset();
  } else if (!W.PRJ.empty()) {
    s = SRSFromWkt(W.PRJ);
  } else if (!W.CoordSys.empty()) {
    s = NewSRS();
    if (s && Gdal().ImportFromMICoordSys(s.get(), W.CoordSys.c_str()) != OGRERR_NONE) s.reset();
  }
  return s;
}

int32_t IdentifyEpsg(const std::string& Wkt) {
  // Without GDAL no code is known: the outputs then declare none.
  if (!Gdal().Error.empty()) return 0;
  TQuietGDAL quiet;
  TSRS s = SRSFromWkt(Wkt);
  if (!s) return 0;
  int n = 0;
  int* confidence = nullptr;
  OGRSpatialReferenceH* matches = Gdal().FindMatches(s.get(), nullptr, &n, &confidence);
  int32_t code = 0;
  // Only a match GDAL is sure of: a near match would label the output with
  // another system than the network's.
  if (matches && n >= 1 && confidence[0] == 100) {
    const char* auth = Gdal().GetAuthorityName(matches[0], nullptr);
    const char* value = Gdal().GetAuthorityCode(matches[0], nullptr);
    int64_t v = 0;
    if (auth && value && std::string_view(auth) == "EPSG" && TryDecimalInt(value, 1, INT32_MAX, v))
      code = int32_t(v);
  }
  if (matches) Gdal().FreeSRSArray(matches);
  Gdal().Free(confidence);
  return code;
}

}  // namespace

int32_t KnownEpsg(const TGISWriter& Writer) {
  if (Writer.epsg > 0) return Writer.epsg;
  if (Writer.PRJ.empty()) return 0;
  // Looking a text up in GDAL's database takes milliseconds; a program writes
  // many layers of one network.
  static std::mutex m;
  static std::map<std::string, int32_t> known;
  std::lock_guard<std::mutex> lock(m);
  auto it = known.find(Writer.PRJ);
  if (it == known.end()) it = known.emplace(Writer.PRJ, IdentifyEpsg(Writer.PRJ)).first;
  return it->second;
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
