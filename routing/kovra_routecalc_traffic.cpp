// TRouteCalc's traffic assignment: every trip of a list takes the one best
// route of the calculator's settings and its volume is added to the links of
// that route, per driving direction; the loaded links become a polyline
// layer. Node to node the links are loaded whole; location to location the
// first and last links are loaded only where the trip drives them, and the
// output cuts such links into pieces with their own volumes.
//
// Every route and every merge is done before the layer starts, so a run
// that fails on a trip leaves no output at all; the frame takes away a layer
// whose writer fails half-way.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/kovra_functions.h"
#include "network/kovra_routingresults.h"
#include "routing/kovra_calc.h"
#include "routing/kovra_locationvolume.h"
#include "search/kovra_spatialsearch.h"

namespace kovra {

namespace {

// A volume driven along signed link l: forward into FT, backward into TF.
void LoadLink(TVolumeArray& FT, TVolumeArray& TF, int32_t l, double V) {
  if (l > 0)
    AddVolume(FT[size_t(l)], V);
  else
    AddVolume(TF[size_t(-l)], V);
}

// The loads of one location trip with route links l[0..m-1], starting at p
// on the first link and ending at q on the last.
void LoadLocationRoute(TVolumeArray& FT, TVolumeArray& TF, TLocationVolumeList& LV, const TIntegerArray& l,
                       double p, double q, float V) {
  const size_t m = l.size();
  const int32_t first = l[0], last = l[m - 1];
  if (m == 1) {
    // Start and end on one link: the stretch between p and q, nothing else.
    // An end that lies at the link's node (where the trip enters, where it
    // leaves) needs no cut; two inner ends load [p, 1] and [0, q] (driving
    // backward [0, p] and [q, 1]) and take the whole link away once.
    const bool entered = first > 0 ? p == 0 : p == 1;
    const bool leftAt = first > 0 ? q == 1 : q == 0;
    if (!entered) LV.Add({{first, p}, V, true});
    if (!leftAt) LV.Add({{first, q}, V, false});
    if (entered && leftAt) LoadLink(FT, TF, first, V);
    if (!entered && !leftAt) LoadLink(FT, TF, first, -double(V));
    return;
  }
  // First link: from p on to the end it is left by.
  if (p != 0 && p != 1)
    LV.Add({{first, p}, V, true});
  else if ((p == 0 && first > 0) || (p == 1 && first < 0))
    LoadLink(FT, TF, first, V);
  for (size_t k = 1; k + 1 < m; ++k) LoadLink(FT, TF, l[k], V);
  // Last link: from the end it is entered by up to q.
  if (q != 0 && q != 1)
    LV.Add({{last, q}, V, false});
  else if ((q == 1 && last > 0) || (q == 0 && last < 0))
    LoadLink(FT, TF, last, V);
}

// What both variants share: the snapping, the whole-link volumes and the
// trips without a route. Making it checks what the run needs before any
// trip: the spatial index (the snapping comes first), then the network the
// route searches accept.
struct TAssignment {
  TSpatialSearch search;
  TVolumeArray FT, TF;
  std::unique_ptr<TIntegerList> errors;

  explicit TAssignment(TCalc& c) : search(c.Network()) {
    c.CheckSearchIndex(search);
    c.CheckNetwork(true);
    FT.assign(size_t(c.Network().LinkCount()) + 1, 0.0f);
    TF.assign(FT.size(), 0.0f);
  }
  // NaN and infinities are refused before anything is routed.
  static void CheckVolume(const TTraffic& t, int32_t i) {
    if (!std::isfinite(t.Volume))
      throw EInvalidParameter(Format("Volume of trip %d must be a finite number", i));
  }
  void AddError(int32_t i) {
    if (!errors) errors = std::make_unique<TIntegerList>();
    errors->Add(i);
  }
};

// The volume text of a Single, widened first.
void AppendVolume(std::string& s, float v) { s += FloatToStrDot(double(v)); }

// One record of the layer: link j (from g to s when percents), the two
// volumes, the part of the polyline. text is the caller's reused buffer.
void AddRecord(TGISWriter& w, std::string& text, int32_t j, const double* percents, float ft, float tf,
               TFloatPointArrayEx& part) {
  text.clear();
  AppendInt(text, j);
  text += ',';
  if (percents) {
    text += FloatToStrDot(percents[0]);
    text += ',';
    text += FloatToStrDot(percents[1]);
    text += ',';
  }
  AppendVolume(text, ft);
  text += ',';
  AppendVolume(text, tf);
  w.AddObject(1, false, text);
  w.AddSection(1, part);
}

// The layer's header: ID, with percents Percent1 and Percent2, the volumes.
void AddHeader(TGISWriter& w, const TMIPen& pen, bool percents) {
  w.Pen = pen;
  w.StartHeader(percents ? 5 : 3, otPline);
  w.AddField("ID", gfInteger, 9, 0);
  if (percents) {
    w.AddField("Percent1", gfFloat, 0, 0);
    w.AddField("Percent2", gfFloat, 0, 0);
  }
  w.AddField("VolumeFT", gfFloat, 0, 0);
  w.AddField("VolumeTF", gfFloat, 0, 0);
}

// Sums of one cut position of a run, per kind of item: start or end,
// forward or backward.
struct TCutSums {
  double cut = 0;
  double startFT = 0, endFT = 0, startTF = 0, endTF = 0;
};

}  // namespace

void TRouteCalc::TrafficAssignment(const std::string& filename, TGISFormat GF, const TTrafficList& TL,
                                   std::unique_ptr<TIntegerList>& Errors) {
  Errors.reset();
  TAssignment a(*this);
  for (int32_t i = 0; i < TL.Count(); ++i) {
    const TTraffic& t = TL.GetItem(i);
    TAssignment::CheckVolume(t, i);
    if (t.Volume == 0) continue;
    const int32_t node1 = a.search.NearestNodeSimple(t.P1);
    const int32_t node2 = a.search.NearestNodeSimple(t.P2);
    if (node1 == node2) continue;
    // A cost of 0 is no route: a route between two nodes costs something.
    if (!(Route(node1, node2) > 0)) {
      a.AddError(i);
      continue;
    }
    for (const int32_t l : ExtractRoute(node2).links) LoadLink(a.FT, a.TF, l, t.Volume);
  }

  FNW.WriteOutputTo(filename, GF, {}, *FGISarray, FGeoJSON, *this, [&](TGISWriter& w) {
    AddHeader(w, fS.fMIPen, false);
    std::string text;
    TFloatPointArrayEx poly;
    for (int32_t j = 1; j < int32_t(a.FT.size()); ++j) {
      const float ft = a.FT[size_t(j)], tf = a.TF[size_t(j)];
      if (double(ft) + double(tf) == 0) continue;
      FNW.GetGISSection_raw(j, poly);
      AddRecord(w, text, j, nullptr, ft, tf, poly);
    }
  });
  Errors = std::move(a.errors);
}

void TRouteCalc::TrafficAssignmentDyn(const std::string& filename, TGISFormat GF, const TTrafficList& TL,
                                      std::unique_ptr<TIntegerList>& Errors) {
  Errors.reset();
  TAssignment a(*this);
  TLocationVolumeList LV;
  TRoute route;
  // Round-off of the whole-link sums can leave a piece a hair below 0 only
  // when a trip starts and ends inside one link; with no negative volume
  // among the trips no piece can truly be negative.
  bool negative = false;
  for (int32_t i = 0; i < TL.Count(); ++i) {
    const TTraffic& t = TL.GetItem(i);
    TAssignment::CheckVolume(t, i);
    if (t.Volume == 0) continue;
    negative = negative || t.Volume < 0;
    const TLocation L1 = a.search.NearestLocationSimple(t.P1);
    const TLocation L2 = a.search.NearestLocationSimple(t.P2);
    // A cost of 0 is no route, also for two ends at one location.
    if (!(RouteDynEx(L1, L2, route) > 0)) {
      a.AddError(i);
      continue;
    }
    LoadLocationRoute(a.FT, a.TF, LV, route.links, L1.percent, L2.percent, t.Volume);
  }
  LV.Sort();
  LV.merge();

  FNW.WriteOutputTo(filename, GF, {}, *FGISarray, FGeoJSON, *this, [&](TGISWriter& w) {
    AddHeader(w, fS.fMIPen, true);
    std::string text;
    TFloatPointArrayEx poly, part;
    std::vector<TCutSums> cuts;
    std::vector<double> suffixFT, suffixTF;
    int32_t cursor = 0;
    const int32_t count = LV.Count();
    static constexpr double cWhole[2] = {0, 1};
    for (int32_t j = 1; j < int32_t(a.FT.size()); ++j) {
      const float ft = a.FT[size_t(j)], tf = a.TF[size_t(j)];
      const bool run = cursor < count && std::abs(LV.GetItem(cursor).Loc.link) == j;
      if (!run && double(ft) + double(tf) == 0) continue;
      FNW.GetGISSection_raw(j, poly);
      if (!run) {
        AddRecord(w, text, j, cWhole, ft, tf, poly);
        continue;
      }
      // The run of link j, one entry per distinct position (the list is
      // sorted by position within a link).
      cuts.clear();
      for (; cursor < count; ++cursor) {
        const TLocationVolume& it = LV.GetItem(cursor);
        if (std::abs(it.Loc.link) != j) break;
        if (cuts.empty() || cuts.back().cut != it.Loc.percent) cuts.push_back({it.Loc.percent});
        TCutSums& c = cuts.back();
        const double v = it.Volume;
        if (it.Loc.link > 0)
          (it.Start ? c.startFT : c.endFT) += v;
        else
          (it.Start ? c.startTF : c.endTF) += v;
      }
      // Piece k runs from cut k to cut k + 1 (cut 0 is 0, cut K + 1 is 1).
      // Forward it carries the starts at or before its beginning and the
      // ends at or after its end; backward the starts at or after its end
      // and the ends at or before its beginning. The after-sums are summed
      // from the back, so nothing is taken away from a running total.
      const size_t K = cuts.size();
      suffixFT.assign(K + 1, 0);
      suffixTF.assign(K + 1, 0);
      for (size_t k = K; k-- > 0;) {
        suffixFT[k] = suffixFT[k + 1] + cuts[k].endFT;
        suffixTF[k] = suffixTF[k + 1] + cuts[k].startTF;
      }
      double beforeFT = 0, beforeTF = 0;
      for (size_t k = 0; k <= K; ++k) {
        const double g = k == 0 ? 0.0 : cuts[k - 1].cut;
        const double s = k == K ? 1.0 : cuts[k].cut;
        if (k > 0) {
          beforeFT += cuts[k - 1].startFT;
          beforeTF += cuts[k - 1].endTF;
        }
        double o = double(ft) + beforeFT + suffixFT[k];
        double t = double(tf) + suffixTF[k] + beforeTF;
        if (!negative) {
          o = std::max(o, 0.0);
          t = std::max(t, 0.0);
        }
        const float of = SingleVolume(o), tf2 = SingleVolume(t);
        if (double(of) + double(tf2) == 0) continue;
        FNW.ExtractSection_raw1(poly, g, s, part);
        const double percents[2] = {g, s};
        AddRecord(w, text, j, percents, of, tf2, part);
      }
    }
  });
  Errors = std::move(a.errors);
}

}  // namespace kovra
