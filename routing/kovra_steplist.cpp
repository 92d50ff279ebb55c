#include "routing/kovra_steplist.h"

#include "foundation/kovra_types.h"

namespace kovra {

int32_t TStepList::Add(float Item) {
  // Written as !(Item > 0) so that NaN, which compares false both ways, is
  // refused too: it would break the order every band lookup relies on.
  if (!(Item > 0)) throw Exception(cMsgStepListPositive);
  const int32_t existing = IndexOf(Item);
  if (existing >= 0) return existing;
  TBaseListSortFast<float, TStepList>::Add(Item);
  Sort();
  return IndexOf(Item);
}

}  // namespace kovra
