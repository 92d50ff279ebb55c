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
// GDAL writes with the clause's datum number names it. Where GDAL writes the
// number for none (RT90's 1011, DHDN's 1000), the shift MapInfo publishes for
// the datum places it.

#include <algorithm>
#include <map>
#include <mutex>

#include "giswriter/kovra_giswriter_srs.h"

namespace kovra::srs {

namespace {

// The .prj of an EPSG system, and how far from There it places Points: the
// farther of its code (as GeoJSON's and GML's readers take it) and its .prj
// read back (as a shapefile's do). Infinite outside its area of use, or with
// DatumArea outside that of its datum's (a national grid used beyond the
// area EPSG names for it: RT90 2.5 gon V in Stockholm).
struct TPlaced {
  std::string Prj;
  double Off = INFINITY;
};

TPlaced PlacedBy(int32_t Epsg, OGRSpatialReferenceH Wgs84, const TPoints& Points, const TPoints& There,
                 bool DatumArea = false) {
  TPlaced r;
  TSRS e = SRSFromEpsg(Epsg);
  TSRS area = e && DatumArea ? TSRS(Gdal().CloneGeogCS(e.get())) : nullptr;
  if (!e || !InAreaOfUse(DatumArea ? area.get() : e.get(), There)) return r;
  r.Prj = EsriPrjOf(e.get());
  TSRS read = SRSFromWkt(r.Prj);
  r.Off = std::max(MetresOff(e.get(), Wgs84, Points, There), MetresOff(read.get(), Wgs84, Points, There));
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

// Every place of OnWgs84 lies in G's area of use.
bool Holds(const TGeographic& G, const TPoints& OnWgs84) {
  for (size_t i = 0; i < OnWgs84.Count(); ++i) {
    const double lon = OnWgs84.X[i], lat = OnWgs84.Y[i];
    // An area across the antimeridian ends east of it.
    const bool inLon = G.West <= G.East ? lon >= G.West && lon <= G.East : lon >= G.West || lon <= G.East;
    if (!inLon || lat < G.South || lat > G.North) return false;
  }
  return true;
}

// S, a clause's system that states its datum by its shift Shift, on the EPSG
// datum of the place whose published shift that is: GDAL names no EPSG datum
// for a datum stated by its shift alone, and so finds no EPSG system like
// the clause (South Yemen's -76, -138, 67). The first EPSG geographic system
// whose area of use holds the data (OnWgs84), on S's ellipsoid and prime
// meridian, whose datum's published shift is Shift, as S's geographic
// system; null where none is.
TSRS ClauseOnDatumOfShift(OGRSpatialReferenceH S, const double Shift[7], const TPoints& OnWgs84) {
  OGRErr e1 = OGRERR_NONE, e2 = OGRERR_NONE;
  const double a = Gdal().GetSemiMajor(S, &e1), invF = Gdal().GetInvFlattening(S, &e2);
  const double meridian = Gdal().GetPrimeMeridian(S, nullptr);
  if (e1 != OGRERR_NONE || e2 != OGRERR_NONE) return nullptr;
  for (const TGeographic& g : GeographicSystems()) {
    if (!Holds(g, OnWgs84)) continue;
    TSRS geographic = SRSFromEpsg(g.Epsg);
    if (!geographic || std::fabs(Gdal().GetSemiMajor(geographic.get(), &e1) - a) > 1e-3 ||
        std::fabs(Gdal().GetInvFlattening(geographic.get(), &e2) - invF) > 1e-6 ||
        std::fabs(Gdal().GetPrimeMeridian(geographic.get(), nullptr) - meridian) > 1e-6 ||
        !PublishedShiftIs(geographic.get(), Shift))
      continue;
    TSRS on(Gdal().Clone(S));
    if (!on || Gdal().CopyGeogCSFrom(on.get(), geographic.get()) != OGRERR_NONE) continue;
    Gdal().SetAxisMappingStrategy(on.get(), OAMS_TRADITIONAL_GIS_ORDER);
    return on;
  }
  return nullptr;
}

// The EPSG system chosen to stand for a clause, or the nearest where none
// places the data within cPrjAgreeMetres (Epsg 0: none in the area).
struct TChoice {
  int32_t Epsg = 0;
  TPlaced Placed;
  bool Agrees() const { return Placed.Off <= cPrjAgreeMetres; }
};

// Of the EPSG systems GDAL finds like each of Likes (nulls skipped, Skip
// left out), placed by PlacedBy: the first within cPrjAgreeMetres whose
// datum's published shift is Shift (none: null), else the nearest; of
// systems equally near (a centimetre), GDAL's better match.
TChoice ChooseEpsg(std::initializer_list<OGRSpatialReferenceH> Likes, const double* Shift, int32_t Skip,
                   bool DatumArea, OGRSpatialReferenceH Wgs84, const TPoints& Points, const TPoints& There) {
  TChoice best;
  std::vector<int32_t> tried = {Skip};
  for (OGRSpatialReferenceH like : Likes) {
    for (const TEpsgMatch& m : like ? EpsgMatches(like) : std::vector<TEpsgMatch>()) {
      if (std::find(tried.begin(), tried.end(), m.Epsg) != tried.end()) continue;
      tried.push_back(m.Epsg);
      TPlaced p = PlacedBy(m.Epsg, Wgs84, Points, There, DatumArea);
      if (p.Off <= cPrjAgreeMetres && Shift && PublishedShiftIs(SRSFromEpsg(m.Epsg).get(), Shift))
        return {m.Epsg, std::move(p)};
      if (p.Off + 0.01 < best.Placed.Off) best = {m.Epsg, std::move(p)};
    }
  }
  return best;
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
  TSRS s = ClauseSRS(Clause), wgs84 = SRSWgs84();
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
  TChoice c = ChooseEpsg({s.get()}, shift, Unchecked.Epsg, false, wgs84.get(), points, there);
  // A datum GDAL knows by its shift alone: the EPSG systems like the clause
  // on the datum of the place whose published shift it is.
  if (!c.Agrees()) {
    const TSRS on = ClauseOnDatumOfShift(s.get(), shift, there);
    TChoice onDatum = ChooseEpsg({on.get()}, nullptr, Unchecked.Epsg, false, wgs84.get(), points, there);
    if (onDatum.Agrees()) c = std::move(onDatum);
  }
  const int32_t nearest = c.Epsg;
  if (c.Agrees()) {
    r.D.Epsg = c.Epsg;
    if (r.D.Prj.empty()) r.D.Prj = c.Placed.Prj;
  }
  if (r.D.Prj.empty())
    r.Why = "a .prj cannot state the CoordSys's datum shift (the .prj GDAL derives places them " +
            Distance(ownOff) + " away), and " +
            (nearest > 0 ? "no EPSG system places them within " + FloatToStrDot(cPrjAgreeMetres) +
                               " m of where the CoordSys does (the nearest, EPSG:" + IntToStr(nearest) + ", " +
                               Distance(c.Placed.Off) + " away)"
                         : std::string("GDAL finds no EPSG system like the CoordSys for their place"));
  return r;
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
    if (!Holds(g, Read) || DatumNumberOf(g.Epsg) != number) continue;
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

// Clause on its datum's shift as MapInfo publishes it (MapInfoDatum), where
// GDAL reads the datum without any shift (S, whose places of Points are
// Read): GDAL names several datums by a name PROJ does not know (RT90's 1011
// "Rikets_Tri_7_Param_1990", DHDN's 1000, AGD84's 1006) and PROJ then takes
// them for WGS 84 (203 m off in Stockholm). Null where MapInfo publishes no
// shift for the number, or where GDAL's reading applies one (PROJ knows the
// datum by its name and places it by its own shift).
TSRS ClauseOnPublishedShift(OGRSpatialReferenceH S, const std::string& Clause, const TPoints& Points,
                            const TPoints& Read) {
  const TMapInfoDatum* d = MapInfoDatum(DatumNumber(Clause));
  if (!d) return nullptr;
  // Without a shift PROJ keeps the longitude and latitude on the datum's own
  // ellipsoid as those on WGS 84.
  TSRS own(Gdal().CloneGeogCS(S));
  if (!own) return nullptr;
  Gdal().SetAxisMappingStrategy(own.get(), OAMS_TRADITIONAL_GIS_ORDER);
  TPoints unshifted = Points;
  if (!Carry(S, own.get(), unshifted) || !(LargestApart(unshifted, Read) <= 0.01)) return nullptr;
  const double* v = d->Values;
  TSRS on(Gdal().Clone(S));
  if (!on || Gdal().SetTOWGS84(on.get(), v[0], v[1], v[2], -v[3], -v[4], -v[5], v[6]) != OGRERR_NONE)
    return nullptr;
  return on;
}

// The checked forms of a named-datum clause over Extent: where GDAL places
// the data more than cPrjAgreeMetres from where the clause's datum does (its
// EPSG datum, else its published shift), the .prj and code that place them
// there (the code whose own clause it is, else an EPSG system GDAL finds
// like it, else one like it on the EPSG datum whose published shift it is,
// else the .prj of the clause on that datum), and LonLat, the clause on that
// datum for KML and GPX. Otherwise as Derived: GDAL applies the datum's
// shift itself.
TCoordSysForms CheckedNamedForms(const std::string& Clause, const TDerived& Unchecked, const TFloatRect* Extent) {
  TCoordSysForms r;
  r.D = Unchecked;
  if (!Extent) return r;
  TQuietGDAL quiet;
  TSRS s = ClauseSRS(Clause), wgs84 = SRSWgs84();
  const TPoints points = GridOver(*Extent);
  TPoints read = points;
  if (!s || !wgs84 || !Carry(s.get(), wgs84.get(), read)) return r;
  TSRS on = ClauseOnEpsgDatum(s.get(), Clause, points, read, wgs84.get());
  if (!on) on = ClauseOnPublishedShift(s.get(), Clause, points, read);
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
  // Lambert zone II); like GDAL's reading, which names no datum PROJ knows
  // (RT90 / 2.5 gon V for RT90's 1011); like it on the EPSG datum whose
  // published shift is the clause's. Each within its own area of use first,
  // then within its datum's.
  double shift[7];
  const bool shifted = ShiftOf(on.get(), shift);
  const TSRS onShiftsDatum = shifted ? ClauseOnDatumOfShift(on.get(), shift, there) : nullptr;
  for (const bool datumArea : {false, true}) {
    if (r.D.Epsg > 0) break;
    TChoice c = ChooseEpsg({on.get(), s.get(), onShiftsDatum.get()}, shifted ? shift : nullptr, Unchecked.Epsg,
                           datumArea, wgs84.get(), points, there);
    if (!c.Agrees()) continue;
    r.D.Epsg = c.Epsg;
    r.D.Prj = std::move(c.Placed.Prj);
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
