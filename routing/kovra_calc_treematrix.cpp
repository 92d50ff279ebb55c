// TCalc's tree-based cost matrices: one tree per origin, grown until every
// destination is settled, on the caller's thread (every row, or the upper
// triangle mirrored) or through the worker pool.
#include <cstdint>
#include <functional>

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

}  // namespace

void TCalc::StartMatrixProgress(int32_t origins) {
  SetProgressMaxValue(origins);
  SetProgressStart(0);
  SetProgressStop(100);
}

TMatrix TCalc::Matrix(const TIntegerList& NL, bool extra, bool symmetric) {
  const bool pooled = fS.FThreads >= 2;
  CheckNetwork(!pooled);
  FNW.CheckNodeList(NL);
  const int32_t n = NL.Count();
  StartMatrixProgress(n);
  const size_t size = size_t(n) + (extra ? 1 : 0);
  TMatrix M = ZeroMatrix(size, size);
  calcmatrix::TIncludeWindow window(*this, IncludeNodesFromNodes(NL, nullptr));
  if (symmetric && !pooled) {
    TIntegerList W;
    for (int32_t i = 0; i < n; ++i) W.Add(NL.GetItem(i));
    SymmetricRows(
        *this, M, n, [&] { TreeFromNode(W.GetItem(0), 0, 1, &W, 0); },
        [&](int32_t k) { return NodeCost_raw(W.GetItem(k)); }, [&] { W.Delete(0); });
  } else {
    const TRowWork MatrixWorker = RowWork(
        M, n, [&NL](TCalc& c, int32_t i) { c.TreeFromNode(NL.GetItem(i), 0, 1, &NL, 0); },
        [&NL](const TCalc& c, int32_t j) { return c.NodeCost_raw(NL.GetItem(j)); });
    RunBatch(n, MatrixWorker);
  }
  ProgressExecuteZero();
  return M;
}

TMatrix TCalc::Matrix2(const TIntegerList& NL1, const TIntegerList& NL2) {
  CheckNetwork(fS.FThreads < 2);
  FNW.CheckNodeList(NL1);
  FNW.CheckNodeList(NL2);
  const int32_t n = NL1.Count(), m = NL2.Count();
  StartMatrixProgress(n);
  TMatrix M = ZeroMatrix(size_t(n), size_t(m));
  calcmatrix::TIncludeWindow window(*this, IncludeNodesFromNodes(NL1, &NL2));
  const TRowWork MatrixWorker = RowWork(
      M, m, [&](TCalc& c, int32_t i) { c.TreeFromNode(NL1.GetItem(i), 0, 1, &NL2, 0); },
      [&NL2](const TCalc& c, int32_t j) { return c.NodeCost_raw(NL2.GetItem(j)); });
  RunBatch(n, MatrixWorker);
  ProgressExecuteZero();
  return M;
}

TMatrix TCalc::MatrixDyn(const TLocationList& LL, bool extra, bool symmetric) {
  const bool pooled = fS.FThreads >= 2;
  CheckNetwork(!pooled);
  FNW.CheckLocationList(LL);
  const int32_t n = LL.Count();
  StartMatrixProgress(n);
  const size_t size = size_t(n) + (extra ? 1 : 0);
  TMatrix M = ZeroMatrix(size, size);
  calcmatrix::TIncludeWindow window(*this, IncludeNodesFromLocations(LL, nullptr));
  if (symmetric && !pooled) {
    TLocationList W;
    for (int32_t i = 0; i < n; ++i) W.Add1(LL.GetItem(i).loc);
    SymmetricRows(
        *this, M, n, [&] { TreeFromLocation(W.GetItem(0).loc, 0, 1, &W, apIgnore, 0); },
        [&](int32_t k) { return CostToLocation(W.GetItem(k).loc); }, [&] { W.Delete(0); });
  } else {
    const TRowWork MatrixDynWorker = RowWork(
        M, n, [&LL](TCalc& c, int32_t i) { c.TreeFromLocation(LL.GetItem(i).loc, 0, 1, &LL, apIgnore, 0); },
        [&LL](const TCalc& c, int32_t j) { return c.CostToLocation(LL.GetItem(j).loc); });
    RunBatch(n, MatrixDynWorker);
  }
  ProgressExecuteZero();
  return M;
}

TMatrix TCalc::MatrixDyn2(const TLocationList& LL1, const TLocationList& LL2) {
  CheckNetwork(fS.FThreads < 2);
  FNW.CheckLocationList(LL1);
  FNW.CheckLocationList(LL2);
  const int32_t n = LL1.Count(), m = LL2.Count();
  StartMatrixProgress(n);
  TMatrix M = ZeroMatrix(size_t(n), size_t(m));
  calcmatrix::TIncludeWindow window(*this, IncludeNodesFromLocations(LL1, &LL2));
  const TRowWork MatrixDynWorker = RowWork(
      M, m, [&](TCalc& c, int32_t i) { c.TreeFromLocation(LL1.GetItem(i).loc, 0, 1, &LL2, apIgnore, 0); },
      [&LL2](const TCalc& c, int32_t j) { return c.CostToLocation(LL2.GetItem(j).loc); });
  RunBatch(n, MatrixDynWorker);
  ProgressExecuteZero();
  return M;
}

}  // namespace kovra
