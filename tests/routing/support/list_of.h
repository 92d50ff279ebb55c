// Test support: node and location lists written in place, for calls that
// take a list (the lists themselves do not move).
//
//   c.IsoCostList(A, ListOf{C, C});
//   c.IsoPoly(&ListOf{B}, &LocationsOf{{2, 0.5}}, ...);
#pragma once

#include <cstdint>
#include <initializer_list>

#include "foundation/kovra_integerlist.h"
#include "foundation/kovra_types.h"
#include "network/kovra_locationlist.h"

namespace kovra::testsupport {

struct ListOf {
  TIntegerList list;
  ListOf(std::initializer_list<int32_t> v) {
    for (int32_t x : v) list.Add(x);
  }
  operator const TIntegerList&() const { return list; }
  // For the calls that take a list or nil.
  const TIntegerList* operator&() const { return &list; }
};

struct LocationsOf {
  TLocationList list;
  LocationsOf(std::initializer_list<TLocation> v) {
    for (const TLocation& l : v) list.Add1(l);
  }
  operator const TLocationList&() const { return list; }
  const TLocationList* operator&() const { return &list; }
};

}  // namespace kovra::testsupport
