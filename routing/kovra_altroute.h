// TAltRoute and TAltRouteList: the alternatives TRouteCalc::AltRouteDyn
// collects, ordered by their sort key (the route's time in minutes or its
// length in km).
//
// An alternative is a value: its route holds its own link and node arrays,
// so deleting, inserting and sorting items never leaves two slots of a list
// sharing one route.
#pragma once

#include <cstdint>

#include "foundation/kovra_baselist.h"
#include "foundation/kovra_types.h"

namespace kovra {

inline constexpr const char* cMsgAltTimeIndex = "TimeIndex must be smaller than %d (is %d)";
inline constexpr const char* cMsgAltTmpCostIndex = "TmpCostIndex must be 0 to %d (is %d)";
// The factor is printed as %g prints it, NAN and INF included.
inline constexpr const char* cMsgAltFactor = "Factor must be >1 (is %s)";
inline constexpr const char* cMsgAltCheapest = "Call SetCheapest first";

struct TAltRoute {
  TRoute route;
  float distance = 0;  // km (TNetwork::RouteLength)
  float time = 0;      // minutes (TCalc::RouteTime); 1e38 when the calculator has no time column
  float sortvar = 0;   // time when penalising a time column, else distance
};

// Sorted, duplicates allowed. Two alternatives are equal when their sort keys
// are, whatever their links.
class TAltRouteList final : public TBaseListSort<TAltRoute> {
public:
  bool Equal(const TAltRoute& a, const TAltRoute& b) const override;
  bool Less(const TAltRoute& a, const TAltRoute& b) const override;
  bool Greater(const TAltRoute& a, const TAltRoute& b) const override;
};

}  // namespace kovra
