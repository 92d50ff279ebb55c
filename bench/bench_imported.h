// The benchmarks' imported networks: a road network written by
// scripts/make-network-input (fixed seed, a jittered brick-wall grid with
// cul-de-sacs, as a shapefile through ogr2ogr) and turned into a network
// directory by the import, so that its nodes are numbered as the import
// numbers them (grouped by degree) and its links come in the input's order,
// as users get them. Kept under <root>/imp-<links>/ (root as for the
// generated networks) with a key file; a missing or stale folder is made
// again, before any timing, into a temporary folder renamed into place. The
// shapefile is removed once imported.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "import/kovra_import.h"
#include "network/kovra_network.h"

#include "bench_netcache.h"

namespace kovra::benchsupport {

class TBenchImportedNetwork {
public:
  explicit TBenchImportedNetwork(int32_t links) {
    namespace fs = std::filesystem;
    const fs::path root = BenchNetworkRoot();
    const fs::path dir = root / ("imp-" + std::to_string(links));
    Directory = dir.string() + "/";
    const std::string key = "make-network-input --seed 1 " + std::to_string(links) + ", shapefile, import defaults\n";
    if (ReadKey(dir) != key || !TryOpen()) {
      const fs::path tmp = root / ("imp-" + std::to_string(links) + ".tmp");
      fs::remove_all(tmp);
      fs::create_directories(tmp / "in");
      fs::create_directories(tmp / "net");
      const std::string shp = (tmp / "in" / "roads.shp").string();
      const std::string cmd = "python3 '" + std::string(KOVRA_SOURCE_DIR) + "/scripts/make-network-input' --seed 1 " +
                              std::to_string(links) + " '" + shp + "' >/dev/null";
      if (std::system(cmd.c_str()) != 0) throw Exception("make-network-input failed: " + cmd);
      TImport imp;
      imp.SetDirectory((tmp / "net").string() + "/");
      imp.Add(shp);
      imp.Execute();
      fs::remove_all(tmp / "in");
      std::ofstream((tmp / "net" / "bench-key.txt").string()) << key;
      fs::remove_all(dir);
      fs::rename(tmp / "net", dir);
      fs::remove_all(tmp);
      std::fprintf(stderr, "imported %d links into %s\n", links, Directory.c_str());
      if (!TryOpen()) throw Exception("the imported network does not open: " + Directory);
    }
  }

  TNetwork NW;
  std::string Directory;

private:
  static std::string ReadKey(const std::filesystem::path& dir) {
    std::ifstream in((dir / "bench-key.txt").string());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The import writes no attribute file: every link two-way.
  bool TryOpen() {
    try {
      NW.SetDirectory(Directory);
      NW.Open(false, false, true, 0);
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
};

}  // namespace kovra::benchsupport
