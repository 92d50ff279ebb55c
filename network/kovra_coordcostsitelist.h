// The cost sites of an iso-polygon generation: points of the network (nodes
// and points placed along links), each with the lowest cost at which any
// origin reaches it and that origin, and the generation that holds them with
// its start points and its text file. The routing layer fills them; the
// alpha shapes and the network's export read them.
//
// Text file (ASCII, lines end with CR LF):
//   N                      number of start points
//   x y                    N lines, two reals
//   M                      number of sites
//   Cost Site x y          M lines: real, integer, real, real
// A real takes 23 characters: the sign (blank or '-'), one digit, '.', 14
// digits, 'E', the exponent's sign and 4 digits (" 1.00000000000000E+0000").
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/kovra_baselist.h"
#include "foundation/kovra_types.h"

namespace kovra {

inline constexpr const char* cMsgCoordCostSiteListEmpty = "CoordCostSiteList is empty";
inline constexpr const char* cMsgPolyGenerationNumber = "Invalid number in %s at line %d";
inline constexpr const char* cMsgPolyGenerationEnd = "Unexpected end of file in %s at line %d";

// No site origin: Site of a site no origin reached.
inline constexpr int32_t cNoCostSite = 65535;

// infotype of a site: what identifies it.
inline constexpr uint16_t cSiteNode = 0;      // Node
inline constexpr uint16_t cSiteLocation = 1;  // Location
inline constexpr uint16_t cSitePoint = 2;     // P alone

struct TCoordCostSite {
  float Cost = cInfinity;      // lowest cost found; cInfinity when unreached
  int32_t Site = cNoCostSite;  // origin of that cost: position in NL, or count of NL + position in LL
  uint16_t infotype = cSiteNode;
  int32_t Node = 0;            // infotype 0
  TLocation Location{};        // infotype 1
  TFloatPoint P{};             // the site's coordinate (every site of a finished generation has one)
};

// Ordered by P.y, then P.x.
class TCoordCostSiteList final : public TBaseListSortFast<TCoordCostSite, TCoordCostSiteList> {
public:
  bool Equal(const TCoordCostSite& a, const TCoordCostSite& b) const final { return a.P.y == b.P.y && a.P.x == b.P.x; }
  bool Less(const TCoordCostSite& a, const TCoordCostSite& b) const final {
    return a.P.y < b.P.y || (a.P.y == b.P.y && a.P.x < b.P.x);
  }
  bool Greater(const TCoordCostSite& a, const TCoordCostSite& b) const final {
    return a.P.y > b.P.y || (a.P.y == b.P.y && a.P.x > b.P.x);
  }

  // Replaces the items by Items, moved in without a copy (a generation's
  // sites, made aside); Sorted tells whether they are in order.
  void Assign(std::vector<TCoordCostSite>&& Items);

  // The smallest and the largest P.x; "CoordCostSiteList is empty" on an
  // empty list.
  double xmin() const;
  double xmax() const;
};

class TPolyGeneration : public TObject {
public:
  TCoordCostSiteList CoordCostSiteList;
  // The origins' coordinates: the node origins first, then the locations.
  TFloatPointArray StartPoints;

  // Writes the text file, replacing filename only once it is complete. A
  // value that is not finite raises EInvalidOp and leaves filename as it was.
  void Export2Txt(const std::string& filename) const;
  // Reads the text file: StartPoints := its start points, and its sites are
  // appended to CoordCostSiteList (neither cleared nor sorted), each as
  // infotype 2. The file is read whole before anything changes, so a failure
  // leaves the generation as it was: EFOpenError for a missing file,
  // EReadError "Invalid number in <file> at line <n>" for a value that is
  // not a number of its kind (a real out of range, a count below 0), and
  // "Unexpected end of file in <file> at line <n>" when values are missing.
  void ImportFromText(const std::string& filename);
};

}  // namespace kovra
