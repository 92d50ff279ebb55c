// Results of the routing layer that the network writes out: the sites and
// costs of an iso-polygon generation (kovra_coordcostsitelist.h) and a list
// of origin-destination items. The routing layer fills them; the network
// only reads them, so it includes no routing code.
#pragma once

#include <cstdint>

#include "foundation/kovra_baselist.h"
#include "foundation/kovra_types.h"
#include "network/kovra_coordcostsitelist.h"

namespace kovra {

// An origin-destination item.
struct TTraffic {
  TFloatPoint P1{};  // origin
  TFloatPoint P2{};  // destination
  float Volume = 0;
};

class TTrafficList : public TBaseList<TTraffic> {};

}  // namespace kovra
