// kovra-import: imports GIS files (.shp, .mif or .tab) into a network
// directory and prints the import report. Run with --help for the options.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "../common/example_args.h"
#include "../common/example_progress.h"
#include "foundation/kovra_configfile.h"
#include "foundation/kovra_functions.h"
#include "import/kovra_coordsys.h"
#include "import/kovra_import.h"
#include "import/kovra_import_mif.h"
#include "network/kovra_networkfile.h"
#include "network/kovra_networkinstall.h"

namespace {

using kovra::example::TArgError;

const char* const cHelp =
    "usage: kovra-import -o OUTDIR [options] INPUT...\n"
    "\n"
    "Imports road lines from ESRI shapefiles (.shp with .shx, .dbf, .prj),\n"
    "MapInfo MIF/MID files (.mif) or MapInfo tables (.tab with .map, .id, .dat)\n"
    "into the network directory OUTDIR and prints its import report\n"
    "(network_report.txt). All INPUT files are of one kind; every object becomes\n"
    "one link, numbered 1, 2, ... over the files in the order given.\n"
    "\n"
    "  -o OUTDIR       the network directory; made (with its parents) when missing,\n"
    "                  and taken away again when no network is written, unless\n"
    "                  another program put something into it meanwhile (an\n"
    "                  import into a folder beside it, say). A network already\n"
    "                  there is replaced only when the import succeeds; the\n"
    "                  report comes in with it. While another program writes\n"
    "                  into the folder the import is refused, naming it.\n"
    "  --zfrom N       0-based field number of the z-level at each link's start\n"
    "  --zto N         0-based field number of the z-level at its end. Both or\n"
    "                  neither; with them, link ends meet only where their\n"
    "                  z-levels are equal. Default: no z-levels.\n"
    "                  Levels are whole numbers from -9 to 9 (an empty .dbf or\n"
    "                  .dat field is 0); a fractional one (1.5 in a real\n"
    "                  column) is refused, naming its field and record. A\n"
    "                  level outside -9..9 is refused with the message\n"
    "                  \"Z-levels of out range (-9..9)\": its words stay as they\n"
    "                  have always been, for scripts that look for them.\n"    "                  N counts the first file's columns: every later file\n"
    "                  must have the same columns there (a .mif: the same\n"
    "                  names and kinds of type; a .dbf or .dat: the same\n"
    "                  fields), else it is refused, naming it, before\n"
    "                  anything is written. Each table is read as it declares\n"
    "                  itself (its Charset, its decimals).\n"
    "  --unit NAME     coordinate unit for input that does not say its own (a\n"
    "                  shapefile without .prj, a MIF without CoordSys line). A\n"
    "                  unit the input gives itself (.prj, CoordSys, .map) is\n"
    "                  always used, and a .prj is always kept (the network's\n"
    "                  outputs carry it): a --unit that contradicts it is\n"
    "                  refused, one that agrees changes nothing.\n"
    "                  A .prj's unit is taken by its factor, whatever its\n"
    "                  name (US survey feet, kilometres, links, chains, the\n"
    "                  feet of Clarke or the Gold Coast); a factor that is\n"
    "                  none of the units below is refused, naming it.\n"
    "                  A MIF whose CoordSys line is no Earth Projection or\n"
    "                  NonEarth clause, names a unit the import does not know\n"
    "                  (\"furlong\"; it knows mm, cm, m, km, in, ft, survey ft,\n"
    "                  yd, link, chain, rod, mi, nmi), or whose Charset names\n"
    "                  no code page the import knows (Neutral: the system code\n"
    "                  page), is refused, naming the file.\n"
    "                  NAME (any case): Meter, Km, Mm, Cm, Dm, Feet,\n"
    "                  'Survey Feet', Inch, Yard, Miles, 'Nautical Miles',\n"
    "                  Link, Chain, Rod, Points, Degrees, Radians, Grad.\n"
    "  --loops         keep links that start and end at one node (loop links);\n"
    "                  default: they are rejected and listed in the report.\n"
    "                  Routing refuses a network with loop links.\n"
    "  --key K         encryption key, 1 to 4294967295 (other numbers are\n"
    "                  refused: the cipher's running key has 32 bits); the same\n"
    "                  key must be given to open the network. Default 0: plain\n"
    "                  files.\n"
    "  --skip-index    no spatial index (spatialindex.bin): faster, but nothing\n"
    "                  can snap points to the network (kovra-route needs it).\n"
    "  --progress      show the progress line even when standard error is no\n"
    "                  terminal (a file or a pipe).\n"
    "  --version       the program, the library's version and the network\n"
    "                  format version it writes.\n"
    "  -h, --help      this text.\n"
    "\n"
    "Coordinate systems: every INPUT file's own system is read (each\n"
    "shapefile's .prj, each MIF's CoordSys line, each TAB's .map) and files of\n"
    "different systems are refused before anything is written, naming two of\n"
    "them and their systems (ED50 and ETRS89 UTM zones alike; degrees beside\n"
    "metres). Files that differ only in their Bounds (map tiles) are one\n"
    "system; the network's Bounds hold them all. A TAB stores its points as\n"
    "whole steps of its Bounds, so ends of two tiles that lie within the\n"
    "coarser tile's step of each other are one node (the report counts them\n"
    "as end points joined across files). A shapefile without .prj\n"
    "beside one with a .prj is refused. A TAB whose .map defines its datum\n"
    "(MapInfo's datum 999 or 9999) keeps its ellipsoid and shifts. A\n"
    "projection whose plane stretches lengths over the network by more than\n"
    "1 % (Web Mercator: 1.5 times at 48 degrees north) is imported with a\n"
    "warning that gives the factor, on standard error and under \"Notes:\" in\n"
    "the report: lengths and route costs are planar.\n"
    "\n"
    "Exit status: 0 when a network was written; 1 when the import failed or no\n"
    "object could be used (nothing is written then); 2 for a wrong call (nothing\n"
    "is created). A progress line goes to standard error when it is a terminal\n"
    "(or with --progress) and the import takes longer than a second\n"
    "(KOVRA_PROGRESS_DELAY: seconds); a file or a pipe gets the messages alone.\n"
    "\n"
    "examples:\n"
    "  kovra-import -o mynet roads.shp\n"
    "  kovra-import -o mynet --zfrom 3 --zto 4 part1.mif part2.mif\n"
    "  kovra-import -o mynet --unit Feet --loops roads.shp\n";

const char* PhaseOf(int32_t Percent) {
  // The shares of the import run: reading up to 26 %, then the build.
  if (Percent < 26) return "reading";
  if (Percent < 54) return "lengths and nodes";
  if (Percent < 67) return "links";
  if (Percent < 71) return "nodes";
  return "spatial index";
}

const char* ReasonOf(kovra::TErrorCode Code) {
  switch (Code) {
    case kovra::ecDeleted: return "deleted";
    case kovra::ecNotGeoCoded: return "without geometry";
    case kovra::ecNotPolyLine: return "not a line";
    case kovra::ecMultiSection: return "of several sections";
    case kovra::ecZeroOrOneVertices: return "of fewer than two vertices";
    case kovra::ecLoopLink: return "loop links (see --loops)";
    case kovra::ecTooManyVertices: return "of more than 65535 vertices";
    case kovra::ecInvalidGeography: return "of invalid geography";
    case kovra::ecSinglePoint: return "single points";
  }
  return "unusable";
}

// The coordinate unit an input file states itself, and the file that states
// it; cuUnknown when it states none it knows. A file that cannot be read
// here states nothing: the import reports its fault. A .prj states its
// system whatever its unit: the import reads it, and refuses a unit none is.
struct TOwnUnit {
  kovra::TCoordinateUnit Unit = kovra::cuUnknown;
  std::string Source;
  bool States = false;
};

TOwnUnit OwnUnit(const std::string& Input) {
  std::string ext = std::filesystem::path(Input).extension().string();
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  try {
    if (ext == ".shp") {
      const std::string prj = kovra::FindSibling(Input, "prj");
      const std::string text = prj.empty() ? std::string() : kovra::ReadPrjText(prj);
      if (!kovra::TrimView(text).empty()) return {kovra::PrjToCoordinateUnit(text), prj, true};
    } else if (ext == ".mif") {
      const kovra::TMifHeader h = kovra::ReadMifHeader(Input);
      // A line that names no system gives no unit: the import refuses it.
      if (kovra::IsCoordSysClause(h.CoordSys))
        return {kovra::CoordSysUnit(h.CoordSys), Input + " (its CoordSys line)", true};
    } else if (ext == ".tab") {
      const std::string map = kovra::FindSibling(Input, "map");
      if (!map.empty()) {
        kovra::TMapFile m(map, Input);
        double xs, ys, xd, yd;
        kovra::TCoordinateUnit unit = kovra::cuUnknown;
        std::string text;
        kovra::MapHeaderToCoordSys(m, xs, ys, xd, yd, unit, text);
        return {unit, map, true};
      }
    }
  } catch (const std::exception&) {
  }
  return {};
}

// Why a run that raised nothing wrote no network.
std::string NoNetworkReason(const kovra::TImport& Imp) {
  const kovra::TImportErrorList& errors = Imp.ImportErrorList();
  if (Imp.LinkCount() == 0) return "the input holds no object";
  std::array<int32_t, 9> count{};
  for (int32_t i = 0; i < errors.Count(); ++i) ++count[size_t(errors.GetItem(i).errorcode)];
  std::string s = "none of the " + std::to_string(Imp.LinkCount()) + " objects can be used:";
  const char* sep = " ";
  for (size_t c = 0; c < count.size(); ++c)
    if (count[c] > 0) {
      s += sep + std::to_string(count[c]) + " " + ReasonOf(kovra::TErrorCode(c));
      sep = ", ";
    }
  return s;
}

// Makes Dir and its missing parents, and returns those this run made,
// outermost first: a folder that another program made at the same moment
// (an import into a sibling folder) is not this run's.
std::vector<std::filesystem::path> MakeFolders(const std::filesystem::path& Dir) {
  namespace fs = std::filesystem;
  std::vector<fs::path> chain;
  for (fs::path p = fs::absolute(Dir).lexically_normal(); !p.empty(); p = p.parent_path()) {
    if (p.filename().empty() && p != p.parent_path()) continue;  // a trailing delimiter
    chain.push_back(p);
    if (p == p.parent_path()) break;
  }
  std::vector<fs::path> made;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    struct stat st {};
    if (::stat(it->c_str(), &st) == 0) continue;
    if (::mkdir(it->c_str(), 0777) == 0)
      made.push_back(*it);
    else if (errno != EEXIST)
      throw fs::filesystem_error("cannot create directory", *it, std::error_code(errno, std::generic_category()));
  }
  return made;
}

// Takes away the folders of Made (innermost first) that hold nothing but
// what this run left there: at most the folder's lock file, removed under
// the folder's writer lock, so never while another writer is at work there.
// A folder holding anything else (another run, a network, a lock file that
// another writer holds) stays, and so do the folders around it.
void Unmake(const std::vector<std::filesystem::path>& Made) {
  namespace fs = std::filesystem;
  const auto onlyLockFile = [](const fs::path& Dir) {
    std::error_code ec;
    fs::directory_iterator it(Dir, ec), end;
    if (ec || it == end || it->path().filename() != kovra::cFolderLockFile) return false;
    return !it->is_symlink(ec) && it->is_regular_file(ec) && ++it == end;
  };
  for (auto it = Made.rbegin(); it != Made.rend(); ++it) {
    if (::rmdir(it->c_str()) == 0) continue;
    if (!onlyLockFile(*it)) return;
    try {
      const kovra::TInstallLock lock(it->string());
      if (!lock.Held() || !onlyLockFile(*it)) return;
      ::unlink((*it / kovra::cFolderLockFile).c_str());
      if (::rmdir(it->c_str()) != 0) return;
    } catch (const std::exception&) {
      return;
    }
  }
}

int Main(int argc, char** argv) {
  kovra::TImport imp;
  std::string out;
  std::vector<std::string> inputs;
  bool zfrom = false, zto = false;
  kovra::TCoordinateUnit unit = kovra::cuUnknown;
  std::string unitName;
  kovra::example::TArgs args(argc, argv);
  while (args.More()) {
    const std::string a = args.Next();
    if (a == "-o") out = args.Path(a);
    else if (a == "--zfrom") {
      imp.SetZFromField(int32_t(args.Int(a, 0, 65535)));
      zfrom = true;
    } else if (a == "--zto") {
      imp.SetZToField(int32_t(args.Int(a, 0, 65535)));
      zto = true;
    } else if (a == "--unit") {
      unitName = args.Value(a);
      unit = kovra::CoordinateUnitFromName(unitName);
      if (unit == kovra::cuUnknown)
        throw TArgError("--unit: unknown unit " + unitName + " (see --help for the unit names)");
    } else if (a == "--loops") imp.SetAllowLoops(true);
    else if (a == "--key") imp.SetEncryptionKey(args.Key(a));
    else if (a == "--skip-index") imp.SetSkipSpatialIndex(true);
    else if (a == "--progress") kovra::example::TProgressLine::SetAsked(true);
    else if (a.size() > 1 && a[0] == '-') kovra::example::UnknownOption(a);
    else inputs.push_back(a);
  }
  if (out.empty()) throw TArgError("-o OUTDIR is missing");
  if (inputs.empty()) throw TArgError("no INPUT file given");
  if (zfrom != zto) throw TArgError(zfrom ? "--zfrom needs --zto" : "--zto needs --zfrom");
  for (const std::string& f : inputs) kovra::example::RequireFile("INPUT", f);
  if (unit != kovra::cuUnknown) {
    // --unit only fills a gap: the input's own unit stands (and with it the
    // .prj the network keeps), and one that says otherwise is refused.
    bool stated = false;
    for (const std::string& f : inputs) {
      const TOwnUnit own = OwnUnit(f);
      if (!own.States) continue;
      if (own.Unit != kovra::cuUnknown && own.Unit != unit)
        throw TArgError("--unit " + unitName + " contradicts " + own.Source + ", which gives " +
                        kovra::CoordinateUnitName(own.Unit));
      stated = true;
    }
    if (!stated) imp.SetCoordinateUnit(unit);
  }
  {
    std::error_code ec;
    if (std::filesystem::exists(out, ec) && !std::filesystem::is_directory(out, ec))
      throw TArgError("-o: not a folder: " + out);
  }

  // The import checks its whole request before it writes anything, but needs
  // the folder; the folders made here go again when the run writes no
  // network, as long as nothing else is in them.
  std::vector<std::filesystem::path> made;
  std::unique_ptr<kovra::TWriterLock> folder;
  // The folder is this run's from before the import to the report printed
  // (the import shares the lock). A folder that another failing run took
  // away between its making and the lock is made again.
  for (int attempt = 0; !folder; ++attempt) {
    const std::vector<std::filesystem::path> now = MakeFolders(out);
    made.insert(made.end(), now.begin(), now.end());
    try {
      folder = std::make_unique<kovra::TWriterLock>(out, std::string(kovra::cImportStagingFolder) + "/",
                                                    kovra::TWriterKind::wkImport);
    } catch (...) {
      std::error_code ec;
      if (attempt < 3 && !std::filesystem::exists(out, ec)) continue;
      Unmake(made);
      throw;
    }
  }
  kovra::example::TProgressLine progress("kovra-import", PhaseOf);
  try {
    imp.SetDirectory(out);
    imp.AddFiles(inputs);
    imp.SetOnProgress(progress.Handler());
    imp.Execute();
    progress.Finish();
    // A run that found no usable object leaves the folder as it was.
    if (imp.NodeCount() == 0) throw kovra::Exception("no network was written: " + NoNetworkReason(imp));
  } catch (...) {
    progress.Finish();
    folder.reset();
    Unmake(made);
    throw;
  }
  // This run's own report, as it came in with the network (cp1252, printed
  // as it stands): the folder's file may be another run's by now, where the
  // lock file was deleted.
  const std::string& report = imp.Report();
  std::fwrite(report.data(), 1, report.size(), stdout);
  std::fflush(stdout);
  // The report's notes once more where a script or a user looks for trouble.
  for (const std::string& notice : imp.Notices()) std::cerr << "kovra-import: warning: " << notice << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return kovra::example::Run("kovra-import", cHelp, argc, argv, [&] { return Main(argc, argv); });
}
