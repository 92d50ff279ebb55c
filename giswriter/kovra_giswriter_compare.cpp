// The import's questions about its input's systems: whether two files name
// one system.

#include "giswriter/kovra_giswriter_srs.h"

namespace kovra::srs {

namespace {

// S as ESRI's WKT states it, read back: the dialect has no axis order and no
// datum shift, and names datums, projections and units one way, so that
// GDAL's OGC WKT and ESRI's WKT of one system, with the axes northing first
// or a shift to WGS 84 stated, read back as one system.
TSRS EsriForm(OGRSpatialReferenceH S) {
  const std::string esri = EsriPrjOf(S);
  return esri.empty() ? nullptr : SRSFromWkt(esri);
}

}  // namespace

}  // namespace kovra::srs

namespace kovra {

bool SameCoordSysClause(const std::string& A, const std::string& B) { return srs::SameClause(A, B); }

bool SamePrjSystem(const std::string& A, const std::string& B) {
  using namespace srs;
  auto words = [](const std::string& S) {
    std::string t;
    for (const char c : S)
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') t += c;
    return t;
  };
  if (words(A) == words(B)) return true;
  if (!Gdal().Error.empty()) return false;
  TQuietGDAL quiet;
  TSRS a = SRSFromWkt(A), b = SRSFromWkt(B);
  if (!a || !b) return false;
  const char* same[] = {"CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS", nullptr};
  if (Gdal().IsSameEx(a.get(), b.get(), same)) return true;
  TSRS ea = EsriForm(a.get()), eb = EsriForm(b.get());
  return ea && eb && Gdal().IsSameEx(ea.get(), eb.get(), same);
}

}  // namespace kovra
