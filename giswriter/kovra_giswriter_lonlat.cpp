// Longitude and latitude for KML and GPX, converted through GDAL from the
// writer's coordinate system.

#include <cmath>

#include "giswriter/kovra_giswriter_srs.h"

namespace kovra {

// Owns the GDAL transformation handle, which the destructor releases; X, Y and Ok are buffers
// reused by every Convert call, so conversions on one object must not overlap across threads even
// though Convert is const.
struct TLonLatTransform::TImpl {
  OGRCoordinateTransformationH CT = nullptr;
  // A part's coordinates as GDAL takes them, and each point's success; reused.
  std::vector<double> X, Y;
  std::vector<int> Ok;
  ~TImpl() {
    if (CT) srs::Gdal().DestroyCT(CT);
  }
};

TLonLatTransform::TLonLatTransform(const TGISWriter& Writer, const std::string& File) : fFile(File) {
  using namespace srs;
  // A writer already in WGS 84 leaves fImpl null, and both Apply overloads then return the points
  // unchanged.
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
  // A system that matches WGS 84 apart from axis order also leaves fImpl null, so no conversion is
  // made.
  if (Gdal().IsSameEx(src.get(), wgs84.get(), same)) return;
  auto impl = std::make_unique<TImpl>();
  impl->CT = Gdal().NewCT(src.get(), wgs84.get());
  if (!impl->CT) {
    std::string why = Gdal().GetLastErrorMsg();
    throw Exception(head + "coordinate system " + name + " cannot be converted to them" +
                    (why.empty() ? std::string() : " (" + why + ")"));
  }
  // fImpl is set only once a transformation exists, so every throw above leaves the object without
  // one.
  fImpl = std::move(impl);
}

TLonLatTransform::~TLonLatTransform() = default;

void TLonLatTransform::Convert(int32_t Count, const TFloatPoint* Src, TFloatPoint* Dst) const {
  using namespace srs;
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
    // A failed or non-finite result aborts the whole part. Src and Dst may be the same array, as
    // the single-point Apply passes, but the message still shows the original point, because only
    // entries before index i have been overwritten.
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
  // Scratch only grows, and its Count limits readers to the converted prefix.
  if (Scratch.Pnt.size() < size_t(Src.Count)) Scratch.Pnt.resize(size_t(Src.Count));
  Scratch.Count = Src.Count;
  Convert(Src.Count, Src.Pnt.data(), Scratch.Pnt.data());
  return Scratch;
}

}  // namespace kovra
