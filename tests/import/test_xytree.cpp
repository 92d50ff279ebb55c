#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "foundation/kovra_io.h"
#include "import/kovra_xytree.h"
#include "import/support/xytree_oracle.h"
#include "support/test_raises.h"

namespace kovra {
namespace {

using testsupport::MessageOf;
using testsupport::TTreeXYIndex;

TEST(XYTree, NumbersByDescendingDegreeThenPoint) {
  struct Case {
    const char* name;
    std::vector<TFloatPoint> ends;
    std::vector<int32_t> ids;  // per end
  };
  const double x = 1.5, next = std::nextafter(1.5, 2.0);
  const std::vector<Case> cases = {
      {"one end each, by x then y", {{1, 5}, {0, 9}, {1, 2}}, {3, 1, 2}},
      {"degree 3 first whatever its place", {{0, 0}, {9, 9}, {9, 9}, {1, 1}, {9, 9}}, {2, 1, 1, 3, 1}},
      {"one ulp apart are two nodes", {{x, 0}, {next, 0}}, {1, 2}},
      {"-0.0 equals 0.0", {{-0.0, 0.0}, {0.0, -0.0}, {1, 1}}, {1, 1, 2}},
  };
  for (const Case& c : cases) {
    TXYTree t;
    for (const TFloatPoint& p : c.ends) t.Add(p);
    t.CreateID();
    std::vector<int32_t> ids;
    for (size_t k = 0; k < c.ends.size(); ++k) ids.push_back(t.EndNode(int64_t(k)));
    EXPECT_EQ(ids, c.ids) << c.name;
    for (const TFloatPoint& p : c.ends) EXPECT_EQ(t.IndexOf(p), ids[size_t(&p - c.ends.data())]) << c.name;
  }
}

TEST(XYTree, NodeKeepsTheBitsOfItsFirstEndAndLookupMissesAbsentPoints) {
  TXYTree t;
  t.Add({5, 5});
  t.Add({0.0, -0.0});
  t.Add({-0.0, 0.0});
  t.CreateID();
  ASSERT_EQ(t.NodeCount(), 2);
  const TFloatPoint& z = t.Node(t.EndNode(1));
  EXPECT_FALSE(std::signbit(z.x));
  EXPECT_TRUE(std::signbit(z.y));
  EXPECT_EQ(t.IndexOf({5, 6}), 0);
  EXPECT_EQ(t.IndexOf({-0.0, -0.0}), 1);
}

TEST(XYTree, DegreeTable) {
  TXYTree t;
  for (TFloatPoint p : {TFloatPoint{0, 0}, {0, 0}, {0, 0}, {1, 0}, {2, 0}}) t.Add(p);
  t.CreateID();
  EXPECT_EQ(t.MaxItemCount(), 3);
  struct Row {
    int32_t d, num, last, startpos;
  };
  for (Row r : {Row{3, 1, 1, 0}, {2, 0, 1, 3}, {1, 2, 3, 3}, {4, 0, 0, 0}}) {
    const TLeg leg = t.GetLeg(r.d);
    EXPECT_EQ(leg.num, r.num) << r.d;
    EXPECT_EQ(leg.last, r.last) << r.d;
    EXPECT_EQ(leg.startpos, r.startpos) << r.d;
  }
  EXPECT_EQ(t.GetLeg(3).iindex, 2);  // one past the group's last id
  EXPECT_THROW(t.GetLeg(5), EOutOfRange);
  EXPECT_THROW(t.GetLeg(0), EOutOfRange);
}

TEST(XYTree, AtMost255EndsAtOnePoint) {
  TXYTree ok;
  for (int i = 0; i < 255; ++i) ok.Add({2, 3});
  ok.CreateID();
  EXPECT_EQ(ok.MaxItemCount(), 255);

  // Two overfull points: the one whose 256th end came first is named, as an
  // insertion per end would; ends are interleaved so the sort order differs.
  TXYTree t;
  for (int i = 0; i < 255; ++i) t.Add({0.5, 1});
  for (int i = 0; i < 256; ++i) t.Add({-7.25, 3});
  t.Add({0.5, 1});
  EXPECT_EQ(MessageOf<ETooManyLinksAtNode>([&] { t.CreateID(); }), "Too many links at -7.25, 3");
  TTreeXYIndex oracle;
  std::string expected = MessageOf<ETooManyLinksAtNode>([&] {
    for (int i = 0; i < 255; ++i) oracle.Add({0.5, 1});
    for (int i = 0; i < 256; ++i) oracle.Add({-7.25, 3});
  });
  EXPECT_EQ(expected, "Too many links at -7.25, 3");
}

// The bytes coord.bin gets from an index, and the node id of every end.
template <typename Index>
std::string CoordBytes(Index& t, int64_t key) {
  TKvMemoryStream s;
  t.Write(s, key);
  return std::string(static_cast<const char*>(s.Memory()), size_t(s.Size()));
}

TEST(XYTree, SortMergeMatchesTheTreeOnManySharedEnds) {
  // 200k ends over a few thousand points (-0.0 among them), so most points
  // are shared by dozens of ends; plain and keyed.
  std::mt19937_64 rng(31);
  std::vector<TFloatPoint> pool;
  for (int i = 0; i < 5000; ++i)
    pool.push_back({double(int(rng() % 400)) * 0.25 - 50, double(int(rng() % 300)) - 150});
  pool.push_back({-0.0, 0.0});
  pool.push_back({0.0, -0.0});
  std::vector<TFloatPoint> ends;
  for (int i = 0; i < 200000; ++i) ends.push_back(pool[rng() % pool.size()]);

  TXYTree sorted;
  TTreeXYIndex tree;
  for (const TFloatPoint& p : ends) {
    sorted.Add(p);
    tree.Add(p);
  }
  sorted.CreateID();
  tree.CreateID();
  ASSERT_EQ(sorted.MaxItemCount(), tree.MaxItemCount());
  for (int32_t d = 1; d <= tree.MaxItemCount() + 1; ++d) {
    EXPECT_EQ(sorted.GetLeg(d).num, tree.GetLeg(d).num) << d;
    EXPECT_EQ(sorted.GetLeg(d).last, tree.GetLeg(d).last) << d;
    EXPECT_EQ(sorted.GetLeg(d).startpos, tree.GetLeg(d).startpos) << d;
    EXPECT_EQ(sorted.GetLeg(d).iindex, tree.GetLeg(d).iindex) << d;
  }
  size_t mismatches = 0;
  for (size_t k = 0; k < ends.size(); ++k)
    if (sorted.EndNode(int64_t(k)) != tree.NodeId(ends[k])) ++mismatches;
  EXPECT_EQ(mismatches, 0u);
  EXPECT_EQ(CoordBytes(sorted, 0), CoordBytes(tree, 0));
  EXPECT_EQ(CoordBytes(sorted, 987654321), CoordBytes(tree, 987654321));
}

// Ends of tables on grids: each end is (table, x, y); the tables' ends are
// added table by table.
struct TGridEnd {
  int32_t table;
  TFloatPoint p;
};

// A tree of Ends over tables on grids Grid (per table) with steps Steps (per
// grid, the same on both axes unless StepsY), CreateID run.
void BuildOnGrids(TXYTree& t, const std::vector<TGridEnd>& Ends, const std::vector<int32_t>& Grid,
                  const std::vector<double>& Steps, const std::vector<double>& StepsY = {}) {
  TEndGrids g;
  g.Grid = Grid;
  for (size_t k = 0; k < Grid.size(); ++k) g.Table.push_back(std::string(1, char('a' + k)));
  g.StepX = Steps;
  g.StepY = StepsY.empty() ? Steps : StepsY;
  for (int32_t table = 0; table < int32_t(Grid.size()); ++table) {
    g.FirstEnd.push_back(t.EndCount());
    for (const TGridEnd& e : Ends)
      if (e.table == table) t.Add(e.p);
  }
  t.JoinAcrossGrids(std::move(g));
  t.CreateID();
}

TEST(XYTree, EndsOfDifferentGridsWithinTheCoarserStepJoin) {
  // Tables a and c lie on one grid of step 1, b on one of step 0.25, d on
  // one of step 2.
  const std::vector<int32_t> grid{0, 1, 0, 2};
  const std::vector<double> steps{1, 0.25, 2};
  struct Case {
    const char* name;
    std::vector<TGridEnd> ends;  // in table order
    int32_t nodes;
    int64_t joined;
    std::string refused;
  };
  const Case cases[] = {
      {"within the coarser step on both axes", {{0, {10, 10}}, {1, {10.9, 9.1}}}, 1, 1, ""},
      {"the step itself still joins", {{0, {10, 10}}, {1, {11, 9}}}, 1, 1, ""},
      {"beyond it on one axis", {{0, {10, 10}}, {1, {11.01, 10}}}, 2, 0, ""},
      {"one grid: apart unless equal", {{0, {10, 10}}, {2, {10.5, 10}}, {2, {20, 20}}, {0, {20, 20}}}, 3, 0, ""},
      {"two ends at a point count once", {{0, {5, 5}}, {0, {5, 5}}, {1, {5.5, 5}}}, 1, 1, ""},
      {"a chain over three grids", {{0, {0, 0}}, {1, {0.9, 0}}, {3, {2.8, 0}}}, 1, 2, ""},
      {"two points of one table into one node",
       {{0, {0, 0}}, {0, {1, 0}}, {3, {0.5, 0}}},
       0,
       0,
       "Cannot join the tables a and d at their seam: the end points 0, 0 and 1, 0 of a would become one node with "
       "an end point of d, whose grid steps by 2 and 2. Give the tables Bounds close to their data, whose finer "
       "steps keep such points apart, or one Bounds for all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TXYTree t;
    if (!c.refused.empty()) {
      EXPECT_EQ(MessageOf<Exception>([&] { BuildOnGrids(t, c.ends, grid, steps); }), c.refused);
      continue;
    }
    BuildOnGrids(t, c.ends, grid, steps);
    EXPECT_EQ(t.NodeCount(), c.nodes);
    EXPECT_EQ(t.JoinedPoints(), c.joined);
    // A node keeps the point of its first end; every end finds its node.
    const TFloatPoint& first = c.ends.front().p;
    EXPECT_EQ(t.Node(t.EndNode(0)), first);
    EXPECT_EQ(t.IndexOf(first), t.EndNode(0));
  }
  // Without two grids, nothing is joined and nothing is counted.
  TXYTree plain;
  BuildOnGrids(plain, {{0, {10, 10}}, {1, {10.5, 10}}}, {0, 0}, {1});
  EXPECT_EQ(plain.NodeCount(), 2);
  EXPECT_EQ(plain.JoinedPoints(), -1);
}

TEST(XYTree, JoinAcrossGridsMatchesEveryPairTested) {
  // Clusters 10 units apart, each with at most one point of each of three
  // tables on grids of other steps per axis, jittered up to 1.4 times the
  // coarser step: some pairs join, some just miss, in cells on every side.
  const std::vector<double> sx{1, 0.25, 3}, sy{0.5, 2, 0.125};
  std::mt19937_64 rng(8);
  std::uniform_real_distribution<double> unit(-1, 1);
  std::vector<TGridEnd> ends;
  for (int i = 0; i < 40; ++i)
    for (int j = 0; j < 40; ++j)
      for (int32_t table = 0; table < 3; ++table) {
        if (rng() % 4 == 0) continue;
        const TFloatPoint p{10.0 * i + 1.4 * 3 * unit(rng) / 2, 10.0 * j + 1.4 * 2 * unit(rng) / 2};
        for (uint64_t e = 0, n = 1 + rng() % 2; e < n; ++e) ends.push_back({table, p});
      }
  std::stable_sort(ends.begin(), ends.end(), [](const TGridEnd& a, const TGridEnd& b) { return a.table < b.table; });
  TXYTree t;
  BuildOnGrids(t, ends, {0, 1, 2}, sx, sy);

  // The oracle: every pair of distinct points of different tables.
  std::vector<size_t> parent(ends.size());
  for (size_t k = 0; k < ends.size(); ++k) parent[k] = k;
  std::function<size_t(size_t)> find = [&](size_t k) { return parent[k] == k ? k : parent[k] = find(parent[k]); };
  for (size_t a = 0; a < ends.size(); ++a)
    for (size_t b = a + 1; b < ends.size(); ++b) {
      const TGridEnd &p = ends[a], &q = ends[b];
      const bool same = p.p == q.p;
      const size_t ga = size_t(p.table), gb = size_t(q.table);
      const bool near = ga != gb && std::fabs(p.p.x - q.p.x) <= std::max(sx[ga], sx[gb]) &&
                        std::fabs(p.p.y - q.p.y) <= std::max(sy[ga], sy[gb]);
      if (same || near) parent[find(a)] = find(b);
    }
  std::map<size_t, int32_t> nodeOf;
  std::set<int32_t> ids;
  std::set<std::pair<double, double>> points;
  for (size_t k = 0; k < ends.size(); ++k) {
    const auto [it, added] = nodeOf.emplace(find(k), t.EndNode(int64_t(k)));
    EXPECT_EQ(it->second, t.EndNode(int64_t(k))) << "end " << k << " left its oracle node";
    if (added) {
      EXPECT_TRUE(ids.insert(it->second).second) << "two oracle nodes in one";
    }
    points.insert({ends[k].p.x, ends[k].p.y});
  }
  EXPECT_EQ(t.NodeCount(), int32_t(nodeOf.size()));
  EXPECT_EQ(t.JoinedPoints(), int64_t(points.size()) - int64_t(nodeOf.size()));
  EXPECT_GT(t.JoinedPoints(), 500);
  EXPECT_LT(t.NodeCount(), int32_t(points.size()));
}

}  // namespace
}  // namespace kovra
