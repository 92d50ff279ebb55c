// Where a system places points on the earth: points carried between
// systems, a grid over an extent or an area of use, distances apart, and
// the three shifts that carry a datum where GDAL puts it.

#include <algorithm>
#include <cmath>

#include "foundation/kovra_geometry.h"
#include "giswriter/kovra_giswriter_srs.h"

namespace kovra::srs {

namespace {

// Geocentric coordinates (metres) of a place on the ellipsoid of semi-major
// axis A and inverse flattening InvF (0: a sphere).
void Geocentric(double Lon, double Lat, double H, double A, double InvF, double Out[3]) {
  // e2 is the squared eccentricity, and InvF 0 gives e2 0, a sphere; n is the radius of curvature
  // in the prime vertical; at longitude 0, latitude 0 and height 0 the result is (A, 0, 0).
  const double f = InvF > 0 ? 1 / InvF : 0, e2 = f * (2 - f);
  const double lam = Lon * M_PI / 180, phi = Lat * M_PI / 180;
  const double n = A / std::sqrt(1 - e2 * std::sin(phi) * std::sin(phi));
  Out[0] = (n + H) * std::cos(phi) * std::cos(lam);
  Out[1] = (n + H) * std::cos(phi) * std::sin(lam);
  Out[2] = (n * (1 - e2) + H) * std::sin(phi);
}

}  // namespace

bool Carry(OGRSpatialReferenceH S, OGRSpatialReferenceH T, TPoints& P, bool Partial) {
  TCT ct(Gdal().NewCT(S, T));
  if (!ct || P.Count() == 0) return false;
  std::vector<int> ok(P.Count());
  // Converts x, y and z in place; when Partial is false, one bad point returns false with P
  // holding GDAL's unfiltered output.
  Gdal().Transform(ct.get(), int(P.Count()), P.X.data(), P.Y.data(), P.Z.data(), ok.data());
  TPoints kept;
  // With Partial set, failed points are dropped, so P can shrink and then no longer line up with
  // the input index for index.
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

TPoints GridOver(const TFloatRect& R) {
  TPoints p;
  for (int i = 0; i <= 4; ++i)
    for (int j = 0; j <= 4; ++j) p.Add(R.xmin + (R.xmax - R.xmin) * i / 4, R.ymin + (R.ymax - R.ymin) * j / 4);
  return p;
}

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

double LargestApart(const TPoints& A, const TPoints& B) {
  if (A.Count() != B.Count()) return INFINITY;
  double d = 0;
  for (size_t i = 0; i < A.Count(); ++i)
    d = std::max(d, GreatCircleAngleDeg({A.X[i], A.Y[i]}, {B.X[i], B.Y[i]}) * 6371008.8);
  return d;
}

double MetresOff(OGRSpatialReferenceH S, OGRSpatialReferenceH Wgs84, const TPoints& Points, const TPoints& There) {
  TPoints p = Points;
  // A null system or a failed carry counts as infinitely far, so it never lies within any
  // tolerance.
  return S && Carry(S, Wgs84, p) ? LargestApart(There, p) : INFINITY;
}

bool FittedShift(OGRSpatialReferenceH S, const TPoints& Points, const TPoints& OnWgs84, double Shift[3]) {
  TSRS own(Gdal().CloneGeogCS(S));
  if (!own) return false;
  Gdal().SetAxisMappingStrategy(own.get(), OAMS_TRADITIONAL_GIS_ORDER);
  TPoints p = Points;
  OGRErr e1 = OGRERR_NONE, e2 = OGRERR_NONE;
  const double a = Gdal().GetSemiMajor(S, &e1), invf = Gdal().GetInvFlattening(S, &e2);
  // The points are carried into S's own geographic system in longitude-latitude order and must
  // pair one to one with OnWgs84.
  if (e1 != OGRERR_NONE || e2 != OGRERR_NONE || !Carry(S, own.get(), p) || p.Count() != OnWgs84.Count()) return false;
  double sum[3] = {0, 0, 0};
  for (size_t i = 0; i < p.Count(); ++i) {
    double from[3], to[3];
    Geocentric(p.X[i], p.Y[i], p.Z[i], a, invf, from);
    Geocentric(OnWgs84.X[i], OnWgs84.Y[i], OnWgs84.Z[i], 6378137.0, 298.257223563, to);
    for (int k = 0; k < 3; ++k) sum[k] += to[k] - from[k];
  }
  // The mean geocentric difference is rounded to millimetres; for example, 100.0004 and 100.0016
  // average to 100.001.
  for (int k = 0; k < 3; ++k) Shift[k] = std::round(sum[k] / double(p.Count()) * 1000) / 1000;
  return true;
}

std::string Distance(double Metres) {
  if (!std::isfinite(Metres)) return "no place";
  // Distances of 10 km and more are shown in whole kilometres; below that, whole metres are used,
  // with two decimals under 10 m (3.456 gives "3.46 m").
  if (Metres >= 10000) return Format("%.*n km", 0, Metres / 1000);
  return Format("%.*f m", Metres < 10 ? 2 : 0, Metres);
}

bool InAreaOfUse(OGRSpatialReferenceH S, const TPoints& OnWgs84) {
  double west = 0, south = 0, east = 0, north = 0;
  const char* name = nullptr;
  if (!Gdal().GetAreaOfUse(S, &west, &south, &east, &north, &name)) return false;
  // Every point must lie inside the area; an empty set passes, and a system with no area of use
  // fails.
  for (size_t i = 0; i < OnWgs84.Count(); ++i) {
    const double lon = OnWgs84.X[i], lat = OnWgs84.Y[i];
    // An area across the antimeridian ends east of it.
    const bool inLon = west <= east ? lon >= west && lon <= east : lon >= west || lon <= east;
    if (!inLon || lat < south || lat > north) return false;
  }
  return true;
}

}  // namespace kovra::srs
