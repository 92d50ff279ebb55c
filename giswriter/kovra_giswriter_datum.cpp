// Datums: the .prj and EPSG code of a CoordSys clause, checked where the
// data lie.
//
// A clause that states its datum's shift (datum 999 or 9999): ESRI's .prj
// has no room for a shift, and GDAL's .prj of such a clause names a datum
// its readers place as if it had none (DHDN 155 m off, Amersfoort 112 m),
// without a word.
//
// A clause of a named MapInfo datum that GDAL places without the datum's
// shift: it reads several datums (NTF's 1002 among them) by a name PROJ does
// not know, and PROJ then applies no shift at all (NTF 53 m off in Paris).
// PROJ knows the datum by its EPSG number: the EPSG geographic system that
// GDAL writes with the clause's datum number names it.

#include <map>
#include <mutex>

#include "giswriter/kovra_giswriter_srs.h"

namespace kovra::srs {

namespace {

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

}  // namespace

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

}  // namespace kovra::srs
