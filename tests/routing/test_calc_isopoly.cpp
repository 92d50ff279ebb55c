// Iso polygon cost sites: the cases of the design on a hand-made network in
// km, the node sites against the Boost Graph oracle with a super source,
// the rectangles of IsoPoly and IsoPolyFast on generated networks, every
// refused argument, and the layers of the network's export read back
// through GDAL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/kovra_random.h"
#include "network/kovra_network.h"
#include "network/kovra_routingresults.h"
#include "network/support/network_writer.h"
#include "routing/kovra_calc.h"
#include "routing/support/bgl_oracle.h"
#include "routing/support/determinism.h"
#include "routing/support/list_of.h"
#include "routing/support/netgen.h"
#include "routing/support/netgen_test.h"
#include "routing/support/search_case.h"
#include "support/gdal_readback.h"
#include "support/temp_dir_test.h"
#include "support/test_raises.h"

using namespace kovra;
using namespace kovra::testsupport;

namespace {

bool NearRelative(double a, double b) { return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::fabs(b)); }

// Every field of every site, for bitwise comparisons.
bool SameSites(const TPolyGeneration& a, const TPolyGeneration& b) {
  if (a.StartPoints != b.StartPoints) return false;
  const TCoordCostSiteList &x = a.CoordCostSiteList, &y = b.CoordCostSiteList;
  if (x.Count() != y.Count()) return false;
  for (int32_t i = 0; i < x.Count(); ++i) {
    const TCoordCostSite &s = x.GetItem(i), &t = y.GetItem(i);
    if (std::memcmp(&s.Cost, &t.Cost, sizeof s.Cost) != 0 || s.Site != t.Site || s.infotype != t.infotype ||
        s.Node != t.Node || s.Location.link != t.Location.link || s.Location.percent != t.Location.percent ||
        std::memcmp(&s.P, &t.P, sizeof s.P) != 0)
      return false;
  }
  return true;
}

// In km: A(0,0) -1-> B(1,0) -2-> C(2,0) -3-> D(3.7,0) (1.7 km); 4: A ->
// E(0,0.5) (0.5 km); 5: F(10,10) -> G(11,10), apart from the rest.
class IsoPolyFixture : public TTempDirTest {
protected:
  void SetUp() override {
    TTestNetworkWriter w;
    w.Unit = cuKm;
    w.AddLink({{0, 0}, {1, 0}});
    w.AddLink({{1, 0}, {2, 0}});
    w.AddLink({{2, 0}, {3.7, 0}});
    w.AddLink({{0, 0}, {0, 0.5}});
    w.AddLink({{10, 10}, {11, 10}});
    w.SetAttribute(1, 0);
    w.SpatialIndex = true;
    w.Write(dir.string() + "/");
    nw.SetDirectory(dir.string() + "/");
    nw.Open(true, false, true, 0);
    A = N(0, 0), B = N(1, 0), C = N(2, 0), D = N(3.7, 0), E = N(0, 0.5), F = N(10, 10), G = N(11, 10);
  }
  int32_t N(double x, double y) const {
    for (int32_t n = 1; n <= nw.NodeCount(); ++n)
      if (nw.X()[size_t(n)] == x && nw.Y()[size_t(n)] == y) return n;
    return 0;
  }
  TNetwork nw;
  int32_t A = 0, B = 0, C = 0, D = 0, E = 0, F = 0, G = 0;
};

// The site at (x, y); nullptr when there is none.
const TCoordCostSite* At(const TPolyGeneration& g, double x, double y) {
  for (int32_t i = 0; i < g.CoordCostSiteList.Count(); ++i) {
    const TCoordCostSite& s = g.CoordCostSiteList.GetItem(i);
    if (std::fabs(s.P.x - x) < 1e-6 && std::fabs(s.P.y - y) < 1e-6) return &s;
  }
  return nullptr;
}

void ExpectSite(const TPolyGeneration& g, double x, double y, float cost, int32_t site) {
  SCOPED_TRACE(testing::Message() << "site at " << x << "," << y);
  const TCoordCostSite* s = At(g, x, y);
  ASSERT_NE(s, nullptr);
  if (cost == cInfinity)
    EXPECT_EQ(s->Cost, cInfinity);
  else
    EXPECT_TRUE(NearRelative(s->Cost, cost)) << s->Cost << " vs " << cost;
  EXPECT_EQ(s->Site, site);
  EXPECT_EQ(s->infotype, cSitePoint);
}

// Cost and origin of every site at (x, y), in ascending order.
std::vector<std::pair<float, int32_t>> Origins(const TPolyGeneration& g, double x, double y) {
  std::vector<std::pair<float, int32_t>> v;
  for (int32_t i = 0; i < g.CoordCostSiteList.Count(); ++i) {
    const TCoordCostSite& s = g.CoordCostSiteList.GetItem(i);
    if (s.P == TFloatPoint{x, y}) v.push_back({s.Cost, s.Site});
  }
  std::sort(v.begin(), v.end());
  return v;
}

// Every field of every site as bytes, for the determinism check.
TBatchBytes SiteBytes(const TPolyGeneration& g) {
  TBatchBytes b;
  auto put = [&](const auto& v) {
    const auto* p = reinterpret_cast<const unsigned char*>(&v);
    b.insert(b.end(), p, p + sizeof v);
  };
  for (const TFloatPoint& p : g.StartPoints) put(p.x), put(p.y);
  for (int32_t i = 0; i < g.CoordCostSiteList.Count(); ++i) {
    const TCoordCostSite& s = g.CoordCostSiteList.GetItem(i);
    put(s.Cost), put(s.Site), put(s.infotype), put(s.Node), put(s.Location.link);
    put(double(s.Location.percent)), put(s.P.x), put(s.P.y);
  }
  return b;
}

// Origins with deliberate ties: every node origin twice, and locations at
// the ends of links leaving node origins, which reach everything at the
// same costs as those nodes.
struct TTiedOrigins {
  TIntegerList NL;
  TLocationList LL;
  TCostArray offset;
};

void Tied(const TNetwork& nw, const std::vector<int32_t>& nodes, TTiedOrigins& t) {
  for (const int32_t n : nodes) t.NL.Add(n), t.NL.Add(n);
  for (const int32_t n : nodes)
    for (const int32_t e : nw.Adjacent(n))
      if (e > 0 && nw.Fromnodes()[size_t(e)] == n && nw.LinkLength(e) > 0) {
        t.LL.Add2(e, 0.0);
        break;
      }
  t.offset.assign(size_t(t.NL.Count() + t.LL.Count()), 0.0f);
}

bool SortedByYThenX(const TPolyGeneration& g) {
  const TCoordCostSiteList& L = g.CoordCostSiteList;
  for (int32_t i = 1; i < L.Count(); ++i)
    if (L.Less(L.GetItem(i), L.GetItem(i - 1))) return false;
  return true;
}

TEST_F(IsoPolyFixture, TheCasesOfTheDesign) {
  const TCostArray none;
  struct TCase {
    const char* name;
    std::function<std::unique_ptr<TPolyGeneration>(TCalc&)> run;
    std::function<void(const TPolyGeneration&)> check;
  };
  const std::vector<TCase> cases = {
      {"no node list, one location: its own site at cost 0, every reached site its",
       [&](TCalc& c) { return c.IsoPoly(nullptr, &LocationsOf{{2, 0.5}}, none, 0, 0, cZeroRect, nullptr, nullptr); },
       [&](const TPolyGeneration& g) {
         EXPECT_EQ(g.CoordCostSiteList.Count(), nw.NodeCount() + 1);
         ExpectSite(g, 1.5, 0, 0, 0);
         ExpectSite(g, 1, 0, 0.5f, 0);
         ExpectSite(g, 0, 0.5, 2.0f, 0);
         ExpectSite(g, 3.7, 0, 2.2f, 0);
         ExpectSite(g, 10, 10, cInfinity, cNoCostSite);
         EXPECT_EQ(g.StartPoints, (TFloatPointArray{{1.5, 0}}));
       }},
      {"an origin node's site costs its offset",
       [&](TCalc& c) { return c.IsoPoly(&ListOf{B}, nullptr, {0.25f}, 0, 0, cZeroRect, nullptr, nullptr); },
       [&](const TPolyGeneration& g) {
         ExpectSite(g, 1, 0, 0.25f, 0);
         ExpectSite(g, 0, 0, 1.25f, 0);
       }},
      {"equal costs: the lower origin, whichever list it is in",
       [&](TCalc& c) {
         return c.IsoPoly(&ListOf{C, A}, &LocationsOf{{3, 0}, {4, 1}}, none, 0, 0, cZeroRect, nullptr, nullptr);
       },
       [&](const TPolyGeneration& g) {
         ExpectSite(g, 1, 0, 1, 0);  // C, A and the location at C all at 1
         // At C the node (C and the location at C both at 0) and the start
         // location; at E the node (the location at E at 0, A at 0.5) and
         // the start location.
         EXPECT_EQ(Origins(g, 2, 0), (std::vector<std::pair<float, int32_t>>{{0.0f, 0}, {0.0f, 2}}));
         EXPECT_EQ(Origins(g, 0, 0.5), (std::vector<std::pair<float, int32_t>>{{0.0f, 3}, {0.0f, 3}}));
       }},
      {"a site reached only at exactly MaxCost is not reached",
       [&](TCalc& c) {
         c.SetMaxCost(1);
         return c.IsoPoly(&ListOf{A}, nullptr, none, 0, 0, cZeroRect, nullptr, nullptr);
       },
       [&](const TPolyGeneration& g) {
         ExpectSite(g, 1, 0, cInfinity, cNoCostSite);
         ExpectSite(g, 0, 0.5, 0.5f, 0);
         ExpectSite(g, 0, 0, 0, 0);
       }},
      {"addnodes 0.5: three points on the 1.7 km link, none on the 0.5 km link",
       [&](TCalc& c) { return c.IsoPoly(&ListOf{A}, nullptr, none, 0.5f, 0, cZeroRect, nullptr, nullptr); },
       [&](const TPolyGeneration& g) {
         // 7 nodes, 2 points on each 1 km link, 3 on link 3.
         EXPECT_EQ(g.CoordCostSiteList.Count(), 7 + 2 * 3 + 3);
         ExpectSite(g, 2.425, 0, 2.425f, 0);
         ExpectSite(g, 2.85, 0, 2.85f, 0);
         ExpectSite(g, 3.275, 0, 3.275f, 0);
         ExpectSite(g, 1.0 / 3, 0, 1.0f / 3, 0);
         ExpectSite(g, 10 + 2.0 / 3, 10, cInfinity, cNoCostSite);
       }},
      {"addnodesEx 0 on the marked links adds none there",
       [&](TCalc& c) {
         TBitArray ex(int64_t(nw.LinkCount()) + 1);
         ex.SetBit2(3, true);
         return c.IsoPoly(&ListOf{A}, nullptr, none, 0.5f, 0, cZeroRect, nullptr, &ex);
       },
       [&](const TPolyGeneration& g) {
         EXPECT_EQ(g.CoordCostSiteList.Count(), 7 + 2 * 3);
         EXPECT_EQ(At(g, 2.85, 0), nullptr);
       }},
      {"addnodesEx 0.25 on a marked link",
       [&](TCalc& c) {
         TBitArray ex(int64_t(nw.LinkCount()) + 1);
         ex.SetBit2(4, true);
         return c.IsoPoly(&ListOf{A}, nullptr, none, 0.5f, 0.25f, cZeroRect, nullptr, &ex);
       },
       [&](const TPolyGeneration& g) {
         EXPECT_EQ(g.CoordCostSiteList.Count(), 7 + 2 * 3 + 3 + 2);  // Trunc(0.5 / 0.25) = 2: at 1/3, 2/3
         ExpectSite(g, 0, 0.5 / 3, 0.5f / 3, 0);
       }},
      {"includeLinks: only their ends, the origins and their points",
       [&](TCalc& c) {
         TBitArray inc(int64_t(nw.LinkCount()) + 1);
         inc.SetBit2(2, true);
         return c.IsoPoly(&ListOf{A}, nullptr, none, 0.5f, 0, cZeroRect, &inc, nullptr);
       },
       [&](const TPolyGeneration& g) {
         EXPECT_EQ(g.CoordCostSiteList.Count(), 3 + 2);  // A, B, C and two points on link 2
         ExpectSite(g, 1.5 + 1.0 / 6, 0, 1.5f + 1.0f / 6, 0);
       }},
      {"the whole network with randomisation: nothing moves",
       [&](TCalc& c) {
         c.SetIsopolyRandomnization(true);
         return c.IsoPoly(&ListOf{A}, nullptr, none, 0, 0, cZeroRect, nullptr, nullptr);
       },
       [&](const TPolyGeneration& g) {
         for (int32_t i = 0; i < g.CoordCostSiteList.Count(); ++i) {
           const TCoordCostSite& s = g.CoordCostSiteList.GetItem(i);
           EXPECT_EQ(s.P, nw.Node2Coordinate_raw(s.Node));
         }
       }},
      {"a rectangle with randomisation: every site moves a little",
       [&](TCalc& c) {
         SeedProcessRandom(5);
         c.SetIsopolyRandomnization(true);
         return c.IsoPoly(&ListOf{A}, nullptr, none, 0, 0, TFloatRect{-1, -1, 4, 1}, nullptr, nullptr);
       },
       [&](const TPolyGeneration& g) {
         EXPECT_EQ(g.CoordCostSiteList.Count(), 5);
         for (int32_t i = 0; i < g.CoordCostSiteList.Count(); ++i) {
           const TCoordCostSite& s = g.CoordCostSiteList.GetItem(i);
           const TFloatPoint p = nw.Node2Coordinate_raw(s.Node);
           EXPECT_NE(s.P, p);
           EXPECT_LE(std::fabs(s.P.x - p.x), 5 * 0.5e-6);
           EXPECT_LE(std::fabs(s.P.y - p.y), 2 * 0.5e-6);
         }
       }},
      {"IsoPolyFast with MaxCost 0 and buffer 0: every reachable site",
       [&](TCalc& c) { return c.IsoPolyFast(&ListOf{D}, nullptr, none, 0, 0, 0, nullptr, nullptr); },
       [&](const TPolyGeneration& g) {
         EXPECT_EQ(g.CoordCostSiteList.Count(), 7);
         ExpectSite(g, 0, 0.5, 4.2f, 0);
       }},
      {"IsoPolyFast with MaxCost 1.5: the box 1.5 km around the origin",
       [&](TCalc& c) {
         c.SetMaxCost(1.5f);
         return c.IsoPolyFast(&ListOf{B}, nullptr, none, 0, 0, 0, nullptr, nullptr);
       },
       [&](const TPolyGeneration& g) {
         EXPECT_EQ(g.CoordCostSiteList.Count(), 4);  // A, B, C, E; D is 2.7 km away
         ExpectSite(g, 0, 0.5, cInfinity, cNoCostSite);  // 1.5 by road
       }},
  };
  for (const bool turnmode : {false, true}) {
    for (const TCase& t : cases) {
      SCOPED_TRACE(testing::Message() << t.name << (turnmode ? ", turn mode" : ", node mode"));
      TCalc c(nw, turnmode);
      const std::unique_ptr<TPolyGeneration> g = t.run(c);
      ASSERT_TRUE(g);
      EXPECT_TRUE(SortedByYThenX(*g));
      t.check(*g);
    }
  }
}

TEST_F(IsoPolyFixture, MaxCostStaysZeroAlsoWhenATreeFails) {
  const TCostArray none;
  for (const bool turnmode : {false, true}) {
    TCalc c(nw, turnmode);
    std::unique_ptr<TPolyGeneration> g = c.IsoPolyFast(&ListOf{A, F}, nullptr, none, 0, 0, 0, nullptr, nullptr);
    EXPECT_EQ(c.MaxCost(), 0);
    ExpectSite(*g, 11, 10, 1, 1);
    ExpectSite(*g, 3.7, 0, 3.7f, 0);
    c.SetBatchItemHookForTest([](int32_t k) {
      if (k == 1) throw Exception("injected");
    });
    EXPECT_EQ(MessageOf([&] { c.IsoPolyFast(&ListOf{A, F}, nullptr, none, 0, 0, 0, nullptr, nullptr); }),
              "injected");
    EXPECT_EQ(c.MaxCost(), 0);
    c.SetBatchItemHookForTest(nullptr);
    EXPECT_TRUE(SameSites(*g, *c.IsoPolyFast(&ListOf{A, F}, nullptr, none, 0, 0, 0, nullptr, nullptr)));
  }
}

TEST_F(IsoPolyFixture, RefusedArguments) {
  TCalc c(nw, false);
  const TCostArray none;
  TBitArray good(int64_t(nw.LinkCount()) + 1), bad(int64_t(nw.LinkCount()));
  TIntegerList empty;
  TIntegerList many;
  for (int32_t i = 0; i < 65536; ++i) many.Add(A);
  struct TCase {
    std::string message;
    std::function<void()> run;
    bool outOfRange = true;
  };
  auto poly = [&](const TIntegerList* NL, const TLocationList* LL, const TCostArray& off, float an, float ax,
                  const TBitArray* inc, const TBitArray* ex) {
    return [&c, NL, LL, &off, an, ax, inc, ex] { c.IsoPoly(NL, LL, off, an, ax, cZeroRect, inc, ex); };
  };
  const TCostArray one{1}, two{1, 2}, negative{-1}, nan{std::nanf("")};
  LocationsOf badLoc{{9, 0.5}};
  const ListOf a{A}, aBad{A, 99};
  const std::vector<TCase> cases = {
      {"Both lists can not be empty", poly(nullptr, nullptr, none, 0, 0, nullptr, nullptr)},
      {"Both lists can not be empty", poly(&empty, nullptr, none, 0, 0, nullptr, nullptr)},
      {"Lists are too long, max 65535 elements in total", poly(&many, nullptr, none, 0, 0, nullptr, nullptr)},
      {"AddNodes should be >= 0", poly(&a, nullptr, none, -1, 0, nullptr, nullptr)},
      {"AddNodes should be >= 0", poly(&a, nullptr, none, std::nanf(""), 0, nullptr, nullptr)},
      {"AddNodesEx should be >= 0", poly(&a, nullptr, none, 1, -1, nullptr, nullptr)},
      {"AddNodes should be >= AddNodesEx", poly(&a, nullptr, none, 1, 2, nullptr, nullptr)},
      {"AddNodesExLinks should be specified if AddNodesEx>0", poly(&a, nullptr, none, 1, 0.5f, nullptr, nullptr)},
      {"NodeList+LocationList && offset need to be of the same length", poly(&a, nullptr, two, 0, 0, nullptr, nullptr)},
      {"Offset values need to >= 0", poly(&a, nullptr, negative, 0, 0, nullptr, nullptr)},
      {"Offset values need to >= 0", poly(&a, nullptr, nan, 0, 0, nullptr, nullptr)},
      {"IncludeLinks has wrong size", poly(&a, nullptr, one, 0, 0, &bad, nullptr), false},
      {"AddNodesExLinks has wrong size", poly(&a, nullptr, one, 0, 0, &good, &bad), false},
      {"Node at index 1 in list, 99, must be between 1 and 7", poly(&aBad, nullptr, none, 0, 0, nullptr, nullptr)},
      // 5.2 km of links at a point every 1e-9 km: refused before anything is
      // made for them.
      {"Too many cost sites, max 2147483647", poly(&a, nullptr, none, 1e-9f, 0, nullptr, nullptr)},
      {"Maxcost should be >= 0",
       [&] {
         c.SetMaxCost(-1);
         c.IsoPoly(&ListOf{A}, nullptr, none, 0, 0, cZeroRect, nullptr, nullptr);
       }},
      {"Buffer should be >= 0", [&] { c.IsoPolyFast(&ListOf{A}, nullptr, none, 0, 0, -1, nullptr, nullptr); }},
      {"When Buffer <> 0, Maxcost should be > 0",
       [&] { c.IsoPolyFast(&ListOf{A}, nullptr, none, 0, 0, 1, nullptr, nullptr); }},
  };
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.message);
    c.SetMaxCost(0);
    if (t.outOfRange)
      EXPECT_EQ(MessageOf<EOutOfRange>(t.run), t.message);
    else
      EXPECT_EQ(MessageOf(t.run), t.message);
    EXPECT_EQ(c.MaxCost(), t.message == "Maxcost should be >= 0" ? -1 : 0);
  }
  EXPECT_NE(MessageOf<EOutOfRange>([&] { c.IsoPoly(nullptr, &badLoc, none, 0, 0, cZeroRect, nullptr, nullptr); }),
            "");
  // A rectangle needs the spatial index; the whole network does not.
  TNetwork plain;
  plain.SetDirectory(dir.string() + "/");
  plain.Open(true, false, false, 0);
  TCalc p(plain, false);
  EXPECT_EQ(MessageOf([&] { p.IsoPoly(&ListOf{A}, nullptr, none, 0, 0, TFloatRect{0, 0, 1, 1}, nullptr, nullptr); }),
            "Spatial index need to be open");
  EXPECT_EQ(p.IsoPoly(&ListOf{A}, nullptr, none, 0, 0, cZeroRect, nullptr, nullptr)->CoordCostSiteList.Count(), 7);
}

// The memory the sites need is estimated before any of them is made: above
// the bound (a setting, by default half the memory the machine and the
// process's address space allow) the generation is refused with its count
// and bytes; at or below it the sites are those of an unbounded run.
TEST_F(IsoPolyFixture, SitesBeyondTheMemoryBoundAreRefusedBeforeTheyAreMade) {
  const TCostArray none;
  const ListOf a{A};
  TCalc c(nw, false);
  EXPECT_EQ(c.IsoPolyMaxBytes(), 0);
  EXPECT_EQ(MessageOf<EOutOfRange>([&] { c.SetIsoPolyMaxBytes(-1); }), "IsoPolyMaxBytes should be >= 0");
  auto poly = [&] { return c.IsoPoly(&a, nullptr, none, 0.001f, 0, cZeroRect, nullptr, nullptr); };
  const std::unique_ptr<TPolyGeneration> all = poly();
  const int64_t n = all->CoordCostSiteList.Count();
  ASSERT_GT(n, 5000);
  // Every site takes at least its key and its place in the generation.
  const int64_t small = 64 * n;
  c.SetIsoPolyMaxBytes(small);
  const std::string refused = MessageOf<EOutOfRange>([&] { poly(); });
  EXPECT_EQ(refused.rfind("Too many cost sites: " + std::to_string(n) + " sites need ", 0), 0u) << refused;
  EXPECT_NE(refused.find(" bytes, more than the " + std::to_string(small) + " bytes allowed"), std::string::npos)
      << refused;
  c.SetIsoPolyMaxBytes(1000 * n);
  EXPECT_TRUE(SameSites(*all, *poly()));
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  // A point every 1e-8 km on the 5.2 km of links: 5.2e8 sites, some 50 GB.
  // Under the default bound it is refused before anything is allocated: a
  // child process given an address space of what it holds plus 2 GB ends
  // with the refusal, not with std::bad_alloc (nor by exhausting the
  // machine). The sanitizers reserve address space of their own: there the
  // small bound above shows the order.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int code = 4;
    try {
      long pages = 0;
      if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
      }
      const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(2) << 30);
      const rlimit r{limit, limit};
      if (pages <= 0 || ::setrlimit(RLIMIT_AS, &r) != 0) ::_exit(5);
      TCalc d(nw, false);
      d.IsoPoly(&a, nullptr, none, 1e-8f, 0, cZeroRect, nullptr, nullptr);
      code = 1;
    } catch (const EOutOfRange& e) {
      code = std::string(e.what()).rfind("Too many cost sites: 52", 0) == 0 ? 0 : 2;
    } catch (const std::bad_alloc&) {
      code = 3;
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: made, 2: another refusal, 3: std::bad_alloc, 5: no limit set";
#endif
}

// --- Generated networks ------------------------------------------------------

class IsoPolyGenerated : public TGenNetworkTest {
protected:
  void SetUp() override {
    TNetGenOptions o;
    o.Seed = 16;
    o.Nodes = 900;
    o.Restrictions2 = 60;
    Generate(o);
  }
  std::vector<int32_t> Origins(int32_t n) const {
    std::vector<int32_t> v;
    for (int32_t k = 0; k < n; ++k) v.push_back(1 + int32_t((int64_t(nw.NodeCount()) * (2 * k + 1)) / (2 * n)));
    return v;
  }
};

// Node sites against one Dijkstra from a super source joined to every origin
// by an arc of its offset.
TEST_F(IsoPolyGenerated, NodeSitesEqualTheOracleWithASuperSource) {
  const std::vector<int32_t> origins = Origins(6);
  TIntegerList NL;
  TCostArray offset;
  for (size_t i = 0; i < origins.size(); ++i) {
    NL.Add(origins[i]);
    offset.push_back(float(i) * 0.07f);
  }
  TBglOracle oracle(nw, TOracleOptions{});
  const int32_t source = nw.NodeCount() + 1;
  std::vector<TOracleArc> arcs;
  for (int32_t n = 1; n <= nw.NodeCount(); ++n)
    for (const TOracleArc& a : oracle.NodeArcs(n)) arcs.push_back(a);
  for (size_t i = 0; i < origins.size(); ++i) {
    TOracleArc a;
    a.from = source;
    a.to = origins[i];
    a.weight.w = offset[i];
    arcs.push_back(a);
  }
  const std::vector<float> d = TBglOracle::Dijkstra(source + 1, arcs, source);
  std::vector<std::vector<float>> own;
  for (const int32_t o : origins) own.push_back(oracle.NodeTree(o));
  for (const float maxCost : {0.0f, 1.2f}) {
    SCOPED_TRACE(maxCost);
    TCalc c(nw, false);
    c.SetMaxCost(maxCost);
    const std::unique_ptr<TPolyGeneration> g = c.IsoPoly(&NL, nullptr, offset, 0, 0, cZeroRect, nullptr, nullptr);
    ASSERT_EQ(g->CoordCostSiteList.Count(), nw.NodeCount());
    int32_t reached = 0;
    for (int32_t i = 0; i < g->CoordCostSiteList.Count(); ++i) {
      const TCoordCostSite& s = g->CoordCostSiteList.GetItem(i);
      const float want = d[size_t(s.Node)];
      const bool in = want < cInfinity && (maxCost == 0 || want < maxCost);
      if (!in) {
        // Near the limit the two sums may round to either side of it.
        if (maxCost == 0 || want > maxCost * (1 + 1e-5)) {
          ASSERT_EQ(s.Cost, cInfinity) << s.Node;
          ASSERT_EQ(s.Site, cNoCostSite) << s.Node;
        }
        continue;
      }
      ++reached;
      ASSERT_TRUE(NearRelative(s.Cost, want)) << s.Node << ": " << s.Cost << " vs " << want;
      ASSERT_GE(s.Site, 0);
      ASSERT_LT(s.Site, int32_t(origins.size()));
      // The origin named reaches the site at that cost, and no lower origin
      // does it cheaper.
      ASSERT_TRUE(NearRelative(double(own[size_t(s.Site)][size_t(s.Node)]) + offset[size_t(s.Site)], s.Cost)) << s.Node;
    }
    EXPECT_GT(reached, maxCost == 0 ? nw.NodeCount() / 2 : 20);
  }
}

// The merges visit only the sites the trees labelled: the same sites as a
// pass over every site, under every filter, in both modes, with and
// without a cost limit, offsets and locations.
TEST_F(IsoPolyGenerated, MergesOfTheLabelledSitesEqualFullPasses) {
  const std::vector<int32_t> origins = Origins(4);
  TIntegerList NL;
  for (const int32_t o : origins) NL.Add(o);
  TLocationList LL;
  for (int32_t L = 3; L <= nw.LinkCount() && LL.Count() < 3; L += nw.LinkCount() / 5)
    if (nw.LinkLength(L) > 0) LL.Add2(L, 0.25 * (1 + LL.Count()));
  TCostArray offset;
  for (int32_t i = 0; i < NL.Count() + LL.Count(); ++i) offset.push_back(0.03f * float(i % 3));
  auto skip = EveryNth(nw.LinkCount(), 5, 13);
  const std::vector<TSearchCase> cases = FilterCases(false, 5);
  for (const bool turnmode : {false, true}) {
    for (const TSearchCase& t : cases) {
      for (const float maxCost : {0.0f, 0.35f}) {
        SCOPED_TRACE(testing::Message() << Describe(t) << (turnmode ? " turn" : " node") << " MaxCost " << maxCost);
        TCalc c(nw, turnmode);
        ApplySearchCase(c, t, turnmode, skip.get());
        c.SetMaxCost(maxCost);
        const auto touched = c.IsoPoly(&NL, &LL, offset, 0.04f, 0, cZeroRect, nullptr, nullptr);
        c.SetIsoPolyFullMergeForTest(true);
        const auto full = c.IsoPoly(&NL, &LL, offset, 0.04f, 0, cZeroRect, nullptr, nullptr);
        ASSERT_TRUE(SameSites(*touched, *full));
        int32_t reached = 0;
        for (int32_t i = 0; i < full->CoordCostSiteList.Count(); ++i)
          reached += full->CoordCostSiteList.GetItem(i).Cost < cInfinity;
        EXPECT_GT(reached, maxCost == 0 ? 50 : 5);
      }
    }
  }
}

// Threads 1 and 4 give the same bytes, twenty times, with origins that tie
// everywhere; and a worker's failure reaches the caller with MaxCost as it
// was.
TEST_F(IsoPolyGenerated, EveryThreadCountGivesTheSameSites) {
  TTiedOrigins t;
  Tied(nw, Origins(5), t);
  ASSERT_GE(t.LL.Count(), 3);
  for (const bool turnmode : {false, true}) {
    SCOPED_TRACE(turnmode);
    TCalc c(nw, turnmode);
    c.SetMaxCost(turnmode ? 0.0f : 0.6f);
    const auto one = c.IsoPoly(&t.NL, &t.LL, t.offset, 0.05f, 0, cZeroRect, nullptr, nullptr);
    // The ties went to the lower origin: no site names the second of a pair.
    for (int32_t i = 0; i < one->CoordCostSiteList.Count(); ++i) {
      const int32_t site = one->CoordCostSiteList.GetItem(i).Site;
      if (site < t.NL.Count()) {
        ASSERT_EQ(site % 2, 0);
      }
    }
    auto batch = [&](TCalc& x) {
      return SiteBytes(*x.IsoPoly(&t.NL, &t.LL, t.offset, 0.05f, 0, cZeroRect, nullptr, nullptr));
    };
    EXPECT_EQ(ThreadsDiffer(c, batch, {4}, 20), "");
    c.SetThreads(4);
    c.SetBatchItemHookForTest([](int32_t k) {
      if (k == 3) throw Exception("injected");
    });
    const float before = c.MaxCost();
    EXPECT_EQ(MessageOf([&] { c.IsoPolyFast(&t.NL, &t.LL, t.offset, 0.05f, 0, 0, nullptr, nullptr); }), "injected");
    EXPECT_EQ(c.MaxCost(), before);
    c.SetBatchItemHookForTest(nullptr);
    EXPECT_TRUE(SameSites(*one, *c.IsoPoly(&t.NL, &t.LL, t.offset, 0.05f, 0, cZeroRect, nullptr, nullptr)));
  }
}

// Enough links and sites that the points along links are made in several
// blocks and the sort in several parts: every thread count gives the bytes
// of one thread.
TEST_F(TGenNetworkTest, IsoPolySitesMadeOnThePoolAreThoseOfOneThread) {
  TNetGenOptions o;
  o.Seed = 61;
  o.Nodes = 2600;
  Generate(o);
  ASSERT_GT(nw.LinkCount(), 4096);  // two blocks of links
  TIntegerList NL;
  for (int32_t k = 0; k < 6; ++k) NL.Add(1 + (nw.NodeCount() / 6) * k);
  TLocationList LL;
  LL.Add2(nw.LinkCount() / 3, 0.5);
  const TCostArray none;
  TCalc c(nw, false);
  c.SetMaxCost(0.8f);
  const auto one = c.IsoPoly(&NL, &LL, none, 0.006f, 0, cZeroRect, nullptr, nullptr);
  ASSERT_GT(one->CoordCostSiteList.Count(), 65536);  // a sort in parts
  EXPECT_TRUE(one->CoordCostSiteList.Sorted());
  auto batch = [&](TCalc& x) { return SiteBytes(*x.IsoPoly(&NL, &LL, none, 0.006f, 0, cZeroRect, nullptr, nullptr)); };
  EXPECT_EQ(ThreadsDiffer(c, batch, {3, 8}, 2), "");
  // A rectangle: the links' blocks hold the selected links.
  const TFloatRect& M = nw.MBR();
  const TFloatRect R{M.xmin, M.ymin, (M.xmin + M.xmax) / 2, M.ymax};
  auto box = [&](TCalc& x) { return SiteBytes(*x.IsoPoly(&NL, &LL, none, 0.006f, 0, R, nullptr, nullptr)); };
  EXPECT_EQ(ThreadsDiffer(c, box, {5}, 2), "");
}

// Rows of level links: every y is shared by thousands of sites, so the bands
// of y the pool orders the sites in are bounded by such values, and each
// run of one y must stay in one band. Every thread count gives the bytes of
// one thread.
TEST_F(TTempDirTest, IsoPolySitesOnLevelRowsKeepTheirOrderOnThePool) {
  TTestNetworkWriter w;
  w.Unit = cuKm;
  constexpr int32_t cRows = 20;
  for (int32_t r = 0; r < cRows; ++r) {
    w.AddLink({{0, 0.5 * r}, {8, 0.5 * r}});
    if (r + 1 < cRows) w.AddLink({{0, 0.5 * r}, {0, 0.5 * (r + 1)}});
  }
  w.SetAttribute(1, 0);
  w.SpatialIndex = true;
  w.Write(dir.string() + "/");
  TNetwork nw;
  nw.SetDirectory(dir.string() + "/");
  nw.Open(true, false, true, 0);
  TIntegerList NL;
  NL.Add(1);
  NL.Add(nw.NodeCount());
  const TCostArray none;
  TCalc c(nw, false);
  const auto one = c.IsoPoly(&NL, nullptr, none, 0.002f, 0, cZeroRect, nullptr, nullptr);
  ASSERT_GT(one->CoordCostSiteList.Count(), 65536);  // ordered in bands
  EXPECT_TRUE(one->CoordCostSiteList.Sorted());
  auto batch = [&](TCalc& x) { return SiteBytes(*x.IsoPoly(&NL, nullptr, none, 0.002f, 0, cZeroRect, nullptr, nullptr)); };
  EXPECT_EQ(ThreadsDiffer(c, batch, {3, 8}, 1), "");
}

// IsoPolyFast without a limit is IsoPoly on the whole network; IsoPoly on a
// rectangle keeps every node inside it, and every site lies in the
// rectangle widened around the origins.
TEST_F(IsoPolyGenerated, Rectangles) {
  // Origins inside the rectangle, so that the one widened around them
  // stays a part of the network.
  const TFloatRect& M = nw.MBR();
  const TFloatRect R{M.xmin + (M.xmax - M.xmin) * 0.3, M.ymin + (M.ymax - M.ymin) * 0.4,
                     M.xmin + (M.xmax - M.xmin) * 0.6, M.ymin + (M.ymax - M.ymin) * 0.5};
  auto inside = [&](const TFloatPoint& p) { return R.xmin <= p.x && p.x <= R.xmax && R.ymin <= p.y && p.y <= R.ymax; };
  TIntegerList NL;
  TLocationList LL;
  for (int32_t n = 1; n <= nw.NodeCount() && NL.Count() < 3; n += 7)
    if (inside(nw.Node2Coordinate_raw(n))) NL.Add(n);
  for (int32_t L = 1; L <= nw.LinkCount() && LL.Count() < 2; L += 5)
    if (nw.LinkLength(L) > 0 && inside(nw.Node2Coordinate_raw(nw.Fromnodes()[size_t(L)]))) LL.Add2(L, 0.3);
  ASSERT_EQ(NL.Count(), 3);
  ASSERT_EQ(LL.Count(), 2);
  const TCostArray none;
  for (const bool turnmode : {false, true}) {
    SCOPED_TRACE(turnmode);
    TCalc c(nw, turnmode);
    const auto fast = c.IsoPolyFast(&NL, &LL, none, 0.05f, 0, 0, nullptr, nullptr);
    const auto whole = c.IsoPoly(&NL, &LL, none, 0.05f, 0, cZeroRect, nullptr, nullptr);
    EXPECT_TRUE(SameSites(*fast, *whole));

    c.SetMaxCost(0.1f);
    const auto box = c.IsoPoly(&NL, &LL, none, 0.05f, 0, R, nullptr, nullptr);
    EXPECT_EQ(c.MaxCost(), 0.1f);
    // The widened rectangle: 0.1 km over the length factor around each start.
    const double r = double(float(0.1 / double(nw.LengthAlpha()))) / nw.DistFactor();
    TFloatRect W = R;
    for (const TFloatPoint& p : box->StartPoints) {
      W.xmin = std::min(W.xmin, p.x - r), W.xmax = std::max(W.xmax, p.x + r);
      W.ymin = std::min(W.ymin, p.y - r), W.ymax = std::max(W.ymax, p.y + r);
    }
    std::vector<uint8_t> site(size_t(nw.NodeCount()) + 1, 0);
    int32_t inW = 0;
    for (int32_t i = 0; i < box->CoordCostSiteList.Count(); ++i) {
      const TCoordCostSite& s = box->CoordCostSiteList.GetItem(i);
      ASSERT_TRUE(W.xmin <= s.P.x && s.P.x <= W.xmax && W.ymin <= s.P.y && s.P.y <= W.ymax);
      if (s.Node != 0) site[size_t(s.Node)] = 1;
    }
    for (int32_t n = 1; n <= nw.NodeCount(); ++n) {
      const TFloatPoint p = nw.Node2Coordinate_raw(n);
      const bool in = W.xmin <= p.x && p.x <= W.xmax && W.ymin <= p.y && p.y <= W.ymax;
      inW += in;
      ASSERT_EQ(site[size_t(n)] != 0, in) << n;
    }
    EXPECT_GT(inW, 20);
    EXPECT_LT(inW, nw.NodeCount() / 2);
    // Within the rectangle the costs are those of the whole network.
    const auto all = c.IsoPoly(&NL, &LL, none, 0.05f, 0, cZeroRect, nullptr, nullptr);
    std::map<std::tuple<int32_t, int32_t, double, double, double>, std::pair<float, int32_t>> byIdentity;
    for (int32_t i = 0; i < all->CoordCostSiteList.Count(); ++i) {
      const TCoordCostSite& t = all->CoordCostSiteList.GetItem(i);
      byIdentity[{t.Node, t.Location.link, double(t.Location.percent), t.P.x, t.P.y}] = {t.Cost, t.Site};
    }
    for (int32_t i = 0; i < box->CoordCostSiteList.Count(); ++i) {
      const TCoordCostSite& s = box->CoordCostSiteList.GetItem(i);
      const auto t = byIdentity.find({s.Node, s.Location.link, double(s.Location.percent), s.P.x, s.P.y});
      ASSERT_TRUE(t != byIdentity.end());
      ASSERT_EQ(s.Cost, t->second.first);
      ASSERT_EQ(s.Site, t->second.second);
    }
    c.SetMaxCost(0);
  }
}

// IsoPolyFast with a buffer of 2 km on a network in metres: the sites are
// the nodes within MaxCost / factor + 2 km of an origin, by the box.
TEST_F(IsoPolyGenerated, IsoPolyFastBufferOnAMetricNetwork) {
  ASSERT_EQ(nw.CoordinateUnit(), cuM);
  TCalc c(nw, false);
  c.SetMaxCost(0.3f);
  const int32_t o = Origins(1)[0];
  const auto g = c.IsoPolyFast(&ListOf{o}, nullptr, TCostArray{}, 0, 0, 2, nullptr, nullptr);
  const double r = double(float(0.3 / double(nw.LengthAlpha()) + 2.0)) * 1000;
  const TFloatPoint p = nw.Node2Coordinate_raw(o);
  int32_t in = 0;
  for (int32_t n = 1; n <= nw.NodeCount(); ++n) {
    const TFloatPoint q = nw.Node2Coordinate_raw(n);
    in += std::fabs(q.x - p.x) <= r && std::fabs(q.y - p.y) <= r;
  }
  EXPECT_EQ(g->CoordCostSiteList.Count(), in);
  EXPECT_GT(in, 1);
  EXPECT_LT(in, nw.NodeCount());
}

// A lower-bound factor of 0 (a link of time 0) bounds nothing: IsoPolyFast
// then takes the whole network's box.
TEST_F(IsoPolyGenerated, AFactorOfZeroBoundsNothing) {
  nw.SetTime_raw(0, 5, 0);
  TCalc c(nw, false);
  c.SetFastest(false);
  c.SetMaxCost(0.5f);
  const auto g = c.IsoPolyFast(&ListOf{Origins(1)[0]}, nullptr, TCostArray{}, 0, 0, 0, nullptr, nullptr);
  EXPECT_EQ(g->CoordCostSiteList.Count(), nw.NodeCount());
}

TEST_F(IsoPolyGenerated, TheExportReadsBackThroughGdal) {
  TCalc c(nw, false);
  c.SetMaxCost(0.5f);
  const auto g = c.IsoPolyFast(&ListOf{Origins(2)[0], Origins(2)[1]}, nullptr, TCostArray{}, 0.1f, 0, 0.1f,
                               nullptr, nullptr);
  const std::string base = dir.string() + "/iso";
  nw.ExportPolyGeneration(base, gfSHP, *g);
  const TOgrLayer starts = ReadOgrLayer(base + "_StartPoints.shp");
  const TOgrLayer sites = ReadOgrLayer(base + "_CoordCostSite.shp");
  EXPECT_EQ(starts.FeatureCount, 2);
  EXPECT_EQ(sites.FeatureCount, g->CoordCostSiteList.Count());
  ASSERT_GT(sites.FeatureCount, 10);
  EXPECT_EQ(sites.Value(0, "Site"), std::to_string(g->CoordCostSiteList.GetItem(0).Site));
  // And the text file of the same generation round-trips.
  g->Export2Txt(base + ".txt");
  TPolyGeneration h;
  h.ImportFromText(base + ".txt");
  ASSERT_EQ(h.CoordCostSiteList.Count(), g->CoordCostSiteList.Count());
  for (int32_t i = 0; i < h.CoordCostSiteList.Count(); ++i)
    ASSERT_EQ(h.CoordCostSiteList.GetItem(i).Cost, g->CoordCostSiteList.GetItem(i).Cost);
}

}  // namespace
