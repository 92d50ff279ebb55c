// What GDAL derives from a system's text (an EPSG code, a .prj, a CoordSys
// clause): the EPSG code it stands for and its .prj, looked up once per text.

#include <map>
#include <mutex>

#include "giswriter/kovra_giswriter_srs.h"

namespace kovra::srs {

namespace {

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

// The clause gives its datum's shift to WGS 84 itself (datum 999 or 9999):
// GDAL places its coordinates by that shift, and only the clause states it.
// A named MapInfo datum GDAL reads by its name, as it reads a .prj's.
bool StatesShift(OGRSpatialReferenceH S) {
  double shift[7];
  return ShiftOf(S, shift);
}

TDerived Derive(TSource Source, const std::string& Text) {
  TDerived d;
  // Without GDAL nothing is known: the outputs then declare nothing.
  if (!Gdal().Error.empty()) return d;
  TQuietGDAL quiet;
  TSRS s;
  bool readsBack = false;  // a clause: GDAL's own clause of its reading is the clause
  switch (Source) {
    case TSource::Epsg: {
      int64_t v = 0;
      if (TryDecimalInt(Text, 1, INT32_MAX, v)) s = SRSFromEpsg(int32_t(v));
      if (s) d.Epsg = int32_t(v);
      break;
    }
    case TSource::Prj: s = SRSFromWkt(Text); break;
    case TSource::CoordSys: s = ClauseSRS(Text, &readsBack); break;
  }
  if (!s) return d;
  if (Source == TSource::CoordSys) {
    d.StatesShift = StatesShift(s.get());
    d.Epsg = IdentifyEpsg(s.get(), Text);
    // A code's own text names the system, where the clause's gives none.
    if (d.Epsg > 0) s = SRSFromEpsg(d.Epsg);
    // Otherwise GDAL knows the clause only when it gives it back.
    d.Known = s && (d.Epsg > 0 || readsBack);
    if (d.Known) d.Prj = EsriPrjOf(s.get());
    return d;
  }
  d.Known = true;
  if (Source == TSource::Prj) d.Epsg = IdentifyEpsg(s.get(), std::string());
  if (Source == TSource::Epsg) d.Prj = EsriPrjOf(s.get());
  return d;
}

}  // namespace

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

bool ShiftOf(OGRSpatialReferenceH S, double Shift[7]) { return Gdal().GetTOWGS84(S, Shift, 7) == OGRERR_NONE; }

bool PublishedShiftIs(OGRSpatialReferenceH S, const double Shift[7]) {
  TSRS p(Gdal().Clone(S));
  double own[7];
  if (!p || Gdal().AddGuessedTOWGS84(p.get()) != OGRERR_NONE || !ShiftOf(p.get(), own)) return false;
  for (int i = 0; i < 7; ++i)
    if (std::fabs(own[i] - Shift[i]) > (i < 3 ? 1e-3 : 1e-4)) return false;
  return true;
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

}  // namespace kovra::srs
