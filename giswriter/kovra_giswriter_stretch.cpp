// How a projection stretches lengths over a network: the note an import
// gives where its lengths are not those on the ground.

#include <cmath>

#include "giswriter/kovra_giswriter_srs.h"

namespace kovra {

TProjectionStretch ProjectionStretch(int32_t Epsg, const std::string& Prj, const std::string& CoordSys,
                                     double MetresPerUnit, const TFloatRect& Extent) {
  using namespace srs;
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
    // A clause GDAL reads otherwise than MapInfo (a false origin in feet
    // taken for metres) counts only where ClauseSRS mends it.
    if (d.Epsg > 0)
      s = SRSFromEpsg(d.Epsg);
    else if (d.Known)
      s = ClauseSRS(CoordSys);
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
