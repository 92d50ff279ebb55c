/*
 * Counts the hull points of a TConvexList by scanning every item.
 */
#include "routing/kovra_convexlist.h"

namespace kovra {

int32_t TConvexList::CountIncluded() const {
  int32_t n = 0;
  for (int32_t i = 0; i < Count(); ++i)
    if (GetItem(i).incl) ++n;
  return n;
}

}  // namespace kovra
