#include "app/core/studio_coordsystems.h"

#include <charconv>
#include <filesystem>
#include <map>
#include <memory>

#include "foundation/kovra_functions.h"
#include "giswriter/kovra_giswriter.h"
#include "import/kovra_coordsys.h"
#include "import/kovra_import_mif.h"

namespace studio {

namespace {

std::string NameOfFile(const std::string& Path) { return std::filesystem::path(Path).filename().string(); }

// A clause with blanks and commas as one separator, upper case: what tells
// its kind.
std::string ClauseWords(std::string_view Clause) {
  std::string out;
  for (const char c : kovra::UpperAscii(Clause)) {
    const bool gap = c == ',' || c == ' ' || c == '\t';
    if (gap && (out.empty() || out.back() == ' ')) continue;
    out += gap ? ' ' : c;
  }
  return out;
}
// Projection 1: longitude and latitude.
bool IsLonLatClause(std::string_view Clause) {
  return ClauseWords(Clause).rfind("COORDSYS EARTH PROJECTION 1 ", 0) == 0;
}
bool IsGeographicPrj(std::string_view Prj) {
  const std::string upper = kovra::UpperAscii(kovra::TrimView(Prj));
  return upper.rfind("GEOGCS", 0) == 0 || upper.rfind("GEOGCRS", 0) == 0;
}

// A clause without its Bounds, quoted, as a user reads it.
std::string ClauseName(const std::string& Clause) {
  const size_t bounds = kovra::UpperAscii(Clause).find("BOUNDS");
  return "\"" + std::string(kovra::TrimView(std::string_view(Clause).substr(0, bounds))) + "\"";
}

// The text with every number outside quotes rounded to 9 significant
// digits. A text may give a parameter rounded (the British grid's preset
// says 0.999601272 for GDAL's 0.9996012717, a few tenths of a millimetre
// over the country): that is the same system.
std::string Rounded(std::string_view Wkt) {
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < Wkt.size();) {
    const char c = Wkt[i];
    if (c == '"') quoted = !quoted;
    if (quoted || !(c == '-' || c == '.' || (c >= '0' && c <= '9'))) {
      out += c;
      ++i;
      continue;
    }
    size_t end = i;
    while (end < Wkt.size() && std::string_view(",[]() \t").find(Wkt[end]) == std::string_view::npos) ++end;
    double v = 0;
    const auto [at, ec] = std::from_chars(Wkt.data() + i, Wkt.data() + end, v);
    char digits[32];
    const auto written = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::general, 9);
    if (ec == std::errc() && at == Wkt.data() + end && written.ec == std::errc())
      out.append(digits, written.ptr);
    else
      out.append(Wkt.substr(i, end - i));
    i = end;
  }
  return out;
}

// One system in two .prj texts, as GDAL compares them, also when one gives
// the other's numbers rounded.
bool SamePrj(const std::string& A, const std::string& B) {
  return kovra::SamePrjSystem(A, B) || kovra::SamePrjSystem(Rounded(A), Rounded(B));
}

// A system as a box or a file states it.
enum class TKind : uint8_t { kPrj, kCoordSys, kEpsg, kLonLat };
struct TSystem {
  TKind Kind = TKind::kPrj;
  std::string Text;
  int32_t Epsg = 0;
  std::string Name() const {
    switch (Kind) {
      case TKind::kPrj: return kovra::PrjSystemName(Text);
      case TKind::kCoordSys: return ClauseName(Text);
      case TKind::kEpsg: return "EPSG:" + kovra::IntToStr(Epsg);
      case TKind::kLonLat: break;
    }
    return "longitude and latitude";
  }
};

enum class TSame : uint8_t { Yes, No, Unknown };

// Compares systems of any form: those of one form directly, others through
// the forms GDAL derives of each (once per text), its .prj and its CoordSys
// clause: GDAL may spell one system two ways in one form (the datum of
// MapInfo's SWEREF 99 TM clause reads as "GRS 80", EPSG:3006's as
// "SWEREF99") and one way in the other.
class TComparer {
public:
  TSame Compare(const TSystem& A, const TSystem& B) {
    if (A.Kind == TKind::kLonLat || B.Kind == TKind::kLonLat) {
      // No datum stated: a system in longitude and latitude is the one.
      const TSystem& other = A.Kind == TKind::kLonLat ? B : A;
      if (other.Kind == TKind::kLonLat) return TSame::Yes;
      if (other.Kind == TKind::kCoordSys) return IsLonLatClause(other.Text) ? TSame::Yes : TSame::No;
      const std::string prj = Prj(other);
      if (prj.empty()) return TSame::Unknown;
      return IsGeographicPrj(prj) ? TSame::Yes : TSame::No;
    }
    if (A.Kind == TKind::kEpsg && B.Kind == TKind::kEpsg && A.Epsg == B.Epsg) return TSame::Yes;
    // A plane with no place on the earth is no system on it.
    const bool nonEarthA = A.Kind == TKind::kCoordSys && kovra::IsNonEarthCoordSys(A.Text);
    const bool nonEarthB = B.Kind == TKind::kCoordSys && kovra::IsNonEarthCoordSys(B.Text);
    if (nonEarthA || nonEarthB)
      return nonEarthA && nonEarthB && kovra::SameCoordSysClause(A.Text, B.Text) ? TSame::Yes : TSame::No;
    const std::string pa = Prj(A), pb = Prj(B);
    if (!pa.empty() && !pb.empty() && SamePrj(pa, pb)) return TSame::Yes;
    const std::string ca = Clause(A), cb = Clause(B);
    if (!ca.empty() && !cb.empty() && kovra::SameCoordSysClause(ca, cb)) return TSame::Yes;
    return (pa.empty() || pb.empty()) && (ca.empty() || cb.empty()) ? TSame::Unknown : TSame::No;
  }

  // The .prj of a system; "" where GDAL derives none.
  std::string Prj(const TSystem& S) {
    if (S.Kind == TKind::kPrj) return S.Text;
    return Derived(S, kovra::TGISFormat::gfSHP);
  }

private:
  // The CoordSys clause of a system; "" where GDAL derives none.
  std::string Clause(const TSystem& S) {
    if (S.Kind == TKind::kCoordSys) return S.Text;
    return Derived(S, kovra::TGISFormat::gfMIF);
  }
  // The form a writer of Format derives from the system (the .prj of a
  // shapefile, the clause of a MIF).
  std::string Derived(const TSystem& S, kovra::TGISFormat Format) {
    if (S.Kind == TKind::kLonLat) return "";
    const bool shp = Format == kovra::TGISFormat::gfSHP;
    const std::string key = (shp ? "prj " : "clause ") + S.Name() + " " + S.Text;
    const auto known = FDerived.find(key);
    if (known != FDerived.end()) return known->second;
    const std::unique_ptr<kovra::TGISWriter> w = kovra::TGISWriter::GetGISObject(Format);
    w->CoordSys = S.Kind == TKind::kCoordSys ? S.Text : "";
    w->PRJ = S.Kind == TKind::kPrj ? S.Text : "";
    w->epsg = S.Kind == TKind::kEpsg ? S.Epsg : 0;
    {
      // Where GDAL derives none, the comparison says so itself.
      const TWritersNotices quiet([](const std::string&) {});
      w->DeriveCoordinateSystem(Format, kovra::TFloatRect{0, 0, 0, 0});
    }
    std::string form = shp ? w->PRJ : w->CoordSys;
    // A MapInfo writer's stand-in for a system it cannot write, or nothing.
    if (!shp && (!kovra::IsCoordSysClause(form) || kovra::IsNonEarthCoordSys(form))) form.clear();
    return FDerived[key] = form;
  }

  std::map<std::string, std::string> FDerived;
};

TSystem SystemOf(const TFileSystem& S) {
  switch (S.Form) {
    case TSystemForm::sfPrj: return {TKind::kPrj, S.Text, 0};
    case TSystemForm::sfCoordSys: return {TKind::kCoordSys, S.Text, 0};
    default: break;
  }
  return {TKind::kLonLat, "", 0};
}

}  // namespace

std::string TFileSystem::Name() const {
  return Form == TSystemForm::sfNone ? std::string() : SystemOf(*this).Name();
}

TFileSystem FileSystem(const std::string& File) {
  TFileSystem s;
  const std::string ext = UpperExt(File);
  try {
    if (ext == ".SHP") {
      const std::string prj = kovra::FindSibling(File, "prj");
      const std::string text = prj.empty() ? std::string() : kovra::ReadPrjText(prj);
      if (text.empty()) {
        s.Source = prj.empty() ? "no .prj" : NameOfFile(prj) + " is empty";
        return s;
      }
      return {TSystemForm::sfPrj, text, NameOfFile(prj)};
    }
    if (ext == ".MIF") {
      const kovra::TMifHeader h = kovra::ReadMifHeader(File);
      if (h.CoordSys.empty()) return {TSystemForm::sfLonLat, "", "no CoordSys line: longitude and latitude"};
      return {TSystemForm::sfCoordSys, h.CoordSys, "its CoordSys line"};
    }
    if (ext == ".TAB") {
      const std::string map = kovra::FindSibling(File, "map");
      if (map.empty()) {
        s.Source = "no .map";
        return s;
      }
      const kovra::TMapFile m(map, File);
      double xs = 0, ys = 0, xd = 0, yd = 0;
      kovra::TCoordinateUnit unit = kovra::cuUnknown;
      std::string text;
      kovra::MapHeaderToCoordSys(m, xs, ys, xd, yd, unit, text);
      return {TSystemForm::sfCoordSys, text, NameOfFile(map)};
    }
  } catch (const std::exception& e) {
    // The import names the fault in its own words.
    s = {};
    s.Source = e.what();
  }
  return s;
}

std::string FileSystemsText(const std::vector<std::string>& Files) {
  std::string text;
  for (const std::string& f : Files) {
    const TFileSystem s = FileSystem(f);
    text += (text.empty() ? "" : "\n") + (s.Form == TSystemForm::sfNone
                                              ? kovra::Format(cNoSystemLine, NameOfFile(f), s.Source)
                                              : kovra::Format(cSystemLine, NameOfFile(f), s.Name(), s.Source));
  }
  return text;
}

void CheckCoordinateBoxes(TImportPlan& Plan) {
  struct TBox {
    const char* Caption;
    TSystem System;
  };
  std::vector<TBox> boxes;
  if (!kovra::TrimView(Plan.CoordSys).empty()) {
    if (!kovra::IsCoordSysClause(Plan.CoordSys))
      throw kovra::Exception(kovra::Format(cMsgNoClause, cBoxCoordSys, Plan.CoordSys));
    boxes.push_back({cBoxCoordSys, {TKind::kCoordSys, Plan.CoordSys, 0}});
  }
  if (!kovra::TrimView(Plan.Prj).empty()) boxes.push_back({cBoxPrj, {TKind::kPrj, Plan.Prj, 0}});
  if (Plan.EPSG && *Plan.EPSG != 0) boxes.push_back({cBoxEPSG, {TKind::kEpsg, "", *Plan.EPSG}});
  if (boxes.empty()) return;

  TComparer comparer;
  std::string without;  // the first shapefile that brings no system
  std::string withPrj;  // the first .prj beside it
  for (const std::string& f : Plan.Files) {
    const TFileSystem own = FileSystem(f);
    if (own.Form == TSystemForm::sfNone) {
      // A table whose system cannot be read is refused by the import.
      if (without.empty() && UpperExt(f) == ".SHP") without = f;
      continue;
    }
    if (own.Form == TSystemForm::sfPrj && withPrj.empty()) withPrj = own.Text;
    const TSystem system = SystemOf(own);
    // The box of the file's own form first: the one a message names.
    std::vector<const TBox*> order;
    for (const TBox& b : boxes)
      if (b.System.Kind == system.Kind) order.push_back(&b);
    for (const TBox& b : boxes)
      if (b.System.Kind != system.Kind) order.push_back(&b);
    for (const TBox* b : order) {
      const TSame same = comparer.Compare(b->System, system);
      if (same != TSame::Yes)
        throw kovra::Exception(kovra::Format(same == TSame::No ? cMsgBoxOtherSystem : cMsgBoxUnknownSystem,
                                             b->Caption, b->System.Name(), own.Name(), f, own.Source));
    }
  }
  if (without.empty()) return;
  // The files without a system take the boxes': they must name one.
  for (size_t i = 0; i < boxes.size(); ++i)
    for (size_t j = i + 1; j < boxes.size(); ++j)
      if (comparer.Compare(boxes[i].System, boxes[j].System) != TSame::Yes)
        throw kovra::Exception(kovra::Format(cMsgBoxesDisagree, boxes[i].Caption, boxes[i].System.Name(),
                                             boxes[j].Caption, boxes[j].System.Name(), without));
  // The import takes them in the system of a .prj beside them (the boxes
  // name it), else in the boxes' unit, the PRJ box going with it.
  std::string prj = withPrj.empty() ? Plan.Prj : withPrj;
  kovra::TCoordinateUnit unit = kovra::cuUnknown;
  if (!kovra::TrimView(prj).empty()) {
    unit = kovra::PrjToCoordinateUnit(prj);
  } else if (!kovra::TrimView(Plan.CoordSys).empty()) {
    unit = kovra::CoordSysUnit(Plan.CoordSys);
  } else {
    unit = kovra::PrjToCoordinateUnit(comparer.Prj(boxes.front().System));
  }
  // A unit none knows: the import says so.
  if (unit == kovra::cuUnknown) return;
  Plan.CoordinateUnit = unit;
  if (!kovra::TrimView(prj).empty()) Plan.Prj = prj;
}

}  // namespace studio
