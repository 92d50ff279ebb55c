/*
 * Adds an edge given by its two point indices as one TPair.
 */
#include "routing/kovra_pairlist.h"

namespace kovra {

int32_t TPairList::Add(int32_t i, int32_t j) { return Add(TPair{i, j}); }

}  // namespace kovra
