#include "routing/kovra_locationvolume.h"

#include <algorithm>
#include <utility>

namespace kovra {

void TLocationVolumeList::merge() {
  const int32_t n = FCount;
  if (n < 2) return;
  TLocationVolume* items = FList.data();
  // Survivors are written downwards from the end: w never falls below the
  // item being scanned, so nothing unread is overwritten. An item that
  // merges changes only the volume of its predecessor, which is still ahead
  // of the scan, exactly as deleting it in place would leave it.
  int32_t w = n;
  for (int32_t i = n - 1; i >= 0; --i) {
    if (i > 0 && Equal(items[i], items[i - 1])) {
      AddVolume(items[i - 1].Volume, double(items[i].Volume));
      continue;
    }
    --w;
    if (w != i) items[w] = items[i];
  }
  if (w == 0) return;
  const int32_t kept = n - w;
  std::move(items + w, items + n, items);
  std::fill(items + kept, items + n, TLocationVolume{});
  FCount = kept;
  // A sorted list stays sorted; the ordered prefix shrinks with the list.
  if (FSelectionSorted > kept) FSelectionSorted = kept;
  if (!FSorted) FSelectionSorted = 0;
}

}  // namespace kovra
