// The link-based iso outputs of TCalc (IsoLinkDriveTime, IsoLinkDriveTimeDyn,
// IsoLinkServiceArea) and the classification and band split they share.
#include "routing/kovra_calc_isolink.h"

#include <algorithm>
#include <cmath>

#include "foundation/kovra_functions.h"
#include "routing/kovra_calc.h"
#include "routing/kovra_calc_matrix.h"

namespace kovra {

namespace isolink {

namespace {

// A cost counts as reached only below cInfinity; NaN is unreached too, since every comparison with
// it is false.
inline bool Reached(double c) { return c < double(cInfinity); }
inline double Clamp01(double v) { return std::min(1.0, std::max(0.0, v)); }
// A direction that costs nothing (or less) carries its start cost along.
inline double DirectionCost(double k) { return k > 0 ? k : 0; }

// A TPiece holds {b, x, a, k, e, forward}: start position b, end position x (fractions of the
// link), cost a at b, cost k for the whole link length and cost e at x. A forward piece grows from
// the from-node at 0, a backward one from the to-node at 1.
TPiece Forward(double a, double k, double x, double e) { return TPiece{0, Clamp01(x), a, k, e, true}; }
TPiece Backward(double a, double k, double x, double e) { return TPiece{1, Clamp01(x), a, k, e, false}; }

}  // namespace

// Turns a link's end costs into at most two pieces that the fronts from its end nodes reach, and
// returns their count (0 to 2). One-way code 1 admits only from -> to travel, code 2 only to ->
// from.
int32_t ClassifyLink(const TLinkState& s, TPiece (&out)[2]) {
  enum { kNone, kForward, kBackward, kBoth, kWhole } kind = kNone;
  const bool r1 = Reached(s.c1), r2 = Reached(s.c2);
  // An unreached from-node leaves only a backward piece from the to-node, and only if the code
  // permits that direction; an unreached to-node likewise leaves only a forward piece.
  if (!r1) kind = r2 && s.code != 1 ? kBackward : kNone;
  else if (!r2) kind = s.code != 2 ? kForward : kNone;
  else if (s.code == 1) kind = kForward;
  else if (s.code == 2) kind = kBackward;
  else kind = s.noLimit ? kWhole : kBoth;
  if (kind == kNone) return 0;

  const double c1 = s.c1, c2 = s.c2, M = s.MaxCost;
  // Clamping the direction costs to zero or more keeps a piece's cost from falling along it.
  const double a = DirectionCost(s.costFT), b = DirectionCost(s.costTF);
  // If either front crosses the whole link within the limit, the link is covered end to end and is
  // split only where the fronts meet.
  if (kind == kBoth && (M > c1 + a || M > c2 + b)) kind = kWhole;
  // How far each front gets within the limit. A front that costs nothing
  // and is not over the limit at its start gets past the far end, which
  // only the whole and single-direction cases reach: here it gets nowhere.
  const double l = a > 0 ? (M - c1) / a : 0;
  const double u = b > 0 ? (M - c2) / b : 0;

  int32_t n = 0;
  auto add = [&](const TPiece& p) {
    // Pieces shorter than cPieceEpsilon are dropped: a forward piece when it ends near 0, a
    // backward one when it ends near 1.
    if (p.forward ? p.x < cPieceEpsilon : p.x > 1 - cPieceEpsilon) return;
    out[n++] = p;
  };
  // Both fronts to the meeting point t. Their costs there agree; both pieces
  // carry the one value, so the two sides end alike. a + b > 0 wherever the
  // cases below call it.
  auto meet = [&] {
    // Solves c1 + a t = c2 + b (1 - t). Example: c1 = 0, c2 = 4, a = b = 10 gives t = 0.7, where
    // both sides cost 7.
    const double t = (c2 + b - c1) / (a + b);
    const double tc = Clamp01(t);
    const double m = c1 + a * t;
    // When t falls outside [0, 1] and is clamped, each piece takes its end cost from its own front
    // at the clamped point instead of m.
    add(Forward(c1, a, tc, tc == t ? m : c1 + a * tc));
    add(Backward(c2, b, tc, tc == t ? m : c2 + b * (1 - tc)));
  };
  switch (kind) {
    case kWhole:
      // If the forward front reaches the to-node no dearer than c2, it takes the whole link; the
      // mirror test gives the whole link to the backward front.
      if (c1 + a - c2 < cPieceEpsilon) add(Forward(c1, a, 1, c1 + a));
      else if (c2 + b - c1 < cPieceEpsilon) add(Backward(c2, b, 0, c2 + b));
      else meet();
      break;
    case kBoth:
      // If the two reaches overlap (l + u >= 1), the fronts meet inside the limit. Otherwise each
      // stops at cost M and the middle stays unreached: l = 0.3, u = 0.4 gives [0, 0.3] and [0.6,
      // 1].
      if (l + u >= 1) meet();
      else {
        add(Forward(c1, a, l, M));
        add(Backward(c2, b, 1 - u, M));
      }
      break;
    case kForward:
      // A single-direction front takes the whole link when there is no limit or it passes the far
      // node under M; otherwise it stops at l with cost M.
      if (s.noLimit || M > c1 + a) add(Forward(c1, a, 1, c1 + a));
      else add(Forward(c1, a, l, M));
      break;
    case kBackward:
      if (s.noLimit || M > c2 + b) add(Backward(c2, b, 0, c2 + b));
      else add(Backward(c2, b, 1 - u, M));
      break;
    default: break;
  }
  return n;
}

// Pieces of the link that holds the origin at position p: each starts at p with cost 0 and is not
// clipped to MaxCost here, as SplitBands clips at the last step. With code 1 or 2 the part behind
// the origin is added from its end node, and only if that node is below MaxCost.
int32_t OriginLinkPieces(double p, int32_t code, double c1, double c2, double costFT, double costTF,
                         double MaxCost, TPiece (&out)[2]) {
  const double a = DirectionCost(costFT), b = DirectionCost(costTF);
  int32_t n = 0;
  if (code == 1) {
    out[n++] = TPiece{p, 1, 0, a, a * (1 - p), true};
    if (c1 < MaxCost) out[n++] = TPiece{0, p, c1, a, c1 + a * p, true};
  } else if (code == 2) {
    out[n++] = TPiece{p, 0, 0, b, b * p, false};
    if (c2 < MaxCost) out[n++] = TPiece{1, p, c2, b, c2 + b * (1 - p), false};
  } else {
    out[n++] = TPiece{p, 1, 0, a, a * (1 - p), true};
    out[n++] = TPiece{p, 0, 0, b, b * p, false};
  }
  return n;
}

// Cuts a piece at the ascending step costs S; band i holds costs up to S[i]. Example: b = 0, x =
// 1, a = 2, k = 10, e = 12 and S = {5, 10, 15} give [0, 0.3] in band 0, [0.3, 0.8] in band 1 and
// [0.8, 1] in band 2.
void SplitBands(const TPiece& p, const float* S, int32_t n, std::vector<TBandPiece>& out) {
  if (n <= 0) return;
  const double last = S[n - 1];
  // A piece starting at or beyond the last step lies in no band; the negated test refuses NaN as
  // well.
  if (!(p.a < last)) return;
  if (!(0 <= p.b && p.b <= 1 && 0 <= p.x && p.x <= 1)) return;
  // Forward pieces run up from b to x, backward ones down, so a step's position moves in direction
  // dir.
  const double dir = p.x >= p.b ? 1 : -1;
  const double lo = std::min(p.b, p.x), hi = std::max(p.b, p.x);
  int32_t first = 0;
  while (!(p.a < double(S[first]))) ++first;
  int32_t g = n - 1;
  // When e reaches the last step, g stays n - 1 and the piece is cut where its cost reaches that
  // step.
  if (p.e < last) {
    g = first;
    while (!(p.e < double(S[g]))) ++g;
  }
  double begin = p.b, cbegin = p.a;
  for (int32_t i = first; i <= g; ++i) {
    double end, cend;
    // A cost that does not grow along the piece cannot reach the next step, so the piece ends
    // whole at x in its first band.
    if ((i == g && last > p.e) || !(p.k > 0)) {
      end = p.x;
      cend = p.e;
    } else {
      cend = S[i];
      end = std::min(hi, std::max(lo, p.b + dir * (cend - p.a) / p.k));
    }
    // Empty sub-pieces, such as a boundary clamped onto the piece's end, are not written.
    if (end != begin) out.push_back(TBandPiece{begin, end, i, cbegin, cend, p.forward});
    begin = end;
    cbegin = cend;
  }
}

// With no steps (n = 0) each piece is passed on whole with band -1.
void LinkPieces(const TLinkState& s, const float* S, int32_t n, std::vector<TBandPiece>& out) {
  TPiece pieces[2];
  const int32_t count = ClassifyLink(s, pieces);
  for (int32_t i = 0; i < count; ++i) {
    const TPiece& p = pieces[i];
    if (n > 0) SplitBands(p, S, n, out);
    else out.push_back(TBandPiece{p.b, p.x, -1, p.a, p.e, p.forward});
  }
}

}  // namespace isolink

// ---------------------------------------------------------------------------
// The outputs

namespace {

inline constexpr const char* cMsgStepListEmpty = "Steplist is empty";
inline constexpr const char* cMsgLabelCount = "Stringlist need to have same length as Nodelist";
inline constexpr const char* cMsgOffsetNegative = "Offset must be >= 0";
inline constexpr const char* cMsgOffsetTooLarge = "Offset is larger than the steplist";

// Miles for distances when asked; every other criterion keeps its unit.
double CostFactor(const TCalc& C) {
  // Distances are divided by 1.609344, the kilometres in a mile.
  return C.Settings().FRouteCriteria == rcDist && C.DistanceUnit() == duMiles ? 1 / 1.609344 : 1;
}

std::vector<float> StepsOf(const TStepList& S) {
  std::vector<float> v(size_t(S.Count()));
  for (int32_t i = 0; i < S.Count(); ++i) v[size_t(i)] = S.GetItem(i);
  return v;
}

// The frame the three layers share: the header with its pen (width 3, the
// colour set per piece), the links they consider, and one record per piece
// with the link's polyline read once and only when a piece is written.
class TIsoLayer {
public:
  // The field count given to StartHeader has to match the AddField calls each output makes next:
  // 5, 4 or 2.
  TIsoLayer(const TCalc& C, TGISWriter& W, int32_t fields) : fC(C), fNW(C.Network()), fW(W) {
    fW.Pen = C.MIPen();
    fW.Pen.Width = 3;
    fW.StartHeader(fields, otPline);
  }
  // Calls Link(L, code, from-node, to-node) for every link of non-zero length
  // that the vehicle limits admit and that is not closed (one-way code 3,
  // taken as 0 with IgnoreOneway).
  template <class F>
  void ForEachLink(F&& Link) {
    const TCalcSettings& s = fC.Settings();
    const int32_t* from = fNW.Fromnodes().data();
    const int32_t* to = fNW.Tonodes().data();
    const float* length = fNW.Lengths().data();
    for (int32_t L = 1; L <= fNW.LinkCount(); ++L) {
      if (length[L] == 0 || (s.Fanylimit && !fC.LimitOK(L))) continue;
      const int32_t code = s.FIgnoreOneWay ? 0 : fNW.OneWayCode(L);
      if (code == 3) continue;
      // Resetting fRead per link makes Piece read the polyline only once per link, and never for a
      // link that yields no piece.
      fLink = L;
      fRead = false;
      Link(L, code, from[L], to[L]);
    }
  }
  // A record of the current link: the piece [from, to], running from -> to.
  void Piece(double from, double to, uint32_t colour, const std::string& text) {
    if (!fRead) {
      fNW.GetGISSection_raw(fLink, fSection);
      fRead = true;
    }
    fNW.ExtractSection_raw1(fSection, from, to, fPiece);
    fW.Pen.Color = colour;
    fW.AddObject(1, false, text);
    fW.AddSection(1, fPiece);
  }

private:
  const TCalc& fC;
  const TNetwork& fNW;
  TGISWriter& fW;
  int32_t fLink = 0;
  bool fRead = false;
  TFloatPointArrayEx fSection, fPiece;
};

}  // namespace

// Grows one tree per facility with the limit set to the largest step, then splits every admitted
// link into step bands. The facility is taken from the node each piece grew from.
void TCalc::IsoLinkDriveTime(const std::string& filename, TGISFormat GF, const TIntegerList& NL,
                             const TCostArray& Offset, const TStepList& StepList, const TLabelList* SL) {
  if (StepList.Count() == 0) throw Exception(cMsgStepListEmpty);
  calcmatrix::CheckLabels(SL, NL.Count(), cMsgLabelCount);
  calcmatrix::TRestore<float> keep(fS.FMaxCost);
  // The keep guard restores the caller's MaxCost on return or on a throw.
  fS.FMaxCost = StepList.Max();
  TCostArray best;
  TWordArray facility;
  IsoCostMulti(NL, Offset, best, facility);

  const double factor = CostFactor(*this);
  const std::vector<float> steps = StepsOf(StepList);
  FNW.WriteOutputTo(filename, GF, {}, *FGISarray, FGeoJSON, *this, [&](TGISWriter& w) {
    TIsoLayer layer(*this, w, 5);
    if (SL) {
      int32_t width = 0;
      w.SL2GISField(*SL, width);
      // The field record holds one byte; the writers cut longer values.
      w.AddField("Center", gfChar, uint8_t(std::clamp(width, 1, 254)), 0);
    } else {
      w.AddField("Center", gfInteger, 0, 0);
    }
    w.AddField("Link", gfInteger, 0, 0);
    w.AddField("Step", gfSmallInt, 0, 0);
    w.AddField("Cost1", gfFloat, 0, 0);
    w.AddField("Cost2", gfFloat, 0, 0);
    std::vector<std::string> centers(size_t(NL.Count()));
    // Without labels a centre is named by its 0-based position in NL.
    for (int32_t i = 0; i < NL.Count(); ++i)
      centers[size_t(i)] = SL ? calcmatrix::LabelText((*SL)[size_t(i)], false) : IntToStr(i);
    std::vector<isolink::TBandPiece> pieces;
    calcmatrix::TRowText text;
    layer.ForEachLink([&](int32_t L, int32_t code, int32_t f, int32_t t) {
      const isolink::TLinkState s{best[size_t(f)], best[size_t(t)], CostFT(L, 0), CostTF(L, 0), code, fS.FMaxCost,
                                  false};
      pieces.clear();
      isolink::LinkPieces(s, steps.data(), int32_t(steps.size()), pieces);
      for (const isolink::TBandPiece& p : pieces) {
        text.Clear();
        // A forward piece grew from the from-node, so it belongs to that node's facility; a
        // backward one belongs to the to-node's.
        text.Add(centers[facility[size_t(p.forward ? f : t)]]);
        text.Add(IntToStr(L));
        text.Add(IntToStr(p.band + 1));
        text.Add(FloatToStrDot(p.cost1 * factor));
        text.Add(FloatToStrDot(p.cost2 * factor));
        layer.Piece(p.from, p.to, GetBandColor(p.band), text.Text());
      }
    });
  });
}

// The steps at or below OffSet are dropped and the rest are shifted down by it, so the tree from
// loc starts at 0. Example: steps {5, 10, 15} with OffSet 7 give {3, 8} and dropped = 1; band 0 is
// written as Step 2, and 7 is added back to the costs.
void TCalc::IsoLinkDriveTimeDyn(const std::string& filename, TGISFormat GF, const TLocation& loc, float OffSet,
                                const TStepList& StepList) {
  CheckNetwork(true);
  FNW.CheckLocation(loc);
  if (StepList.Count() == 0) throw Exception(cMsgStepListEmpty);
  // Written so that NaN is refused too.
  if (!(OffSet >= 0)) throw Exception(cMsgOffsetNegative);
  // This keeps at least one step in shifted.
  if (OffSet >= StepList.Max()) throw Exception(cMsgOffsetTooLarge);
  calcmatrix::TRestore<float> keep(fS.FMaxCost);
  // The steps beyond OffSet, counted from it; the bands keep the numbers of
  // the caller's steps.
  TStepList shifted;
  int32_t dropped = 0;
  for (int32_t i = 0; i < StepList.Count(); ++i) {
    const float v = StepList.GetItem(i);
    if (v > OffSet) shifted.Add(v - OffSet);
    else ++dropped;
  }
  fS.FMaxCost = shifted.Max();
  TreeFromLocation(loc, fS.FMaxCost, 0, nullptr, apIgnore, 0);

  const double factor = CostFactor(*this);
  const std::vector<float> steps = StepsOf(shifted);
  const int32_t n = int32_t(steps.size());
  FNW.WriteOutputTo(filename, GF, {}, *FGISarray, FGeoJSON, *this, [&](TGISWriter& w) {
    TIsoLayer layer(*this, w, 4);
    w.AddField("Link", gfInteger, 0, 0);
    w.AddField("Step", gfSmallInt, 0, 0);
    w.AddField("Cost1", gfFloat, 0, 0);
    w.AddField("Cost2", gfFloat, 0, 0);
    std::vector<isolink::TBandPiece> pieces;
    calcmatrix::TRowText text;
    layer.ForEachLink([&](int32_t L, int32_t code, int32_t f, int32_t t) {
      const double c1 = NodeCost_raw(f), c2 = NodeCost_raw(t);
      pieces.clear();
      // The origin link's pieces start at loc.percent instead of at its end nodes' costs.
      if (L == loc.link) {
        isolink::TPiece origin[2];
        const int32_t count =
            isolink::OriginLinkPieces(loc.percent, code, c1, c2, CostFT(L, 0), CostTF(L, 0), fS.FMaxCost, origin);
        for (int32_t i = 0; i < count; ++i) isolink::SplitBands(origin[i], steps.data(), n, pieces);
      } else {
        const isolink::TLinkState s{c1, c2, CostFT(L, 0), CostTF(L, 0), code, fS.FMaxCost, false};
        isolink::LinkPieces(s, steps.data(), n, pieces);
      }
      for (const isolink::TBandPiece& p : pieces) {
        text.Clear();
        text.Add(IntToStr(L));
        text.Add(IntToStr(p.band + dropped + 1));
        text.Add(FloatToStrDot((double(OffSet) + p.cost1) * factor));
        text.Add(FloatToStrDot((double(OffSet) + p.cost2) * factor));
        layer.Piece(p.from, p.to, GetBandColor(p.band), text.Text());
      }
    });
  });
}

// Uses the settings' MaxCost unchanged; a limit of 0 is read as no limit. With no steps the pieces
// are written whole and coloured by their centre.
void TCalc::IsoLinkServiceArea(const std::string& filename, TGISFormat GF, const TIntegerList& NL,
                               const TCostArray& Offset) {
  TCostArray best;
  TWordArray facility;
  IsoCostMulti(NL, Offset, best, facility);
  const float maxcost = fS.FMaxCost;

  FNW.WriteOutputTo(filename, GF, {}, *FGISarray, FGeoJSON, *this, [&](TGISWriter& w) {
    TIsoLayer layer(*this, w, 2);
    w.AddField("Center", gfInteger, 0, 0);
    w.AddField("Link", gfInteger, 0, 0);
    std::vector<isolink::TBandPiece> pieces;
    std::string text;
    layer.ForEachLink([&](int32_t L, int32_t code, int32_t f, int32_t t) {
      const isolink::TLinkState s{best[size_t(f)], best[size_t(t)], CostFT(L, 0), CostTF(L, 0), code, maxcost,
                                  maxcost == 0};
      pieces.clear();
      isolink::LinkPieces(s, nullptr, 0, pieces);
      for (const isolink::TBandPiece& p : pieces) {
        // The centre is the facility's position in NL, taken from the node the piece grew from.
        const uint16_t center = facility[size_t(p.forward ? f : t)];
        text = IntToStr(center);
        text += ',';
        text += IntToStr(L);
        layer.Piece(p.from, p.to, GetCenterColor(center), text);
      }
    });
  });
}

}  // namespace kovra
