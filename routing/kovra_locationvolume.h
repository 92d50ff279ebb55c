// The loads of a traffic assignment: volumes per link and driving direction,
// and the partial loads of trips that start or end inside a link, sorted
// along the links and merged so that the output can cut each link into its
// pieces in one pass.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "foundation/kovra_baselist.h"
#include "foundation/kovra_types.h"
#include "platform/kovra_sysutils.h"

namespace kovra {

// One volume per link (LinkCount + 1 entries, entry 0 unused), in one
// driving direction.
using TVolumeArray = std::vector<float>;

// A volume sum stored as Single; a sum beyond the Single range raises
// EOverflow instead of turning into an infinity.
inline float SingleVolume(double Sum) {
  if (!(std::fabs(Sum) <= double(std::numeric_limits<float>::max()))) RaiseOverflow();
  return float(Sum);
}
// Every addition to a volume is done in double and stored as Single.
inline void AddVolume(float& Sum, double Volume) { Sum = SingleVolume(double(Sum) + Volume); }

// Where a trip starts or ends inside a link. Loc.link is negative when the
// trip drives the link against its digitising direction; Loc.percent is the
// position of the start (Start) or the end (not Start).
struct TLocationVolume {
  TLocation Loc{};
  float Volume = 0;
  bool Start = false;
};

// Ordered by |link|, then position along the link whatever the direction,
// then the backward direction before the forward one, then ends before
// starts. Equal items have the same signed link, position and kind.
class TLocationVolumeList final : public TBaseListSortFast<TLocationVolume, TLocationVolumeList> {
public:
  bool Equal(const TLocationVolume& a, const TLocationVolume& b) const override {
    return a.Loc.link == b.Loc.link && a.Start == b.Start && a.Loc.percent == b.Loc.percent;
  }
  bool Less(const TLocationVolume& a, const TLocationVolume& b) const override {
    const int32_t la = a.Loc.link < 0 ? -a.Loc.link : a.Loc.link;
    const int32_t lb = b.Loc.link < 0 ? -b.Loc.link : b.Loc.link;
    if (la != lb) return la < lb;
    const double pa = a.Loc.percent, pb = b.Loc.percent;
    if (pa != pb) return pa < pb;
    if (a.Loc.link != b.Loc.link) return a.Loc.link < b.Loc.link;
    return !a.Start && b.Start;
  }
  bool Greater(const TLocationVolume& a, const TLocationVolume& b) const override { return Less(b, a); }

  // Scanning from the last item down to the second: an item Equal to the one
  // before it adds its volume to that one (in double, stored as Single) and
  // leaves the list. On a sorted list one item per distinct (link, percent,
  // Start) remains, with the summed volume. One pass: the survivors are
  // gathered behind the scan and moved to the front once, so a list of many
  // equal items takes linear time, not a shift per deleted item.
  void merge();
};

}  // namespace kovra
