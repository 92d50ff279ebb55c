// Private to routing/: what the route matrices, their outputs and the route
// pairs share. Scope guards put back every setting a run changes for its
// duration, also when the run fails; the row text is built here so that
// every output quotes and formats alike.
#pragma once

#include <charconv>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/kovra_bitarray.h"
#include "foundation/kovra_functions.h"
#include "routing/kovra_calc.h"

namespace kovra::calcmatrix {

// Puts a variable back to the value it had when the guard was made.
template <class T>
class TRestore {
public:
  explicit TRestore(T& Ref) : fRef(Ref), fOld(Ref) {}
  ~TRestore() { fRef = std::move(fOld); }
  TRestore(const TRestore&) = delete;
  TRestore& operator=(const TRestore&) = delete;

private:
  T& fRef;
  T fOld;
};

}  // namespace kovra::calcmatrix

namespace kovra {

// Sets the vehicle values to 0 for a run and puts them back on every exit,
// preparing the limit test for the restored values (the run's searches
// prepared it for theirs).
class TCalc::TLimitRestore {
public:
  explicit TLimitRestore(TCalc& C) : fC(C), fLimit(C.fS.Flimit), fAny(C.fS.Fanylimit) {
    fC.fS.Flimit.fill(0);
    fC.fS.Fanylimit = false;
    fC.PrepareLimits();
  }
  ~TLimitRestore() {
    fC.fS.Flimit = fLimit;
    fC.fS.Fanylimit = fAny;
    fC.PrepareLimits();
  }
  TLimitRestore(const TLimitRestore&) = delete;
  TLimitRestore& operator=(const TLimitRestore&) = delete;

private:
  TCalc& fC;
  std::array<uint8_t, 9> fLimit;
  bool fAny;
};

// Puts every setting back on every exit; the largest-link cost of the run's
// criterion is dropped and the limit test prepared for the restored values.
class TCalc::TSettingsRestore {
public:
  explicit TSettingsRestore(TCalc& C) : fC(C), fSaved(C.fS) {}
  ~TSettingsRestore() {
    fC.fS = fSaved;
    fC.ClearMaxICost();
    fC.PrepareLimits();
  }
  TSettingsRestore(const TSettingsRestore&) = delete;
  TSettingsRestore& operator=(const TSettingsRestore&) = delete;

private:
  TCalc& fC;
  TCalcSettings fSaved;
};

}  // namespace kovra

namespace kovra::calcmatrix {

// The include-node window of a run: owned here, lent to the calculator's
// searches, withdrawn when the run ends.
class TIncludeWindow {
public:
  TIncludeWindow(TCalc& C, std::unique_ptr<TBitArray> Window) : fC(C), fWindow(std::move(Window)) {
    fC.SetIncludeNodes(fWindow.get());
  }
  ~TIncludeWindow() { fC.SetIncludeNodes(nullptr); }
  TIncludeWindow(const TIncludeWindow&) = delete;
  TIncludeWindow& operator=(const TIncludeWindow&) = delete;

private:
  TCalc& fC;
  std::unique_ptr<TBitArray> fWindow;
};

// A label of an id column: bare (trimmed, as the column type was guessed
// from the trimmed text) in an integer column, else in double quotes with
// inner quotes doubled, so that a quote in a label cannot shift the columns.
inline std::string LabelText(const std::string& Label, bool Bare) {
  if (Bare) return std::string(TrimView(Label));
  std::string s;
  s.reserve(Label.size() + 2);
  AppendQuoted(s, Label);
  return s;
}

// The text of an id value: the label of position i when a list is given,
// else the position.
inline std::string IdText(const TCalc::TLabelList* SL, int32_t i, bool Bare) {
  return SL ? LabelText((*SL)[size_t(i)], Bare) : IntToStr(i);
}

// The duration text of a text Time column. An unreached pair keeps its -1:
// as a duration it would read "0s", the same as a pair at the same place.
inline std::string DurationText(double Minutes) {
  return Minutes == -1 ? std::string("\"-1\"") : MinutesToQuotedStr(Minutes);
}

// Puts the items of a caller's list back unless the run that changes them
// commits: a failed output leaves the list as it was.
class TListRestore {
public:
  explicit TListRestore(TLocationList& LL) : fLL(LL) {
    fItems.reserve(size_t(LL.Count()));
    for (int32_t i = 0; i < LL.Count(); ++i) fItems.push_back(LL.GetItem(i));
  }
  ~TListRestore() {
    if (fCommitted) return;
    for (int32_t i = 0; i < int32_t(fItems.size()) && i < fLL.Count(); ++i) fLL.SetItem(i, fItems[size_t(i)]);
  }
  TListRestore(const TListRestore&) = delete;
  TListRestore& operator=(const TListRestore&) = delete;
  void Commit() { fCommitted = true; }

private:
  TLocationList& fLL;
  std::vector<TLocationListItem> fItems;
  bool fCommitted = false;
};

// Values joined by "," in column order. The Add forms append in place, so
// that a row reused for the next one allocates nothing for its numbers.
class TRowText {
public:
  void Clear() { fText.clear(), fFirst = true; }
  void Add(const std::string& v) {
    Separate();
    fText += v;
  }
  // As FloatToStrDecimals writes v.
  void AddFloat(double v, int decimals) {
    Separate();
    if (decimals < 0) AppendFloatDot(fText, v);
    else fText += FloatToStrDecimals(v, decimals);
  }
  // As IdText writes the id of position i.
  void AddId(const TCalc::TLabelList* SL, int32_t i, bool Bare) {
    Separate();
    if (!SL) AppendInt(i);
    else if (Bare) fText += TrimView((*SL)[size_t(i)]);
    else AppendQuoted(fText, (*SL)[size_t(i)]);
  }
  const std::string& Text() const { return fText; }

private:
  void Separate() {
    if (!fFirst) fText += ',';
    fFirst = false;
  }
  void AppendInt(int32_t v) {
    char b[16];
    const auto r = std::to_chars(b, b + sizeof b, v);
    fText.append(b, r.ptr);
  }
  std::string fText;
  bool fFirst = true;
};

// km, or miles with duMiles; the -1 of a pair without a route stays -1.
inline double InUnit(double km, TDistanceUnit unit, bool reached) {
  return reached && unit == duMiles ? km / 1.609344 : km;
}

// How a pair output lays out its time. The route outputs have one "Time"
// column whose type follows TimeFormatAsString; the tree outputs (and the
// other tree-based tables) keep "Time" in minutes and add a "TimeAsText"
// column of the duration text after it when TimeFormatAsString is set.
enum class TTimeLayout : uint8_t {
  TimeColumn,   // "Time": gfFloat, or gfChar 12 holding the duration text
  TimeAndText,  // "Time" gfFloat when asked, then "TimeAsText" gfChar 12
};

// The value columns of a pair output and how its labels are written.
struct TPairColumns {
  bool dist = false, time = false, cost = false, directdist = false;
  bool timeText = false;    // "Time" holds the duration text (TimeColumn)
  bool timeAsText = false;  // "TimeAsText" follows "Time" (TimeAndText)
  bool bare1 = false, bare2 = false;
  // A row needs its time: for "Time" or for "TimeAsText". Also what the
  // time columns are checked for and what asks for a route.
  bool TimeNeeded() const { return time || timeAsText; }
  // Distance, Time, TimeAsText, Cost and DirectDist present.
  int32_t ValueCount() const {
    return int32_t(dist) + int32_t(time) + int32_t(timeAsText) + int32_t(cost) + int32_t(directdist);
  }
};

// Raises message when SL is given with another count than the list's.
void CheckLabels(const TCalc::TLabelList* SL, int32_t count, const char* message);
// The columns a pair output asks for under C's TimeFormatAsString, before
// its writer exists (bare1 and bare2 come with DeclarePairColumns).
TPairColumns PairColumns(const TCalc& C, bool dist, bool time, bool cost, bool directdist, TTimeLayout layout);
// Pen, header and columns "ID_from", "ID_to", the rank column "N" of type
// rank when given, and the value columns of pc; returns pc with bare1 and
// bare2 set from the id columns' types.
TPairColumns DeclarePairColumns(const TCalc& C, TGISWriter& W, const TCalc::TLabelList* SL1,
                                const TCalc::TLabelList* SL2, TPairColumns pc, bool geometry,
                                std::optional<TGISField> rank = std::nullopt);
// Appends the value columns of a pair row: v holds km, minutes and cost (-1
// each when not reached); directKm the straight-line km.
void PairValuesText(const TCalc& C, const TPairColumns& pc, const TCalc::TRowValues& v, bool reached,
                    double directKm, TRowText& text);
// Calls Row for every pair in output order, reporting the running pair
// count: i < j of one list when symmetric, else every (i, j) but the
// diagonal of one list object.
void ForEachPair(TProgress& P, int32_t n1, int32_t n2, bool same, bool symmetric,
                 const std::function<void(int32_t, int32_t)>& Row);

// One row of a pair output: its text and geometry, built outside any lock
// and handed to the writer as one record. Kept per thread and reused, so
// that its buffers are not allocated again for every row.
struct TPairRow {
  TRowText text;
  // The route when the output needs it (C.fCallRouteFind); the row
  // builders read it, the searches fill it.
  TRoute route;
  bool geometry = false;
  TFloatPointArrayEx line;  // the route polyline, with geometry
  // The off-road parts: from the origin point to the line's first point,
  // and from its last point to the destination point.
  bool leg1 = false, leg2 = false;
  TFloatPoint from{}, to{};
  // AddObject with the record's parts: the legs as two-point parts around
  // the line, or no part without geometry.
  void Write(TGISWriter& W);
};

// The node rows of a pair output (RMatrixOut, MatrixOut): the inputs every
// row reads, shared read-only by the threads that build rows.
struct TNodeRows {
  const TCalc& C;  // settings and work fields
  const TPairColumns& pc;
  const TIntegerList& NL1;
  const TIntegerList& NL2;
  const TCalc::TLabelList* SL1;
  const TCalc::TLabelList* SL2;
  // Row (i, j) into row from c, the search's cost to NL2[j], reached or
  // not, with row.route holding the route when C.fCallRouteFind. False
  // when the row is left out (MaxCost). The same node is a route of
  // nothing: its values are 0, its route is not read and it has no line.
  bool Build(int32_t i, int32_t j, float c, bool reached, TPairRow& row) const;
};

// The location rows of a pair output (RMatrixDynOut, RMatrixPOut,
// MatrixDynOut, MatrixPOut), made on the caller's thread after the
// locations are prepared, then shared read-only by the threads that build
// rows. With C.foffroadspeed <> 0 a pair of two different points gains the
// off-road legs C.fDist1[i] + C.fDist2[j] (km) in distance and time; a set
// MaxCost then holds for the totals under rcDist and rcTime, asked for or
// not; miles come after the legs. DirectDist is between the locations'
// network coordinates, computed here once per item.
class TLocationRows {
public:
  TLocationRows(const TCalc& C, const TPairColumns& pc, const TLocationList& LL1, const TLocationList& LL2,
                const TCalc::TLabelList* SL1, const TCalc::TLabelList* SL2);
  // As TNodeRows::Build, c being the cost to the location LL2[j].
  bool Build(int32_t i, int32_t j, float c, bool reached, TPairRow& row) const;

private:
  const TCalc& C;
  const TPairColumns& pc;
  const TLocationList& LL1;
  const TLocationList& LL2;
  const TCalc::TLabelList* SL1;
  const TCalc::TLabelList* SL2;
  std::vector<TFloatPoint> fXY1, fXY2;
};

// The 2 GB stop of an output: each record is followed by a read of the
// writer's FileIsFull (pooled: holding the batch's mutex, with the record's
// writer calls); once the file is full the row loops end, the layer is
// closed and kept by TNetwork::WriteOutputTo as any other, and Raise,
// called after it, raises "Matrix is not complete (2 GB limit reached)".
class TFullStop {
public:
  // Writes row as one record, holding lock when given, and reads the full
  // flag with it: false once the file is full (then no row is written, so
  // that a pooled run stops at the record that filled the file).
  bool Write(TGISWriter& W, TPairRow& row, std::mutex* lock);
  bool Full() const { return fFull; }
  void Raise() const;

private:
  bool fFull = false;
};

}  // namespace kovra::calcmatrix

namespace kovra {

// The frame of a pair output up to its writer, shared by the route outputs
// (RMatrixOut, RMatrixDynOut, RMatrixPOut) and the tree outputs (MatrixOut,
// MatrixDynOut, MatrixPOut), in this order: the lists, the label lists, the
// symmetric option, the time and cost columns pc needs and the off-road
// speed are checked; fShowRoute := routeobject in a format with geometry;
// the run is pooled when mayPool and Threads >= 2; the search precondition
// sizes the labels unless pooled; the locations are prepared into the
// caller's lists (moved onto open links, or the points snapped, with the
// off-road distances in fDist1 and fDist2); fCallRouteFind is set.
// Every work field (fShowRoute, fCallRouteFind, foffroadspeed, fDist1,
// fDist2) is put back when the frame ends, and the caller's lists too
// unless Commit was called: a failed output leaves them as they were.
class TCalc::TPairOutput {
public:
  TPairOutput(TCalc& C, TGISFormat GF, const TIntegerList& NL1, const TIntegerList& NL2, const TLabelList* SL1,
              const TLabelList* SL2, const calcmatrix::TPairColumns& pc, bool symmetric, bool routeobject,
              bool mayPool);
  // points: MatrixPOut's and RMatrixPOut's snapping of the items' points.
  TPairOutput(TCalc& C, TGISFormat GF, TLocationList& LL1, TLocationList& LL2, const TLabelList* SL1,
              const TLabelList* SL2, const calcmatrix::TPairColumns& pc, bool symmetric, bool routeobject,
              bool mayPool, bool nearestOpen, bool points, double offroadspeed, bool skiplinkbit);
  TPairOutput(const TPairOutput&) = delete;
  TPairOutput& operator=(const TPairOutput&) = delete;

  bool Pooled() const { return fPooled; }
  // The prepared locations stay in the caller's lists.
  void Commit();

private:
  void Start(TGISFormat GF, const calcmatrix::TPairColumns& pc, bool routeobject, bool mayPool);
  // NearestOpenDyn of every item, under SmartInit; the lists change only
  // once every item is done.
  void MoveToNearestOpen(TLocationList& LL1, TLocationList& LL2);

  TCalc& fC;
  calcmatrix::TRestore<bool> fShowRoute, fCallRouteFind;
  calcmatrix::TRestore<float> fSpeed;
  calcmatrix::TRestore<std::shared_ptr<TDoubleArray>> fDist1, fDist2;
  std::optional<calcmatrix::TListRestore> fKeep1, fKeep2;
  bool fPooled = false;
};

}  // namespace kovra
