// GDAL's calls the writers' coordinate-system code uses, and spatial
// references made from each kind of text and written back as texts.
//
// GDAL is opened at the first need, not linked: with its hundred libraries it
// would triple the start-up of every program of the library, though most
// layers never ask it anything. Its C interface is bound by name; its headers
// give the types only.
#include <dlfcn.h>

#include "giswriter/kovra_giswriter_srs.h"
#include "platform/kovra_library.h"

namespace kovra::srs {

namespace {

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
  bind(g.CloneGeogCS, "OSRCloneGeogCS");
  bind(g.GetSemiMajor, "OSRGetSemiMajor");
  bind(g.GetInvFlattening, "OSRGetInvFlattening");
  bind(g.SetTOWGS84, "OSRSetTOWGS84");
  bind(g.GetTOWGS84, "OSRGetTOWGS84");
  bind(g.AddGuessedTOWGS84, "OSRAddGuessedTOWGS84");
  bind(g.GetAreaOfUse, "OSRGetAreaOfUse");
  bind(g.CopyGeogCSFrom, "OSRCopyGeogCSFrom");
  bind(g.GetPrimeMeridian, "OSRGetPrimeMeridian");
  bind(g.IsProjected, "OSRIsProjected");
  bind(g.GetLinearUnits, "OSRGetLinearUnits");
  bind(g.GetProjParm, "OSRGetProjParm");
  bind(g.SetProjParm, "OSRSetProjParm");
  bind(g.GetCRSInfoList, "OSRGetCRSInfoListFromDatabase");
  bind(g.DestroyCRSInfoList, "OSRDestroyCRSInfoList");
  bind(g.NewCT, "OCTNewCoordinateTransformation");
  bind(g.DestroyCT, "OCTDestroyCoordinateTransformation");
  bind(g.Transform, "OCTTransformEx");
  bind(g.Free, "VSIFree");
  bind(g.PushErrorHandler, "CPLPushErrorHandler");
  bind(g.PopErrorHandler, "CPLPopErrorHandler");
  bind(g.QuietErrorHandler, "CPLQuietErrorHandler");
  bind(g.ErrorReset, "CPLErrorReset");
  bind(g.GetLastErrorMsg, "CPLGetLastErrorMsg");
  bind(g.AllRegister, "GDALAllRegister");
  bind(g.OpenEx, "GDALOpenEx");
  bind(g.GetLayer, "GDALDatasetGetLayer");
  bind(g.LayerSRS, "OGR_L_GetSpatialRef");
  bind(g.Close, "GDALClose");
  // Never unloaded: the bound calls live as long as the process.
  if (!complete) g.Error = std::string("the GDAL library ") + KOVRA_GDAL_SONAME + " lacks spatial references";
  return g;
}

}  // namespace

const TGdal& Gdal() {
  static const TGdal g = LoadGdal();
  return g;
}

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

std::string TakeText(char* Text) {
  std::string r = Text ? Text : "";
  Gdal().Free(Text);
  return r;
}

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

namespace {

// The shift to WGS 84 a datum 999 or 9999 clause states, as seven values of
// a TOWGS84 clause; false for any other clause. MapInfo's rotations turn the
// other way round than TOWGS84's (as GDAL reads a 9999 clause it keeps).
bool StatedShift(const std::string& Clause, double Shift[7]) {
  const int32_t datum = DatumNumber(Clause);
  const std::vector<std::string> parts = ClauseParts(Clause);
  const size_t count = datum == 999 ? 3 : datum == 9999 ? 7 : 0;
  if (count == 0 || parts.size() < 3 + count) return false;
  for (size_t i = 0; i < 7; ++i) {
    Shift[i] = 0;
    if (i < count && !NumberOf(std::string(TrimView(parts[3 + i])), Shift[i])) return false;
    if (i >= 3 && i < 6) Shift[i] = -Shift[i];
  }
  return true;
}

// Clause with the datum it states by its shift (999 or 9999 and their
// values) named by Datum instead.
std::string WithDatumNumber(const std::string& Clause, int32_t Datum) {
  const std::vector<std::string> parts = ClauseParts(Clause);
  const size_t last = DatumNumber(Clause) == 999 ? 5 : 10;
  std::string r = parts[0] + ", " + IntToStr(Datum);
  for (size_t i = last + 1; i < parts.size(); ++i) r += "," + parts[i];
  return r;
}

}  // namespace

TSRS ClauseSRS(const std::string& Clause, bool* Known) {
  bool known = false;
  if (!Known) Known = &known;
  TSRS read = SRSFromCoordSys(Clause);
  *Known = read && SameClause(CoordSysOf(read.get()), Clause);
  if (!read || *Known) return read;
  TSRS m(Gdal().Clone(read.get()));
  if (!m) return read;
  // The false origin: GDAL's number in metres is the clause's in its unit.
  const double unit = Gdal().IsProjected(m.get()) ? Gdal().GetLinearUnits(m.get(), nullptr) : 1;
  if (unit > 0 && unit != 1) {
    for (const char* name : {SRS_PP_FALSE_EASTING, SRS_PP_FALSE_NORTHING}) {
      OGRErr err = OGRERR_NONE;
      const double metres = Gdal().GetProjParm(m.get(), name, 0, &err);
      if (err == OGRERR_NONE) Gdal().SetProjParm(m.get(), name, metres * unit);
    }
  }
  double stated[7], kept[7];
  const bool restored = StatedShift(Clause, stated) && !ShiftOf(m.get(), kept);
  if (restored &&
      Gdal().SetTOWGS84(m.get(), stated[0], stated[1], stated[2], stated[3], stated[4], stated[5], stated[6]) !=
          OGRERR_NONE)
    return read;
  const std::string back = CoordSysOf(m.get());
  *Known = SameClause(back, Clause) || (restored && SameClause(back, WithDatumNumber(Clause, DatumNumber(back))));
  return *Known ? std::move(m) : std::move(read);
}

TSRS SRSWgs84() {
  TSRS s = NewSRS();
  if (s && Gdal().ImportFromEPSG(s.get(), cEpsgWGS84) != OGRERR_NONE) return nullptr;
  return s;
}

}  // namespace kovra::srs
