// What the pair outputs share: the id columns, the value columns' checks
// and values, the move onto an open link, the snapping of points, the frame
// up to the writer, the rows and the 2 GB stop.
#include <algorithm>
#include <functional>
#include <vector>

#include "routing/kovra_calc.h"
#include "routing/kovra_calc_matrix.h"
#include "search/kovra_spatialsearch.h"

namespace kovra {

// Holds what the pair outputs share, from their checks to each record written. A TPairOutput
// checks the lists, labels and value columns, decides pooling and whether a route walk is needed,
// and prepares the locations in the caller's lists (moved onto open links, or points snapped with
// their off-road distances in fDist1 and fDist2); the lists go back unless Commit is called.
// DeclarePairColumns writes the header and returns which id columns take bare labels. ForEachPair
// calls the caller's row function in output order; TNodeRows or TLocationRows fill a reused
// TPairRow, and TFullStop writes it, under the batch's lock when given, until the file is full.
TGISField TCalc::AddIDField(TGISWriter& W, const std::string& Name, const TLabelList* SL) const {
  if (!SL) {
    W.AddField(Name, gfInteger, 0, 0);
    return gfInteger;
  }
  int32_t width = 0;
  // SL2GISField sets width from the labels; the returned type also decides, in DeclarePairColumns,
  // whether labels are written bare (gfInteger) or quoted.
  const TGISField f = W.SL2GISField(*SL, width);
  // The field record holds one byte; the writers cap a wider text column.
  W.AddField(Name, f, uint8_t(std::min(width, 254)), 0);
  return f;
}

void TCalc::CheckValueColumns(bool time, bool cost) const {
  FNW.CheckOpen();
  // The slots as they name the network's columns now: the flags the setters
  // kept may be stale after a reopening or after columns were created.
  if (time) {
    // The size is taken as int64 so that a negative slot is compared without unsigned wrap-around;
    // with 3 time columns, slots -1 and 3 both fail.
    const int64_t times = int64_t(FNW.Times().size());
    auto bad = [times](int32_t t) { return !(0 <= t && t < times); };
    if (std::any_of(fS.FTimeFT.begin(), fS.FTimeFT.end(), bad) ||
        std::any_of(fS.FTimeTF.begin(), fS.FTimeTF.end(), bad))
      throw Exception(cMsgTimeArraysNotSetup);
  }
  if (cost) {
    const int64_t costs = int64_t(FNW.Costs().size());
    if (!(0 <= fS.FCostFT && fS.FCostFT < costs && 0 <= fS.FCostTF && fS.FCostTF < costs))
      throw Exception(cMsgCostArraysNotSetup);
  }
}

// The search's cost already is the value of the route criterion, so only the other asked values
// need the route walked: under rcTime, dist or cost asks for it, time alone does not. The default
// branch covers rcDist and any other criterion.
bool TCalc::RouteFindNeeded(bool showRoute, bool dist, bool time, bool cost) const {
  if (showRoute) return true;
  switch (fS.FRouteCriteria) {
    case rcTime: return dist || cost;
    case rcCost: return dist || time;
    default: return time || cost;
  }
}

TCalc::TRowValues TCalc::RowValues(float c, const TRoute& route, bool dist, bool time, bool cost) const {
  TRowValues v;
  const TRouteCriteria rc = fS.FRouteCriteria;
  // Each asked value is taken from c when it is the criterion's own, else measured along route.
  if (dist) v.Distance = rc == rcDist ? double(c) : double(FNW.RouteLength(route));
  if (time) v.Time = rc == rcTime ? double(c) : double(RouteTime(route));
  if (cost) v.Cost = rc == rcCost ? double(c) : double(RouteCost(route));
  return v;
}

bool TCalc::MoveToNearestOpen(TLocation& loc) {
  int32_t node = 0, link = 0;
  float cost = 0;
  NearestOpenDyn(loc, node, link, cost);
  // No open link found (link 0) or already on that link: the location stays.
  if (link == 0 || link == loc.link) return false;
  // The location is put on the end of the link at the open node: 0.0 when node is the link's from
  // node, else 1.0.
  loc = TLocation{link, FNW.Link2FromNode(link) == node ? 0.0 : 1.0};
  return true;
}

void TCalc::CheckSearchIndex(const TSpatialSearch& s) const { s.CheckSpatialIndex(); }

void TCalc::SnapMatrixPoints(TLocationList& LL1, TLocationList& LL2, bool nearestOpen, bool skiplinkbit) {
  // One list object is snapped once; s2 stays empty and fDist2 then shares s1's array.
  const bool same = &LL1 == &LL2;
  TSpatialSearch search(FNW);
  TBitArray skip;
  if (skiplinkbit) {
    FNW.SkipLinks2BitArray(skip);
    search.SetSkipLinks(&skip);
  }
  const bool legs = foffroadspeed != 0;
  struct TSnapped {
    std::vector<TLocation> locs;
    std::shared_ptr<TDoubleArray> dist;
  };
  auto snap = [&](const TLocationList& LL) {
    TSnapped s;
    s.locs.resize(size_t(LL.Count()));
    // Off-road distances are kept only with an off-road speed; without one s.dist stays null.
    if (legs) s.dist = std::make_shared<TDoubleArray>(size_t(LL.Count()));
    for (int32_t i = 0; i < LL.Count(); ++i) {
      const TFloatPoint P = LL.GetItem(i).P;
      if (legs) {
        int32_t side = 0;
        TFloatPoint Pnew{};
        search.NearestLocation(P, s.locs[size_t(i)], side, (*s.dist)[size_t(i)], Pnew);
      } else {
        s.locs[size_t(i)] = search.NearestLocationSimple(P);
      }
    }
    return s;
  };
  TSnapped s1 = snap(LL1);
  TSnapped s2 = same ? TSnapped{} : snap(LL2);
  // Each location moved onto an open link has its off-road distance set to 0, so no leg is added
  // or drawn for it.
  if (nearestOpen) {
    calcmatrix::TRestore<bool> smart(fS.FSmartInit);
    SetSmartInit(true);
    // With one list object s2 is empty, so only s1 is moved.
    for (TSnapped* s : {&s1, &s2})
      for (size_t i = 0; i < s->locs.size(); ++i)
        if (MoveToNearestOpen(s->locs[i]) && s->dist) (*s->dist)[i] = 0;
  }
  // Nothing can fail from here on.
  auto put = [](TLocationList& LL, const TSnapped& s) {
    for (int32_t i = 0; i < LL.Count(); ++i) {
      TLocationListItem it = LL.GetItem(i);
      it.loc = s.locs[size_t(i)];
      LL.SetItem(i, it);
    }
  };
  // The lists are written only after every item has been snapped and moved, so an exception above
  // leaves them unchanged.
  put(LL1, s1);
  if (!same) put(LL2, s2);
  if (legs) {
    fDist1 = s1.dist;
    fDist2 = same ? s1.dist : s2.dist;
  }
}

// ---------------------------------------------------------------------------
// The frame of the pair outputs

TCalc::TPairOutput::TPairOutput(TCalc& C, TGISFormat GF, const TIntegerList& NL1, const TIntegerList& NL2,
                                const TLabelList* SL1, const TLabelList* SL2, const calcmatrix::TPairColumns& pc,
                                bool symmetric, bool routeobject, bool mayPool)
    : fC(C), fShowRoute(C.fShowRoute), fCallRouteFind(C.fCallRouteFind), fSpeed(C.foffroadspeed),
      fDist1(C.fDist1), fDist2(C.fDist2) {
  // Every check comes before Start, so a refused input changes no work field.
  C.FNW.CheckOpen();
  C.FNW.CheckNodeList(NL1);
  C.FNW.CheckNodeList(NL2);
  calcmatrix::CheckLabels(SL1, NL1.Count(), "NL1 and SL1 need to have same length");
  calcmatrix::CheckLabels(SL2, NL2.Count(), "NL2 and SL2 need to have same length");
  if (symmetric && &NL1 != &NL2) throw Exception("Symmetric is not possible when NL1 and NL2 are different");
  C.CheckValueColumns(pc.TimeNeeded(), pc.cost);
  Start(GF, pc, routeobject, mayPool);
}

TCalc::TPairOutput::TPairOutput(TCalc& C, TGISFormat GF, TLocationList& LL1, TLocationList& LL2,
                                const TLabelList* SL1, const TLabelList* SL2, const calcmatrix::TPairColumns& pc,
                                bool symmetric, bool routeobject, bool mayPool, bool nearestOpen, bool points,
                                double offroadspeed, bool skiplinkbit)
    : fC(C), fShowRoute(C.fShowRoute), fCallRouteFind(C.fCallRouteFind), fSpeed(C.foffroadspeed),
      fDist1(C.fDist1), fDist2(C.fDist2) {
  const bool same = &LL1 == &LL2;
  C.FNW.CheckOpen();
  // One list object is checked once.
  for (TLocationList* L : {&LL1, same ? nullptr : &LL2})
    if (L) points ? C.FNW.CheckLocationListP(*L) : C.FNW.CheckLocationList(*L);
  calcmatrix::CheckLabels(SL1, LL1.Count(), "LL1 and SL1 need to have same length");
  calcmatrix::CheckLabels(SL2, LL2.Count(), "LL2 and SL2 need to have same length");
  if (symmetric && !same) throw Exception("Symmetric is not possible when LL1 and LL2 are different");
  C.CheckValueColumns(pc.TimeNeeded(), pc.cost);
  // NaN is refused too.
  if (points && !(offroadspeed >= 0)) throw Exception("Offroadspeed must be >= 0");
  Start(GF, pc, routeobject, mayPool);
  // The prepared locations go into the caller's lists; a failure later on
  // puts the lists back.
  fKeep1.emplace(LL1);
  if (!same) fKeep2.emplace(LL2);
  // Node-placed locations get no off-road legs; fSpeed restores the previous speed when the frame
  // ends.
  C.foffroadspeed = 0;
  if (points) {
    C.foffroadspeed = float(offroadspeed);
    // Cleared so that only arrays made by this snapping are read; without legs they stay null.
    C.fDist1.reset();
    C.fDist2.reset();
    C.SnapMatrixPoints(LL1, LL2, nearestOpen, skiplinkbit);
  } else if (nearestOpen) {
    MoveToNearestOpen(LL1, LL2);
  }
}

void TCalc::TPairOutput::Start(TGISFormat GF, const calcmatrix::TPairColumns& pc, bool routeobject, bool mayPool) {
  // Route lines are drawn only in a format with geometry.
  fC.fShowRoute = routeobject && InSet(GISFormatsWithGeometry, GF);
  // Route lines too: the vertex reader's reads are positional, safe from
  // any number of threads, cached or not.
  fPooled = mayPool && fC.fS.FThreads >= 2;
  // As the class comment says, the labels are sized here only when the run is not pooled.
  fC.CheckNetwork(!fPooled);
  fC.fCallRouteFind = fC.RouteFindNeeded(fC.fShowRoute, pc.dist, pc.TimeNeeded(), pc.cost);
}

void TCalc::TPairOutput::MoveToNearestOpen(TLocationList& LL1, TLocationList& LL2) {
  // One list object gets a null second slot, so its items are moved once.
  TLocationList* lists[2] = {&LL1, &LL1 == &LL2 ? nullptr : &LL2};
  std::vector<TLocation> moved[2];
  {
    calcmatrix::TRestore<bool> smart(fC.fS.FSmartInit);
    fC.SetSmartInit(true);
    for (int k = 0; k < 2; ++k)
      if (lists[k])
        for (int32_t i = 0; i < lists[k]->Count(); ++i) {
          moved[k].push_back(lists[k]->GetItem(i).loc);
          fC.MoveToNearestOpen(moved[k].back());
        }
  }
  // Written back only after every move succeeded, so a failure leaves the lists unchanged.
  for (int k = 0; k < 2; ++k)
    if (lists[k])
      for (int32_t i = 0; i < lists[k]->Count(); ++i) {
        TLocationListItem it = lists[k]->GetItem(i);
        it.loc = moved[k][size_t(i)];
        lists[k]->SetItem(i, it);
      }
}

void TCalc::TPairOutput::Commit() {
  if (fKeep1) fKeep1->Commit();
  if (fKeep2) fKeep2->Commit();
}

namespace calcmatrix {

void CheckLabels(const TCalc::TLabelList* SL, int32_t count, const char* message) {
  // Compared as int64 so that a label count beyond int32 range cannot wrap to the item count.
  if (SL && int64_t(SL->size()) != int64_t(count)) throw Exception(message);
}

TPairColumns PairColumns(const TCalc& C, bool dist, bool time, bool cost, bool directdist, TTimeLayout layout) {
  TPairColumns pc;
  pc.dist = dist, pc.time = time, pc.cost = cost, pc.directdist = directdist;
  const bool text = C.TimeFormatAsString();
  switch (layout) {
    // Without a Time column timeText stays false even when text is on; TimeAndText adds TimeAsText
    // whether or not Time is asked.
    case TTimeLayout::TimeColumn: pc.timeText = time && text; break;
    case TTimeLayout::TimeAndText: pc.timeAsText = text; break;
  }
  return pc;
}

TPairColumns DeclarePairColumns(const TCalc& C, TGISWriter& W, const TCalc::TLabelList* SL1,
                                const TCalc::TLabelList* SL2, TPairColumns pc, bool geometry,
                                std::optional<TGISField> rank) {
  W.Pen = C.MIPen();
  // The field count is the two ids, the rank and the values: rank with dist and time gives 5.
  W.StartHeader(2 + int32_t(rank.has_value()) + pc.ValueCount(), geometry ? otPline : otNone);
  pc.bare1 = C.AddIDField(W, "ID_from", SL1) == gfInteger;
  pc.bare2 = C.AddIDField(W, "ID_to", SL2) == gfInteger;
  if (rank) W.AddField("N", *rank, 0, 0);
  if (pc.dist) W.AddField("Distance", gfFloat, 0, 0);
  if (pc.time) {
    if (pc.timeText) W.AddField("Time", gfChar, 12, 0);
    else W.AddField("Time", gfFloat, 0, 0);
  }
  if (pc.timeAsText) W.AddField("TimeAsText", gfChar, 12, 0);
  if (pc.cost) W.AddField("Cost", gfFloat, 0, 0);
  if (pc.directdist) W.AddField("DirectDist", gfFloat, 0, 0);
  return pc;
}

void PairValuesText(const TCalc& C, const TPairColumns& pc, const TCalc::TRowValues& v, bool reached,
                    double directKm, calcmatrix::TRowText& text) {
  const TDistanceUnit unit = C.DistanceUnit();
  // InUnit leaves the -1 of an unreached pair as it is, so it reads -1 in either unit.
  if (pc.dist) text.AddFloat(InUnit(v.Distance, unit, reached), C.DecimalsDist());
  if (pc.time) {
    if (pc.timeText) text.Add(DurationText(v.Time));
    else text.AddFloat(v.Time, C.DecimalsTime());
  }
  if (pc.timeAsText) text.Add(DurationText(v.Time));
  // Decimals -1 makes AddFloat use AppendFloatDot.
  if (pc.cost) text.AddFloat(v.Cost, -1);
  if (pc.directdist) text.AddFloat(InUnit(directKm, unit, true), C.DecimalsDist());
}

void ForEachPair(TProgress& P, int32_t n1, int32_t n2, bool same, bool symmetric,
                 const std::function<void(int32_t, int32_t)>& Row) {
  P.SetProgressStart(0);
  P.SetProgressStop(100);
  int64_t done = 0;
  if (symmetric) {
    // n1 = 4 gives 6 pairs, (0,1) to (2,3); the non-symmetric count for one list of 4 is 4*4-4 =
    // 12.
    P.SetProgressMaxValue(double(n1) * double(n1 - 1) / 2);
    for (int32_t i = 0; i + 1 < n1; ++i)
      for (int32_t j = i + 1; j < n1; ++j) {
        // The count passed is the rows done before this one.
        P.ProgressExecute(double(done++));
        Row(i, j);
      }
    return;
  }
  P.SetProgressMaxValue(double(n1) * double(n2) - (same ? n1 : 0));
  for (int32_t i = 0; i < n1; ++i)
    for (int32_t j = 0; j < n2; ++j) {
      if (same && i == j) continue;
      P.ProgressExecute(double(done++));
      Row(i, j);
    }
}

void TPairRow::Write(TGISWriter& W) {
  if (!geometry) {
    W.AddObject(0, false, text.Text());
    return;
  }
  // AddSection may densify the line in place: its ends are taken first.
  const TFloatPoint first = line.Pnt[0], last = line.Pnt[size_t(line.Count - 1)];
  // The line plus one part per leg: with both legs there are 3 parts and the line is part 2.
  W.AddObject(1 + int32_t(leg1) + int32_t(leg2), false, text.Text());
  int32_t part = 0;
  if (leg1) W.AddSection3(++part, from, first);
  W.AddSection(++part, line);
  if (leg2) W.AddSection3(++part, last, to);
}

bool TNodeRows::Build(int32_t i, int32_t j, float c, bool reached, TPairRow& row) const {
  const float maxcost = C.MaxCost();
  // With MaxCost set, unreached pairs and pairs over the limit are left out; with 0 every pair is
  // written, unreached ones with -1.
  if (maxcost != 0 && (!reached || c > maxcost)) return false;
  const int32_t a = NL1.GetItem(i), b = NL2.GetItem(j);
  TCalc::TRowValues v{-1, -1, -1};
  // The same node gives zero values and the route is not read.
  if (reached) v = a == b ? TCalc::TRowValues{} : C.RowValues(c, row.route, pc.dist, pc.TimeNeeded(), pc.cost);
  row.text.Clear();
  row.text.AddId(SL1, i, pc.bare1);
  row.text.AddId(SL2, j, pc.bare2);
  const TNetwork& NW = C.Network();
  PairValuesText(C, pc, v, reached, pc.directdist ? NW.DistanceBetweenNodes_raw(a, b) : 0, row.text);
  // A zero cost or the same node draws no line.
  row.geometry = C.fShowRoute && reached && c != 0 && a != b;
  row.leg1 = row.leg2 = false;
  if (row.geometry) row.line = NW.GetGISSectionRoute(row.route);
  return true;
}

TLocationRows::TLocationRows(const TCalc& C, const TPairColumns& pc, const TLocationList& LL1,
                             const TLocationList& LL2, const TCalc::TLabelList* SL1, const TCalc::TLabelList* SL2)
    : C(C), pc(pc), LL1(LL1), LL2(LL2), SL1(SL1), SL2(SL2) {
  if (!pc.directdist) return;
  // Once per item rather than per pair: on uncached vertices each is a read
  // of the link's polyline.
  const TNetwork& NW = C.Network();
  auto coordinates = [&NW](const TLocationList& LL, std::vector<TFloatPoint>& xy) {
    xy.resize(size_t(LL.Count()));
    for (int32_t i = 0; i < LL.Count(); ++i) xy[size_t(i)] = NW.Location2Coordinate_raw(LL.GetItem(i).loc, 0);
  };
  coordinates(LL1, fXY1);
  if (&LL1 == &LL2) fXY2 = fXY1;
  else coordinates(LL2, fXY2);
}

bool TLocationRows::Build(int32_t i, int32_t j, float c, bool reached, TPairRow& row) const {
  const float maxcost = C.MaxCost();
  if (maxcost != 0 && (!reached || c > maxcost)) return false;
  const TLocationListItem& o = LL1.GetItem(i);
  const TLocationListItem& d = LL2.GetItem(j);
  const bool legs = C.foffroadspeed != 0;
  TCalc::TRowValues v{-1, -1, -1};
  double d1 = 0, d2 = 0;
  if (reached) {
    v = C.RowValues(c, row.route, pc.dist, pc.TimeNeeded(), pc.cost);
    // Points at the same place get no legs; their row keeps the network values alone.
    if (legs && (o.P.x != d.P.x || o.P.y != d.P.y)) {
      d1 = (*C.fDist1)[size_t(i)];
      d2 = (*C.fDist2)[size_t(j)];
      // 0.3 + 0.2 km at an off-road speed of 10 gives 0.5 km and 3 minutes.
      const double km = d1 + d2, minutes = km / double(C.foffroadspeed) * 60;
      v.Distance += km;
      v.Time += minutes;
      // The limit holds for the whole trip, asked for or not.
      const TRouteCriteria rc = C.Settings().FRouteCriteria;
      // The search's c holds only the network part, so the limit is tested again with the legs
      // added.
      if (maxcost != 0 && ((rc == rcDist && double(c) + km > double(maxcost)) ||
                           (rc == rcTime && double(c) + minutes > double(maxcost))))
        return false;
    }
  }
  row.text.Clear();
  // False is passed as Bare, so location labels are always quoted here, whatever the column type.
  row.text.AddId(SL1, i, false);
  row.text.AddId(SL2, j, false);
  const TNetwork& NW = C.Network();
  PairValuesText(C, pc, v, reached, pc.directdist ? NW.DistanceBetweenPoints_raw(fXY1[size_t(i)], fXY2[size_t(j)]) : 0,
                 row.text);
  row.geometry = C.fShowRoute && reached && c != 0;
  // A leg is drawn only for a positive off-road distance, so a point on the line or moved onto an
  // open link draws none.
  row.leg1 = row.geometry && legs && d1 > 0;
  row.leg2 = row.geometry && legs && d2 > 0;
  row.from = o.P;
  row.to = d.P;
  if (row.geometry) row.line = NW.GetGISSectionRoute(row.route);
  return true;
}

bool TFullStop::Write(TGISWriter& W, TPairRow& row, std::mutex* lock) {
  std::unique_lock<std::mutex> hold;
  // Without a lock the call is unguarded, as for a run on one thread.
  if (lock) hold = std::unique_lock<std::mutex>(*lock);
  // Another worker filled the file: nothing more goes into it.
  if (fFull) return false;
  row.Write(W);
  // The record that fills the file is written, and this call already returns false for it.
  if (W.FileIsFull()) fFull = true;
  return !fFull;
}

void TFullStop::Raise() const {
  // Nothing happens when the file never filled.
  if (fFull) throw Exception(cMsgMatrixNotComplete);
}

}  // namespace calcmatrix

}  // namespace kovra
