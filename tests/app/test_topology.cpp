// "Go !" of the Topology Checks tab without the window: the plan of the
// ticked checks, and runs on a network with one finding of every kind, read
// back by ogrinfo and GDAL and held against python3's short links. Every
// ticked step leaves a line with its count, "none found" or why it did not
// run; errors end the list with the failure and leave the network open.
#include <gtest/gtest.h>

#include <ogr_srs_api.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "app/core/studio_opennetwork.h"
#include "app/core/studio_topology.h"
#include "foundation/kovra_functions.h"
#include "foundation/kovra_geometry.h"
#include "network/support/network_writer.h"
#include "routing/kovra_calc.h"
#include "support/filling_writer.h"
#include "support/gdal_readback.h"
#include "support/temp_dir_test.h"
#include "support/test_raises.h"
#include "support/unprivileged.h"
#include "topology_fixture.h"

using namespace studio;
using namespace studio::testsupport;
using kovra::testsupport::ReadOgrLayer;
namespace fs = std::filesystem;
using S = TTopologyStep;

namespace {

const NumberFormat cC{".", ","};
const NumberFormat cDe{",", "."};

// The plan's texts with every option ticked.
const std::vector<std::string> cEveryText = {
    "Exporting links",     "Exporting nodes",     "Exporting turns", "Objects check", "Short links", "Loop links",
    "Parallel links",      "Non-Connected Nodes", "Non-Connected Links", "Overpasses", "Subnets",
    "Subnets - extended",  "Cul-de-sac - Uturn",  "Done"};

TTopologyChoice Every(kovra::TGISFormat Format = kovra::gfMIF) {
  TTopologyChoice c;
  for (bool& t : c.Ticked) t = true;
  c.Format = Format;
  return c;
}

TTopologyChoice Only(std::initializer_list<S> Steps) {
  TTopologyChoice c;
  for (S s : Steps) c[s] = true;
  return c;
}

std::vector<std::string> Texts(const TTopologyPlan& Plan) {
  std::vector<std::string> out;
  for (const auto& s : Plan.Steps) out.push_back(s.Text);
  return out;
}

// The records of each layer of a run with every option on the check
// network: the object check, parallel links and non-connected layers are
// the library's, the counts follow from the network's drawing.
std::map<std::string, int64_t> EveryLayerCount(const kovra::TNetwork& Net) {
  return {{"Links", 30},          {"Nodes", Net.NodeCount()}, {"Turns", 1},       {"ObjectCheck", 1},
          {"ShortLinks", 1},      {"ParallelLinks", 2},       {"NonConnectedNodes", 1},
          {"NonConnectedLinks", 3}, {"OverPasses", 2},        {"SubNet", 6},      {"SubNetEx", 1},
          {"CulDeSacUturn", 1}};
}

// The step list of that run: each layer's count as ogrinfo reads it (the
// check network has no loop links).
std::vector<std::string> EveryList(const kovra::TNetwork& Net) {
  const std::string nodes = std::to_string(Net.NodeCount());
  return {"Exporting links: 30 written", "Exporting nodes: " + nodes + " written", "Exporting turns: 1 written",
          "Objects check: 1 found",      "Short links: 1 found",     "Loop links: none found",
          "Parallel links: 2 found",     "Non-Connected Nodes: 1 found", "Non-Connected Links: 3 found",
          "Overpasses: 2 found",         "Subnets: 6 found",         "Subnets - extended: 1 found",
          "Cul-de-sac - Uturn: 1 found", "Done"};
}

// What a run that stops at step Failed (a text of cEveryText) with Message
// lists for every option: the steps before with Before, then the failure.
std::vector<std::string> FailedList(const std::vector<std::string>& Before, const std::string& Failed,
                                    const std::string& Message) {
  std::vector<std::string> out = Before;
  out.push_back(Failed + ": failed");
  auto it = std::find(cEveryText.begin(), cEveryText.end(), Failed);
  for (++it; *it != "Done"; ++it) out.push_back(*it + (*it == "Loop links" ? ": none found" : ": not run"));
  out.push_back("Failed: " + Message);
  return out;
}

class TopologyRun : public kovra::testsupport::TTempDirTest {
protected:
  TCheckNetwork Make(const TCheckNetworkOptions& Options = {}) { return WriteCheckNetwork(dir / "net", Options); }
  kovra::TNetwork& Open(const TCheckNetwork& Net, bool SpatialIndex = true) {
    opener.Open(CheckNetworkRow(Net, SpatialIndex), kovra::duKm, cC);
    return *current;
  }
  // A fresh output folder with its '/'.
  std::string Out(const std::string& Name = "out") {
    fs::create_directories(dir / Name);
    return (dir / Name).string() + "/";
  }
  // Runs the choice into Folder; the step list, and the error's message in Error.
  std::vector<std::string> Run(const TTopologyChoice& Choice, const std::string& Folder,
                               const NumberFormat& Fmt = cC, std::string* Error = nullptr) {
    kovra::TNetwork& net = *current;
    std::vector<std::string> list;
    const TTopologyPlan plan = BuildTopologyPlan(Choice, Folder, net.LoopLinks());
    std::string message;
    try {
      RunTopology(plan, net, Fmt, [&list](const std::vector<std::string>& l) { list = l; }, progress);
    } catch (const std::exception& e) {
      message = e.what();
    }
    if (Error)
      *Error = message;
    else
      EXPECT_EQ(message, "");
    return list;
  }

  std::unique_ptr<kovra::TNetwork> current;
  OpenNetwork opener{current};
  int progressCalls = 0;
  kovra::TProgressCancelEvent progress = [this](kovra::TObject*, int32_t, bool&) { ++progressCalls; };
};

}  // namespace

TEST(TopologyPlan, TickedStepsInOrderWithLayersAndDoneLast) {
  struct Case {
    std::string name;
    TTopologyChoice choice;
    bool loops;
    std::vector<std::string> texts;
    std::vector<std::string> layers;
    std::vector<std::string> notRun;  // the lines of the steps that do not run
  };
  const std::string loopsNotRun = ": not run, the network has loop links";
  const std::vector<Case> cases = {
      {"every option, no loop links: none found without a run", Every(), false, cEveryText,
       {"/o/Links", "/o/Nodes", "/o/Turns", "/o/ObjectCheck", "/o/ShortLinks", "", "/o/ParallelLinks",
        "/o/NonConnectedNodes", "/o/NonConnectedLinks", "/o/OverPasses", "/o/SubNet", "/o/SubNetEx",
        "/o/CulDeSacUturn", ""},
       {"Loop links: none found"}},
      {"every option with loop links: the loop layer, the subnet checks not run", Every(), true, cEveryText,
       {"/o/Links", "/o/Nodes", "/o/Turns", "/o/ObjectCheck", "/o/ShortLinks", "/o/LoopLinks", "/o/ParallelLinks",
        "/o/NonConnectedNodes", "/o/NonConnectedLinks", "/o/OverPasses", "", "", "", ""},
       {"Subnets" + loopsNotRun, "Subnets - extended" + loopsNotRun, "Cul-de-sac - Uturn" + loopsNotRun}},
      {"nothing ticked", TTopologyChoice{}, false, {"Done"}, {""}, {}},
      {"loop links ticked, none in the network", Only({S::tsLoopLinks, S::tsOverpasses}), false,
       {"Loop links", "Overpasses", "Done"}, {"", "/o/OverPasses", ""}, {"Loop links: none found"}},
      {"subnet checks only, network with loops", Only({S::tsSubNet, S::tsSubNetEx, S::tsCulDeSacUturn}), true,
       {"Subnets", "Subnets - extended", "Cul-de-sac - Uturn", "Done"}, {"", "", "", ""},
       {"Subnets" + loopsNotRun, "Subnets - extended" + loopsNotRun, "Cul-de-sac - Uturn" + loopsNotRun}},
      {"the three checks of loop-free networks", Only({S::tsCulDeSacUturn, S::tsSubNet}), false,
       {"Subnets", "Cul-de-sac - Uturn", "Done"}, {"/o/SubNet", "/o/CulDeSacUturn", ""}, {}},
  };
  for (const Case& c : cases) {
    const TTopologyPlan plan = BuildTopologyPlan(c.choice, "/o/", c.loops);
    EXPECT_EQ(Texts(plan), c.texts) << c.name;
    std::vector<std::string> layers, notRun;
    for (const auto& s : plan.Steps) {
      layers.push_back(s.Layer);
      if (!s.Line.empty()) notRun.push_back(s.Line);
    }
    EXPECT_EQ(layers, c.layers) << c.name;
    EXPECT_EQ(notRun, c.notRun) << c.name;
    EXPECT_EQ(plan.Steps.back().Step, S::tsDone) << c.name;
  }
  // The number texts go with their steps as typed; the format with the plan.
  TTopologyChoice c = Only({S::tsShortLinks, S::tsNonConnectedNodes, S::tsNonConnectedLinks, S::tsExportLinks});
  c.ShortLinkText = "2,5";
  c.NonConnectedNodesText = "";
  c.NonConnectedLinksText = "7.25";
  c.Format = kovra::gfKML2;
  const TTopologyPlan plan = BuildTopologyPlan(c, "", false);
  const std::vector<TTopologyPlanStep> expected = {
      {S::tsExportLinks, "Exporting links", "Links", ""},
      {S::tsShortLinks, "Short links", "ShortLinks", "2,5"},
      {S::tsNonConnectedNodes, "Non-Connected Nodes", "NonConnectedNodes", ""},
      {S::tsNonConnectedLinks, "Non-Connected Links", "NonConnectedLinks", "7.25"},
      {S::tsDone, "Done", "", ""}};
  EXPECT_EQ(plan.Steps, expected);
  EXPECT_EQ(plan.Format, kovra::gfKML2);
}

TEST_F(TopologyRun, EveryOptionInMif) {
  const TCheckNetwork n = Make();
  kovra::TNetwork& net = Open(n);
  const std::string out = Out();
  // Each line's count is its layer's, as ogrinfo reads it below.
  EXPECT_EQ(Run(Every(), out), EveryList(net));
  EXPECT_GT(progressCalls, 0);
  // The network keeps no handler; the run changed nothing else.
  EXPECT_FALSE(net.OnProgress());
  EXPECT_EQ(net.TurnCount(0), 1);

  // ogrinfo opens every layer of the folder, each with its count.
  std::vector<std::string> files;
  std::map<std::string, int64_t> counts;
  for (const auto& [layer, count] : EveryLayerCount(net)) {
    files.push_back(layer + ".mid");
    files.push_back(layer + ".mif");
  }
  const auto layers = OgrSummaries(out);
  for (const auto& [layer, summary] : layers) counts[layer] = summary.FeatureCount;
  EXPECT_EQ(counts, EveryLayerCount(net));
  std::sort(files.begin(), files.end());
  EXPECT_EQ(FilesIn(out), files) << "no LoopLinks layer: the network has none";

  // The short links (held against python3's below), the component layer.
  EXPECT_EQ(layers.at("ShortLinks").Fields, (std::vector<std::string>{"LinkID: Integer", "Length: Real"}));
  EXPECT_EQ(layers.at("SubNet").Fields, (std::vector<std::string>{"LinkID: Integer", "Subnet: Integer"}));
  const kovra::testsupport::TOgrLayer sl = ReadOgrLayer(out + "ShortLinks.mif");
  ASSERT_EQ(sl.Features.size(), 1u);
  EXPECT_EQ(sl.Value(0, "LinkID"), std::to_string(TCheckNetwork::Short15));
  EXPECT_EQ(sl.Value(0, "Length"), "0.00150000001303852");
  EXPECT_EQ(sl.Features[0].Wkt, "LINESTRING (200 0,201.5 0)");

  // The 4 m pair of dead ends, not the 6 m one.
  const int32_t e1 = net.Tonodes()[TCheckNetwork::DeadEnd4mA], e2 = net.Fromnodes()[TCheckNetwork::DeadEnd4mB];
  const kovra::testsupport::TOgrLayer nn = ReadOgrLayer(out + "NonConnectedNodes.mif");
  ASSERT_EQ(nn.Features.size(), 1u);
  EXPECT_EQ(nn.Value(0, "Node1"), std::to_string(std::min(e1, e2)));
  EXPECT_EQ(nn.Value(0, "Node2"), std::to_string(std::max(e1, e2)));
  // The dead end 4 m from the middle of link 1: a gap of 5 m is 0.005 km.
  const int32_t g = net.Tonodes()[TCheckNetwork::DeadEndNearBlock];
  const kovra::testsupport::TOgrLayer nl = ReadOgrLayer(out + "NonConnectedLinks.mif");
  bool found = false;
  for (size_t i = 0; i < nl.Features.size(); ++i)
    found |= nl.Value(i, "Node") == std::to_string(g) && nl.Value(i, "Link") == "1";
  EXPECT_TRUE(found);
  // The crossing diagonals.
  const kovra::testsupport::TOgrLayer op = ReadOgrLayer(out + "OverPasses.mif");
  ASSERT_EQ(op.Features.size(), 2u);
  EXPECT_EQ(op.Value(0, "Link"), "29");
  EXPECT_EQ(op.Value(1, "Link"), "30");
  EXPECT_EQ(op.Features[0].Wkt, "POINT (1050 50)");

  // The second road system (node 1 is in the first) is component 1.
  const kovra::testsupport::TOgrLayer sn = ReadOgrLayer(out + "SubNet.mif");
  ASSERT_EQ(sn.Features.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(sn.Value(i, "LinkID"), std::to_string(TCheckNetwork::SecondFirst + int32_t(i)));
    EXPECT_EQ(sn.Value(i, "Subnet"), "1");
    EXPECT_EQ(sn.Features[i].Wkt.rfind("LINESTRING (", 0), 0u) << sn.Features[i].Wkt;
  }
  // The one-way link with no way back, in both checks.
  for (const char* layer : {"SubNetEx", "CulDeSacUturn"}) {
    const kovra::testsupport::TOgrLayer l = ReadOgrLayer(out + layer + ".mif");
    ASSERT_EQ(l.Features.size(), 1u) << layer;
    EXPECT_EQ(l.Value(0, "LinkID"), std::to_string(TCheckNetwork::Trap)) << layer;
    EXPECT_EQ(l.Features[0].Wkt, "LINESTRING (0 0,-100 0)") << layer;
  }
}

// A ticked check that finds nothing says so and leaves no subnet layer
// (not even one an earlier run left); one that cannot run says why.
TEST_F(TopologyRun, ConnectedNetworkAndLoopLinksSkipTheirLayers) {
  {
    const TCheckNetwork n = WriteCheckNetwork(dir / "connected", {.Connected = true});
    Open(n);
    const std::string out = Out("out1");
    // An earlier run's finding.
    kovra::testsupport::WriteBytes(out + "SubNet.mif", "stale");
    kovra::testsupport::WriteBytes(out + "SubNet.mid", "stale");
    EXPECT_EQ(Run(Only({S::tsSubNet, S::tsShortLinks}), out),
              (std::vector<std::string>{"Short links: 1 found", "Subnets: none found", "Done"}));
    EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"ShortLinks.mid", "ShortLinks.mif"}));
  }
  {
    const TCheckNetwork n = WriteCheckNetwork(dir / "loops", {.LoopLink = true});
    Open(n);
    const std::string out = Out("out2");
    std::string error;
    const std::string notRun = ": not run, the network has loop links";
    EXPECT_EQ(Run(Only({S::tsLoopLinks, S::tsSubNet, S::tsSubNetEx, S::tsCulDeSacUturn}), out, cC, &error),
              (std::vector<std::string>{"Loop links: 1 found", "Subnets" + notRun, "Subnets - extended" + notRun,
                                        "Cul-de-sac - Uturn" + notRun, "Done"}));
    EXPECT_EQ(error, "");
    EXPECT_EQ(FilesIn(out), (std::vector<std::string>{"LoopLinks.mid", "LoopLinks.mif"}));
    const kovra::testsupport::TOgrLayer l = ReadOgrLayer(out + "LoopLinks.mif");
    ASSERT_EQ(l.Features.size(), 1u);
    EXPECT_EQ(l.Value(0, "LinkID"), std::to_string(n.Loop));
    // Written even when no link is short.
    TTopologyChoice c = Only({S::tsShortLinks});
    c.ShortLinkText = "1";
    EXPECT_EQ(Run(c, out), (std::vector<std::string>{"Short links: none found", "Done"}));
    EXPECT_EQ(ReadOgrLayer(out + "ShortLinks.mif").FeatureCount, 0);
  }
}

// A failing step ends the run with the failure, not "Done": its line says
// "failed", the steps after it "not run"; earlier layers stay, the network
// stays open and unchanged.
TEST_F(TopologyRun, AnErrorEndsTheRunWithTheFailure) {
  const TCheckNetwork n = Make();
  {
    kovra::TNetwork& net = Open(n);
    const uint64_t generation = net.OpenGeneration();
    const std::string out = Out("blocked");
    // The object check's file cannot be made: a folder has its name.
    fs::create_directories(out + "ObjectCheck.mif");
    std::string error;
    const std::vector<std::string> list = Run(Every(), out, cC, &error);
    EXPECT_NE(error.find("ObjectCheck.mif"), std::string::npos) << error;
    const std::vector<std::string> every = EveryList(net);
    EXPECT_EQ(list, FailedList({every.begin(), every.begin() + 3}, "Objects check", error));
    EXPECT_TRUE(fs::is_regular_file(out + "Links.mif"));
    EXPECT_TRUE(fs::is_regular_file(out + "Nodes.mif"));
    EXPECT_FALSE(fs::exists(out + "ShortLinks.mif"));
    EXPECT_FALSE(fs::exists(out + "ObjectCheck.mid"));
    EXPECT_NO_THROW(net.CheckOpen());
    EXPECT_EQ(net.OpenGeneration(), generation);
    EXPECT_FALSE(net.OnProgress());

    // A missing output folder: the first step's error.
    error.clear();
    const std::vector<std::string> nosuch = Run(Every(kovra::gfSHP), (dir / "nosuch").string() + "/", cC, &error);
    EXPECT_EQ(nosuch, FailedList({}, "Exporting links", error));
    EXPECT_NE(error.find("nosuch/Links."), std::string::npos) << error;
    EXPECT_FALSE(fs::exists(dir / "nosuch"));
    EXPECT_EQ(net.OpenGeneration(), generation);
  }
  {
    // Opened without its spatial index: the network's layers, then the
    // spatial search refuses.
    Open(n, false);
    const std::string out = Out("nospatial");
    std::string error;
    const std::vector<std::string> every = EveryList(*current);
    EXPECT_EQ(Run(Every(), out, cC, &error),
              FailedList({every.begin(), every.begin() + 7}, "Non-Connected Nodes", "Spatial index need to be open"));
    EXPECT_EQ(error, "Spatial index need to be open");
    for (const char* layer : {"Links", "Nodes", "Turns", "ObjectCheck", "ShortLinks", "ParallelLinks"})
      EXPECT_TRUE(fs::is_regular_file(out + layer + ".mif")) << layer;
    EXPECT_FALSE(fs::exists(out + "NonConnectedNodes.mif"));
    EXPECT_NO_THROW(current->CheckOpen());
  }
}

// A folder the user may not write into: the first layer's error, nothing
// written. (Checked as nobody when the tests run as root.)
TEST_F(TopologyRun, ReadOnlyOutputFolder) {
  if (const std::string why = kovra::testsupport::UnprivilegedSkipReason(); !why.empty()) GTEST_SKIP() << why;
  Open(Make());
  const std::string out = Out("readonly");
  fs::permissions(out, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                           fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  const std::string result = kovra::testsupport::AsUnprivileged(out, [&] {
    std::string error;
    std::string text;
    for (const std::string& line : Run(Only({S::tsExportLinks, S::tsShortLinks}), out, cC, &error))
      text += line + "\n";
    return text + error;
  });
  fs::permissions(out, fs::perms::owner_all, fs::perm_options::add);
  EXPECT_EQ(result.rfind("Exporting links: failed\nShort links: not run\nFailed: ", 0), 0u) << result;
  EXPECT_NE(result.find(out + "Links"), std::string::npos) << result;
  EXPECT_TRUE(FilesIn(out).empty());
}

// The number texts are read when their step runs: the regional decimal
// mark or '.', in metres. The short links and their lengths are python3's
// from the same coordinates (lengths as 32-bit floats): a link of exactly
// 2 m is not below 2 m.
TEST_F(TopologyRun, ThresholdTextsInEitherFormat) {
  const TCheckNetwork n = Make();
  Open(n);
  struct Case {
    std::string text;
    NumberFormat fmt;
    double metres;                    // what python3 is given
    std::vector<int32_t> shortLinks;  // also the python oracle's
    bool pairOf4m;                    // the 4 m dead ends with this gap
  };
  using L = TCheckNetwork;
  const Case cases[] = {
      {"2", cC, 2, {L::Short15}, false},
      {"2", cDe, 2, {L::Short15}, false},
      {"2.5", cC, 2.5, {L::Short15, L::Exact2, L::Short25}, false},
      {"2,5", cDe, 2.5, {L::Short15, L::Exact2, L::Short25}, false},
      {"2.5", cDe, 2.5, {L::Short15, L::Exact2, L::Short25}, false},
      {"4,5", cDe, 4.5, {L::Short15, L::Exact2, L::Short25}, true},
      {"5", cC, 5, {L::Short15, L::Exact2, L::Short25}, true},
  };
  std::vector<double> thresholds;
  for (const Case& c : cases) thresholds.push_back(c.metres);
  const auto python = PythonShortLinks(n, dir.string() + "/", thresholds);
  for (size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    const std::string out = Out("t" + std::to_string(k));
    TTopologyChoice choice = Only({S::tsShortLinks, S::tsNonConnectedNodes});
    choice.ShortLinkText = choice.NonConnectedNodesText = c.text;
    Run(choice, out, c.fmt);
    const kovra::testsupport::TOgrLayer l = ReadOgrLayer(out + "ShortLinks.mif");
    std::map<int32_t, std::string> written;
    for (size_t i = 0; i < l.Features.size(); ++i) written[std::stoi(l.Value(i, "LinkID"))] = l.Value(i, "Length");
    EXPECT_EQ(written, python.at(k)) << c.text;
    std::vector<int32_t> ids;
    for (const auto& [id, length] : written) ids.push_back(id);
    EXPECT_EQ(ids, c.shortLinks) << c.text;
    EXPECT_EQ(fs::exists(out + "NonConnectedNodes.mif"), c.pairOf4m) << c.text;
  }
  // A text that does not convert refuses the run before its first step,
  // naming the box; a text of a box not ticked is not read.
  const struct {
    TTopologyStep step;
    std::string text;
    std::string error;
  } refused[] = {
      {S::tsShortLinks, "", "'' is not a valid floating point value for \"Short links, below X meters:\""},
      {S::tsNonConnectedNodes, "2.5.", "'2.5.' is not a valid floating point value for \"Non-connected nodes, gap in meters:\""},
      {S::tsNonConnectedLinks, "-", "'-' is not a valid floating point value for \"Non-connected links, gap in meters:\""},
  };
  for (const auto& r : refused) {
    const std::string out = Out("refused" + std::to_string(int(r.step)));
    TTopologyChoice choice = Only({S::tsExportNodes, r.step, S::tsParallelLinks});
    choice.ShortLinkText = choice.NonConnectedNodesText = choice.NonConnectedLinksText = "x";
    (r.step == S::tsShortLinks ? choice.ShortLinkText
     : r.step == S::tsNonConnectedNodes ? choice.NonConnectedNodesText
                                        : choice.NonConnectedLinksText) = r.text;
    std::string error;
    std::vector<std::string> notRun;
    for (const TTopologyPlanStep& s : BuildTopologyPlan(choice, out, false).Steps)
      if (s.Step != S::tsDone) notRun.push_back(s.Text + ": not run");
    notRun.push_back("Failed: " + r.error);
    EXPECT_EQ(Run(choice, out, cDe, &error), notRun) << r.error;
    EXPECT_EQ(error, r.error);
    EXPECT_EQ(FilesIn(out), std::vector<std::string>{}) << r.error;
  }
}

// The window's own layers stop at a full file: closed with what they hold,
// then the export's message.
TEST_F(TopologyRun, FullFileStopsAnOwnLayer) {
  const TCheckNetwork n = Make();
  kovra::TNetwork& net = Open(n);
  for (const S step : {S::tsShortLinks, S::tsSubNet}) {
    int32_t closedWith = -1;
    net.SetGISWriterFactory([&](kovra::TGISFormat) {
      auto w = std::make_unique<kovra::testsupport::TFillingWriter>();
      w->Limit = 3;
      w->ClosedWith = &closedWith;
      return w;
    });
    TTopologyChoice c = Only({step});
    c.ShortLinkText = "1000";  // every link
    std::string error;
    const std::vector<std::string> list = Run(c, Out(), cC, &error);
    EXPECT_EQ(list, (std::vector<std::string>{std::string(step == S::tsSubNet ? "Subnets" : "Short links") + ": failed",
                                              "Failed: " + error}));
    EXPECT_EQ(error, "Full network could not be exported (2 GB limit reached)");
    EXPECT_EQ(closedWith, 3) << int(step);
  }
  net.SetGISWriterFactory(nullptr);
}

// The cul-de-sac check on a turn-mode calculator with the row's turns: a
// two-way link whose far node opens only onto a one-way ring, from which the
// turn back onto it is prohibited, cannot be driven again; without the
// prohibition it can, and so can the links of a block.
TEST_F(TopologyRun, CulDeSacUturnsHonourTheTurnFile) {
  kovra::testsupport::TTestNetworkWriter w;
  w.Unit = kovra::cuM;
  w.AddLink({{0, 0}, {100, 0}});
  w.AddLink({{100, 0}, {100, 100}});
  w.AddLink({{100, 100}, {0, 100}});
  w.AddLink({{0, 100}, {0, 0}});
  const int32_t spur = w.AddLink({{100, 0}, {200, 0}});
  w.AddLink({{200, 0}, {250, 50}}, kovra::cAttrOnewayFromTo);
  w.AddLink({{250, 50}, {300, 0}}, kovra::cAttrOnewayFromTo);
  const int32_t back = w.AddLink({{300, 0}, {200, 0}}, kovra::cAttrOnewayFromTo);
  fs::create_directories(dir / "ring");
  w.Write((dir / "ring").string());
  TCheckNetwork n;
  n.Path = (dir / "ring").string() + "/";
  struct Case {
    std::string name;
    std::string turns;
    std::vector<std::string> list;
    std::vector<std::string> flagged;
  };
  const std::string header = "// Kovra Turn Restriction File, Version 2.33+\n";
  const Case cases[] = {
      {"ring to the spur prohibited", header + "1 " + std::to_string(back) + " " + std::to_string(spur) + " -1\n",
       {"Cul-de-sac - Uturn: 1 found", "Done"}, {std::to_string(spur)}},
      {"no prohibition", header, {"Cul-de-sac - Uturn: none found", "Done"}, {}},
      {"no turn file", "", {"Cul-de-sac - Uturn: none found", "Done"}, {}},
  };
  int k = 0;
  for (const Case& c : cases) {
    n.TurnFile = "";
    if (!c.turns.empty()) {
      n.TurnFile = n.Path + "turns" + std::to_string(k) + ".txt";
      kovra::testsupport::WriteBytes(n.TurnFile, c.turns);
    }
    kovra::TNetwork& net = Open(n, false);
    const std::string out = Out("c" + std::to_string(k++));
    EXPECT_EQ(Run(Only({S::tsCulDeSacUturn}), out), c.list) << c.name;
    std::vector<std::string> flagged;
    if (fs::exists(out + "CulDeSacUturn.mif")) {
      const kovra::testsupport::TOgrLayer l = ReadOgrLayer(out + "CulDeSacUturn.mif");
      for (size_t i = 0; i < l.Features.size(); ++i) flagged.push_back(l.Value(i, "LinkID"));
    }
    EXPECT_EQ(flagged, c.flagged) << c.name;
    // Node mode lets the vehicle turn back at the ring: nothing is flagged.
    kovra::TRouteCalc nodeMode(net, false);
    kovra::TIntegerArray IA;
    EXPECT_EQ(nodeMode.CulDeSacCurb(IA), 0) << c.name;
  }
}

// The other formats of the menu, TAB through the built libmitab64.so: each
// layer's files carry the format's extension and ogrinfo reads them.
class TopologyFormats : public TopologyRun {};

TEST_F(TopologyFormats, EveryLayerInEachFormat) {
  ASSERT_TRUE(kovra::TGISWriter::MITAB_supported()) << "run through its ctest entry, which sets KOVRA_MITAB_LIBRARY";
  // KML holds longitude and latitude: the network lies on a map.
  TCheckNetworkOptions o;
  o.CoordSys = "CoordSys Earth Projection 8, 104, \"m\", 15, 0, 0.9996, 500000, 0 Bounds (-10000, -10000) (10000, 10000)";
  const TCheckNetwork n = Make(o);
  kovra::TNetwork& net = Open(n);
  struct Case {
    kovra::TGISFormat format;
    std::string ext;
    std::vector<std::string> companions;
    bool folder;  // ogrinfo reads the folder as one data source
  };
  const Case cases[] = {
      {kovra::gfSHP, ".shp", {".shx", ".dbf"}, true},
      {kovra::gfKML2, ".kml", {}, false},
      {kovra::gfGML2, ".xml", {".xsd"}, false},
      {kovra::gfMITAB, ".tab", {".map", ".dat", ".id"}, true},
  };
  for (const Case& c : cases) {
    const std::string out = Out(c.ext.substr(1));
    EXPECT_EQ(Run(Every(c.format), out), EveryList(net)) << c.ext;
    std::map<std::string, int64_t> counts;
    for (const auto& [layer, count] : EveryLayerCount(net)) {
      for (const std::string& companion : c.companions)
        EXPECT_TRUE(fs::is_regular_file(out + layer + companion)) << layer << companion;
      // The folder formats are read by one ogrinfo run below; a KML or GML
      // file is a data source of its own, read here by the same library.
      if (!c.folder) counts[layer] = ReadOgrLayer(out + layer + c.ext).FeatureCount;
    }
    if (c.folder)
      for (const auto& [layer, summary] : OgrSummaries(out)) counts[layer] = summary.FeatureCount;
    EXPECT_EQ(counts, EveryLayerCount(net)) << c.ext;
    EXPECT_FALSE(fs::exists(out + "ShortLinks.mif")) << c.ext;
  }
}

// Road names outside the system code page (1252): a shapefile keeps them in
// UTF-8, its .cpg saying so; MIF and TAB take a MapInfo charset that holds
// every name, and where none does (Japanese and Polish together) the line
// says how many links lost characters and how to keep them. GDAL reads back
// what was written.
TEST_F(TopologyFormats, RoadNamesOutsideTheCodePage) {
  ASSERT_TRUE(kovra::TGISWriter::MITAB_supported()) << "run through its ctest entry, which sets KOVRA_MITAB_LIBRARY";
  std::vector<std::string> mixed, polish;
  for (int32_t l = 1; l <= 30; ++l) {
    const std::string n = std::to_string(l);
    polish.push_back(l % 2 ? "Żółta " + n : "Main " + n);
    mixed.push_back(l % 3 == 1 ? "東京通り" + n : l % 3 == 2 ? "Łąkowa " + n : "Road " + n);
  }
  const auto names = [](const kovra::testsupport::TOgrLayer& Layer) {
    std::vector<std::string> out;
    for (size_t f = 0; f < Layer.Features.size(); ++f) out.push_back(Layer.Value(f, "Roadname1"));
    return out;
  };
  const std::string outside = "the road names of %d links are not all in code page 1252";
  struct Case {
    std::string name;
    const std::vector<std::string>& names;
    kovra::TGISFormat format;
    std::string ext;
    std::string line;  // after "Exporting links: 30 written; "; "" when kept in a charset found
    bool kept;
  };
  const Case cases[] = {
      {"mixed", mixed, kovra::gfSHP, ".shp", kovra::Format("written in UTF-8 (the .cpg says 65001), as " + outside, 20),
       true},
      {"mixed", mixed, kovra::gfMIF, ".mif",
       "the road names of 20 links have characters that code page 1252 and every other MapInfo charset lack, "
       "written as \"?\": export to SHP or KML to keep them",
       false},
      {"mixed", mixed, kovra::gfMITAB, ".tab",
       "the road names of 20 links have characters that code page 1252 and every other MapInfo charset lack, "
       "written as \"?\": export to SHP or KML to keep them",
       false},
      {"polish", polish, kovra::gfMIF, ".mif", "", true},
      {"polish", polish, kovra::gfMITAB, ".tab", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + c.ext);
    TCheckNetworkOptions o;
    o.CoordSys = "CoordSys Earth Projection 8, 104, \"m\", 15, 0, 0.9996, 500000, 0 Bounds (-10000, -10000) (10000, 10000)";
    o.RoadNames = c.names;
    const TCheckNetwork n = WriteCheckNetwork(dir / c.name, o);
    kovra::TNetwork& net = Open(n);
    const uint16_t codePage = net.Codepage();
    const std::string out = Out(c.name + c.ext.substr(1));
    TTopologyChoice choice = Only({S::tsExportLinks});
    choice.Format = c.format;
    const std::vector<std::string> list = Run(choice, out);
    ASSERT_EQ(list.size(), 2u);
    if (c.line.empty()) {
      const std::string head = "Exporting links: 30 written; written in code page ";
      const std::string tail = ", as " + kovra::Format(outside, 15);
      EXPECT_TRUE(list[0].starts_with(head) && list[0].ends_with(tail) &&
                  list[0].size() > head.size() + tail.size() && list[0] != head + "1252" + tail)
          << list[0];
    } else {
      EXPECT_EQ(list[0], "Exporting links: 30 written; " + c.line);
    }
    EXPECT_EQ(list[1], "Done");
    // The network's code page is its own again.
    EXPECT_EQ(net.Codepage(), codePage);
    const std::vector<std::string> read = names(ReadOgrLayer(out + "Links" + c.ext));
    if (c.kept) {
      EXPECT_EQ(read, c.names);
    } else {
      ASSERT_EQ(read.size(), c.names.size());
      for (size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(read[i].find('?') != std::string::npos, i % 3 != 2) << read[i];
    }
  }
}

// Topology Checks into TAB of a network in RD New (a shapefile's network):
// each layer holds every vertex, placed where RD New places it. An earlier
// import stored its stand-in's Bounds to fifteen digits, the outermost x
// (158204.57291625324) rounded inward to 158204.572916253, and the TAB
// library refused that vertex: no layer was written ("coordinates outside
// the table bounds").
TEST_F(TopologyFormats, TabOfANetworkInRDNewHoldsItsOutermostVertex) {
  ASSERT_TRUE(kovra::TGISWriter::MITAB_supported()) << "run through its ctest entry, which sets KOVRA_MITAB_LIBRARY";
  TCheckNetworkOptions o;
  o.Prj = "PROJCS[\"RD_New\",GEOGCS[\"GCS_Amersfoort\",DATUM[\"D_Amersfoort\",SPHEROID[\"Bessel_1841\",6377397.155,"
          "299.1528128]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\",0.0174532925199433]],PROJECTION["
          "\"Double_Stereographic\"],PARAMETER[\"False_Easting\",155000.0],PARAMETER[\"False_Northing\",463000.0],"
          "PARAMETER[\"Central_Meridian\",5.38763888888889],PARAMETER[\"Scale_Factor\",0.9999079],"
          "PARAMETER[\"Latitude_Of_Origin\",52.1561605555556],UNIT[\"Meter\",1.0]]";
  // The check network's east end (x 1100) at that x.
  o.Origin = {158204.57291625324 - 1100, 463000.12345678912};
  kovra::TFloatRect r = kovra::cEmptyRect;
  for (const kovra::TFloatPointArray& p : WriteCheckNetwork(dir / "extent", o).Polylines)
    for (const kovra::TFloatPoint& v : p) kovra::ExtendRect(r, v);
  // The stand-in as the import wrote it before: fifteen digits to nearest.
  const auto g15 = [](double v) { return kovra::FloatToStrG(v, 15); };
  o.CoordSys = "CoordSys NonEarth Units \"m\" Bounds (" + g15(r.xmin) + ", " + g15(r.ymin) + ") (" + g15(r.xmax) +
               ", " + g15(r.ymax) + ")";
  bool overflow = false;
  ASSERT_LT(kovra::ParseFloatDot(g15(r.xmax), overflow), r.xmax) << "the stored bound must lie inside the vertex";
  kovra::TNetwork& net = Open(Make(o));

  const std::string out = Out("tab");
  TTopologyChoice tab = Only({S::tsExportLinks, S::tsExportNodes});
  tab.Format = kovra::gfMITAB;
  EXPECT_EQ(Run(tab, out, cC),
            (std::vector<std::string>{"Exporting links: 30 written",
                                      "Exporting nodes: " + std::to_string(net.NodeCount()) + " written", "Done"}));
  const kovra::testsupport::TOgrLayer links = ReadOgrLayer(out + "Links.tab", {{"MapInfo File"}});
  ASSERT_EQ(links.FeatureCount, 30);
  // The east end is there (a TAB keeps coordinates to its Bounds' step).
  double east = -1e300;
  for (const auto& f : links.Features) {
    std::string w = f.Wkt;
    for (char& c : w)
      if (c == '(' || c == ')' || c == ',') c = ' ';
    std::vector<double> xy;  // the numbers, x and y in turn
    for (size_t i = 0, j = 0; i < w.size(); i = j + 1) {
      j = std::min(w.find(' ', i), w.size());
      double v = 0;
      const auto r = std::from_chars(w.data() + i, w.data() + j, v);
      if (j > i && r.ec == std::errc() && r.ptr == w.data() + j) xy.push_back(v);
    }
    for (size_t i = 0; i + 1 < xy.size(); i += 2) east = std::max(east, xy[i]);
  }
  EXPECT_NEAR(east, r.xmax, 1e-3);
  // Where GDAL, reading the TAB back, places it: where RD New does (1 m).
  OGRSpatialReferenceH read = OSRNewSpatialReference(nullptr), rd = OSRNewSpatialReference(nullptr),
                       wgs84 = OSRNewSpatialReference(nullptr);
  char* wkt = const_cast<char*>(links.SrsWkt.c_str());
  ASSERT_EQ(OSRImportFromWkt(read, &wkt), OGRERR_NONE) << links.SrsWkt;
  EXPECT_FALSE(OSRIsLocal(read)) << links.SrsWkt;
  OSRImportFromEPSG(rd, 28992);
  OSRImportFromEPSG(wgs84, 4326);
  double place[2][2];
  int k = 0;
  for (OGRSpatialReferenceH s : {read, rd}) {
    OSRSetAxisMappingStrategy(s, OAMS_TRADITIONAL_GIS_ORDER);
    OSRSetAxisMappingStrategy(wgs84, OAMS_TRADITIONAL_GIS_ORDER);
    OGRCoordinateTransformationH t = OCTNewCoordinateTransformation(s, wgs84);
    ASSERT_NE(t, nullptr);
    place[k][0] = r.xmax;
    place[k][1] = r.ymax;
    EXPECT_TRUE(OCTTransform(t, 1, &place[k][0], &place[k][1], nullptr));
    OCTDestroyCoordinateTransformation(t);
    ++k;
  }
  EXPECT_NEAR(place[0][0], place[1][0], 1e-5);
  EXPECT_NEAR(place[0][1], place[1][1], 1e-5);
  for (OGRSpatialReferenceH s : {read, rd, wgs84}) OSRDestroySpatialReference(s);
}
