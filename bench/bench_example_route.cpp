// What one call of examples/kovra-route does, from a closed network to the
// written layer: open with attribute words and the spatial index, a time
// column from the road-class speeds, two points snapped, one location route
// by distance and its GeoJSON layer. On a generated network in degrees of
// about the sample's size (20,000 grid nodes, some 45,000 links), and,
// separately, the open alone and the snap-and-route alone, so a figure can
// be split into its parts. The points are drawn from a third to two thirds
// of the network's box, as scripts/sample.sh routes.
//
// Then the program itself, run as a user runs it (BM_Command*), on the
// network scripts/make-network-input makes of 200,000 links, imported: one
// route from near one corner to near the other, and --matrix over 50 and
// 100 points drawn over the whole box, to CSV (no lines) and to GeoJSON
// (a line per row), on one thread and on the default (every core the
// process may use). Wall time of the process, and its CPU time (cpu_s,
// user and system) as a counter; not its peak memory, which a process
// started from this one begins with this one's (the network opened here):
// /usr/bin/time -f %M measures that. KOVRA_ROUTE_BIN names
// another build of the program to measure (one from before a change, say):
// threads 0 passes no --threads, which such a build may not know.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/kovra_random.h"
#include "network/kovra_locationlist.h"
#include "network/kovra_network.h"
#include "network/kovra_roadclassspeed.h"
#include "routing/kovra_calc.h"
#include "search/kovra_spatialsearch.h"

#include "bench_imported.h"
#include "bench_netcache.h"

using namespace kovra;
using namespace kovra::benchsupport;

namespace {

const TBenchCachedNetwork& Net() {
  static const TBenchCachedNetwork net(CachedOptions(41, 20000, true));
  return net;
}

struct TPair {
  TFloatPoint P1, P2;
};

std::vector<TPair> Pairs(const TFloatRect& r) {
  TRandom rnd;
  rnd.SetSeed(3);
  auto point = [&] {
    return TFloatPoint{r.xmin + (r.xmax - r.xmin) * (1 + rnd.NextDouble()) / 3,
                       r.ymin + (r.ymax - r.ymin) * (1 + rnd.NextDouble()) / 3};
  };
  std::vector<TPair> p;
  for (int i = 0; i < 16; ++i) p.push_back({point(), point()});
  return p;
}

void Open(TNetwork& nw) {
  nw.SetDirectory(Net().Directory);
  nw.Open(true, false, true, 0);
  nw.CreateArrayTime(1);
  nw.CalculateTime(0, TRoadClassSpeed());
}

// Snap, route and write the layer as kovra-route does.
float RouteAndLayer(TNetwork& nw, const TPair& p) {
  TSpatialSearch s(nw);
  TRouteCalc calc(nw, false);
  calc.SetTime(0);
  calc.SetShortest(false);
  TLocation l1, l2;
  int32_t side;
  double d1, d2;
  TFloatPoint foot;
  s.NearestLocation(p.P1, l1, side, d1, foot);
  s.NearestLocation(p.P2, l2, side, d2, foot);
  TRoute route;
  const float c = calc.RouteDynEx(l1, l2, route);
  if (c >= 0) {
    TLocationList from, to;
    from.Add4(l1, p.P1);
    to.Add4(l2, p.P2);
    calc.RoutePairs("", gfGeoJSON, from, to, nullptr, nullptr, true, true, false, true, true, false);
    benchmark::DoNotOptimize(calc.GeoJSON().size());
  }
  return c;
}

void BM_WholeCall(benchmark::State& state) {
  const std::vector<TPair> pairs = Pairs(Net().NW.MBR());
  size_t i = 0;
  for (auto _ : state) {
    TNetwork nw;
    Open(nw);
    benchmark::DoNotOptimize(RouteAndLayer(nw, pairs[i++ % pairs.size()]));
    nw.Close();
  }
  state.counters["links"] = double(Net().NW.LinkCount());
}

void BM_OpenOnly(benchmark::State& state) {
  for (auto _ : state) {
    TNetwork nw;
    Open(nw);
    nw.Close();
  }
}

void BM_SnapRouteLayer(benchmark::State& state) {
  TNetwork nw;
  Open(nw);
  const std::vector<TPair> pairs = Pairs(nw.MBR());
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(RouteAndLayer(nw, pairs[i++ % pairs.size()]));
  nw.Close();
}

// --- The program ---------------------------------------------------------------

const TBenchImportedNetwork& Imported() {
  static const TBenchImportedNetwork net(200000);
  return net;
}

std::string RouteProgram() {
  const char* env = std::getenv("KOVRA_ROUTE_BIN");
  return env != nullptr && *env != '\0' ? env : KOVRA_ROUTE_BIN;
}

// A scratch folder for the points files and the layers, removed at exit.
const std::string& Scratch() {
  static const struct TScratch {
    std::string dir;
    TScratch() {
      char tmpl[] = "/tmp/bench-kovra-route-XXXXXX";
      if (!mkdtemp(tmpl)) throw Exception("cannot make a scratch folder in /tmp");
      dir = tmpl;
    }
    ~TScratch() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } s;
  return s.dir;
}

std::string Num(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// n points drawn over the network's box (seed n), as a points file.
std::string PointsFile(int32_t n) {
  const std::string file = Scratch() + "/points" + std::to_string(n) + ".csv";
  if (std::filesystem::exists(file)) return file;
  const TFloatRect& r = Imported().NW.MBR();
  TRandom rnd;
  rnd.SetSeed(uint32_t(n));
  std::ofstream out(file, std::ios::binary);
  out << "name,x,y\n";
  for (int32_t i = 0; i < n; ++i) {
    const double x = r.xmin + rnd.NextDouble() * (r.xmax - r.xmin);
    const double y = r.ymin + rnd.NextDouble() * (r.ymax - r.ymin);
    out << "p" << i << "," << Num(x) << "," << Num(y) << "\n";
  }
  out.close();
  if (!out) throw Exception("cannot write " + file);
  return file;
}

// Runs the program with args (its output to /dev/null) and waits: wall
// seconds, and the child's CPU seconds from wait4.
struct TChildRun {
  double wall = 0, cpu = 0;
};

TChildRun RunProgram(const std::vector<std::string>& args) {
  std::vector<std::string> all{RouteProgram()};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t io;
  posix_spawn_file_actions_init(&io);
  posix_spawn_file_actions_addopen(&io, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&io, 2, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  const int e = posix_spawn(&pid, argv[0], &io, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&io);
  if (e != 0) throw Exception("cannot start " + all[0]);
  int status = 0;
  rusage use{};
  if (wait4(pid, &status, 0, &use) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw Exception(all[0] + " failed");
  TChildRun r;
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  r.cpu = seconds(use.ru_utime) + seconds(use.ru_stime);
  return r;
}

void Report(benchmark::State& state, const std::vector<std::string>& args) {
  double cpu = 0;
  for (auto _ : state) {
    const TChildRun r = RunProgram(args);
    state.SetIterationTime(r.wall);
    cpu += r.cpu;
  }
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.counters["links"] = double(Imported().NW.LinkCount());
}

// One route from near the south-west corner to near the north-east one.
void BM_CommandRoute(benchmark::State& state) {
  const TFloatRect& r = Imported().NW.MBR();
  const double dx = (r.xmax - r.xmin) / 100, dy = (r.ymax - r.ymin) / 100;
  Report(state, {Imported().Directory, Num(r.xmin + dx), Num(r.ymin + dy), Num(r.xmax - dx), Num(r.ymax - dy),
                 "--format", "csv", "-o", Scratch() + "/route"});
}

// Arguments: points, threads (0: no --threads, the program's default),
// format (0: csv, 1: geojson with route lines).
void BM_CommandMatrix(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0)), threads = int32_t(state.range(1));
  std::vector<std::string> args{Imported().Directory, "--matrix", PointsFile(n), "--format",
                                state.range(2) == 0 ? "csv" : "geojson", "-o", Scratch() + "/matrix"};
  if (threads > 0) args.insert(args.end(), {"--threads", std::to_string(threads)});
  Report(state, args);
}

}  // namespace

BENCHMARK(BM_WholeCall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SnapRouteLayer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommandRoute)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_CommandMatrix)
    ->ArgNames({"points", "threads", "geojson"})
    ->ArgsProduct({{50, 100}, {1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
