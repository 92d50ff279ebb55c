#include "import/kovra_coordsys.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/kovra_functions.h"
#include "foundation/kovra_io.h"
#include "giswriter/kovra_giswriter.h"
#include "platform/kovra_sysutils.h"

namespace kovra {

// ---------------------------------------------------------------------------
// TMapFile

TMapFile::TMapFile(const std::string& FileName, std::string Table) : fTable(std::move(Table)) {
  TKvFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  fSize = file.Size();
  // An empty file cannot be mapped; its size alone tells that it is corrupt.
  if (fSize <= 0) return;
  void* p = ::mmap(nullptr, size_t(fSize), PROT_READ, MAP_PRIVATE, file.Handle(), 0);
  if (p == MAP_FAILED) throw EOSError(std::strerror(errno));
  fData = static_cast<const uint8_t*>(p);
}

TMapFile::~TMapFile() {
  if (fData) ::munmap(const_cast<uint8_t*>(fData), size_t(fSize));
}

void TMapFile::RaiseCorrupt(const std::string& Fault) const {
  throw Exception(Format("Corrupt MapInfo table %s: %s", fTable, Fault));
}

void TMapFile::RaiseOutside(int64_t Offset, int64_t Count) const {
  const std::string where = fRow > 0 ? Format("row %d: ", fRow) : std::string("header: ");
  RaiseCorrupt(where + Format("%d bytes at %d lie outside the map of %d bytes", Count, Offset, fSize));
}

// ---------------------------------------------------------------------------
// MapHeaderToCoordSys

namespace {

int32_t ParameterCount(uint8_t Projection) {
  switch (Projection) {
    case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 17: return 1;
    case 2: case 26: return 2;
    case 4: case 5: case 28: case 29: return 3;
    case 18: case 25: case 27: case 30: case 33: return 4;
    // Double stereographic (31) has a scale factor besides origin and false
    // origin: without its fifth the text would lose the false northing.
    case 8: case 20: case 21: case 22: case 23: case 24: case 31: case 34: return 5;
    case 3: case 6: case 7: case 9: case 19: case 32: return 6;
    // The header has six parameter slots; the 7th is read from offset 448,
    // the first datum shift, as the format's readers do.
    case 35: return 7;
    default: return 0;
  }
}

TCoordinateUnit UnitOfCode(uint8_t Code) {
  switch (Code) {
    case 0: return cuMiles;
    case 1: return cuKm;
    case 2: return cuInch;
    case 3: return cuFt;
    case 4: return cuYard;
    case 5: return cuMm;
    case 6: return cuCm;
    case 7: return cuM;
    case 8: return cuSurveyft;
    case 9: return cuNmi;
    case 30: return cuLink;
    case 31: return cuChain;
    case 32: return cuRod;
    default: return cuDeg;
  }
}

// The quoted unit name of the text; empty for a unit without one.
std::string UnitName(TCoordinateUnit Unit) {
  switch (Unit) {
    case cuMm: return "\"mm\"";
    case cuCm: return "\"cm\"";
    case cuM: return "\"m\"";
    case cuKm: return "\"km\"";
    case cuInch: return "\"in\"";
    case cuLink: return "\"link\"";
    case cuFt: return "\"ft\"";
    case cuSurveyft: return "\"survey ft\"";
    case cuYard: return "\"yd\"";
    case cuChain: return "\"chain\"";
    case cuRod: return "\"rod\"";
    case cuMiles: return "\"mi\"";
    case cuNmi: return "\"nmi\"";
    default: return "";
  }
}

}  // namespace

bool IsCoordSysClause(std::string_view Text) {
  std::vector<std::string> t;  // words, numbers and quoted texts, upper-cased
  for (size_t i = 0; i < Text.size();) {
    const char c = Text[i];
    if (c == ' ' || c == '\t' || c == ',' || c == '\r' || c == '\n') {
      ++i;
    } else if (c == '"') {
      const size_t end = Text.find('"', i + 1);
      if (end == std::string_view::npos) return false;
      t.push_back(std::string(Text.substr(i, end + 1 - i)));
      i = end + 1;
    } else {
      size_t end = i;
      while (end < Text.size() && std::string_view(" \t,\r\n\"").find(Text[end]) == std::string_view::npos) ++end;
      t.push_back(UpperAscii(Text.substr(i, end - i)));
      i = end;
    }
  }
  if (t.size() < 3 || t[0] != "COORDSYS") return false;
  if (t[1] == "NONEARTH") return t[2] == "UNITS" && t.size() >= 4 && t[3].front() == '"';
  int32_t projection = 0, datum = 0;
  if (t[1] != "EARTH" || t[2] != "PROJECTION" || t.size() < 5 || !TryStrToInt(t[3], projection) ||
      !TryStrToInt(t[4], datum))
    return false;
  // MapInfo adds 1000s to the number for affine and bounds clauses.
  const int32_t type = projection % 1000;
  return projection > 0 && (type == 1 || ParameterCount(uint8_t(type)) > 0);
}

namespace {

// Where a clause's Bounds start; npos when it has none.
size_t BoundsStart(const std::string& Clause) { return UpperAscii(Clause).find("BOUNDS"); }

// The four numbers of a clause's Bounds; false when it has none or they are no numbers.
bool ClauseBounds(const std::string& Clause, double B[4]) {
  const size_t at = BoundsStart(Clause);
  if (at == std::string::npos) return false;
  std::string_view rest = std::string_view(Clause).substr(at + 6);
  for (int i = 0; i < 4; ++i) {
    const size_t start = rest.find_first_of("+-.0123456789");
    if (start == std::string_view::npos) return false;
    rest.remove_prefix(start);
    const auto r = std::from_chars(rest.data(), rest.data() + rest.size(), B[i]);
    if (r.ec != std::errc() || !std::isfinite(B[i])) return false;
    rest.remove_prefix(size_t(r.ptr - rest.data()));
  }
  return true;
}

}  // namespace

std::string CoordSysOfAll(const std::vector<std::string>& Clauses) {
  if (Clauses.empty()) return {};
  const std::string& first = Clauses.front();
  bool alike = true;
  for (const std::string& c : Clauses) alike = alike && c == first;
  if (alike) return first;
  std::string head(TrimView(std::string_view(first).substr(0, BoundsStart(first))));
  // A header's Bounds may run from the larger number to the smaller (its
  // quadrant); the union runs from the least to the most.
  double lo[2] = {INFINITY, INFINITY}, hi[2] = {-INFINITY, -INFINITY};
  for (const std::string& c : Clauses) {
    double b[4];
    if (!ClauseBounds(c, b)) return head;
    for (int k = 0; k < 2; ++k) {
      lo[k] = std::min({lo[k], b[k], b[k + 2]});
      hi[k] = std::max({hi[k], b[k], b[k + 2]});
    }
  }
  return head + " " + BoundsToStr(lo[0], lo[1], hi[0], hi[1]);
}

void MapHeaderToCoordSys(const TMapFile& Map, double& XScale, double& YScale, double& XDispl, double& YDispl,
                         TCoordinateUnit& Unit, std::string& Text) {
  const uint8_t precision = Map.Read<uint8_t>(352);
  const uint8_t quadrant = Map.Read<uint8_t>(353);
  const uint8_t projection = Map.Read<uint8_t>(365);
  const uint8_t ellipsoid = Map.Read<uint8_t>(366);
  double datumValues[8];
  for (int i = 0; i < 8; ++i) datumValues[i] = Map.Read<double>(448 + 8 * i);

  int32_t datum = Map.Read<int16_t>(362);
  // 999 and 9999 name no datum of the list: the header's values define it.
  const bool defined = datum == 999 || datum == 9999;
  bool haveDatum = datum != 0 && !defined;
  if (datum == 0) {
    for (const TMapInfoDatum& d : MapInfoDatums()) {
      if (d.Ellipsoid != ellipsoid) continue;
      bool same = true;
      for (int i = 0; i < 8 && same; ++i) same = std::fabs(d.Values[i] - datumValues[i]) < 1e-10;
      if (same) {
        datum = d.Datum;
        haveDatum = true;
        break;
      }
    }
  }

  if (projection == 0) {
    Text = "CoordSys NonEarth Units ";
  } else {
    Text = "CoordSys Earth Projection " + IntToStr(projection) + ", ";
    if (haveDatum) {
      Text += IntToStr(datum);
    } else {
      // Without a known datum the definition itself goes into the text: the
      // short form when only shifts are given, else all eight values.
      // A stated 9999 keeps all eight; a stated 999 with rotations would lose them.
      const bool shiftsOnly = datum != 9999 && datumValues[3] == 0 && datumValues[4] == 0 &&
                              datumValues[5] == 0 && datumValues[6] == 0 && datumValues[7] == 0;
      Text += (shiftsOnly ? "999, " : "9999, ") + IntToStr(ellipsoid);
      for (int i = 0; i < (shiftsOnly ? 3 : 8); ++i) Text += ", " + FloatToStrDot(datumValues[i]);
    }
  }

  Unit = UnitOfCode(Map.Read<uint8_t>(367));
  if (projection > 1) Text += ", ";
  // An unnamed unit still gets its separator above, leaving ", , ".
  if (projection != 1) Text += UnitName(Unit);
  for (int32_t i = 0; i < ParameterCount(projection); ++i) Text += ", " + FloatToStrDot(Map.Read<double>(400 + 8 * i));

  XScale = Map.Read<double>(368);
  YScale = Map.Read<double>(376);
  XDispl = Map.Read<double>(384);
  YDispl = Map.Read<double>(392);
  // Quadrant 0 is not a quadrant of the format; it is taken as 1.
  if (quadrant == 2 || quadrant == 3) {
    XScale = -XScale;
    XDispl = -XDispl;
  }
  if (quadrant == 3 || quadrant == 4) {
    YScale = -YScale;
    YDispl = -YDispl;
  }

  // Integer map coordinates run from -1e9 to 1e9.
  if (projection != 1 || precision == 8)
    Text += " " + BoundsToStr((-1e9 - XDispl) / XScale, (-1e9 - YDispl) / YScale, (1e9 - XDispl) / XScale,
                              (1e9 - YDispl) / YScale);
}

}  // namespace kovra
