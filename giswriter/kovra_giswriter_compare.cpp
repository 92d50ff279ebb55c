// The import's questions about its input's systems: whether two files name
// one system.

#include "giswriter/kovra_giswriter_srs.h"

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
  return Gdal().IsSameEx(a.get(), b.get(), same) != 0;
}

}  // namespace kovra
