// TConvexList: the points of one drive-time step with their angle and
// distance around the zone's centre, and whether each lies on the hull.
// Sorted by angle alone: points of equal angle keep no defined order.
#pragma once

#include <cstdint>

#include "foundation/kovra_baselist.h"
#include "foundation/kovra_types.h"

namespace kovra {

struct TConvexListItem {
  TFloatPoint P;      // the point
  double angle = 0;   // radians in [0, 2 pi) around the centre, from north counter-clockwise
  double dist = 0;    // from the centre: central angle (angular units) or coordinate units
  bool incl = false;  // on the hull
};

class TConvexList final : public TBaseListSortFast<TConvexListItem, TConvexList> {
 public:
  bool Equal(const TConvexListItem& a, const TConvexListItem& b) const override { return a.angle == b.angle; }
  bool Less(const TConvexListItem& a, const TConvexListItem& b) const override { return a.angle < b.angle; }
  bool Greater(const TConvexListItem& a, const TConvexListItem& b) const override { return a.angle > b.angle; }

  // Set or clear incl of item index (written back through SetItem).
  void include(int32_t index) { SetIncl(index, true); }
  void exclude(int32_t index) { SetIncl(index, false); }
  // The number of items with incl set.
  int32_t CountIncluded() const;

 private:
  void SetIncl(int32_t index, bool value) {
    TConvexListItem item = GetItem(index);
    item.incl = value;
    SetItem(index, item);
  }
};

}  // namespace kovra
