// What an import does to the folder it writes into, which may hold a network
// already: a run that fails, is cancelled or reads nothing usable leaves the
// folder as it was and its network answering as before; a run killed at any
// step or moment, or whose installation fails, leaves the old network whole
// or the new one whole; a network open in the folder keeps reading its own
// files; a successful run leaves no file of the earlier network behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <numbers>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "import/kovra_import.h"
#include "import/kovra_importattributes.h"
#include "import/support/folder_state.h"
#include "import/support/import_fixtures.h"
#include "import/support/tab_fixture.h"
#include "network/kovra_network.h"
#include "network/kovra_networkfile.h"
#include "network/kovra_networkinstall.h"
#include "network/kovra_quadtree.h"
#include "network/kovra_roadnamefile.h"
#include "routing/kovra_calc.h"
#include "search/kovra_spatialsearch.h"
#include "support/test_files.h"
#include "support/test_raises.h"

using namespace kovra;
using namespace kovra::testsupport;
namespace fs = std::filesystem;

namespace {

// A grid of N x N junctions Spacing metres apart from Origin, joined along
// rows and columns by links with one bent vertex each; an id field (MapInfo
// tables need one).
std::vector<TJsonFeature> Grid(int32_t N, double Spacing, TFloatPoint Origin) {
  std::vector<TJsonFeature> roads;
  const auto at = [&](int32_t i, int32_t j) { return TFloatPoint{Origin.x + i * Spacing, Origin.y + j * Spacing}; };
  for (int32_t i = 0; i < N; ++i)
    for (int32_t j = 0; j < N; ++j) {
      const TFloatPoint p = at(i, j);
      if (i + 1 < N) {
        const TFloatPoint q = at(i + 1, j);
        roads.push_back({JsonLine({p, {(p.x + q.x) / 2, p.y + Spacing * 0.1}, q}), R"("id":1)"});
      }
      if (j + 1 < N) {
        const TFloatPoint q = at(i, j + 1);
        roads.push_back({JsonLine({p, {p.x - Spacing * 0.1, (p.y + q.y) / 2}, q}), R"("id":2)"});
      }
    }
  return roads;
}

// Points spread over both grids of the tests (A from (0, 0), B from (100, 50)).
std::vector<TFloatPoint> QueryPoints() {
  std::vector<TFloatPoint> points;
  for (int32_t k = 0; k < 12; ++k) points.push_back({37.0 + 61.3 * k, 23.0 + 53.7 * k});
  return points;
}

// What the network in Dir answers, opened with its index: the nearest node
// and its distance for every query point (-1 outside its search area), and
// the length of the route between the first and the last node found. Empty
// when the folder is refused at open.
std::optional<std::vector<double>> Answers(const std::string& Dir) {
  TNetwork net;
  net.SetDirectory(Dir);
  try {
    net.Open(false, false, true, 0);
  } catch (const Exception&) {
    return std::nullopt;
  }
  std::vector<double> answers;
  TSpatialSearch search(net);
  std::vector<int32_t> nodes;
  for (const TFloatPoint& p : QueryPoints()) {
    int32_t node = 0;
    double distance = 0;
    // A small network leaves some points outside its search area: no answer.
    try {
      search.NearestNode(p, node, distance);
      nodes.push_back(node);
    } catch (const Exception&) {
      node = -1;
    }
    answers.push_back(node);
    answers.push_back(distance);
  }
  TRouteCalc calc(net, false);
  if (!nodes.empty()) answers.push_back(calc.Route(nodes.front(), nodes.back()));
  return answers;
}

// The input formats, all made by ogr2ogr from the same features.
struct TFormat {
  const char* Ext;
  const char* Args;
};
const TFormat cShp{".shp", "-a_srs EPSG:27700"};
const TFormat cMif{".mif", "-f 'MapInfo File' -dsco FORMAT=MIF -a_srs EPSG:27700"};
const TFormat cTab{".tab", "-f 'MapInfo File' -a_srs EPSG:27700"};

std::string SiblingOf(const std::string& Path, const char* Ext) {
  return fs::path(Path).replace_extension(Ext).string();
}

// Makes the second object of the input unreadable for its reader.
void CorruptSecondObject(const std::string& Input) {
  const std::string ext = fs::path(Input).extension().string();
  if (ext == ".shp") {
    // Its .shx entry points far past the end of the .shp.
    PatchFile<uint32_t>(SiblingOf(Input, ".shx"), 100 + 8, 0xF0FFFF7F);
  } else if (ext == ".mif") {
    std::string text = ReadBytes(Input);
    size_t at = text.find("Pline");
    at = text.find("Pline", at + 1);
    ASSERT_NE(at, std::string::npos);
    at = text.find('\n', at) + 1;
    text.replace(at, text.find('\n', at) - at, "east north");
    WriteBytes(Input, text);
  } else {
    // Its .id entry points past the end of the .map.
    PatchFile<int32_t>(SiblingOf(Input, ".id"), 4, 0x7FFFFF00);
  }
}

// The files of a network directory in Dir with their bytes.
TFolderState NetworkFiles(const std::string& Dir) {
  TFolderState files = FolderState(Dir);
  std::erase_if(files, [](const auto& entry) { return !IsNetworkDirectoryFileName(entry.first); });
  return files;
}

// A network as a folder holds it: its files and its answers.
struct TNetworkImage {
  TFolderState Files;
  std::vector<double> Answers;
};

TNetworkImage Image(const std::string& Dir) {
  TNetworkImage image;
  const std::optional<std::vector<double>> answers = Answers(Dir);
  EXPECT_TRUE(answers.has_value()) << Dir << " does not open";
  if (answers) image.Answers = *answers;
  image.Files = NetworkFiles(Dir);
  return image;
}

// Which network Dir holds whole, once opened (the open finishes an
// interrupted move): 0 Old, 1 New, -1 neither (or a mix).
int32_t Which(const std::string& Dir, const TNetworkImage& Old, const TNetworkImage& New) {
  const std::optional<std::vector<double>> answers = Answers(Dir);
  const TFolderState files = NetworkFiles(Dir);
  if (answers && *answers == Old.Answers && files == Old.Files) return 0;
  if (answers && *answers == New.Answers && files == New.Files) return 1;
  return -1;
}

// The folder's entries, for a failure message.
std::string Describe(const std::string& Dir) {
  std::string text = Dir + " holds";
  for (const auto& [name, bytes] : FolderState(Dir)) text += " " + name;
  if (fs::is_directory(Dir + "/" + cImportSealedFolder))
    for (const auto& [name, bytes] : FolderState(Dir + "/" + cImportSealedFolder))
      text += " " + std::string(cImportSealedFolder) + "/" + name;
  return text;
}

// Makes Dir hold exactly the files of State.
void Restore(const std::string& Dir, const TFolderState& State) {
  fs::remove_all(Dir);
  fs::create_directories(Dir);
  for (const auto& [name, bytes] : State) WriteBytes(Dir + "/" + name, bytes);
}

// An import whose process is killed at the StopAt-th of its progress reports
// and steps; the step's name ("progress" for a report) is written to StepFile
// first.
class TStoppedImport : public TImport {
public:
  TStoppedImport(int32_t StopAt, std::string StepFile) : fStopAt(StopAt), fStepFile(std::move(StepFile)) {
    SetOnProgress([this](TObject*, int32_t, bool&) { Step("progress"); });
  }

protected:
  void Checkpoint(const char* Name) override { Step(Name); }
  void Step(const char* Name) {
    if (++fSteps != fStopAt) return;
    WriteBytes(fStepFile, Name);
    ::raise(SIGKILL);
  }

private:
  int32_t fStopAt, fSteps = 0;
  std::string fStepFile;
};

// Runs Run in a child process, which ends with status 0 when it finished
// and 2 when it raised; the child's id, -1 when there is none.
pid_t RunInChild(const std::function<void()>& Run) {
  const pid_t child = ::fork();
  if (child == 0) {
    try {
      Run();
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  return child;
}
pid_t ExecuteInChild(TImport& Imp) {
  return RunInChild([&] { Imp.Execute(); });
}

// Waits for Child; success when it was killed (Killed) or finished its run.
::testing::AssertionResult KilledOrFinished(pid_t Child, bool& Killed) {
  int status = 0;
  if (Child < 0 || ::waitpid(Child, &status, 0) != Child) return ::testing::AssertionFailure() << "no child";
  Killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (Killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "child status " << status;
}

// A folder on a memory file system (/dev/shm) when there is one; Path is
// empty otherwise.
struct TMemoryFolder {
  TMemoryFolder() {
    std::string pattern = "/dev/shm/kovra_test_XXXXXX";
    if (::mkdtemp(pattern.data())) Path = pattern;
  }
  ~TMemoryFolder() {
    std::error_code ec;
    if (!Path.empty()) fs::remove_all(Path, ec);
  }
  std::string Path;
};

class ImportFolder : public TImportTest {
protected:
  std::string Input(const std::string& Stem, const TFormat& Format, const std::vector<TJsonFeature>& Features) {
    const std::string path = In(Stem + Format.Ext);
    OgrConvert(Features, path, Format.Args);
    return path;
  }
  // Imports Files into Dir, a finished run.
  static void Import(const std::string& Dir, const std::vector<std::string>& Files) {
    TImport imp;
    imp.SetDirectory(Dir);
    imp.AddFiles(Files);
    imp.Execute();
  }
  // Shapefiles of two grids of N x N junctions with the same numbers of
  // links and nodes, A 60 m apart from (0, 0), B 75 m apart from (100, 50);
  // network A imported into the output folder.
  void TwoGrids(int32_t N) {
    fA = In("a.shp");
    fB = In("b.shp");
    OgrConvert(Grid(N, 60, {0, 0}), fA, cShp.Args);
    OgrConvert(Grid(N, 75, {100, 50}), fB, cShp.Args);
    Import(fOut, {fA});
  }
  // TwoGrids(N) with side files (AddSideFiles) beside network A in the
  // output folder; network B imported alone into a folder of its own.
  void TwoNetworks(int32_t N) {
    TwoGrids(N);
    AddSideFiles(fOut, 2 * N * (N - 1));
    fFolderA = FolderState(fOut);
    fNetworkA = Image(fOut);
    const std::string dirB = fTemp.File("b");
    fs::create_directories(dirB);
    Import(dirB, {fB});
    fNetworkB = Image(dirB);
    ASSERT_NE(fNetworkA.Answers, fNetworkB.Answers);
  }
  // Gives the network of Links links in Dir an attribute file, a limit
  // file, external ids and a road-name pair.
  static void AddSideFiles(const std::string& Dir, int32_t Links) {
    TImportAttributes attributes;
    attributes.SetDirectory(Dir);
    attributes.OnReadAttribute = [=](TObject*, int32_t link, uint16_t& value, bool& last) {
      value = uint16_t(link % 3);
      last = link == Links;
    };
    attributes.ExecuteAttributeEvent();
    attributes.OnReadLimit = [=](TObject*, int32_t link, uint8_t& value, bool& last) {
      value = uint8_t(link % 5);
      last = link == Links;
    };
    attributes.SetLimitFileIndex(2);
    attributes.ExecuteLimitEvent();
    attributes.OnReadExternalIDString = [=](TObject*, int32_t link, std::string& id, bool& last) {
      id = "A" + std::to_string(link);
      last = link == Links;
    };
    attributes.ExecuteExternalIDStringEvent(4);
    attributes.OnReadRoadName = [=](TObject*, int32_t link, std::string& name, bool& last) {
      name = "Old Road " + std::to_string(link % 4);
      last = link == Links;
    };
    attributes.SetRoadNameFileIndex(1);
    attributes.ExecuteRoadnameEvent();
  }
  // A shapefile whose import fails in its build (256 link ends at one node),
  // after the run has started.
  std::string FailingInput() {
    std::vector<TJsonFeature> star;
    for (int32_t k = 0; k < 256; ++k) {
      const double a = k * 2 * std::numbers::pi / 256;
      star.push_back({JsonLine({{300, 300}, {300 + 50 * std::cos(a), 300 + 50 * std::sin(a)}}), R"("id":3)"});
    }
    return Input("star", cShp, star);
  }
  std::string fA, fB;
  TFolderState fFolderA;  // the output folder of TwoNetworks
  TNetworkImage fNetworkA, fNetworkB;
};

// A small file system of its own for Dir, in a mount namespace of the
// process's own, so nothing of it outlives the test process. Mounting needs
// root; another user cannot make a disk fill up on purpose.
class TSmallFileSystem {
public:
  explicit TSmallFileSystem(const std::string& Dir) : fDir(Dir) {
    if (::geteuid() != 0) {
      fWhyNot = "mounting a file system needs root";
      return;
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      fWhyNot = std::string("no mount namespace of our own: ") + std::strerror(errno);
      return;
    }
    fs::create_directories(Dir);
    if (::mount("kovra_test", Dir.c_str(), "tmpfs", 0, "size=16m") != 0) {
      fWhyNot = std::string("tmpfs not mounted: ") + std::strerror(errno);
      return;
    }
    fMounted = true;
  }
  ~TSmallFileSystem() {
    if (fMounted) ::umount2(fDir.c_str(), MNT_DETACH);
  }
  bool Mounted() const { return fMounted; }
  const std::string& WhyNot() const { return fWhyNot; }
  // Shrinks the file system to what it holds and Spare bytes more.
  void Fill(int64_t Spare) {
    struct statvfs s {};
    ASSERT_EQ(::statvfs(fDir.c_str(), &s), 0);
    const int64_t used = int64_t(s.f_blocks - s.f_bfree) * int64_t(s.f_frsize);
    const std::string options = "size=" + std::to_string(used + Spare);
    ASSERT_EQ(::mount(nullptr, fDir.c_str(), nullptr, MS_REMOUNT, options.c_str()), 0) << std::strerror(errno);
  }

private:
  std::string fDir, fWhyNot;
  bool fMounted = false;
};

// A run that fails, is cancelled at its first or a late progress call, or
// rejects every object leaves the folder as it was, byte for byte, and the
// network there answers as before.
TEST_F(ImportFolder, FailedRunKeepsTheNetwork) {
  const std::string network = In("network.shp");
  OgrConvert(Grid(12, 60, {0, 0}), network, cShp.Args);
  std::vector<TJsonFeature> star, nulls;
  for (int32_t k = 0; k < 256; ++k) {
    const double a = k * 2 * std::numbers::pi / 256;
    star.push_back({JsonLine({{300, 300}, {300 + 50 * std::cos(a), 300 + 50 * std::sin(a)}}), R"("id":3)"});
  }
  for (int32_t k = 0; k < 5; ++k) nulls.push_back({"null", R"("id":4)"});
  // Large enough for no file system that holds only the network and 16 KiB.
  const std::vector<TJsonFeature> large = Grid(40, 25, {0, 0});

  Import(fOut, {network});
  const TFolderState before = FolderState(fOut);
  const std::optional<std::vector<double>> answers = Answers(fOut);
  ASSERT_TRUE(answers.has_value());

  TSmallFileSystem small(fTemp.File("small"));
  std::optional<std::vector<double>> smallAnswers;
  TFolderState smallBefore;
  if (small.Mounted()) {
    Import(fTemp.File("small"), {network});
    smallBefore = FolderState(fTemp.File("small"));
    smallAnswers = Answers(fTemp.File("small"));
    small.Fill(16384);
  }

  const std::function<bool(int32_t)> never = [](int32_t) { return false; };
  struct TCase {
    const char* Name;
    std::vector<TJsonFeature> Features;
    std::function<void(const std::string&)> Spoil;  // applied to the input made
    std::function<bool(int32_t)> Cancel;            // from the progress reported
    std::string Message;  // how the message starts; "" for a run that finishes, "*" any message
    bool DiskFull = false;
  };
  const std::vector<TCase> cases = {
      {"corrupt record", Grid(5, 40, {0, 0}), CorruptSecondObject, never, "*"},
      {"256 ends at a node", star, nullptr, never, "Too many links at 300"},
      {"every object without geometry", nulls, nullptr, never, ""},
      {"cancel at the first progress call", Grid(5, 40, {0, 0}), nullptr, [](int32_t) { return true; }, ""},
      {"cancel while the index is built", Grid(12, 40, {0, 0}), nullptr, [](int32_t p) { return p >= 80; }, ""},
      {"disk full", large, nullptr, never, "Cannot write file \"" + fTemp.File("small") + "/", true},
  };
  int32_t made = 0;
  for (const TFormat& format : {cShp, cMif, cTab}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(format.Ext) + ": " + c.Name);
      const std::string input = Input("new" + std::to_string(++made), format, c.Features);
      if (c.Spoil) c.Spoil(input);
      if (c.DiskFull && !small.Mounted()) {
        std::cout << "disk full row skipped: " << small.WhyNot() << "\n";
        continue;
      }
      const std::string dir = c.DiskFull ? fTemp.File("small") : fOut;
      TImport imp;
      imp.SetDirectory(dir);
      imp.Add(input);
      bool cancelled = false;
      imp.SetOnProgress([&](TObject*, int32_t p, bool& cancel) {
        if (!cancelled && c.Cancel(p)) cancel = cancelled = true;
      });
      const std::string message = ExecuteError(imp);
      if (c.Message.empty())
        EXPECT_EQ(message, "");
      else if (c.Message == "*")
        EXPECT_NE(message, "");
      else
        EXPECT_EQ(message.rfind(c.Message, 0), 0u) << message;
      // The file and the system's reason.
      if (c.DiskFull) {
        EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
      }
      EXPECT_EQ(imp.Cancelled(), cancelled);
      EXPECT_TRUE(NoFileOfRunRemains(c.DiskFull ? smallBefore : before, dir));
      EXPECT_EQ(Answers(dir), c.DiskFull ? smallAnswers : answers);
    }
  }
}

// An import whose process is killed at the k-th of its progress reports and
// steps, for every k: each time the folder, once opened, holds the old
// network whole (with its attribute, limit, external-id and road-name files)
// or the new one whole (without them), byte for byte, never neither and
// never a mix. The two networks have the same numbers of links and nodes, so
// a mix would pass every count. Where the kill hit a named step, the next
// import into the folder, which fails, also finds the folder's network whole
// and leaves it so, without staging or sealed folder.
TEST_F(ImportFolder, KilledAtEveryStepLeavesOneNetworkWhole) {
  TwoNetworks(12);
  const std::string failing = FailingInput();
  const std::string stepFile = fTemp.File("step");
  const std::string again = fTemp.File("again");

  std::vector<int32_t> outcomes;  // 0 the old network, 1 the new one
  int32_t namedSteps = 0;
  for (int32_t stopAt = 1;; ++stopAt) {
    SCOPED_TRACE("stopped at step " + std::to_string(stopAt));
    ASSERT_LT(stopAt, 1000) << "the run never finished";
    Restore(fOut, fFolderA);
    fs::remove(stepFile);
    TStoppedImport stopped(stopAt, stepFile);
    stopped.SetDirectory(fOut);
    stopped.Add(fB);
    bool killed = false;
    ASSERT_TRUE(KilledOrFinished(ExecuteInChild(stopped), killed));
    const std::string step = ReadBytes(stepFile);
    SCOPED_TRACE("at " + step);

    // The next import first: a copy of the folder as the kill left it.
    const bool named = killed && step != "progress";
    if (named) {
      ++namedSteps;
      fs::remove_all(again);
      fs::copy(fOut, again, fs::copy_options::recursive);
    }
    const int32_t outcome = Which(fOut, fNetworkA, fNetworkB);
    ASSERT_GE(outcome, 0) << Describe(fOut);
    outcomes.push_back(outcome);
    if (named) {
      TImport imp;
      imp.SetDirectory(again);
      imp.Add(failing);
      EXPECT_EQ(ExecuteError(imp).rfind("Too many links at", 0), 0u);
      EXPECT_EQ(NetworkFiles(again), (outcome == 0 ? fNetworkA : fNetworkB).Files) << Describe(again);
      EXPECT_FALSE(fs::exists(again + "/" + cImportStagingFolder));
      EXPECT_FALSE(fs::exists(again + "/" + cImportSealedFolder));
      EXPECT_EQ(Which(again, fNetworkA, fNetworkB), outcome);
    }
    if (!killed) {
      EXPECT_EQ(outcome, 1) << "a finished run";
      EXPECT_FALSE(fs::exists(fOut + "/" + cImportStagingFolder));
      EXPECT_FALSE(fs::exists(fOut + "/" + cImportSealedFolder));
      break;
    }
  }
  // Old, then new; never back.
  EXPECT_TRUE(std::is_sorted(outcomes.begin(), outcomes.end()));
  EXPECT_EQ(outcomes.front(), 0);
  EXPECT_GE(namedSteps, 15) << "the build's and the installation's steps";
}

// Value files that an import plan writes for the new network into the
// run's staging folder (OnRunStaged) go in with it. A handler that fails
// leaves the old network and its side files byte for byte; a run killed at
// any step, between its value files too, leaves the old network whole with
// its side files or the new one whole with its new ones, never a mix; a
// finished run leaves no side file of the old network that it did not
// write again.
TEST_F(ImportFolder, ValuesStagedWithARunGoInWithIt) {
  TwoNetworks(6);
  constexpr int32_t links = 60;
  // Limit 2 and road names 1, where network A has an attribute file, limit
  // 2, external ids and road names 1.
  const auto values = [](const std::string& Run, const std::function<void(const char*)>& Step) {
    TImportAttributes v;
    v.SetDirectory(Run);
    v.OnReadLimit = [](TObject*, int32_t link, uint8_t& x, bool& last) {
      x = uint8_t(link % 7 + 1);
      last = link == links;
    };
    v.SetLimitFileIndex(2);
    v.ExecuteLimitEvent();
    Step("limit staged");
    v.OnReadRoadName = [](TObject*, int32_t link, std::string& name, bool& last) {
      name = "New Road " + std::to_string(link % 5);
      last = link == links;
    };
    v.SetRoadNameFileIndex(1);
    v.ExecuteRoadnameEvent();
    Step("names staged");
  };
  // The plan's run as a stopped import: killed at its StopAt-th step.
  class TStagedImport : public TStoppedImport {
  public:
    TStagedImport(int32_t StopAt, std::string StepFile, const decltype(values)& Values)
        : TStoppedImport(StopAt, std::move(StepFile)) {
      OnRunStaged = [this, &Values](TObject*, const std::string& Run) {
        Values(Run, [this](const char* Name) { Step(Name); });
      };
    }
  };
  const auto plan = [&](const std::string& Dir, TImport& Imp) {
    const TWriterLock held(Dir, std::string(cImportStagingFolder) + "/", TWriterKind::wkImport);
    Imp.SetDirectory(Dir);
    Imp.Add(fB);
    Imp.Execute();
  };

  // Network B with its values, in a folder of its own.
  const std::string dirB = fTemp.File("b_values");
  fs::create_directories(dirB);
  {
    TStagedImport whole(0, fTemp.File("unused"), values);
    plan(dirB, whole);
  }
  const TNetworkImage networkB = Image(dirB);
  ASSERT_TRUE(networkB.Files.count(LimitFileName(2)) && networkB.Files.count(RoadNameFileName(1)));
  ASSERT_FALSE(networkB.Files.count(cAttributeFileName) || networkB.Files.count(cIndex1FileName));
  ASSERT_NE(networkB.Files.at(LimitFileName(2)), fNetworkA.Files.at(LimitFileName(2)));

  {
    TImport failing;
    failing.OnRunStaged = [&](TObject*, const std::string& Run) {
      values(Run, [](const char* Name) {
        if (std::string(Name) == "names staged") throw EWriteError("stopped");
      });
    };
    EXPECT_EQ(MessageOf([&] { plan(fOut, failing); }), "stopped");
    EXPECT_TRUE(NoFileOfRunRemains(fFolderA, fOut));
    EXPECT_EQ(Which(fOut, fNetworkA, networkB), 0);
  }

  // Syncs cost nothing on a memory file system: the runs are fast there.
  TMemoryFolder memory;
  const std::string out = memory.Path.empty() ? fOut : memory.Path + "/out";
  const std::string stepFile = fTemp.File("step");
  std::vector<int32_t> outcomes;
  std::set<std::string> steps;
  for (int32_t stopAt = 1;; ++stopAt) {
    SCOPED_TRACE("stopped at step " + std::to_string(stopAt));
    ASSERT_LT(stopAt, 1000) << "the run never finished";
    Restore(out, fFolderA);
    fs::remove(stepFile);
    TStagedImport stopped(stopAt, stepFile, values);
    bool killed = false;
    ASSERT_TRUE(KilledOrFinished(RunInChild([&] { plan(out, stopped); }), killed));
    if (killed) steps.insert(ReadBytes(stepFile));
    const int32_t outcome = Which(out, fNetworkA, networkB);
    ASSERT_GE(outcome, 0) << Describe(out);
    outcomes.push_back(outcome);
    if (!killed) {
      EXPECT_EQ(outcome, 1) << "a finished run";
      EXPECT_FALSE(fs::exists(out + "/" + cImportStagingFolder));
      EXPECT_FALSE(fs::exists(out + "/" + cImportSealedFolder));
      break;
    }
  }
  EXPECT_TRUE(std::is_sorted(outcomes.begin(), outcomes.end()));
  EXPECT_TRUE(steps.count("limit staged") && steps.count("names staged") && steps.count("sealed"));
}

// An installation that fails leaves the old network whole when it fails
// before the commit point (the removal of the old settings file), and the
// new one whole after it: the sealed folder stays and the next open finishes
// the move. Failures: a side file of the old network that cannot be removed
// (a folder of its name), and a failure injected at each step.
TEST_F(ImportFolder, FailedInstallLeavesOneNetworkWhole) {
  TwoNetworks(8);

  // Fails with the message "injected" after the step named FailAt.
  class TFailingImport : public TImport {
  public:
    explicit TFailingImport(std::string FailAt) : fFailAt(std::move(FailAt)) {}

  protected:
    void Checkpoint(const char* Step) override {
      if (fFailAt == Step) throw EWriteError("injected");
    }

  private:
    std::string fFailAt;
  };
  const std::string blocked = fOut + "/limit5.bin";
  struct TCase {
    const char* Name;
    std::string FailAt;  // "" for none
    bool Blocked;        // a folder named limit5.bin, with a file in it
    std::string Message;
    bool New;  // the new network is the folder's
  };
  const std::vector<TCase> cases = {
      {"a side file that cannot be removed", "", true, "Cannot delete file \"" + blocked + "\". Is a directory", false},
      {"after the sync", "synced", false, "injected", false},
      {"after sealing", "sealed", false, "injected", false},
      {"after the old settings file is removed", "settings removed", false, "injected", true},
      {"after the earlier files are removed", "earlier files removed", false, "injected", true},
      {"after the first rename", cCoord3FileName, false, "injected", true},
      {"after a rename", cLinkFileName, false, "injected", true},
      {"after the last rename but the settings file", cSpatialIndexFileName, false, "injected", true},
      {"after the new settings file", cConfigFileName, false, "injected", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Restore(fOut, fFolderA);
    if (c.Blocked) {
      fs::create_directory(blocked);
      WriteBytes(blocked + "/x", "x");
    }
    const TFolderState before = FolderState(fOut);
    TFailingImport imp(c.FailAt);
    imp.SetDirectory(fOut);
    imp.Add(fB);
    EXPECT_EQ(ExecuteError(imp), c.Message);
    EXPECT_FALSE(fs::exists(fOut + "/" + cImportStagingFolder));
    if (!c.New) {
      EXPECT_TRUE(NoFileOfRunRemains(before, fOut));
      EXPECT_EQ(Which(fOut, fNetworkA, fNetworkB), 0) << Describe(fOut);
    } else {
      // Left for the next open, unless the move was complete.
      EXPECT_EQ(fs::exists(fOut + "/" + cImportSealedFolder), c.FailAt != cConfigFileName);
      EXPECT_EQ(Which(fOut, fNetworkA, fNetworkB), 1) << Describe(fOut);
      EXPECT_FALSE(fs::exists(fOut + "/" + cImportSealedFolder));
    }
  }
}

// An import holds the folder from the start of its run to its end: a second
// import into it is refused. An open does not finish an interrupted move
// while another moves files into the folder: it waits, and is refused, with
// nothing moved, when the wait ends; once the files are free it finishes
// the move, also while an import that reads its input holds the folder.
TEST_F(ImportFolder, ImportAtWorkHoldsTheFolder) {
  TwoGrids(6);
  const TFolderState before = FolderState(fOut);
  {
    TInstallLock held(fOut);
    ASSERT_TRUE(held.Held());
    TImport imp;
    imp.SetDirectory(fOut);
    imp.Add(fB);
    EXPECT_EQ(ExecuteError(imp), "Cannot create file \"" + fOut + "/" + cImportStagingFolder +
                                     "/\". Another import is writing into this folder");
    EXPECT_TRUE(NoFileOfRunRemains(before, fOut));
  }
  // A move stopped after the commit point.
  class TStoppedInstall : public TImport {
  protected:
    void Checkpoint(const char* Step) override {
      if (std::string(Step) == cLengthFileName) throw EWriteError("stopped");
    }
  };
  TStoppedInstall imp;
  imp.SetDirectory(fOut);
  imp.Add(fB);
  EXPECT_EQ(ExecuteError(imp), "stopped");
  ASSERT_TRUE(InstallInterrupted(fOut));
  {
    TFilesLock moving(fOut, TFilesLock::lmExclusive);
    ASSERT_TRUE(moving.Held());
    SetFolderLockWait(50);
    const TFolderState stopped = FolderState(fOut);
    TNetwork net;
    net.SetDirectory(fOut);
    try {
      net.Open(false, false, false, 0);
      ADD_FAILURE() << "opened while files were moved";
    } catch (const EFOpenError& e) {
      EXPECT_NE(std::string(e.what()).find("Another program is moving files into this folder"), std::string::npos)
          << e.what();
    }
    SetFolderLockWait(-1);
    EXPECT_TRUE(InstallInterrupted(fOut));
    EXPECT_TRUE(NoFileOfRunRemains(stopped, fOut));
  }
  TInstallLock reading(fOut);
  ASSERT_TRUE(reading.Held());
  TNetwork net;
  net.SetDirectory(fOut);
  net.Open(false, false, true, 0);
  EXPECT_EQ(net.LinkCount(), 60);
  EXPECT_FALSE(InstallInterrupted(fOut));
  EXPECT_FALSE(fs::exists(fOut + "/" + cImportSealedFolder));
}

// Imports killed at random moments, hundreds of them: half at any moment of
// the run, half while the files are moved in (after the sync). Each leaves
// the old network whole or the new one whole. Where a memory file system is
// at hand the runs go there: syncs cost nothing on it, so the runs are fast.
TEST_F(ImportFolder, KilledAtRandomMomentsLeavesOneNetworkWhole) {
  TMemoryFolder memory;
  const std::string base = memory.Path.empty() ? fTemp.File("random") : memory.Path;
  const std::string out = base + "/out", dirB = base + "/b";
  fs::create_directories(out);
  fs::create_directories(dirB);
  fA = In("a.shp");
  fB = In("b.shp");
  OgrConvert(Grid(5, 60, {0, 0}), fA, cShp.Args);
  OgrConvert(Grid(5, 75, {100, 50}), fB, cShp.Args);
  Import(out, {fA});
  AddSideFiles(out, 40);
  const TFolderState folderA = FolderState(out);
  const TNetworkImage networkA = Image(out);
  Import(dirB, {fB});
  const TNetworkImage networkB = Image(dirB);

  // The whole run and its installation, timed: the longest of three.
  using TClock = std::chrono::steady_clock;
  class TSignallingImport : public TImport {
  public:
    int Fd = -1;
    TClock::time_point Synced;

  protected:
    void Checkpoint(const char* Step) override {
      if (std::string(Step) != "synced") return;
      Synced = TClock::now();
      if (Fd >= 0) {
        const char c = 's';
        (void)!::write(Fd, &c, 1);
      }
    }
  };
  double runUs = 0, installUs = 0;
  for (int k = 0; k < 3; ++k) {
    Restore(out, folderA);
    TSignallingImport imp;
    imp.SetDirectory(out);
    imp.Add(fB);
    const TClock::time_point start = TClock::now();
    imp.Execute();
    const TClock::time_point end = TClock::now();
    runUs = std::max(runUs, std::chrono::duration<double, std::micro>(end - start).count());
    installUs = std::max(installUs, std::chrono::duration<double, std::micro>(end - imp.Synced).count());
  }

  std::mt19937 random(20261212);
  int32_t counts[2] = {0, 0}, killed = 0;
  constexpr int32_t cRuns = 200;
  for (int32_t run = 0; run < cRuns; ++run) {
    const bool whileMoving = run % 2 == 1;
    const double delayUs =
        std::uniform_real_distribution<double>(0, whileMoving ? 1.5 * installUs : 1.1 * runUs)(random);
    SCOPED_TRACE("run " + std::to_string(run) + (whileMoving ? ", after the sync" : "") + ", killed after " +
                 std::to_string(delayUs) + " us");
    Restore(out, folderA);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    TSignallingImport signalling;
    signalling.Fd = fds[1];
    signalling.SetDirectory(out);
    signalling.Add(fB);
    const pid_t child = ExecuteInChild(signalling);
    ::close(fds[1]);
    if (whileMoving) {
      char c;
      (void)!::read(fds[0], &c, 1);  // the sync is done, or the child ended
    }
    std::this_thread::sleep_for(std::chrono::duration<double, std::micro>(delayUs));
    ::kill(child, SIGKILL);
    ::close(fds[0]);
    bool wasKilled = false;
    ASSERT_TRUE(KilledOrFinished(child, wasKilled));
    killed += wasKilled;
    const int32_t outcome = Which(out, networkA, networkB);
    ASSERT_GE(outcome, 0) << Describe(out);
    ++counts[outcome];
  }
  std::cout << cRuns << " runs, " << killed << " killed; old network " << counts[0] << ", new " << counts[1]
            << "; run " << int64_t(runUs) << " us, installation " << int64_t(installUs) << " us"
            << (memory.Path.empty() ? "" : " (memory file system)") << "\n";
  EXPECT_GT(killed, cRuns / 4);
}

// A network open in the folder keeps reading its own geometry, external ids
// and road names while another network is imported there: the import
// renames new files over the old ones and never writes into them.
TEST_F(ImportFolder, OpenNetworkKeepsReadingItsOwnFiles) {
  TwoGrids(8);
  TImportAttributes attributes;
  attributes.SetDirectory(fOut);
  attributes.OnReadExternalIDInt = [](TObject*, int32_t link, int64_t& id, bool& last) {
    id = 1000 + link;
    last = link == 112;
  };
  attributes.ExecuteExternalIDintEvent(false);
  attributes.OnReadRoadName = [](TObject*, int32_t link, std::string& name, bool& last) {
    name = "Road " + std::to_string(link % 7);
    last = link == 112;
  };
  attributes.ExecuteRoadnameEvent();

  TNetwork net;
  net.SetDirectory(fOut);
  net.Open(false, false, true, 1);  // vertices and ids read from their files
  net.OpenRoadName(1, false);
  ASSERT_EQ(net.LinkCount(), 112);
  const auto read = [&] {
    std::vector<std::string> seen;
    for (int32_t link = 1; link <= net.LinkCount(); ++link) {
      const TFloatPointArrayEx section = net.GetGISSection(link);
      std::string s = net.Link2ExternalID(link) + " " + net.Link2RoadName(1, link);
      for (int32_t k = 0; k < section.Count; ++k)
        s += " " + std::to_string(section.Pnt[size_t(k)].x) + "," + std::to_string(section.Pnt[size_t(k)].y);
      seen.push_back(s);
    }
    return seen;
  };
  const std::vector<std::string> before = read();

  Import(fOut, {fB});
  EXPECT_EQ(read(), before);
  // The folder holds the new network.
  TNetwork fresh;
  fresh.SetDirectory(fOut);
  fresh.Open(false, false, false, 0);
  EXPECT_NE(fresh.GetGISSection(1).Pnt[0].x, net.GetGISSection(1).Pnt[0].x);
}

// A successful run leaves no file of the network that was in the folder:
// none that the new network, with the same number of links, would open as
// its own attributes, limits, external ids or road names.
TEST_F(ImportFolder, EarlierNetworksFilesAreRemoved) {
  TwoGrids(6);
  TImportAttributes attributes;
  attributes.SetDirectory(fOut);
  attributes.OnReadAttribute = [](TObject*, int32_t link, uint16_t& value, bool& last) {
    value = 1;  // one-way
    last = link == 60;
  };
  attributes.ExecuteAttributeEvent();
  attributes.OnReadLimit = [](TObject*, int32_t link, uint8_t& value, bool& last) {
    value = 7;
    last = link == 60;
  };
  for (const int32_t n : {1, 9}) {
    attributes.SetLimitFileIndex(n);
    attributes.ExecuteLimitEvent();
  }
  attributes.OnReadExternalIDString = [](TObject*, int32_t link, std::string& id, bool& last) {
    id = "A" + std::to_string(link);
    last = link == 60;
  };
  attributes.ExecuteExternalIDStringEvent(4);
  attributes.OnReadRoadName = [](TObject*, int32_t link, std::string& name, bool& last) {
    name = "Old Road";
    last = link == 60;
  };
  for (const int32_t n : {1, 99}) {
    attributes.SetRoadNameFileIndex(n);
    attributes.ExecuteRoadnameEvent();
  }
  WriteBytes(fOut + "/notes.txt", "the user's own file");
  const std::vector<std::string> sideFiles = {cAttributeFileName, "limit1.bin",     "limit9.bin",       cIndex1FileName,
                                              cIndex2FileName,    "roadname01.bin", "roadnumber01.bin", "roadname99.bin",
                                              "roadnumber99.bin"};
  for (const std::string& name : sideFiles) ASSERT_TRUE(fs::exists(fOut + "/" + name)) << name;

  Import(fOut, {fB});
  for (const std::string& name : sideFiles) EXPECT_FALSE(fs::exists(fOut + "/" + name)) << name;
  EXPECT_EQ(ReadBytes(fOut + "/notes.txt"), "the user's own file");
  TNetwork net;
  net.SetDirectory(fOut);
  net.Open(false, false, true, 0);
  EXPECT_EQ(net.LinkCount(), 60);
  EXPECT_THROW(net.OpenAttributes(), EFileMissing);
  EXPECT_THROW(net.OpenRoadName(1, false), EFileMissing);
}

}  // namespace

// ---------------------------------------------------------------------------
// Locks, files that cannot be replaced, value files moved in together, and
// names that only look like a run.

namespace {

// An import that fails with "stopped" after the step named At.
class TImportStoppedAt : public TImport {
public:
  explicit TImportStoppedAt(std::string At) : fAt(std::move(At)) {}

protected:
  void Checkpoint(const char* Step) override {
    if (fAt == Step) throw EWriteError("stopped");
  }

private:
  std::string fAt;
};

// The lock call of the folder locks, failing with gLockErrno.
std::atomic<int> gLockErrno{0};
int FailingLock(int, int, struct flock*) {
  errno = gLockErrno.load();
  return -1;
}

// Runs Body in a child process, as user Uid when Uid is not -1 (the process
// must be root then). The child ends with 0 when Body returned and with 2
// when it raised, its message then in MessageFile; returns that status, or
// -1 when the child died otherwise.
int InChild(int Uid, const std::string& MessageFile, const std::function<void()>& Body) {
  WriteBytes(MessageFile, "");
  ::chmod(MessageFile.c_str(), 0666);  // the other user writes it
  const pid_t child = ::fork();
  if (child == 0) {
    int status = 0;
    try {
      if (Uid != -1 && (::setresgid(Uid, Uid, Uid) != 0 || ::setresuid(Uid, Uid, Uid) != 0)) ::_exit(3);
      Body();
    } catch (const std::exception& e) {
      WriteBytes(MessageFile, e.what());
      status = 2;
    }
    ::_exit(status);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The message of what Body raises, "" when it returns.
std::string ErrorOf(const std::function<void()>& Body) {
  try {
    Body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

// Two users of a shared folder.
constexpr int cUser = 40001, cColleague = 40002;

// Makes the folder "shared" in Temp, of mode 1777 (a shared folder, with
// the sticky bit), and Temp and its input folder readable by every user;
// returns its path.
std::string SharedFolder(const TTempDir& Temp) {
  const std::string shared = Temp.File("shared");
  fs::create_directory(shared);
  EXPECT_EQ(::chmod(shared.c_str(), 01777), 0);
  for (const std::string& p : {Temp.Path.string(), Temp.File("in")}) ::chmod(p.c_str(), 0755);
  return shared;
}

// An attribute run that gives each of the Links links of the network in Dir
// the word Value.
void AttributeRun(const std::string& Dir, int32_t Links, uint16_t Value) {
  TImportAttributes attributes;
  attributes.SetDirectory(Dir);
  attributes.OnReadAttribute = [&](TObject*, int32_t link, uint16_t& value, bool& last) {
    value = Value;
    last = link == Links;
  };
  attributes.ExecuteAttributeEvent();
}

// The external ids and road names of every link of the network in Dir, as
// its reader answers them: "<id> -> <link of that id> <name>".
std::vector<std::string> IdsAndNames(const std::string& Dir) {
  TNetwork net;
  net.SetDirectory(Dir);
  net.Open(false, false, false, 1);
  net.OpenRoadName(1, false);
  std::vector<std::string> rows;
  for (int32_t link = 1; link <= net.LinkCount(); ++link) {
    const std::string id = net.Link2ExternalID(link);
    rows.push_back(id + " -> " + std::to_string(net.ExternalID2Link(id)) + " " + net.Link2RoadName(1, link));
  }
  return rows;
}

// Value staging and sealed folders left in Dir.
std::vector<std::string> ValueRunFolders(const std::string& Dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Dir)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("kovra_values.", 0) == 0) names.push_back(name);
  }
  return names;
}

// Temporary files ("*.tmp") left in Dir.
std::vector<std::string> TempFiles(const std::string& Dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(Dir)) {
    const std::string name = e.path().filename().string();
    if (e.is_regular_file() && name.size() > 4 && name.compare(name.size() - 4, 4, ".tmp") == 0) names.push_back(name);
  }
  return names;
}

// Runs Write in a child process that is killed at the step At of a move
// (the checkpoint seam); true when the kill came there.
bool KilledAtStep(const std::string& At, const std::function<void()>& Write) {
  const pid_t child = ::fork();
  if (child == 0) {
    SetInstallCheckpoint([&](const char* Step) {
      if (At == Step) ::raise(SIGKILL);
    });
    try {
      Write();
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  bool killed = false;
  return KilledOrFinished(child, killed) && killed;
}

// A writer run in a child process that stops at the step At (of a move,
// through the checkpoint seam, or of an import, see THeldWriter::Step) and
// waits there, alive, until it is let go.
class THeldWriter {
public:
  THeldWriter(const std::string& At, const std::function<void()>& Body) : fAt(At) {
    // A writer that ended before it was let go must not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    if (::pipe(fReady) != 0 || ::pipe(fGo) != 0) return;
    fChild = ::fork();
    if (fChild == 0) {
      ::close(fReady[0]);
      ::close(fGo[1]);
      gHeld = this;
      SetInstallCheckpoint([](const char* Name) { Step(Name); });
      try {
        Body();
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(0);
    }
    ::close(fReady[1]);
    ::close(fGo[0]);
    fReady[1] = fGo[0] = -1;
    char r;
    fReached = ::read(fReady[0], &r, 1) == 1;
  }
  // In the writer's process, at every step: holds there the first time it
  // reaches its step.
  static void Step(const char* Name) {
    THeldWriter* held = gHeld;
    if (held == nullptr || held->fAt != Name) return;
    gHeld = nullptr;
    (void)!::write(held->fReady[1], "h", 1);
    char g;
    (void)!::read(held->fGo[0], &g, 1);
  }
  ~THeldWriter() { Finish(); }
  THeldWriter(const THeldWriter&) = delete;
  THeldWriter& operator=(const THeldWriter&) = delete;
  // True when the writer got to its step (and waits there).
  bool Reached() const { return fReached; }
  // Lets the writer go on; true when it then finished its run.
  bool Finish() {
    if (fGo[1] >= 0) {
      (void)!::write(fGo[1], "g", 1);
      ::close(fGo[1]);
      fGo[1] = -1;
    }
    if (fReady[0] >= 0) {
      ::close(fReady[0]);
      fReady[0] = -1;
    }
    if (fChild > 0) {
      int status = 0;
      ::waitpid(fChild, &status, 0);
      fChild = -1;
      fFinished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    return fFinished;
  }

private:
  static inline THeldWriter* gHeld = nullptr;
  std::string fAt;
  int fReady[2] = {-1, -1}, fGo[2] = {-1, -1};
  pid_t fChild = -1;
  bool fReached = false, fFinished = false;
};

// An import whose own steps, those before its move, reach THeldWriter too.
class TSeamImport : public TImport {
protected:
  void Checkpoint(const char* Name) override { THeldWriter::Step(Name); }
};

}  // namespace

// A lock that fails for any reason but another holder (a network file
// system answers EBADF or ENOLCK) is never taken for held: an import and an
// attribute run are refused, naming the lock file and the reason, with the
// folder as it was; an open that would have to finish a stopped move is
// refused and moves nothing; an open of a whole network still reads it.
TEST_F(ImportFolder, LockThatFailsIsNeverTakenForHeld) {
  TwoNetworks(6);
  const std::string stopped = fTemp.File("stopped");
  fs::copy(fOut, stopped, fs::copy_options::recursive);
  TImportStoppedAt stop("settings removed");
  stop.SetDirectory(stopped);
  stop.Add(fB);
  ASSERT_EQ(ExecuteError(stop), "stopped");
  const TFolderState stoppedState = FolderState(stopped);

  for (const int err : {EBADF, ENOLCK}) {
    SCOPED_TRACE(std::strerror(err));
    gLockErrno = err;
    SetFolderLockCall(FailingLock);
    const std::string reason = "The folder cannot be locked: " + std::string(std::strerror(err));
    TImport imp;
    imp.SetDirectory(fOut);
    imp.Add(fB);
    EXPECT_EQ(ExecuteError(imp), "Cannot create file \"" + fOut + "/" + cFolderLockFile + "\". " + reason);
    TImportAttributes attributes;
    attributes.SetDirectory(fOut);
    attributes.OnReadAttribute = [](TObject*, int32_t link, uint16_t& value, bool& last) {
      value = 9;
      last = link == 60;
    };
    EXPECT_TRUE(Contains(ErrorOf([&] { attributes.ExecuteAttributeEvent(); }), reason));
    EXPECT_TRUE(NoFileOfRunRemains(fFolderA, fOut));

    const std::string refused = ErrorOf([&] {
      TNetwork net;
      net.SetDirectory(stopped);
      net.Open(false, false, false, 0);
    });
    EXPECT_TRUE(Contains(refused, "An import into this folder was stopped") && Contains(refused, reason)) << refused;
    EXPECT_TRUE(NoFileOfRunRemains(stoppedState, stopped));
    EXPECT_EQ(Answers(fOut), fNetworkA.Answers);
    SetFolderLockCall(nullptr);
  }
  EXPECT_EQ(Which(stopped, fNetworkA, fNetworkB), 1) << Describe(stopped);
}

// Several opens of a folder whose move stopped, at once: one finishes the
// move, the others wait for it, and every one reads the new network.
TEST_F(ImportFolder, OpensAtOnceFinishAStoppedMoveOnce) {
  TwoNetworks(6);
  for (const char* at : {"settings removed", "earlier files removed", cLinkFileName}) {
    SCOPED_TRACE(at);
    Restore(fOut, fFolderA);
    TImportStoppedAt stop(at);
    stop.SetDirectory(fOut);
    stop.Add(fB);
    ASSERT_EQ(ExecuteError(stop), "stopped");
    std::vector<std::optional<std::vector<double>>> answers(4);
    std::vector<std::thread> opens;
    for (auto& a : answers) opens.emplace_back([&] { a = Answers(fOut); });
    for (std::thread& t : opens) t.join();
    for (const auto& a : answers) EXPECT_EQ(a, fNetworkB.Answers);
    EXPECT_EQ(Which(fOut, fNetworkA, fNetworkB), 1) << Describe(fOut);
  }
}

// In a shared folder with the sticky bit, a file another user added to the
// network (here attribute.bin) may not be removed by the user who imports
// again: the import stops before its commit point, naming the file, and the
// folder keeps the old network whole, its attribute file included.
TEST_F(ImportFolder, FileThatCannotBeRemovedStopsTheImportBeforeItsCommit) {
  if (::geteuid() != 0) GTEST_SKIP() << "two users of one folder need root to be made";
  TwoGrids(6);
  const std::string shared = SharedFolder(fTemp);
  const int user = cUser, colleague = cColleague;
  const std::string message = fTemp.File("message");
  ASSERT_EQ(InChild(user, message, [&] { Import(shared, {fA}); }), 0) << ReadBytes(message);
  ASSERT_EQ(InChild(colleague, message, [&] {
              TImportAttributes attributes;
              attributes.SetDirectory(shared);
              attributes.OnReadAttribute = [](TObject*, int32_t link, uint16_t& value, bool& last) {
                value = uint16_t(link % 3);
                last = link == 60;
              };
              attributes.ExecuteAttributeEvent();
            }),
            0)
      << ReadBytes(message);
  const TFolderState before = FolderState(shared);
  ASSERT_TRUE(before.count(cAttributeFileName));
  const std::optional<std::vector<double>> answers = Answers(shared);

  EXPECT_EQ(InChild(user, message, [&] { Import(shared, {fB}); }), 2);
  EXPECT_EQ(ReadBytes(message),
            "Cannot delete file \"" + shared + "/" + cAttributeFileName + "\". " + std::strerror(EPERM));
  EXPECT_TRUE(NoFileOfRunRemains(before, shared));
  EXPECT_EQ(Answers(shared), answers);
  // The user can still open the network.
  EXPECT_EQ(InChild(user, message, [&] {
              TNetwork net;
              net.SetDirectory(shared);
              net.Open(true, false, true, 0);
            }),
            0)
      << ReadBytes(message);
}

// A writer killed between the files of a pair (external ids, road names,
// from a handler or from a table): the next open sees both files of one
// writer, the old pair before the set was sealed and the new one after,
// never a mix; the next writer removes what the killed one left.
TEST_F(ImportFolder, PairKilledWhileMovedInIsWholeAtTheNextOpen) {
  TwoGrids(6);
  const int32_t links = 60;
  TImportAttributes old;
  old.SetDirectory(fOut);
  old.OnReadExternalIDString = [&](TObject*, int32_t link, std::string& id, bool& last) {
    id = "A" + std::to_string(link);
    last = link == links;
  };
  old.ExecuteExternalIDStringEvent(4);
  old.OnReadRoadName = [&](TObject*, int32_t link, std::string& name, bool& last) {
    name = "Old Road " + std::to_string(link % 4);
    last = link == links;
  };
  old.ExecuteRoadnameEvent();
  const TFolderState folderOld = FolderState(fOut);
  const std::vector<std::string> rowsOld = IdsAndNames(fOut);
  std::string csv;
  for (int32_t link = 1; link <= links; ++link) csv += "New Road " + std::to_string(link % 5) + "\n";
  WriteBytes(In("names.csv"), csv);

  // Writes the new pair of Kind into Dir.
  const auto write = [&](const std::string& Kind, const std::string& Dir) {
    TImportAttributes a;
    a.SetDirectory(Dir);
    a.OnReadExternalIDString = [&](TObject*, int32_t link, std::string& id, bool& last) {
      id = "B" + std::to_string(link * 7);
      last = link == links;
    };
    a.OnReadRoadName = [&](TObject*, int32_t link, std::string& name, bool& last) {
      name = "New Road " + std::to_string(link % 5);
      last = link == links;
    };
    if (Kind == "ids") {
      a.ExecuteExternalIDStringEvent(4);
    } else if (Kind == "names") {
      a.ExecuteRoadnameEvent();
    } else {
      a.Add(In("names.csv"));
      a.SetCodepageCSV(65001);
      a.ExecuteRoadname(0, "", fkCSV);
    }
  };
  struct TCase {
    const char* Kind;
    const char* At;  // the step the writer is killed at
    bool New;        // the new pair is the folder's afterwards
  };
  const std::vector<TCase> cases = {
      {"ids", "value files written", false}, {"ids", "value files sealed", true},
      {"ids", cIndex1FileName, true},       {"names", "value files sealed", true},
      {"names", "roadname01.bin", true},    {"names table", "value files written", false},
      {"names table", "roadname01.bin", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Kind) + " killed at " + c.At);
    Restore(fOut, folderOld);
    const std::string newDir = fTemp.File("new");
    fs::remove_all(newDir);
    fs::copy(fOut, newDir, fs::copy_options::recursive);
    write(c.Kind, newDir);
    const std::vector<std::string> rowsNew = IdsAndNames(newDir);
    ASSERT_NE(rowsNew, rowsOld);

    ASSERT_TRUE(KilledAtStep(c.At, [&] { write(c.Kind, fOut); }));
    EXPECT_EQ(IdsAndNames(fOut), c.New ? rowsNew : rowsOld);
    // The next writer leaves no folder of the killed one behind.
    AttributeRun(fOut, links, 1);
    EXPECT_EQ(ValueRunFolders(fOut), std::vector<std::string>{});
    EXPECT_EQ(IdsAndNames(fOut), c.New ? rowsNew : rowsOld);
  }
}

// A folder or file that only has the name of a run is the user's: it is
// neither moved nor removed, and the open or import that meets it says why
// it stops.
TEST_F(ImportFolder, NamesOfRunsThatAreNoRunsAreLeftAlone) {
  TwoGrids(6);
  const TFolderState network = FolderState(fOut);
  struct TCase {
    const char* Name;
    bool Network;          // the folder holds network A
    const char* Entry;     // the user's entry
    bool Folder;           // a folder holding photo.jpg, else a file
    const char* Import;    // how the import's message starts after the folder ("" for no import)
    const char* Open;      // a part of the open's message, "" when it opens
    bool Values;           // an attribute run is refused
  };
  const std::vector<TCase> cases = {
      {"a folder named like a sealed run, no network", false, cImportSealedFolder, true, cImportSealedFolder,
       "kovra_import.new there is no import's run: it holds photo.jpg", false},
      {"a file named like a sealed run beside a network", true, cImportSealedFolder, false, cImportSealedFolder, "",
       false},
      {"a folder named like a staging folder", true, cImportStagingFolder, true, cImportStagingFolder, "", false},
      {"a folder named like sealed value files", true, cValuesSealedFolder, true, "", "", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    fs::remove_all(fOut);
    if (c.Network)
      Restore(fOut, network);
    else
      fs::create_directories(fOut);
    const std::string entry = fOut + "/" + c.Entry;
    if (c.Folder) {
      fs::create_directory(entry);
      WriteBytes(entry + "/photo.jpg", "the user's photo");
    } else {
      WriteBytes(entry, "the user's file");
    }
    const TFolderState before = FolderState(fOut);
    const std::string userBytes = c.Folder ? ReadBytes(entry + "/photo.jpg") : ReadBytes(entry);

    const std::string opened = ErrorOf([&] {
      TNetwork net;
      net.SetDirectory(fOut);
      net.Open(false, false, true, 0);
    });
    if (*c.Open) {
      EXPECT_TRUE(Contains(opened, c.Open)) << opened;
    } else {
      EXPECT_EQ(opened, "");
    }
    if (*c.Import) {
      TImport imp;
      imp.SetDirectory(fOut);
      imp.Add(fB);
      const std::string message = ExecuteError(imp);
      EXPECT_EQ(message.rfind("Cannot create file \"" + fOut + "/" + c.Import + "\". It is no import's run", 0), 0u)
          << message;
    }
    if (c.Values) {
      TImportAttributes attributes;
      attributes.SetDirectory(fOut);
      attributes.OnReadAttribute = [](TObject*, int32_t link, uint16_t& value, bool& last) {
        value = 1;
        last = link == 60;
      };
      const std::string message = ErrorOf([&] { attributes.ExecuteAttributeEvent(); });
      EXPECT_TRUE(Contains(message, std::string(c.Entry) + "\". A file or folder of that name")) << message;
    }
    EXPECT_TRUE(NoFileOfRunRemains(before, fOut));
    EXPECT_EQ(c.Folder ? ReadBytes(entry + "/photo.jpg") : ReadBytes(entry), userBytes);
    EXPECT_EQ(ValueRunFolders(fOut), c.Values ? std::vector<std::string>{c.Entry} : std::vector<std::string>{});
  }
}

// A reader without write access to a folder where a move is due is told
// what it meets: an import stopped after its commit point, or a set of value
// files stopped while moved in, each to be opened once with write access; or
// a writer moving its files in at that moment, which the reader waits for,
// and reads the new network once the writer is done. Nothing moves
// meanwhile.
TEST_F(ImportFolder, ReaderWithoutWriteAccessIsToldWhatItMeets) {
  TwoNetworks(6);
  const std::string moving = "Another program is moving files into this folder";
  struct TCase {
    const char* Name;
    const char* Held;  // a live writer held at this step; "" for a stopped one
    std::function<void()> Stop;
    std::string Message;
    bool New;  // the network after the writer (or the next open that may write)
  };
  const std::vector<TCase> cases = {
      {"an import stopped after its commit point", "",
       [&] {
         TImportStoppedAt stop(cLinkFileName);
         stop.SetDirectory(fOut);
         stop.Add(fB);
         ASSERT_EQ(ExecuteError(stop), "stopped");
       },
       cMsgStoppedInstallReadOnly, true},
      {"value files stopped while moved in", "",
       [&] { ASSERT_TRUE(KilledAtStep("value files sealed", [&] { AddSideFiles(fOut, 60); })); },
       "A move of value files into this folder was stopped; open it once with write access to finish it", false},
      {"an import moving its files in", cLinkFileName, nullptr, moving, true},
      {"value files moved in", "value files sealed", nullptr, moving, false},
  };
  const bool root = ::geteuid() == 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Restore(fOut, fFolderA);
    std::unique_ptr<THeldWriter> writer;
    if (*c.Held) {
      const bool importing = c.New;
      writer = std::make_unique<THeldWriter>(c.Held, [&] {
        if (importing)
          Import(fOut, {fB});
        else
          AddSideFiles(fOut, 60);
      });
      ASSERT_TRUE(writer->Reached()) << "the writer never reached its step";
    } else {
      c.Stop();
    }
    const TFolderState stopped = FolderState(fOut);
    // Another user where the test can be one; else a folder without write access.
    if (!root) {
      ASSERT_EQ(::chmod(fOut.c_str(), 0555), 0);
    }
    SetFolderLockWait(300);
    const std::string message = fTemp.File("message");
    const int status = InChild(root ? 40001 : -1, message, [&] {
      TNetwork net;
      net.SetDirectory(fOut);
      net.Open(false, false, false, 0);
    });
    SetFolderLockWait(-1);
    if (!root) ::chmod(fOut.c_str(), 0755);
    EXPECT_EQ(status, 2);
    EXPECT_EQ(ReadBytes(message), "Cannot open file \"" + fOut + "/" + cConfigFileName + "\". " + c.Message);
    EXPECT_TRUE(NoFileOfRunRemains(stopped, fOut));
    if (writer) {
      EXPECT_TRUE(writer->Finish());
      // The writer done, the reader reads the folder's network.
      EXPECT_EQ(InChild(root ? 40001 : -1, message,
                        [&] {
                          TNetwork net;
                          net.SetDirectory(fOut);
                          net.Open(false, false, false, 0);
                        }),
                0)
          << ReadBytes(message);
    }
    EXPECT_EQ(Which(fOut, fNetworkA, fNetworkB), c.New ? 1 : 0) << Describe(fOut);
  }
}

// An import held at a step of its run while the user deletes the folder's
// lock file, as people do with a lock file when told that another import is
// at work: a second import is refused (waiting, past the commit point, for
// the move at work, until its wait ends), an open meanwhile moves nothing,
// and the held import, let go, completes: the folder opens as its network
// whole.
TEST_F(ImportFolder, DeletedLockFileLetsNoSecondImportIn) {
  TwoNetworks(6);
  const char* const moving = "Another program is moving files into this folder";
  struct TCase {
    const char* At;
    const char* Refusal;
    bool Committed;  // past the commit point
  };
  const std::vector<TCase> cases = {
      {"index built", cMsgImportAtWork, false},      {"synced", cMsgImportAtWork, false},
      {"sealed", cMsgImportAtWork, false},           {"settings removed", moving, true},
      {"earlier files removed", moving, true},      {cLinkFileName, moving, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.At);
    Restore(fOut, fFolderA);
    THeldWriter held(c.At, [&] {
      TSeamImport imp;
      imp.SetDirectory(fOut);
      imp.Add(fB);
      imp.Execute();
    });
    ASSERT_TRUE(held.Reached()) << "the import never reached its step";
    const TFolderState heldState = FolderState(fOut);
    ASSERT_TRUE(fs::remove(fOut + "/" + cFolderLockFile));
    SetFolderLockWait(200);
    TImport second;
    second.SetDirectory(fOut);
    second.Add(fA);
    const std::string refused = ExecuteError(second);
    EXPECT_TRUE(Contains(refused, c.Refusal)) << refused;
    if (c.Committed) {
      EXPECT_FALSE(Answers(fOut).has_value()) << "opened while files were moved in";
    }
    SetFolderLockWait(-1);
    EXPECT_TRUE(NoFileOfRunRemains(heldState, fOut)) << Describe(fOut);
    EXPECT_TRUE(held.Finish());
    EXPECT_EQ(Which(fOut, fNetworkA, fNetworkB), 1) << Describe(fOut);
  }
}

// A writer of value files killed at each step of its move, and the states
// such kills leave (an empty sealed folder, one that holds only its run
// file, a staging folder without run file, one named after a process id
// that a live process now has): the next open reads the old values or the
// new ones whole and leaves no sealed folder; one more writer run succeeds
// and leaves nothing of the killed one, no folder and no temporary file.
TEST_F(ImportFolder, KilledAtEachStepOfAValueMove) {
  TwoGrids(6);
  const int32_t links = 60;
  const auto ids = [&](const std::string& Dir, const std::string& Prefix, int32_t Factor) {
    TImportAttributes a;
    a.SetDirectory(Dir);
    a.OnReadExternalIDString = [&](TObject*, int32_t link, std::string& id, bool& last) {
      id = Prefix + std::to_string(link * Factor);
      last = link == links;
    };
    a.ExecuteExternalIDStringEvent(4);
  };
  const auto names = [&](const std::string& Dir) {
    TImportAttributes a;
    a.SetDirectory(Dir);
    a.OnReadRoadName = [&](TObject*, int32_t link, std::string& name, bool& last) {
      name = "Road " + std::to_string(link % 4);
      last = link == links;
    };
    a.ExecuteRoadnameEvent();
  };
  ids(fOut, "A", 1);
  names(fOut);
  const TFolderState folderOld = FolderState(fOut);
  const std::vector<std::string> rowsOld = IdsAndNames(fOut);
  // The steps of one run, and the values it leaves.
  const std::string newDir = fTemp.File("new");
  fs::copy(fOut, newDir, fs::copy_options::recursive);
  std::vector<std::string> steps;
  SetInstallCheckpoint([&](const char* Step) { steps.push_back(Step); });
  ids(newDir, "B", 7);
  SetInstallCheckpoint(nullptr);
  const std::vector<std::string> rowsNew = IdsAndNames(newDir);
  ASSERT_NE(rowsNew, rowsOld);
  ASSERT_GE(steps.size(), 4u);

  const std::string live = std::to_string(::getpid());
  struct TCase {
    std::string Name;
    std::string KillAt;               // a step of the writer's run, or ""
    std::function<void()> Leftover;  // else: what a kill left
  };
  std::vector<TCase> cases;
  for (const std::string& step : steps) cases.push_back({"killed at " + step, step, nullptr});
  const std::string sealed = fOut + "/" + cValuesSealedFolder;
  cases.push_back({"an empty sealed folder", "", [&] { fs::create_directory(sealed); }});
  cases.push_back({"a sealed folder holding only its run file", "", [&] {
                     fs::create_directory(sealed);
                     WriteBytes(sealed + "/" + cValuesRunFile, "");
                   }});
  cases.push_back({"an empty staging folder", "",
                   [&] { fs::create_directory(fOut + "/kovra_values." + live + "-990.tmp"); }});
  cases.push_back({"a staging folder named after a live process", "", [&] {
                     const std::string staging = fOut + "/kovra_values." + live + "-991.tmp";
                     fs::create_directory(staging);
                     WriteBytes(staging + "/" + cValuesRunFile, "");
                     WriteBytes(staging + "/" + cIndex1FileName, "left by a killed writer");
                     WriteBytes(staging + "/" + std::string(cIndex2FileName) + "." + live + "-992.tmp", "x");
                   }});
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Restore(fOut, folderOld);
    if (!c.KillAt.empty()) {
      ASSERT_TRUE(KilledAtStep(c.KillAt, [&] { ids(fOut, "B", 7); }));
    } else {
      c.Leftover();
    }
    const std::vector<std::string> rows = IdsAndNames(fOut);
    EXPECT_TRUE(rows == rowsOld || rows == rowsNew) << "a mix of both writers";
    EXPECT_FALSE(fs::exists(sealed)) << "the open left " << cValuesSealedFolder;
    EXPECT_EQ(ErrorOf([&] { AttributeRun(fOut, links, 1); }), "");
    EXPECT_EQ(ValueRunFolders(fOut), std::vector<std::string>{});
    EXPECT_EQ(TempFiles(fOut), std::vector<std::string>{});
    EXPECT_EQ(IdsAndNames(fOut), rows);
  }
}

// The temporary files and value folders of writers that stopped are removed
// by the next writer of the same file, and only those whose writer is gone,
// which the file's free lock proves: one whose lock is held stays, also when
// no process of its id runs here (its writer runs on another host, or in
// another pid namespace), and a live process of its id proves nothing.
TEST_F(ImportFolder, StoppedWritersFilesGoWithTheNextWriter) {
  TwoGrids(6);
  const pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const std::string d = std::to_string(dead);
  // A file of a gone process id whose lock a live process holds (a writer on
  // another host).
  const std::string held = fOut + "/attribute.bin." + d + "-9.tmp";
  WriteBytes(held, "held");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    const int fd = ::open(held.c_str(), O_RDWR);
    struct flock lk {};
    lk.l_type = F_WRLCK;
    ::fcntl(fd, F_OFD_SETLK, &lk);
    ::close(fds[1]);
    char c;
    (void)!::read(fds[0], &c, 1);
    ::_exit(0);
  }
  ::close(fds[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::vector<std::pair<std::string, bool>> files = {
      {"attribute.bin." + d + "-3.tmp", false},  // gone
      {"attribute.bin.1-4.tmp", false},          // process 1 lives, but writes no such file
      {"limit1.bin." + d + "-5.tmp", true},      // another file's
      {"attribute.bin." + d + "-9.tmp", true},   // locked
      {"attribute.bin.notes.tmp", true},         // the user's
  };
  for (const auto& [name, stays] : files)
    if (!fs::exists(fOut + "/" + name)) WriteBytes(fOut + "/" + name, "x");
  const std::string goneValues = fOut + "/kovra_values." + d + "-7.tmp";
  fs::create_directory(goneValues);
  WriteBytes(goneValues + "/" + cValuesRunFile, "");
  WriteBytes(goneValues + "/" + cAttributeFileName, "xx");

  TImportAttributes attributes;
  attributes.SetDirectory(fOut);
  attributes.OnReadAttribute = [](TObject*, int32_t link, uint16_t& value, bool& last) {
    value = 2;
    last = link == 60;
  };
  attributes.ExecuteAttributeEvent();
  for (const auto& [name, stays] : files) EXPECT_EQ(fs::exists(fOut + "/" + name), stays) << name;
  EXPECT_FALSE(fs::exists(goneValues));
  ::close(fds[1]);
  ::waitpid(holder, nullptr, 0);
}

// Value files are moved in only beside the network they were written for:
// an import is refused while an attribute run writes, or while road names
// are built straight from a table; a set of value files whose network was
// replaced while it was written (even by the same roads in another order,
// whose settings file is the same byte for byte) is not moved in beside the
// new one.
TEST_F(ImportFolder, ValuesAreMovedInOnlyBesideTheirNetwork) {
  TwoGrids(6);
  std::string refused;
  TImportAttributes attributes;
  attributes.SetDirectory(fOut);
  attributes.OnReadAttribute = [&](TObject*, int32_t link, uint16_t& value, bool& last) {
    if (link == 1) {
      TImport imp;
      imp.SetDirectory(fOut);
      imp.Add(fB);
      refused = ExecuteError(imp);
    }
    value = 1;
    last = link == 60;
  };
  attributes.ExecuteAttributeEvent();
  // A writer of values holds the folder, and the refusal says so.
  const std::string importRefused =
      "Cannot create file \"" + fOut + "/" + cImportStagingFolder + "/\". " + cMsgValuesAtWork;
  EXPECT_EQ(refused, importRefused);

  std::string csv;
  for (int32_t link = 1; link <= 60; ++link) csv += "Road " + std::to_string(link % 3) + "\n";
  WriteBytes(In("names.csv"), csv);
  TRoadNameFile builder;
  refused.clear();
  builder.SetOnProgress([&](TObject*, int32_t, bool&) {
    if (refused.empty()) refused = ErrorOf([&] { Import(fOut, {fB}); });
  });
  builder.Import1({In("names.csv")}, fOut + "/", 65001, 1, 0);
  EXPECT_EQ(refused, importRefused);
  EXPECT_TRUE(fs::exists(fOut + "/roadname01.bin"));

  std::vector<TJsonFeature> reversed = Grid(6, 60, {0, 0});
  std::reverse(reversed.begin(), reversed.end());
  const std::string again = Input("reversed", cShp, reversed);
  const std::string settings = ReadBytes(fOut + "/" + cConfigFileName);
  {
    // The import comes while the set's folder is made, before its run file
    // shows a writer at work (an import waits for one that it sees).
    bool imported = false;
    TValueFilesInstall set(fOut, [&](const char* Step) {
      if (imported || std::string(Step) != "value folder made") return;
      imported = true;
      Import(fOut, {again});
    });
    TKvStream& words = set.Create(cAttributeFileName);
    for (int32_t link = 1; link <= 60; ++link) words.WriteUInt16(7);
    ASSERT_TRUE(imported);
    ASSERT_EQ(ReadBytes(fOut + "/" + cConfigFileName), settings);
    EXPECT_EQ(ErrorOf([&] { set.Commit(); }),
              "The network in " + fOut + "/ was replaced while its value files were written");
  }
  EXPECT_FALSE(fs::exists(fOut + "/" + cAttributeFileName));
  EXPECT_EQ(ValueRunFolders(fOut), std::vector<std::string>{});
  TNetwork net;
  net.SetDirectory(fOut);
  net.Open(false, false, false, 0);
  EXPECT_EQ(net.LinkCount(), 60);
}

// A network opened and edited, then saved after the folder's network was
// replaced: by the same roads in another order (the settings file the same
// byte for byte), by a network of another link count, or by an import that
// stopped after its commit point. Each save is refused, the folder's new
// network keeps its files byte for byte, and it opens with its values.
TEST_F(ImportFolder, SaveAfterAReimportIsRefused) {
  const int32_t n = 6;
  TwoNetworks(n);
  std::vector<TJsonFeature> roads = Grid(n, 60, {0, 0});
  std::reverse(roads.begin(), roads.end());
  const std::string reversed = Input("reversed", cShp, roads);
  const std::string bigger = Input("bigger", cShp, Grid(n + 1, 60, {0, 0}));
  struct TCase {
    const char* Name;
    std::string Input;
    int32_t Links;
    const char* StopAt;  // the import stops after this step; "" runs it whole
  };
  const std::vector<TCase> cases = {{"the same roads reversed", reversed, 2 * n * (n - 1), ""},
                                    {"another link count", bigger, 2 * (n + 1) * n, ""},
                                    {"an import stopped after its commit point", fB, 2 * n * (n - 1), cLinkFileName}};
  const std::string message = "The network in " + fOut + "/ was replaced since it was opened";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Restore(fOut, fFolderA);
    TNetwork net;
    net.SetDirectory(fOut);
    net.Open(true, false, false, 0);
    net.OpenLimit(2, 1, false);
    for (int32_t link = 1; link <= net.LinkCount(); ++link) {
      net.SetRoadClass(link, 17);
      net.OneWaySet(link, 512);
      net.SetLimit(1, link, 200);
    }
    if (*c.StopAt) {
      TImportStoppedAt stop(c.StopAt);
      stop.SetDirectory(fOut);
      stop.Add(c.Input);
      ASSERT_EQ(ExecuteError(stop), "stopped");
    } else {
      Import(fOut, {c.Input});
      AddSideFiles(fOut, c.Links);
    }
    if (c.Input == reversed) {
      ASSERT_EQ(ReadBytes(fOut + "/" + cConfigFileName), fFolderA.at(cConfigFileName));
    }
    const TFolderState replaced = FolderState(fOut);
    EXPECT_EQ(ErrorOf([&] { net.AttributeSave(); }), message);
    EXPECT_EQ(ErrorOf([&] { net.SaveLimit(2, 1); }), message);
    EXPECT_EQ(ValueRunFolders(fOut), std::vector<std::string>{});
    if (*c.StopAt) {
      // The save finished the stopped move first: the new network whole.
      EXPECT_EQ(Which(fOut, fNetworkA, fNetworkB), 1) << Describe(fOut);
      continue;
    }
    EXPECT_TRUE(NoFileOfRunRemains(replaced, fOut));
    TNetwork check;
    check.SetDirectory(fOut);
    check.Open(true, false, false, 0);
    check.OpenLimit(2, 1, false);
    EXPECT_EQ(check.LinkCount(), c.Links);
    EXPECT_EQ(check.AttributeGet(1), 1);
  }
}

// In a shared folder with the sticky bit, a colleague saves the attribute
// words of the network open there while the user's import of a new network
// is past its check that it may remove every file: the save is refused, as
// the folder has a writer at work, so no file of the colleague's appears
// that the import could not remove, and the import moves its network in.
TEST_F(ImportFolder, SaveDuringAnImportInASharedFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "two users of one folder need root to be made";
  TwoGrids(6);
  const std::string shared = SharedFolder(fTemp);
  const int user = cUser, colleague = cColleague;
  const std::string message = fTemp.File("message"), saved = fTemp.File("saved");
  ASSERT_EQ(InChild(user, message, [&] { Import(shared, {fA}); }), 0) << ReadBytes(message);
  TNetwork net;
  net.SetDirectory(shared);
  net.Open(false, false, false, 0);
  net.SetRoadClass(1, 9);
  WriteBytes(saved, "");
  ::chmod(saved.c_str(), 0666);
  // The colleague saves when the import has checked the folder and sealed
  // its run, and says so.
  int go[2], done[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t saver = ::fork();
  if (saver == 0) {
    ::close(go[1]);
    char c = 0;
    std::string text = "not saved";
    if (::setresgid(colleague, colleague, colleague) == 0 && ::setresuid(colleague, colleague, colleague) == 0 &&
        ::read(go[0], &c, 1) == 1)
      text = ErrorOf([&] { net.AttributeSave(); });
    WriteBytes(saved, text);
    (void)!::write(done[1], "x", 1);
    ::_exit(0);
  }
  ::close(go[0]);
  ::close(done[1]);

  class TSaveWhenSealed : public TImport {
  public:
    std::function<void()> OnSealed;

  protected:
    void Checkpoint(const char* Step) override {
      if (std::string(Step) == "sealed") OnSealed();
    }
  };
  EXPECT_EQ(InChild(user, message,
                    [&] {
                      TSaveWhenSealed imp;
                      imp.SetDirectory(shared);
                      imp.Add(fB);
                      imp.OnSealed = [&] {
                        char c = 0;
                        (void)!::write(go[1], "x", 1);
                        (void)!::read(done[0], &c, 1);
                      };
                      imp.Execute();
                    }),
            0)
      << ReadBytes(message);
  ::close(go[1]);
  ::close(done[0]);
  ::waitpid(saver, nullptr, 0);
  EXPECT_EQ(ReadBytes(saved),
            "Cannot create file \"" + shared + "/" + cAttributeFileName + "\". " + cMsgImportAtWork);
  EXPECT_FALSE(fs::exists(shared + "/" + cAttributeFileName));
  const std::optional<std::vector<double>> answers = Answers(shared);
  ASSERT_TRUE(answers.has_value());
  // The user can import into the folder again.
  EXPECT_EQ(InChild(user, message, [&] { Import(shared, {fA}); }), 0) << ReadBytes(message);
  EXPECT_NE(Answers(shared), answers);
}

// ---------------------------------------------------------------------------
// Writers at the edges: a lock file deleted or replaced while a writer is
// at work, a network replaced between an open and the values written for it,
// two finishers of one stopped move.

namespace {

// The word a link's own road gets, from its geometry: the same road has the
// same word whatever its link number.
uint16_t RoadWord(const TNetwork& Net, int32_t Link) {
  const TFloatPoint a = Net.Node2Coordinate(Net.Link2FromNode(Link));
  const TFloatPoint b = Net.Node2Coordinate(Net.Link2ToNode(Link));
  return uint16_t(std::lround(a.x + 3 * a.y + 7 * b.x + 11 * b.y) % 65536);
}

// The words of every link of the network in Dir as it is now.
std::vector<uint16_t> RoadWords(const TNetwork& Net) {
  std::vector<uint16_t> words(size_t(Net.LinkCount()) + 1);
  for (int32_t link = 1; link <= Net.LinkCount(); ++link) words[size_t(link)] = RoadWord(Net, link);
  return words;
}

// An attribute run that writes Words (element 0 unused) into Dir, for the
// network Meant when it is given.
void WriteWords(const std::string& Dir, const std::vector<uint16_t>& Words, const TNetworkIdentity* Meant = nullptr) {
  TImportAttributes attributes;
  attributes.SetDirectory(Dir);
  if (Meant) attributes.SetNetworkIdentity(*Meant);
  attributes.OnReadAttribute = [&](TObject*, int32_t link, uint16_t& value, bool& last) {
    value = Words[size_t(link)];
    last = link + 1 == int32_t(Words.size());
  };
  attributes.ExecuteAttributeEvent();
}

// Every link of the network in Dir has its own road's word, when the folder
// has an attribute file at all: no word was written for another network.
::testing::AssertionResult WordsOfItsOwnRoads(const std::string& Dir) {
  TNetwork net;
  net.SetDirectory(Dir);
  const bool words = fs::exists(Dir + "/" + cAttributeFileName);
  net.Open(words, false, false, 0);
  int32_t wrong = 0;
  for (int32_t link = 1; words && link <= net.LinkCount(); ++link)
    if (net.AttributeGet(link) != RoadWord(net, link)) ++wrong;
  if (wrong == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << wrong << " of " << net.LinkCount() << " links have another road's word";
}

// The message of an open of the network in Dir; "" when it opens.
std::string OpenError(const std::string& Dir) {
  return ErrorOf([&] {
    TNetwork net;
    net.SetDirectory(Dir);
    net.Open(false, false, false, 0);
  });
}

// Folders of import runs left in Dir.
std::vector<std::string> ImportRunFolders(const std::string& Dir) {
  std::vector<std::string> names;
  for (const char* name : {cImportStagingFolder, cImportSealedFolder})
    if (fs::exists(Dir + "/" + name)) names.push_back(name);
  return names;
}

}  // namespace

// A program opened the network and computed a word for each link from it;
// meanwhile another program imported the same roads in reversed order. The
// words written for the opened network are refused beside the new one (as a
// save of the opened network is), and written beside the network they were
// meant for.
TEST_F(ImportFolder, ValuesMeantForAnOpenedNetworkAreRefusedAfterAReimport) {
  TwoGrids(6);
  std::vector<TJsonFeature> roads = Grid(6, 60, {0, 0});
  std::reverse(roads.begin(), roads.end());
  const std::string reversed = Input("reversed", cShp, roads);
  TNetwork opened;
  opened.SetDirectory(fOut);
  opened.Open(false, false, false, 0);
  const std::vector<uint16_t> words = RoadWords(opened);
  Import(fOut, {reversed});
  ASSERT_EQ(ErrorOf([&] { WriteWords(fOut, words, &opened.Identity()); }),
            Format(cMsgNotTheNetworkMeant, fOut + "/"));
  EXPECT_FALSE(fs::exists(fOut + "/" + cAttributeFileName));
  EXPECT_EQ(ValueRunFolders(fOut), std::vector<std::string>{});
  TNetwork now;
  now.SetDirectory(fOut);
  now.Open(false, false, false, 0);
  EXPECT_EQ(ErrorOf([&] { WriteWords(fOut, RoadWords(now), &now.Identity()); }), "");
  EXPECT_TRUE(WordsOfItsOwnRoads(fOut));
}

// A writer of values has checked that the folder holds its network and is
// about to seal its set when the user deletes the folder's lock file, and
// another program re-imports the same roads in reversed order. No link ends
// with another road's word: the import waits for the writer at work (and
// fails when its wait ends first), and a writer let go while the import is
// at work is refused.
TEST_F(ImportFolder, LockFileDeletedBeforeAValueWritersSeal) {
  TwoGrids(6);
  std::vector<TJsonFeature> roads = Grid(6, 60, {0, 0});
  std::reverse(roads.begin(), roads.end());
  const std::string reversed = Input("reversed", cShp, roads);
  const TFolderState folderA = FolderState(fOut);
  for (const int32_t wait : {300, -1}) {
    SCOPED_TRACE(wait < 0 ? "the writer is let go while the import waits" : "the import's wait ends first");
    Restore(fOut, folderA);
    THeldWriter writer("network checked", [&] {
      TNetwork net;
      net.SetDirectory(fOut);
      net.Open(false, false, false, 0);
      WriteWords(fOut, RoadWords(net));
    });
    ASSERT_TRUE(writer.Reached()) << "the writer never reached its seal";
    ASSERT_TRUE(fs::remove(fOut + "/" + cFolderLockFile));
    const std::string message = fTemp.File("message");
    bool written = false;
    int32_t imported = -1;
    if (wait > 0) {
      SetFolderLockWait(wait);
      imported = InChild(-1, message, [&] { Import(fOut, {reversed}); });
      SetFolderLockWait(-1);
      EXPECT_TRUE(Contains(ReadBytes(message), cMsgValuesAtWork)) << ReadBytes(message);
      written = writer.Finish();
      EXPECT_TRUE(written);
    } else {
      const pid_t child = ::fork();
      if (child == 0) {
        try {
          Import(fOut, {reversed});
        } catch (...) {
          ::_exit(2);
        }
        ::_exit(0);
      }
      written = writer.Finish();
      int status = 0;
      ::waitpid(child, &status, 0);
      imported = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      EXPECT_EQ(imported, 0);
    }
    EXPECT_TRUE(WordsOfItsOwnRoads(fOut));
    EXPECT_EQ(fs::exists(fOut + "/" + cAttributeFileName), written && imported != 0);
    EXPECT_EQ(ValueRunFolders(fOut), std::vector<std::string>{});
    EXPECT_EQ(ImportRunFolders(fOut), std::vector<std::string>{});
  }
}

// The spatial index built into a folder while another program re-imports
// it: the old network's index never stands beside the new network (there it
// put nearest nodes off the roads and found routes where a clean import
// finds none). A builder at work holds the folder, so an import is refused;
// a builder is refused while an import is at work; where the lock file was
// deleted, an import waits for a builder that has its index ready, and a
// builder whose network was replaced while it read it is refused, the new
// network's own index left as it was.
TEST_F(ImportFolder, AnIndexGoesOnlyBesideTheNetworkItWasBuiltFrom) {
  TwoNetworks(6);
  const std::string indexB = fNetworkB.Files.at(cSpatialIndexFileName);
  ASSERT_NE(fFolderA.at(cSpatialIndexFileName), indexB);
  const std::string message = fTemp.File("message");
  const auto build = [&] {
    TQuadTreeSetup b;
    b.SetDirectory(fOut);
    b.Build(0, nullptr);
  };
  const std::string importRefused =
      "Cannot create file \"" + fOut + "/" + cImportStagingFolder + "/\". " + cMsgValuesAtWork;

  {
    SCOPED_TRACE("an import while the builder holds its index, before the seal");
    THeldWriter builder("value files written", build);
    ASSERT_TRUE(builder.Reached());
    EXPECT_EQ(ErrorOf([&] { Import(fOut, {fB}); }), importRefused);
    EXPECT_TRUE(builder.Finish());
    EXPECT_EQ(Which(fOut, fNetworkA, fNetworkB), 0) << Describe(fOut);
  }
  {
    SCOPED_TRACE("the builder killed once its index is sealed: the next open moves it in");
    Restore(fOut, fFolderA);
    WriteBytes(fOut + "/" + cSpatialIndexFileName, "an index to be replaced");
    const pid_t child = ::fork();
    if (child == 0) {
      SetInstallCheckpoint([](const char* Step) {
        if (std::string(Step) == "value files sealed") ::_exit(9);
      });
      try {
        build();
      } catch (...) {
      }
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9);
    EXPECT_EQ(ValueRunFolders(fOut), std::vector<std::string>{cValuesSealedFolder});
    EXPECT_EQ(Which(fOut, fNetworkA, fNetworkB), 0) << Describe(fOut);
    EXPECT_EQ(ValueRunFolders(fOut), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("the lock file deleted, the builder let go while the import waits");
    Restore(fOut, fFolderA);
    THeldWriter builder("network checked", build);
    ASSERT_TRUE(builder.Reached());
    ASSERT_TRUE(fs::remove(fOut + "/" + cFolderLockFile));
    const pid_t child = ::fork();
    if (child == 0) {
      try {
        Import(fOut, {fB});
      } catch (...) {
        ::_exit(2);
      }
      ::_exit(0);
    }
    // The builder moves its index in before the import's commit point, or
    // is refused seeing the import's run: either way the import's own
    // index ends beside its network.
    builder.Finish();
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(Which(fOut, fNetworkA, fNetworkB), 1) << Describe(fOut);
    EXPECT_EQ(ValueRunFolders(fOut), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("the lock file deleted, the folder re-imported while the builder reads");
    Restore(fOut, fFolderA);
    bool imported = false;
    TQuadTreeSetup b;
    b.SetDirectory(fOut);
    b.SetOnProgress([&](TObject*, int32_t, bool&) {
      if (imported) return;
      imported = true;
      ASSERT_TRUE(fs::remove(fOut + "/" + cFolderLockFile));
      EXPECT_EQ(InChild(-1, message, [&] { Import(fOut, {fB}); }), 0) << ReadBytes(message);
    });
    EXPECT_EQ(ErrorOf([&] { b.Build(0, nullptr); }), Format(cMsgIndexOfReplacedNetwork, fOut + "/"));
    ASSERT_TRUE(imported);
    EXPECT_EQ(ReadBytes(fOut + "/" + cSpatialIndexFileName), indexB);
    EXPECT_EQ(Which(fOut, fNetworkA, fNetworkB), 1) << Describe(fOut);
    EXPECT_EQ(ValueRunFolders(fOut), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("a build while an import is past its commit point");
    Restore(fOut, fFolderA);
    THeldWriter import("settings removed", [&] { Import(fOut, {fB}); });
    ASSERT_TRUE(import.Reached());
    EXPECT_EQ(ErrorOf(build), "Cannot create file \"" + fOut + "/" + cSpatialIndexFileName + "\". " + cMsgImportAtWork);
    EXPECT_TRUE(import.Finish());
    EXPECT_EQ(Which(fOut, fNetworkA, fNetworkB), 1) << Describe(fOut);
  }
}

// Two opens finish one stopped import while the folder's lock file was
// deleted: the second, coming while the first moves files in, moves and
// removes nothing (it waits for the first, here until its short wait ends),
// and the first completes the move: the folder opens as the new network.
TEST_F(ImportFolder, TwoOpensFinishingOneStoppedImportTakeTurns) {
  TwoNetworks(6);
  for (const char* at : {"settings removed", "earlier files removed", cCoordFileName}) {
    SCOPED_TRACE(at);
    Restore(fOut, fFolderA);
    TImportStoppedAt stop("settings removed");
    stop.SetDirectory(fOut);
    stop.Add(fB);
    ASSERT_EQ(ExecuteError(stop), "stopped");
    THeldWriter first(at, [&] {
      if (!Answers(fOut)) throw Exception("no network");
    });
    ASSERT_TRUE(first.Reached());
    const TFolderState during = FolderState(fOut);
    ASSERT_TRUE(fs::remove(fOut + "/" + cFolderLockFile));
    SetFolderLockWait(200);
    const std::string second = ErrorOf([&] {
      TNetwork net;
      net.SetDirectory(fOut);
      net.Open(false, false, false, 0);
    });
    SetFolderLockWait(-1);
    EXPECT_TRUE(Contains(second, cMsgMoveAtWork)) << second;
    EXPECT_TRUE(NoFileOfRunRemains(during, fOut)) << Describe(fOut);
    EXPECT_TRUE(first.Finish());
    EXPECT_EQ(Which(fOut, fNetworkA, fNetworkB), 1) << Describe(fOut);
  }
}

// What a refusal names is what is there: a lock file that is no file (a
// FIFO, a folder, a link) is named as what it is, and nobody hangs on it; a
// writer refused beside a writer of values is not told of an import; a
// live import past its commit point whose lock file was replaced is not
// called stopped.
TEST_F(ImportFolder, RefusalsSayWhatIsThere) {
  TwoGrids(6);
  const std::string lock = fOut + "/" + cFolderLockFile;
  const std::string message = fTemp.File("message");
  const TFolderState folderA = FolderState(fOut);
  struct TKind {
    const char* Name;
    std::function<void()> Make;
  };
  const std::vector<TKind> kinds = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0666), 0); }},
      {"a folder", [&] { fs::create_directory(lock); }},
      {"a symbolic link", [&] { fs::create_symlink(fTemp.File("elsewhere"), lock); }},
  };
  for (const TKind& kind : kinds) {
    SCOPED_TRACE(kind.Name);
    fs::remove(lock);
    kind.Make();
    const std::string named = std::string("It is ") + kind.Name;
    // Each in a child that an alarm ends: a reader must not hang.
    const auto refusal = [&](const std::function<void()>& Body) {
      const int status = InChild(-1, message, [&] {
        ::alarm(20);
        Body();
      });
      return status == 2 ? ReadBytes(message) : "status " + std::to_string(status);
    };
    const auto open = [&] {
      if (const std::string error = OpenError(fOut); !error.empty()) throw Exception(error);
    };
    for (const std::string& text : {refusal(open),
                                    refusal([&] { Import(fOut, {fB}); }),
                                    refusal([&] { AttributeRun(fOut, 60, 1); })})
      EXPECT_TRUE(Contains(text, lock) && Contains(text, named)) << text;
    fs::remove(lock);
    EXPECT_TRUE(NoFileOfRunRemains(folderA, fOut));
  }

  // A writer of values at work: an import is told so, not of another import.
  {
    THeldWriter values("value files written", [&] { AttributeRun(fOut, 60, 1); });
    ASSERT_TRUE(values.Reached());
    TImport imp;
    imp.SetDirectory(fOut);
    imp.Add(fB);
    EXPECT_EQ(ExecuteError(imp),
              "Cannot create file \"" + fOut + "/" + cImportStagingFolder + "/\". " + cMsgValuesAtWork);
    EXPECT_TRUE(values.Finish());
  }
  // An import at work: a writer of values is told of it.
  {
    THeldWriter import("read", [&] {
      TSeamImport imp;
      imp.SetDirectory(fOut);
      imp.Add(fA);
      imp.Execute();
    });
    ASSERT_TRUE(import.Reached());
    EXPECT_EQ(ErrorOf([&] { AttributeRun(fOut, 60, 1); }),
              "Cannot create file \"" + fOut + "/" + cAttributeFileName + "\". " + cMsgImportAtWork);
    EXPECT_TRUE(import.Finish());
  }
  // An import past its commit point whose lock file became a folder or a link.
  for (const TKind& kind : {kinds[1], kinds[2]}) {
    SCOPED_TRACE(std::string("live import, lock file ") + kind.Name);
    Restore(fOut, folderA);
    THeldWriter import("settings removed", [&] {
      TSeamImport imp;
      imp.SetDirectory(fOut);
      imp.Add(fB);
      imp.Execute();
    });
    ASSERT_TRUE(import.Reached());
    fs::remove(lock);
    kind.Make();
    SetFolderLockWait(200);
    const std::string refused = OpenError(fOut);
    SetFolderLockWait(-1);
    EXPECT_TRUE(Contains(refused, cMsgMoveAtWork) && !Contains(refused, "stopped")) << refused;
    fs::remove(lock);
    EXPECT_TRUE(import.Finish());
    EXPECT_TRUE(Answers(fOut).has_value());
  }
}
