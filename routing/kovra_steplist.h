// TStepList: the cost steps of the drive-time, link-band and alpha-shape
// outputs. An ascending list of distinct values > 0; callers read the items
// by index. Band i (0-based) holds the costs from step i - 1 (0 for band 0)
// up to step i: a cost c lies in the first band whose step is > c.
#pragma once

#include <cstdint>

#include "foundation/kovra_baselist.h"

namespace kovra {

inline constexpr const char* cMsgStepListPositive = "Only values >0 are allowed in TStepList";

class TStepList final : public TBaseListSortFast<float, TStepList> {
public:
  bool Equal(const float& a, const float& b) const override { return a == b; }
  bool Less(const float& a, const float& b) const override { return a < b; }
  bool Greater(const float& a, const float& b) const override { return a > b; }

  // Keeps the invariant: a value already present is not added again; the
  // result is the value's position in the sorted list. A value that is not
  // > 0 (NaN included) raises and leaves the list unchanged.
  int32_t Add(float Item) override;
  // The largest step; the list must not be empty.
  float Max() const { return Last(); }
};

}  // namespace kovra
