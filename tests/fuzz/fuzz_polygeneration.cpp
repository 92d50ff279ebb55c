// The iso-polygon generation's text file on arbitrary bytes, read into a
// generation that holds one start point and one site already: either the
// reader's error with the generation exactly as it was, or the file's start
// points in place of the old one and its sites behind the old site; what was
// read writes a file that reads back to the same values and the same bytes.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/kovra_io.h"
#include "fuzz_support.h"
#include "network/kovra_coordcostsitelist.h"

using namespace kovra;

namespace {

struct TValues {
  TFloatPointArray points;
  std::vector<TCoordCostSite> sites;
};

TValues Values(const TPolyGeneration& g) {
  TValues v;
  v.points = g.StartPoints;
  for (int32_t i = 0; i < g.CoordCostSiteList.Count(); ++i) v.sites.push_back(g.CoordCostSiteList.GetItem(i));
  return v;
}

bool Same(const TCoordCostSite& a, const TCoordCostSite& b) {
  return std::memcmp(&a.Cost, &b.Cost, sizeof a.Cost) == 0 && a.Site == b.Site && a.infotype == b.infotype &&
         std::memcmp(&a.P, &b.P, sizeof a.P) == 0;
}

bool Same(const TValues& a, const TValues& b) {
  if (a.points.size() != b.points.size() || a.sites.size() != b.sites.size()) return false;
  if (!a.points.empty() && std::memcmp(a.points.data(), b.points.data(), a.points.size() * sizeof(TFloatPoint)) != 0)
    return false;
  for (size_t i = 0; i < a.sites.size(); ++i)
    if (!Same(a.sites[i], b.sites[i])) return false;
  return true;
}

void Fill(TPolyGeneration& g) {
  g.StartPoints = {{1.5, -2.5}};
  TCoordCostSite s;
  s.Cost = 3;
  s.Site = 4;
  s.P = {5, 6};
  g.CoordCostSiteList.Add(s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file =
      fuzz::WriteFuzzFile("generation.txt", std::string_view(reinterpret_cast<const char*>(data), size));
  TPolyGeneration g;
  Fill(g);
  const TValues before = Values(g);
  try {
    g.ImportFromText(file);
  } catch (const EReadError&) {
    fuzz::Check(Same(Values(g), before), "a refused file changed the generation");
    return 0;
  }
  const int32_t n = g.CoordCostSiteList.Count();
  fuzz::Check(n >= 1 && Same(g.CoordCostSiteList.GetItem(0), before.sites[0]), "the old site was not kept first");
  for (int32_t i = 1; i < n; ++i) {
    const TCoordCostSite& s = g.CoordCostSiteList.GetItem(i);
    fuzz::Check(s.infotype == cSitePoint, "a read site is not a point");
    fuzz::Check(std::isfinite(s.Cost) && std::isfinite(s.P.x) && std::isfinite(s.P.y), "a read value is not finite");
  }
  const std::string out1 = (fuzz::FuzzDir() / "out1.txt").string();
  const std::string out2 = (fuzz::FuzzDir() / "out2.txt").string();
  g.Export2Txt(out1);
  TPolyGeneration h;
  h.ImportFromText(out1);
  TValues a = Values(g), b = Values(h);
  fuzz::Check(a.points.size() == b.points.size() && a.sites.size() == b.sites.size(), "the written file has other counts");
  for (size_t i = 0; i < a.sites.size(); ++i)
    fuzz::Check(a.sites[i].Cost == b.sites[i].Cost && a.sites[i].Site == b.sites[i].Site,
                "a cost or an origin did not survive the file");
  h.Export2Txt(out2);
  TKvMemoryStream m1, m2;
  m1.LoadFromFile(out1);
  m2.LoadFromFile(out2);
  fuzz::Check(m1.Size() == m2.Size() && std::memcmp(m1.Memory(), m2.Memory(), size_t(m1.Size())) == 0,
              "what was read does not write the same file again");
  return 0;
}
