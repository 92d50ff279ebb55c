// TCalc's tree-based cost matrices: one tree per origin, grown until every
// destination is settled, on the caller's thread (every row, or the upper
// triangle mirrored) or through the worker pool.
#include <cstdint>
#include <functional>
#include <memory>

#include "routing/kovra_calc.h"
#include "routing/kovra_calc_matrix.h"

namespace kovra {

namespace {

using TRowWork = std::function<bool(TCalc& calc, int32_t k)>;

TMatrix ZeroMatrix(size_t rows, size_t columns) { return TMatrix(rows, TCostArray(columns, 0.0f)); }

// Row i of M from a tree grown on calc: the same steps on the caller's
// thread (progress and cancel) and on a worker's clone (which has neither).
// Tree(calc, i) grows the tree of origin i; Cost(calc, j) reads destination
// j from it.
template <class TreeF, class CostF>
TRowWork RowWork(TMatrix& M, int32_t m, TreeF Tree, CostF Cost) {
  return [&M, m, Tree, Cost](TCalc& c, int32_t i) {
    c.ProgressExecute(i);
    Tree(c, i);
    if (c.Cancelled()) return false;
    TCostArray& row = M[size_t(i)];
    for (int32_t j = 0; j < m; ++j) row[size_t(j)] = Cost(c, j);
    return true;
  };
}

// The symmetric path on the caller's thread over the working list W (a copy
// of the one list): row i from a tree grown from W's first entry until
// every entry of W is settled, mirrored; then the first entry leaves W, so
// later trees stop earlier. Tree() grows that tree, Cost(k) reads entry k
// of W, Drop() deletes W's first entry.
template <class TreeF, class CostF, class DropF>
void SymmetricRows(TCalc& c, TMatrix& M, int32_t n, TreeF Tree, CostF Cost, DropF Drop) {
  for (int32_t i = 0; i + 1 < n; ++i) {
    c.ProgressExecute(i);
    Tree();
    if (c.Cancelled()) break;
    for (int32_t k = 1; k < n - i; ++k) {
      const float v = Cost(k);
      M[size_t(i)][size_t(i + k)] = v;
      M[size_t(i + k)][size_t(i)] = v;
    }
    Drop();
  }
}

// What differs between node and location lists.
void GrowTree(TCalc& c, const TIntegerList& L, int32_t i, const TIntegerList& targets) {
  c.TreeFromNode(L.GetItem(i), 0, 1, &targets, 0);
}
void GrowTree(TCalc& c, const TLocationList& L, int32_t i, const TLocationList& targets) {
  c.TreeFromLocation(L.GetItem(i).loc, 0, 1, &targets, apIgnore, 0);
}
float CostTo(const TCalc& c, const TIntegerList& L, int32_t j) { return c.NodeCost_raw(L.GetItem(j)); }
float CostTo(const TCalc& c, const TLocationList& L, int32_t j) { return c.CostToLocation(L.GetItem(j).loc); }
void CheckList(const TNetwork& nw, const TIntegerList& L) { nw.CheckNodeList(L); }
void CheckList(const TNetwork& nw, const TLocationList& L) { nw.CheckLocationList(L); }
std::unique_ptr<TBitArray> Window(const TCalc& c, const TIntegerList& L1, const TIntegerList* L2) {
  return c.IncludeNodesFromNodes(L1, L2);
}
std::unique_ptr<TBitArray> Window(const TCalc& c, const TLocationList& L1, const TLocationList* L2) {
  return c.IncludeNodesFromLocations(L1, L2);
}

// The frame of the four forms: origins L1, destinations L2 (the same list
// for the one-list forms, whose result is square, with extra one larger).
// Run runs a batch on the calculator's runner.
template <class List>
TMatrix TreeMatrix(TCalc& c, const List& L1, const List& L2, bool oneList, bool extra, bool symmetric,
                   const std::function<void(int32_t, const TRowWork&)>& Run) {
  const bool pooled = c.Threads() >= 2;
  c.CheckNetwork(!pooled);
  CheckList(c.Network(), L1);
  if (!oneList) CheckList(c.Network(), L2);
  const int32_t n = L1.Count(), m = L2.Count();
  c.SetProgressMaxValue(n);
  c.SetProgressStart(0);
  c.SetProgressStop(100);
  const size_t e = oneList && extra ? 1 : 0;
  TMatrix M = ZeroMatrix(size_t(n) + e, size_t(m) + e);
  calcmatrix::TIncludeWindow window(c, Window(c, L1, oneList ? nullptr : &L2));
  if (oneList && symmetric && !pooled) {
    List W;
    for (int32_t i = 0; i < n; ++i) W.Add(L1.GetItem(i));
    SymmetricRows(
        c, M, n, [&] { GrowTree(c, W, 0, W); }, [&](int32_t k) { return CostTo(c, W, k); }, [&] { W.Delete(0); });
  } else {
    // MatrixWorker (node lists) or MatrixDynWorker (location lists).
    Run(n, RowWork(
               M, m, [&L1, &L2](TCalc& x, int32_t i) { GrowTree(x, L1, i, L2); },
               [&L2](const TCalc& x, int32_t j) { return CostTo(x, L2, j); }));
  }
  c.ProgressExecuteZero();
  return M;
}

}  // namespace

TMatrix TCalc::Matrix(const TIntegerList& NL, bool extra, bool symmetric) {
  return TreeMatrix(*this, NL, NL, true, extra, symmetric, [this](int32_t n, const TRowWork& w) { RunBatch(n, w); });
}

TMatrix TCalc::Matrix2(const TIntegerList& NL1, const TIntegerList& NL2) {
  return TreeMatrix(*this, NL1, NL2, false, false, false, [this](int32_t n, const TRowWork& w) { RunBatch(n, w); });
}

TMatrix TCalc::MatrixDyn(const TLocationList& LL, bool extra, bool symmetric) {
  return TreeMatrix(*this, LL, LL, true, extra, symmetric, [this](int32_t n, const TRowWork& w) { RunBatch(n, w); });
}

TMatrix TCalc::MatrixDyn2(const TLocationList& LL1, const TLocationList& LL2) {
  return TreeMatrix(*this, LL1, LL2, false, false, false,
                    [this](int32_t n, const TRowWork& w) { RunBatch(n, w); });
}

}  // namespace kovra
