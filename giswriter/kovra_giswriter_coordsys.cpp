// The writers' coordinate system: the forms a network's system takes in
// each format (DeriveCoordinateSystem), and the notice that tells where a
// layer loses it.

#include <cstdio>
#include <mutex>
#include <set>

#include "giswriter/kovra_giswriter_srs.h"
#include "giswriter/kovra_giswriter_tab.h"

namespace kovra::srs {

namespace {

std::mutex gNoticeLock;
TGISWriterNoticeEvent gNotice;

std::set<std::string> gNoticesTold;  // by the default handler

}  // namespace

std::string SystemName(const TGISWriter& W) {
  if (W.epsg > 0) return "EPSG:" + IntToStr(W.epsg);
  const size_t open = W.PRJ.find('"'), close = open == std::string::npos ? open : W.PRJ.find('"', open + 1);
  if (close == std::string::npos) return "\"" + W.PRJ + "\"";
  const int32_t code = Derived(TSource::Prj, W.PRJ).Epsg;
  return W.PRJ.substr(open, close + 1 - open) + (code > 0 ? " (EPSG:" + IntToStr(code) + ")" : std::string());
}

void Notice(const std::string& Text) {
  TGISWriterNoticeEvent handler;
  bool told = false;
  {
    std::lock_guard<std::mutex> lock(gNoticeLock);
    handler = gNotice;
    if (!handler) told = !gNoticesTold.insert(Text).second;
  }
  if (handler)
    handler(Text);
  else if (!told)
    std::fputs(("kovra: warning: " + Text + "\n").c_str(), stderr);
}

TSRS WriterSRS(const TGISWriter& W) {
  if (W.epsg > 0) return SRSFromEpsg(W.epsg);
  if (!W.PRJ.empty()) return SRSFromWkt(W.PRJ);
  if (!W.CoordSys.empty()) {
    const TDerived& d = Derived(TSource::CoordSys, W.CoordSys);
    // A clause that states its datum's shift places the data itself; an
    // EPSG system is at best near it.
    if (d.Epsg > 0 && !d.StatesShift) return SRSFromEpsg(d.Epsg);
    if (d.Known) return ClauseSRS(W.CoordSys);
  }
  return nullptr;
}

}  // namespace kovra::srs

namespace kovra {

TGISWriterNoticeEvent SetGISWriterNotice(TGISWriterNoticeEvent Handler) {
  std::lock_guard<std::mutex> lock(srs::gNoticeLock);
  std::swap(srs::gNotice, Handler);
  return Handler;
}

std::string SRSName(const TGISWriter& W) {
  if (W.epsg > 0) return "EPSG:" + IntToStr(W.epsg);
  if (!W.PRJ.empty()) return "\"" + W.PRJ + "\"";
  if (!W.CoordSys.empty()) return "\"" + W.CoordSys + "\"";
  return {};
}

int32_t KnownEpsg(const TGISWriter& Writer) {
  if (Writer.epsg > 0) return Writer.epsg;
  if (!Writer.PRJ.empty()) return srs::Derived(srs::TSource::Prj, Writer.PRJ).Epsg;
  if (!Writer.CoordSys.empty() && !IsNonEarthCoordSys(Writer.CoordSys))
    return srs::CoordSysForms(Writer.CoordSys, nullptr).D.Epsg;
  return 0;
}

bool OnTheEarth(const TGISWriter& Writer) {
  return Writer.epsg > 0 || !Writer.PRJ.empty() || (!Writer.CoordSys.empty() && !IsNonEarthCoordSys(Writer.CoordSys));
}

void TGISWriter::DeriveCoordinateSystem(TGISFormat Format, const TFloatRect& Bounds) {
  using namespace srs;
  const bool mapinfo = InSet(GISFormatBit(gfMIF) | GISFormatBit(gfMIF8) | GISFormatBit(gfMITAB) |
                                 GISFormatBit(gfMFAL) | GISFormatBit(gfEFAL) | GISFormatBit(gfEFALx),
                             Format);
  // A TAB written through the TAB library: GDAL reads its .map, not the
  // clause's text.
  const bool tab = Format == gfMITAB && MITAB_supported();
  const bool shp = Format == gfSHP;
  const bool earthClause = !CoordSys.empty() && !IsNonEarthCoordSys(CoordSys);
  if (epsg > 0 || !PRJ.empty()) {
    const TSource source = epsg > 0 ? TSource::Epsg : TSource::Prj;
    const std::string text = epsg > 0 ? IntToStr(epsg) : PRJ;
    // A shapefile's network: its CoordSys is empty, or the import's non-earth
    // stand-in, which loses where on the earth the coordinates lie.
    if (mapinfo && !earthClause) {
      // The stand-in's Bounds keep the TAB's precision over the network.
      const size_t b = BoundsAt(CoordSys);
      const std::string standInBounds = b == std::string::npos ? std::string() : CoordSys.substr(b);
      // Where the data lie: the network's rectangle, else the stand-in's.
      TFloatRect extent{};
      const bool known = DataExtent(&Bounds, CoordSys, extent);
      const TMapInfoForm form = MapInfoForm(source, text, known ? &extent : nullptr, tab);
      if (!form.CoordSys.empty()) {
        std::string bounds = standInBounds;
        if (bounds.empty() && Bounds.xmin < Bounds.xmax && Bounds.ymin < Bounds.ymax)
          bounds = OuterBoundsToStr(Bounds.xmin, Bounds.ymin, Bounds.xmax, Bounds.ymax);
        CoordSys = bounds.empty() ? form.CoordSys : form.CoordSys + " " + bounds;
      } else if (tab && !MapInfoForm(source, text, known ? &extent : nullptr, false).CoordSys.empty()) {
        Notice("TAB layers of a network in " + SystemName(*this) +
               " are written with a NonEarth CoordSys, which places them nowhere on the earth: " + form.Why +
               "; a MIF or a shapefile keeps the system");
      } else {
        Notice("MIF and TAB layers of a network in " + SystemName(*this) +
               " are written with a NonEarth CoordSys, which places them nowhere on the earth: " + form.Why +
               "; a shapefile's .prj keeps the system");
      }
    } else if (tab && earthClause) {
      KeepTabPlaced(*this, source, text, Bounds);
    }
    if (shp && PRJ.empty()) PRJ = Derived(TSource::Epsg, IntToStr(epsg)).Prj;
  } else if (earthClause) {
    // A MapInfo table's network: the shapefile's .prj, the code of GeoJSON
    // and GML, and the system KML and GPX are converted from come from its
    // CoordSys. Other formats would load GDAL for nothing.
    if (tab) {
      KeepTabPlaced(*this, TSource::CoordSys, CoordSys, Bounds);
    } else if (shp || Format == gfGeoJSON || Format == gfGML2 ||
               // A clause that states its shift places KML and GPX itself.
               ((Format == gfKML2 || Format == gfGPX) && !Derived(TSource::CoordSys, CoordSys).StatesShift)) {
      const TCoordSysForms f = CoordSysForms(CoordSys, &Bounds);
      if (shp) {
        PRJ = f.D.Prj;
        if (PRJ.empty() && !f.Why.empty())
          Notice("Shapefile layers of a network in \"" +
                 std::string(TrimView(CoordSys.substr(0, BoundsAt(CoordSys)))) +
                 "\" are written without a .prj, so they lie nowhere on the earth: " + f.Why +
                 "; MIF and TAB layers keep the system");
      } else if (Format == gfGeoJSON || Format == gfGML2) {
        epsg = f.D.Epsg;
      } else if (!f.LonLat.empty()) {
        // GDAL's own reading of the clause misplaces the data.
        if (f.D.Epsg > 0) epsg = f.D.Epsg;
        else PRJ = f.LonLat;
      }
    }
  }
  if (mapinfo) CoordSys = WithOuterBounds(CoordSys, Bounds);
}

}  // namespace kovra
