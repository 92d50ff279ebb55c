// kovra-route: snaps two points to a network and routes between them, or
// writes the route matrix of a list of points, with the library's public
// calls only: TNetwork to open the directory, TSpatialSearch to snap,
// TRouteCalc for the location route and its GIS outputs. Run with --help for
// the options.
#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "../common/example_args.h"
#include "../common/example_progress.h"
#include "../common/example_text.h"
#include "foundation/kovra_bitarray.h"
#include "foundation/kovra_csvfiles.h"
#include "giswriter/kovra_giswriter_text.h"
#include "giswriter/kovra_giswriter_utf8.h"
#include "platform/kovra_codepage.h"
#include "platform/kovra_inifile.h"
#include "network/kovra_locationlist.h"
#include "network/kovra_network.h"
#include "network/kovra_networkinstall.h"
#include "network/kovra_roadclassspeed.h"
#include "routing/kovra_calc.h"
#include "search/kovra_spatialsearch.h"

namespace {

using kovra::example::TArgError;

const char* const cHelp =
    "usage: kovra-route NETDIR X1 Y1 X2 Y2 [options]\n"
    "       kovra-route NETDIR --matrix POINTS.csv [options]\n"
    "\n"
    "The first form snaps the points (X1, Y1) and (X2, Y2), in the network's\n"
    "coordinates, to the nearest place on a link, routes from the first to the\n"
    "second and prints a summary:\n"
    "  from X Y: link L at F, D km off the network   where the point snapped:\n"
    "      link L at F, the fraction of the link's length from its first\n"
    "      (digitised) end, 0 to 1; D the distance from the point to there.\n"
    "  cost C km (or min)   the route's length (or time).\n"
    "  links ...    the links driven, in order (negative: against the link's\n"
    "      digitising direction). The first and the last are the points' own\n"
    "      links, listed even when none of them is driven: a point at a link's\n"
    "      end (F 0 or 1) whose route leaves back along that link shows the\n"
    "      link twice, '261 -261', which is no U-turn.\n"
    "  seconds S    how long the run took.\n"
    "The route is written as a GIS layer of one line with its Distance (km),\n"
    "Time (minutes) and DirectDist: the straight-line distance (km) between\n"
    "the two snapped places, to compare with Distance. The summary goes to\n"
    "standard output when the layer goes to a file (-o), else to standard\n"
    "error. When there is no route the message says whether the two places\n"
    "lie on pieces of network that are not joined at all (a point snapped to\n"
    "a small island of paths, say), or are joined but one-way rules (or\n"
    "--turns) leave no way.\n"
    "\n"
    "The second form reads points from a UTF-8 CSV file, one 'label,x,y' per\n"
    "line; a first line whose x and y are not numbers is a header (column\n"
    "names) and is skipped, as in kovra-attributes. A line with more or fewer\n"
    "columns is refused, with its line number (a label that holds a comma\n"
    "goes in double quotes). A file that is not UTF-8 (one saved in code\n"
    "page 1252, say) is refused, naming its first such line, as\n"
    "kovra-attributes refuses such a table: save it as UTF-8. The labels name\n"
    "the rows, so an empty label, or one given twice, is refused, naming its\n"
    "lines. It snaps each point and writes the route\n"
    "matrix: a row per ordered pair of different points with\n"
    "ID_from, ID_to, Distance, Time and DirectDist; -1 where there is no route.\n"
    "Each row is the route the first form finds between its two points: the\n"
    "same Distance (--distance) or Time (--time) and DirectDist; the other\n"
    "column is priced along the route taken, which may be another where two\n"
    "routes cost exactly the same. The matrix grows one search tree from each\n"
    "point until it reaches every other point, rather than a route for each\n"
    "pair, so N points cost N trees (a point on one of two one-way links\n"
    "drawn over one line tries both, as the first form does, with a second\n"
    "tree), spread over every core the program may run on (--threads); the\n"
    "rows come in the same order, with the same bytes, on any number of\n"
    "threads.\n"
    "Labels are written in UTF-8 in the csv, dbf and shp formats (the .dbf\n"
    "with a .cpg that says 65001), and in geojson, kml, gml, gpx and mif8. The\n"
    "mif and tab formats take the system code page (1252, or the one\n"
    "KOVRA_ANSI_CODEPAGE names): labels it cannot hold are written with '?'\n"
    "and counted in a warning. A text column of dbf, shp and tab holds 254\n"
    "bytes: longer labels are cut there, with a warning, and refused when the\n"
    "cut leaves two of them equal (the rows could not be told apart); csv,\n"
    "geojson, gml and mif8 keep them whole. A mif8's .mif and .mid start with\n"
    "a UTF-8 byte-order mark, as the MIF writer writes UTF-8; GDAL reads the\n"
    "mark on the .mid as a first character U+FEFF of the first label.\n"
    "\n"
    "The network needs its spatial index and no loop links. One-way rules come\n"
    "from attribute.bin when the network has one.\n"
    "\n"
    "  --distance      route by distance (km); the default.\n"
    "  --time          route by time (minutes), driving each road class at the\n"
    "                  speed --speeds gives, else at 60 km/h.\n"
    "  --speeds FILE   an INI file whose section [Speeds] holds Speed0 ...\n"
    "                  Speed31: km/h per road class (bits 0-4 of the attribute\n"
    "                  word), each a positive number; classes not named stay\n"
    "                  at 60. A file without that section, with another key\n"
    "                  in it, with a key twice, or with a value that is not a\n"
    "                  positive number a Single holds (1.1754944e-38 to\n"
    "                  3.4028235e+38) is refused, and so is a speed so slow\n"
    "                  that a time on the network could not be held.\n"
    "  --turns         turn mode: no U-turns at nodes, except in cul-de-sacs.\n"
    "  --matrix FILE   the second form: the points to route between.\n"
    "  --threads N     --matrix only: the number of threads that grow the\n"
    "                  trees, 1 to 255. Default: every core the program may\n"
    "                  run on (all, or what taskset or a container grants);\n"
    "                  each thread holds one set of search labels for the\n"
    "                  whole network.\n"
    "  --format NAME   layer format: geojson (default), csv, mif, mif8 (UTF-8\n"
    "                  MIF), shp, dbf, tab, kml, gml, gpx. tab needs the table\n"
    "                  library libmitab64.so beside the program (the build and\n"
    "                  the install put it there) or named by\n"
    "                  KOVRA_MITAB_LIBRARY; without it the run fails.\n"    "                  Every format carries the network's coordinate system:\n"
    "                  mif and tab a CoordSys clause, shp a .prj, geojson and\n"
    "                  gml an EPSG code, each taken from the network's .prj or\n"
    "                  CoordSys (GDAL converts one into the other); kml and\n"
    "                  gpx are converted to longitude and latitude. Where GDAL\n"
    "                  finds no EPSG code, gml names none and geojson, whose\n"
    "                  readers would take the coordinates for WGS 84, is\n"
    "                  refused for a network on the earth: use mif, tab or shp.\n"
    "                  A CoordSys clause made from a .prj is written only when\n"
    "                  GDAL, reading it back, places the network within 0.1 m\n"
    "                  of where the .prj does; a datum MapInfo has no number\n"
    "                  for (DHDN, Amersfoort) is then stated by its shift to\n"
    "                  WGS 84 (datum 999). Where no clause does (LAEA Europe,\n"
    "                  whose false origin MapInfo cannot state) or GDAL is\n"
    "                  missing, mif and tab say NonEarth, placed nowhere, and\n"
    "                  a warning on standard error names the system: use shp.\n"
    "                  A tab is judged as GDAL reads the written .map back,\n"
    "                  which differs for some clauses from the MIF text (a\n"
    "                  datum by seven parameters, 9999, as Hong Kong 1980's):\n"
    "                  it gets the first clause GDAL reads right there (datum\n"
    "                  999 with three shifts), also for a network from a MIF\n"
    "                  or TAB, else NonEarth with a warning: use mif or shp.\n"
    "                  The other way round, a CoordSys that states its datum\n"
    "                  by its shift (datum 999 or 9999) gives shp a .prj, and\n"
    "                  geojson and gml a code, only where they place the\n"
    "                  network within 5 m of where the CoordSys does; a .prj\n"
    "                  cannot state a shift, so an EPSG system like it stands\n"
    "                  in. Where none does, shp gets no .prj, gml no code,\n"
    "                  geojson is refused, and a warning names the CoordSys:\n"
    "                  use mif or tab. A CoordSys of a named MapInfo datum\n"
    "                  that GDAL reads without the datum's shift (NTF, 1002)\n"
    "                  gives shp, geojson, gml, kml and gpx the EPSG datum of\n"
    "                  that number, where the data lie; mif and tab keep it.\n"
    "                  Each warning is said once per run. The Bounds of mif\n"
    "                  and tab hold every vertex of the network.\n"
    "  -o FILE         write the layer to FILE (the format's extensions are\n"
    "                  added: route -> route.shp, route.shx, route.dbf, ...).\n"
    "                  Default: standard output, for geojson and csv only.\n"
    "  --key K         the network's encryption key: 1 to 4294967295, or 0 (the\n"
    "                  default) for a plain network. Other numbers are refused:\n"
    "                  the cipher's running key has 32 bits. A key for a plain\n"
    "                  network is refused too.\n"
    "  --progress      show the progress line even when standard error is no\n"
    "                  terminal (a file or a pipe).\n"
    "  --version       the program, the library's version and the network\n"
    "                  format version it reads.\n"
    "  -h, --help      this text.\n"
    "\n"
    "Exit status: 0 when a route (or the matrix) was written; 1 when there is\n"
    "no route between the points or the run failed; 2 for a wrong call\n"
    "(nothing is written). A progress line goes to standard error when it is a\n"
    "terminal (or with --progress) while opening the network or computing a\n"
    "matrix takes longer than a second (KOVRA_PROGRESS_DELAY: seconds); a file\n"
    "or a pipe gets the messages alone.\n"
    "\n"
    "examples:\n"
    "  kovra-route mynet 100150 100210 101300 100900 > route.geojson\n"
    "  kovra-route mynet 100150 100210 101300 100900 --time --format shp -o route\n"
    "  kovra-route mynet --matrix points.csv --format csv -o matrix\n";

// Ties a --format name to the writer's format and to the extension that BaseName strips from the
// -o name.
struct TFormat {
  const char* Name;
  kovra::TGISFormat Format;
  const char* Extension;  // of the file that -o names, stripped when given
};

// The first entry, geojson, is the default, because TOptions::Format starts at cFormats[0]. mif
// and mif8 share the .mif extension, and gml is written as .xml.
const TFormat cFormats[] = {
    {"geojson", kovra::gfGeoJSON, ".geojson"}, {"csv", kovra::gfCSV, ".csv"},   {"mif", kovra::gfMIF, ".mif"},
    {"mif8", kovra::gfMIF8, ".mif"},           {"shp", kovra::gfSHP, ".shp"},   {"dbf", kovra::gfDBF, ".dbf"},
    {"tab", kovra::gfMITAB, ".tab"},           {"kml", kovra::gfKML2, ".kml"},  {"gml", kovra::gfGML2, ".xml"},
    {"gpx", kovra::gfGPX, ".gpx"},
};

// The parsed command line. P1 and P2 are filled only when Matrix is empty. Dir ends with '/' once
// ParseArguments returns.
struct TOptions {
  std::string Dir;
  kovra::TFloatPoint P1{}, P2{};
  std::string Matrix;
  bool Time = false, Turns = false;
  std::string Speeds;
  const TFormat* Format = &cFormats[0];
  std::string Out;
  int64_t Key = 0;
  // Stays 0 unless --threads gives a value from 1 to 255. A nonzero value is accepted only
  // together with --matrix.
  int32_t Threads = 0;  // 0: every core the program may run on
};

// std::to_chars without a precision gives the shortest text that reads back as the same double,
// for example "0.1" and not "0.10000000000000001". The 32-byte buffer holds the longest such text.
std::string Num(double v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// A float as the shortest text that reads back as the same float.
std::string Num(float v) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Options may come in any order among the positionals. Checks then run in this order: the
// arguments' shape, the combinations of options, and last the files and folders named. Every fault
// is thrown as a TArgError.
TOptions ParseArguments(int argc, char** argv) {
  TOptions o;
  std::vector<std::string> positional;
  // Any second criterion is refused, even a repeat of the same one. For example, "--time --time"
  // and "--time --distance" are both wrong calls.
  bool criterion = false;
  kovra::example::TArgs args(argc, argv);
  while (args.More()) {
    const std::string a = args.Next();
    if (a == "--time" || a == "--distance") {
      if (criterion) throw TArgError("give one of --time and --distance");
      criterion = true;
      // The last criterion given sets the mode. Because a second one is refused, this is the only
      // one.
      o.Time = a == "--time";
    } else if (a == "--speeds") o.Speeds = args.Path(a);
    else if (a == "--turns") o.Turns = true;
    else if (a == "--matrix") o.Matrix = args.Path(a);
    else if (a == "--format") {
      const std::string name = args.Value(a);
      // Reset before the search, so that an unknown name is not left holding an earlier --format
      // value.
      o.Format = nullptr;
      for (const TFormat& f : cFormats)
        if (name == f.Name) o.Format = &f;
      if (!o.Format) throw TArgError("--format: unknown format " + name);
    } else if (a == "-o") o.Out = args.Path(a);
    else if (a == "--key") o.Key = args.Key(a);
    else if (a == "--progress") kovra::example::TProgressLine::SetAsked(true);
    else if (a == "--threads") o.Threads = int32_t(args.Int(a, 1, 255));
    // A negative coordinate is a value, not an option.
    else if (a.size() > 1 && a[0] == '-' && !(a[1] == '.' || (a[1] >= '0' && a[1] <= '9')))
      kovra::example::UnknownOption(a);
    else positional.push_back(a);
  }
  if (positional.empty()) throw TArgError("NETDIR is missing");
  o.Dir = positional[0];
  if (o.Matrix.empty()) {
    // The first form needs exactly NETDIR X1 Y1 X2 Y2. The four coordinates are parsed in that
    // order, so a fault names the first coordinate that fails.
    if (positional.size() != 5) throw TArgError("give NETDIR X1 Y1 X2 Y2 (or NETDIR --matrix FILE)");
    static const char* const names[] = {"X1", "Y1", "X2", "Y2"};
    double v[4];
    for (int i = 0; i < 4; ++i)
      if (!kovra::example::ParseNumber(positional[size_t(i) + 1], v[i]))
        throw TArgError(std::string(names[i]) + ": '" + positional[size_t(i) + 1] + "' is not a number");
    o.P1 = {v[0], v[1]};
    o.P2 = {v[2], v[3]};
  } else if (positional.size() != 1) {
    throw TArgError("--matrix takes no coordinates: give NETDIR --matrix FILE");
  }
  if (!o.Speeds.empty() && !o.Time) throw TArgError("--speeds needs --time");
  if (o.Threads != 0 && o.Matrix.empty()) throw TArgError("--threads needs --matrix (a single route runs on one)");
  // Without -o, only geojson and csv can be used, because TLayerTarget can send only these two to
  // standard output.
  if (o.Out.empty() && o.Format->Format != kovra::gfGeoJSON && o.Format->Format != kovra::gfCSV)
    throw TArgError(std::string("--format ") + o.Format->Name + " needs -o FILE");
  kovra::example::RequireFolder("NETDIR", o.Dir);
  if (!o.Matrix.empty()) kovra::example::RequireFile("--matrix", o.Matrix);
  if (!o.Speeds.empty()) kovra::example::RequireFile("--speeds", o.Speeds);
  // The folder that will hold the layer must exist. A bare name such as "route" has an empty
  // parent, so it is not checked and lands in the working folder.
  if (!o.Out.empty()) {
    const std::filesystem::path parent = std::filesystem::path(o.Out).parent_path();
    if (!parent.empty()) kovra::example::RequireFolder("-o", parent.string());
  }
  // Added after RequireFolder has checked the folder as given. Later paths join this folder and a
  // name as plain strings.
  if (o.Dir.back() != '/') o.Dir += '/';
  return o;
}

// The matrix points: label, x, y per line; Lines gets each point's line.
// A label names a point's rows, so each is UTF-8 (a byte that is not would
// become U+FFFD, and two labels differing there one label), not empty, and
// given once.
void ReadPoints(const std::string& File, kovra::TLocationList& LL, kovra::TCalc::TLabelList& Labels,
                std::vector<int32_t>& Lines) {
  // The whole file is checked as UTF-8 before it is parsed, so a bad byte is refused with its line
  // rather than read as U+FFFD.
  kovra::example::RequireUtf8("--matrix", File,
                              "kovra-route reads points files in UTF-8 only: save the file as UTF-8");
  kovra::TCSVFiles csv(kovra::cCodePageUTF8);
  csv.Add(File);
  csv.Open();
  std::vector<std::string> f;
  std::unordered_map<std::string, int64_t> seen;  // a label -> its line
  while (!csv.Eof()) {
    csv.ReadLine(f);
    // A line that reads as no fields is skipped and adds no point.
    if (f.empty()) continue;
    const std::string where = File + " line " + std::to_string(csv.LineNumber());
    double x = 0, y = 0;
    // A point needs at least three fields, with x and y as numbers. Lines with more than three
    // fields pass this test but are refused further down, with their column count.
    const bool point = f.size() >= 3 && kovra::example::ParseNumber(f[1], x) && kovra::example::ParseNumber(f[2], y);
    if (!point) {
      if (csv.LineNumber() == 1) continue;  // a header
      throw kovra::Exception(where + ": not 'label,x,y'");
    }
    // A column past the third is no part of a point: a label with an unquoted
    // comma, say, whose x and y would then be read from the wrong columns.
    if (f.size() != 3)
      throw kovra::Exception(where + ": " + std::to_string(f.size()) + " columns, not the 3 of 'label,x,y'");
    // The label is judged after trimming but stored untrimmed. So "a" and " a" are two distinct
    // labels, while "  " is refused as empty.
    if (kovra::TrimView(f[0]).empty())
      throw kovra::Exception("--matrix: " + where + ": the label is empty; each point needs a label of its own, "
                             "which names its rows in the matrix");
    // emplace keeps the first line a label was seen on. On a repeat, at->second is that earlier
    // line, so the message names both lines.
    const auto [at, first] = seen.emplace(f[0], csv.LineNumber());
    if (!first)
      throw kovra::Exception("--matrix: " + File + " lines " + std::to_string(at->second) + " and " +
                             std::to_string(csv.LineNumber()) + ": the label " + kovra::example::Shown(f[0]) +
                             " is given twice, so their rows could not be told apart; give each point a label of "
                             "its own");
    // LL, Labels and Lines stay parallel: the i-th point, its label and its line share index i,
    // which CheckLabelCuts relies on.
    LL.Add5(x, y);
    Labels.push_back(f[0]);
    Lines.push_back(csv.LineNumber());
  }
  // A file with only a header, or with a single point, is refused, since the matrix has no pair of
  // different points to route.
  if (LL.Count() < 2) throw kovra::Exception(File + ": fewer than two points");
}

// A text column of dbf, shp and tab holds 254 bytes, and their writers cut a
// longer label there. Two labels the cut makes equal would give rows that no
// one can tell apart, a wrong matrix without a word: refused. A cut that
// leaves every label distinct still names each point: reported.
void CheckLabelCuts(const std::string& File, const kovra::TCalc::TLabelList& Labels,
                    const std::vector<int32_t>& Lines, const TFormat& Format, uint16_t CodePage) {
  constexpr size_t cWidest = 254;
  // Counts bytes as the writer would encode them. Main passes UTF-8 for dbf and shp, and the
  // system code page for tab.
  const kovra::TWriterEncoding encoding(CodePage);
  std::unordered_map<std::string, size_t> written;  // a label as written -> its first point
  size_t cut = 0, firstCut = 0;
  for (size_t i = 0; i < Labels.size(); ++i) {
    const std::string& label = Labels[i];
    std::string text = label;
    // Only labels over 254 bytes are changed. These are cut to the byte length that FitPrefix
    // returns for 254. Shorter labels are compared whole.
    if (encoding.ByteCount(label) > int64_t(cWidest)) {
      text.resize(encoding.FitPrefix(label, cWidest));
      // The post-increment tests the count before this label, so firstCut records the index of the
      // first label that was cut.
      if (cut++ == 0) firstCut = i;
    }
    const auto [at, first] = written.emplace(text, i);
    // Two different labels whose written text is the same are refused. For example, labels that
    // share their first 254 bytes and differ at byte 300 both become the same 254 bytes. The
    // original labels are compared as well, so two identical labels would not trip this check.
    if (!first && Labels[at->second] != label)
      throw kovra::Exception("--matrix: " + File + " lines " + std::to_string(Lines[at->second]) + " and " +
                             std::to_string(Lines[i]) + ": the labels are the same in their first " +
                             std::to_string(cWidest) + " bytes, all that a " + Format.Name +
                             " text column holds, so their rows could not be told apart; shorten them, or write "
                             "--format csv, geojson, gml or mif8, which keep labels whole");
  }
  // One warning covers every cut label: how many there are and where the first is. Rows are still
  // written, because every cut label remained distinct.
  if (cut > 0)
    std::cerr << "kovra-route: warning: " << cut << " of " << Labels.size() << " labels are longer than the "
              << cWidest << " bytes a " << Format.Name << " text column holds (the first on " << File << " line "
              << Lines[firstCut] << "); they are cut there. --format csv, geojson, gml or mif8 keep labels whole.\n";
}

// The layer's file name as the writers take it: without the extension they add.
std::string BaseName(const TOptions& o) {
  // Example: "-o route.shp" gives "route", and "-o route" stays "route". "route.SHP" is not
  // stripped, because the comparison is case-sensitive. A name that is only ".shp" is kept, since
  // it must be longer than the extension.
  const std::string ext = o.Format->Extension;
  if (o.Out.size() > ext.size() && o.Out.compare(o.Out.size() - ext.size(), ext.size(), ext) == 0)
    return o.Out.substr(0, o.Out.size() - ext.size());
  return o.Out;
}

// Without -o: GeoJSON comes back as text; CSV is written into a scratch
// folder and copied to standard output.
class TLayerTarget {
public:
  // With -o, the layer goes to the base name. Without -o, csv is written to a new private /tmp
  // folder as "layer" plus the writer's extension. For geojson without -o, Name stays empty.
  explicit TLayerTarget(const TOptions& o) : fO(o) {
    if (!o.Out.empty()) fName = BaseName(o);
    else if (o.Format->Format == kovra::gfCSV) {
      char tmpl[] = "/tmp/kovra-route-XXXXXX";
      if (!mkdtemp(tmpl)) throw kovra::Exception("cannot make a scratch folder in /tmp");
      fScratch = tmpl;
      fName = fScratch + "/layer";
    }
  }
  // Removes the scratch folder and its contents. The error_code overload keeps a failure from
  // throwing out of the destructor.
  ~TLayerTarget() {
    std::error_code ec;
    if (!fScratch.empty()) std::filesystem::remove_all(fScratch, ec);
  }
  const std::string& Name() const { return fName; }
  // After the writer closed: the layer to standard output when it has no file.
  void Deliver(const kovra::TCalc& Calc) const {
    if (!fO.Out.empty()) return;
    if (fO.Format->Format == kovra::gfGeoJSON) {
      std::cout << Calc.GeoJSON();
      return;
    }
    std::ifstream in(fName + ".csv", std::ios::binary);
    std::cout << in.rdbuf();
  }

private:
  // A reference, so the TOptions passed in must outlive this object. In Main the options are a
  // local that is declared earlier and destroyed later.
  const TOptions& fO;
  std::string fName, fScratch;
};

// The speeds file as the run will use it, checked whole first: the library
// reads what it can and keeps 60 km/h for the rest, which would let a typing
// slip route at the wrong speed without a word. Then read by the library,
// which refuses a value it cannot hold and a key given twice.
void LoadSpeeds(const std::string& File, kovra::TRoadClassSpeed& Speeds) {
  {
    // The file is opened once only to test that it can be read. An unreadable file is then refused
    // with its name before TMemIniFile sees it.
    std::ifstream in(File, std::ios::binary);
    if (!in) throw kovra::Exception("--speeds: cannot read " + File);
  }
  kovra::TMemIniFile ini(File);
  if (!ini.SectionExists("Speeds")) throw kovra::Exception("--speeds: " + File + " has no [Speeds] section");
  std::vector<std::string> keys;
  ini.ReadSection("Speeds", keys);
  for (const std::string& key : keys) {
    int32_t roadClass = -1;
    // A key is "Speed" in any ASCII case followed by a decimal class from 0 to 31, with no leading
    // zero. For example, "speed7" and "SPEED31" are accepted, while "Speed07", "Speed32", "Speed"
    // and "Speed-1" are refused.
    if (key.size() > 5 && kovra::SameTextAscii(std::string_view(key).substr(0, 5), "Speed")) {
      const std::string digits = key.substr(5);
      int32_t n = 0;
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
      if (ec == std::errc() && end == digits.data() + digits.size() && n >= 0 && n <= 31 &&
          (digits.size() == 1 || digits[0] != '0'))
        roadClass = n;
    }
    if (roadClass < 0)
      throw kovra::Exception("--speeds: " + File + ": unknown key " + key + " in [Speeds] (Speed0 ... Speed31)");
    const std::string value = ini.ReadString("Speeds", key, "");
    double v = 0;
    // The range a speed can take is the library's to check, when it reads the file.
    if (!kovra::example::ParseNumber(std::string(kovra::TrimView(value)), v) || !(v > 0))
      throw kovra::Exception("--speeds: " + File + ": " + key + "=" + value + " is not a positive number of km/h");
  }
  // The library's message is kept whole, with only the --speeds prefix added, so the user learns
  // which option failed.
  try {
    Speeds.LoadFromINI(File, "Speeds", false);
  } catch (const kovra::Exception& e) {
    throw kovra::Exception(std::string("--speeds: ") + e.what());
  }
}

// The time column at the road-class speeds. A speed the library holds may
// still be so slow that a link's time overflows, or that a route's time
// reaches 1e38, which marks a place no search reached (it would then be
// reported as no route): refused, naming the slowest speed in use. Twice
// the sum of all times bounds every route, each link driven at most once in
// each direction.
void CalculateTimes(kovra::TNetwork& Net, const kovra::TRoadClassSpeed& Speeds, const std::string& File) {
  std::string fault;
  try {
    // Uses time column 0, which Main created just before. With no --speeds file the speeds stay at
    // their default, 60 km/h per the help text.
    Net.CalculateTime(0, Speeds);
    double sum = 0;
    // Summed as a double, so the total of many float times does not overflow before it is
    // compared. The !(...) form also treats a NaN sum as a fault.
    for (int32_t l = 1; l <= Net.LinkCount(); ++l) sum += double(Net.GetTime(0, l));
    if (!(2 * sum < double(kovra::cInfinity))) fault = "the time of a route at that speed could reach 1e38";
  } catch (const kovra::EOverflow& e) {
    fault = std::string("the time of a link at that speed is too large to hold (") + e.what() + ")";
  }
  if (fault.empty()) return;
  uint32_t used = 0;
  // A bit mask of the road classes that links use. A class outside the mask is never blamed, even
  // if its speed is slower.
  for (int32_t l = 1; l <= Net.LinkCount(); ++l) used |= uint32_t(1) << Net.GetRoadClass(l);
  int32_t slowest = -1;
  // The slowest class among those used. A tie keeps the lower class number, because the comparison
  // is strict.
  for (int32_t c = 0; c <= kovra::cMaxRoadClass; ++c)
    if ((used >> c & 1u) && (slowest < 0 || Speeds.Get(kovra::TRoadClass(c)) < Speeds.Get(kovra::TRoadClass(slowest))))
      slowest = c;
  throw kovra::Exception("--speeds: " + File + ": Speed" + std::to_string(slowest) + "=" +
                         Num(Speeds.Get(kovra::TRoadClass(slowest))) + " is too slow for this network: " + fault);
}

// Why there is no route: are the two snapped places on one piece of network?
std::string NoRouteReason(const kovra::TNetwork& Net, const kovra::TLocation& L1, const kovra::TLocation& L2) {
  // A link number of 0 or less, or above LinkCount, means the snap found no link. The piece
  // tracing below is then skipped.
  if (L1.link <= 0 || L2.link <= 0 || L1.link > Net.LinkCount() || L2.link > Net.LinkCount())
    return "no route between the two points: a point found no link to snap to";
  // valves is sized for node numbers 1 to NodeCount and left empty. reached is then read as the
  // set of links that the trace from L1's link touched.
  kovra::TBitArray valves(int64_t(Net.NodeCount()) + 1), valvesReached, reached;
  Net.Trace(L1.link, valves, valvesReached, reached);
  // If both links lie on one piece, the two points are joined. The lack of a route then comes from
  // the one-way or turn rules, not from a gap in the network.
  if (reached.GetBit(L2.link)) {
    return "no route between the two points: their links " + std::to_string(L1.link) + " and " +
           std::to_string(L2.link) +
           " are on one piece of network, but its one-way rules (or the turn rules of --turns) leave no way";
  }
  // Counts the links set in a traced set, from 1 to LinkCount.
  auto pieceSize = [&](const kovra::TBitArray& Links) {
    int32_t n = 0;
    for (int32_t l = 1; l <= Net.LinkCount(); ++l) n += Links.GetBit(l) ? 1 : 0;
    return n;
  };
  auto links = [](int32_t n) { return std::to_string(n) + (n == 1 ? " link" : " links"); };
  kovra::TBitArray reached2;
  // The second trace is only made when the first did not reach L2's link, so that the sizes of
  // both pieces can be given.
  Net.Trace(L2.link, valves, valvesReached, reached2);
  return "no route between the two points: they snapped onto pieces of network that are not joined (the first to "
         "link " + std::to_string(L1.link) + ", on a piece of " + links(pieceSize(reached)) +
         "; the second to link " + std::to_string(L2.link) + ", on a piece of " + links(pieceSize(reached2)) +
         "; the network has " + links(Net.LinkCount()) + "); move the point nearer a road of the other's piece";
}

// The cores the program may run on (all, or what taskset or a container
// grants), at most the 255 threads a calculator takes.
int32_t AvailableCores() {
  // The CPUs in this process's affinity mask. If the query fails or gives 0, hardware_concurrency
  // is used; it may itself be 0, so the clamp keeps the result between 1 and 255. For example, 512
  // allowed cores gives 255.
  cpu_set_t set;
  CPU_ZERO(&set);
  int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  if (n <= 0) n = int(std::thread::hardware_concurrency());
  return std::clamp(n, 1, 255);
}

// Only the location and its distance are kept. The side and the foot point that NearestLocation
// also returns are discarded.
void Snap(kovra::TSpatialSearch& S, const kovra::TFloatPoint& P, kovra::TLocation& Loc, double& Distance) {
  int32_t side = 0;
  kovra::TFloatPoint foot{};
  S.NearestLocation(P, Loc, side, Distance, foot);
}

// The steps run in order: parse the arguments, check the tab library, load the speeds, open the
// network, check the key, build the times, set up the calculator, then run the matrix or the
// single route. Each failure throws out to Run.
int Main(int argc, char** argv) {
  const TOptions o = ParseArguments(argc, argv);
  // Taken before the network opens, so "seconds" covers opening, time building, snapping and
  // routing, but not the writing of the layer.
  const auto start = std::chrono::steady_clock::now();
  // Tested before anything is opened or written, so a missing table library fails the run with no
  // output.
  if (o.Format->Format == kovra::gfMITAB && !kovra::TGISWriter::MITAB_supported())
    throw kovra::Exception(
        "--format tab: the table library libmitab64.so could not be loaded (KOVRA_MITAB_LIBRARY, the program's "
        "folder, the loader's path); nothing was written");
  kovra::TRoadClassSpeed speeds;
  if (!o.Speeds.empty()) LoadSpeeds(o.Speeds, speeds);

  kovra::TNetwork net;
  net.SetDirectory(o.Dir);
  net.SetEncryptionKey(o.Key);
  // The text formats' writers in UTF-8: the labels come from a UTF-8 file
  // and would otherwise lose what the system code page lacks.
  net.SetGISWriterFactory(kovra::GetGISObjectUTF8);
  std::error_code ec;
  // A move that a stopped writer left is finished first: the files to open
  // are those it leaves.
  kovra::FinishInterruptedInstall(o.Dir);
  const bool attributes = std::filesystem::exists(o.Dir + "attribute.bin", ec);
  {
    // The handler is detached within this block, so the network keeps no handler into the progress
    // line once it is destroyed.
    kovra::example::TProgressLine progress("kovra-route", [](int32_t) { return "opening the network"; });
    net.SetOnProgress(progress.Handler());
    // The spatial index is always requested (the third argument), because TSpatialSearch needs it
    // to snap points.
    net.Open(attributes, false, true, 0);
    net.SetOnProgress(nullptr);
  }
  kovra::example::RequireNoKeyForPlainNetwork(o.Dir, o.Key);
  // A time column from the road-class speeds: the criterion of --time and
  // the Time column of every output.
  net.CreateArrayTime(1);
  CalculateTimes(net, speeds, o.Speeds);

  kovra::TRouteCalc calc(net, o.Turns);
  calc.SetTime(0);
  // The criterion is chosen here; the time column set above is still used for the Time output
  // either way.
  if (o.Time) calc.SetFastest(false);
  else calc.SetShortest(false);
  kovra::TSpatialSearch search(net);
  TLayerTarget target(o);
  // csv and dbf carry no shapes, so the writer is asked for attributes only.
  const bool geometry = o.Format->Format != kovra::gfCSV && o.Format->Format != kovra::gfDBF;

  if (!o.Matrix.empty()) {
    kovra::TLocationList LL;
    kovra::TCalc::TLabelList labels;
    std::vector<int32_t> lines;
    ReadPoints(o.Matrix, LL, labels, lines);
    // Only dbf, shp and tab have the 254-byte text column. dbf and shp write UTF-8, while tab uses
    // the network's resolved code page, so the byte count follows that encoding.
    if (o.Format->Format == kovra::gfDBF || o.Format->Format == kovra::gfSHP)
      CheckLabelCuts(o.Matrix, labels, lines, *o.Format, kovra::cCodePageUTF8);
    else if (o.Format->Format == kovra::gfMITAB)
      CheckLabelCuts(o.Matrix, labels, lines, *o.Format, kovra::ResolveCodePage(net.Codepage()));
    // The formats in the system code page: say what it cannot hold.
    if (o.Format->Format == kovra::gfMIF || o.Format->Format == kovra::gfMITAB) {
      const uint16_t cp = kovra::ResolveCodePage(net.Codepage());
      int32_t lost = 0;
      // Counts labels that do not fit the code page, not characters. One warning then reports the
      // total.
      for (const std::string& l : labels) lost += kovra::TextFitsCodePage(l, cp) ? 0 : 1;
      if (lost > 0)
        std::cerr << "kovra-route: warning: " << lost << " of " << labels.size() << " labels hold characters code page "
                  << cp << " lacks; they are written with '?' in their place. --format mif8, csv, dbf or shp "
                  << "write UTF-8; or set KOVRA_ANSI_CODEPAGE to a code page that holds them.\n";
    }
    // Snaps every point of LL in one call. The same list then serves as both the sources and the
    // targets of the matrix.
    search.NearestLocationSimpleList(LL);
    kovra::example::TProgressLine progress("kovra-route", [](int32_t) { return "matrix"; });
    calc.SetOnProgress(progress.Handler());
    // One tree per point, reaching every other point, on the worker pool:
    // rows equal to single routes, written in the same order on any number
    // of threads.
    calc.SetThreads(o.Threads != 0 ? o.Threads : AvailableCores());
    calc.MatrixDynOut(target.Name(), o.Format->Format, LL, LL, &labels, &labels, true, true, false, true, false,
                      geometry, false);
    // The progress line is finished before Deliver writes anything to standard output.
    progress.Finish();
    target.Deliver(calc);
    return 0;
  }

  kovra::TLocation loc1{}, loc2{};
  double d1 = 0, d2 = 0;
  Snap(search, o.P1, loc1, d1);
  Snap(search, o.P2, loc2, d2);
  kovra::TRoute route;
  // A negative cost means no route was found, and route is not read in that case.
  const float cost = calc.RouteDynEx(loc1, loc2, route);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Without -o, standard output carries the layer, so the summary goes to standard error.
  std::ostream& summary = o.Out.empty() ? std::cerr : std::cout;
  summary << "from " << Num(o.P1.x) << " " << Num(o.P1.y) << ": link " << loc1.link << " at " << Num(loc1.percent)
          << ", " << Num(d1) << " km off the network\n"
          << "to " << Num(o.P2.x) << " " << Num(o.P2.y) << ": link " << loc2.link << " at " << Num(loc2.percent)
          << ", " << Num(d2) << " km off the network\n";
  if (cost < 0) {
    // Flushed before throwing, so the two snap lines come out ahead of the error message, which
    // names the pieces of network they are on.
    summary.flush();
    throw kovra::Exception(NoRouteReason(net, loc1, loc2));
  }
  summary << "cost " << Num(cost) << (o.Time ? " min" : " km") << "\nlinks";
  for (const int32_t l : route.links) summary << " " << l;
  summary << "\nseconds " << Num(took) << "\n";
  summary.flush();

  // Each list holds one location and keeps its original point beside the snapped place. The single
  // route is therefore written through the same pair-routing call that handles lists.
  kovra::TLocationList from, to;
  from.Add4(loc1, o.P1);
  to.Add4(loc2, o.P2);
  calc.RoutePairs(target.Name(), o.Format->Format, from, to, nullptr, nullptr, true, true, false, true, geometry,
                  false);
  // Runs after RoutePairs has written the layer. Without -o, the layer then goes to standard
  // output, after the summary has gone to standard error.
  target.Deliver(calc);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return kovra::example::Run("kovra-route", cHelp, argc, argv, [&] { return Main(argc, argv); });
}
