// A CoordSys clause for a system known by its .prj or EPSG code, checked where
// the data lie: GDAL's MapInfo export drops what MapInfo has no number for (a
// datum becomes WGS 84, LAEA's false origin is lost), without a word.

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include "giswriter/kovra_giswriter_srs.h"
#include "giswriter/kovra_giswriter_tab.h"

namespace kovra::srs {

namespace {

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

}  // namespace

std::string ExtentKey(const TFloatRect* Extent, const std::string& Text) {
  return (Extent ? BoundsToStr(Extent->xmin, Extent->ymin, Extent->xmax, Extent->ymax) : "") + "|" + Text;
}

TMapInfoForm MapInfoForm(TSource Source, const std::string& Text, const TFloatRect* Extent, bool Tab) {
  static std::mutex m;
  static std::map<std::string, TMapInfoForm> known;
  std::lock_guard<std::mutex> lock(m);
  const std::string key = char(Source) + std::string(Tab ? "T" : "M") + ExtentKey(Extent, Text);
  auto it = known.find(key);
  if (it == known.end()) it = known.emplace(key, DeriveMapInfoForm(Source, Text, Extent, Tab)).first;
  return it->second;
}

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

}  // namespace kovra::srs
