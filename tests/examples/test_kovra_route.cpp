// examples/kovra-route run as a user runs it, on a generated network: its
// cost, links and snapping must be the library's own (TSpatialSearch and
// RouteDynEx on the same network) and its cost that of a plain Dijkstra over
// the network's links (the Boost Graph oracle); its matrix cells those of
// single location routes, on a generated network and on the sample.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/kovra_csvfiles.h"
#include "foundation/kovra_random.h"
#include "network/kovra_network.h"
#include "network/kovra_roadclassspeed.h"
#include "routing/kovra_calc.h"
#include "routing/support/bgl_oracle.h"
#include "routing/support/netgen.h"
#include "search/kovra_spatialsearch.h"
#include "support/temp_dir_test.h"

namespace kovra {
namespace {

using testsupport::TBglOracle;
using testsupport::TOracleOptions;

struct TRun {
  int Exit = -1;
  std::string Out, Err;
};

TRun RunRoute(const std::string& Args, const std::string& ErrFile) {
  TRun r;
  const std::string cmd = std::string(KOVRA_ROUTE_BIN) + " " + Args + " 2>" + ErrFile;
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.Out.append(buf, n);
  const int status = pclose(p);
  r.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.Err = testsupport::ReadBytes(ErrFile);
  return r;
}

// The word after Key on the summary line that starts with Key.
std::string Field(const std::string& Out, const std::string& Key) {
  std::istringstream in(Out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(Key + " ", 0) == 0) return line.substr(Key.size() + 1);
  return {};
}

float ParseFloat(const std::string& S) {
  float v = -2;
  std::from_chars(S.data(), S.data() + S.size(), v);
  return v;
}

std::string Coord(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

class KovraRoute : public testsupport::TTempDirTest {
protected:
  void SetUp() override {
    testsupport::TNetGenOptions o;
    o.Seed = 23;
    o.Nodes = 900;
    // Plain location routes: no duplicate pairs (the route tries a link's
    // duplicate, the oracle does not), no limits (the example sets none).
    o.Duplicate = 0;
    o.Limits = false;
    Build(o);
  }

  void Build(const testsupport::TNetGenOptions& o) {
    fNet = dir.string() + "/net/";
    std::filesystem::create_directories(fNet);
    testsupport::GenerateNetwork(o).Write(fNet);
    nw.SetDirectory(fNet);
    nw.Open(true, false, true, 0);
  }

  TFloatPoint RandomPoint() {
    const TFloatRect& r = nw.MBR();
    const double x = r.xmin + fRandom.NextDouble() * (r.xmax - r.xmin);
    const double y = r.ymin + fRandom.NextDouble() * (r.ymax - r.ymin);
    return {x, y};
  }

  std::string Err() const { return fTemp.File("err.txt"); }

  TNetwork nw;
  std::string fNet;
  TRandom fRandom;
};

TEST_F(KovraRoute, CostAndLinksAreTheLibrarysAndAPlainDijkstras) {
  TSpatialSearch s(nw);
  TRouteCalc rc(nw, false);
  rc.SetShortest(false);
  TBglOracle oracle(nw, TOracleOptions{});
  fRandom.SetSeed(5);
  int routed = 0;
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    const TFloatPoint p1 = RandomPoint(), p2 = RandomPoint();
    const std::string out = fTemp.File("r" + std::to_string(i));
    const TRun run = RunRoute(fNet + " " + Coord(p1.x) + " " + Coord(p1.y) + " " + Coord(p2.x) + " " +
                                  Coord(p2.y) + " --format csv -o " + out,
                              Err());

    TLocation l1, l2;
    int32_t side;
    double d1, d2;
    TFloatPoint foot;
    s.NearestLocation(p1, l1, side, d1, foot);
    s.NearestLocation(p2, l2, side, d2, foot);
    EXPECT_EQ(Field(run.Out, "from " + Coord(p1.x) + " " + Coord(p1.y) + ":").rfind(
                  "link " + std::to_string(l1.link) + " at ", 0),
              0u)
        << run.Out;
    TRoute route;
    const float c = rc.RouteDynEx(l1, l2, route);
    if (c < 0) {
      EXPECT_EQ(run.Exit, 1);
      EXPECT_NE(run.Err.find("kovra-route: no route between the two points"), std::string::npos) << run.Err;
      continue;
    }
    ++routed;
    ASSERT_EQ(run.Exit, 0) << run.Err;
    // The cost as the shortest text that reads back as the same Single.
    EXPECT_EQ(ParseFloat(Field(run.Out, "cost")), c) << run.Out;
    std::string links;
    for (const int32_t l : route.links) links += " " + std::to_string(l);
    EXPECT_EQ(" " + Field(run.Out, "links"), links);

    if (l1.link != l2.link) {
      const float plain = oracle.NodeCostToLocation(oracle.NodeTreeFromLocation(l1), l2);
      EXPECT_NEAR(c, plain, 1e-5 * std::max(1.0f, plain));
    }
    // The layer: one row whose Distance is the cost.
    TCSVFiles csv(65001);
    csv.Add(out + ".csv");
    csv.Open();
    std::vector<std::string> header, row;
    csv.ReadLine(header);
    csv.ReadLine(row);
    ASSERT_GE(row.size(), 2u);
    EXPECT_EQ(header[1], "Distance");
    EXPECT_NEAR(std::stod(row[1]), c, 1e-4);
  }
  EXPECT_GE(routed, 8);
}

TEST_F(KovraRoute, TimeAtTheRoadClassSpeedsOfTheSpeedsFile) {
  const std::string ini = fTemp.File("speeds.ini");
  std::string text = "[Speeds]\n";
  for (int c = 0; c < 32; ++c) text += "Speed" + std::to_string(c) + "=" + std::to_string(20 + 7 * c) + "\n";
  testsupport::WriteBytes(ini, text);
  TRoadClassSpeed speeds;
  speeds.LoadFromINI(ini, "Speeds", false);
  nw.CreateArrayTime(1);
  nw.CalculateTime(0, speeds);
  TSpatialSearch s(nw);
  TRouteCalc rc(nw, true);
  rc.SetTime(0);
  rc.SetFastest(false);
  fRandom.SetSeed(9);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const TFloatPoint p1 = RandomPoint(), p2 = RandomPoint();
    const TRun run = RunRoute(fNet + " " + Coord(p1.x) + " " + Coord(p1.y) + " " + Coord(p2.x) + " " +
                                  Coord(p2.y) + " --time --turns --speeds " + ini + " -o " + fTemp.File("t"),
                              Err());
    const float c = rc.RouteDyn(s.NearestLocationSimple(p1), s.NearestLocationSimple(p2));
    if (c < 0) {
      EXPECT_EQ(run.Exit, 1);
      continue;
    }
    ASSERT_EQ(run.Exit, 0) << run.Err;
    EXPECT_EQ(Field(run.Out, "cost"), [&] {
      char buf[32];
      const auto r = std::to_chars(buf, buf + sizeof buf, c);
      return std::string(buf, r.ptr) + " min";
    }());
  }
}

TEST_F(KovraRoute, SpeedsFileFaultsAreRefused) {
  // Each would route at 60 km/h for the class it meant to set.
  const struct {
    std::string Text, Message;
  } cases[] = {
      {"[Speeds]\nSpeed11=0\n", ": Speed11=0 is not a positive number of km/h"},
      {"[Speeds]\nSpeed11=-30\n", ": Speed11=-30 is not a positive number of km/h"},
      {"[Speeds]\nSpeed11=fast\n", ": Speed11=fast is not a positive number of km/h"},
      // Numbers a Single cannot hold: 1e-300 would read as 0 and route at
      // 60, 1e-40 overflowed the times.
      {"[Speeds]\nSpeed11=1e60\n", ": Speed11=1e60 in [Speeds] is a speed too large to hold (above 3.4028235e+38 km/h)"},
      {"[Speeds]\nSpeed11=1e-300\n", ": Speed11=1e-300 in [Speeds] is a speed too small to hold (below 1.1754944e-38 km/h)"},
      {"[Speeds]\nSpeed0=1e-40\n", ": Speed0=1e-40 in [Speeds] is a speed too small to hold"},
      // A repeat would keep the first value without a word.
      {"[Speeds]\nSpeed11=50\nSpeed11=70\n",
       ": Speed11 stands twice in [Speeds] (line 2: Speed11=50; line 3: Speed11=70); give each speed once"},
      {"[Speeds]\nSpeed1=50\n[Speeds]\nSpeed11=70\n",
       ": [Speeds] stands twice (lines 1 and 3), and the second holds Speed11=70, which is never read"},
      {"[Speeds]\nSpeed32=50\n", ": unknown key Speed32 in [Speeds]"},
      {"[Speeds]\nSpeed=50\n", ": unknown key Speed in [Speeds]"},
      {"[Speed]\nSpeed1=50\n", " has no [Speeds] section"},
      {"", " has no [Speeds] section"},
  };
  const std::string ini = fTemp.File("speeds.ini");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    testsupport::WriteBytes(ini, c.Text);
    const TRun run = RunRoute(fNet + " 1 2 3 4 --time --speeds " + ini + " -o " + fTemp.File("s"), Err());
    EXPECT_EQ(run.Exit, 1);
    EXPECT_EQ(run.Out, "");
    EXPECT_NE(run.Err.find("kovra-route: --speeds: " + ini + c.Message), std::string::npos) << run.Err;
    EXPECT_FALSE(std::filesystem::exists(fTemp.File("s.geojson")));
  }
  // Speeds a Single holds, but too slow for this network's times: a bare
  // overflow, or routes whose times reach the 1e38 of "not reached".
  const std::string cls = std::to_string(nw.GetRoadClass(1));
  const struct {
    std::string Speed, Message;
  } slow[] = {
      {"2e-38", "=2e-38 is too slow for this network: the time of a link at that speed is too large to hold "
                "(Floating point overflow)"},
      {"1e-34", "=1e-34 is too slow for this network: the time of a route at that speed could reach 1e38"},
  };
  for (const auto& c : slow) {
    SCOPED_TRACE(c.Speed);
    testsupport::WriteBytes(ini, "[Speeds]\nSpeed" + cls + "=" + c.Speed + "\n");
    const TRun run = RunRoute(fNet + " 1 2 3 4 --time --speeds " + ini + " -o " + fTemp.File("s"), Err());
    EXPECT_EQ(run.Exit, 1);
    EXPECT_NE(run.Err.find("kovra-route: --speeds: " + ini + ": Speed" + cls + c.Message), std::string::npos)
        << run.Err;
    EXPECT_FALSE(std::filesystem::exists(fTemp.File("s.geojson")));
  }
  // Keys in any case, blanks around a value, decimals: taken.
  testsupport::WriteBytes(ini, "[Speeds]\nspeed1 = 50 \nSPEED31=12.5\n");
  const TRun run = RunRoute(fNet + " 1 2 3 4 --time --speeds " + ini + " -o " + fTemp.File("s"), Err());
  EXPECT_NE(run.Exit, 2) << run.Err;
  EXPECT_EQ(run.Err.find("--speeds"), std::string::npos) << run.Err;
}

TEST_F(KovraRoute, MatrixCellsAreSingleRoutes) {
  fRandom.SetSeed(17);
  std::vector<TFloatPoint> points;
  std::string csvText = "name,x,y\n";
  for (int i = 0; i < 5; ++i) {
    points.push_back(RandomPoint());
    csvText += "p" + std::to_string(i) + "," + Coord(points.back().x) + "," + Coord(points.back().y) + "\n";
  }
  const std::string pts = fTemp.File("pts.csv");
  testsupport::WriteBytes(pts, csvText);
  const TRun run = RunRoute(fNet + " --matrix " + pts + " --format csv", Err());
  ASSERT_EQ(run.Exit, 0) << run.Err;

  TSpatialSearch s(nw);
  TRouteCalc rc(nw, false);
  rc.SetShortest(false);
  std::istringstream in(run.Out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line.rfind("\"ID_from\",\"ID_to\",\"Distance\",", 0), 0u) << line;
  int rows = 0;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> f = SplitCommaText(line);
    ASSERT_GE(f.size(), 3u) << line;
    const int i = f[0][1] - '0', j = f[1][1] - '0';
    const float c = rc.RouteDyn(s.NearestLocationSimple(points[size_t(i)]), s.NearestLocationSimple(points[size_t(j)]));
    EXPECT_NEAR(std::stod(f[2]), c, 1e-4) << line;
    ++rows;
  }
  EXPECT_EQ(rows, 20);
}

// --- The matrix against single routes ------------------------------------------

// Points as kovra-route --matrix reads them: "p<i>,x,y" after a header.
std::string PointsFile(const std::vector<TFloatPoint>& Points) {
  std::string text = "name,x,y\n";
  for (size_t i = 0; i < Points.size(); ++i)
    text += "p" + std::to_string(i) + "," + Coord(Points[i].x) + "," + Coord(Points[i].y) + "\n";
  return text;
}

// The rows of a CSV layer by (ID_from, ID_to), with its header and order.
struct TMatrixRows {
  std::vector<std::string> Header;
  std::vector<std::pair<std::string, std::string>> Order;
  std::map<std::pair<std::string, std::string>, std::vector<std::string>> Cells;
};

TMatrixRows ReadMatrix(const std::string& Text) {
  TMatrixRows m;
  std::istringstream in(Text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> f = SplitCommaText(line);
    if (m.Header.empty()) {
      m.Header = f;
      continue;
    }
    if (f.size() < 2) continue;
    const std::pair<std::string, std::string> key{f[0], f[1]};
    m.Order.push_back(key);
    m.Cells[key] = std::vector<std::string>(f.begin() + 2, f.end());
  }
  return m;
}

// The settings kovra-route gives its calculator: time column 0 from the
// road-class speeds (60 km/h without a file), by distance or by time.
struct TRouteMode {
  std::string Name, Args;
  bool Time = false, Turns = false;
  bool Speeds = false;  // Args give the speeds file
};

// kovra-route --matrix over Points (CSV, Threads threads; 0: the default)
// against the route of each pair as the single-route form finds it
// (RouteDynEx through the library's route matrix, RMatrixDynOut, on the
// same snapped places): Distance and DirectDist the same text; Time too,
// unless the trees took another route of exactly the same cost (then the
// time along that route). Returns the command's CSV.
std::string CheckMatrixAgainstRoutes(TNetwork& nw, const std::string& Net, testsupport::TTempDir& Temp,
                                     const std::vector<TFloatPoint>& Points, const TRouteMode& Mode,
                                     const TRoadClassSpeed& Speeds, int Threads) {
  const std::string pts = Temp.File("pts.csv");
  testsupport::WriteBytes(pts, PointsFile(Points));
  const TRun run = RunRoute(Net + " --matrix " + pts + " --format csv " + Mode.Args +
                                (Threads > 0 ? " --threads " + std::to_string(Threads) : std::string()),
                            Temp.File("err.txt"));
  EXPECT_EQ(run.Exit, 0) << run.Err;
  const TMatrixRows got = ReadMatrix(run.Out);

  nw.CreateArrayTime(1);
  nw.CalculateTime(0, Mode.Speeds ? Speeds : TRoadClassSpeed());
  TSpatialSearch s(nw);
  TLocationList LL;
  TCalc::TLabelList labels;
  for (size_t i = 0; i < Points.size(); ++i) {
    LL.Add4(s.NearestLocationSimple(Points[i]), Points[i]);
    labels.push_back("p" + std::to_string(i));
  }
  auto calculator = [&] {
    auto rc = std::make_unique<TRouteCalc>(nw, Mode.Turns);
    rc->SetTime(0);
    if (Mode.Time) rc->SetFastest(false);
    else rc->SetShortest(false);
    return rc;
  };
  const std::unique_ptr<TRouteCalc> rc = calculator();
  const std::string ref = Temp.File("ref");
  rc->RMatrixDynOut(ref, gfCSV, LL, LL, &labels, &labels, true, true, false, true, false, false, false);
  const TMatrixRows want = ReadMatrix(testsupport::ReadBytes(ref + ".csv"));

  EXPECT_EQ(got.Header, want.Header);
  EXPECT_EQ(got.Order, want.Order);  // origin by origin, as on one thread
  const size_t secondary = Mode.Time ? 0 : 1;  // Distance, Time: the column priced along the route
  int32_t reached = 0, ties = 0;
  // The tree's own route between two places, over the duplicate links of
  // both ends as a location route tries them.
  const std::unique_ptr<TRouteCalc> tree = calculator();
  auto treeRoute = [&](int32_t i, int32_t j, TRoute& best) {
    float bestCost = cInfinity;
    const TLocation a = LL.GetItem(i).loc, b = LL.GetItem(j).loc;
    TLocationList targets;
    for (const int32_t l : {b.link, nw.GetDuplicateLink(b.link)})
      if (l != 0) targets.Add2(l, b.percent);
    for (const int32_t from : {a.link, nw.GetDuplicateLink(a.link)}) {
      if (from == 0) continue;
      tree->IsoCostListDyn(TLocation{from, a.percent}, targets);
      for (int32_t t = 0; t < targets.Count(); ++t) {
        TRoute r;
        const float c = tree->RouteFindDyn(targets.GetItem(t).loc, r);
        if (c < bestCost) bestCost = c, best = r;
      }
    }
    return bestCost;
  };
  for (const auto& [key, cells] : want.Cells) {
    SCOPED_TRACE(Mode.Name + " " + key.first + " -> " + key.second);
    const auto at = got.Cells.find(key);
    if (at == got.Cells.end()) {
      ADD_FAILURE() << "no row";
      continue;
    }
    const std::vector<std::string>& g = at->second;
    if (g.size() != 3 || cells.size() != 3) {
      ADD_FAILURE() << "not 3 values";
      continue;
    }
    EXPECT_EQ(g[1 - secondary], cells[1 - secondary]);  // the criterion's own
    EXPECT_EQ(g[2], cells[2]);                          // DirectDist
    reached += cells[0] != "-1" ? 1 : 0;
    if (g[secondary] == cells[secondary]) continue;
    // Another route of the same cost: the time (distance) along it.
    ++ties;
    TRoute r;
    const int32_t i = std::stoi(key.first.substr(1)), j = std::stoi(key.second.substr(1));
    const float c = treeRoute(i, j, r);
    EXPECT_EQ(ParseFloat(g[1 - secondary]), c);
    const double along = Mode.Time ? double(nw.RouteLength(r)) : double(tree->RouteTime(r));
    EXPECT_NEAR(std::stod(g[secondary]), along, 1e-9 * std::max(1.0, along)) << g[secondary] << " " << cells[secondary];
  }
  EXPECT_EQ(got.Cells.size(), want.Cells.size());
  EXPECT_GT(reached, int32_t(want.Cells.size()) / 2);
  EXPECT_LE(ties, int32_t(want.Cells.size()) / 20) << "more ties than a network of float lengths gives";
  return run.Out;
}

// A speeds file with a different speed for every road class, so that the
// fastest routes are not the shortest.
TRoadClassSpeed WriteSpeeds(const std::string& File) {
  std::string text = "[Speeds]\n";
  for (int c = 0; c < 32; ++c) text += "Speed" + std::to_string(c) + "=" + std::to_string(20 + 7 * c) + "\n";
  testsupport::WriteBytes(File, text);
  TRoadClassSpeed speeds;
  speeds.LoadFromINI(File, "Speeds", false);
  return speeds;
}

// On a network with duplicate pairs (two one-way links over one line) and
// one-way links: points at random, on duplicate links, several on one link
// and one at a node; every cell as the single route, in distance, time and
// turn mode; the rows the same bytes on one thread and on three.
class KovraRouteMatrix : public KovraRoute {
protected:
  void SetUp() override {
    testsupport::TNetGenOptions o;
    o.Seed = 29;
    o.Nodes = 400;
    o.Duplicate = 0.3;
    o.OneWay = 0.2;
    o.Limits = false;
    Build(o);
  }
};

TEST_F(KovraRouteMatrix, CellsAreSingleRoutesOnAnyNumberOfThreads) {
  fRandom.SetSeed(31);
  std::vector<TFloatPoint> points;
  for (int i = 0; i < 8; ++i) points.push_back(RandomPoint());
  int32_t onDuplicates = 0;
  for (int32_t l = 1; l <= nw.LinkCount() && onDuplicates < 4; ++l)
    if (nw.GetDuplicateLink(l) > l)
      points.push_back(nw.Location2Coordinate(TLocation{l, 0.2 + 0.15 * onDuplicates++}, 0));
  ASSERT_EQ(onDuplicates, 4);
  // Three places on one two-way link and one on a one-way link, both ways
  // along it; a node.
  int32_t twoWay = 0, oneWay = 0;
  for (int32_t l = 1; l <= nw.LinkCount() && (twoWay == 0 || oneWay == 0); ++l) {
    if (nw.GetDuplicateLink(l) != 0 || nw.Lengths()[size_t(l)] == 0) continue;
    if (nw.OneWayCode(l) == 0 && twoWay == 0) twoWay = l;
    if (nw.OneWayCode(l) == 1 && oneWay == 0) oneWay = l;
  }
  for (const double p : {0.1, 0.5, 0.9}) points.push_back(nw.Location2Coordinate(TLocation{twoWay, p}, 0));
  for (const double p : {0.2, 0.8}) points.push_back(nw.Location2Coordinate(TLocation{oneWay, p}, 0));
  points.push_back(nw.Node2Coordinate(nw.Link2FromNode(twoWay)));

  const TRoadClassSpeed speeds = WriteSpeeds(fTemp.File("speeds.ini"));
  const TRouteMode modes[] = {
      {"distance", "", false, false},
      {"time", "--time --speeds " + fTemp.File("speeds.ini"), true, false, true},
      {"turns", "--turns", false, true},
      {"time, turns", "--time --turns --speeds " + fTemp.File("speeds.ini"), true, true, true},
  };
  for (const TRouteMode& m : modes) {
    const std::string three = CheckMatrixAgainstRoutes(nw, fNet, fTemp, points, m, speeds, 3);
    const std::string one = RunRoute(fNet + " --matrix " + fTemp.File("pts.csv") + " --format csv " + m.Args +
                                         " --threads 1",
                                     Err())
                                .Out;
    EXPECT_EQ(one, three) << m.Name;
  }
  // With route lines, which the workers read from the vertex files.
  const std::string pts = fTemp.File("pts.csv");
  const TRun a = RunRoute(fNet + " --matrix " + pts + " --turns -o " + fTemp.File("m1") + " --threads 1", Err());
  const TRun b = RunRoute(fNet + " --matrix " + pts + " --turns -o " + fTemp.File("m4") + " --threads 4", Err());
  ASSERT_EQ(a.Exit, 0) << a.Err;
  ASSERT_EQ(b.Exit, 0) << b.Err;
  const std::string lines = testsupport::ReadBytes(fTemp.File("m1.geojson"));
  EXPECT_NE(lines.find("LineString"), std::string::npos);
  EXPECT_EQ(testsupport::ReadBytes(fTemp.File("m4.geojson")), lines);
}

// The sample network of scripts/sample.sh (OpenStreetMap roads with their
// one-way rules): every cell of matrices spread over the network and packed
// into a few streets (places on one link, pairs that share streets), in
// distance, time and turn mode, against single routes.
TEST(KovraRouteSample, CellsAreSingleRoutes) {
  const std::string net = std::string(KOVRA_SAMPLE_DIR) + "/net-shp/";
  if (!std::filesystem::is_regular_file(net + "kovra_config.ini")) {
    const char* require = std::getenv("KOVRA_REQUIRE_SAMPLE");
    if (require && std::string(require) == "1") FAIL() << "no sample network at " << net;
    GTEST_SKIP() << "no sample network at " << net << "; scripts/sample.sh makes it";
  }
  testsupport::TTempDir temp;
  TNetwork nw;
  nw.SetDirectory(net);
  nw.Open(true, false, true, 0);
  const TFloatRect& r = nw.MBR();
  TRandom rnd;
  rnd.SetSeed(41);
  auto within = [&](double x0, double y0, double w, double h) {
    return TFloatPoint{x0 + rnd.NextDouble() * w, y0 + rnd.NextDouble() * h};
  };
  const double w = r.xmax - r.xmin, h = r.ymax - r.ymin;
  std::vector<TFloatPoint> points;
  for (int i = 0; i < 12; ++i) points.push_back(within(r.xmin + w / 4, r.ymin + h / 4, w / 2, h / 2));
  // About 60 m by 60 m.
  const TFloatPoint c = within(r.xmin + w / 3, r.ymin + h / 3, w / 3, h / 3);
  for (int i = 0; i < 8; ++i) points.push_back(within(c.x, c.y, 0.001, 0.0005));

  const TRoadClassSpeed speeds = WriteSpeeds(temp.File("speeds.ini"));
  const TRouteMode modes[] = {
      {"distance", "", false, false},
      {"time", "--time --speeds " + temp.File("speeds.ini"), true, false, true},
      {"turns", "--turns", false, true},
  };
  for (const TRouteMode& m : modes) {
    const std::string all = CheckMatrixAgainstRoutes(nw, net, temp, points, m, speeds, 0);
    const std::string one = RunRoute(net + " --matrix " + temp.File("pts.csv") + " --format csv " + m.Args +
                                         " --threads 1",
                                     temp.File("err.txt"))
                                .Out;
    EXPECT_EQ(one, all) << m.Name;
  }
}

TEST_F(KovraRoute, ArgumentFaults) {
  // The table of the other examples lives in test_arguments.py; these need a network.
  const struct {
    std::string Args, Message;
  } cases[] = {
      {"", "NETDIR is missing"},
      {fNet + " 1 2 3", "give NETDIR X1 Y1 X2 Y2"},
      {fNet + " 1 2 3 y4", "Y2: 'y4' is not a number"},
      {fNet + " 1 2 3 4 --format jpeg", "--format: unknown format jpeg"},
      {fNet + " 1 2 3 4 --format shp", "--format shp needs -o FILE"},
      {fNet + " 1 2 3 4 --time --distance", "give one of --time and --distance"},
      {fNet + " 1 2 3 4 --speeds", "--speeds needs a value"},
      {fNet + " 1 2 3 4 --speeds x.ini", "--speeds needs --time"},
      {fNet + " 1 2 3 4 --fast", "unknown option --fast"},
      {fNet + " --matrix nothere.csv", "--matrix: no such file: nothere.csv"},
      {fNet + " 1 2 --matrix " + fNet + "link.bin", "--matrix takes no coordinates"},
      {dir.string() + "/nothere 1 2 3 4", "NETDIR: no such folder:"},
      {fNet + " 1 2 3 4 -o " + dir.string() + "/nothere/r", "-o: no such folder:"},
      // An empty name is no name: it wrote to standard output.
      {fNet + " 1 2 3 4 -o ''", "-o: the name is empty"},
      {fNet + " 1 2 3 4 --format csv -o ''", "-o: the name is empty"},
      {fNet + " --matrix ''", "--matrix: the name is empty"},
      {fNet + " 1 2 3 4 --time --speeds ''", "--speeds: the name is empty"},
      {fNet + " 1 2 3 4 --threads 2", "--threads needs --matrix"},
      {fNet + " --matrix " + fNet + "link.bin --threads 0", "--threads"},
      {fNet + " --matrix " + fNet + "link.bin --threads 256", "--threads"},
      {fNet + " --matrix " + fNet + "link.bin --threads many", "--threads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args);
    const TRun run = RunRoute(c.Args, Err());
    EXPECT_EQ(run.Exit, 2);
    EXPECT_EQ(run.Out, "");
    EXPECT_NE(run.Err.find("kovra-route: " + c.Message), std::string::npos) << run.Err;
  }
  // Nothing was written beside the error file.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) files += e.path().filename() != "net" ? 1 : 0;
  EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace kovra
