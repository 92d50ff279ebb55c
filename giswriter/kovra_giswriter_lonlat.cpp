// The writers' coordinate system through GDAL's spatial references: the EPSG
// code a .prj text stands for, and longitude and latitude for KML and GPX.
#include <cpl_error.h>
#include <cpl_conv.h>
#include <ogr_srs_api.h>

#include <cmath>
#include <map>
#include <mutex>

#include "foundation/kovra_functions.h"
#include "giswriter/kovra_giswriter_shared.h"

namespace kovra {

namespace {

// GDAL reports through its error handler, which prints by default; the
// writers report through their own exceptions. The handler stack is per
// thread.
class TQuietGDAL {
public:
  TQuietGDAL() {
    CPLPushErrorHandler(CPLQuietErrorHandler);
    CPLErrorReset();
  }
  ~TQuietGDAL() { CPLPopErrorHandler(); }
  TQuietGDAL(const TQuietGDAL&) = delete;
  TQuietGDAL& operator=(const TQuietGDAL&) = delete;
};

struct TSRSDeleter {
  void operator()(OGRSpatialReferenceH h) const { OSRDestroySpatialReference(h); }
};
using TSRS = std::unique_ptr<std::remove_pointer_t<OGRSpatialReferenceH>, TSRSDeleter>;

TSRS NewSRS() {
  TSRS s(OSRNewSpatialReference(nullptr));
  // x is the longitude (or easting) whatever the authority's axis order.
  if (s) OSRSetAxisMappingStrategy(s.get(), OAMS_TRADITIONAL_GIS_ORDER);
  return s;
}

TSRS SRSFromWkt(const std::string& Wkt) {
  TSRS s = NewSRS();
  // A .prj is ESRI's dialect of WKT; GDAL recognises it and reads it as such.
  char* p = const_cast<char*>(Wkt.c_str());
  if (!s || OSRImportFromWkt(s.get(), &p) != OGRERR_NONE) return nullptr;
  return s;
}

// The writer's coordinate system and the text that names it in messages.
TSRS WriterSRS(const TGISWriter& W, std::string& Name) {
  TSRS s;
  if (W.epsg > 0) {
    Name = "EPSG:" + IntToStr(W.epsg);
    s = NewSRS();
    if (s && OSRImportFromEPSG(s.get(), W.epsg) != OGRERR_NONE) s.reset();
  } else if (!W.PRJ.empty()) {
    Name = "\"" + W.PRJ + "\"";
    s = SRSFromWkt(W.PRJ);
  } else if (!W.CoordSys.empty()) {
    Name = "\"" + W.CoordSys + "\"";
    s = NewSRS();
    if (s && OSRImportFromMICoordSys(s.get(), W.CoordSys.c_str()) != OGRERR_NONE) s.reset();
  }
  return s;
}

int32_t IdentifyEpsg(const std::string& Wkt) {
  TQuietGDAL quiet;
  TSRS s = SRSFromWkt(Wkt);
  if (!s) return 0;
  int n = 0;
  int* confidence = nullptr;
  OGRSpatialReferenceH* matches = OSRFindMatches(s.get(), nullptr, &n, &confidence);
  int32_t code = 0;
  // Only a match GDAL is sure of: a near match would label the output with
  // another system than the network's.
  if (matches && n >= 1 && confidence[0] == 100) {
    const char* auth = OSRGetAuthorityName(matches[0], nullptr);
    const char* value = OSRGetAuthorityCode(matches[0], nullptr);
    int64_t v = 0;
    if (auth && value && std::string_view(auth) == "EPSG" && TryDecimalInt(value, 1, INT32_MAX, v))
      code = int32_t(v);
  }
  if (matches) OSRFreeSRSArray(matches);
  CPLFree(confidence);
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
  ~TImpl() {
    if (CT) OCTDestroyCoordinateTransformation(CT);
  }
};

TLonLatTransform::TLonLatTransform(const TGISWriter& Writer, const std::string& File) : fFile(File) {
  if (Writer.epsg == cEpsgWGS84) return;
  TQuietGDAL quiet;
  std::string name;
  TSRS src = WriterSRS(Writer, name);
  const std::string head = "Cannot write " + File + ": its coordinates are longitude and latitude, and the ";
  if (name.empty()) throw Exception(head + "network's coordinate system is unknown (no EPSG code, projection text or CoordSys)");
  TSRS wgs84 = NewSRS();
  if (!src || !wgs84 || OSRImportFromEPSG(wgs84.get(), cEpsgWGS84) != OGRERR_NONE)
    throw Exception(head + "coordinate system " + name + " is not one GDAL knows");
  const char* same[] = {"CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS", nullptr};
  if (OSRIsSameEx(src.get(), wgs84.get(), same)) return;
  auto impl = std::make_unique<TImpl>();
  impl->CT = OCTNewCoordinateTransformation(src.get(), wgs84.get());
  if (!impl->CT) {
    std::string why = CPLGetLastErrorMsg();
    throw Exception(head + "coordinate system " + name + " cannot be converted to them" +
                    (why.empty() ? std::string() : " (" + why + ")"));
  }
  fImpl = std::move(impl);
}

TLonLatTransform::~TLonLatTransform() = default;

void TLonLatTransform::Convert(double& X, double& Y) const {
  const double x = X, y = Y;
  if (!OCTTransform(fImpl->CT, 1, &X, &Y, nullptr) || !std::isfinite(X) || !std::isfinite(Y))
    throw Exception("Cannot write " + fFile + ": the point " + FloatToStrDot(x) + ", " + FloatToStrDot(y) +
                    " has no longitude and latitude in the network's coordinate system");
}

void TLonLatTransform::Apply(double& X, double& Y) const {
  if (!fImpl) return;
  TQuietGDAL quiet;
  Convert(X, Y);
}

const TFloatPointArrayEx& TLonLatTransform::Apply(const TFloatPointArrayEx& Src, TFloatPointArrayEx& Scratch) const {
  if (!fImpl) return Src;
  if (Scratch.Pnt.size() < size_t(Src.Count)) Scratch.Pnt.resize(size_t(Src.Count));
  Scratch.Count = Src.Count;
  TQuietGDAL quiet;
  for (int32_t i = 0; i < Src.Count; ++i) {
    Scratch.Pnt[size_t(i)] = Src.Pnt[size_t(i)];
    Convert(Scratch.Pnt[size_t(i)].x, Scratch.Pnt[size_t(i)].y);
  }
  return Scratch;
}

}  // namespace kovra
