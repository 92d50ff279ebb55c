// kovra-open: opens a network directory with its spatial index, as a check
// that an import made an openable network, and prints its counts. Run with
// --help for the options.
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "../common/example_args.h"
#include "foundation/kovra_functions.h"
#include "network/kovra_network.h"
#include "network/kovra_networkfile.h"
#include "network/kovra_networkinstall.h"
#include "network/kovra_quadtree.h"

namespace {

using kovra::example::TArgError;

const char* const cHelp =
    "usage: kovra-open [--key K] [--no-index] NETDIR\n"
    "\n"
    "Opens the network directory NETDIR (as kovra-import writes it) with every\n"
    "check the library makes on opening, then opens every value file the\n"
    "folder holds (attribute.bin, limit1.bin ... limit9.bin, the road-name\n"
    "pairs roadnameNN.bin with roadnumberNN.bin, the external ids index1.bin\n"
    "with index2.bin) the way kovra-route and kovra-attributes open them, and\n"
    "prints:\n"
    "  links N       links in the network (rejected objects included, as empty links)\n"
    "  nodes N       nodes (link ends merged)\n"
    "  maxdegree N   most links at one node\n"
    "  cells N       cells of the spatial index (0 with --no-index)\n"
    "  checked FILE  one line per value file that was opened and passed\n"
    "\n"
    "  --key K       the network's encryption key: 1 to 4294967295, or 0 (the\n"
    "                default) for a plain network. Other numbers are refused:\n"
    "                the cipher's running key has 32 bits. A key for a plain\n"
    "                network is refused too.\n"
    "  --no-index    do not read spatialindex.bin (for a network imported with\n"
    "                --skip-index).\n"
    "  --version     the program, the library's version and the network\n"
    "                format version it reads.\n"
    "  -h, --help    this text.\n"
    "\n"
    "Exit status: 0 when the network opened; 1 when opening failed (the message\n"
    "names the file and the fault); 2 for a wrong call.\n"
    "\n"
    "examples:\n"
    "  kovra-open mynet\n"
    "  kovra-open --key 1234567 mynet\n";

int Main(int argc, char** argv) {
  std::string dir;
  // A 64-bit signed type, so every key that the help text allows (0 to 4294967295) fits as a
  // positive number.
  int64_t key = 0;
  bool index = true;
  kovra::example::TArgs args(argc, argv);
  while (args.More()) {
    const std::string a = args.Next();
    // A lone "-" is not taken as an option, because only tokens longer than one character are
    // checked. It falls through to become NETDIR.
    if (a == "--key") key = args.Key(a);
    else if (a == "--no-index") index = false;
    else if (a.size() > 1 && a[0] == '-') kovra::example::UnknownOption(a);
    else if (!dir.empty()) throw TArgError("more than one NETDIR: " + dir + ", " + a);
    else dir = a;
  }
  if (dir.empty()) throw TArgError("NETDIR is missing");
  kovra::example::RequireFolder("NETDIR", dir);
  // File paths below are built by joining this folder and a name as plain strings, so the folder
  // must end with the separator.
  if (dir.back() != '/') dir += '/';
  // A move that a stopped writer left is finished first: the files to open
  // are those it leaves.
  kovra::FinishInterruptedInstall(dir);
  // The error_code overload is used so that a failed status query counts as an absent file and
  // does not throw.
  auto present = [&](const std::string& Name) {
    std::error_code ec;
    return std::filesystem::exists(dir + Name, ec);
  };
  // The value files there, as the other programs would open them: a file a
  // route would fail on fails here.
  std::vector<std::string> checked;
  // The attribute flag handed to Open depends only on whether the file is present. A network
  // without attribute.bin opens without attributes and does not fail.
  const bool attributes = present("attribute.bin");
  if (attributes) checked.push_back("attribute.bin");
  // Either file of the pair is enough to ask Open for the external ids (the last argument, 1). If
  // only one of the two is present, it is still opened and not skipped.
  const bool ids = present("index1.bin") || present("index2.bin");
  if (ids) checked.push_back("index1.bin index2.bin");
  kovra::TNetwork net;
  net.SetDirectory(dir);
  net.SetEncryptionKey(key);
  net.Open(attributes, false, index, ids ? 1 : 0);
  kovra::example::RequireNoKeyForPlainNetwork(dir, key);
  // Limit files are numbered 1 to cMaxLimitFile. Each one is tried on its own, so a missing number
  // in the middle does not stop the later ones.
  for (int32_t n = 1; n <= kovra::cMaxLimitFile; ++n) {
    const std::string name = "limit" + std::to_string(n) + ".bin";
    if (!present(name)) continue;
    net.OpenLimit(n, 1, false);
    checked.push_back(name);
  }
  for (int32_t n = 1; n <= kovra::cMaxRoadNameFiles; ++n) {
    const std::string names = kovra::RoadNameFileName(n), numbers = kovra::RoadNumberFileName(n);
    // The pair is opened when either half is present, so a lone roadnameNN.bin or roadnumberNN.bin
    // is still opened and reported.
    if (!present(names) && !present(numbers)) continue;
    net.OpenRoadName(n, false);
    checked.push_back(names + " " + numbers);
  }
  // The cell count is 0 when QuadTree() returns null, as it does after Open is told to skip the
  // spatial index (--no-index).
  std::cout << "links " << net.LinkCount() << "\nnodes " << net.NodeCount() << "\nmaxdegree " << net.MaxDegree()
            << "\ncells " << (net.QuadTree() ? net.QuadTree()->CellCount() : 0) << "\n";
  // The checked lines are printed only after every file has opened, so a failed open prints no
  // counts and no checked lines.
  for (const std::string& c : checked) std::cout << "checked " << c << "\n";
  net.Close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  return kovra::example::Run("kovra-open", cHelp, argc, argv, [&] { return Main(argc, argv); });
}
